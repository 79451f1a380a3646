// Accuracy against a reference in the real window: a still receiver's log replayed as the live
// device, the figures line and the scatter plot on the map page in a real web view, and the
// reference set each of its three ways, the command line's winning. The window's figures are
// checked against the pure accumulator's over the log's own epochs.
#include "Accuracy.h"
#include "DeviceFeedPresenter.h"
#include "FormDriver.h"
#include "MapScriptServer.h"
#include "NmeaFix.h"
#include "NmeaSentence.h"
#include "TestMain.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStatusBar>

#include <cmath>
#include <fstream>
#include <string>

using namespace corlune;
using geodesy::Datum;
using geodesy::Position;

namespace {

const QString kLog = QStringLiteral(CORLUNE_STILL_LOG);
// A point beside the still receiver of the log (WGS-84), as the converter's README example.
constexpr Position kSurveyed{-122.3264, 47.66198};

// The log's epochs, as the device reads them: every sentence through the assembler, an epoch
// complete when the next begins, the last at the log's end.
std::vector<std::optional<Position>> logEpochs() {
    std::vector<std::optional<Position>> epochs;
    formats::NmeaFixAssembler assembler;
    const auto keep = [&](const formats::NmeaFix& fix) {
        epochs.push_back(fix.position ? std::optional<Position>(Position{fix.position->longitude,
                                                                         fix.position->latitude})
                                      : std::nullopt);
    };
    std::ifstream in(kLog.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        const auto typed = formats::parseNmeaLine(line);
        if (!typed)
            continue;
        if (auto done = assembler.add(*typed).completedEpoch)
            keep(*done);
    }
    if (auto last = assembler.finish())
        keep(*last);
    return epochs;
}

QString js(QWebEnginePage* page, const QString& script) {
    return webtest::value(page, script, QWebEngineScript::MainWorld).toString();
}

AppSettings replaying(int speed) {
    auto settings = defaultSettings();
    settings.deviceFeed = QStringLiteral("nmea-file:%1?speed=%2").arg(kLog).arg(speed);
    return settings;
}

// Opens the page on the window's own position and waits for the accuracy line.
bool openPage(FormDriver& driver) {
    if (!driver.exposed() || !driver.locate(QStringLiteral("1号设备"), QStringLiteral("-122.3"),
                                            QStringLiteral("47.66")))
        return false;
    return driver.waitForPageState(QStringLiteral("offline")) && webtest::waitFor([&] {
               return !webtest::text(driver.page(), "accuracySummary").isEmpty();
           });
}

// Right-clicks a field and picks the entry of its menu whose text begins with `entry`, with the
// keyboard as a user would: "chosen", or why not ("disabled", "absent", "no menu").
QString chooseEntry(QLineEdit* field, const QString& entry) {
    const QPoint at = field->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
    QApplication::sendEvent(field, &event);
    QMenu* menu = nullptr;
    const auto shown = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
                menu = m;
        return menu != nullptr;
    };
    if (!QTest::qWaitFor(shown, 5000))
        return QStringLiteral("no menu");
    QAction* pick = nullptr;
    for (QAction* action : menu->actions())
        if (action->text().startsWith(entry))
            pick = action;
    if (!pick || !pick->isEnabled()) {
        QTest::keyClick(menu, Qt::Key_Escape);
        return pick ? QStringLiteral("disabled") : QStringLiteral("absent");
    }
    menu->setActiveAction(pick);
    QTest::keyClick(menu, Qt::Key_Return);
    return QStringLiteral("chosen");
}

QString statusLine(FormDriver& driver) {
    return driver.form().findChild<QStatusBar*>("StatusBar1")->currentMessage();
}

// The errors the window holds are the log's epochs, in order from some epoch on (the replay
// starts over at its end), measured against `reference`; and the figures are the pure ones of
// those errors.
void verifyFiguresAgainstLog(const LiveAccuracy& live, Position referenceWgs84) {
    const auto epochs = logEpochs();
    std::vector<geodesy::FixError> expected;
    for (const auto& e : epochs)
        if (e)
            expected.push_back(geodesy::fixError(referenceWgs84, *e));
    const auto held = live.errors();
    QVERIFY(!held.empty());
    // A still receiver repeats itself: the run may begin at any epoch whose error is the first.
    const auto runsFrom = [&](std::size_t start) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            const auto& want = expected[(start + i) % expected.size()];
            if (held[i].metres != want.metres || held[i].east != want.east ||
                held[i].north != want.north)
                return false;
        }
        return true;
    };
    bool found = false;
    for (std::size_t k = 0; k < expected.size() && !found; ++k)
        found = runsFrom(k);
    QVERIFY2(
        found,
        qPrintable(QStringLiteral("%1 errors are no run of the log's epochs").arg(held.size())));
    const auto figures = live.figures().value();
    const auto pure = geodesy::accuracyFigures(held, figures.invalid);
    QCOMPARE(figures.count, pure.count);
    QCOMPARE(figures.cep50Metres, pure.cep50Metres);
    QCOMPARE(figures.cep95Metres, pure.cep95Metres);
    QVERIFY(std::abs(figures.drms2Metres - pure.drms2Metres) < 1e-9);
    QCOMPARE(figures.maxMetres, pure.maxMetres);
}

} // namespace

class AccuracyMapTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        webtest::allowSoftwareWebGl();
        QVERIFY(mapScripts_.start());
    }

    // The command line's reference, a whole pass of the log: the window's figures are the
    // converter's, the line and the plot show them, and neither the fields' entries nor the
    // page's marker can move it.
    void commandLineReferenceWins() {
        auto settings = replaying(40);
        settings.reference = ReferencePoint{Datum::Wgs84, kSurveyed};
        FormDriver driver(settings);
        QVERIFY(openPage(driver));
        QWebEnginePage* page = driver.page();
        auto* presenter = driver.form().deviceFeed();
        QVERIFY(presenter);
        const LiveAccuracy& live = presenter->accuracy().accuracy();

        // One pass of the log ends with the source "lost" until it plays again: every epoch is
        // in then, exactly as the converter counts them.
        const auto epochs = logEpochs();
        std::vector<geodesy::FixError> all;
        std::uint64_t invalid = 0;
        for (const auto& e : epochs) {
            if (e)
                all.push_back(geodesy::fixError(kSurveyed, *e));
            else
                ++invalid;
        }
        const auto pure = geodesy::accuracyFigures(all, invalid);
        QCOMPARE(pure.count, std::uint64_t(151)); // the converter's README gives the same
        const auto held = [&] {
            return QStringLiteral("%1 fixes held, %2 invalid")
                .arg(live.figures() ? qint64(live.figures()->count) : -1)
                .arg(live.figures() ? qint64(live.figures()->invalid) : -1);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(live.figures() && live.figures()->count == pure.count,
                                  qPrintable(held()), 60000);
        verifyFiguresAgainstLog(live, kSurveyed);

        const auto line = [&] { return webtest::text(page, "accuracySummary"); };
        const auto oneDecimal = [](double v) { return QString::number(v, 'f', 1); };
        QTRY_VERIFY2_WITH_TIMEOUT(line().contains(QStringLiteral("151 个定位")), qPrintable(line()),
                                  10000);
        for (const QString& part : {QStringLiteral("CEP50 %1 m").arg(oneDecimal(pure.cep50Metres)),
                                    QStringLiteral("CEP95 %1 m").arg(oneDecimal(pure.cep95Metres)),
                                    QStringLiteral("2DRMS %1 m").arg(oneDecimal(pure.drms2Metres)),
                                    QStringLiteral("最大 %1 m").arg(oneDecimal(pure.maxMetres)),
                                    QStringLiteral("15 m 内 100 %"), QStringLiteral("首次定位 ")})
            QVERIFY2(line().contains(part), qPrintable(line() + " lacks " + part));

        // The plot holds every error; its circles are the figures' own, on the plot's scale.
        QCOMPARE(js(page, "String(window.corluneAccuracy.plotted())"), QStringLiteral("151"));
        QCOMPARE(js(page, "document.getElementById('cep50Circle').getAttribute('data-metres')")
                     .toDouble(),
                 pure.cep50Metres);
        QCOMPARE(js(page, "document.getElementById('cep95Circle').getAttribute('data-metres')")
                     .toDouble(),
                 pure.cep95Metres);
        const double radius = js(page, "String(window.corluneAccuracy.plotRadius())").toDouble();
        const double r95 =
            js(page, "document.getElementById('cep95Circle').getAttribute('r')").toDouble();
        QVERIFY(std::abs(r95 - pure.cep95Metres * 94 / radius) < 1e-6);
        QVERIFY(webtest::waitFor([&] {
            return js(page, "String(document.getElementById('accuracyPlot').hidden)") ==
                   QStringLiteral("false");
        }));

        // The marker stands on the reference (BD-09) and is no handle; the entries are greyed.
        const auto bd09 =
            geodesy::convert(Datum::Wgs84, Datum::Bd09, geodesy::Model::Service, kSurveyed).value();
        const auto markerAt = [&] {
            return webtest::value(page, "window.corluneAccuracy.reference()",
                                  QWebEngineScript::MainWorld)
                .toList();
        };
        QCOMPARE(markerAt().value(0).toDouble(), bd09.x);
        QCOMPARE(markerAt().value(1).toDouble(), bd09.y);
        for (const char* field : {"Edit4", "Edit1"})
            QCOMPARE(chooseEntry(driver.field(field), QStringLiteral("设为参考点")),
                     QStringLiteral("disabled"));
        QCOMPARE(chooseEntry(driver.field("Edit4"), QStringLiteral("粘贴为参考点")),
                 QStringLiteral("disabled"));
        const auto from = webtest::centreOf(page, "#referenceMarker circle");
        QVERIFY(from);
        webtest::drag(driver.view(), *from + QPoint(0, 7), *from + QPoint(60, 47));
        QTest::qWait(1500);
        QCOMPARE(markerAt().value(0).toDouble(), bd09.x);
        QCOMPARE(live.reference()->origin, ReferenceOrigin::CommandLine);
        QCOMPARE(live.reference()->wgs84.x, kSurveyed.x);

        const QString shot = qEnvironmentVariable("CORLUNE_ACCURACY_SCREENSHOT");
        if (!shot.isEmpty())
            driver.form().grab().save(shot);
    }

    // The two ways of the window, while the device moves the fields: a surveyed point pasted
    // from the clipboard, the fields' pair at the moment of the menu, and the page's marker
    // dragged on Baidu's plane. Each starts the figures afresh against itself.
    void fieldsAndMapSetTheReference() {
        FormDriver driver(replaying(20));
        QVERIFY(openPage(driver));
        QWebEnginePage* page = driver.page();
        const LiveAccuracy& live = driver.form().deviceFeed()->accuracy().accuracy();
        QVERIFY(webtest::text(page, "accuracySummary").startsWith(QStringLiteral("未设参考点")));

        // A surveyed WGS-84 point, pasted as the reference: the fields keep the device's.
        QGuiApplication::clipboard()->setText(QStringLiteral("-122.3264, 47.66198"));
        QCOMPARE(chooseEntry(driver.field("Edit4"), QStringLiteral("粘贴为参考点")),
                 QStringLiteral("chosen"));
        QVERIFY2(statusLine(driver).startsWith(
                     QStringLiteral("参考点已设为 WGS-84 -122.326400, 47.661980")),
                 qPrintable(statusLine(driver)));
        QCOMPARE(live.reference()->wgs84.x, kSurveyed.x);
        QCOMPARE(live.reference()->wgs84.y, kSurveyed.y);
        QTRY_VERIFY_WITH_TIMEOUT(live.figures()->count >= 5, 30000);
        verifyFiguresAgainstLog(live, kSurveyed);
        QTRY_VERIFY(js(page, "String(window.corluneAccuracy.plotted())").toInt() >= 5);
        // While the log plays at 20 times its pace: 20 fixes a second, give or take the
        // replay's own timing.
        QTRY_VERIFY2(webtest::text(page, "accuracySummary").contains(QStringLiteral(" 次/秒")),
                     qPrintable(webtest::text(page, "accuracySummary")));

        // The Baidu fields' pair, BD-09, as it stood when the menu opened.
        QCOMPARE(chooseEntry(driver.field("Edit1"), QStringLiteral("设为参考点")),
                 QStringLiteral("chosen"));
        QVERIFY2(statusLine(driver).startsWith(QStringLiteral("参考点已设为 BD-09 ")),
                 qPrintable(statusLine(driver)));
        const auto fromFields = live.reference().value();
        QCOMPARE(fromFields.origin, ReferenceOrigin::Fields);
        QCOMPARE(fromFields.given.system, Datum::Bd09);
        QVERIFY(live.figures()->count < 5); // afresh
        QTRY_VERIFY_WITH_TIMEOUT(live.figures()->count >= 3, 30000);
        verifyFiguresAgainstLog(live, fromFields.wgs84);
        QTRY_COMPARE(
            webtest::value(page, "window.corluneAccuracy.reference()", QWebEngineScript::MainWorld)
                .toList()
                .value(0)
                .toDouble(),
            fromFields.bd09.x);

        // The page's marker dragged a few hundred metres away: where it was dropped (BD-09)
        // is the reference, and the errors grow accordingly.
        // Grabbed by its ring below the point: the device's pin stands on the point itself.
        const auto from = webtest::centreOf(page, "#referenceMarker circle");
        QVERIFY(from);
        webtest::drag(driver.view(), *from + QPoint(0, 7), *from + QPoint(40, -23));
        QTRY_VERIFY_WITH_TIMEOUT(live.reference()->origin == ReferenceOrigin::Map, 10000);
        const auto dropped = live.reference().value();
        const auto onPage =
            webtest::value(page, "window.corluneAccuracy.reference()", QWebEngineScript::MainWorld)
                .toList();
        QCOMPARE(onPage.value(0).toDouble(), dropped.given.position.x);
        QCOMPARE(onPage.value(1).toDouble(), dropped.given.position.y);
        QCOMPARE(dropped.given.system, Datum::Bd09);
        // 40 px east at 1e-4 degrees a pixel: some 300 m.
        const double east = (dropped.bd09.x - fromFields.bd09.x) * 1e4;
        QVERIFY2(std::abs(east - 40) < 2, qPrintable(QString::number(east)));
        QVERIFY(statusLine(driver).startsWith(QStringLiteral("参考点已设为 BD-09 ")));
        QTRY_VERIFY_WITH_TIMEOUT(live.figures()->count >= 3, 30000);
        verifyFiguresAgainstLog(live, dropped.wgs84);
        QVERIFY(live.figures()->cep50Metres > 200);
        QTRY_VERIFY(webtest::text(page, "accuracySummary").contains(QStringLiteral("15 m 内 0 %")));
    }

    // On the online map (the stand-in of Baidu's script) the reference is a marker of its own,
    // labelled 参考点, and a drag of it sets the reference where it was dropped.
    void onlineMarkerSetsTheReference() {
        mapScripts_.route("/bmap.js",
                          {200, "application/javascript; charset=utf-8",
                           webtest::fileBytes(CORLUNE_FIXTURES "/bmap-standin.js"), false});
        auto settings = replaying(20);
        settings.mapScriptUrl = mapScripts_.url("/bmap.js?v=4.0").toString();
        settings.mapAccessKey = QStringLiteral("test-browser-key");
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(driver.locate(QStringLiteral("1号设备"), QStringLiteral("-122.3"),
                              QStringLiteral("47.66")));
        QVERIFY(driver.waitForPageState(QStringLiteral("online")));
        QWebEnginePage* page = driver.page();
        const LiveAccuracy& live = driver.form().deviceFeed()->accuracy().accuracy();
        const QString dragTo = QStringLiteral(R"JS((function (lng, lat) {
            var found = window.bmapStandIn.record.markers.filter(function (m) {
              return m.element.textContent === '参考点';
            });
            if (found.length !== 1 || !found[0].draggable)
              return 'markers: ' + found.length;
            var m = found[0];
            m.fire('dragstart', { type: 'dragstart', target: m });
            m.point = new BMap.Point(lng, lat);
            m.fire('dragend', { type: 'dragend', target: m });
            return 'dragged';
        })(-122.3201, 47.6634))JS");
        QTRY_COMPARE_WITH_TIMEOUT(js(page, dragTo), QStringLiteral("dragged"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            live.reference() && live.reference()->origin == ReferenceOrigin::Map, 10000);
        QCOMPARE(live.reference()->given.system, Datum::Bd09);
        QCOMPARE(live.reference()->given.position.x, -122.3201);
        QCOMPARE(live.reference()->given.position.y, 47.6634);
        QTRY_VERIFY_WITH_TIMEOUT(live.figures()->count >= 3, 30000);
        verifyFiguresAgainstLog(live, live.reference()->wgs84);
    }

private:
    MapScriptServer mapScripts_;
};

CORLUNE_TEST_MAIN(AccuracyMapTest)
#include "tst_accuracy_map.moc"
