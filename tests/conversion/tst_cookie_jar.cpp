// The cookies that replies set, as the next request sends them back, through the HTTP client and
// a real server on loopback. In the spirit of RFC 6265 (sections 5.2, 5.3 and 6.1): deletion by
// Max-Age and Expires honoured, a cookie with a control character ignored entirely, at most 50
// cookies of at most 4096 bytes per host, and nothing taken from a chunked body's trailer.
#include "HttpClient.h"
#include "LoopbackHttpServer.h"

#include <QTest>

#include <optional>
#include <string>
#include <vector>

using namespace corlune;

namespace {

std::string replyWith(const std::string& headerLines) {
    return "HTTP/1.1 200 OK\r\n" + headerLines + "Content-Length: 2\r\n\r\nok";
}

std::string setCookies(const std::vector<std::string>& values) {
    std::string lines;
    for (const std::string& value : values)
        lines += "Set-Cookie: " + value + "\r\n";
    return lines;
}

// The value of the Cookie field in `request`, or "(none)".
QByteArray cookieField(const std::string& request) {
    const std::string name = "\r\nCookie: ";
    const std::size_t start = request.find(name);
    if (start == std::string::npos)
        return "(none)";
    const std::size_t from = start + name.size();
    return QByteArray::fromStdString(request.substr(from, request.find("\r\n", from) - from));
}

// Serves `replies` in turn to one client, then one more request: what that request sent back.
std::string requestAfter(const std::vector<std::string>& replies) {
    LoopbackHttpServer server;
    for (const std::string& reply : replies)
        server.enqueue({reply, LoopbackHttpServer::Ending::WaitForClientClose});
    server.enqueue(LoopbackHttpServer::okJson("{}"));
    HttpClient client;
    const HttpEndpoint endpoint = *parseHostSetting(server.hostSetting());
    for (std::size_t i = 0; i <= replies.size(); ++i)
        static_cast<void>(client.get(endpoint, "/", {}));
    const auto exchanges = server.exchanges();
    return exchanges.size() == replies.size() + 1 ? exchanges.back().request : std::string();
}

std::vector<std::string> numberedCookies(int first, int count, std::size_t valueBytes) {
    std::vector<std::string> cookies;
    for (int i = first; i < first + count; ++i)
        cookies.push_back("c" + std::to_string(i) + "=" + std::string(valueBytes, 'v'));
    return cookies;
}

} // namespace

class CookieJarTest : public QObject {
    Q_OBJECT
private slots:
    // Each row: the Set-Cookie values of a first reply and of a second, and what goes back then.
    void setCookieRules_data() {
        QTest::addColumn<QByteArrayList>("first");
        QTest::addColumn<QByteArrayList>("second");
        QTest::addColumn<QByteArray>("sentBack");
        const QByteArrayList ab = {"a=1", "b=2"};
        QTest::newRow("kept, and replaced by name")
            << ab << QByteArrayList{"a=3"} << QByteArray("a=3; b=2");
        QTest::newRow("Max-Age=0 deletes")
            << ab << QByteArrayList{"a=x; Max-Age=0"} << QByteArray("b=2");
        QTest::newRow("negative Max-Age deletes")
            << ab << QByteArrayList{"a=x; max-age=-1"} << QByteArray("b=2");
        QTest::newRow("past Expires deletes")
            << ab << QByteArrayList{"a=x; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}
            << QByteArray("b=2");
        QTest::newRow("future Expires keeps")
            << ab << QByteArrayList{"a=4; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}
            << QByteArray("a=4; b=2");
        QTest::newRow("Max-Age wins over a past Expires")
            << ab << QByteArrayList{"a=5; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=3600"}
            << QByteArray("a=5; b=2");
        QTest::newRow("unreadable Max-Age ignored")
            << ab << QByteArrayList{"a=6; Max-Age=soon"} << QByteArray("a=6; b=2");
        QTest::newRow("set already expired")
            << QByteArrayList{"a=1; Max-Age=0"} << QByteArrayList{} << QByteArray("(none)");
        // A bare CR inside the field would go back as a header line break of its own.
        QTest::newRow("bare CR") << QByteArrayList{"a=b\rX-Injected: yes", "c=3"}
                                 << QByteArrayList{} << QByteArray("c=3");
        QTest::newRow("control character in an attribute")
            << QByteArrayList{"a=1; Path=/\x01"} << QByteArrayList{} << QByteArray("(none)");
        QTest::newRow("DEL") << QByteArrayList{"a=1\x7f"} << QByteArrayList{}
                             << QByteArray("(none)");
        QTest::newRow("a control character does not delete")
            << ab << QByteArrayList{"a=\x02; Max-Age=0"} << QByteArray("a=1; b=2");
        QTest::newRow("4096 bytes kept") << QByteArrayList{"a=" + QByteArray(4094, 'v')}
                                         << QByteArrayList{} << "a=" + QByteArray(4094, 'v');
        QTest::newRow("4097 bytes with attributes ignored")
            << QByteArrayList{"a=" + QByteArray(4083, 'v') + "; Path=/abcd"} << QByteArrayList{}
            << QByteArray("(none)");
    }
    void setCookieRules() {
        QFETCH(QByteArrayList, first);
        QFETCH(QByteArrayList, second);
        QFETCH(QByteArray, sentBack);
        const auto values = [](const QByteArrayList& list) {
            std::vector<std::string> result;
            for (const QByteArray& value : list)
                result.push_back(value.toStdString());
            return result;
        };
        const std::string request = requestAfter(
            {replyWith(setCookies(values(first))), replyWith(setCookies(values(second)))});
        QVERIFY(!request.empty());
        QCOMPARE(cookieField(request), sentBack);
        QVERIFY2(request.find("X-Injected") == std::string::npos, request.c_str());
    }

    // 60 new 900-byte cookies in each of four replies: the latest 50 go back, not 240.
    void atMostFiftyPerHost() {
        std::vector<std::string> replies;
        for (int round = 0; round < 4; ++round)
            replies.push_back(replyWith(setCookies(numberedCookies(round * 60, 60, 900))));
        const std::string request = requestAfter(replies);
        QVERIFY(!request.empty());
        std::string expected;
        for (const std::string& cookie : numberedCookies(190, 50, 900))
            expected += (expected.empty() ? "" : "; ") + cookie;
        QCOMPARE(cookieField(request), QByteArray::fromStdString(expected));
    }

    // A cookie replaced later counts as set later: the one kept up to date is not the one to go.
    void replacedCookieStaysLongest() {
        std::vector<std::string> first = numberedCookies(0, 50, 1);
        std::vector<std::string> second = {"c0=fresh"};
        std::vector<std::string> third = numberedCookies(50, 1, 1);
        const std::string request =
            requestAfter({replyWith(setCookies(first)), replyWith(setCookies(second)),
                          replyWith(setCookies(third))});
        const QByteArray field = cookieField(request);
        QVERIFY2(field.startsWith("c0=fresh; c2=v"), field.constData());
        QVERIFY2(field.endsWith("; c50=v"), field.constData());
    }

    // Trailer fields come after the body, where the server's header can no longer be judged.
    void trailerSetCookieIgnored() {
        const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                    "Trailer: Set-Cookie\r\nSet-Cookie: head=1\r\n\r\n"
                                    "2\r\nok\r\n0\r\nSet-Cookie: trailer=1\r\n\r\n";
        const std::string request = requestAfter({chunked});
        QVERIFY(!request.empty());
        QCOMPARE(cookieField(request), QByteArray("head=1"));
    }
};

QTEST_APPLESS_MAIN(CookieJarTest)
#include "tst_cookie_jar.moc"
