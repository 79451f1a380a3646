// The live device in the real window: a receiver's NMEA over a loopback TCP stream fills the
// fields, moves the marker and grows the track on the offline plane and on the online map (the
// stand-in map script), with the summary line; the read-back copies its position.
#include "../faults/ProcessMemory.h"
#include "DeviceFeedPresenter.h"
#include "FormDriver.h"
#include "MapScriptServer.h"
#include "NmeaEpochs.h"
#include "NmeaSentence.h"
#include "TestMain.h"

#include <QScopeGuard>
#include <QTcpServer>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace corlune;

namespace {

constexpr double kLat = nmeatest::kStartLatitude;
constexpr double kLon = nmeatest::kStartLongitude;

QByteArray epoch(int second, double northMetres, bool fix = true) {
    return nmeatest::rmcAndGga(nmeatest::timeInMinute("1200", second),
                               kLat + northMetres / nmeatest::kMetresPerDegreeNorth, kLon, fix) +
           nmeatest::gpsDilutions() + nmeatest::beidouDilutions() + nmeatest::gpsSky();
}

QString js(QWebEnginePage* page, const QString& script) {
    return webtest::value(page, script, QWebEngineScript::MainWorld).toString();
}

// Epoch n of a receiver heading north 2e-4 degrees (about 22 m, two pixels of the plane) an
// epoch: RMC and GGA, both sentences with a position.
constexpr double kStepDegrees = 2e-4;
QByteArray fastEpoch(int n) {
    return nmeatest::rmcAndGga(nmeatest::timeOfTenths(n), kLat + n * kStepDegrees, kLon);
}

// A receiver far faster than any real one, on a loopback TCP port: epochs at the given rate of
// sentences, written from a thread of its own so that a busy window cannot slow the writer
// (only TCP's own flow control, as a real stream would).
class FloodingReceiver {
public:
    FloodingReceiver() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) ||
            ::listen(listener_, 1) ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length))
            qFatal("no loopback listener");
        port_ = ntohs(address.sin_port);
    }
    ~FloodingReceiver() {
        stop();
        ::close(listener_);
    }
    FloodingReceiver(const FloodingReceiver&) = delete;
    FloodingReceiver& operator=(const FloodingReceiver&) = delete;

    quint16 port() const { return port_; }
    int epochsWritten() const { return epochs_; }

    void start(int sentencesPerSecond) {
        writer_ = std::thread([this, sentencesPerSecond] {
            const auto finished = qScopeGuard([this] { finished_ = true; });
            pollfd waiting{listener_, POLLIN, 0};
            while (!stop_ && ::poll(&waiting, 1, 50) <= 0) {
            }
            const int peer = stop_ ? -1 : ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            const auto begin = std::chrono::steady_clock::now();
            while (!stop_) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begin);
                const auto due = int(elapsed.count() * sentencesPerSecond / 2000);
                QByteArray bytes;
                for (int n = epochs_; n < due; ++n)
                    bytes += fastEpoch(n);
                if (::send(peer, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) !=
                    bytes.size())
                    break;
                epochs_ = std::max(int(epochs_), due);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(peer);
        });
    }
    // The writer may wait on a full socket buffer, which only the window's thread, this one,
    // empties: the event loop turns until the writer is done.
    void stop() {
        stop_ = true;
        if (!writer_.joinable())
            return;
        while (!finished_)
            QTest::qWait(10);
        writer_.join();
    }

private:
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread writer_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> finished_ = false;
    std::atomic<int> epochs_ = 0;
};

// Resident memory of this process, the window's, in MiB.
double windowRssMiB() {
    return double(residentBytes()) / (1 << 20);
}

} // namespace

class FeedMapTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        webtest::allowSoftwareWebGl();
        QVERIFY(mapScripts_.start());
    }

    void offlinePlaneFollowsTheDevice() {
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress::LocalHost, 0));
        auto settings = defaultSettings();
        settings.deviceFeed = QStringLiteral("tcp://127.0.0.1:%1").arg(receiver.serverPort());
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(
            driver.locate(QStringLiteral("车1"), QStringLiteral("113.8"), QStringLiteral("22.6")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE(webtest::pageState(page), QStringLiteral("offline"));
        driver.liveBox()->setChecked(true);

        QTRY_VERIFY(receiver.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(receiver.nextPendingConnection());
        for (int s = 0; s < 3; ++s)
            peer->write(epoch(s, s * 20.0));
        QTRY_COMPARE(js(page, "String(window.corluneFeed.trackLength())"), QStringLiteral("3"));

        // The GPS fields hold WGS-84, the Baidu fields BD-09 and the page publishes BD-09.
        QCOMPARE(driver.field("Edit4")->text(), QStringLiteral("113.951100"));
        const double wgsLat = driver.field("Edit5")->text().toDouble();
        QVERIFY(std::abs(wgsLat - (kLat + 40 / 111320.0)) < 1e-6);
        const double bdLon = driver.field("Edit1")->text().toDouble();
        const double bdLat = driver.field("Edit2")->text().toDouble();
        QVERIFY(bdLon - kLon > 0.005 && bdLon - kLon < 0.02);
        QVERIFY(bdLat - wgsLat > 0.001 && bdLat - wgsLat < 0.01);
        QTRY_COMPARE(webtest::text(page, "jingdutemp"), driver.field("Edit1")->text());
        QCOMPARE(webtest::text(page, "weidutemp"), driver.field("Edit2")->text());
        // The read-back, with the box ticked, copies it into the locate fields.
        QTRY_COMPARE(driver.field("Edit6")->text(), driver.field("Edit1")->text());
        QCOMPARE(driver.field("Edit7")->text(), driver.field("Edit2")->text());

        // The marker stands on the track's last point; the track climbs north (up the plane).
        // The points are read as the line holds them: a line grown point by point writes its
        // attribute as "x y x y", one drawn whole as "x,y x,y".
        const auto pixels = js(page, R"JS((function () {
            var t = document.getElementById('track').points, n = t.numberOfItems;
            var m = /translate\(([-\d.]+),([-\d.]+)\)/.exec(
                document.getElementById('marker').getAttribute('transform'));
            var last = t.getItem(n - 1), first = t.getItem(0);
            return [Math.round(m[1]) === Math.round(last.x), Math.round(m[2]) === Math.round(last.y),
                    first.y > last.y, n].join(' ');
        })())JS");
        QCOMPARE(pixels, QStringLiteral("true true true 3"));

        const auto summary = webtest::text(page, "feedSummary");
        for (const char* part : {"3D", "GPS 4/4", "北斗 5/0", "HDOP 0.8", "UTC 12:00:02", "秒前"})
            QVERIFY2(summary.contains(QString::fromUtf8(part)), qPrintable(summary));

        // No fix: the marker stays where it was, greyed, and the track does not grow.
        peer->write(epoch(3, 60.0, false));
        QTRY_VERIFY(webtest::text(page, "feedSummary").startsWith(QStringLiteral("无定位")));
        QVERIFY(webtest::text(page, "feedSummary").contains(QStringLiteral("上次定位")));
        QCOMPARE(js(page, "document.getElementById('marker').getAttribute('class')"),
                 QStringLiteral("marker stale"));
        QCOMPARE(js(page, "String(window.corluneFeed.trackLength())"), QStringLiteral("3"));

        // The receiver goes away: said on the line, and the tool connects again.
        peer->close();
        QTRY_VERIFY2(webtest::text(page, "feedSummary").contains(QStringLiteral("设备断开，")),
                     qPrintable(webtest::text(page, "feedSummary")));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingConnections(), 10000);
    }

    // The online map: the marker is moved with setPosition and the track is one polyline whose
    // path is set anew; a page opened again gets the whole track.
    void onlineMapFollowsTheDevice() {
        mapScripts_.route("/bmap.js",
                          {200, "application/javascript; charset=utf-8",
                           webtest::fileBytes(CORLUNE_FIXTURES "/bmap-standin.js"), false});
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress::LocalHost, 0));
        auto settings = defaultSettings();
        settings.mapScriptUrl = mapScripts_.url("/bmap.js?v=4.0").toString();
        settings.mapAccessKey = QStringLiteral("test-browser-key");
        settings.deviceFeed = QStringLiteral("tcp://127.0.0.1:%1").arg(receiver.serverPort());
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(
            driver.locate(QStringLiteral("车2"), QStringLiteral("113.8"), QStringLiteral("22.6")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE_WITH_TIMEOUT(webtest::pageState(page), QStringLiteral("online"), 20000);
        QTRY_VERIFY(receiver.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(receiver.nextPendingConnection());
        for (int s = 0; s < 4; ++s)
            peer->write(epoch(s, s * 20.0));
        const QString record = QStringLiteral(R"JS((function () {
            var r = window.bmapStandIn.record, m = r.markers[0];
            return [r.polylines.length, r.polylines.length ? r.polylines[0].points.length : 0,
                    m.point.lng.toFixed(6), m.point.lat.toFixed(6),
                    r.centre.lng.toFixed(6)].join(' ');
        })())JS");
        QTRY_VERIFY(js(page, record).startsWith(QStringLiteral("1 4 ")));
        const auto parts = js(page, record).split(' ');
        QCOMPARE(parts[2], driver.field("Edit1")->text());
        QCOMPARE(parts[3], driver.field("Edit2")->text());
        // Centred on the device at its first fix, not on the typed position.
        QVERIFY(std::abs(parts[4].toDouble() - 113.8) > 0.1);

        // "定位" again: the new page gets the whole track.
        QVERIFY(
            driver.locate(QStringLiteral("车2"), QStringLiteral("113.8"), QStringLiteral("22.6")));
        page = driver.page();
        QTRY_COMPARE_WITH_TIMEOUT(webtest::pageState(page), QStringLiteral("online"), 20000);
        peer->write(epoch(4, 80.0));
        QTRY_VERIFY(js(page, record).startsWith(QStringLiteral("1 5 ")));
    }

    // The fixes stop twice on the online map: an epoch without a fix, then the receiver goes
    // away and comes back. The track is a polyline a run, none across a jump, each ending where
    // its run ends; a page opened again gets the runs as they were.
    void onlineMapPartsTheTrackWhereTheFixesStopped() {
        mapScripts_.route("/bmap.js",
                          {200, "application/javascript; charset=utf-8",
                           webtest::fileBytes(CORLUNE_FIXTURES "/bmap-standin.js"), false});
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress::LocalHost, 0));
        auto settings = defaultSettings();
        settings.mapScriptUrl = mapScripts_.url("/bmap.js?v=4.0").toString();
        settings.mapAccessKey = QStringLiteral("test-browser-key");
        settings.deviceFeed = QStringLiteral("tcp://127.0.0.1:%1").arg(receiver.serverPort());
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(
            driver.locate(QStringLiteral("车4"), QStringLiteral("113.8"), QStringLiteral("22.6")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE_WITH_TIMEOUT(webtest::pageState(page), QStringLiteral("online"), 20000);
        QTRY_VERIFY(receiver.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(receiver.nextPendingConnection());
        for (int s = 0; s < 3; ++s)
            peer->write(epoch(s, s * 30.0));
        peer->write(epoch(3, 0, false));
        for (int s = 4; s < 7; ++s)
            peer->write(epoch(s, 300 + s * 30.0));
        // Each line on the map that is still on it: its points, and the northing in metres of
        // its first and last.
        const QString lines = QStringLiteral(R"JS((function () {
            return window.bmapStandIn.record.polylines.filter(function (l) {
                return !l.removed; }).map(function (l) {
                function north(p) { return Math.round((p.lat - %1) * 111320); }
                return l.points.length + ':' + north(l.points[0]) + '-' +
                       north(l.points[l.points.length - 1]);
            }).join(' ');
        })())JS")
                                  .arg(kLat, 0, 'f', 7);
        const auto runsOf = [&](const QString& text) {
            // The map's points are BD-09, a few hundred metres off WGS-84: the runs compared by
            // their lengths and the gaps between them, not by the offset itself.
            QList<QPair<int, int>> runs;
            for (const auto& line : text.split(' ', Qt::SkipEmptyParts)) {
                const auto ends = line.section(':', 1).split('-');
                if (ends.size() == 2)
                    runs.append({ends[0].toInt(), ends[1].toInt()});
            }
            return runs;
        };
        QTRY_COMPARE(js(page, lines).count(' '), 1);
        peer->close();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingConnections(), 20000);
        peer.reset(receiver.nextPendingConnection());
        for (int s = 10; s < 12; ++s)
            peer->write(epoch(s, 900 + s * 30.0));
        QTRY_VERIFY(js(page, lines).startsWith(QStringLiteral("3:")) &&
                    js(page, lines).count(' ') == 2 &&
                    js(page, lines).section(' ', 2).startsWith(QStringLiteral("2:")));
        const auto shown = js(page, lines);
        QCOMPARE(shown.section(' ', 1, 1).section(':', 0, 0), QStringLiteral("3"));
        const auto runs = runsOf(shown);
        QCOMPARE(runs.size(), 3);
        // The runs 60 m, 60 m and 30 m long, the jumps between them 360 m and 720 m, within the
        // rounding and the offset's change over a kilometre.
        const QList<int> lengths{runs[0].second - runs[0].first, runs[1].second - runs[1].first,
                                 runs[2].second - runs[2].first};
        QVERIFY2(std::abs(lengths[0] - 60) <= 2 && std::abs(lengths[1] - 60) <= 2 &&
                     std::abs(lengths[2] - 30) <= 2,
                 qPrintable(shown));
        QVERIFY2(std::abs(runs[1].first - runs[0].second - 360) <= 3 &&
                     std::abs(runs[2].first - runs[1].second - 720) <= 3,
                 qPrintable(shown));

        // "定位" again: the new page draws the same three lines from the whole track.
        QVERIFY(
            driver.locate(QStringLiteral("车4"), QStringLiteral("113.8"), QStringLiteral("22.6")));
        page = driver.page();
        QTRY_COMPARE_WITH_TIMEOUT(webtest::pageState(page), QStringLiteral("online"), 20000);
        peer->write(epoch(12, 900 + 12 * 30.0));
        QTRY_VERIFY(js(page, lines).section(' ', 2).startsWith(QStringLiteral("3:")));
        const auto again = runsOf(js(page, lines));
        QCOMPARE(again.size(), 3);
        QCOMPARE(again[0], runs[0]);
        QCOMPARE(again[1], runs[1]);
    }

    // 10,000 sentences a second with the plane open, far more than the page can draw one by one:
    // the window's memory stays bounded, keys typed into a field while it runs all arrive, and
    // once the input stops the page's track holds every one of the last 10,000 fixes, evenly
    // spaced with none missing, and ends where the marker and the fields are. (Memory is not
    // judged under AddressSanitizer, whose quarantine keeps what is freed.)
    void tenKilohertzFeedKeepsTheWindowLive() {
        FloodingReceiver receiver;
        auto settings = defaultSettings();
        settings.deviceFeed = QStringLiteral("tcp://127.0.0.1:%1").arg(receiver.port());
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(driver.locate(QStringLiteral("车3"), QStringLiteral("113.95"),
                              QStringLiteral("22.54")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE(webtest::pageState(page), QStringLiteral("offline"));
        receiver.start(10000);

        const auto length = QStringLiteral("String(window.corluneFeed.trackLength())");
        QTRY_COMPARE_WITH_TIMEOUT(js(page, length), QStringLiteral("10000"), 60000);
        QTest::qWait(2000);
        const double rssFull = windowRssMiB();

        QLineEdit* name = driver.field("Edit3");
        name->clear();
        name->setFocus();
        const QString typed = QStringLiteral("keys-while-fed16");
        QTest::keyClicks(name, typed, Qt::NoModifier, 100);
        QTRY_COMPARE(name->text(), typed);
        QTest::qWait(8000);
        receiver.stop();
        const int epochs = receiver.epochsWritten();
        const double rssFed = windowRssMiB();

        // The fields, the marker and the track's end come to the last fix.
        const double lastLat = kLat + (epochs - 1) * kStepDegrees;
        QTRY_VERIFY_WITH_TIMEOUT(
            std::abs(driver.field("Edit5")->text().toDouble() - lastLat) < 2e-6, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(webtest::text(page, "weidutemp"), driver.field("Edit2")->text(),
                                  60000);
        const auto track = js(page, R"JS((function () {
            var t = document.getElementById('track').points, n = t.numberOfItems;
            var m = /translate\(([-\d.]+),([-\d.]+)\)/.exec(
                document.getElementById('marker').getAttribute('transform'));
            var last = t.getItem(n - 1), gaps = 0;
            for (var i = 1; i < n; ++i) {
                var dy = t.getItem(i - 1).y - t.getItem(i).y;
                if (dy < 1.5 || dy > 2.5) ++gaps;
            }
            // The track's points are single precision, the marker's place a double: rounding
            // both could part them at a half pixel.
            return [n, gaps, Math.abs(m[1] - last.x) < 0.5,
                    Math.abs(m[2] - last.y) < 0.5].join(' ');
        })())JS");
        QCOMPARE(track, QStringLiteral("10000 0 true true"));
        QTest::qWait(2000);
        const double rssAfter = windowRssMiB();
        qInfo("%d sentences; the window %.0f MiB with the track full, %.0f at the input's end, "
              "%.0f after",
              2 * epochs, rssFull, rssFed, rssAfter);
        if (residentSizeIsMeaningful)
            QVERIFY2(std::max(rssFed, rssAfter) - rssFull < 100,
                     qPrintable(QStringLiteral("the window grew from %1 to %2 MiB")
                                    .arg(rssFull)
                                    .arg(std::max(rssFed, rssAfter))));
    }

private:
    MapScriptServer mapScripts_;
};

CORLUNE_TEST_MAIN(FeedMapTest)
#include "tst_feed_map.moc"
