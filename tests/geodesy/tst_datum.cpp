// The datum engine's entry points: names, the pairs it converts, and the batch form.
#include "Datum.h"
#include "GcoordAnswers.h"
#include "Region.h"
#include "RegionGrid.h"
#include "ServiceAnswers.h"
#include "TestMain.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

using namespace corlune::geodesy;

namespace {
QString sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return QString::fromLatin1(text);
}
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::array kAll{Datum::Wgs84, Datum::Gcj02, Datum::Bd09, Datum::Bd09Mercator,
                          Datum::WebMercator};

// 1e-9 degrees, or the same on the ground for the grids (a degree is some 111 km there).
double tolerance(Datum d, double degrees) {
    return isProjected(d) ? degrees * 111320.0 : degrees;
}

double apart(Position a, Position b) {
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

// Metres between two lon/lat positions, on a sphere: enough for centimetres over metres.
double metresApart(Position a, Position b) {
    constexpr double perDeg = 6371008.8 * std::numbers::pi / 180.0;
    return std::hypot((b.x - a.x) * perDeg * std::cos(a.y * std::numbers::pi / 180.0),
                      (b.y - a.y) * perDeg);
}

QByteArray describe(Datum from, Datum to, Model model, Position p) {
    return QByteArray(datumName(from).data()) + "->" + datumName(to).data() +
           (model == Model::Service ? " service " : " formula ") +
           QByteArray::number(p.x, 'g', 17) + ", " + QByteArray::number(p.y, 'g', 17);
}

// Where gcoord runs an inverse of its own: toward WGS-84 from further along the chain
// WGS-84 -> GCJ-02 -> BD-09 -> BD-09 Mercator (Web Mercator being WGS-84's grid).
int rankOf(Datum d) {
    switch (d) {
    case Datum::Wgs84:
    case Datum::WebMercator:
        return 0;
    case Datum::Gcj02:
        return 1;
    case Datum::Bd09:
        return 2;
    case Datum::Bd09Mercator:
        return 3;
    }
    return 0;
}

// A lattice over mainland China's box, and over the sea and land around it.
std::vector<Position> regionLattice() {
    std::vector<Position> points;
    for (double lon = 73.0; lon <= 136.0; lon += 0.731)
        for (double lat = 17.0; lat <= 54.5; lat += 0.517)
            points.push_back({lon, lat});
    return points;
}

// Positions from 0.1 m to a few hundred metres of every tenth vertex of the service model's
// outlines (GCJ-02's, and the Baidu region's, which adds Taiwan), on both sides: where the shift
// moves a position across the edge. (A pre-image within about 1e-13 degrees of the outline, the
// iteration's last rounding, may be judged on either side of it.)
std::vector<Position> edgePoints() {
    std::vector<Position> points;
    std::vector<OutlineVertex> vertices;
    for (auto outline : {gcj02::outlineVertices(), baidu::outlineVertices()})
        vertices.insert(vertices.end(), outline.begin(), outline.end());
    for (std::size_t i = 0; i < vertices.size(); i += 10)
        for (double d : {-0.004, -0.001, -1e-6, 1e-6, 0.001, 0.004}) {
            // Off both axes, so that no point lies on one of the many level or upright edges.
            points.push_back({vertices[i].lonDeg + d, vertices[i].latDeg + 0.7 * d});
            points.push_back({vertices[i].lonDeg - 0.6 * d, vertices[i].latDeg + d});
        }
    return points;
}
} // namespace

class DatumTest : public QObject {
    Q_OBJECT
private slots:
    void namesRoundTrip() {
        for (Datum d :
             {Datum::Wgs84, Datum::Gcj02, Datum::Bd09, Datum::Bd09Mercator, Datum::WebMercator})
            QCOMPARE(datumFromName(datumName(d)), std::optional<Datum>(d));
        QCOMPARE(datumName(Datum::Bd09Mercator), std::string_view("bd09mc"));
        QVERIFY(!datumFromName("WGS84"));
        QVERIFY(!datumFromName("bd09 "));
        QVERIFY(!datumFromName(""));
        QVERIFY(isProjected(Datum::WebMercator));
        QVERIFY(!isProjected(Datum::Gcj02));
    }

    // The service's worked pair through the entry point: the service model keeps the calibrated
    // answer, the formula model the plain one.
    void workedPairThroughEntryPoint() {
        const DatumResult service =
            convert(Datum::Wgs84, Datum::Bd09, Model::Service, {113.804955, 22.677628});
        QVERIFY(service);
        QCOMPARE(sixDecimals(service->x), QStringLiteral("113.816596"));
        QCOMPARE(sixDecimals(service->y), QStringLiteral("22.680435"));
        const DatumResult formula =
            convert(Datum::Wgs84, Datum::Bd09, Model::Formula, {113.804955, 22.677628});
        QVERIFY(formula);
        QCOMPARE(sixDecimals(formula->x), QStringLiteral("113.816591"));
        QCOMPARE(sixDecimals(formula->y), QStringLiteral("22.680431"));
    }

    // Formula model against gcoord 1.0.7, every pair it offers. Where gcoord only runs forward
    // steps it must agree to 1e-9 degrees; where it inverts, it stops early (1e-6 degrees for
    // GCJ-02, one approximate step for BD-09, Baidu's own MC2LL polynomial for the grid, which is
    // up to 5e-5 degrees off its LL2MC), so there it is only near, and ours must be the better
    // inverse: closer to a position whose forward result is the input.
    void formulaMatchesGcoord() {
        int forward = 0, inverse = 0;
        for (const auto& row : corlune::geodesy::testdata::kGcoordAnswers) {
            const DatumResult ours = convert(row.from, row.to, Model::Formula, row.in);
            QVERIFY2(ours, describe(row.from, row.to, Model::Formula, row.in));
            const bool inverts = rankOf(row.to) < rankOf(row.from);
            const bool viaGrid = row.from == Datum::Bd09Mercator;
            const double allowed = tolerance(row.to, !inverts ? 1e-9 : viaGrid ? 6e-5 : 3e-6);
            QVERIFY2(apart(*ours, row.out) <= allowed,
                     describe(row.from, row.to, Model::Formula, row.in) + " " + row.place +
                         ": ours " + QByteArray::number(ours->x, 'g', 17) + ", " +
                         QByteArray::number(ours->y, 'g', 17));
            if (inverts) {
                const DatumResult back = convert(row.to, row.from, Model::Formula, *ours);
                const DatumResult theirsBack = convert(row.to, row.from, Model::Formula, row.out);
                QVERIFY(back && theirsBack);
                QVERIFY2(apart(*back, row.in) <= tolerance(row.from, 1e-9), row.place);
                QVERIFY(apart(*back, row.in) <= apart(*theirsBack, row.in));
                ++inverse;
            } else {
                ++forward;
            }
        }
        QVERIFY(forward > 50 && inverse > 50);
    }

    // A pair published by another open library (BaiduMapPointConverter's README, whose numbers
    // are Baidu's map page's own): BD-09 (116.403874, 39.914889) is (12958160.97, 4825907.72) on
    // Baidu's grid.
    void baiduGridPublishedPair() {
        const DatumResult mc =
            convert(Datum::Bd09, Datum::Bd09Mercator, Model::Service, {116.403874, 39.914889});
        QVERIFY(mc);
        QCOMPARE(QString::number(mc->x, 'f', 2), QStringLiteral("12958160.97"));
        QCOMPARE(QString::number(mc->y, 'f', 2), QStringLiteral("4825907.72"));
        const DatumResult bd =
            convert(Datum::Bd09Mercator, Datum::Bd09, Model::Service, {12958160.97, 4825907.72});
        QVERIFY(bd);
        QCOMPARE(sixDecimals(bd->x), QStringLiteral("116.403874"));
        QCOMPARE(sixDecimals(bd->y), QStringLiteral("39.914889"));
    }

    // Service model: the recorded service answers, forward, and each taken back to WGS-84.
    void serviceAnswersBothWays() {
        double worstForward = 0, worstBack = 0;
        for (const auto& a : testdata::kServiceAnswers) {
            const DatumResult bd =
                convert(Datum::Wgs84, Datum::Bd09, Model::Service, {a.wgsLon, a.wgsLat});
            const DatumResult wgs =
                convert(Datum::Bd09, Datum::Wgs84, Model::Service, {a.bdLon, a.bdLat});
            QVERIFY(bd && wgs);
            worstForward = std::max(worstForward, metresApart(*bd, {a.bdLon, a.bdLat}));
            worstBack = std::max(worstBack, metresApart(*wgs, {a.wgsLon, a.wgsLat}));
            QVERIFY2(metresApart(*wgs, {a.wgsLon, a.wgsLat}) <= 0.05, a.name);
        }
        QVERIFY2(worstForward <= 0.05, QByteArray::number(worstForward));
        qInfo("service answers: forward within %.3f m, back within %.3f m", worstForward,
              worstBack);
    }

    // For every system and both models, WGS-84 positions over the region and along its edges are
    // taken there and back: the inverse's forward result is the input within 1e-9 degrees.
    void inverseReturnsItsInput_data() {
        QTest::addColumn<int>("datum");
        QTest::addColumn<int>("model");
        for (Datum d : {Datum::Gcj02, Datum::Bd09, Datum::Bd09Mercator, Datum::WebMercator})
            for (Model m : {Model::Service, Model::Formula})
                QTest::addRow("%s %s", datumName(d).data(),
                              m == Model::Service ? "service" : "formula")
                    << static_cast<int>(d) << static_cast<int>(m);
    }
    void inverseReturnsItsInput() {
        QFETCH(int, datum);
        QFETCH(int, model);
        const auto d = static_cast<Datum>(datum);
        const auto m = static_cast<Model>(model);
        std::vector<Position> points = regionLattice();
        const std::vector<Position> edges = edgePoints();
        points.insert(points.end(), edges.begin(), edges.end());
        points.push_back({179.999, 60.0});
        points.push_back({-180.0, -60.0});
        // On and beside 105 E, where the offset's square root of the distance from it has no slope.
        for (double dx : {0.0, 1e-13, -1e-13, 1e-10, -1e-9, 4e-4, -2e-3})
            points.push_back({105.0 + dx, 31.0});
        double worst = 0;
        for (const Position& w : points) {
            const DatumResult there = convert(Datum::Wgs84, d, m, w);
            QVERIFY2(there, describe(Datum::Wgs84, d, m, w));
            const DatumResult back = convert(d, Datum::Wgs84, m, *there);
            QVERIFY(back);
            const DatumResult again = convert(Datum::Wgs84, d, m, *back);
            QVERIFY(again);
            worst = std::max(worst, apart(*again, *there));
            QVERIFY2(apart(*again, *there) <= tolerance(d, 1e-9),
                     describe(d, Datum::Wgs84, m, *there));
        }
        qInfo("worst forward-of-inverse error %.3g", worst);
    }

    // The inverses to WGS-84 from the shifted systems of degrees are exact, not merely near: over
    // a lattice of the whole mainland box and its seas, a tenth of a degree apart, and along every
    // outline, the forward result of each inverse is the position it was given within 2e-12
    // degrees (some 0.2 mm; an inverse stopped at 1e-9 degrees, or one step short, lands 1e-10 to
    // 1e-5 off). (BD-09 -> GCJ-02 is one step only where both shifts apply, and through WGS-84
    // elsewhere, where each side keeps its own edge rule; tst_kernel holds its step exact.)
    void inversesAreExact_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("model");
        for (Datum from : {Datum::Gcj02, Datum::Bd09})
            for (Model m : {Model::Service, Model::Formula})
                QTest::addRow("%s -> wgs84 %s", datumName(from).data(),
                              m == Model::Service ? "service" : "formula")
                    << static_cast<int>(from) << static_cast<int>(m);
    }
    void inversesAreExact() {
        QFETCH(int, from);
        QFETCH(int, model);
        const auto f = static_cast<Datum>(from);
        const Datum t = Datum::Wgs84;
        const auto m = static_cast<Model>(model);
        std::vector<Position> wgs = edgePoints();
        for (double lon = 72.003; lon <= 137.0; lon += 0.1031)
            for (double lat = 15.007; lat <= 56.0; lat += 0.0997)
                wgs.push_back({lon, lat});
        double worst = 0;
        for (const Position& w : wgs) {
            const DatumResult in = convert(Datum::Wgs84, f, m, w);
            QVERIFY(in);
            const DatumResult inverse = convert(f, t, m, *in);
            QVERIFY(inverse);
            const DatumResult image = convert(t, f, m, *inverse);
            QVERIFY(image);
            worst = std::max(worst, apart(*image, *in));
            QVERIFY2(apart(*image, *in) <= 2e-12, describe(f, t, m, *in));
        }
        qInfo("%zu positions, worst forward result of an inverse %.3g degrees", wgs.size(), worst);
    }

    // Near the outline, GCJ-02 positions that no WGS-84 position reaches (the shift has moved the
    // region's image off them) come back unchanged, and those that two reach (one inside, one
    // outside) come back as the one inside; every other one is reached by its answer.
    void edgeSlivers() {
        int unreached = 0, twice = 0;
        for (const Position& g : edgePoints()) {
            const DatumResult w = convert(Datum::Gcj02, Datum::Wgs84, Model::Service, g);
            QVERIFY(w);
            const DatumResult image = convert(Datum::Wgs84, Datum::Gcj02, Model::Service, *w);
            QVERIFY(image);
            const bool wInside = gcj02Grid().contains(w->x, w->y);
            if (apart(*image, g) > 1e-9) {
                // Unreached: the answer is g itself, inside, and its shifted pre-image outside.
                QCOMPARE(w->x, g.x);
                QCOMPARE(w->y, g.y);
                QVERIFY(wInside);
                ++unreached;
            } else if (wInside && !gcj02Grid().contains(g.x, g.y)) {
                ++twice; // g is outside, so it reaches itself too; the inside pre-image wins
            }
        }
        QVERIFY(unreached > 0 && twice > 0);
        qInfo("edge points: %d unreached, %d reached twice", unreached, twice);
    }

    // The service model's regions: which places each shift reaches, and the way back from each.
    // "both": GCJ-02 then BD-09 (within the calibration's 0.67 m of the formula model's); "none":
    // BD-09 is the WGS-84 position itself.
    void serviceRegions_data() {
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("lat");
        QTest::addColumn<bool>("baiduShifts");
        QTest::addColumn<bool>("gcj02Shifts");
        QTest::newRow("Beijing") << 116.397428 << 39.90923 << true << true;
        QTest::newRow("Shenzhen, Luohu, at the border") << 114.1310 << 22.5480 << true << true;
        QTest::newRow("Hong Kong, Sheung Shui, at the border")
            << 114.1280 << 22.5016 << true << true;
        QTest::newRow("Shenzhen Bay, mid-water") << 113.9700 << 22.5000 << true << true;
        QTest::newRow("Hong Kong, Kowloon Bay") << 114.2094 << 22.3233 << true << true;
        QTest::newRow("Macao") << 113.5439 << 22.1987 << true << true;
        QTest::newRow("Taipei") << 121.5645 << 25.0338 << true << false;
        QTest::newRow("Kinmen") << 118.3186 << 24.4363 << true << false;
        QTest::newRow("Matsu") << 119.9436 << 26.1597 << true << false;
        QTest::newRow("Osaka") << 135.5023 << 34.6937 << false << false;
        QTest::newRow("Seoul") << 126.978 << 37.5665 << false << false;
        QTest::newRow("Paris") << 2.3522 << 48.8566 << false << false;
        QTest::newRow("East China Sea") << 125.0 << 30.0 << false << false;
        QTest::newRow("antimeridian") << 180.0 << 10.0 << false << false;
        QTest::newRow("west of the antimeridian") << -179.99 << -30.0 << false << false;
    }
    void serviceRegions() {
        QFETCH(double, lon);
        QFETCH(double, lat);
        QFETCH(bool, baiduShifts);
        QFETCH(bool, gcj02Shifts);
        const Position w{lon, lat};
        const DatumResult bd = convert(Datum::Wgs84, Datum::Bd09, Model::Service, w);
        const DatumResult gcj = convert(Datum::Wgs84, Datum::Gcj02, Model::Service, w);
        QVERIFY(bd && gcj);
        if (baiduShifts) {
            const DatumResult formula = convert(Datum::Wgs84, Datum::Bd09, Model::Formula, w);
            QVERIFY(formula);
            QVERIFY2(metresApart(*bd, *formula) < 1.0,
                     QByteArray::number(metresApart(*bd, *formula)));
        } else {
            QCOMPARE(bd->x, lon);
            QCOMPARE(bd->y, lat);
        }
        if (gcj02Shifts) {
            QVERIFY(metresApart(*gcj, w) > 100.0);
        } else {
            QCOMPARE(gcj->x, lon);
            QCOMPARE(gcj->y, lat);
        }
        // Baidu's grid of an unshifted position is Baidu's Mercator of the position itself.
        const DatumResult mc = convert(Datum::Wgs84, Datum::Bd09Mercator, Model::Service, w);
        const DatumResult mcOfBd = convert(Datum::Bd09, Datum::Bd09Mercator, Model::Service, *bd);
        QVERIFY(mc && mcOfBd);
        QCOMPARE(mc->x, mcOfBd->x);
        QCOMPARE(mc->y, mcOfBd->y);
        // And back, from each system.
        for (Datum d : {Datum::Gcj02, Datum::Bd09, Datum::Bd09Mercator}) {
            const DatumResult there = convert(Datum::Wgs84, d, Model::Service, w);
            QVERIFY(there);
            const DatumResult back = convert(d, Datum::Wgs84, Model::Service, *there);
            QVERIFY(back);
            QVERIFY2(apart(*back, w) <= 1e-9, datumName(d).data());
        }
        // GCJ-02 <-> BD-09 follows both rules: through WGS-84, not by the bare step.
        const DatumResult gcjToBd = convert(Datum::Gcj02, Datum::Bd09, Model::Service, *gcj);
        QVERIFY(gcjToBd);
        QVERIFY(apart(*gcjToBd, *bd) <= 1e-9);
    }

    // Taiwan takes both shifts (the least certain of the rules): Taipei lands near where both
    // put it, not where the BD-09 step alone would.
    void taipeiTakesBothShifts() {
        const DatumResult bd =
            convert(Datum::Wgs84, Datum::Bd09, Model::Service, {121.5645, 25.0338});
        QVERIFY(bd);
        QVERIFY(metresApart(*bd, {121.57470, 25.03720}) < 2.0);
        QVERIFY(metresApart(*bd, {121.57091, 25.04015}) > 400.0);
    }

    // Every ordered pair, on the lattice away from the edges: there and back lands on the input.
    void everyPairRoundTrips() {
        for (Model m : {Model::Service, Model::Formula})
            for (Datum from : kAll)
                for (Datum to : kAll) {
                    if (from == to)
                        continue;
                    for (const Position& w : regionLattice()) {
                        // Within a shift of an edge two positions may share an image (see
                        // edgeSlivers); the lattice keeps clear of them.
                        if (!gcj02ShiftsAround(m, w.x, w.y) || !baiduShiftAround(m, w.x, w.y))
                            continue;
                        const DatumResult in = convert(Datum::Wgs84, from, m, w);
                        QVERIFY(in);
                        const DatumResult there = convert(from, to, m, *in);
                        QVERIFY2(there, describe(from, to, m, *in));
                        const DatumResult back = convert(to, from, m, *there);
                        QVERIFY(back);
                        QVERIFY2(apart(*back, *in) <= tolerance(from, 1e-9),
                                 describe(from, to, m, *in));
                    }
                }
    }

    // What each system refuses, and that the message quotes the input.
    void refusals_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, Datum from, Datum to, double x, double y,
                            const char* message) {
            QTest::newRow(name) << static_cast<int>(from) << static_cast<int>(to) << x << y
                                << QString::fromUtf8(message);
        };
        row("NaN longitude", Datum::Bd09, Datum::Wgs84, kNaN, 30, "Longitude nan is not a number");
        row("infinite latitude", Datum::Gcj02, Datum::Bd09, 100, kInf,
            "Latitude inf is outside -90.01 to 90.01 degrees");
        row("BD-09 past its reach", Datum::Bd09, Datum::Gcj02, -180.02, 0,
            "Longitude -180.02 is outside -180.01 to 180.01 degrees");
        row("past the antimeridian", Datum::Wgs84, Datum::Gcj02, 180.5, 0,
            "Longitude 180.5 is outside -180 to 180 degrees");
        row("same datum still checked", Datum::Wgs84, Datum::Wgs84, 0, -90.001,
            "Latitude -90.001 is outside -90 to 90 degrees");
        row("Web Mercator easting", Datum::WebMercator, Datum::Wgs84, 2.1e7, 0,
            "Easting 2.1e+07 is outside -20037508.342789244 to 20037508.342789244 metres of Web "
            "Mercator");
        row("BD-09 Mercator northing", Datum::Bd09Mercator, Datum::Bd09, 0, 1.3e7,
            "Northing 1.3e+07 is outside -12474104.174141765 to 12474104.174141765 metres of "
            "BD-09 Mercator");
        row("NaN northing", Datum::Bd09Mercator, Datum::Bd09Mercator, 0, kNaN,
            "Northing nan is not a number");
        row("north of Baidu's grid", Datum::Wgs84, Datum::Bd09Mercator, 20, 80,
            "Position (20, 80) lies beyond BD-09 Mercator, which ends at latitude 74 degrees "
            "north and south");
        row("pole on Web Mercator", Datum::Bd09, Datum::WebMercator, 10, 90,
            "Position (10, 90) lies beyond Web Mercator, which ends at latitude 85.05112877980659 "
            "degrees north and south");
        row("WGS-84 latitude NaN", Datum::Wgs84, Datum::Gcj02, 113, kNaN,
            "Latitude nan is not a number");
        row("WGS-84 longitude +inf", Datum::Wgs84, Datum::Bd09, kInf, 22,
            "Longitude inf is outside -180 to 180 degrees");
        row("WGS-84 latitude -inf", Datum::Wgs84, Datum::Bd09, 113, -kInf,
            "Latitude -inf is outside -90 to 90 degrees");
        row("WGS-84 longitude past -180", Datum::Wgs84, Datum::Gcj02, -200, 22,
            "Longitude -200 is outside -180 to 180 degrees");
        row("WGS-84 latitude just past 90", Datum::Wgs84, Datum::Bd09, 113, 90.000001,
            "Latitude 90.000001 is outside -90 to 90 degrees");
        // Swapped fields: a latitude of 113 is the typical slip.
        row("swapped fields", Datum::Wgs84, Datum::Bd09, 22.677628, 113.804955,
            "Latitude 113.804955 is outside -90 to 90 degrees");
        row("both bad, the longitude named first", Datum::Wgs84, Datum::Gcj02, kNaN, kNaN,
            "Longitude nan is not a number");
    }
    void refusals() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QString, message);
        for (Model m : {Model::Service, Model::Formula}) {
            const DatumResult r =
                convert(static_cast<Datum>(from), static_cast<Datum>(to), m, {x, y});
            QVERIFY(!r);
            QCOMPARE(QString::fromStdString(r.error().message), message);
        }
    }

    // The ends of WGS-84's ranges are positions, and convert to finite numbers.
    void acceptsTheEndsOfTheRanges() {
        for (Model m : {Model::Service, Model::Formula})
            for (Datum to : {Datum::Gcj02, Datum::Bd09})
                for (const Position& end :
                     {Position{180.0, 90.0}, Position{-180.0, -90.0}, Position{0.0, 0.0}}) {
                    const DatumResult r = convert(Datum::Wgs84, to, m, end);
                    QVERIFY2(r, describe(Datum::Wgs84, to, m, end));
                    QVERIFY2(std::isfinite(r->x) && std::isfinite(r->y),
                             describe(Datum::Wgs84, to, m, end));
                }
    }

    // The grids' own edges and the antimeridian: accepted, and not wrapped.
    void gridEdges() {
        const DatumResult east =
            convert(Datum::WebMercator, Datum::Wgs84, Model::Service, {20037508.342789244, 0});
        QVERIFY(east);
        QVERIFY(std::abs(east->x - 180.0) < 1e-12);
        const DatumResult top =
            convert(Datum::Wgs84, Datum::WebMercator, Model::Service, {-180.0, 85.0511287798});
        QVERIFY(top);
        QVERIFY(std::abs(top->y - 20037508.342789244) < 0.01);
        // BD-09 steps east of 180 degrees and stays there.
        const DatumResult bd = convert(Datum::Wgs84, Datum::Bd09, Model::Formula, {180.0, 0.0});
        QVERIFY(bd && bd->x > 180.0);
        // The slivers between Baidu's bands have no pre-image: their inverse is the floor of the
        // band above. 60 degrees: the band below ends 14.6 m south of where the band above opens.
        const DatumResult below =
            convert(Datum::Bd09, Datum::Bd09Mercator, Model::Service, {100.0, 60.0 - 1e-12});
        const DatumResult at =
            convert(Datum::Bd09, Datum::Bd09Mercator, Model::Service, {100.0, 60.0});
        QVERIFY(below && at && at->y - below->y > 14.0);
        const DatumResult sliver = convert(Datum::Bd09Mercator, Datum::Bd09, Model::Service,
                                           {at->x, (at->y + below->y) / 2});
        QVERIFY(sliver);
        QCOMPARE(sliver->y, 60.0);
    }

    void batchMatchesSingleAndMarksRefused() {
        const std::vector<Position> in{
            {116.397428, 39.90923}, {kNaN, 30.0}, {200.0, 0.0}, {121.4737, 31.2304}};
        std::vector<Position> out(in.size());
        const std::vector<BatchRefusal> refusals =
            convertBatch(Datum::Wgs84, Datum::Bd09, Model::Service, in, out);
        QCOMPARE(refusals.size(), 2u);
        std::size_t next = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const DatumResult one = convert(Datum::Wgs84, Datum::Bd09, Model::Service, in[i]);
            if (one) {
                QCOMPARE(out[i].x, one->x);
                QCOMPARE(out[i].y, one->y);
            } else {
                QVERIFY(std::isnan(out[i].x) && std::isnan(out[i].y));
                // Each refusal in order, with the single conversion's own words.
                QVERIFY(next < refusals.size());
                QCOMPARE(refusals[next].index, i);
                QCOMPARE(refusals[next].error.message, one.error().message);
                ++next;
            }
        }
    }
};

CORLUNE_TEST_MAIN(DatumTest)
#include "tst_datum.moc"
