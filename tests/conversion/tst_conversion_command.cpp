// The "=>" command end to end: a real main window, its button clicked, a real HTTP server on
// loopback answering with scripted bytes, the failure report closed from its own loop.
#include "LoopbackHttpServer.h"
#include "ModalCloser.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>

#include <algorithm>
#include <memory>

using namespace corlune;
using Ending = LoopbackHttpServer::Ending;
using Answer = LoopbackHttpServer::Answer;

Q_DECLARE_METATYPE(LoopbackHttpServer::Answer)

namespace {

const QString accessKey = QStringLiteral("Key0123456789abcdefABCDEF0123456");
const QString keyMissingY = QStringLiteral("无关键字：\"y\",无法获取定位等信息:");
const QString earlierMessage = QStringLiteral("an earlier message");

QString report(const char* message) {
    return QString::fromUtf8(message);
}

// What one click left behind.
struct Outcome {
    bool boxShown = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
};

QByteArray requestFor(const QByteArray& coords) {
    return "GET /geoconv/v1/?coords=" + coords + "&from=1&to=5&ak=" + accessKey.toLatin1() +
           " HTTP/1.1\r\n"
           "Host: 127.0.0.1\r\n"
           "Accept: text/html, */*\r\n"
           "Accept-Charset: utf8\r\n"
           "Accept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
}

// Sets proxy variables for as long as it lives; a client that heeded them would go to a port
// where nothing listens.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(std::uint16_t deadPort) {
        const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(deadPort);
        for (const char* name : names)
            qputenv(name, proxy);
    }
    ~ProxyEnvironment() {
        for (const char* name : names)
            qunsetenv(name);
    }

private:
    static constexpr const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
};

} // namespace

class ConversionCommand : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<TForm1> form;

    template <class T> T* control(const char* name) {
        auto* w = form->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QLineEdit* edit(const char* name) { return control<QLineEdit>(name); }
    QString status() { return control<QStatusBar>("StatusBar1")->currentMessage(); }

    void makeForm(const QString& host) {
        AppSettings s = defaultSettings();
        s.geoconvHost = host;
        s.accessKey = accessKey;
        form = std::make_unique<TForm1>(s);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Marks that show whether the command touched the outputs and the status line.
        edit("Edit1")->setText(QStringLiteral("old x"));
        edit("Edit2")->setText(QStringLiteral("old y"));
        control<QStatusBar>("StatusBar1")->showMessage(earlierMessage);
    }

    Outcome clickConvert() {
        Outcome seen;
        ModalCloser closer([&](QMessageBox* box) {
            seen.boxShown = true;
            seen.icon = box->icon();
            seen.caption = box->windowTitle();
            seen.text = box->text();
        });
        // The request runs off the window's thread; its outcome is shown once it is back.
        auto* runner = control<GeoconvRunner>("IdHTTP1");
        QSignalSpy finished(runner, &GeoconvRunner::finished);
        QTest::mouseClick(control<QPushButton>("SpeedButton3"), Qt::LeftButton);
        if (runner->busy() && !finished.wait(30000))
            qFatal("the conversion did not end");
        return seen;
    }

    // The failure report, not the warning dialog, with exactly this text.
    static void verifyReport(const Outcome& seen, const QString& text) {
        QVERIFY2(seen.boxShown, "no failure report");
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.caption, QCoreApplication::applicationName());
        QCOMPARE(seen.text, text);
        QVERIFY(!seen.text.contains(accessKey));
    }

private slots:
    void init() {
        server = std::make_unique<LoopbackHttpServer>();
        makeForm(QString::fromStdString(server->hostSetting()));
    }
    void cleanup() {
        form.reset();
        server.reset();
    }

    void emptyFieldWarns_data() {
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::newRow("longitude empty") << ""
                                         << "22.677628";
        QTest::newRow("latitude empty") << "113.804955"
                                        << "";
        QTest::newRow("both empty") << ""
                                    << "";
    }
    void emptyFieldWarns() {
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        edit("Edit4")->setText(longitude);
        edit("Edit5")->setText(latitude);
        const Outcome seen = clickConvert();
        QVERIFY(seen.boxShown);
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.caption, QString("Warning"));
        QCOMPARE(seen.text, QString("请输入完整的经纬度！"));
        QCOMPARE(server->connectionCount(), std::size_t(0));
        QCOMPARE(edit("Edit1")->text(), QString("old x"));
        QCOMPARE(edit("Edit2")->text(), QString("old y"));
        QCOMPARE(status(), earlierMessage);
    }

    // The request as it reaches the server, byte for byte, with proxy variables set around it.
    void requestBytes_data() {
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QByteArray>("coords");
        QTest::newRow("default texts") << "113.804955"
                                       << "22.677628" << QByteArray("113.804955,22.677628");
        // Only an empty text counts as missing; spaces go, encoded.
        QTest::newRow("spaces") << "   "
                                << " 22.6 " << QByteArray("%20%20%20,%2022.6%20");
        QTest::newRow("delimiters and Chinese") << "113.8&to=6"
                                                << "纬" << QByteArray("113.8%26to%3D6,%E7%BA%AC");
    }
    void requestBytes() {
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        QFETCH(QByteArray, coords);
        const RefusingPort deadProxy;
        const ProxyEnvironment proxies(deadProxy.port());
        server->enqueue(LoopbackHttpServer::okJson(R"({"status":0,"result":[{"x":1,"y":2}]})"));
        edit("Edit4")->setText(longitude);
        edit("Edit5")->setText(latitude);
        const Outcome seen = clickConvert();
        QVERIFY2(!seen.boxShown, qPrintable(seen.text));
        QCOMPARE(server->connectionCount(), std::size_t(1));
        QCOMPARE(QByteArray::fromStdString(server->exchanges()[0].request),
                 requestFor(coords) + "\r\n");
        QCOMPARE(edit("Edit1")->text(), QString("1.000000"));
    }

    // Successful replies: what the two fields, the status line and the failure report show.
    void successfulReply_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<QString>("edit2");
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<QString>("failure"); // empty: no report
        const QString old1 = "old x", old2 = "old y";
        const QString notANumberEmpty = "'' is not a valid floating point value.";
        QTest::newRow("one result")
            << QByteArray(R"({"status":0,"result":[{"x":113.81659613041,"y":22.680435012345}]})")
            << "113.816596"
            << "22.680435" << earlierMessage << "";
        QTest::newRow("two results")
            << QByteArray(R"({"status":0,"result":[{"x":1.1,"y":2.2},{"x":3.3,"y":4.4}]})")
            << "1.100000" << old2 << earlierMessage
            << "'2.2}' is not a valid floating point value.";
        QTest::newRow("y before x") << QByteArray(R"({"y":22.6,"x":113.8})") << "113.800000"
                                    << "22.600000" << earlierMessage << "";
        QTest::newRow("quoted values") << QByteArray(R"({"x":"113.8","y":"22.6"})") << "113.800000"
                                       << "22.600000" << earlierMessage << "";
        QTest::newRow("spaces around values")
            << QByteArray(R"({"x": 113.8 , "y" : 22.6 })") << "113.800000"
            << "22.600000" << earlierMessage << "";
        QTest::newRow("empty values")
            << QByteArray(R"({"x":,"y":})") << old1 << old2 << earlierMessage << notANumberEmpty;
        QTest::newRow("comma inside a quoted value")
            << QByteArray(R"({"x":"1,5","y":1})") << "1.000000"
            << "1.000000" << earlierMessage << "";
        QTest::newRow("nested object")
            << QByteArray(R"({"x":{"v":1},"y":2})") << old1 << old2 << earlierMessage
            << "'{v:1}' is not a valid floating point value.";
        QTest::newRow("null and true")
            << QByteArray(R"({"x":null,"y":true})") << old1 << old2 << earlierMessage
            << "'null' is not a valid floating point value.";
        QTest::newRow("number then true")
            << QByteArray(R"({"x":5,"y":true})") << "5.000000" << old2 << earlierMessage
            << "'true' is not a valid floating point value.";
        QTest::newRow("key first seen as a value")
            << QByteArray(R"({"name":"x","x":5,"y":6})") << old1 << old2
            << QString::fromUtf8("无间隔符（:）无法获取定位等信息:") + R"({"name":"x","x":5,"y":6})"
            << notANumberEmpty;
        QTest::newRow("keys in upper case")
            << QByteArray(R"({"X":1,"Y":2})") << old1 << old2 << keyMissingY << notANumberEmpty;
        QTest::newRow("empty body")
            << QByteArray() << old1 << old2 << keyMissingY << notANumberEmpty;
        QTest::newRow("cut off after x")
            << QByteArray(R"({"x":1.5)") << old1 << old2 << keyMissingY << notANumberEmpty;
        QTest::newRow("exponent and halfway")
            << QByteArray(R"({"x":1e2,"y":-0.0000005})") << "100.000000"
            << "-0.000001" << earlierMessage << "";
        QTest::newRow("rounds to zero without sign")
            << QByteArray(R"({"x":113.8165965,"y":-0.0000001})") << "113.816597"
            << "0.000000" << earlierMessage << "";
        // A reply in Chinese is decoded, and a message quoting it shows it as it was.
        QTest::newRow("Chinese in the reply") << QByteArray(R"({"状态":"好","x":7})") << "7.000000"
                                              << old2 << keyMissingY << notANumberEmpty;
        // Not UTF-8 (GBK bytes): taken as no reply text at all.
        QTest::newRow("not UTF-8")
            << QByteArray("{\"msg\":\"\xD7\xAA\xBB\xBB\",\"x\":1.5,\"y\":2.5}") << old1 << old2
            << keyMissingY << notANumberEmpty;
    }
    void successfulReply() {
        QFETCH(QByteArray, body);
        QFETCH(QString, edit1);
        QFETCH(QString, edit2);
        QFETCH(QString, statusLine);
        QFETCH(QString, failure);
        server->enqueue(LoopbackHttpServer::okJson(body.toStdString()));
        const Outcome seen = clickConvert();
        if (failure.isEmpty())
            QVERIFY2(!seen.boxShown, qPrintable(seen.text));
        else
            verifyReport(seen, failure);
        QCOMPARE(edit("Edit1")->text(), edit1);
        QCOMPARE(edit("Edit2")->text(), edit2);
        QCOMPARE(status(), statusLine);
    }

    // Failed requests: the report shows the failure, the status line the message for the y key
    // (both keys were looked for in the empty reply), and the outputs keep their texts.
    void failedRequest_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("failure");
        const std::string xy = R"({"x":1,"y":2})";
        QTest::newRow("not found")
            << Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}
            << report("HTTP/1.1 404 Not Found.");
        // The status line as received, whatever its reason phrase.
        QTest::newRow("odd reason phrase")
            << Answer{"HTTP/1.0 503 Busy, try later\r\n\r\n", Ending::Close}
            << report("HTTP/1.0 503 Busy, try later.");
        QTest::newRow("redirect")
            << Answer{"HTTP/1.1 302 Found\r\nLocation: "
                      "http://127.0.0.1:1/geoconv/v1/\r\nContent-Length: 0\r\n\r\n"}
            << report("HTTP/1.1 302 Found.");
        // Success status, but a redirection target: not a success either.
        QTest::newRow("success naming a redirection")
            << Answer{"HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 13\r\n\r\n" + xy}
            << report("HTTP/1.1 200 OK.");
        // Nothing was asked to switch to: the status line is the failure.
        QTest::newRow("switching protocols")
            << Answer{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                      "Upgrade\r\n\r\n"}
            << report("HTTP/1.1 101 Switching Protocols.");
        QTest::newRow("reset") << Answer{"", Ending::Reset}
                               << report("Socket Error # 10054\r\nConnection reset by peer.");
        QTest::newRow("closed before the status line")
            << Answer{"", Ending::Close} << report("Connection Closed Gracefully.");
        // libcurl alone would take this for a 200 reply with an empty body.
        QTest::newRow("closed after half a header")
            << Answer{"HTTP/1.1 200 OK\r\nContent-Ty", Ending::Close}
            << report("Connection Closed Gracefully.");
        QTest::newRow("body shorter than announced")
            << Answer{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + xy, Ending::Close}
            << report("Connection Closed Gracefully.");
        QTest::newRow("reset in the body")
            << Answer{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + xy, Ending::Reset}
            << report("Socket Error # 10054\r\nConnection reset by peer.");
        std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk(64 * 1024, ' ');
        for (int i = 0; i < 160; ++i) // 10 MB and more
            chunked += "10000\r\n" + chunk + "\r\n";
        QTest::newRow("10 MB chunked body")
            << Answer{chunked + "0\r\n\r\n"} << report("Reply body exceeds 1 MiB.");
    }
    void failedRequest() {
        QFETCH(Answer, answer);
        QFETCH(QString, failure);
        server->enqueue(answer);
        const Outcome seen = clickConvert();
        verifyReport(seen, failure);
        QCOMPARE(status(), keyMissingY);
        QCOMPARE(edit("Edit1")->text(), QString("old x"));
        QCOMPARE(edit("Edit2")->text(), QString("old y"));
        // A redirection is not followed: one connection only.
        QCOMPARE(server->connectionCount(), std::size_t(1));
    }

    void refusedConnection() {
        const RefusingPort closed;
        makeForm(QStringLiteral("127.0.0.1:%1").arg(closed.port()));
        const Outcome seen = clickConvert();
        verifyReport(seen, report("Socket Error # 10061\r\nConnection refused."));
        QCOMPARE(status(), keyMissingY);
        QCOMPARE(edit("Edit1")->text(), QString("old x"));
    }

    // A cookie set by one reply goes back, as the last field, with the requests after it.
    void cookiesGoBack() {
        server->enqueue(
            Answer{"HTTP/1.1 200 OK\r\nSet-Cookie: BAIDUID=AB12:FG=1; max-age=31536000; path=/; "
                   "domain=.baidu.com\r\nContent-Length: 13\r\n\r\n{\"x\":1,\"y\":2}"});
        server->enqueue(
            Answer{"HTTP/1.1 404 Not Found\r\nSet-Cookie: second=2\r\nContent-Length: 0\r\n\r\n"});
        server->enqueue(LoopbackHttpServer::okJson(R"({"x":3,"y":4})"));
        const QByteArray request = requestFor("113.804955,22.677628");
        QVERIFY(!clickConvert().boxShown);
        verifyReport(clickConvert(), report("HTTP/1.1 404 Not Found."));
        QVERIFY(!clickConvert().boxShown);
        QTRY_COMPARE(server->connectionCount(), std::size_t(3));
        const auto exchanges = server->exchanges();
        QCOMPARE(QByteArray::fromStdString(exchanges[0].request), request + "\r\n");
        QCOMPARE(QByteArray::fromStdString(exchanges[1].request),
                 request + "Cookie: BAIDUID=AB12:FG=1\r\n\r\n");
        QCOMPARE(QByteArray::fromStdString(exchanges[2].request),
                 request + "Cookie: BAIDUID=AB12:FG=1; second=2\r\n\r\n");
        // Each conversion had its own connection, and each was closed by the client (the
        // server's thread sees the last close a moment after the window has its answer).
        QTRY_VERIFY(std::ranges::all_of(
            server->exchanges(), [](const auto& exchange) { return exchange.clientClosed; }));
        QCOMPARE(edit("Edit1")->text(), QString("3.000000"));
    }

    // A message left by a failed conversion stays through a later successful one.
    void messageStaysAfterSuccess() {
        server->enqueue(Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
        server->enqueue(LoopbackHttpServer::okJson(R"({"x":113.81659613041,"y":22.680435012345})"));
        verifyReport(clickConvert(), report("HTTP/1.1 404 Not Found."));
        QVERIFY(!clickConvert().boxShown);
        QCOMPARE(edit("Edit1")->text(), QString("113.816596"));
        QCOMPARE(edit("Edit2")->text(), QString("22.680435"));
        QCOMPARE(status(), keyMissingY);
    }
};

CORLUNE_TEST_MAIN(ConversionCommand)
#include "tst_conversion_command.moc"
