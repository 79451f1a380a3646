// JT/T 808 terminals in the real window: the window listens on loopback (jt808://), terminals of
// our own register, authenticate and report over real sockets, and the map page in a real view
// draws them, lists them and follows the device chosen with "定位"; back-fill goes into the
// track without moving the device; "查询位置" goes to the terminal and its answer moves it.
#include "../feed/Jt808TestTerminal.h"
#include "Datum.h"
#include "FormDriver.h"
#include "MapScriptServer.h"
#include "TestMain.h"

#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace corlune;
using namespace jt808test;

namespace {

QString js(QWebEnginePage* page, const QString& script) {
    return webtest::value(page, script, QWebEngineScript::MainWorld).toString();
}

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

// The same report without the positioned bit (status bit 1, JT/T 808-2013 table 24).
QByteArray withoutFix(QByteArray body) {
    body[7] = char(body[7] & ~0x02);
    return body;
}

QString sixDecimals(double v) {
    return QString::number(v, 'f', 6);
}

QString bd09Text(double lon, double lat) {
    const auto b = geodesy::convert(geodesy::Datum::Wgs84, geodesy::Datum::Bd09,
                                    geodesy::Model::Service, {lon, lat});
    return sixDecimals(b->x) + QLatin1Char(',') + sixDecimals(b->y);
}

// 0x7e, message ID, properties, phone, serial: the platform's serial of a 2013 frame (no byte of
// the small serials here needs escaping).
quint16 serialOf(const QByteArray& frame) {
    return quint16((uchar(frame[11]) << 8) | uchar(frame[12]));
}
quint16 idOf(const QByteArray& frame) {
    return quint16((uchar(frame[1]) << 8) | uchar(frame[2]));
}

} // namespace

class TrackerMapTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        webtest::allowSoftwareWebGl();
        QVERIFY(mapScripts_.start());
        QVERIFY(settingsDir_.isValid());
        // The key of the codes, as a platform keeps it; the terminals present the codes it gives.
        QFile key(settingsDir_.filePath("jt808-auth.key"));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(kKey.toHex() + '\n');
    }

    // Two terminals: both on the page and in its list; the device chosen by number without
    // and with leading zeros, and by plate, fills the fields and the page's line.
    void terminalsAndTheDevice() {
        auto driver = window();
        QVERIFY(driver->locate(QStringLiteral("车1"), QStringLiteral("113.92"),
                               QStringLiteral("22.52")));
        QWebEnginePage* page = driver->page();
        QTRY_COMPARE(webtest::pageState(page), QStringLiteral("offline"));

        const auto now = QDateTime::currentDateTimeUtc();
        Terminal a(QByteArray::fromHex("013511221122"));
        Terminal b(QByteArray::fromHex("013800001111"));
        QVERIFY(join(a, QByteArray::fromHex("d4c1") + "B12345"));
        a.send(0x0200, locationBody(22.51, 113.91, now.addSecs(-3)));
        // The first to report is the device until one is chosen.
        QTRY_COMPARE(driver->field("Edit4")->text(), QStringLiteral("113.910000"));
        QVERIFY(join(b, QByteArray::fromHex("d4c1") + "B67890"));
        b.send(0x0200, locationBody(22.53, 113.93, now.addSecs(-2), 0x2));

        QTRY_COMPARE(js(page, "String(window.corluneFleet.count())"), QStringLiteral("2"));
        // Its marker drawn unless it stands beyond the plane's edges (the plane is centred on
        // the device, 0.02° south-west of it, and the list under it takes some of its height).
        const QString bMarker = QStringLiteral(R"JS((function () {
            var g = document.querySelector('#fleet g[data-number="13800001111"]');
            var box = document.getElementById('plane').getBoundingClientRect();
            var t = g && /translate\(([-\d.e]+),([-\d.e]+)\)/.exec(g.getAttribute('transform'));
            if (!t)
                return g ? 'not placed' : '';
            var x = Number(t[1]), y = Number(t[2]);
            var inView = x > 0 && x < box.width && y > 0 && y < box.height;
            return [g.getAttribute('display') === (inView ? 'inline' : 'none') ? 'placed' : 'drawn wrong',
                    g.textContent, g.getAttribute('class')].join('|');
        })())JS");
        QTRY_COMPARE(js(page, bMarker), QStringLiteral("placed|粤B67890|fleet-marker"));
        QTRY_VERIFY(js(page,
                       "document.querySelectorAll('#fleetList tr[data-number]').length === 2 ? "
                       "document.querySelector('#fleetList tr.device').dataset.number : ''") ==
                    QStringLiteral("13511221122"));
        // Its line once its report is in (it registered a moment before).
        const auto rowB = QStringLiteral(
            "document.querySelector('#fleetList tr[data-number=\"13800001111\"]').textContent");
        QTRY_VERIFY2(js(page, rowB).contains(QStringLiteral("超速")), qPrintable(js(page, rowB)));
        for (const char* part : {"13800001111", "粤B67890", "在线", "秒前"})
            QVERIFY2(js(page, rowB).contains(QString::fromUtf8(part)), qPrintable(js(page, rowB)));
        // The device's own marker stands for it: its list marker is hidden.
        QTRY_COMPARE(js(page, "document.querySelector('#fleet g[data-number=\"13511221122\"]')"
                              ".getAttribute('display')"),
                     QStringLiteral("none"));

        struct Choice {
            const char* name;
            double lon, lat;
            const char* plate;
        };
        for (const Choice& c : {Choice{"13800001111", 113.93, 22.53, "粤B67890"},
                                Choice{"013511221122", 113.91, 22.51, "粤B12345"},
                                Choice{"粤B67890", 113.93, 22.53, "粤B67890"}}) {
            QVERIFY(driver->locate(QString::fromUtf8(c.name), QStringLiteral("113.92"),
                                   QStringLiteral("22.52")));
            page = driver->page();
            QTRY_COMPARE(driver->field("Edit4")->text(), sixDecimals(c.lon));
            QCOMPARE(driver->field("Edit5")->text(), sixDecimals(c.lat));
            QTRY_COMPARE(driver->field("Edit1")->text() + ',' + driver->field("Edit2")->text(),
                         bd09Text(c.lon, c.lat));
            QTRY_VERIFY2(webtest::text(page, "feedSummary").contains(QString::fromUtf8(c.plate)),
                         qPrintable(webtest::text(page, "feedSummary")));
            QTRY_COMPARE(webtest::text(page, "jingdutemp"), driver->field("Edit1")->text());
            // The page's own marker is the device's, labelled with its plate.
            QTRY_COMPARE(js(page, "document.querySelector('#marker .marker-name').textContent"),
                         QString::fromUtf8(c.plate));
        }
        const auto line = webtest::text(page, "feedSummary");
        for (const char* part :
             {"13800001111", "粤B67890", "JT/T 808-2013", "已鉴权", "定位", "GPS+北斗", "卫星 11",
              "信号 28", "30.1 km/h 90°", "里程 1234.5 km", "迟到", "超速", "秒前"})
            QVERIFY2(line.contains(QString::fromUtf8(part)), qPrintable(line));

        // A report without a fix greys the terminal's marker where it stood.
        a.send(0x0200, withoutFix(locationBody(22.51, 113.91, now.addSecs(-1))));
        const QString aMarker =
            QStringLiteral("document.querySelector('#fleet "
                           "g[data-number=\"13511221122\"]').getAttribute('class')");
        QTRY_COMPARE(js(page, aMarker), QStringLiteral("fleet-marker stale"));
        // Gone, the device's line says so and its marker greys.
        b.socket().disconnectFromHost();
        QTRY_VERIFY(webtest::text(page, "feedSummary").contains(QStringLiteral("离线")));
        QTRY_COMPARE(js(page, "document.getElementById('marker').getAttribute('class')"),
                     QStringLiteral("marker stale"));
    }

    // Back-fill (0x0704 type 1) and a report older than the latest go into the track in time
    // order; the device and its fields stay at the latest report.
    void backFillKeepsTheDevice() {
        auto driver = window();
        const auto now = QDateTime::currentDateTimeUtc();
        Terminal a(QByteArray::fromHex("013511221122"));
        QVERIFY(join(a, QByteArray::fromHex("d4c1") + "B12345"));
        a.send(0x0200, locationBody(22.510, 113.91, now.addSecs(-60)));
        a.send(0x0200, locationBody(22.520, 113.91, now.addSecs(-5)));
        QVERIFY(driver->locate(QStringLiteral("13511221122"), QStringLiteral("113.91"),
                               QStringLiteral("22.52")));
        QWebEnginePage* page = driver->page();
        QTRY_COMPARE(driver->field("Edit5")->text(), QStringLiteral("22.520000"));
        const auto length = QStringLiteral("String(window.corluneFeed.trackLength())");
        QTRY_COMPARE(js(page, length), QStringLiteral("2"));

        a.send(0x0704, batchBody(1, {locationBody(22.500, 113.91, now.addSecs(-120)),
                                     locationBody(22.505, 113.91, now.addSecs(-90))}));
        a.send(0x0200, locationBody(22.515, 113.91, now.addSecs(-30)));
        QTRY_COMPARE(js(page, length), QStringLiteral("5"));
        QCOMPARE(driver->field("Edit5")->text(), QStringLiteral("22.520000"));
        // In time order the track climbs north all the way, and ends at the marker.
        const auto track = js(page, R"JS((function () {
            var t = document.getElementById('track').points, n = t.numberOfItems, up = 0;
            for (var i = 1; i < n; ++i)
                if (t.getItem(i).y < t.getItem(i - 1).y) ++up;
            var m = /translate\(([-\d.]+),([-\d.]+)\)/.exec(
                document.getElementById('marker').getAttribute('transform'));
            return [n, up, Math.abs(m[2] - t.getItem(n - 1).y) < 0.5].join(' ');
        })())JS");
        QCOMPARE(track, QStringLiteral("5 4 true"));
        QTRY_COMPARE(js(page, "document.querySelector('#fleetList tr[data-number=\"13511221122\"]')"
                              ".children[5].textContent"),
                     QStringLiteral("3"));
        QCOMPARE(webtest::text(page, "weidutemp"), driver->field("Edit2")->text());
    }

    // "查询位置" on the device field's menu: 0x8201 reaches the terminal, whose 0x0201 answer
    // moves the device.
    void queryPositionRoundTrip() {
        auto driver = window();
        const auto now = QDateTime::currentDateTimeUtc();
        Terminal a(QByteArray::fromHex("013511221122"));
        QVERIFY(join(a, QByteArray::fromHex("d4c1") + "B12345"));
        a.send(0x0200, locationBody(22.51, 113.91, now.addSecs(-5)));
        QVERIFY(driver->locate(QStringLiteral("13511221122"), QStringLiteral("113.91"),
                               QStringLiteral("22.51")));
        QTRY_COMPARE(driver->field("Edit5")->text(), QStringLiteral("22.510000"));
        const auto before = a.frames().size();

        QLineEdit* device = driver->field("Edit3");
        emit device->customContextMenuRequested(QPoint(5, 5));
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        auto* query = menu->findChild<QAction*>("queryPosition");
        QVERIFY(query);
        QCOMPARE(query->text(), QStringLiteral("查询位置"));
        query->trigger();
        menu->close();

        QTRY_COMPARE(a.frames().size(), before + 1);
        const auto asked = a.frames().last();
        QCOMPARE(idOf(asked), quint16(0x8201));
        QCOMPARE(asked, standardFrame(0x8201, a.phone(), serialOf(asked), {}));
        QTRY_COMPARE(driver->form().findChild<QStatusBar*>()->currentMessage(),
                     QStringLiteral("已向终端 13511221122 发送位置查询"));
        a.send(0x0201, word(serialOf(asked)) + locationBody(22.56, 113.96, now));
        QTRY_COMPARE(driver->field("Edit4")->text(), QStringLiteral("113.960000"));
        QCOMPARE(driver->field("Edit5")->text(), QStringLiteral("22.560000"));
        QTRY_COMPARE(driver->field("Edit1")->text() + ',' + driver->field("Edit2")->text(),
                     bd09Text(113.96, 22.56));
    }

    // A terminal's datum from the settings file the window was started with: its GCJ-02
    // positions reach the GPS fields as WGS-84 and the Baidu fields as BD-09, by the engine.
    void datumFromTheSettings() {
        QTemporaryDir dir;
        QVERIFY(
            QFile::copy(settingsDir_.filePath("jt808-auth.key"), dir.filePath("jt808-auth.key")));
        {
            QSettings file(dir.filePath("Corlune.conf"), QSettings::IniFormat);
            file.setValue("Jt808TerminalDatum/013511221122", "gcj02");
        }
        auto driver = window(dir.filePath("Corlune.conf"));
        Terminal a(QByteArray::fromHex("013511221122"));
        QVERIFY(join(a, QByteArray::fromHex("d4c1") + "B12345"));
        a.send(0x0200, locationBody(22.54, 113.95, QDateTime::currentDateTimeUtc()));
        using geodesy::Datum;
        const auto w =
            geodesy::convert(Datum::Gcj02, Datum::Wgs84, geodesy::Model::Service, {113.95, 22.54});
        const auto b =
            geodesy::convert(Datum::Gcj02, Datum::Bd09, geodesy::Model::Service, {113.95, 22.54});
        QTRY_COMPARE(driver->field("Edit4")->text(), sixDecimals(w->x));
        QCOMPARE(driver->field("Edit5")->text(), sixDecimals(w->y));
        QTRY_COMPARE(driver->field("Edit1")->text(), sixDecimals(b->x));
        QCOMPARE(driver->field("Edit2")->text(), sixDecimals(b->y));
        QVERIFY(driver->field("Edit4")->text() != QStringLiteral("113.950000"));
    }

    // The online map (the stand-in map script): the other terminal is a marker of its own,
    // labelled with its plate, at its BD-09 position.
    void onlineMapMarkers() {
        mapScripts_.route("/bmap.js",
                          {200, "application/javascript; charset=utf-8",
                           webtest::fileBytes(CORLUNE_FIXTURES "/bmap-standin.js"), false});
        port_ = freePort();
        auto settings = defaultSettings();
        settings.settingsFile = settingsDir_.filePath("Corlune.conf");
        settings.deviceFeed = QStringLiteral("jt808://127.0.0.1:%1").arg(port_);
        settings.mapScriptUrl = mapScripts_.url("/bmap.js?v=4.0").toString();
        settings.mapAccessKey = QStringLiteral("test-browser-key");
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(driver.locate(QStringLiteral("13511221122"), QStringLiteral("113.92"),
                              QStringLiteral("22.52")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE_WITH_TIMEOUT(webtest::pageState(page), QStringLiteral("online"), 20000);
        const auto now = QDateTime::currentDateTimeUtc();
        Terminal a(QByteArray::fromHex("013511221122"));
        Terminal b(QByteArray::fromHex("013800001111"));
        QVERIFY(join(a, QByteArray::fromHex("d4c1") + "B12345"));
        QVERIFY(join(b, QByteArray::fromHex("d4c1") + "B67890"));
        a.send(0x0200, locationBody(22.51, 113.91, now));
        b.send(0x0200, locationBody(22.53, 113.93, now));
        const auto where = bd09Text(113.93, 22.53);
        const QString find = QStringLiteral(R"JS((function () {
            var found = window.bmapStandIn.record.markers.filter(function (m) {
                return m.element.textContent === '粤B67890';
            });
            return found.length === 1 ? found[0].point.lng.toFixed(9) + ',' +
                                        found[0].point.lat.toFixed(9) : String(found.length);
        })())JS");
        QTRY_VERIFY(js(page, find).contains(QLatin1Char(',')));
        const auto at = js(page, find).split(QLatin1Char(','));
        QVERIFY2(std::abs(at[0].toDouble() - where.split(',')[0].toDouble()) < 2e-6 &&
                     std::abs(at[1].toDouble() - where.split(',')[1].toDouble()) < 2e-6,
                 qPrintable(js(page, find) + " against " + where));
        // The device is the page's own marker, at the device's place.
        QTRY_COMPARE(driver.field("Edit4")->text(), QStringLiteral("113.910000"));
    }

private:
    // The window listening on a loopback port of its own; the terminals connect once it does.
    std::unique_ptr<FormDriver> window(const QString& settingsFile = {}) {
        port_ = freePort();
        auto settings = defaultSettings();
        settings.settingsFile =
            settingsFile.isEmpty() ? settingsDir_.filePath("Corlune.conf") : settingsFile;
        settings.deviceFeed = QStringLiteral("jt808://127.0.0.1:%1").arg(port_);
        auto driver = std::make_unique<FormDriver>(settings);
        if (!driver->exposed())
            qFatal("the window did not come up");
        return driver;
    }

    // Connects (the listener starts beside the window), registers with the plate given and
    // authenticates with the code the registration brought.
    bool join(Terminal& t, const QByteArray& plateGbk) {
        const bool listening = webtest::waitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port_);
                return probe.waitForConnected(1000);
            },
            20000);
        if (!listening || !t.connectTo(port_))
            return false;
        t.send(0x0100, registrationBody2013(plateGbk));
        if (!webtest::waitFor([&] { return t.frames().size() >= 1; }, 10000))
            return false;
        t.send(0x0102, expectedCode(t.phone()));
        return webtest::waitFor([&] { return t.frames().size() >= 2; }, 10000) &&
               t.frames()[1] == generalReply(t.phone(), 1, 1, 0x0102, 0);
    }

    QTemporaryDir settingsDir_;
    quint16 port_ = 0;
    MapScriptServer mapScripts_;
};

CORLUNE_TEST_MAIN(TrackerMapTest)
#include "tst_tracker_map.moc"
