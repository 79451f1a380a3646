// A reading asked while a page is being replaced: until the new document commits, the old one
// still answers. Served from loopback by a server that holds the new page back for 2 s, in a
// real view: no answer of the old page may reach the handler, and the new page's answers do.
#include "MapScriptServer.h"
#include "TestMain.h"
#include "WebBrowserHost.h"
#include "WebTestKit.h"

#include <QStringList>

namespace {

QByteArray pageWith(const QByteArray& longitude, const QByteArray& latitude) {
    return "<!DOCTYPE html><html><body><div id=\"weidutemp\">" + latitude +
           "</div><div id=\"jingdutemp\">" + longitude + "</div></body></html>";
}

} // namespace

class ReadBackCommitTest : public QObject {
    Q_OBJECT
private slots:
    void oldDocumentAnswersAreDropped() {
        MapScriptServer server;
        QVERIFY(server.start());
        const QByteArray html = "text/html; charset=utf-8";
        server.route("/old.html", {200, html, pageWith("1.5", "2.5")});
        server.route("/new.html", {200, html, pageWith("3.5", "4.5"), false, 2000});

        WebBrowserHost host;
        host.resize(400, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(host.navigate(server.url(QStringLiteral("/old.html?Carno=a"))));
        QSignalSpy loaded(host.view(), &QWebEngineView::loadFinished);
        QVERIFY(loaded.wait(webtest::kLoadTimeoutMs));

        QStringList seen;
        const auto ask = [&] {
            host.readPosition([&](const corlune::PageReading& reading) {
                seen << reading.longitude.value_or(QStringLiteral("(none)"));
            });
        };
        ask();
        QTRY_COMPARE(seen, QStringList{QStringLiteral("1.5")});

        seen.clear();
        loaded.clear();
        QVERIFY(host.navigate(server.url(QStringLiteral("/new.html?Carno=b"))));
        QTimer asking;
        connect(&asking, &QTimer::timeout, this, ask);
        asking.start(50);
        QVERIFY(loaded.wait(webtest::kLoadTimeoutMs));
        WEBTEST_TRY_VERIFY(seen.contains(QStringLiteral("3.5")));
        asking.stop();
        QVERIFY2(!seen.contains(QStringLiteral("1.5")), qPrintable(seen.join(u' ')));
    }
};

CORLUNE_TEST_MAIN(ReadBackCommitTest)
#include "tst_readback_commit.moc"
