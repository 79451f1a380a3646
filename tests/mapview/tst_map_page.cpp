// The map page in the real view: the offline plane and its marker, the online path against a
// stand-in of the map script served over loopback HTTP, and what the view lets the page do.
//
// The stand-in draws with WebGL, as the map script does. Under Xvfb the only GL is a software
// one, which Chromium keeps on its blocklist; this program lifts that list, so the view here has
// the WebGL a machine with a graphics processor has, and a test that needs none switches it off.
#include "FormDriver.h"
#include "MapScriptServer.h"
#include "TestMain.h"

#include <QDesktopServices>
#include <QDialog>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrlQuery>
#include <QWebEngineSettings>

#include <cstdio>
#include <unistd.h>

using namespace corlune;

namespace {

constexpr quint32 kPageWorld = QWebEngineScript::MainWorld;

const QString kStart = QStringLiteral("113.828596");
const QString kStartLatitude = QStringLiteral("22.682435");

// Collects what the view hands to the system's browser.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    BrowserRecorder() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~BrowserRecorder() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    Q_INVOKABLE void open(const QUrl& url) { opened << url; }
    QList<QUrl> opened;
};

// Everything the process writes as log while it lives: Qt's messages (which a test run takes
// away from standard error) and the engine's own lines on standard error.
class LogCapture {
public:
    LogCapture() {
        messages().clear();
        previous_ =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                messages() += text.toUtf8() + '\n';
            });
        if (!file_.open())
            return;
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~LogCapture() { restore(); }
    QByteArray finish() {
        restore();
        file_.seek(0);
        return messages() + file_.readAll();
    }

private:
    static QByteArray& messages() {
        static QByteArray lines;
        return lines;
    }
    void restore() {
        if (previous_) {
            qInstallMessageHandler(previous_);
            previous_ = nullptr;
        }
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QtMessageHandler previous_ = nullptr;
    QTemporaryFile file_;
    int saved_ = -1;
};

// Closes every modal box that comes up while it lives and keeps its text: the view must show
// none, and a box left open would hold the test in its event loop.
class ModalBoxWatch {
public:
    ModalBoxWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            auto* box = qobject_cast<QMessageBox*>(modal);
            seen << (box ? box->text() : modal->windowTitle());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        timer_.start(50);
    }
    QStringList seen;

private:
    QTimer timer_;
};

MapScriptServer::Reply standInScript() {
    return {200, "application/javascript; charset=utf-8",
            webtest::fileBytes(CORLUNE_FIXTURES "/bmap-standin.js"), false};
}

AppSettings onlineSettings(const MapScriptServer& server, const QString& key,
                           const QString& script = QStringLiteral("/bmap.js?v=4.0")) {
    AppSettings settings = defaultSettings();
    settings.mapScriptUrl = server.url(script).toString();
    settings.mapAccessKey = key;
    return settings;
}

// Records the order in which the page fills its two published elements. One observer for both:
// its records keep the order of the changes.
const QString kWatchPublishing = QStringLiteral(R"JS(
  window.publishedOrder = [];
  var observer = new MutationObserver(function (records) {
    records.forEach(function (record) {
      var element = record.target.nodeType === Node.ELEMENT_NODE ? record.target
                                                                 : record.target.parentElement;
      window.publishedOrder.push(element.id);
    });
  });
  ['weidutemp', 'jingdutemp'].forEach(function (id) {
    observer.observe(document.getElementById(id),
                     { childList: true, characterData: true, subtree: true });
  });
)JS");

double number(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : qQNaN();
}

bool isPlainDecimal(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^-?\\d+\\.\\d+$"));
    return decimal.match(text).hasMatch();
}

} // namespace

class MapPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        webtest::allowSoftwareWebGl();
        QVERIFY(server_.start());
    }

    void offlineWithoutKey() {
        FormDriver driver;
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("offline"));
        QWebEnginePage* page = driver.page();
        const QString status = webtest::text(page, "mapStatus");
        QVERIFY2(status.startsWith(QStringLiteral("地图离线：未设置地图密钥")), qPrintable(status));
        QVERIFY(webtest::value(page, "getComputedStyle(document.getElementById('mapStatus'))"
                                     ".display !== 'none'")
                    .toBool());
        // Nothing is published before the marker has been moved.
        QCOMPARE(webtest::text(page, "jingdutemp"), QString());
        QCOMPARE(webtest::text(page, "weidutemp"), QString());
        const QStringList labels =
            webtest::value(page, "Array.from(document.querySelectorAll('#plane .axis-label'),"
                                 " function (e) { return e.textContent; })")
                .toStringList();
        QVERIFY(labels.contains(QStringLiteral("113.83°E")));
        QVERIFY(labels.contains(QStringLiteral("22.68°N")));
        // The grid fits the plane as it ended up, below the status line.
        QCOMPARE(webtest::value(page, "(function () {"
                                      " var plane = document.getElementById('plane')"
                                      ".getBoundingClientRect();"
                                      " return Array.from(document.querySelectorAll('#plane"
                                      " .axis-label')).every(function (label) {"
                                      " var box = label.getBoundingClientRect();"
                                      " return box.top >= plane.top && box.bottom <= plane.bottom"
                                      " && box.left >= plane.left && box.right <= plane.right + 60;"
                                      " }); })()"),
                 QVariant(true));
        QCOMPARE(webtest::value(page, "document.querySelector('#marker .marker-name').textContent")
                     .toString(),
                 QStringLiteral("1号设备"));
    }

    // Real mouse events on the widget that takes the view's input, as an operator drags.
    void offlineMarkerDraggedWithTheMouse() {
        FormDriver driver;
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("offline"));
        QWebEnginePage* page = driver.page();
        QVERIFY(webtest::run(page, kWatchPublishing, kPageWorld));

        const auto marker = webtest::centreOf(page, "#marker .marker-dot");
        QVERIFY(marker);
        webtest::drag(driver.view(), *marker, *marker + QPoint(120, 60));
        WEBTEST_TRY_VERIFY(!webtest::text(page, "jingdutemp").isEmpty());
        const QString longitude = webtest::text(page, "jingdutemp");
        const QString latitude = webtest::text(page, "weidutemp");
        QVERIFY2(isPlainDecimal(longitude), qPrintable(longitude));
        QVERIFY2(isPlainDecimal(latitude), qPrintable(latitude));
        // East and south of the start, as the marker went right and down.
        QVERIFY(number(longitude) > number(kStart));
        QVERIFY(number(latitude) < number(kStartLatitude));
        QCOMPARE(webtest::value(page, "window.publishedOrder", kPageWorld).toStringList(),
                 (QStringList{"weidutemp", "jingdutemp"}));

        // Every drop publishes again.
        const auto moved = webtest::centreOf(page, "#marker .marker-dot");
        QVERIFY(moved);
        QVERIFY((*moved - (*marker + QPoint(120, 60))).manhattanLength() <= 2);
        webtest::drag(driver.view(), *moved, *moved - QPoint(240, 0));
        WEBTEST_TRY_VERIFY(number(webtest::text(page, "jingdutemp")) < number(kStart));
        QCOMPARE(webtest::text(page, "weidutemp"), latitude);
    }

    void positionNotNumbers_data() {
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::newRow("letters") << "abc"
                                 << "22.6";
        QTest::newRow("blank latitude") << "113.8"
                                        << " ";
        // Number() would read these as 1000 and 16.
        QTest::newRow("exponent") << "1e3"
                                  << "22.6";
        QTest::newRow("hexadecimal") << "113.8"
                                     << "0x10";
        QTest::newRow("decimal comma") << "113,8"
                                       << "22.6";
        QTest::newRow("beyond the globe") << "181"
                                          << "22.6";
    }
    void positionNotNumbers() {
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        FormDriver driver;
        QVERIFY(driver.locate(QStringLiteral("车"), longitude, latitude));
        QVERIFY(driver.waitForPageState("invalid"));
        QWebEnginePage* page = driver.page();
        const QString status = webtest::text(page, "mapStatus");
        QVERIFY2(status.startsWith(QStringLiteral("无法定位：")), qPrintable(status));
        QVERIFY(status.contains(longitude) && status.contains(latitude));
        QVERIFY(webtest::value(page, "document.getElementById('marker') === null").toBool());
        QCOMPARE(webtest::text(page, "jingdutemp"), QString());
        QCOMPARE(webtest::text(page, "weidutemp"), QString());
    }

    void deviceNameShownAsText_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("nameSelector");
        QTest::newRow("offline plane") << false << "#marker .marker-name";
        // The map's labels take HTML.
        QTest::newRow("online map") << true << ".standInLabel";
    }
    void deviceNameShownAsText() {
        QFETCH(bool, online);
        QFETCH(QString, nameSelector);
        const QString name = QStringLiteral("<img src=x onerror=\"window.injected=1\"><b>车</b>");
        server_.route("/bmap.js", standInScript());
        FormDriver driver(online ? onlineSettings(server_, QStringLiteral("key"))
                                 : defaultSettings());
        QVERIFY(driver.locate(name, kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState(online ? "online" : "offline"));
        QWebEnginePage* page = driver.page();
        QCOMPARE(
            webtest::value(
                page, QStringLiteral("document.querySelector('%1').textContent").arg(nameSelector))
                .toString(),
            name);
        QCOMPARE(webtest::text(page, "givenCarno"), name);
        QVERIFY(webtest::value(page, "document.querySelector('img, b') === null").toBool());
        QTest::qWait(300); // an image that failed to load would have run its handler by now
        QVERIFY(webtest::value(page, "typeof window.injected", kPageWorld) == "undefined");
    }

    void onlineMapWithStandIn() {
        server_.route("/bmap.js", standInScript());
        // Quotes, backslashes and a closing tag must stay data on their way into the page.
        const QString key = QStringLiteral("k\"e'y\\</script>&ak=x 中");
        FormDriver driver(onlineSettings(server_, key));
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("online"));
        QWebEnginePage* page = driver.page();

        const QByteArray target = server_.targets().constLast();
        QVERIFY(target.startsWith("/bmap.js?"));
        // Form encoding: a blank travels as "+", a "+" as "%2B".
        QByteArray encoded = target.mid(target.indexOf('?') + 1);
        const QUrlQuery query(QString::fromLatin1(encoded.replace('+', "%20")));
        QCOMPARE(query.queryItemValue("v"), QStringLiteral("4.0"));
        QCOMPARE(query.queryItemValue("ak", QUrl::FullyDecoded), key);

        const QVariantMap record = webtest::value(page, "bmapStandIn.record", kPageWorld).toMap();
        QCOMPARE(record.value("maps").toInt(), 1);
        QCOMPARE(record.value("webgl"), QVariant(true));
        const QVariantMap centre = record.value("centre").toMap();
        QCOMPARE(centre.value("lng").toDouble(), number(kStart));
        QCOMPARE(centre.value("lat").toDouble(), number(kStartLatitude));
        QVERIFY(record.value("overlays").toInt() >= 1);
        QCOMPARE(
            webtest::value(page, "document.querySelector('.standInLabel').textContent").toString(),
            QStringLiteral("1号设备"));
        QCOMPARE(webtest::text(page, "mapStatus"), QString());
        QCOMPARE(webtest::text(page, "jingdutemp"), QString());

        QVERIFY(webtest::run(page, kWatchPublishing, kPageWorld));
        // The drop's event carries the Mercator position too; the degrees are what is published.
        QVERIFY(webtest::value(page, "bmapStandIn.drag(114.1, 22.5)", kPageWorld).toBool());
        QCOMPARE(webtest::text(page, "jingdutemp"), QStringLiteral("114.100000"));
        QCOMPARE(webtest::text(page, "weidutemp"), QStringLiteral("22.500000"));
        QCOMPARE(webtest::value(page, "window.publishedOrder", kPageWorld).toStringList(),
                 (QStringList{"weidutemp", "jingdutemp"}));
    }

    // A map script whose marker gives its position in Mercator metres, not degrees: nothing of
    // it reaches the published elements, and the page says why.
    void mercatorPositionRefused() {
        server_.route("/bmap.js", standInScript());
        FormDriver driver(onlineSettings(server_, QStringLiteral("key"),
                                         QStringLiteral("/bmap.js?v=4.0&position=mercator")));
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("online"));
        QWebEnginePage* page = driver.page();
        QVERIFY(webtest::value(page, "bmapStandIn.drag(114.1, 22.5)", kPageWorld).toBool());
        QCOMPARE(webtest::text(page, "jingdutemp"), QString());
        QCOMPARE(webtest::text(page, "weidutemp"), QString());
        const QString status = webtest::text(page, "mapStatus");
        QVERIFY2(status.startsWith(QStringLiteral("地图给出的位置不是经纬度（")),
                 qPrintable(status));
    }

    // A browser key is checked against its Referer whitelist; a page from file:// sends no
    // Referer, so only "*" lets the map in. The refusal comes as the loader's alert().
    void keyRefusedByReferer_data() {
        QTest::addColumn<QString>("whitelist");
        QTest::addColumn<bool>("refused");
        QTest::newRow("any referer") << "*" << false;
        QTest::newRow("one site") << "www.example.com" << true;
        QTest::newRow("loopback") << "127.0.0.1" << true;
    }
    void keyRefusedByReferer() {
        QFETCH(QString, whitelist);
        QFETCH(bool, refused);
        server_.route("/bmap.js", standInScript());
        ModalBoxWatch boxes;
        FormDriver driver(onlineSettings(server_, QStringLiteral("key"),
                                         QStringLiteral("/bmap.js?v=4.0&referers=") +
                                             QUrl::toPercentEncoding(whitelist)));
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState(refused ? "offline" : "online"));
        QWebEnginePage* page = driver.page();
        const QString status = webtest::text(page, "mapStatus");
        if (refused) {
            QVERIFY2(
                status.startsWith(QStringLiteral("地图离线：地图脚本报告“APP Referer校验失败")),
                qPrintable(status));
            QVERIFY(webtest::centreOf(page, "#marker .marker-dot"));
            // Shown whole: the line is no wider than the view and no text is cut off.
            QCOMPARE(webtest::value(page, "(function () { var line ="
                                          " document.getElementById('mapStatus');"
                                          " return line.scrollWidth <= line.clientWidth; })()"),
                     QVariant(true));
        } else {
            QCOMPARE(status, QString());
        }
        QTest::qWait(300);
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join('\n')));
        QCOMPARE(webtest::pageState(page), QString(refused ? "offline" : "online"));
    }

    // Any dialog of the page comes as a line instead of a box, answered as a box closed at once
    // would be.
    void pageDialogsBecomeALine_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QVariant>("answer");
        QTest::newRow("alert") << "alert('服务提示 \"1\"\\n第二行')" << QVariant();
        QTest::newRow("confirm") << "confirm('服务提示 \"1\"\\n第二行')" << QVariant(false);
        QTest::newRow("prompt") << "prompt('服务提示 \"1\"\\n第二行', 'x')" << QVariant();
    }
    void pageDialogsBecomeALine() {
        QFETCH(QString, call);
        QFETCH(QVariant, answer);
        ModalBoxWatch boxes;
        FormDriver driver;
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("offline"));
        QWebEnginePage* page = driver.page();
        QVERIFY(webtest::run(
            page, QStringLiteral("window.answer = %1; window.answered = true;").arg(call),
            kPageWorld));
        WEBTEST_TRY_VERIFY(webtest::text(page, "mapStatus").contains(QStringLiteral("第二行")));
        QCOMPARE(webtest::text(page, "mapStatus"),
                 QStringLiteral("地图离线：地图脚本报告“服务提示 \"1\"\n第二行”。"
                                "下面是坐标平面，定位点可用鼠标拖动。"));
        QCOMPARE(webtest::value(page, "window.answered", kPageWorld), QVariant(true));
        QCOMPARE(webtest::value(page, "window.answer", kPageWorld), answer);
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join('\n')));
    }

    // The loader's script has loaded long before the map is ready: the SDK it fetches comes
    // later, here after the page's wait. The map then replaces the plane, with the marker where
    // it was dropped.
    void lateMapReplacesThePlane() {
        server_.route("/bmap.js", standInScript());
        ModalBoxWatch boxes;
        FormDriver driver(onlineSettings(server_, QStringLiteral("key"),
                                         QStringLiteral("/bmap.js?v=4.0&sdk=hold")));
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QWebEnginePage* page = driver.page();
        WEBTEST_TRY_VERIFY(webtest::value(page, "typeof window.bmapStandInLoader", kPageWorld) ==
                           "object");
        QCOMPARE(webtest::pageState(page), QStringLiteral("loading"));

        QVERIFY(driver.waitForPageState("offline", 30000));
        const QString status = webtest::text(page, "mapStatus");
        QVERIFY2(status.startsWith(QStringLiteral("地图离线：地图在15秒内未能就绪")),
                 qPrintable(status));
        const auto marker = webtest::centreOf(page, "#marker .marker-dot");
        QVERIFY(marker);
        webtest::drag(driver.view(), *marker, *marker + QPoint(100, -50));
        WEBTEST_TRY_VERIFY(!webtest::text(page, "jingdutemp").isEmpty());
        const QString longitude = webtest::text(page, "jingdutemp");
        const QString latitude = webtest::text(page, "weidutemp");

        QVERIFY(webtest::run(page, "bmapStandInLoader.release()", kPageWorld));
        QVERIFY(driver.waitForPageState("online"));
        QCOMPARE(webtest::text(page, "mapStatus"), QString());
        QVERIFY(webtest::value(page, "document.getElementById('plane') === null").toBool());
        const QVariantMap record = webtest::value(page, "bmapStandIn.record", kPageWorld).toMap();
        QCOMPARE(record.value("maps").toInt(), 1);
        const QVariantMap centre = record.value("centre").toMap();
        QCOMPARE(QString::number(centre.value("lng").toDouble(), 'f', 6), longitude);
        QCOMPARE(QString::number(centre.value("lat").toDouble(), 'f', 6), latitude);
        QCOMPARE(webtest::text(page, "jingdutemp"), longitude);
        QCOMPARE(webtest::text(page, "weidutemp"), latitude);
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join('\n')));
    }

    // Without WebGL the map script's map stays blank without a word; the page finds out itself.
    void withoutWebGlThePlane() {
        server_.route("/bmap.js", standInScript());
        FormDriver driver(onlineSettings(server_, QStringLiteral("key")));
        QObject::connect(driver.host(), &WebBrowserHost::viewCreated, [](QWebEngineView* view) {
            view->page()->settings()->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        });
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("offline"));
        QWebEnginePage* page = driver.page();
        const QString status = webtest::text(page, "mapStatus");
        QVERIFY2(status.startsWith(QStringLiteral("地图离线：无法创建WebGL绘图环境")),
                 qPrintable(status));
        QVERIFY(webtest::centreOf(page, "#marker .marker-dot"));
        // The map script was there and ready; it is its drawing that could not be.
        QCOMPARE(webtest::value(page, "typeof BMap.Map", kPageWorld), QVariant("function"));
        QCOMPARE(webtest::value(page, "typeof window.bmapStandIn", kPageWorld), QVariant("object"));
    }

    void mapScriptMissing_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not found") << QByteArray("/gone.js") << "地图脚本未能加载";
        QTest::newRow("never answers") << QByteArray("/hang.js") << "地图在15秒内未能就绪";
        // Loads, but offers no map and never calls back.
        QTest::newRow("not a map script") << QByteArray("/other.js") << "地图在15秒内未能就绪";
    }
    void mapScriptMissing() {
        QFETCH(QByteArray, path);
        QFETCH(QString, reason);
        server_.route("/hang.js", {200, "application/javascript", "", true});
        server_.route("/other.js", {200, "application/javascript", "var notAMap = 1;", false});
        FormDriver driver(
            onlineSettings(server_, QStringLiteral("key"), QString::fromLatin1(path)));
        // A script that is still loading holds back the page's load event; the page goes on.
        driver.setFields(QStringLiteral("1号设备"), kStart, kStartLatitude);
        QVERIFY(driver.clickLocate());
        QVERIFY(driver.waitForPageState("offline", 30000));
        QWebEnginePage* page = driver.page();
        const QString status = webtest::text(page, "mapStatus");
        QVERIFY2(status.startsWith(QStringLiteral("地图离线：") + reason), qPrintable(status));
        QVERIFY(webtest::centreOf(page, "#marker .marker-dot"));
    }

    // A failed script load is the kind of event a browser writes to its console with the address.
    void keyStaysOutOfTheLog() {
        const QString key = QStringLiteral("SecretBrowserKey0123456789abcdef");
        LogCapture capture;
        {
            FormDriver driver(onlineSettings(server_, key, QStringLiteral("/gone.js")));
            QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
            QVERIFY(driver.waitForPageState("offline"));
            // What a page or the engine might write: the script's address, key and all.
            QVERIFY(webtest::run(driver.page(),
                                 QStringLiteral("console.error('probe-line ' +"
                                                " document.querySelector('script[src]').src)"),
                                 kPageWorld));
            QTest::qWait(200);
        }
        const QByteArray written = capture.finish();
        QVERIFY(server_.targets().constLast().contains(key.toLatin1()));
        QVERIFY2(!written.contains(key.toLatin1()), written.constData());
        QVERIFY(!written.contains("probe-line"));
    }

    void configOnlyForTheMapPage() {
        server_.route("/bmap.js", standInScript());
        FormDriver driver(onlineSettings(server_, QStringLiteral("key")));
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("online"));
        QCOMPARE(webtest::value(driver.page(), "typeof window.corluneMapConfig", kPageWorld),
                 QVariant("object"));

        QSignalSpy loaded(driver.view(), &QWebEngineView::loadFinished);
        QVERIFY(driver.host()->navigate(QUrl::fromLocalFile(CORLUNE_FIXTURES "/other.html")));
        QVERIFY(loaded.wait(webtest::kLoadTimeoutMs));
        QCOMPARE(webtest::text(driver.page(), "here"), QStringLiteral("another local page"));
        QCOMPARE(webtest::value(driver.page(), "typeof window.corluneMapConfig", kPageWorld),
                 QVariant("undefined"));
    }

    // The map page may load its script from the network, but not read the disk.
    void localFilesOutOfReach() {
        FormDriver driver;
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("offline"));
        const QString probe =
            QStringLiteral("window.probe = 'waiting'; var request = new XMLHttpRequest();"
                           "request.onload = function () { window.probe = 'read: ' +"
                           " request.responseText; };"
                           "request.onerror = function () { window.probe = 'blocked'; };"
                           "try { request.open('GET', '%1'); request.send(); }"
                           " catch (e) { window.probe = 'blocked'; }")
                .arg(QUrl::fromLocalFile(CORLUNE_FIXTURES "/secret.txt").toString());
        QVERIFY(webtest::run(driver.page(), probe, kPageWorld));
        WEBTEST_TRY_VERIFY(webtest::value(driver.page(), "window.probe", kPageWorld) != "waiting");
        QCOMPARE(webtest::value(driver.page(), "window.probe", kPageWorld), QVariant("blocked"));
    }

    void linksOpenInTheSystemBrowser_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("path");
        QTest::newRow("in place") << "#standInAbout"
                                  << "/about";
        QTest::newRow("new window") << "#standInLogo"
                                    << "/logo";
    }
    void linksOpenInTheSystemBrowser() {
        QFETCH(QString, link);
        QFETCH(QString, path);
        server_.route("/bmap.js", standInScript());
        BrowserRecorder browser;
        FormDriver driver(onlineSettings(server_, QStringLiteral("key")));
        QVERIFY(driver.locate(QStringLiteral("1号设备"), kStart, kStartLatitude));
        QVERIFY(driver.waitForPageState("online"));
        QWebEnginePage* page = driver.page();
        const QUrl map = page->url();
        QVERIFY(webtest::run(page, "window.stillHere = true", kPageWorld));
        const auto at = webtest::centreOf(page, link);
        QVERIFY(at);
        webtest::click(driver.view(), *at);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        QCOMPARE(browser.opened.first(), server_.url(path));
        QTest::qWait(300);
        QCOMPARE(page->url(), map);
        QCOMPARE(webtest::value(page, "window.stillHere === true", kPageWorld), QVariant(true));
        QVERIFY(!server_.targets().contains(path.toLatin1()));
    }

private:
    MapScriptServer server_;
};

CORLUNE_TEST_MAIN(MapPageTest)
#include "tst_map_page.moc"
