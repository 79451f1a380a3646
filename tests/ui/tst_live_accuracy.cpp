// The live device's accuracy without a window: which reports make an epoch, who may set the
// reference, and what the figures line says.
#include "LiveAccuracy.h"

#include <QTest>

#include <cmath>
#include <optional>

using namespace corlune;
using geodesy::Datum;
using geodesy::Position;

namespace {

constexpr Position kReference{116.397428, 39.909230};

// A report as the feed gives it; `time` in ms since midnight, none for a report without one.
struct Report {
    std::optional<int> time;
    std::optional<double> northMetres; // none: no valid position
    bool newPoint = true;
    qint64 atMs = 0;
};

feed::FeedFix fixOf(const Report& r) {
    feed::FeedFix fix;
    fix.fix.utcMillis = r.time;
    if (r.northMetres) {
        fix.fix.kind = formats::FixKind::Fix3D;
        fix.fix.position =
            formats::NmeaPosition{kReference.y + *r.northMetres / 111000, kReference.x};
    }
    fix.newPoint = r.newPoint;
    fix.receivedAtMs = r.atMs;
    return fix;
}

LiveAccuracy measuring() {
    LiveAccuracy live;
    if (!live.setReference({Datum::Wgs84, kReference}, ReferenceOrigin::Fields))
        qFatal("no reference");
    return live;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Report>)

class LiveAccuracyTest : public QObject {
    Q_OBJECT
private slots:
    // An epoch counts once, with its last report's position, when the next begins; the last
    // when the source is lost. The counts are those of the converter's epochs.
    void epochs_data() {
        QTest::addColumn<std::vector<Report>>("reports");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("invalid");
        QTest::addColumn<double>("lastMetres"); // the last counted epoch's error
        QTest::newRow("RMC and GGA of one time")
            << std::vector<Report>{{0, 1.0}, {0, 1.0, false}, {1000, 2.0}, {1000, 2.5, true}} << 2
            << 0 << 2.5;
        QTest::newRow("a receiver that stamps RMC and GGA apart")
            << std::vector<Report>{{0, 1.0}, {200, 1.0, false}, {1000, 2.0}, {1200, 2.0, false}}
            << 4 << 0 << 2.0;
        QTest::newRow("an epoch without a fix") << std::vector<Report>{{0, 1.0},
                                                                       {1000, std::nullopt},
                                                                       {1000, std::nullopt},
                                                                       {2000, 3.0}}
                                                << 2 << 1 << 3.0;
        QTest::newRow("a tracker's reports without a time")
            << std::vector<Report>{{std::nullopt, 1.0},
                                   {std::nullopt, 4.0},
                                   {std::nullopt, 4.0, false}}
            << 2 << 0 << 4.0;
        QTest::newRow("sentences without a time or a fix")
            << std::vector<Report>{{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}} << 0
            << 1 << -1.0;
    }
    void epochs() {
        QFETCH(std::vector<Report>, reports);
        QFETCH(int, count);
        QFETCH(int, invalid);
        QFETCH(double, lastMetres);
        auto live = measuring();
        for (const auto& r : reports)
            live.addFix(fixOf(r));
        const auto before = live.figures().value();
        QCOMPARE(before.count + before.invalid, std::uint64_t(count + invalid - 1));
        live.sourceLost();
        const auto after = live.figures().value();
        QCOMPARE(after.count, std::uint64_t(count));
        QCOMPARE(after.invalid, std::uint64_t(invalid));
        if (lastMetres >= 0)
            QVERIFY(std::abs(live.errors().back().metres - lastMetres) < 0.02);
        // The figures are the pure function's over the same errors.
        const auto pure = geodesy::accuracyFigures(live.errors(), after.invalid);
        QCOMPARE(after.cep95Metres, pure.cep95Metres);
        QCOMPARE(after.maxMetres, pure.maxMetres);
    }

    // The command line's reference stays; the fields and the map replace any other, each time
    // afresh; a position that is none is refused and changes nothing.
    void whoSetsTheReference() {
        LiveAccuracy live;
        QVERIFY(live.setReference({Datum::Bd09, {116.4, 39.9}}, ReferenceOrigin::Map));
        live.addFix(fixOf({0, 1.0}));
        live.addFix(fixOf({1000, 1.0}));
        QCOMPARE(live.figures()->count, std::uint64_t(1));
        const auto serial = live.referenceSerial();
        QVERIFY(live.setReference({Datum::Wgs84, kReference}, ReferenceOrigin::Fields));
        QCOMPARE(live.figures()->count, std::uint64_t(0));
        QVERIFY(live.referenceSerial() != serial);

        const auto refused =
            live.setReference({Datum::Wgs84, {116.4, 91}}, ReferenceOrigin::Fields);
        QVERIFY(!refused);
        QVERIFY(refused.error().startsWith(QStringLiteral("参考点无效：")));
        QCOMPARE(live.reference()->wgs84.x, kReference.x);

        QVERIFY(live.setReference({Datum::Gcj02, {116.403, 39.910}}, ReferenceOrigin::CommandLine));
        QVERIFY(live.referenceLocked());
        for (auto origin : {ReferenceOrigin::Fields, ReferenceOrigin::Map}) {
            const auto set = live.setReference({Datum::Wgs84, kReference}, origin);
            QVERIFY(!set);
            QVERIFY(set.error().contains(QStringLiteral("--reference")));
        }
        QCOMPARE(live.reference()->given.system, Datum::Gcj02);
        // GCJ-02 in, measured in WGS-84, drawn in BD-09.
        const auto wgs =
            geodesy::convert(Datum::Gcj02, Datum::Wgs84, geodesy::Model::Service, {116.403, 39.910})
                .value();
        QCOMPARE(live.reference()->wgs84.x, wgs.x);
        QVERIFY(live.reference()->bd09.x - 116.403 > 0.005);
    }

    // One decimal for metres, the share rounded down (two of three within 15 m is 66.6 %, not
    // 66.7), the time to the first fix after the source opened, the rate while it reports.
    void line() {
        auto live = measuring();
        QVERIFY(LiveAccuracy().lineText(0).startsWith(QStringLiteral("未设参考点")));
        live.sourceOpened(10000);
        QCOMPARE(live.lineText(22400),
                 QStringLiteral("参考点已设，尚无有效定位 · 等待首次定位 12 秒"));
        const double north[] = {2.0, 8.0, 30.0};
        for (int i = 0; i < 3; ++i)
            live.addFix(fixOf({i * 100, north[i], true, 12500 + i * 100}));
        live.addFix(fixOf({300, std::nullopt, true, 12800}));
        live.addFix(fixOf({400, std::nullopt, true, 12900}));
        const auto f = live.figures().value();
        QCOMPARE(f.count, std::uint64_t(3));
        const auto one = [](double v) { return QString::number(v, 'f', 1); };
        QCOMPARE(
            live.lineText(13000),
            QStringLiteral("CEP50 %1 m · CEP95 %2 m · 2DRMS %3 m · 最大 %4 m · 15 m 内 66.6 % · "
                           "3 个定位 · 无效 1 · 首次定位 2.5 秒 · 10.0 次/秒")
                .arg(one(f.cep50Metres), one(f.cep95Metres), one(f.drms2Metres), one(f.maxMetres)));
        QVERIFY(std::abs(f.cep50Metres - 8.0) < 0.05 && std::abs(f.maxMetres - 30.0) < 0.1);
        live.sourceLost();
        QVERIFY(!live.lineText(14000).contains(QStringLiteral("次/秒")));
        QVERIFY(live.lineText(14000).contains(QStringLiteral("首次定位 2.5 秒")));
        live.sourceOpened(20000);
        QVERIFY(live.lineText(21000).contains(QStringLiteral("等待首次定位 1 秒")));
    }
};

QTEST_GUILESS_MAIN(LiveAccuracyTest)
#include "tst_live_accuracy.moc"
