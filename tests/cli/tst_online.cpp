// corlune-convert --online against a real HTTP server on loopback that answers as Baidu's
// geoconv v1 service is documented to (lbsyun.baidu.com, webapi/guide/changeposition: GET
// /geoconv/v1/?coords=lng,lat;...&from=&to=&ak=, reply {"status":0,"result":[{"x":..,"y":..}]},
// at most 100 positions a request, a status number otherwise).
#include "Datum.h"
#include "LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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
    Outcome run(const QStringList& arguments, const QByteArray& input,
                const QString& name = "in.csv") {
        QFile in(dir.filePath(name));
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
    // Every position the requests asked for, in order, as the query's "lng,lat" texts.
    QList<QByteArray> askedPositions() const {
        QList<QByteArray> asked;
        for (const auto& e : server.exchanges()) {
            const QByteArray line = QByteArray::fromStdString(e.request).split(' ').value(1);
            const QUrlQuery query(QUrl::fromEncoded("http://h" + line).query());
            for (const QString& p : query.queryItemValue("coords", QUrl::FullyDecoded).split(';'))
                asked << p.toUtf8();
        }
        return asked;
    }
    QTemporaryDir dir;
    LoopbackHttpServer server;
};

// The documents of the formats other than CSV hold the points of a track, point i at
// 116 + i/1000, 39.9, and after point n-1 point 0 again (the track comes back to its start).
// GPX bounds and a GeoJSON bbox precede the points, so the offline conversion reads those twice.
QByteArray trackLongitude(int i) {
    return QByteArray::number(116 + i * 0.001, 'f', 3);
}

// What the service answers for point i, as served() does for a row.
corlune::geodesy::Position trackServed(int i) {
    namespace geo = corlune::geodesy;
    const auto c = geo::convert(geo::Datum::Wgs84, geo::Datum::Bd09, geo::Model::Service,
                                {trackLongitude(i).toDouble(), 39.9});
    const auto micro = [](double v) { return std::round(v * 1e6) / 1e6; };
    return c ? geo::Position{micro(c->x) + i * 1e-6, micro(c->y)} : geo::Position{};
}

// The answer for the points named.
std::string trackAnswer(const QList<int>& points) {
    std::string body = R"({"status":0,"result":[)";
    for (const int i : points) {
        const auto p = trackServed(i);
        body += std::string(i == points.front() ? "" : ",") + R"({"x":)" +
                QByteArray::number(p.x, 'f', 9).toStdString() + R"(,"y":)" +
                QByteArray::number(p.y, 'f', 9).toStdString() + "}";
    }
    return body + "]}";
}

QByteArray gpxTrack(int n) {
    QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                     "xmlns=\"http://www.topografix.com/GPX/1/1\">\n<metadata><bounds "
                     "minlat=\"39.9\" minlon=\"116.0\" maxlat=\"39.9\" maxlon=\"116.99\"/>"
                     "</metadata>\n<trk><trkseg>\n";
    for (int i = 0; i <= n; ++i)
        gpx += "<trkpt lat=\"39.9\" lon=\"" + trackLongitude(i % n) + "\"></trkpt>\n";
    return gpx + "</trkseg></trk></gpx>\n";
}

QByteArray kmlTrack(int n) {
    QByteArray kml = "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
                     "<Document><Placemark><LineString><coordinates>\n";
    for (int i = 0; i <= n; ++i)
        kml += trackLongitude(i % n) + ",39.9,0\n";
    return kml + "</coordinates></LineString></Placemark></Document></kml>\n";
}

QByteArray geoJsonTrack(int n) {
    QByteArray json = R"({"type":"FeatureCollection","bbox":[116,39.9,116.99,39.9],"features":[)";
    for (int i = 0; i <= n; ++i)
        json += QByteArray(i ? "," : "") + R"({"type":"Feature","properties":{"i":)" +
                QByteArray::number(i) + R"(},"geometry":{"type":"Point","coordinates":[)" +
                trackLongitude(i % n) + ",39.9]}}";
    return json + "]}\n";
}

QByteArray nmeaSentence(const QByteArray& body) {
    char sum = 0;
    for (const char c : body)
        sum = static_cast<char>(sum ^ c);
    return "$" + body + "*" +
           QByteArray::number(static_cast<uchar>(sum), 16).toUpper().rightJustified(2, '0') +
           "\r\n";
}

// One epoch a second, an RMC and a GGA with the same position (seven minute decimals, so that
// the micro-degrees of each answer show), and a GSA without one.
QByteArray nmeaLog(int n) {
    QByteArray log;
    for (int i = 0; i <= n; ++i) {
        const double minutes = (trackLongitude(i % n).toDouble() - 116) * 60;
        const QByteArray lon = "116" + QByteArray::number(minutes, 'f', 7).rightJustified(10, '0');
        const QByteArray time = "12" + QByteArray::number(i / 60).rightJustified(2, '0') +
                                QByteArray::number(i % 60).rightJustified(2, '0') + ".00";
        log += nmeaSentence("GPRMC," + time + ",A,3954.0000000,N," + lon + ",E,0.0,0.0,171226,,,A");
        log +=
            nmeaSentence("GPGGA," + time + ",3954.0000000,N," + lon + ",E,1,08,1.0,50.0,M,0.0,M,,");
        log += nmeaSentence("GPGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.8,1.0,1.5");
    }
    return log;
}

// The positions an output holds, in order, as longitude and latitude in degrees.
QList<std::pair<double, double>> positionsIn(const QByteArray& text, const QString& kind) {
    QList<std::pair<double, double>> found;
    if (kind == "nmea") {
        static const QRegularExpression sentence(R"(,(\d\d)(\d\d\.\d+),N,(\d\d\d)(\d\d\.\d+),E,)");
        for (const auto& m : sentence.globalMatch(QString::fromUtf8(text)))
            found.push_back({m.captured(3).toDouble() + m.captured(4).toDouble() / 60,
                             m.captured(1).toDouble() + m.captured(2).toDouble() / 60});
        return found;
    }
    const QString pattern = kind == "gpx"   ? R"re(lat="([-\d.]+)" lon="([-\d.]+)")re"
                            : kind == "csv" ? R"re((?m)^[^,]*,([-\d.]+),([-\d.]+),)re"
                            : kind == "kml" ? R"re(([-\d.]+),([-\d.]+),0)re"
                                            : R"re(\[([-\d.]+),([-\d.]+)\])re";
    const QRegularExpression pair(pattern);
    for (const auto& m : pair.globalMatch(QString::fromUtf8(text))) {
        const double a = m.captured(1).toDouble(), b = m.captured(2).toDouble();
        found.push_back(kind == "gpx" ? std::pair{b, a} : std::pair{a, b});
    }
    return found;
}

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

    // Every format converts through the service: each position is asked once although the
    // track comes back to its start and GPX bounds or a GeoJSON bbox precede the points (the
    // offline conversion reads those twice, an NMEA epoch gives its position twice); the
    // answers land on the points they belong to, and the bounds are those of the answers.
    void everyFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("kind");      // how positionsIn() reads the output
        QTest::addColumn<int>("perPosition");   // times each position is in the output
        QTest::addColumn<QByteArray>("bounds"); // the head's text, %1..%4: west south east north
        const int n = 150;
        QTest::newRow("GeoJSON with a bbox")
            << "in.geojson" << geoJsonTrack(n) << QStringList() << "geojson" << 1
            << QByteArray(R"("bbox":[%1,%2,%3,%4])");
        QTest::newRow("GPX with bounds")
            << "in.gpx" << gpxTrack(n) << QStringList() << "gpx" << 1
            << QByteArray(R"(minlat="%2" minlon="%1" maxlat="%4" maxlon="%3")");
        QTest::newRow("KML") << "in.kml" << kmlTrack(n) << QStringList() << "kml" << 1
                             << QByteArray();
        QTest::newRow("NMEA log") << "in.nmea" << nmeaLog(n) << QStringList() << "nmea" << 2
                                  << QByteArray();
        QTest::newRow("NMEA fixes as CSV")
            << "in.nmea" << nmeaLog(n) << QStringList{"--nmea-output", "csv"} << "csv" << 1
            << QByteArray();
    }
    void everyFormat() {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, arguments);
        QFETCH(QString, kind);
        QFETCH(int, perPosition);
        QFETCH(QByteArray, bounds);
        const int n = 150;
        Session s;
        s.server.enqueue(LoopbackHttpServer::okJson(trackAnswer(range(0, 100))));
        s.server.enqueue(LoopbackHttpServer::okJson(trackAnswer(range(100, 150))));
        const Outcome o = s.run(arguments + QStringList{name, "-o", "out"}, input, name);
        QVERIFY2(o.code == 0, o.err.constData());
        QVERIFY(!o.err.contains(kKey));
        QCOMPARE(s.batchSizes(), (QList<int>{100, 50}));
        const QList<QByteArray> asked = s.askedPositions();
        for (int i = 0; i < n; ++i) {
            const auto lngLat = asked.value(i).split(',');
            QVERIFY2(std::abs(lngLat.value(0).toDouble() - trackLongitude(i).toDouble()) < 1e-9 &&
                         lngLat.value(1).toDouble() == 39.9,
                     asked.value(i).constData());
        }
        const QByteArray out = s.file("out");
        const auto found = positionsIn(out, kind);
        QCOMPARE(found.size(), (n + 1) * perPosition);
        for (int k = 0; k < found.size(); ++k) {
            const auto want = trackServed((k / perPosition) % n);
            QVERIFY2(std::abs(found[k].first - want.x) < 5e-7 &&
                         std::abs(found[k].second - want.y) < 5e-7,
                     qPrintable(QString("position %1: %2, %3")
                                    .arg(k)
                                    .arg(found[k].first, 0, 'f', 7)
                                    .arg(found[k].second, 0, 'f', 7)));
        }
        if (!bounds.isEmpty()) {
            double west = 1e9, south = 1e9, east = -1e9, north = -1e9;
            for (int i = 0; i < n; ++i) {
                const auto p = trackServed(i);
                west = std::min(west, p.x), east = std::max(east, p.x);
                south = std::min(south, p.y), north = std::max(north, p.y);
            }
            const auto text = [](double v) { return QString::number(v, 'f', 6); };
            const QString head =
                QString::fromUtf8(bounds).arg(text(west), text(south), text(east), text(north));
            QVERIFY2(out.contains(head.toUtf8()), out.left(400).constData());
        }
    }

    // The service stops the run on the second request. A document in part is no file: -o is
    // left as it was and nothing else is asked. A log's lines stand alone: those before the
    // first position left unanswered are written, the rest not (not even the lines without a
    // position, nor a position answered for an earlier line), and exit 3 says so.
    void stoppedMidway_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("kept"); // empty: -o stays as it was
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<std::string>("second"); // the reply to the second request
        const std::string quota = R"({"status":302,"message":"x"})";
        const int n = 150;
        QTest::newRow("GPX") << "in.gpx" << gpxTrack(n) << QStringList() << QByteArray()
                             << QByteArray("100 of 150 positions converted; nothing written to "
                                           "out (part of a gpx document is no valid file)")
                             << quota;
        QTest::newRow("GeoJSON") << "in.geojson" << geoJsonTrack(n) << QStringList() << QByteArray()
                                 << QByteArray("100 of 150 positions converted") << quota;
        QTest::newRow("KML") << "in.kml" << kmlTrack(n) << QStringList() << QByteArray()
                             << QByteArray("100 of 150 positions converted") << quota;
        // An answer that is no conversion of its position stops the run as a refusal does.
        const auto p = trackServed(120);
        const std::string x = QByteArray::number(p.x, 'f', 9).toStdString();
        std::string far = trackAnswer(range(100, 150));
        const std::size_t y = far.find(R"("y":)", far.find(x)) + 4;
        far.replace(y, far.find('}', y) - y, QByteArray::number(p.y + 0.018, 'f', 9).toStdString());
        QTest::newRow("GPX, an answer 2 km from the engine's")
            << "in.gpx" << gpxTrack(n) << QStringList() << QByteArray()
            << QByteArray("for 116.12, 39.9, 2.0 km from the offline engine's") << far;
        const QByteArray log = nmeaLog(n);
        int cut = 0; // after the GSA of epoch 99
        for (int line = 0; line < 300; ++line)
            cut = log.indexOf('\n', cut) + 1;
        QTest::newRow("NMEA log")
            << "in.nmea" << log << QStringList() << log.left(cut)
            << QByteArray("300 records converted and written to out; the rest is not converted "
                          "(--continue takes up CSV and TSV only)")
            << quota;
        QTest::newRow("NMEA fixes as CSV")
            << "in.nmea" << log << QStringList{"--nmea-output", "csv"} << QByteArray()
            << QByteArray("100 records converted and written to out;") << quota;
    }
    void stoppedMidway() {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, message);
        QFETCH(std::string, second);
        const std::string quota = R"({"status":302,"message":"x"})";
        Session s;
        {
            QFile before(s.dir.filePath("out"));
            QVERIFY(before.open(QIODevice::WriteOnly));
            before.write("before\n");
        }
        s.server.enqueue(LoopbackHttpServer::okJson(trackAnswer(range(0, 100))));
        s.server.enqueue(LoopbackHttpServer::okJson(second));
        const Outcome o = s.run(arguments + QStringList{name, "-o", "out"}, input, name);
        QCOMPARE(o.code, 3);
        QVERIFY2(o.err.contains("the conversion service stopped the run: " +
                                QByteArray(second == quota ? "status 302: 天配额超限" : "")),
                 o.err.constData());
        QVERIFY2(o.err.contains(message), o.err.constData());
        QVERIFY(!o.err.contains(kKey));
        QCOMPARE(s.batchSizes(), (QList<int>{100, 50}));
        const QByteArray out = s.file("out");
        if (name.endsWith(".nmea") && arguments.isEmpty()) {
            QCOMPARE(out.size(), kept.size());
            QCOMPARE(positionsIn(out, "nmea").size(), 200);
            QCOMPARE(positionsIn(out, "nmea").last().first, trackServed(99).x);
        } else if (name.endsWith(".nmea")) {
            const auto rows = positionsIn(out, "csv");
            QCOMPARE(rows.size(), 100);
            QVERIFY(std::abs(rows.last().first - trackServed(99).x) < 5e-7);
        } else {
            QCOMPARE(out, QByteArray("before\n"));
        }
    }

    // The service stops the run, and the records it answered cannot be written: that is a
    // failure to write (exit 1), not a stop that kept them (exit 3, "written to").
    void stoppedMidwayUnwritable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::string>("first"); // the reply to the first request
        QByteArray rows = points(150);
        rows.remove(0, rows.indexOf('\n') + 1);
        QTest::newRow("CSV without a header")
            << "in.csv" << rows << QStringList{"--no-header", "--columns", "2,3"} << answer(100);
        QTest::newRow("NMEA log") << "in.nmea" << nmeaLog(150) << QStringList()
                                  << trackAnswer(range(0, 100));
        QTest::newRow("NMEA fixes as CSV")
            << "in.nmea" << nmeaLog(150) << QStringList{"--nmea-output", "csv"}
            << trackAnswer(range(0, 100));
    }
    void stoppedMidwayUnwritable() {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, arguments);
        QFETCH(std::string, first);
        Session s;
        s.server.enqueue(LoopbackHttpServer::okJson(first));
        s.server.enqueue(LoopbackHttpServer::okJson(R"({"status":302,"message":"x"})"));
        const Outcome o = s.run(arguments + QStringList{name, "-o", "/dev/full"}, input, name);
        QVERIFY2(o.code == 1, o.err.constData());
        QVERIFY2(o.err.contains("/dev/full: No space left on device"), o.err.constData());
        QVERIFY2(!o.err.contains("written to"), o.err.constData());
    }

    // --continue takes up CSV and TSV: a document's stopped run wrote nothing to take up.
    void continueOnlyForRecords() {
        Session s;
        const Outcome o =
            s.run({"in.gpx", "--continue", "part.gpx", "-o", "all.gpx"}, gpxTrack(3), "in.gpx");
        QCOMPARE(o.code, 2);
        QVERIFY2(o.err.contains("--continue takes up CSV and TSV only"), o.err.constData());
        QCOMPARE(s.server.requestCount(), std::size_t(0));
    }

    // A document that is bad stops the run before the service is asked, with the message the
    // offline conversion gives; with --skip-bad the record is reported once, not by each pass.
    void badDocumentAsksNothing() {
        Session s;
        QByteArray gpx = gpxTrack(3);
        gpx.replace("<trkpt lat=\"39.9\" lon=\"116.001\">", "<trkpt lat=\"39.9\" lon=\"x\">");
        const Outcome o = s.run({"in.gpx", "-o", "out.gpx"}, gpx, "in.gpx");
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.contains("in.gpx:"), o.err.constData());
        QVERIFY2(o.err.contains("out.gpx not written"), o.err.constData());
        QCOMPARE(s.server.requestCount(), std::size_t(0));

        s.server.enqueue(LoopbackHttpServer::okJson(trackAnswer({0, 2})));
        const Outcome skipped = s.run({"--skip-bad", "in.gpx", "-o", "out.gpx"}, gpx, "in.gpx");
        QVERIFY2(skipped.code == 0, skipped.err.constData());
        QCOMPARE(skipped.err.count("in.gpx:"), 1);
        QCOMPARE(s.batchSizes(), (QList<int>{2}));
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
