// corlune-convert --online against a real HTTP server on loopback that answers as Baidu's
// geoconv v1 service is documented to (lbsyun.baidu.com, webapi/guide/changeposition: GET
// /geoconv/v1/?coords=lng,lat;...&from=&to=&ak=, reply {"status":0,"result":[{"x":..,"y":..}]},
// at most 100 positions a request, a status number otherwise).
#include "Datum.h"
#include "LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <cmath>

namespace {

const QByteArray kKey = "Key0123456789abcdefABCDEF0123456";

struct Outcome {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The position of row `i` of points(): 116.i, 39.9 (so 116.1 for both 1 and 10).
QByteArray longitudeText(int i) {
    return "116." + QByteArray::number(i);
}

QByteArray points(int n) {
    QByteArray csv = "id,lng,lat\n";
    for (int i = 0; i < n; ++i)
        csv += QByteArray::number(i) + "," + longitudeText(i) + ",39.9\n";
    return csv;
}

// What the service answers for row `i`: the engine's BD-09 of it (the two agree within
// centimetres), moved east by i micro-degrees so that each row's answer is its own.
corlune::geodesy::Position served(int i) {
    namespace geo = corlune::geodesy;
    const auto c = geo::convert(geo::Datum::Wgs84, geo::Datum::Bd09, geo::Model::Service,
                                {longitudeText(i).toDouble(), 39.9});
    // Whole micro-degrees: the 9 decimals of the answer then round to the row's 6 exactly.
    const auto micro = [](double v) { return std::round(v * 1e6) / 1e6; };
    return c ? geo::Position{micro(c->x) + i * 1e-6, micro(c->y)} : geo::Position{};
}

// The service's answer for `n` positions from row `first`, numbers with 9 decimals as it writes
// them; `change` may replace one position's answer with another text.
std::string answer(int n, int first = 0, int changed = -1, const std::string& change = {}) {
    std::string body = R"({"status":0,"result":[)";
    for (int i = 0; i < n; ++i) {
        if (i)
            body += ",";
        const auto p = served(first + i);
        body += first + i == changed
                    ? change
                    : R"({"x":)" + QByteArray::number(p.x, 'f', 9).toStdString() + R"(,"y":)" +
                          QByteArray::number(p.y, 'f', 9).toStdString() + "}";
    }
    return body + "]}";
}

// The service's answer for the positions of the rows named.
std::string answerRows(const QList<int>& rows) {
    std::string body = R"({"status":0,"result":[)";
    for (const int i : rows) {
        const auto p = served(i);
        body += std::string(i == rows.front() ? "" : ",") + R"({"x":)" +
                QByteArray::number(p.x, 'f', 9).toStdString() + R"(,"y":)" +
                QByteArray::number(p.y, 'f', 9).toStdString() + "}";
    }
    return body + "]}";
}

QList<int> range(int first, int end) {
    QList<int> rows;
    for (int i = first; i < end; ++i)
        rows << i;
    return rows;
}

// Row i as the output has it.
QByteArray row(int i) {
    const auto p = served(i);
    return QByteArray::number(i) + "," + QByteArray::number(p.x, 'f', 6) + "," +
           QByteArray::number(p.y, 'f', 6);
}

class Session {
public:
    Session() {
        QDir(dir.path()).mkpath("xdg/Corlune");
        QFile conf(dir.filePath("xdg/Corlune/Corlune.conf"));
        if (conf.open(QIODevice::WriteOnly))
            conf.write("[General]\nAccessKey=" + kKey +
                       "\nGeoconvHost=" + QByteArray::fromStdString(server.hostSetting()) + "\n");
    }
    Outcome run(const QStringList& arguments, const QByteArray& input) {
        QFile in(dir.filePath("in.csv"));
        if (in.open(QIODevice::WriteOnly))
            in.write(input);
        in.close();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("xdg"));
        env.remove("CORLUNE_AK");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(CORLUNE_CONVERT),
                      QStringList{"--online", "--qps", "0", "--timeout", "2"} + arguments);
        if (!process.waitForStarted(10000) || !process.waitForFinished(60000))
            return {};
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }
    QByteArray file(const QString& name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The positions each request asked for.
    QList<int> batchSizes() const {
        QList<int> sizes;
        for (const auto& e : server.exchanges()) {
            const QByteArray line = QByteArray::fromStdString(e.request).split(' ').value(1);
            const QUrlQuery query(QUrl::fromEncoded("http://h" + line).query());
            sizes << query.queryItemValue("coords", QUrl::FullyDecoded).split(';').size();
        }
        return sizes;
    }
    QTemporaryDir dir;
    LoopbackHttpServer server;
};

} // namespace

class OnlineConversion : public QObject {
    Q_OBJECT
private slots:
    // 100 positions make one request, 101 make two, in order; the reply's numbers land in the
    // rows they belong to; the key travels in the query only and never in a message.
    void batchesOfAHundred_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("batches");
        QTest::newRow("100") << 100 << QList<int>{100};
        QTest::newRow("101") << 101 << QList<int>{100, 1};
    }
    void batchesOfAHundred() {
        QFETCH(int, count);
        QFETCH(QList<int>, batches);
        Session s;
        for (int i = 0, first = 0; i < batches.size(); first += batches[i], ++i)
            s.server.enqueue(LoopbackHttpServer::okJson(answer(batches[i], first)));
        const Outcome o = s.run({"in.csv"}, points(count));
        QCOMPARE(o.code, 0);
        QCOMPARE(s.batchSizes(), batches);
        const auto request = QByteArray::fromStdString(s.server.exchanges()[0].request);
        QVERIFY2(request.startsWith("GET /geoconv/v1/?coords=116%2C39.9%3B116.1%2C39.9%3B"),
                 request.constData());
        QVERIFY(request.contains("&from=1&to=5&ak=" + kKey));
        const auto rows = o.out.split('\n');
        QCOMPARE(rows[1], row(0));
        QCOMPARE(rows[count], row(count - 1));
        QVERIFY(!o.err.contains(kKey));
    }

    // The settings file is read as the window reads it: a key that QSettings wrote quoted and
    // escaped is sent as the key itself.
    void settingsFileAsQSettingsWritesIt() {
        Session s;
        const QString key = QString::fromUtf8(" k ey,\"x\"\\ü");
        {
            QSettings conf(s.dir.filePath("xdg/Corlune/Corlune.conf"), QSettings::IniFormat);
            conf.setValue("AccessKey", key);
        }
        s.server.enqueue(LoopbackHttpServer::okJson(answer(1, 0)));
        const Outcome o = s.run({"in.csv"}, points(1));
        QCOMPARE(o.code, 0);
        const auto request = QByteArray::fromStdString(s.server.exchanges()[0].request);
        QVERIFY2(request.contains("&ak=%20k%20ey%2C%22x%22%5C%C3%BC&output=json"),
                 request.constData());
    }

    // Over several chunks of the file every request but the last is still full: 12,000
    // positions make exactly 120 requests, back to back over the one connection that the
    // server keeps open.
    void fullBatchesAcrossChunks() {
        Session s;
        // One position on every row, so that one answer serves every request.
        QByteArray input = "id,lng,lat\n";
        std::string body = R"({"status":0,"result":[)";
        for (int i = 0; i < 12000; ++i)
            input += QByteArray::number(i) + "," + longitudeText(0) + ",39.9\n";
        for (int i = 0; i < 100; ++i)
            body += std::string(i ? "," : "") + R"({"x":)" +
                    QByteArray::number(served(0).x, 'f', 9).toStdString() + R"(,"y":)" +
                    QByteArray::number(served(0).y, 'f', 9).toStdString() + "}";
        s.server.setStandingAnswer(LoopbackHttpServer::okJson(body + "]}"));
        const Outcome o = s.run({"in.csv"}, input);
        QVERIFY2(o.code == 0, o.err.constData());
        QCOMPARE(s.server.requestCount(), std::size_t(120));
        QCOMPARE(s.server.connectionCount(), std::size_t(1));
        QCOMPARE(o.out.count('\n'), 12001);
    }

    // Each status that ends the run is named in Chinese and English, with exit code 3.
    void statusMessages_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        const std::pair<int, const char*> rows[] = {
            {4, "转换失败"},       {21, "from非法"},
            {22, "to非法"},        {24, "coords格式非法"},
            {25, "超过限制"},      {26, "参数错误"},
            {101, "AK参数不存在"}, {102, "白名单"},
            {200, "APP不存在"},    {210, "IP校验失败"},
            {240, "服务被禁用"},   {250, "用户不存在"},
            {261, "服务被禁用"},   {301, "永久配额超限"},
            {302, "天配额超限"},   {233, "the key was refused"}};
        for (const auto& [status, text] : rows)
            QTest::newRow(qPrintable(QString::number(status))) << status << QByteArray(text);
    }
    void statusMessages() {
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        Session s;
        s.server.enqueue(LoopbackHttpServer::okJson(R"({"status":)" + std::to_string(status) +
                                                    R"(,"message":"x"})"));
        const Outcome o = s.run({"in.csv"}, points(3));
        QCOMPARE(o.code, 3);
        QVERIFY2(o.err.contains("status " + QByteArray::number(status) + ": "), o.err.constData());
        QVERIFY2(o.err.contains(text), o.err.constData());
        QVERIFY(!o.err.contains(kKey));
        QCOMPARE(s.server.requestCount(), std::size_t(1));
    }

    // A reset, a reply that never comes (past --timeout), and 401 are tried again.
    void retriedThenAnswered_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("reset") << 0;
        QTest::newRow("time limit") << 1;
        QTest::newRow("401 too many at once") << 2;
    }
    void retriedThenAnswered() {
        QFETCH(int, kind);
        Session s;
        if (kind == 0)
            s.server.enqueue({"", LoopbackHttpServer::Ending::Reset});
        else if (kind == 1)
            s.server.enqueue({"", LoopbackHttpServer::Ending::WaitForClientClose});
        else
            s.server.enqueue(LoopbackHttpServer::okJson(R"({"status":401,"message":"x"})"));
        s.server.enqueue(LoopbackHttpServer::okJson(answer(2)));
        const Outcome o = s.run({"in.csv"}, points(2));
        QVERIFY2(o.code == 0, o.err.constData());
        QCOMPARE(s.server.requestCount(), std::size_t(2));
        QCOMPARE(o.out.count('\n'), 3);
    }

    // 302 on the third request: the 200 converted rows are written and the run ends with 3;
    // continuing from that file asks only for the rest and gives the whole file.
    void quotaMidwayThenContinue() {
        Session s;
        s.server.enqueue(LoopbackHttpServer::okJson(answer(100)));
        s.server.enqueue(LoopbackHttpServer::okJson(answer(100, 100)));
        s.server.enqueue(LoopbackHttpServer::okJson(R"({"status":302,"message":"x"})"));
        const QByteArray input = points(250);
        const Outcome first = s.run({"in.csv", "-o", "part.csv"}, input);
        QCOMPARE(first.code, 3);
        QVERIFY2(first.err.contains("200 records converted and written to part.csv"),
                 first.err.constData());
        QVERIFY2(first.err.contains("--continue part.csv"), first.err.constData());
        QCOMPARE(s.file("part.csv").count('\n'), 201);

        s.server.enqueue(LoopbackHttpServer::okJson(answer(50, 200)));
        const Outcome second = s.run({"in.csv", "--continue", "part.csv", "-o", "all.csv"}, input);
        QVERIFY2(second.code == 0, second.err.constData());
        // The third request was the one refused; the continued run asks for its 50 again only.
        QCOMPARE(s.batchSizes(), (QList<int>{100, 100, 50, 50}));
        const auto rows = s.file("all.csv").split('\n');
        QCOMPARE(rows.size(), 252);
        for (int i = 0; i < 250; ++i)
            QCOMPARE(rows[i + 1], row(i));
    }

    // An answer that cannot be a conversion of its position, outside the target system or far
    // from where the offline engine puts it, stops the run like a refusing status: the records
    // before its request are written, nothing of the wild answer is. Within a kilometre the
    // service's answer is taken as it is.
    void wildAnswers_data() {
        QTest::addColumn<std::string>("change"); // row 120's answer
        QTest::addColumn<QByteArray>("message"); // empty: the answer is taken
        const auto moved = [](double north) {
            const auto p = served(120);
            return R"({"x":)" + QByteArray::number(p.x, 'f', 9).toStdString() + R"(,"y":)" +
                   QByteArray::number(p.y + north, 'f', 9).toStdString() + "}";
        };
        QTest::newRow("x of 1e300")
            << std::string(R"({"x":1e300,"y":39.9})")
            << QByteArray("the service answered 1e+300, 39.9 for 116.12, 39.9, outside bd09");
        QTest::newRow("longitude 500")
            << std::string(R"({"x":500,"y":39.9})")
            << QByteArray("the service answered 500, 39.9 for 116.12, 39.9, outside bd09");
        QTest::newRow("latitude -99")
            << std::string(R"({"x":116.4,"y":-99})") << QByteArray("-99 for 116.12, 39.9, outside");
        QTest::newRow("2 km north")
            << moved(0.018) << QByteArray("2.0 km from the offline engine's 116.132");
        QTest::newRow("600 m north is taken") << moved(0.0054) << QByteArray();
    }
    void wildAnswers() {
        QFETCH(std::string, change);
        QFETCH(QByteArray, message);
        Session s;
        s.server.enqueue(LoopbackHttpServer::okJson(answer(100)));
        s.server.enqueue(LoopbackHttpServer::okJson(answer(50, 100, 120, change)));
        const Outcome o = s.run({"in.csv", "-o", "part.csv"}, points(150));
        const auto rows = s.file("part.csv").split('\n');
        if (message.isEmpty()) {
            QVERIFY2(o.code == 0, o.err.constData());
            QCOMPARE(rows.size(), 152);
            QCOMPARE(rows[121].split(',').value(2),
                     QByteArray::number(served(120).y + 0.0054, 'f', 6));
            return;
        }
        QCOMPARE(o.code, 3);
        QVERIFY2(o.err.contains(message), o.err.constData());
        QVERIFY2(o.err.contains("100 records converted and written to part.csv"),
                 o.err.constData());
        QCOMPARE(rows.size(), 102);
        QCOMPARE(rows[100], row(99));
    }

    // A server that echoes the request in its status line: the message shows "***" for the
    // key, and the line's control bytes escaped; nothing raw reaches the terminal.
    void echoedRequestInStatusLine() {
        Session s;
        s.server.setStandingAnswer(LoopbackHttpServer::reply(
            "HTTP/1.1 400 GET /geoconv/v1/?coords=116%2C39.9&from=1&to=5&ak=" + kKey.toStdString() +
                "&output=json \x1b[2J\r\nContent-Length: 0\r\n\r\n",
            LoopbackHttpServer::Ending::Close));
        const Outcome o = s.run({"in.csv"}, points(1));
        QCOMPARE(o.code, 3);
        QVERIFY2(
            o.err.contains("HTTP/1.1 400 GET /geoconv/v1/?coords=116%2C39.9&from=1&to=5&ak=***"),
            o.err.constData());
        QVERIFY2(o.err.contains("\\x1b[2J"), o.err.constData());
        QVERIFY(!o.err.contains(kKey));
        QVERIFY(!o.err.contains('\x1b'));
    }

    // A time limit's message is one sentence: no line break inside, no double full stop.
    void timeLimitWording() {
        Session s;
        for (int i = 0; i < 4; ++i)
            s.server.enqueue({"", LoopbackHttpServer::Ending::WaitForClientClose});
        const Outcome o = s.run({"in.csv"}, points(1));
        QCOMPARE(o.code, 3);
        QVERIFY2(o.err.contains("no answer after 4 tries: Socket Error # 10060: Connection timed "
                                "out. 0 records converted"),
                 o.err.constData());
        QVERIFY(!o.err.contains(".."));
        QCOMPARE(o.err.count('\n'), 1);
    }

    // --continue takes up only the output of this very input: each record it holds must be the
    // input's record in its place with every byte but the coordinates the same, and its position
    // where the service would put the input's. Anything else stops before a request is made.
    void continueChecksItsInput_data() {
        QTest::addColumn<QByteArray>("input"); // of the continued run
        QTest::addColumn<QByteArray>("message");
        QByteArray otherIds = "id,lng,lat\n";
        QByteArray moved = "id,lng,lat\n";
        for (int i = 0; i < 250; ++i) {
            otherIds += "r" + QByteArray::number(i) + "," + longitudeText(i) + ",39.9\n";
            moved +=
                QByteArray::number(i) + "," + longitudeText(i) + (i == 150 ? ",39.8\n" : ",39.9\n");
        }
        QTest::newRow("another input, same header")
            << otherIds
            << QByteArray("part.csv:2: not converted from in.csv:2: the fields other than the "
                          "coordinates differ");
        QTest::newRow("same other fields, another position")
            << moved
            << QByteArray("part.csv:152: not converted from in.csv:152: the service answered");
        QTest::newRow("fewer records than the output")
            << points(150) << QByteArray("part.csv holds more records than in.csv");
    }
    void continueChecksItsInput() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, message);
        Session s;
        s.server.enqueue(LoopbackHttpServer::okJson(answer(100)));
        s.server.enqueue(LoopbackHttpServer::okJson(answer(100, 100)));
        s.server.enqueue(LoopbackHttpServer::okJson(R"({"status":302,"message":"x"})"));
        QCOMPARE(s.run({"in.csv", "-o", "part.csv"}, points(250)).code, 3);
        const Outcome o = s.run({"in.csv", "--continue", "part.csv", "-o", "all.csv"}, input);
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.contains(message), o.err.constData());
        QCOMPARE(s.server.requestCount(), std::size_t(3));
        QCOMPARE(s.file("all.csv"), QByteArray("<missing>"));
    }

    // With --skip-bad the stopped run left its bad records out: the continued run passes over
    // them in the input instead of converting the records after them twice.
    void continueAfterSkippedRecords() {
        Session s;
        QByteArray input = points(250);
        input.replace("\n5,116.5,39.9\n", "\n5,116.5,bad\n");
        s.server.enqueue(LoopbackHttpServer::okJson(answerRows(range(0, 5) + range(6, 101))));
        s.server.enqueue(LoopbackHttpServer::okJson(R"({"status":302,"message":"x"})"));
        const Outcome first = s.run({"--skip-bad", "in.csv", "-o", "part.csv"}, input);
        QCOMPARE(first.code, 3);
        QVERIFY2(first.err.contains("in.csv:7: latitude is not a number"), first.err.constData());
        QCOMPARE(s.file("part.csv").count('\n'), 101);

        s.server.enqueue(LoopbackHttpServer::okJson(answerRows(range(101, 201))));
        s.server.enqueue(LoopbackHttpServer::okJson(answerRows(range(201, 250))));
        const Outcome second =
            s.run({"--skip-bad", "in.csv", "--continue", "part.csv", "-o", "all.csv"}, input);
        QVERIFY2(second.code == 0, second.err.constData());
        QCOMPARE(s.batchSizes(), (QList<int>{100, 100, 100, 49}));
        const auto rows = s.file("all.csv").split('\n');
        QCOMPARE(rows.size(), 1 + 249 + 1);
        const QList<int> kept = range(0, 5) + range(6, 250);
        for (int k = 0; k < kept.size(); ++k)
            QCOMPARE(rows[k + 1], row(kept[k]));
    }

    // A reply whose list is shorter than the batch is a failure, not a guess.
    void shortResultList() {
        Session s;
        s.server.enqueue(LoopbackHttpServer::okJson(answer(2)));
        const Outcome o = s.run({"in.csv"}, points(3));
        QCOMPARE(o.code, 3);
        QVERIFY2(o.err.contains("the service answered 2 positions for 3"), o.err.constData());
    }

    // Pairs the service does not offer are refused before anything is sent.
    void pairsOutsideTheService() {
        Session s;
        const Outcome o = s.run({"--to", "wgs84", "in.csv"}, points(2));
        QCOMPARE(o.code, 2);
        QVERIFY(o.err.contains("the service converts from wgs84, gcj02, bd09 or bd09mc"));
        QCOMPARE(s.server.requestCount(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(OnlineConversion)
#include "tst_online.moc"
