// Links in the map page that lead away: only http and https go to the system's browser; a link
// of any other scheme (a local file, a network share, a custom handler) opens nothing, in place
// and in a new window alike. A real view, the page opened from a local file as the tool opens
// its map page, the links clicked with the mouse.
#include "TestMain.h"
#include "WebBrowserHost.h"
#include "WebTestKit.h"

#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QStringList schemes = {"http", "https", "file", "smb", "corlune-test"};

// Stands where the system's handlers would be: records what they were asked to open.
class HandlerRecorder : public QObject {
    Q_OBJECT
public:
    HandlerRecorder() {
        for (const QString& scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~HandlerRecorder() override {
        for (const QString& scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    Q_INVOKABLE void open(const QUrl& url) { opened << url; }
    QList<QUrl> opened;
};

} // namespace

class PageLinksTest : public QObject {
    Q_OBJECT
private slots:
    void onlyWebLinksLeave_data() {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("newWindow");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << "http://127.0.0.1:9/away" << false << true;
        QTest::newRow("https in a new window") << "https://127.0.0.1:9/away" << true << true;
        QTest::newRow("local file") << "file:///etc/hostname" << false << false;
        QTest::newRow("local file in a new window") << "file:///etc/hostname" << true << false;
        QTest::newRow("network share") << "smb://127.0.0.1/share" << false << false;
        QTest::newRow("custom handler") << "corlune-test:run" << false << false;
        QTest::newRow("custom handler in a new window") << "corlune-test:run" << true << false;
    }
    void onlyWebLinksLeave() {
        QFETCH(QString, href);
        QFETCH(bool, newWindow);
        QFETCH(bool, opened);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile page(folder.filePath(QStringLiteral("links.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<!DOCTYPE html><html><body style=\"margin:0\"><a id=\"away\" href=\"" +
                   href.toUtf8() + "\"" + (newWindow ? " target=\"_blank\"" : "") +
                   " style=\"display:block;width:200px;height:100px\">away</a></body></html>");
        page.close();

        HandlerRecorder handlers;
        WebBrowserHost host;
        host.resize(400, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QUrl address = QUrl::fromLocalFile(page.fileName());
        QVERIFY(host.navigate(address));
        QSignalSpy loaded(host.view(), &QWebEngineView::loadFinished);
        QVERIFY(loaded.wait(webtest::kLoadTimeoutMs));
        const auto at = webtest::centreOf(host.view()->page(), QStringLiteral("#away"));
        QVERIFY(at);
        webtest::click(host.view(), *at);
        if (opened) {
            QTRY_COMPARE_WITH_TIMEOUT(handlers.opened, QList<QUrl>{QUrl(href)}, 10000);
        } else {
            // Nothing to wait for but the absence of a call: the click's own round trip.
            QTest::qWait(1000);
            QCOMPARE(handlers.opened, QList<QUrl>{});
        }
        QCOMPARE(host.view()->page()->url(), address);
    }
};

CORLUNE_TEST_MAIN(PageLinksTest)
#include "tst_page_links.moc"
