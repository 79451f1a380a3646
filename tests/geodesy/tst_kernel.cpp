// The kernel of the datum engine (the published WGS-84 -> GCJ-02 -> BD-09 steps): the service's
// worked pair, the public formula against an independent implementation, the calibration, and the
// region grids that decide where the steps apply.
#include "Kernel.h"
#include "Region.h"
#include "RegionGrid.h"
#include "TestMain.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

using namespace corlune::geodesy;

namespace {
// Six decimals as the output fields show them ("%.6f" rounds the exact binary value).
QString sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return QString::fromLatin1(text);
}

// Metres per degree on the Krasovsky ellipsoid at a latitude, to turn differences into distances.
struct MetresPerDeg {
    double east;
    double north;
};
MetresPerDeg metresPerDeg(double latDeg) {
    constexpr double a = 6378245.0, ee = 0.00669342162296594323;
    const double phi = latDeg * std::numbers::pi / 180.0;
    const double w = 1.0 - ee * std::sin(phi) * std::sin(phi);
    return {a / std::sqrt(w) * std::cos(phi) * std::numbers::pi / 180.0,
            a * (1.0 - ee) / (w * std::sqrt(w)) * std::numbers::pi / 180.0};
}

double distanceM(Position p, Position q) {
    const MetresPerDeg m = metresPerDeg(p.y);
    return std::hypot((q.x - p.x) * m.east, (q.y - p.y) * m.north);
}

QByteArray describe(Position p) {
    return QByteArray::number(p.x, 'f', 10) + ", " + QByteArray::number(p.y, 'f', 10);
}

// The service model's WGS-84 -> BD-09 inside the GCJ-02 region, and the plain formulas.
Position serviceBd09(double lon, double lat) {
    return bd09Step(gcj02Shift({lon, lat}, kServiceOffsetMetres));
}
Position plainBd09(double lon, double lat) {
    return bd09Step(gcj02Shift({lon, lat}, 0.0));
}

// Even-odd rule by brute force over every edge: slow, plain, and the grid's reference.
bool insideByEveryEdge(std::span<const OutlineVertex> vertices, std::span<const OutlineRing> rings,
                       double lon, double lat) {
    bool inside = false;
    for (const OutlineRing& ring : rings)
        for (std::size_t i = 0, j = ring.count - 1; i < ring.count; j = i++) {
            const OutlineVertex& a = vertices[ring.first + i];
            const OutlineVertex& b = vertices[ring.first + j];
            if ((a.latDeg > lat) != (b.latDeg > lat) &&
                lon < (b.lonDeg - a.lonDeg) * (lat - a.latDeg) / (b.latDeg - a.latDeg) + a.lonDeg)
                inside = !inside;
        }
    return inside;
}

// The published formulas written out directly with the library's sin, cos and atan2: slow and
// plain, the reference for the engine, which computes the same terms by cheaper routes.
Position publishedWgs84ToGcj02(double lon, double lat) {
    const double pi = std::numbers::pi, a = 6378245.0, ee = 0.00669342162296594323;
    const double x = lon - 105.0, y = lat - 35.0;
    double dLat =
        -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x));
    dLat += (20.0 * std::sin(6.0 * x * pi) + 20.0 * std::sin(2.0 * x * pi)) * 2.0 / 3.0;
    dLat += (20.0 * std::sin(y * pi) + 40.0 * std::sin(y / 3.0 * pi)) * 2.0 / 3.0;
    dLat += (160.0 * std::sin(y / 12.0 * pi) + 320.0 * std::sin(y * pi / 30.0)) * 2.0 / 3.0;
    double dLon = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x));
    dLon += (20.0 * std::sin(6.0 * x * pi) + 20.0 * std::sin(2.0 * x * pi)) * 2.0 / 3.0;
    dLon += (20.0 * std::sin(x * pi) + 40.0 * std::sin(x / 3.0 * pi)) * 2.0 / 3.0;
    dLon += (150.0 * std::sin(x / 12.0 * pi) + 300.0 * std::sin(x / 30.0 * pi)) * 2.0 / 3.0;
    const double radLat = lat / 180.0 * pi;
    double magic = std::sin(radLat);
    magic = 1.0 - ee * magic * magic;
    const double sqrtMagic = std::sqrt(magic);
    dLat = (dLat * 180.0) / ((a * (1.0 - ee)) / (magic * sqrtMagic) * pi);
    dLon = (dLon * 180.0) / (a / sqrtMagic * std::cos(radLat) * pi);
    return {lon + dLon, lat + dLat};
}

Position publishedGcj02ToBd09(double x, double y) {
    const double xPi = std::numbers::pi * 3000.0 / 180.0;
    const double z = std::sqrt(x * x + y * y) + 0.00002 * std::sin(y * xPi);
    const double theta = std::atan2(y, x) + 0.000003 * std::cos(x * xPi);
    return {z * std::cos(theta) + 0.0065, z * std::sin(theta) + 0.006};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

class KernelTest : public QObject {
    Q_OBJECT
private slots:
    // The one answer of Baidu's service that the window ships with.
    void workedPairMatchesService() {
        const Position bd = serviceBd09(113.804955, 22.677628);
        QCOMPARE(sixDecimals(bd.x), QStringLiteral("113.816596"));
        QCOMPARE(sixDecimals(bd.y), QStringLiteral("22.680435"));

        // Without the calibration the same pair misses at six decimals (113.816591, 22.680431):
        // this is what the calibration is for.
        const Position plain = plainBd09(113.804955, 22.677628);
        QCOMPARE(sixDecimals(plain.x), QStringLiteral("113.816591"));
        QCOMPARE(sixDecimals(plain.y), QStringLiteral("22.680431"));
    }

    // Baidu's own answers for city positions, from gcoord's test fixture china-cities.json (MIT
    // licence, Copyright (c) 2018-present, Jiulong Hu; BD-09 to seven decimals, about 1 cm). The
    // calibrated steps land within a few centimetres; the plain formula some 0.65 m off.
    void agreesWithServiceAnswers_data() {
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("serviceLon");
        QTest::addColumn<double>("serviceLat");
        QTest::newRow("Zhumadian") << 114.0164322 << 33.0133556 << 114.0287781 << 33.0176697;
        QTest::newRow("Nagqu, far west") << 92.0499619 << 31.4784436 << 92.0576832 << 31.4824421;
        QTest::newRow("Jiuquan, north-west")
            << 98.4937175 << 39.7319946 << 98.5008441 << 39.7388949;
        QTest::newRow("Shenyang, north-east")
            << 123.4253306 << 41.8032629 << 123.438095 << 41.8114013;
        // The farthest of the 39 recorded cities from the calibrated steps, 3.7 cm.
        QTest::newRow("Yuncheng") << 111.0017421 << 35.0271663 << 111.0139261 << 35.0327206;
        QTest::newRow("Qinzhou, south coast")
            << 108.6503952 << 21.9828281 << 108.6607283 << 21.9856319;
        // Outside the land of a 1:10m map: a land-only outline leaves this one unshifted.
        QTest::newRow("Quanzhou waterfront")
            << 118.6711365 << 24.8770487 << 118.6821251 << 24.8804872;
        // Inside the land, but at a harbour a simplified coastline cuts off.
        QTest::newRow("Shantou harbour") << 116.6775114 << 23.3567569 << 116.6885014 << 23.3598884;
    }
    void agreesWithServiceAnswers() {
        QFETCH(double, lon);
        QFETCH(double, lat);
        QFETCH(double, serviceLon);
        QFETCH(double, serviceLat);
        const Position service{serviceLon, serviceLat};
        QVERIFY(gcj02ShiftsAt(Model::Service, lon, lat));
        const Position bd = serviceBd09(lon, lat);
        const Position plain = plainBd09(lon, lat);
        QVERIFY2(distanceM(bd, service) < 0.05, QByteArray::number(distanceM(bd, service)) + " m");
        QVERIFY2(distanceM(plain, service) > 0.5,
                 QByteArray::number(distanceM(plain, service)) + " m");
    }

    // Expected values come from gcoord 1.0.7 (npm), an independent implementation of the same
    // public formulas, to ten decimals; agreement within 1e-9 degrees is about 0.1 mm.
    void publicFormulaAgreesWithIndependentImplementation_data() {
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("gcjLon");
        QTest::addColumn<double>("gcjLat");
        QTest::addColumn<double>("bdLon");
        QTest::addColumn<double>("bdLat");
        QTest::addColumn<double>("bdOfInputLon"); // bd09Step of the input itself
        QTest::addColumn<double>("bdOfInputLat");
        QTest::newRow("Beijing") << 116.397428 << 39.90923 << 116.4036716260 << 39.9106335064
                                 << 116.4100441017 << 39.9169728561 << 116.4038005645
                                 << 39.9155730161;
        // π in place of x_pi in the BD-09 step puts this row 77 m north of where it belongs.
        QTest::newRow("Shenzhen") << 114.0596 << 22.5431 << 114.0647159224 << 22.5403857502
                                  << 114.0712647017 << 22.5460506173 << 114.0661524308
                                  << 22.5487548954;
        // Far west of the (105, 35) centre, where the polynomial terms in x are large.
        QTest::newRow("Urumqi") << 87.6168 << 43.8256 << 87.6196499495 << 43.8268053931
                                << 87.6260997708 << 43.8329497948 << 87.6232336079 << 43.8317762578;
        QTest::newRow("Haikou, Hainan")
            << 110.3312 << 20.0311 << 110.3355708440 << 20.0290536650 << 110.3421186509
            << 20.0347295824 << 110.3377449840 << 20.0368019198;
        QTest::newRow("Xiamen island")
            << 118.13 << 24.49 << 118.1349381122 << 24.4873327867 << 118.1415163443 << 24.4929922774
            << 118.1365734183 << 24.4956951191;
        QTest::newRow("Harbin") << 126.5349 << 45.8038 << 126.5409407174 << 45.8057817747
                                << 126.5475596185 << 45.8113959701 << 126.5415147171
                                << 45.8094273975;
        QTest::newRow("Lhasa") << 91.1322 << 29.6604 << 91.1337433249 << 29.6576795899
                               << 91.1403427622 << 29.6634256740 << 91.1387983282 << 29.6661545129;
    }
    void publicFormulaAgreesWithIndependentImplementation() {
        QFETCH(double, lon);
        QFETCH(double, lat);
        QFETCH(double, gcjLon);
        QFETCH(double, gcjLat);
        QFETCH(double, bdLon);
        QFETCH(double, bdLat);
        QFETCH(double, bdOfInputLon);
        QFETCH(double, bdOfInputLat);
        constexpr double tolDeg = 1e-9;

        const Position gcj = gcj02Shift({lon, lat}, 0.0);
        QVERIFY2(std::abs(gcj.x - gcjLon) < tolDeg && std::abs(gcj.y - gcjLat) < tolDeg,
                 describe(gcj));

        const Position bd = plainBd09(lon, lat);
        QVERIFY2(std::abs(bd.x - bdLon) < tolDeg && std::abs(bd.y - bdLat) < tolDeg, describe(bd));

        const Position bdOfInput = bd09Step({lon, lat});
        QVERIFY2(std::abs(bdOfInput.x - bdOfInputLon) < tolDeg &&
                     std::abs(bdOfInput.y - bdOfInputLat) < tolDeg,
                 describe(bdOfInput));
    }

    // Every quadrant of every angle: a lattice over the whole offset region for the GCJ-02 step,
    // over the whole globe for the BD-09 step. 1e-10 degrees is about a centimetre; a wrong
    // identity or quadrant would be off by metres.
    void agreesWithPublishedFormulaEverywhere() {
        constexpr double tolDeg = 1e-10;
        int shifted = 0;
        for (double lon = 73.013; lon < 135.1; lon += 0.173)
            for (double lat = 18.007; lat < 53.6; lat += 0.131) {
                if (!gcj02ShiftsAt(Model::Service, lon, lat))
                    continue;
                ++shifted;
                const Position expected = publishedWgs84ToGcj02(lon, lat);
                const Position gcj = gcj02Shift({lon, lat}, 0.0);
                QVERIFY2(std::abs(gcj.x - expected.x) < tolDeg &&
                             std::abs(gcj.y - expected.y) < tolDeg,
                         describe({lon, lat}) + " -> " + describe(gcj));
                const Position expectedBd = publishedGcj02ToBd09(expected.x, expected.y);
                const Position bd = plainBd09(lon, lat);
                QVERIFY2(std::abs(bd.x - expectedBd.x) < tolDeg &&
                             std::abs(bd.y - expectedBd.y) < tolDeg,
                         describe({lon, lat}) + " -> " + describe(bd));
            }
        QVERIFY(shifted > 30000);
        for (double lon = -180.0; lon <= 180.0; lon += 0.617)
            for (double lat = -90.0; lat <= 90.0; lat += 0.433) {
                const Position expected = publishedGcj02ToBd09(lon, lat);
                const Position bd = bd09Step({lon, lat});
                QVERIFY2(std::abs(bd.x - expected.x) < tolDeg &&
                             std::abs(bd.y - expected.y) < tolDeg,
                         describe({lon, lat}) + " -> " + describe(bd));
            }
        // The ends of the ranges convert to finite numbers.
        for (const Position& end : {Position{180.0, 90.0}, Position{-180.0, -90.0}, Position{}}) {
            const Position bd = bd09Step(end);
            QVERIFY2(std::isfinite(bd.x) && std::isfinite(bd.y), describe(end));
        }
    }

    // The inverses, wherever they start: inside the tables that give the GCJ-02 inverse its start
    // (71 to 139 E, 1 S to 57 N) and outside them, where it starts from the position itself; on
    // and beside 105 E, where the offset's square root of |x| has no slope; for BD-09 across the
    // globe, within a degree of its origin (where it takes steps on the step itself) and at its
    // far corners. The forward image of each answer is its input within 2e-12 degrees.
    void inversesReturnTheirInput_data() {
        QTest::addColumn<double>("lonFrom");
        QTest::addColumn<double>("lonTo");
        QTest::addColumn<double>("lonStep");
        QTest::addColumn<double>("latFrom");
        QTest::addColumn<double>("latTo");
        QTest::addColumn<double>("latStep");
        QTest::addRow("region") << 70.013 << 140.0 << 0.0731 << -1.5 << 58.0 << 0.0517;
        QTest::addRow("table edges") << 70.9 << 71.1 << 1e-3 << -1.1 << -0.9 << 1e-3;
        QTest::addRow("beyond the tables") << 139.5 << 150.0 << 0.531 << 57.5 << 70.0 << 0.473;
        QTest::addRow("on 105 E") << 105.0 - 2e-3 << 105.0 + 2e-3 << 1.3e-5 << 20.0 << 50.0 << 3.7;
        QTest::addRow("near the BD-09 origin") << -1.2 << 1.2 << 0.0137 << -1.2 << 1.2 << 0.0131;
        QTest::addRow("globe") << -180.0 << 180.0 << 0.617 << -90.0 << 90.0 << 0.433;
    }
    void inversesReturnTheirInput() {
        QFETCH(double, lonFrom);
        QFETCH(double, lonTo);
        QFETCH(double, lonStep);
        QFETCH(double, latFrom);
        QFETCH(double, latTo);
        QFETCH(double, latStep);
        constexpr double tolDeg = 2e-12;
        double worstGcj = 0, worstBd = 0;
        for (double lon = lonFrom; lon <= lonTo; lon += lonStep)
            for (double lat = latFrom; lat <= latTo; lat += latStep) {
                // The GCJ-02 polynomial is the shift's only inside its region's latitudes.
                if (std::abs(lat) < 60.0)
                    for (double extraM : {0.0, kServiceOffsetMetres}) {
                        const Position gcj = gcj02Shift({lon, lat}, extraM);
                        const Position image = gcj02Shift(gcj02Unshift(gcj, extraM), extraM);
                        const double off =
                            std::max(std::abs(image.x - gcj.x), std::abs(image.y - gcj.y));
                        worstGcj = std::max(worstGcj, off);
                        QVERIFY2(off <= tolDeg, "gcj02 " + describe(gcj));
                    }
                const Position bd = bd09Step({lon, lat});
                const Position image = bd09Step(bd09Unstep(bd));
                const double off = std::max(std::abs(image.x - bd.x), std::abs(image.y - bd.y));
                worstBd = std::max(worstBd, off);
                QVERIFY2(off <= tolDeg, "bd09 " + describe(bd));
            }
        qInfo("worst forward image of an inverse: GCJ-02 %.3g, BD-09 %.3g degrees", worstGcj,
              worstBd);
    }

    // Where the service model's GCJ-02 shifts, away from Hong Kong and Macao (see tst_datum's
    // serviceRegions for those): mainland China and its coastal sea only. A bounding box around
    // China would also take in the rows marked outside here, all of which but Greenwich lie inside
    // the usual rough box 72-137.8 E, 0.8-55.8 N. The shore rows lie outside the land outline of a
    // 1:10m map, so a land-only outline would leave them unshifted by some 500 m.
    void offsetRegion_data() {
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("lat");
        QTest::addColumn<bool>("inside");
        QTest::newRow("Beijing") << 116.397428 << 39.90923 << true;
        QTest::newRow("Shenzhen, Futian") << 114.0596 << 22.5431 << true;
        // A few kilometres from the Hong Kong border, across the river from Sheung Shui.
        QTest::newRow("Shenzhen, Luohu") << 114.1310 << 22.5480 << true;
        QTest::newRow("Shenzhen, Shekou shore") << 113.92 << 22.48 << true;
        QTest::newRow("Urumqi") << 87.6168 << 43.8256 << true;
        QTest::newRow("Haikou, Hainan") << 110.3312 << 20.0311 << true;
        QTest::newRow("Xiamen island") << 118.13 << 24.49 << true;
        QTest::newRow("Xiamen, Yundang lagoon shore") << 118.0894 << 24.4798 << true;
        QTest::newRow("Quanzhou waterfront") << 118.6711365 << 24.8770487 << true;
        QTest::newRow("Zhuhai shore facing Macao") << 113.5767 << 22.2707 << true;
        QTest::newRow("Mohe, far north") << 122.5363 << 52.9720 << true;
        QTest::newRow("Yellow Sea, 8 km off Qingdao") << 120.40 << 35.98 << true;
        QTest::newRow("Yellow Sea, 13 km off Qingdao") << 120.45 << 35.95 << false;
        QTest::newRow("Taipei") << 121.5654 << 25.0330 << false;
        // Taiwan-held island a few kilometres off Xiamen.
        QTest::newRow("Kinmen") << 118.3186 << 24.4363 << false;
        QTest::newRow("Osaka") << 135.5023 << 34.6937 << false;
        QTest::newRow("Manila") << 120.9842 << 14.5995 << false;
        QTest::newRow("Seoul") << 126.9780 << 37.5665 << false;
        QTest::newRow("Ulaanbaatar") << 106.9057 << 47.8864 << false;
        QTest::newRow("Hanoi") << 105.8342 << 21.0278 << false;
        QTest::newRow("East China Sea") << 125.0 << 30.0 << false;
        QTest::newRow("Bohai Sea") << 120.0 << 39.0 << false;
        QTest::newRow("Greenwich") << 0.0 << 51.4779 << false;
    }
    void offsetRegion() {
        QFETCH(double, lon);
        QFETCH(double, lat);
        QFETCH(bool, inside);
        QCOMPARE(gcj02ShiftsAt(Model::Service, lon, lat), inside);
        QCOMPARE(gcj02Grid().contains(lon, lat), inside);
        // The offset is hundreds of metres wherever it applies.
        if (inside)
            QVERIFY(distanceM({lon, lat}, gcj02Shift({lon, lat}, 0.0)) > 100.0);
    }

    // The calibration is a shift of kServiceOffsetMetres east and north, in metres; a fault that
    // added it in degrees, to one axis only, or with the wrong sign shows here. The BD-09 step
    // turns and stretches a shift by up to about 3 % (its cos(x * x_pi) term rotates about the
    // origin, some 130 degrees away), hence the tolerance.
    void calibrationShiftsByServiceOffset_data() {
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("lat");
        QTest::newRow("worked pair") << 113.804955 << 22.677628;
        QTest::newRow("Beijing") << 116.397428 << 39.90923;
        QTest::newRow("Urumqi") << 87.6168 << 43.8256;
        QTest::newRow("Mohe, far north") << 122.5363 << 52.9720;
        QTest::newRow("Haikou, Hainan") << 110.3312 << 20.0311;
    }
    void calibrationShiftsByServiceOffset() {
        QFETCH(double, lon);
        QFETCH(double, lat);
        const Position bd = serviceBd09(lon, lat);
        const Position plain = plainBd09(lon, lat);
        const MetresPerDeg m = metresPerDeg(plain.y);
        const double eastM = (bd.x - plain.x) * m.east;
        const double northM = (bd.y - plain.y) * m.north;
        const QByteArray seen =
            QByteArray::number(eastM) + " m east, " + QByteArray::number(northM) + " m north";
        QVERIFY2(std::abs(eastM - kServiceOffsetMetres) < 0.02, seen);
        QVERIFY2(std::abs(northM - kServiceOffsetMetres) < 0.02, seen);
    }

    // A concave ring, an island and a ring inside the island (a hole by the even-odd rule), on
    // cells of a quarter degree: the notch and the hole are where a grid that filled whole
    // cells, or counted rings instead of crossings, would answer wrongly.
    void gridFollowsEvenOddRule_data() {
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("lat");
        QTest::addColumn<bool>("inside");
        QTest::newRow("body, far from edges") << 1.0 << 5.0 << true;
        QTest::newRow("in the notch") << 6.0 << 5.0 << false;
        QTest::newRow("arm below the notch") << 6.0 << 1.0 << true;
        QTest::newRow("just inside the notch mouth") << 9.99 << 5.0 << false;
        QTest::newRow("just inside the bottom edge") << 5.0 << 0.01 << true;
        QTest::newRow("just below the bottom edge") << 5.0 << -0.01 << false;
        QTest::newRow("island") << 20.2 << 20.2 << true;
        QTest::newRow("hole in the island") << 20.5 << 20.5 << false;
        QTest::newRow("between body and island, level with the island") << 15.0 << 20.5 << false;
        QTest::newRow("beyond the bounding box") << 30.0 << 5.0 << false;
        QTest::newRow("NaN") << kNaN << 5.0 << false;
    }
    void gridFollowsEvenOddRule() {
        QFETCH(double, lon);
        QFETCH(double, lat);
        QFETCH(bool, inside);
        // C-shaped body 0..10 x 0..10 with a notch 3..10 x 3..7, open to the east.
        const std::vector<OutlineVertex> vertices{
            {0, 0},       {10, 0},      {10, 3},      {3, 3},      {3, 7},   {10, 7},
            {10, 10},     {0, 10},      {20, 20},     {21, 20},    {21, 21}, {20, 21},
            {20.4, 20.4}, {20.6, 20.4}, {20.6, 20.6}, {20.4, 20.6}};
        const std::vector<OutlineRing> rings{{0, 8}, {8, 4}, {12, 4}};
        const RegionGrid grid(vertices, rings);
        QCOMPARE(grid.contains(lon, lat), inside);
        QCOMPARE(insideByEveryEdge(vertices, rings, lon, lat), inside);
    }

    // The grid over each committed outline answers as every edge would, near the border (around
    // each vertex, where cells are mixed) and across the whole box (where cells are whole).
    void regionGridAgreesWithEveryEdge_data() {
        QTest::addColumn<bool>("baidu");
        QTest::newRow("GCJ-02 region") << false;
        QTest::newRow("Baidu region") << true;
    }
    void regionGridAgreesWithEveryEdge() {
        QFETCH(bool, baidu);
        const auto vertices = baidu ? baidu::outlineVertices() : gcj02::outlineVertices();
        const auto rings = baidu ? baidu::outlineRings() : gcj02::outlineRings();
        const RegionGrid& grid = baidu ? baiduGrid() : gcj02Grid();
        std::vector<Position> probes;
        for (const OutlineVertex& v : vertices)
            for (const auto& [dLon, dLat] : {std::pair{0.013, 0.007}, std::pair{-0.011, -0.009},
                                             std::pair{0.004, -0.012}, std::pair{-0.006, 0.014}})
                probes.push_back({v.lonDeg + dLon, v.latDeg + dLat});
        for (double lon = 73.03; lon < 135.0; lon += 0.37)
            for (double lat = 18.01; lat < 54.0; lat += 0.29)
                probes.push_back({lon, lat});
        int inside = 0;
        for (const Position& p : probes) {
            const bool expected = insideByEveryEdge(vertices, rings, p.x, p.y);
            QVERIFY2(grid.contains(p.x, p.y) == expected, describe(p));
            inside += expected;
        }
        // Both answers occur in plenty, so agreement is not agreement on "always outside".
        QVERIFY(inside > 1000 && inside < int(probes.size()) - 1000);
    }
};

CORLUNE_TEST_MAIN(KernelTest)
#include "tst_kernel.moc"
