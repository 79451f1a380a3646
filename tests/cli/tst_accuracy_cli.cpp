// corlune-convert --accuracy as users run it: a real process reading real logs and files, its
// figures read back and held to the test's own computation of them.
#include "ConvertProcess.h"
#include "Datum.h"

#include <GeographicLib/Geodesic.hpp>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace geo = corlune::geodesy;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QString kStillLog = QStringLiteral(CORLUNE_CLI_FIXTURES "/quectel-l76k-still.nmea");
const QString kShanghaiLog = QStringLiteral(CORLUNE_FORMATS_FIXTURES "/beidou-gb.log");

const QStringList kKeys = {"bias_east_m", "bias_north_m", "cep50_m",   "cep95_m",
                           "count",       "drms2_m",      "invalid",   "max_m",
                           "mean_m",      "rms_m",        "within_15m"};

// The figures as the test computes them itself, from WGS-84 positions.
QJsonObject expectedFigures(geo::Position reference, const std::vector<geo::Position>& fixes,
                            int invalid) {
    std::vector<double> metres;
    double sum = 0, squares = 0, east = 0, north = 0;
    int within = 0;
    for (const geo::Position& p : fixes) {
        double s = 0, azimuth = 0, back = 0;
        GeographicLib::Geodesic::WGS84().Inverse(reference.y, reference.x, p.y, p.x, s, azimuth,
                                                 back);
        metres.push_back(s);
        sum += s;
        squares += s * s;
        east += s * std::sin(azimuth * M_PI / 180);
        north += s * std::cos(azimuth * M_PI / 180);
        within += s <= 15;
    }
    std::sort(metres.begin(), metres.end());
    const auto n = double(fixes.size());
    // Nearest rank, the ceiling of p/100 * n, by whole numbers.
    const auto rank = [&](int percent) { return (percent * fixes.size() + 99) / 100; };
    QJsonObject o;
    o["count"] = int(fixes.size());
    o["invalid"] = invalid;
    o["mean_m"] = sum / n;
    o["rms_m"] = std::sqrt(squares / n);
    o["drms2_m"] = 2 * std::sqrt(squares / n);
    o["cep50_m"] = metres[rank(50) - 1];
    o["cep95_m"] = metres[rank(95) - 1];
    o["max_m"] = metres.back();
    o["bias_east_m"] = east / n;
    o["bias_north_m"] = north / n;
    o["within_15m"] = within / n;
    return o;
}

// Each figure within `metres` (the share exactly); the keys exactly those named.
void compareFigures(const QByteArray& json, const QJsonObject& expected, double metres) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, json.constData());
    QVERIFY(document.isObject());
    const QJsonObject got = document.object();
    QStringList keys = got.keys();
    keys.sort();
    QCOMPARE(keys, kKeys);
    for (const QString& key : kKeys) {
        const double want = expected[key].toDouble();
        const double have = got[key].toDouble();
        const double tolerance = key == "count" || key == "invalid" ? 0
                                 : key == "within_15m"              ? 1e-12
                                                                    : metres;
        QVERIFY2(std::abs(have - want) <= tolerance,
                 qPrintable(key + ": " + QString::number(have, 'g', 12) + " against " +
                            QString::number(want, 'g', 12)));
    }
}

// 1 to 20 m and 30 m from the reference, each at its own bearing (WGS-84).
std::vector<geo::Position> plantedFixes(geo::Position reference) {
    std::vector<geo::Position> fixes;
    for (int k = 1; k <= 21; ++k) {
        double lat = 0, lon = 0;
        GeographicLib::Geodesic::WGS84().Direct(reference.y, reference.x, k * 37.0 - 180,
                                                k == 21 ? 30.0 : k, lat, lon);
        fixes.push_back({lon, lat});
    }
    return fixes;
}

// The fixes as a CSV in `system`; `asRead` the positions its rounded numbers stand for, in
// WGS-84 (the 15 m fix lies on the boundary, and rounding moves it to either side).
QByteArray csvOf(const std::vector<geo::Position>& fixes, geo::Datum system,
                 std::vector<geo::Position>* asRead = nullptr) {
    QByteArray csv = "name,lng,lat\n";
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        const auto p = geo::convert(geo::Datum::Wgs84, system, geo::Model::Service, fixes[i]);
        const QByteArray x = QByteArray::number(p->x, 'f', 10),
                         y = QByteArray::number(p->y, 'f', 10);
        csv += "p" + QByteArray::number(qulonglong(i)) + "," + x + "," + y + "\n";
        if (asRead)
            asRead->push_back(geo::convert(system, geo::Datum::Wgs84, geo::Model::Service,
                                           {x.toDouble(), y.toDouble()})
                                  .value());
    }
    return csv;
}

QString referenceText(geo::Position wgs84, geo::Datum system, const char* name) {
    const auto p = geo::convert(geo::Datum::Wgs84, system, geo::Model::Service, wgs84).value();
    return QString::number(p.x, 'f', 10) + "," + QString::number(p.y, 'f', 10) + "," + name;
}

constexpr geo::Position kBeijing{116.397428, 39.909230};

} // namespace

class AccuracyProgram : public QObject {
    Q_OBJECT
private slots:
    // A still receiver's log, the reference its mean position: the figures are those the test
    // computes from the fixes the converter's own fix CSV lists.
    void stillReceiverLog() {
        const Outcome fixesCsv =
            runConvert({"--nmea-output", "csv", "--to", "wgs84", "--precision", "10", kStillLog});
        QCOMPARE(fixesCsv.code, 0);
        std::vector<geo::Position> fixes;
        double lon = 0, lat = 0;
        for (const QByteArray& row : fixesCsv.out.split('\n').mid(1)) {
            const auto fields = row.split(',');
            if (fields.size() < 3)
                continue;
            fixes.push_back({fields[1].toDouble(), fields[2].toDouble()});
            lon += fixes.back().x;
            lat += fixes.back().y;
        }
        QCOMPARE(fixes.size(), std::size_t(151));
        const geo::Position mean{lon / double(fixes.size()), lat / double(fixes.size())};
        // West of Greenwich: a value that starts with "-" is still the option's.
        const Outcome o =
            runConvert({"--accuracy",
                        QString::number(mean.x, 'f', 10) + "," + QString::number(mean.y, 'f', 10),
                        "--json", kStillLog});
        QCOMPARE(o.code, 0);
        QCOMPARE(o.err, QByteArray());
        compareFigures(o.out, expectedFigures(mean, fixes, 0), 1e-4);
    }

    // Fixes without a position are counted apart (the first epochs of a receiver just started
    // in Shanghai), and the reference is given on Baidu's map.
    void invalidEpochsCountedApart() {
        const Outcome fixesCsv = runConvert({"--format", "nmea", "--nmea-output", "csv", "--to",
                                             "wgs84", "--precision", "10", kShanghaiLog});
        QCOMPARE(fixesCsv.code, 0);
        std::vector<geo::Position> fixes;
        for (const QByteArray& row : fixesCsv.out.split('\n').mid(1))
            if (const auto fields = row.split(','); fields.size() >= 3)
                fixes.push_back({fields[1].toDouble(), fields[2].toDouble()});
        QCOMPARE(fixes.size(), std::size_t(2));
        const geo::Position reference{121.5981, 31.2518};
        const Outcome o = runConvert({"--format", "nmea", "--accuracy",
                                      referenceText(reference, geo::Datum::Bd09, "BD09"), "--json",
                                      kShanghaiLog});
        QCOMPARE(o.code, 0);
        compareFigures(o.out, expectedFigures(reference, fixes, 3), 1e-4);
    }

    // Receivers' own logs, named ".log" and opening with notes, some with indented sentences
    // and sentences of their makers: read as NMEA without --format, every fix counted.
    void receiversLogs_data() {
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("fixes"); // epochs with a fix, read off the log by hand
        QTest::newRow("SiRF-TriG, indented lines") << "beidou-bd.log" << 5;
        QTest::newRow("Quectel L76K") << "quectel-l76k-nmea.log" << 151;
        QTest::newRow("u-blox ZED-F9P") << "ublox-zed-f9p-nmea.log" << 29;
        QTest::newRow("Unicore UM621, its own sentences") << "unicore-um621.log" << 16;
    }
    void receiversLogs() {
        QFETCH(QString, log);
        QFETCH(int, fixes);
        const Outcome o = runConvert(
            {"--accuracy", "0,0", "--json", QStringLiteral(CORLUNE_FORMATS_FIXTURES "/") + log});
        QCOMPARE(o.err, QByteArray());
        QCOMPARE(o.code, 0);
        QCOMPARE(QJsonDocument::fromJson(o.out).object().value("count").toInt(), fixes);
    }

    // Planted errors in a CSV, in the system --from names, the reference in another: the
    // figures known exactly (CEP50 11 m, CEP95 20 m, 2DRMS 26.8 m, max 30 m).
    void plantedCsv_data() {
        QTest::addColumn<int>("fixSystem");
        QTest::addColumn<int>("referenceSystem");
        QTest::addColumn<QString>("referenceName");
        QTest::newRow("WGS-84 fixes, WGS-84 reference")
            << int(geo::Datum::Wgs84) << int(geo::Datum::Wgs84) << "wgs84";
        QTest::newRow("GCJ-02 fixes, reference picked on Baidu's map")
            << int(geo::Datum::Gcj02) << int(geo::Datum::Bd09) << "bd09";
        QTest::newRow("BD-09 fixes, GCJ-02 reference")
            << int(geo::Datum::Bd09) << int(geo::Datum::Gcj02) << "Gcj02";
    }
    void plantedCsv() {
        QFETCH(int, fixSystem);
        QFETCH(int, referenceSystem);
        QFETCH(QString, referenceName);
        const auto fixes = plantedFixes(kBeijing);
        QTemporaryDir dir;
        std::vector<geo::Position> asRead;
        writeFile(dir.filePath("planted.csv"), csvOf(fixes, geo::Datum(fixSystem), &asRead));
        const Outcome o = runConvert(
            {"--from", QString::fromLatin1(geo::datumName(geo::Datum(fixSystem)).data()),
             "--accuracy",
             referenceText(kBeijing, geo::Datum(referenceSystem), qPrintable(referenceName)),
             "--json", "planted.csv"},
            {}, dir.path());
        QCOMPARE(o.code, 0);
        const QJsonObject got = QJsonDocument::fromJson(o.out).object();
        QCOMPARE(got["count"].toInt(), 21);
        QVERIFY(std::abs(got["cep50_m"].toDouble() - 11) < 1e-3);
        QVERIFY(std::abs(got["cep95_m"].toDouble() - 20) < 1e-3);
        QVERIFY(std::abs(got["drms2_m"].toDouble() - 26.8) < 0.005);
        QVERIFY(std::abs(got["max_m"].toDouble() - 30) < 1e-3);
        compareFigures(o.out, expectedFigures(kBeijing, asRead, 0), 1e-4);
    }

    // Formats that a conversion reads twice (for the bounds it writes) give each position once.
    void everyFormatCountsEachPositionOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("point"); // %1 longitude, %2 latitude
        QTest::addColumn<QByteArray>("separator");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("GPX with bounds")
            << "fixes.gpx"
            << QByteArray("<gpx version=\"1.1\"><bounds minlat=\"0\" minlon=\"0\" maxlat=\"0\" "
                          "maxlon=\"0\"/><trk><trkseg>")
            << QByteArray("<trkpt lat=\"%2\" lon=\"%1\"><ele>40</ele></trkpt>") << QByteArray()
            << QByteArray("</trkseg></trk></gpx>");
        QTest::newRow("KML") << "fixes.kml" << QByteArray("<kml><coordinates>")
                             << QByteArray("%1,%2,40") << QByteArray(" ")
                             << QByteArray("</coordinates></kml>");
        QTest::newRow("GeoJSON, bbox before the features")
            << "fixes.geojson"
            << QByteArray("{\"type\":\"FeatureCollection\",\"bbox\":[0,0,0,0],\"features\":[")
            << QByteArray("{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":"
                          "\"Point\",\"coordinates\":[%1,%2]}}")
            << QByteArray(",") << QByteArray("]}");
    }
    void everyFormatCountsEachPositionOnce() {
        QFETCH(QString, name);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, point);
        QFETCH(QByteArray, separator);
        QFETCH(QByteArray, tail);
        QByteArray text = head;
        const auto fixes = plantedFixes(kBeijing);
        std::vector<geo::Position> asRead;
        for (std::size_t i = 0; i < fixes.size(); ++i) {
            const QByteArray x = QByteArray::number(fixes[i].x, 'f', 10);
            const QByteArray y = QByteArray::number(fixes[i].y, 'f', 10);
            text +=
                (i ? separator : QByteArray()) + QString::fromLatin1(point).arg(x, y).toLatin1();
            asRead.push_back({x.toDouble(), y.toDouble()});
        }
        text += tail;
        QTemporaryDir dir;
        writeFile(dir.filePath(name), text);
        const Outcome o =
            runConvert({"--accuracy", "116.397428,39.909230", "--json", name}, {}, dir.path());
        QCOMPARE(o.code, 0);
        compareFigures(o.out, expectedFigures(kBeijing, asRead, 0), 1e-4);
    }

    // The lines for a person, from standard input.
    void linesForAPerson() {
        const auto fixes = plantedFixes(kBeijing);
        const Outcome o =
            runConvert({"--accuracy", "116.397428,39.909230"}, csvOf(fixes, geo::Datum::Wgs84));
        QCOMPARE(o.code, 0);
        for (const char* line : {"fixes              21\n", "invalid             0\n",
                                 "CEP50           11.00 m\n", "CEP95           20.00 m\n",
                                 "2DRMS           26.80 m\n", "max             30.00 m\n"})
            QVERIFY2(o.out.contains(line), o.out.constData());
        // 15 of 21, or 14 where rounding put the 15 m fix just outside.
        QVERIFY2(o.out.contains("within 15 m      71.4 %\n") ||
                     o.out.contains("within 15 m      66.7 %\n"),
                 o.out.constData());
    }

    void noValidFix() {
        QByteArray log;
        for (const char* body :
             {"$GPRMC,120000.00,V,,,,,,,170326,,,N*7F", "$GPGGA,120000.00,,,,,0,00,99.99,,,,,,*65",
              "$GPRMC,120001.00,V,,,,,,,170326,,,N*7E"})
            log += QByteArray(body) + "\r\n";
        const Outcome o =
            runConvert({"--format", "nmea", "--accuracy", "116.4,39.9", "--json"}, log);
        QCOMPARE(o.code, 0);
        QCOMPARE(o.out, QByteArray("{\"count\":0,\"invalid\":2,\"mean_m\":null,\"rms_m\":null,"
                                   "\"cep50_m\":null,\"cep95_m\":null,\"drms2_m\":null,"
                                   "\"max_m\":null,\"bias_east_m\":null,\"bias_north_m\":null,"
                                   "\"within_15m\":null}\n"));
        const Outcome lines = runConvert({"--format", "nmea", "--accuracy", "116.4,39.9"}, log);
        QVERIFY2(lines.out.contains("no valid fix"), lines.out.constData());
    }

    // A bad record is reported as a conversion reports it and stops the run; --skip-bad leaves
    // it out of the figures and counts it.
    void badRecords() {
        QTemporaryDir dir;
        QByteArray csv = "lng,lat\n116.3974,39.9092\n116.3975,x\n116.3976,39.9092\n";
        writeFile(dir.filePath("in.csv"), csv);
        const Outcome stopped =
            runConvert({"--accuracy", "116.3974,39.9092", "in.csv"}, {}, dir.path());
        QCOMPARE(stopped.code, 1);
        QVERIFY2(stopped.err.contains("in.csv:3: latitude is not a number: \"x\""),
                 stopped.err.constData());
        QCOMPARE(stopped.out, QByteArray());
        const Outcome skipped = runConvert(
            {"--accuracy", "116.3974,39.9092", "--json", "--skip-bad", "in.csv"}, {}, dir.path());
        QCOMPARE(skipped.code, 0);
        QCOMPARE(QJsonDocument::fromJson(skipped.out).object()["count"].toInt(), 2);
        QVERIFY2(skipped.err.contains("1 bad record skipped"), skipped.err.constData());

        QByteArray log = "$GPRMC,120000.00,A,3954.5520,N,11623.8457,E,0.0,0.0,170326,,,A*5C\r\n"
                         "$GPRMC,120001.00,A,3954.5520,N,11623.8457,E,0.0,0.0,170326,,,A*00\r\n";
        const Outcome nmea = runConvert({"--format", "nmea", "--accuracy", "116.4,39.9"}, log);
        QCOMPARE(nmea.code, 1);
        QVERIFY2(nmea.err.startsWith("stdin:2: "), nmea.err.constData());
    }

    void usage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("--json alone") << QStringList{"--json"} << QByteArray("--json");
        QTest::newRow("no latitude")
            << QStringList{"--accuracy", "116.4"} << QByteArray("not LON,LAT[,SYSTEM]");
        QTest::newRow("unknown system")
            << QStringList{"--accuracy", "116.4,39.9,utm"} << QByteArray("utm");
        QTest::newRow("latitude beyond the pole")
            << QStringList{"--accuracy", "116.4,95"} << QByteArray("95");
        QTest::newRow("online") << QStringList{"--accuracy", "116.4,39.9", "--online"}
                                << QByteArray("--online");
    }
    void usage() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        const Outcome o = runConvert(arguments, "lng,lat\n116.4,39.9\n");
        QCOMPARE(o.code, 2);
        QVERIFY2(o.err.contains(message), o.err.constData());
        QCOMPARE(o.out, QByteArray());
    }
};

QTEST_APPLESS_MAIN(AccuracyProgram)
#include "tst_accuracy_cli.moc"
