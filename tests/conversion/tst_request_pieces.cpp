// The pure parts of a conversion request: its target, the host setting, the UTF-8 check of the
// reply, the cookies kept between requests and the messages of a failed transfer.
#include "CookieJar.h"
#include "HttpEndpoint.h"
#include "RequestTarget.h"
#include "TransferOutcome.h"
#include "Utf8.h"

#include <QTest>

#include <cerrno>
#include <vector>

using namespace corlune;

Q_DECLARE_METATYPE(corlune::TransferOutcome)

class RequestPieces : public QObject {
    Q_OBJECT
private slots:
    void percentEncode_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unreserved pass") << QByteArray("AZaz09-._~") << QByteArray("AZaz09-._~");
        QTest::newRow("space") << QByteArray(" 113.8") << QByteArray("%20113.8");
        // Each of these would change the query's meaning if sent as is.
        QTest::newRow("query delimiters")
            << QByteArray("+&=#%?/,") << QByteArray("%2B%26%3D%23%25%3F%2F%2C");
        QTest::newRow("UTF-8 bytes, upper-case hex") << QByteArray("中") << QByteArray("%E4%B8%AD");
        QTest::newRow("control and high bytes")
            << QByteArray("\x01\x7f\xff") << QByteArray("%01%7F%FF");
        QTest::newRow("NUL byte") << QByteArray("\0", 1) << QByteArray("%00");
    }
    void percentEncode() {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(QByteArray::fromStdString(corlune::percentEncode(value.toStdString())), encoded);
    }

    void geoconvTarget_data() {
        QTest::addColumn<QByteArray>("longitude");
        QTest::addColumn<QByteArray>("latitude");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("default position")
            << QByteArray("113.804955") << QByteArray("22.677628")
            << QByteArray("abcDEF0123456789abcDEF0123456789")
            << QByteArray(
                   "/geoconv/v1/"
                   "?coords=113.804955,22.677628&from=1&to=5&ak=abcDEF0123456789abcDEF0123456789");
        // Only the ',' between the two coordinates is written as it is.
        QTest::newRow("comma inside a coordinate")
            << QByteArray("1,2") << QByteArray("3") << QByteArray("k")
            << QByteArray("/geoconv/v1/?coords=1%2C2,3&from=1&to=5&ak=k");
        // A key cannot bring parameters of its own.
        QTest::newRow("key with delimiters")
            << QByteArray("1") << QByteArray("2") << QByteArray("k&to=6")
            << QByteArray("/geoconv/v1/?coords=1,2&from=1&to=5&ak=k%26to%3D6");
    }
    void geoconvTarget() {
        QFETCH(QByteArray, longitude);
        QFETCH(QByteArray, latitude);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, target);
        QCOMPARE(QByteArray::fromStdString(corlune::geoconvTarget(
                     longitude.toStdString(), latitude.toStdString(), key.toStdString())),
                 target);
    }

    // A batch: the numbers in their shortest exact text, the whole list one percent-encoded value.
    void geoconvBatchTarget_data() {
        QTest::addColumn<QList<double>>("numbers"); // x, y, x, y...
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("one position")
            << QList<double>{113.804955, 22.677628} << 1 << 5 << QByteArray("k")
            << QByteArray(
                   "/geoconv/v1/?coords=113.804955%2C22.677628&from=1&to=5&ak=k&output=json");
        QTest::newRow("two positions, exponent, other systems")
            << QList<double>{116.404, 39.915, 0.1, -2.5e-7} << 3 << 6 << QByteArray("k")
            << QByteArray("/geoconv/v1/?coords=116.404%2C39.915%3B0.1%2C-2.5e-07&from=3&to=6&ak=k"
                          "&output=json");
        QTest::newRow("key with delimiters")
            << QList<double>{1, 2} << 1 << 5 << QByteArray("k&to=6")
            << QByteArray("/geoconv/v1/?coords=1%2C2&from=1&to=5&ak=k%26to%3D6&output=json");
    }
    void geoconvBatchTarget() {
        QFETCH(QList<double>, numbers);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, target);
        std::vector<formats::Point> batch;
        for (qsizetype i = 0; i + 1 < numbers.size(); i += 2)
            batch.push_back({numbers[i], numbers[i + 1]});
        QCOMPARE(QByteArray::fromStdString(
                     corlune::geoconvBatchTarget(batch, from, to, key.toStdString())),
                 target);
    }

    void hostSetting_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host alone") << "api.map.baidu.com" << true << "api.map.baidu.com" << 80;
        QTest::newRow("host and port") << "127.0.0.1:8080" << true << "127.0.0.1" << 8080;
        QTest::newRow("IPv6 alone") << "[::1]" << true << "[::1]" << 80;
        QTest::newRow("IPv6 and port") << "[::1]:81" << true << "[::1]" << 81;
        QTest::newRow("highest port") << "h:65535" << true << "h" << 65535;
        QTest::newRow("empty") << "" << false << "" << 0;
        QTest::newRow("port alone") << ":80" << false << "" << 0;
        QTest::newRow("empty port") << "h:" << false << "" << 0;
        QTest::newRow("port zero") << "h:0" << false << "" << 0;
        QTest::newRow("port too large") << "h:65536" << false << "" << 0;
        QTest::newRow("port not a number") << "h:8o" << false << "" << 0;
        QTest::newRow("port with sign") << "h:+80" << false << "" << 0;
    }
    void hostSetting() {
        QFETCH(QString, setting);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<HttpEndpoint> endpoint = parseHostSetting(setting.toStdString());
        QCOMPARE(endpoint.has_value(), valid);
        if (valid) {
            QCOMPARE(QString::fromStdString(endpoint->host), host);
            QCOMPARE(int(endpoint->port), port);
        }
    }

    void wellFormedUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("wellFormed");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ASCII") << QByteArray(R"({"x":1})") << true;
        QTest::newRow("Chinese") << QByteArray("转换成功") << true;
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
        QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("cut off at the end") << QByteArray("ok\xE4\xB8") << false;
        QTest::newRow("continuation missing") << QByteArray("\xE4\x41\xAD") << false;
        QTest::newRow("stray continuation") << QByteArray("a\x80") << false;
        QTest::newRow("overlong two bytes") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("invalid lead") << QByteArray("\xFF") << false;
        QTest::newRow("GBK text") << QByteArray("\xD7\xAA\xBB\xBB") << false;
    }
    void wellFormedUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, wellFormed);
        QCOMPARE(isWellFormedUtf8(std::string_view(bytes.constData(), bytes.size())), wellFormed);
    }

    void cookieJar() {
        CookieJar jar;
        QVERIFY(!jar.cookieFieldFor("api.map.baidu.com"));
        jar.store(
            "api.map.baidu.com",
            "BAIDUID=AB12:FG=1; expires=Thu, 31-Dec-37 23:55:55 GMT; path=/; domain=.baidu.com");
        jar.store("api.map.baidu.com", " second = two ");
        jar.store("api.map.baidu.com", "no-equals-sign");
        jar.store("api.map.baidu.com", "=nameless");
        QCOMPARE(jar.cookieFieldFor("api.map.baidu.com").value_or("-"),
                 "BAIDUID=AB12:FG=1; second=two");
        // The same name replaces the value and keeps its place.
        jar.store("API.map.baidu.com", "BAIDUID=CD34");
        QCOMPARE(jar.cookieFieldFor("api.map.baidu.com").value_or("-"), "BAIDUID=CD34; second=two");
        // A cookie goes back only to the host whose reply set it.
        QVERIFY(!jar.cookieFieldFor("127.0.0.1"));
    }

    // Failures that a loopback server cannot cause, and the precedence between the parts.
    void transferMessages_data() {
        QTest::addColumn<TransferOutcome>("outcome");
        QTest::addColumn<QByteArray>("message"); // empty: success
        const auto failed = [](CURLcode code, long osErrno = 0) {
            TransferOutcome o;
            o.code = code;
            o.osErrno = osErrno;
            return o;
        };
        const auto replied = [](int status, const char* line, CURLcode code = CURLE_OK) {
            TransferOutcome o;
            o.code = code;
            o.headerComplete = true;
            o.status = status;
            o.statusLine = line;
            return o;
        };
        QTest::newRow("host not found") << failed(CURLE_COULDNT_RESOLVE_HOST)
                                        << QByteArray("Socket Error # 11001\r\nHost not found.");
        QTest::newRow("time limit") << failed(CURLE_OPERATION_TIMEDOUT)
                                    << QByteArray("Socket Error # 10060\r\nConnection timed out.");
        QTest::newRow("refused") << failed(CURLE_COULDNT_CONNECT, ECONNREFUSED)
                                 << QByteArray("Socket Error # 10061\r\nConnection refused.");
        QTest::newRow("no route") << failed(CURLE_COULDNT_CONNECT, EHOSTUNREACH)
                                  << QByteArray("Socket Error # 10065\r\nNo route to host.");
        QTest::newRow("network unreachable")
            << failed(CURLE_COULDNT_CONNECT, ENETUNREACH)
            << QByteArray("Socket Error # 10051\r\nNetwork is unreachable.");
        QTest::newRow("network down") << failed(CURLE_COULDNT_CONNECT, ENETDOWN)
                                      << QByteArray("Socket Error # 10050\r\nNetwork is down.");
        QTest::newRow("connect timed out by the system")
            << failed(CURLE_COULDNT_CONNECT, ETIMEDOUT)
            << QByteArray("Socket Error # 10060\r\nConnection timed out.");
        QTest::newRow("reset while receiving")
            << failed(CURLE_RECV_ERROR, ECONNRESET)
            << QByteArray("Socket Error # 10054\r\nConnection reset by peer.");
        QTest::newRow("reset while sending")
            << failed(CURLE_SEND_ERROR, EPIPE)
            << QByteArray("Socket Error # 10054\r\nConnection reset by peer.");
        QTest::newRow("closed before any reply")
            << failed(CURLE_GOT_NOTHING) << QByteArray("Connection Closed Gracefully.");
        QTest::newRow("body cut short")
            << failed(CURLE_PARTIAL_FILE) << QByteArray("Connection Closed Gracefully.");
        // libcurl calls a header cut off by the server's close a success.
        QTest::newRow("header cut short")
            << failed(CURLE_OK) << QByteArray("Connection Closed Gracefully.");
        TransferOutcome tooLarge = replied(200, "HTTP/1.1 200 OK", CURLE_WRITE_ERROR);
        tooLarge.bodyTooLarge = true;
        QTest::newRow("body too large") << tooLarge << QByteArray("Reply body exceeds 1 MiB.");
        QTest::newRow("other failure keeps libcurl's text")
            << failed(CURLE_WEIRD_SERVER_REPLY)
            << QByteArray(curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY));
        // The body of a refused request is not read: the status line decides.
        QTest::newRow("refused by status, body not read")
            << replied(404, "HTTP/1.1 404 Not Found", CURLE_WRITE_ERROR)
            << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("first success status") << replied(200, "HTTP/1.1 200 OK") << QByteArray();
        QTest::newRow("last success status") << replied(299, "HTTP/1.1 299 Odd") << QByteArray();
        QTest::newRow("first status past success") << replied(300, "HTTP/1.1 300 Multiple Choices")
                                                   << QByteArray("HTTP/1.1 300 Multiple Choices");
        TransferOutcome redirect = replied(201, "HTTP/1.1 201 Created");
        redirect.redirects = true;
        QTest::newRow("success status naming a redirection")
            << redirect << QByteArray("HTTP/1.1 201 Created");
    }
    void transferMessages() {
        QFETCH(TransferOutcome, outcome);
        QFETCH(QByteArray, message);
        const auto verdict = judgeTransfer(outcome);
        QCOMPARE(verdict ? QByteArray() : QByteArray::fromStdString(verdict.error()), message);
    }

    void socketErrorWithoutText() {
        QCOMPARE(QByteArray::fromStdString(socketErrorMessage(10099)),
                 QByteArray("Socket Error # 10099\r\n"));
    }
};

QTEST_APPLESS_MAIN(RequestPieces)
#include "tst_request_pieces.moc"
