// The HTTP client and the conversion request against a real server on loopback, for what needs
// a limit of the test's own or looks at the connection itself.
#include "GeoconvRequest.h"
#include "HttpClient.h"
#include "LoopbackHttpServer.h"
#include "TransferOutcome.h"
#include "TryPatience.h"

#include <QTest>

using namespace corlune;
using Ending = LoopbackHttpServer::Ending;

namespace {

GeoconvService service(const LoopbackHttpServer& server) {
    return {server.hostSetting(), "Key0123456789abcdefABCDEF0123456"};
}

std::string chunkedBody(std::size_t total) {
    const std::string chunk(64 * 1024, 'a');
    std::string body;
    for (std::size_t sent = 0; sent < total; sent += chunk.size())
        body += "10000\r\n" + chunk + "\r\n";
    return body + "0\r\n\r\n";
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT
private slots:
    // The test's own short limit; the client gives up and says so, and the connection goes.
    void serverThatNeverAnswers() {
        LoopbackHttpServer server;
        server.enqueue({"", Ending::WaitForClientClose});
        HttpClient client({std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
        const auto reply = fetchGeoconvReply(client, service(server), "113.8", "22.6");
        QVERIFY(!reply);
        QCOMPARE(QByteArray::fromStdString(reply.error()),
                 QByteArray("Socket Error # 10060\r\nConnection timed out."));
        QTRY_VERIFY(!server.exchanges().empty() && server.exchanges().front().clientClosed);
    }

    // A server that sends its header and then stalls: the limit covers the whole request.
    void serverThatStallsInTheBody() {
        LoopbackHttpServer server;
        server.enqueue(
            {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"x\":", Ending::WaitForClientClose});
        HttpClient client({std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
        const auto reply = fetchGeoconvReply(client, service(server), "113.8", "22.6");
        QVERIFY(!reply);
        QCOMPARE(QByteArray::fromStdString(reply.error()),
                 QByteArray("Socket Error # 10060\r\nConnection timed out."));
    }

    void bodyLimit_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        const std::string mib(maxReplyBodyBytes, 'a');
        QTest::newRow("exactly 1 MiB")
            << QByteArray::fromStdString("HTTP/1.1 200 OK\r\nContent-Length: " +
                                         std::to_string(mib.size()) + "\r\n\r\n" + mib)
            << true;
        QTest::newRow("one byte more")
            << QByteArray::fromStdString("HTTP/1.1 200 OK\r\nContent-Length: " +
                                         std::to_string(mib.size() + 1) + "\r\n\r\n" + mib + "a")
            << false;
        // A chunked body announces no length; the limit must hold all the same.
        QTest::newRow("10 MB chunked")
            << QByteArray::fromStdString("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                         chunkedBody(10'000'000))
            << false;
    }
    void bodyLimit() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        LoopbackHttpServer server;
        server.enqueue({answer.toStdString(), Ending::WaitForClientClose});
        HttpClient client;
        const auto reply = client.get(*parseHostSetting(server.hostSetting()), "/", {});
        if (accepted) {
            QVERIFY2(reply.has_value(), reply ? "" : reply.error().c_str());
            QCOMPARE(reply->size(), maxReplyBodyBytes);
        } else {
            QVERIFY(!reply);
            QCOMPARE(QByteArray::fromStdString(reply.error()),
                     QByteArray("Reply body exceeds 1 MiB."));
        }
        QTRY_VERIFY(server.exchanges().front().clientClosed);
    }

    // The server keeps every connection open; the client must close it each time itself.
    void connectionClosedAfterEveryRequest_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("success") << QByteArray::fromStdString(
                                        LoopbackHttpServer::okJson(R"({"x":1,"y":2})").bytes)
                                 << true;
        QTest::newRow("not found")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno\n") << false;
        QTest::newRow("redirect")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n")
            << false;
    }
    void connectionClosedAfterEveryRequest() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, succeeds);
        LoopbackHttpServer server;
        server.setStandingAnswer({answer.toStdString(), Ending::WaitForClientClose});
        HttpClient client;
        for (int i = 0; i < 2; ++i)
            QCOMPARE(fetchGeoconvReply(client, service(server), "1", "2").has_value(), succeeds);
        QTRY_COMPARE(server.connectionCount(), std::size_t(2));
        QTRY_VERIFY(server.exchanges()[0].clientClosed && server.exchanges()[1].clientClosed);
    }

    // A batch client keeps its connection for the next request; when the host closes it after
    // a reply (or resets it), the next request opens a new one and still gets its answer.
    void keptConnectionReusedAndReplaced_data() {
        QTest::addColumn<int>("ending");
        QTest::addColumn<std::size_t>("connections");
        QTest::newRow("kept by the host") << int(Ending::WaitForClientClose) << std::size_t(1);
        QTest::newRow("closed by the host") << int(Ending::Close) << std::size_t(3);
    }
    void keptConnectionReusedAndReplaced() {
        QFETCH(int, ending);
        QFETCH(std::size_t, connections);
        LoopbackHttpServer server;
        server.setStandingAnswer(
            {LoopbackHttpServer::okJson(R"({"x":1,"y":2})").bytes, Ending(ending)});
        HttpClient client(HttpTimeouts{}, HttpConnection::KeptOpen);
        for (int i = 0; i < 3; ++i)
            QVERIFY(fetchGeoconvReply(client, service(server), "1", "2").has_value());
        QCOMPARE(server.requestCount(), std::size_t(3));
        QCOMPARE(server.connectionCount(), connections);
    }

    // An informational header block comes before the reply's own; the last block decides.
    void informationalBlockBeforeTheReply_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("then success")
            << QByteArray(
                   "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << QByteArray("ok");
        QTest::newRow("then not found") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 "
                                                      "Not Found\r\nContent-Length: 0\r\n\r\n")
                                        << QByteArray("HTTP/1.1 404 Not Found");
    }
    void informationalBlockBeforeTheReply() {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, result);
        LoopbackHttpServer server;
        server.enqueue({answer.toStdString(), Ending::WaitForClientClose});
        HttpClient client;
        const auto reply = client.get(*parseHostSetting(server.hostSetting()), "/", {});
        QCOMPARE(QByteArray::fromStdString(reply ? *reply : reply.error()), result);
    }

    // A reply that is not UTF-8 is taken as no reply text at all, never as part of one.
    void replyNotUtf8GivesEmptyText() {
        LoopbackHttpServer server;
        server.enqueue(
            LoopbackHttpServer::okJson("{\"x\":1.5,\"y\":2.5,\"msg\":\"\xD7\xAA\xBB\xBB\"}"));
        HttpClient client;
        const auto reply = fetchGeoconvReply(client, service(server), "1", "2");
        QVERIFY(reply.has_value());
        QCOMPARE(QByteArray::fromStdString(*reply), QByteArray());
    }

    // A host setting that names no host sends nothing.
    void unusableHostSetting() {
        LoopbackHttpServer server;
        HttpClient client;
        const auto reply = fetchGeoconvReply(
            client, {"127.0.0.1:" + std::to_string(server.port()) + "x", "k"}, "1", "2");
        QVERIFY(!reply);
        QCOMPARE(QByteArray::fromStdString(reply.error()),
                 QByteArray("Socket Error # 11001\r\nHost not found."));
        QCOMPARE(server.connectionCount(), std::size_t(0));
    }
};

QTEST_APPLESS_MAIN(HttpClientTest)
#include "tst_http_client.moc"
