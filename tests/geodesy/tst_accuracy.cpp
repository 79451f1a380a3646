// The accuracy figures against a reference point, on fixtures whose answers are known exactly.
#include "Accuracy.h"

#include <GeographicLib/Geodesic.hpp>

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace corlune::geodesy;

Q_DECLARE_METATYPE(corlune::geodesy::Datum)
Q_DECLARE_METATYPE(corlune::geodesy::Position)

namespace {

// Errors of 1 to 20 m and one of 30 m, each at its own bearing: nearest-rank CEP50 is the 11th
// (11 m), CEP95 the 20th (20 m), RMS sqrt((2870 + 900) / 21).
struct Planted {
    double metres;
    double bearing; // degrees from north, clockwise
};
std::vector<Planted> plantedErrors() {
    std::vector<Planted> planted;
    for (int k = 1; k <= 20; ++k)
        planted.push_back({double(k), std::fmod(k * 37.0, 360.0)});
    planted.push_back({30, 250});
    return planted;
}

// The fix `metres` from `reference` (WGS-84) along `bearing`, on the ellipsoid.
Position direct(Position reference, double metres, double bearing) {
    double lat = 0, lon = 0;
    GeographicLib::Geodesic::WGS84().Direct(reference.y, reference.x, bearing, metres, lat, lon);
    return {lon, lat};
}

Position in(Datum system, Position wgs84) {
    return convert(Datum::Wgs84, system, Model::Service, wgs84).value();
}

constexpr Position kBeijing{116.397428, 39.909230};
constexpr Position kShenzhen{114.057868, 22.543099};
constexpr Position kSeattle{-122.3, 47.7};

} // namespace

class AccuracyTest : public QObject {
    Q_OBJECT
private slots:
    void nearestRank_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rank");
        QTest::newRow("median of 21 is the 11th") << 50.0 << 21 << 11;
        QTest::newRow("median of 20 is the 10th") << 50.0 << 20 << 10;
        QTest::newRow("95th of 20 is the 19th, not the 20th") << 95.0 << 20 << 19;
        QTest::newRow("95th of 21 is the 20th") << 95.0 << 21 << 20;
        QTest::newRow("95th of 100000") << 95.0 << 100000 << 95000;
        QTest::newRow("any percentile of one") << 50.0 << 1 << 1;
        QTest::newRow("95th of two is the second") << 95.0 << 2 << 2;
        QTest::newRow("100th is the last") << 100.0 << 7 << 7;
    }
    void nearestRank() {
        QFETCH(double, percent);
        QFETCH(int, count);
        QFETCH(int, rank);
        QCOMPARE(corlune::geodesy::nearestRank(percent, std::size_t(count)), std::size_t(rank));
    }

    // The reference and the fixes may each be given in any system; the figures are those of the
    // planted errors on the ellipsoid whatever they were.
    void plantedFigures_data() {
        QTest::addColumn<Position>("reference"); // WGS-84
        QTest::addColumn<Datum>("referenceSystem");
        QTest::addColumn<Datum>("fixSystem");
        QTest::newRow("Beijing, all WGS-84") << kBeijing << Datum::Wgs84 << Datum::Wgs84;
        QTest::newRow("Beijing, reference in GCJ-02") << kBeijing << Datum::Gcj02 << Datum::Wgs84;
        QTest::newRow("Beijing, reference picked on Baidu's map")
            << kBeijing << Datum::Bd09 << Datum::Wgs84;
        QTest::newRow("Shenzhen, reference in BD-09 Mercator")
            << kShenzhen << Datum::Bd09Mercator << Datum::Wgs84;
        QTest::newRow("Shenzhen, fixes in GCJ-02, reference in BD-09")
            << kShenzhen << Datum::Bd09 << Datum::Gcj02;
        QTest::newRow("Shenzhen, both in BD-09") << kShenzhen << Datum::Bd09 << Datum::Bd09;
        QTest::newRow("Seattle, all WGS-84") << kSeattle << Datum::Wgs84 << Datum::Wgs84;
        QTest::newRow("Seattle, reference in BD-09") << kSeattle << Datum::Bd09 << Datum::Wgs84;
    }
    void plantedFigures() {
        QFETCH(Position, reference);
        QFETCH(Datum, referenceSystem);
        QFETCH(Datum, fixSystem);
        const auto planted = plantedErrors();
        const Position givenReference = in(referenceSystem, reference);
        auto accumulator =
            AccuracyAccumulator::inSystem(referenceSystem, Model::Service, givenReference);
        QVERIFY(accumulator.has_value());
        std::vector<FixError> errors;
        double east = 0, north = 0;
        for (const Planted& p : planted) {
            const Position fix = direct(reference, p.metres, p.bearing);
            const auto error = accumulator->add(fixSystem, Model::Service, in(fixSystem, fix));
            QVERIFY(error.has_value());
            QVERIFY2(std::abs(error->metres - p.metres) < 1e-4, QByteArray::number(error->metres));
            const double radians = p.bearing * std::numbers::pi / 180;
            QVERIFY(std::abs(error->east - p.metres * std::sin(radians)) < 1e-4);
            QVERIFY(std::abs(error->north - p.metres * std::cos(radians)) < 1e-4);
            east += p.metres * std::sin(radians);
            north += p.metres * std::cos(radians);
            errors.push_back(*error);
        }
        accumulator->addInvalid(2);
        const AccuracyFigures live = accumulator->figures();
        const AccuracyFigures whole = accuracyFigures(errors, 2);
        for (const AccuracyFigures& f : {live, whole}) {
            QCOMPARE(f.count, std::uint64_t(21));
            QCOMPARE(f.invalid, std::uint64_t(2));
            QVERIFY(std::abs(f.cep50Metres - 11) < 1e-4);
            QVERIFY(std::abs(f.cep95Metres - 20) < 1e-4);
            QVERIFY(std::abs(f.maxMetres - 30) < 1e-4);
            QVERIFY(std::abs(f.meanMetres - 240.0 / 21) < 1e-4);
            QVERIFY(std::abs(f.rmsMetres - std::sqrt(3770.0 / 21)) < 1e-4);
            QVERIFY(std::abs(f.drms2Metres - 26.8) < 0.005);
            QVERIFY(std::abs(f.biasEastMetres - east / 21) < 1e-4);
            QVERIFY(std::abs(f.biasNorthMetres - north / 21) < 1e-4);
            // The 15 m fix lies on the boundary: through a grid and back it may land a few
            // tenths of a micrometre either side (the engine's round trip), else it is inside.
            if (referenceSystem == Datum::Wgs84 && fixSystem == Datum::Wgs84)
                QCOMPARE(f.withinShare, 15.0 / 21);
            else
                QVERIFY2(f.withinShare == 15.0 / 21 || f.withinShare == 14.0 / 21,
                         QByteArray::number(f.withinShare));
        }
        if (referenceSystem != Datum::Wgs84 && !isProjected(referenceSystem) && reference.x > 73) {
            // The shift matters here: the reference's own numbers taken as WGS-84 are far off.
            QVERIFY(fixError(reference, givenReference).metres > 100);
        }
    }

    void noValidFix() {
        AccuracyAccumulator accumulator(kBeijing);
        accumulator.addInvalid(3);
        for (const AccuracyFigures& f : {accumulator.figures(), accuracyFigures({}, 3)}) {
            QCOMPARE(f.count, std::uint64_t(0));
            QCOMPARE(f.invalid, std::uint64_t(3));
            for (double v : {f.meanMetres, f.rmsMetres, f.cep50Metres, f.cep95Metres, f.drms2Metres,
                             f.maxMetres, f.biasEastMetres, f.biasNorthMetres, f.withinShare})
                QVERIFY(std::isnan(v));
        }
        QVERIFY(accumulator.errors().empty());
    }

    void oneFix() {
        AccuracyAccumulator accumulator(kShenzhen);
        const FixError e = accumulator.addWgs84(direct(kShenzhen, 16, 90));
        QVERIFY(std::abs(e.east - 16) < 1e-6);
        QVERIFY(std::abs(e.north) < 1e-6);
        const AccuracyFigures f = accumulator.figures();
        QCOMPARE(f.count, std::uint64_t(1));
        for (double v : {f.meanMetres, f.rmsMetres, f.cep50Metres, f.cep95Metres, f.maxMetres})
            QVERIFY(std::abs(v - 16) < 1e-6);
        QVERIFY(std::abs(f.drms2Metres - 32) < 1e-6);
        QCOMPARE(f.withinShare, 0.0);
    }

    void refusedPositions() {
        // A reference the engine will not take is no accumulator; a refused fix counts nowhere.
        QVERIFY(!AccuracyAccumulator::inSystem(Datum::Bd09, Model::Service, {200, 39}));
        AccuracyAccumulator accumulator(kBeijing);
        QVERIFY(!accumulator.add(Datum::Gcj02, Model::Service, {116.4, std::nan("")}));
        const AccuracyFigures f = accumulator.figures();
        QCOMPARE(f.count, std::uint64_t(0));
        QCOMPARE(f.invalid, std::uint64_t(0));
    }

    // The live figures after every fix are those of the whole set so far, computed afresh:
    // many equal errors (ties at the percentile ranks), then a spread.
    void liveAgreesWithWhole() {
        std::mt19937 random(25);
        std::uniform_int_distribution<int> decimetres(0, 60);
        std::uniform_real_distribution<double> bearing(0, 360);
        AccuracyAccumulator accumulator(kBeijing);
        std::vector<FixError> so;
        for (int i = 0; i < 1500; ++i) {
            const double metres = i < 300 ? 4.0 : decimetres(random) / 10.0 + (i % 97 == 0) * 40;
            const double b = bearing(random) * std::numbers::pi / 180;
            const FixError e{metres, metres * std::sin(b), metres * std::cos(b)};
            accumulator.addError(e);
            so.push_back(e);
            const AccuracyFigures live = accumulator.figures();
            const AccuracyFigures whole = accuracyFigures(so);
            QCOMPARE(live.count, whole.count);
            QCOMPARE(live.cep50Metres, whole.cep50Metres);
            QCOMPARE(live.cep95Metres, whole.cep95Metres);
            QCOMPARE(live.maxMetres, whole.maxMetres);
            QCOMPARE(live.withinShare, whole.withinShare);
        }
        std::vector<double> sorted;
        for (const FixError& e : so)
            sorted.push_back(e.metres);
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(accumulator.figures().cep50Metres, sorted[749]);  // rank 750 of 1500
        QCOMPARE(accumulator.figures().cep95Metres, sorted[1424]); // rank 1425
        QCOMPARE(accumulator.errors().size(), std::size_t(1500));
        QCOMPARE(accumulator.errors()[7].metres, 4.0); // kept in arrival order
    }
};

QTEST_APPLESS_MAIN(AccuracyTest)
#include "tst_accuracy.moc"
