// The HTTP path of "=>" against servers that misbehave on purpose, on loopback: it must end every
// request with the right message, never hang on a slow or endless server, never hold more of a
// reply than its limit, and keep a flat memory profile over many conversions.
#include "FaultServer.h"
#include "GeoconvCommand.h"
#include "ProcessMemory.h"
#include "TransferOutcome.h"

#include <QTest>

#include <array>

using namespace std::chrono_literals;
using Connection = FaultServer::Connection;

namespace {

const std::string goodBody = R"({"status":0,"result":[{"x":113.81659613041,"y":22.680435012345}]})";
const std::string goodReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
    std::to_string(goodBody.size()) + "\r\n\r\n" + goodBody;
const std::string yKeyMissing = "无关键字：\"y\",无法获取定位等信息:";
constexpr std::uint64_t hundredMegabytes = 100ull << 20;

corlune::GeoconvService serviceAt(const FaultServer& server) {
    return {server.hostSetting(), "0123456789abcdefghijABCDEFGHIJ01"};
}

double mebibytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

// Sends `bytes` over and over until the client leaves; a client that never leaves is stopped at
// the cap, so a hang shows as a failure instead.
void sendEndlessly(Connection& connection, std::string_view bytes,
                   std::uint64_t cap = 4 * hundredMegabytes) {
    while (connection.bytesSent() < cap && connection.send(bytes)) {
    }
}

// What a failed request leaves: the failure's message, the key-missing message of the y key on
// the status line (both scans ran on the empty reply), and no new field text.
void verifyFailedRequest(const corlune::GeoconvOutcome& outcome, const std::string& message) {
    QVERIFY2(outcome.failure.has_value(), "the request succeeded");
    QCOMPARE(QByteArray::fromStdString(*outcome.failure), QByteArray::fromStdString(message));
    QCOMPARE(QByteArray::fromStdString(outcome.lastStatusMessage().value_or("(none)")),
             QByteArray::fromStdString(yKeyMissing));
    QVERIFY(!outcome.longitude && !outcome.latitude);
}

std::string hugeChunkedBody() {
    return std::string(64 << 10, ' ');
}

} // namespace

class HttpFaults : public QObject {
    Q_OBJECT
private slots:
    // One byte a second, wherever the reply is: the whole-request limit ends it, and only then.
    // The limit is short here so the test stays short; the window's is 15 s.
    void trickleRunsOutOfTime_data() {
        QTest::addColumn<int>("sentAtOnce");
        QTest::newRow("in the status line") << 0;
        QTest::newRow("in the header")
            << static_cast<int>(std::string_view("HTTP/1.1 200 OK\r\n").size());
        QTest::newRow("in the body") << static_cast<int>(goodReply.size() - goodBody.size());
    }
    void trickleRunsOutOfTime() {
        QFETCH(int, sentAtOnce);
        FaultServer server([&](Connection& c, std::size_t) {
            if (!c.readRequest() || !c.send(std::string_view(goodReply).substr(0, sentAtOnce)))
                return;
            for (std::size_t i = static_cast<std::size_t>(sentAtOnce); i < goodReply.size(); ++i) {
                if (!c.pause(1s) || !c.send(goodReply.substr(i, 1)))
                    return;
            }
        });
        corlune::HttpClient client(corlune::HttpTimeouts{1000ms, 2500ms});
        const corlune::GeoconvOutcome outcome =
            corlune::runGeoconvCommand(client, serviceAt(server), "113.8", "22.6");
        verifyFailedRequest(outcome, corlune::socketErrorMessage(10060));

        const auto finished = server.waitForFinished(1);
        QVERIFY2(finished, "the server's side did not end");
        QVERIFY2(finished->clientGone, "the client waited for the whole trickle");
        QVERIFY(finished->bytesSent < goodReply.size());
    }

    // A status line is the server's text: one that echoes the request shows the key as "***",
    // its control bytes and malformed UTF-8 escaped, and its length cut.
    void statusLineShownSafely_data() {
        QTest::addColumn<QByteArray>("reason"); // after "HTTP/1.1 400 "; "<request>": the line
        QTest::addColumn<QByteArray>("shown");  // what the failure must hold
        QTest::newRow("key echoed in the status line")
            << QByteArray("<request>") << QByteArray("&to=5&ak=*** HTTP/1.1");
        QTest::newRow("escape sequence") << QByteArray("Bad \x1b[2J\x1b]0;x\x07")
                                         << QByteArray("HTTP/1.1 400 Bad \\x1b[2J\\x1b]0;x\\x07");
        QTest::newRow("invalid UTF-8")
            << QByteArray("Bad \xff\xc3") << QByteArray("Bad \\xff\\xc3");
        QTest::newRow("over-long") << QByteArray(8000, 'A') << QByteArray("AAA...");
    }
    void statusLineShownSafely() {
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, shown);
        FaultServer server([&](Connection& c, std::size_t) {
            if (!c.readRequest())
                return;
            const std::string requestLine = c.request().substr(0, c.request().find("\r\n"));
            const std::string said = reason == "<request>" ? requestLine : reason.toStdString();
            c.send("HTTP/1.1 400 " + said + "\r\nContent-Length: 0\r\n\r\n");
        });
        corlune::HttpClient client;
        const corlune::GeoconvOutcome outcome =
            corlune::runGeoconvCommand(client, serviceAt(server), "113.8", "22.6");
        QVERIFY2(outcome.failure.has_value(), "the request succeeded");
        const QByteArray failure = QByteArray::fromStdString(*outcome.failure);
        QVERIFY2(failure.contains(shown), failure.constData());
        const std::string key = serviceAt(server).accessKey;
        QVERIFY2(!failure.contains(QByteArray::fromStdString(key)), failure.constData());
        QVERIFY2(failure.size() <= int(corlune::maxShownStatusLine) + 3, failure.constData());
        for (const char c : failure)
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, failure.constData());
        QVERIFY2(QString::fromUtf8(failure).toUtf8() == failure, failure.constData());
    }

    // A header that never ends must not be read forever, nor into memory without bound.
    void endlessHeaderFails_data() {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("repeated");
        QTest::newRow("header fields without end")
            << QByteArray("HTTP/1.1 200 OK\r\n")
            << QByteArray("X-Filler: ") + QByteArray(1000, 'a') + QByteArray("\r\n");
        QTest::newRow("one field line without end")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Endless: ") << QByteArray(64 << 10, 'a');
        QTest::newRow("status line without end")
            << QByteArray("HTTP/1.1 200 ") << QByteArray(64 << 10, 'O');
    }
    void endlessHeaderFails() {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, repeated);
        FaultServer server([&](Connection& c, std::size_t) {
            if (c.readRequest() && c.send(start.toStdString()))
                sendEndlessly(c, repeated.toStdString());
        });
        corlune::HttpClient client;
        const std::uint64_t before = residentBytes();
        const corlune::GeoconvOutcome outcome =
            corlune::runGeoconvCommand(client, serviceAt(server), "113.8", "22.6");
        const std::uint64_t after = residentBytes();
        qInfo("endless header: RSS %.1f MiB before, %.1f MiB after; failure \"%s\"",
              mebibytes(static_cast<std::int64_t>(before)),
              mebibytes(static_cast<std::int64_t>(after)),
              outcome.failure.value_or("(none)").c_str());
        QVERIFY2(outcome.failure.has_value(), "the request succeeded");
        QCOMPARE(QByteArray::fromStdString(outcome.lastStatusMessage().value_or("(none)")),
                 QByteArray::fromStdString(yKeyMissing));
        QVERIFY(!outcome.longitude && !outcome.latitude);
        QCOMPARE(QByteArray::fromStdString(*outcome.failure),
                 QByteArray("Reply header too large."));
        const auto finished = server.waitForFinished(1);
        QVERIFY2(finished && finished->clientGone, "the client did not give up on the header");
    }

    // A body far over the limit fails, also when it starts like a good reply, and the client
    // stops reading at the limit: the server never gets to send it all.
    void hugeBodyFails_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("announced length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: " +
                          QByteArray::number(static_cast<qulonglong>(hundredMegabytes)) +
                          "\r\n\r\n")
            << false;
        QTest::newRow("chunked") << QByteArray(
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                 << true;
        QTest::newRow("until the connection closes")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") << false;
    }
    void hugeBodyFails() {
        QFETCH(QByteArray, header);
        QFETCH(bool, chunked);
        FaultServer server([&](Connection& c, std::size_t) {
            if (!c.readRequest() || !c.send(header.toStdString()))
                return;
            const std::string start = chunked ? "42\r\n" + goodBody + "\r\n" : goodBody;
            const std::string padding = hugeChunkedBody();
            const std::string piece = chunked ? "10000\r\n" + padding + "\r\n" : padding;
            if (!c.send(start))
                return;
            while (c.bytesSent() < hundredMegabytes && c.send(piece)) {
            }
            if (chunked)
                c.send("0\r\n\r\n");
        });
        corlune::HttpClient client;
        const std::uint64_t before = residentBytes();
        const corlune::GeoconvOutcome outcome =
            corlune::runGeoconvCommand(client, serviceAt(server), "113.8", "22.6");
        const std::uint64_t after = residentBytes();
        const auto finished = server.waitForFinished(1);
        QVERIFY2(finished, "the server's side did not end");
        qInfo("100 MB body: server sent %.1f MiB before the client left; RSS %.1f MiB before, "
              "%.1f MiB after",
              mebibytes(static_cast<std::int64_t>(finished->bytesSent)),
              mebibytes(static_cast<std::int64_t>(before)),
              mebibytes(static_cast<std::int64_t>(after)));
        verifyFailedRequest(outcome, "Reply body exceeds 1 MiB.");
        QVERIFY2(finished->clientGone, "the client read the whole body");
        QVERIFY(finished->bytesSent < hundredMegabytes);
        if (residentSizeIsMeaningful)
            QVERIFY2(after < before + (8u << 20), "the client held on to the body");
    }

    // A 101 reply to a request that asked for no other protocol ends it then and there: the
    // client leaves while the server still holds the connection, not at its time limit.
    void switchingProtocolsEndsAtOnce() {
        FaultServer server([&](Connection& c, std::size_t) {
            if (c.readRequest() && c.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: "
                                          "websocket\r\nConnection: Upgrade\r\n\r\n"))
                c.pause(5s);
        });
        corlune::HttpClient client(corlune::HttpTimeouts{1000ms, 60000ms});
        const corlune::GeoconvOutcome outcome =
            corlune::runGeoconvCommand(client, serviceAt(server), "113.8", "22.6");
        verifyFailedRequest(outcome, "HTTP/1.1 101 Switching Protocols");
        const auto finished = server.waitForFinished(1);
        QVERIFY2(finished, "the server's side did not end");
        QVERIFY2(finished->clientGone, "the client waited for more after the 101 reply");
    }

    // Good replies, resets before and during the reply, and 500s, in turn, through one client as
    // the window keeps one: each ends as it should, and memory stays flat.
    void thousandConversionsStayFlat() {
        enum Kind { Good, ResetBeforeReply, ServerError, ResetInBody, KindCount };
        const std::array<const char*, KindCount> kindNames = {
            "good reply", "reset before the reply", "500", "reset in the body"};
        const std::string serverError = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: "
                                        "21\r\n\r\nInternal Server Error";
        FaultServer server([&](Connection& c, std::size_t index) {
            if (!c.readRequest())
                return;
            switch (static_cast<Kind>(index % KindCount)) {
            case Good:
                c.send(goodReply);
                break;
            case ResetBeforeReply:
                c.resetOnClose();
                break;
            case ServerError:
                c.send(serverError);
                break;
            case ResetInBody:
                c.send(std::string_view(goodReply).substr(0, goodReply.size() - 20));
                c.resetOnClose();
                break;
            case KindCount:
                break;
            }
        });
        const corlune::GeoconvService service = serviceAt(server);
        corlune::HttpClient client;

        std::array<int, KindCount> wrong{};
        std::string firstWrong;
        const auto convert = [&](std::size_t index) {
            const Kind kind = static_cast<Kind>(index % KindCount);
            const corlune::GeoconvOutcome outcome =
                corlune::runGeoconvCommand(client, service, "113.804955", "22.677628");
            bool right = false;
            switch (kind) {
            case Good:
                right = !outcome.failure && outcome.longitude == "113.816596" &&
                        outcome.latitude == "22.680435" && !outcome.lastStatusMessage();
                break;
            case ResetBeforeReply:
            case ResetInBody:
                right = outcome.failure == corlune::socketErrorMessage(10054) &&
                        outcome.lastStatusMessage() == yKeyMissing && !outcome.longitude;
                break;
            case ServerError:
                right = outcome.failure == "HTTP/1.1 500 Internal Server Error" &&
                        outcome.lastStatusMessage() == yKeyMissing && !outcome.longitude;
                break;
            case KindCount:
                break;
            }
            if (!right && wrong[kind]++ == 0 && firstWrong.empty())
                firstWrong = std::string(kindNames[kind]) + " #" + std::to_string(index) +
                             " ended with \"" + outcome.failure.value_or("success") + "\"";
        };

        // The first conversions settle libcurl's and the allocator's one-time state.
        constexpr std::size_t warmUp = 40;
        constexpr std::size_t total = 1000;
        std::size_t index = 0;
        for (; index < warmUp; ++index)
            convert(index);
        const std::uint64_t before = residentBytes();
        for (; index < total; ++index)
            convert(index);
        const std::uint64_t after = residentBytes();

        const std::int64_t growth =
            static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
        qInfo("%zu conversions (good, reset, 500, reset in the body in turn): RSS %.2f MiB after "
              "%zu, %.2f MiB after %zu, growth %.2f MiB%s",
              total, mebibytes(static_cast<std::int64_t>(before)), warmUp,
              mebibytes(static_cast<std::int64_t>(after)), total, mebibytes(growth),
              residentSizeIsMeaningful ? "" : " (not judged under AddressSanitizer)");
        QVERIFY2(firstWrong.empty(), firstWrong.c_str());
        QVERIFY(server.waitForFinished(total));
        if (residentSizeIsMeaningful)
            QVERIFY2(growth < (8 << 20), "resident memory grew by 8 MiB or more");
    }
};

QTEST_APPLESS_MAIN(HttpFaults)
#include "tst_http_faults.moc"
