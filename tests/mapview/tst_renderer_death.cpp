// The map after its renderer dies, in the real window: the page's renderer process is killed for
// real, twenty times in a row, while the page stands and while "定位" loads the next one, and
// every "定位" still shows its page. The map script is served from loopback so that a load can
// be held at a known point: while the script is held, the page is loading in its renderer and
// cannot have finished.
#include "FormDriver.h"
#include "MapScriptServer.h"
#include "TestMain.h"

#include <QElapsedTimer>

using namespace corlune;

namespace {

constexpr int kCycles = 20;

MapScriptServer::Reply held() {
    MapScriptServer::Reply reply;
    reply.hang = true;
    return reply;
}

// The page goes offline at once ("地图脚本未能加载"), its load complete.
const MapScriptServer::Reply kMissing{404, "text/plain", "not here"};

} // namespace

class RendererDeathTest : public QObject {
    Q_OBJECT
private:
    AppSettings settings() const {
        AppSettings settings = defaultSettings();
        settings.mapScriptUrl = server_.url(QStringLiteral("/map.js")).toString();
        settings.mapAccessKey = QStringLiteral("key");
        return settings;
    }

    /// Clicks "定位" and, once the page's renderer has asked for the map script, kills it.
    /// Empty when done, else the step that failed.
    QString locateAndKillWhileLoading(FormDriver& driver) {
        server_.route("/map.js", held());
        const qsizetype asked = server_.targets().size();
        if (!driver.clickLocate())
            return QStringLiteral("\"定位\" opened no view (%1)").arg(driver.unexpectedDialog());
        QWebEnginePage* loading = driver.page();
        QSignalSpy started(loading, &QWebEnginePage::loadStarted);
        QSignalSpy progress(loading, &QWebEnginePage::loadProgress);
        QSignalSpy finished(loading, &QWebEnginePage::loadFinished);
        if (!webtest::waitFor([&] { return server_.targets().size() > asked; }))
            return QStringLiteral("the page never asked for the map script (since the click: "
                                  "%1 starts, last progress %2 %, %3 ends; the view's page %4 "
                                  "the one clicked, renderer %5)")
                .arg(started.size())
                .arg(progress.isEmpty() ? -1 : progress.last().first().toInt())
                .arg(finished.size())
                .arg(driver.page() == loading ? "is" : "is not")
                .arg(driver.page() ? driver.page()->renderProcessPid() : -1);
        server_.route("/map.js", kMissing);
        if (!driver.killRenderer())
            return QStringLiteral("the loading page's renderer could not be killed (pid %1)")
                .arg(driver.page() ? driver.page()->renderProcessPid() : -1);
        return {};
    }

    /// Whether the page shows `longitude` and `latitude` as given, settled offline; when not,
    /// `why` says what the wait saw.
    bool shows(FormDriver& driver, const QString& longitude, const QString& latitude,
               QByteArray* why = nullptr) {
        QElapsedTimer waited;
        waited.start();
        if (!driver.waitForPageState(QStringLiteral("offline"), webtest::kLoadTimeoutMs)) {
            if (why)
                *why = QByteArray::number(waited.elapsed()) + " ms without the page offline";
            return false;
        }
        const QString shownLongitude = webtest::text(driver.page(), "givenJin");
        const QString shownLatitude = webtest::text(driver.page(), "givenWei");
        // Offline for want of the script the server refuses, not of the settings, which the
        // page must have been given.
        const QString status = webtest::text(driver.page(), "mapStatus");
        if (shownLongitude == longitude && shownLatitude == latitude &&
            status.startsWith(QStringLiteral("地图离线：地图脚本未能加载")))
            return true;
        if (why)
            *why = QStringLiteral("offline after %1 ms at %2 %3 (\"%4\")")
                       .arg(waited.elapsed())
                       .arg(shownLongitude, shownLatitude, status)
                       .toUtf8();
        return false;
    }

    /// What the page shows, for a failure's message.
    static QByteArray seen(FormDriver& driver) {
        QWebEnginePage* page = driver.page();
        if (!page)
            return "no page";
        return QStringLiteral("state \"%1\", position %2 %3, page %4, renderer %5")
            .arg(webtest::pageState(page, 3000), webtest::text(page, "givenJin"),
                 webtest::text(page, "givenWei"), page->url().fileName())
            .arg(page->renderProcessPid())
            .toUtf8();
    }

private slots:
    void initTestCase() { QVERIFY(server_.start()); }

    // Odd cycles kill the renderer that loads the page "定位" asked for, which the engine
    // reports as a failed load with no page: the view tries once more by itself.
    void twentyDeathsInARow() {
        server_.route("/map.js", kMissing);
        FormDriver driver(settings());
        QVERIFY(driver.exposed());
        QVERIFY(driver.locate(QStringLiteral("1号设备"), QStringLiteral("113.8"),
                              QStringLiteral("22.6")));
        QVERIFY(shows(driver, QStringLiteral("113.8"), QStringLiteral("22.6")));
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const bool whileLoading = cycle % 2 == 1;
            const QString longitude = QString::number(113.1 + cycle * 0.01, 'f', 6);
            const QString latitude = QString::number(22.1 + cycle * 0.01, 'f', 6);
            const QByteArray where = QStringLiteral("cycle %1, killed %2")
                                         .arg(cycle)
                                         .arg(whileLoading ? "while loading" : "while standing")
                                         .toUtf8();

            QVERIFY2(driver.killRenderer(), where);
            driver.setFields(QStringLiteral("1号设备"), longitude, latitude);
            QSignalSpy loaded(driver.host(), &WebBrowserHost::pageLoaded);
            if (whileLoading) {
                const QByteArray failed = locateAndKillWhileLoading(driver).toUtf8();
                if (!failed.isEmpty())
                    QFAIL((where + ": " + failed).constData());
            } else {
                QVERIFY2(driver.clickLocate(), where);
            }
            // Loaded first: a page that came without its settings shows itself offline for want
            // of a key until the view has loaded it once more.
            QVERIFY2(webtest::waitFor([&] { return !loaded.isEmpty(); }), where);
            QByteArray why;
            QVERIFY2(shows(driver, longitude, latitude, &why),
                     where + ": " + why + "; now " + seen(driver));
            QCOMPARE(loaded.size(), 1);
            QCOMPARE(loaded.first().first().toBool(), true);
        }
    }

    // The second try is the last: when its renderer dies too, the load ends unsuccessfully,
    // reported once, and nothing more is tried until the next "定位", which shows the page.
    void aSecondDeathEndsTheLoad() {
        server_.route("/map.js", kMissing);
        FormDriver driver(settings());
        QVERIFY(driver.exposed());
        QVERIFY(driver.locate(QStringLiteral("1号设备"), QStringLiteral("113.8"),
                              QStringLiteral("22.6")));
        QSignalSpy loaded(driver.host(), &WebBrowserHost::pageLoaded);
        server_.route("/map.js", held());
        const qsizetype asked = server_.targets().size();
        QVERIFY(driver.clickLocate());
        QVERIFY(webtest::waitFor([&] { return server_.targets().size() == asked + 1; }));
        QVERIFY(driver.killRenderer());
        QVERIFY(webtest::waitFor([&] { return server_.targets().size() == asked + 2; }));
        QVERIFY(loaded.isEmpty());
        QVERIFY(driver.killRenderer());
        QVERIFY(webtest::waitFor([&] { return !loaded.isEmpty(); }));
        QCOMPARE(loaded.first().first().toBool(), false);
        // Long enough for a third try to ask for the script, were there one.
        (void)webtest::waitFor([] { return false; }, 1000);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(server_.targets().size(), asked + 2);

        server_.route("/map.js", kMissing);
        driver.setFields(QStringLiteral("1号设备"), QStringLiteral("113.9"),
                         QStringLiteral("22.7"));
        QVERIFY(driver.locate());
        QVERIFY(driver.lastLoadOk());
        QVERIFY(shows(driver, QStringLiteral("113.9"), QStringLiteral("22.7")));
    }

private:
    MapScriptServer server_;
};

CORLUNE_TEST_MAIN(RendererDeathTest)
#include "tst_renderer_death.moc"
