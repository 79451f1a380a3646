// The program as users run it: a real process with files, pipes, exit codes and messages.
#include "ConvertProcess.h"
#include "Datum.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <cmath>

namespace geo = corlune::geodesy;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A literal's bytes, NULs included.
template <std::size_t N> QByteArray raw(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

QString number(double v, int precision) {
    return QString::number(v, 'f', precision);
}

} // namespace

class ConvertProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The "," locale rows prove nothing unless the locale exists here.
        QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr);
        QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        std::setlocale(LC_ALL, "C");
    }

    void exitCodes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message"); // on stderr (stdout for help)
        QTest::newRow("help lists the exit codes")
            << QStringList{"--help"} << QByteArray() << 0 << QByteArray("Exit status:");
        QTest::newRow("help says longitude first")
            << QStringList{"--help"} << QByteArray() << 0 << QByteArray("longitude first");
        QTest::newRow("unknown option")
            << QStringList{"--frm", "wgs84"} << QByteArray() << 2 << QByteArray("--frm");
        QTest::newRow("unknown system")
            << QStringList{"--to", "utm"} << QByteArray() << 2 << QByteArray("utm");
        // The systems are read into the engine's enum: its numbers are no names.
        QTest::newRow("system by the enum's number")
            << QStringList{"--to", "2"} << QByteArray() << 2
            << QByteArray("--to: 2 not in {wgs84,gcj02,bd09,bd09mc,webmercator}");
        QTest::newRow("NMEA output kind by number")
            << QStringList{"--nmea-output", "1"} << QByteArray() << 2
            << QByteArray("--nmea-output: 1 not in {log,csv}");
        QTest::newRow("precision out of range")
            << QStringList{"--precision", "40"} << QByteArray() << 2 << QByteArray("precision");
        QTest::newRow("missing file") << QStringList{"no-such.csv"} << QByteArray() << 1
                                      << QByteArray("no-such.csv: No such file or directory");
        QTest::newRow("bad record") << QStringList{} << QByteArray("lng,lat\n1,x\n") << 1
                                    << QByteArray("stdin:2: latitude is not a number: \"x\"");
        // Whole: no hint that the columns are swapped, since 116 is no latitude either.
        QTest::newRow("latitude beyond the pole")
            << QStringList{} << QByteArray("lng,lat\n116,91\n") << 1
            << QByteArray("stdin:2: Latitude 91 is outside -90 to 90 degrees: \"116,91\"\n");
        // GCJ-02 and BD-09 reach 0.01 degrees beyond WGS-84's edges, as their steps do.
        QTest::newRow("GCJ-02 longitude just east of 180")
            << QStringList{"--from", "gcj02", "--to", "bd09", "--precision", "3"}
            << QByteArray("lng,lat\n180.005,0\n") << 0 << QByteArray("lng,lat\n180.005,0.000\n");
        QTest::newRow("BD-09 longitude beyond its reach")
            << QStringList{"--from", "bd09", "--to", "gcj02"} << QByteArray("lng,lat\n180.02,0\n")
            << 1 << QByteArray("stdin:2: Longitude 180.02 is outside -180.01 to 180.01 degrees");
        QTest::newRow("header without coordinates names what it saw")
            << QStringList{} << QByteArray("a,b\n1,2\n") << 1
            << QByteArray("stdin:1: no longitude column in the header (\"a\", \"b\"); name it "
                          "with --columns LON,LAT\n");
        QTest::newRow("header names quoted safely")
            << QStringList{} << QByteArray("\x80\xff,\"b\"\"\"\n1,2\n") << 1
            << QByteArray("(\"\\x80\\xff\", \"b\"\")");
        QTest::newRow("first line of numbers is a record")
            << QStringList{"--to", "gcj02", "--precision", "2"} << QByteArray("116.4,39.9\n") << 0
            << QByteArray("116.41,39.90\n");
        QTest::newRow("first line of numbers, --columns 1,2")
            << QStringList{"--to", "gcj02", "--precision", "2", "--columns", "1,2"}
            << QByteArray("116.4,39.9\n") << 0 << QByteArray("116.41,39.90\n");
        QTest::newRow("no names: the first two numeric columns")
            << QStringList{"--to", "gcj02", "--precision", "2"}
            << QByteArray("\xEF\xBB\xBF"
                          "a,116.4,39.9,7\nb,116.4,39.9,8\n")
            << 0
            << QByteArray("\xEF\xBB\xBF"
                          "a,116.41,39.90,7\nb,116.41,39.90,8\n");
        QTest::newRow("--no-header: the first two numeric columns")
            << QStringList{"--to", "gcj02", "--precision", "2", "--no-header"}
            << QByteArray("a,116.4,39.9\n") << 0 << QByteArray("a,116.41,39.90\n");
        QTest::newRow("pairs separated by runs of blanks")
            << QStringList{"--to", "gcj02", "--precision", "2"}
            << QByteArray("  116.4   39.9  \"a b\" \r\n116.4 39.9\n") << 0
            << QByteArray("  116.41   39.90  \"a b\" \r\n116.41 39.90\n");
        QTest::newRow("semicolons") << QStringList{"--to", "gcj02", "--precision", "2"}
                                    << QByteArray("lng;lat;n\n116.4;39.9;\"a;b\"\n") << 0
                                    << QByteArray("lng;lat;n\n116.41;39.90;\"a;b\"\n");
        QTest::newRow("--delimiter")
            << QStringList{"--to", "gcj02", "--precision", "2", "--delimiter", "|"}
            << QByteArray("lng|lat\n116.4|39.9\n") << 0 << QByteArray("lng|lat\n116.41|39.90\n");
        QTest::newRow("--delimiter refuses a letter")
            << QStringList{"--delimiter", "x"} << QByteArray() << 2
            << QByteArray("the delimiter is one of");
        QTest::newRow("prefixed names") << QStringList{"--to", "gcj02", "--precision", "2"}
                                        << QByteArray("gps_lon,gps_lat\n116.4,39.9\n") << 0
                                        << QByteArray("gps_lon,gps_lat\n116.41,39.90\n");
        QTest::newRow("names with units")
            << QStringList{"--to", "gcj02", "--precision", "2"}
            << QByteArray("Longitude (deg),纬度(°)\n116.4,39.9\n") << 0
            << QByteArray("Longitude (deg),纬度(°)\n116.41,39.90\n");
        QTest::newRow("plain names come before dressed ones")
            << QStringList{"--to", "gcj02", "--precision", "2"}
            << QByteArray("gps_lng,lng,lat\n1,116.4,39.9\n") << 0
            << QByteArray("gps_lng,lng,lat\n1,116.41,39.90\n");
        QTest::newRow("latitude first: the columns look swapped")
            << QStringList{"--no-header"} << QByteArray("39.9,116.4\n") << 1
            << QByteArray("stdin:1: Latitude 116.4 is outside -90 to 90 degrees; the columns look "
                          "swapped; try --columns 2,1: \"39.9,116.4\"");
        QTest::newRow("swapped by name: the hint names the columns")
            << QStringList{} << QByteArray("id,lng,lat\n1,39.9,116.4\n") << 1
            << QByteArray("try --columns 3,2: ");
        // 名称,经度,纬度 and 天安门 in GBK: the header is read through it, every byte kept.
        QTest::newRow("GBK header found, bytes kept")
            << QStringList{"--to", "gcj02", "--precision", "2"}
            << QByteArray("\xC3\xFB\xB3\xC6,\xBE\xAD\xB6\xC8,\xCE\xB3\xB6\xC8\n"
                          "\xCC\xEC\xB0\xB2\xC3\xC5,116.4,39.9\n")
            << 0
            << QByteArray("\xC3\xFB\xB3\xC6,\xBE\xAD\xB6\xC8,\xCE\xB3\xB6\xC8\n"
                          "\xCC\xEC\xB0\xB2\xC3\xC5,116.41,39.90\n");
        QTest::newRow("GBK said in the report")
            << QStringList{} << QByteArray("\xBE\xAD\xB6\xC8,\xCE\xB3\xB6\xC8\n116.4,39.9\n") << 0
            << QByteArray("note: stdin: read as GB 18030 (GBK), not UTF-8");
        QTest::newRow("--encoding utf-8 reads GBK names as bytes")
            << QStringList{"--encoding", "UTF-8"}
            << QByteArray("\xBE\xAD\xB6\xC8,\xCE\xB3\xB6\xC8\n116.4,39.9\n") << 1
            << QByteArray("no longitude column in the header (\"\\xbe\\xad\\xb6\\xc8\"");
        QTest::newRow("--encoding gbk on a header that is not")
            << QStringList{"--encoding", "gbk"} << QByteArray("\x80,lat\n116.4,39.9\n") << 1
            << QByteArray("stdin:1: the first line is not GB 18030 text: \"\\x80,lat\\n\"");
        QTest::newRow("xlsx workbook")
            << QStringList{}
            << raw("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\x62\xee\x9d\x68"
                   "\x5e\x01\x00\x00\x90\x04\x00\x00\x13\x00\x08\x02[Content_Types].xml")
            << 1
            << QByteArray("corlune-convert: stdin: an Excel workbook; save it as CSV (UTF-8)\n");
        QTest::newRow("xls workbook named .csv")
            << QStringList{"--format", "csv"}
            << raw("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00\x00\x00\n1,2\n") << 1
            << QByteArray("stdin: an Excel workbook; save it as CSV (UTF-8)\n");
        QTest::newRow("UTF-16 text") << QStringList{} << raw("\xFF\xFEl\x00n\x00g\x00") << 1
                                     << QByteArray("stdin: UTF-16 text; save it as CSV (UTF-8)\n");
        // Its first line holds no control byte; the lines after it hold many.
        QTest::newRow("image")
            << QStringList{}
            << raw("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x01\x00\x00\x00\x01\x00\x08\x06"
                   "\x00\x00\x00\x5c\x72\xa8\x66\x00\x00\x00\x01sRGB")
            << 1 << QByteArray("stdin: binary data, not text (byte \\x00 at offset ");
        QTest::newRow("binary file")
            << QStringList{}
            << raw("\x7F"
                   "ELF\x02\x01\x01\x00\x1b[2J\n1,2\n")
            << 1 << QByteArray("stdin: binary data, not text (byte \\x7f at offset 0)\n");
        QTest::newRow("GeoJSON found from its first bytes")
            << QStringList{"--to", "gcj02", "--precision", "2"}
            << QByteArray("{\"type\":\"Point\",\"coordinates\":[116.4,39.9]}") << 0
            << QByteArray("{\"type\":\"Point\",\"coordinates\":[116.41,39.90]}");
        // From a pipe, read twice through a spooled copy: the bounds come before the point.
        QTest::newRow("GPX from a pipe, bounds filled")
            << QStringList{"--to", "gcj02", "--precision", "2"}
            << QByteArray("<gpx><bounds minlat=\"0\" minlon=\"0\" maxlat=\"0\" maxlon=\"0\"/>"
                          "<wpt lat=\"39.9\" lon=\"116.4\"><ele>1</ele></wpt></gpx>")
            << 0
            << QByteArray("<gpx><bounds minlat=\"39.90\" minlon=\"116.41\" maxlat=\"39.90\" "
                          "maxlon=\"116.41\"/><wpt lat=\"39.90\" lon=\"116.41\"><ele>1</ele>"
                          "</wpt></gpx>");
        QTest::newRow("KML by --format")
            << QStringList{"--to", "gcj02", "--precision", "2", "--format", "kml"}
            << QByteArray("<kml><coordinates>116.4,39.9,8</coordinates></kml>") << 0
            << QByteArray("<kml><coordinates>116.41,39.90,8</coordinates></kml>");
        QTest::newRow("system and model names case-blind")
            << QStringList{"--from",  "WGS84",       "--to", "GCJ02",    "--model",
                           "Service", "--precision", "2",    "--format", "kml"}
            << QByteArray("<kml><coordinates>116.4,39.9,8</coordinates></kml>") << 0
            << QByteArray("<kml><coordinates>116.41,39.90,8</coordinates></kml>");
        QTest::newRow("empty input") << QStringList{} << QByteArray() << 0 << QByteArray();
    }
    void exitCodes() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        const Outcome o = runConvert(arguments, input);
        QCOMPARE(o.code, code);
        QVERIFY2((o.err + o.out).contains(message), (o.err + o.out).constData());
        // Whatever the input, nothing on standard error that a terminal acts on.
        for (const char c : o.err)
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20 || c == '\n', o.err.constData());
    }

    // --output-format writes another format than the input's, from the positions read (converted
    // as usual); an -o name whose extension says another format than is written is refused before
    // anything is read, and the target keeps its bytes. No extension, or an unknown one, is taken.
    void outputFormat_data() {
        QTest::addColumn<QString>("input");    // the file's name in the test folder
        QTest::addColumn<QByteArray>("bytes"); // its content
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output"); // -o, given
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("written"); // the output's bytes; empty: the old ones stay
        QTest::addColumn<QByteArray>("message"); // on standard error
        const QByteArray gpx = "<gpx><trk><trkseg><trkpt lat=\"39.9\" lon=\"116.4\"/>"
                               "<trkpt lat=\"39.91\" lon=\"116.41\"/></trkseg></trk></gpx>";
        const auto converted = [](double x, double y) {
            const auto c =
                geo::convert(geo::Datum::Wgs84, geo::Datum::Gcj02, geo::Model::Service, {x, y});
            return c ? std::pair(number(c->x, 8).toLatin1(), number(c->y, 8).toLatin1())
                     : std::pair(QByteArray("?"), QByteArray("?"));
        };
        const auto [x1, y1] = converted(116.4, 39.9);
        const auto [x2, y2] = converted(116.41, 39.91);
        QTest::newRow("GPX to CSV")
            << "phone.gpx" << gpx << QStringList{"--output-format", "csv"} << "phone.csv" << 0
            << "utc,lng,lat,altitude,fix,satellites,hdop,segment\n," + x1 + "," + y1 +
                   ",,fix,,,1\n," + x2 + "," + y2 + ",,fix,,,1\n"
            << QByteArray();
        QTest::newRow("GPX into a .csv name refused")
            << "phone.gpx" << gpx << QStringList{} << "phone.csv" << 2 << QByteArray()
            << QByteArray("phone.csv: the output is GPX, not the CSV that .csv says; for CSV give "
                          "--output-format csv, or name the output .gpx\n");
        QTest::newRow("--output-format against the name refused")
            << "phone.gpx" << gpx << QStringList{"--output-format", "kml"} << "phone.geojson" << 2
            << QByteArray()
            << QByteArray("phone.geojson: the output is KML, not the GeoJSON that .geojson says");
        QTest::newRow("GPX into an .nmea name refused")
            << "phone.gpx" << gpx << QStringList{} << "phone.nmea" << 2 << QByteArray()
            << QByteArray("name the output .gpx (--output-format writes NMEA only from NMEA)");
        QTest::newRow("unknown extension taken")
            << "phone.gpx" << gpx << QStringList{"--model", "formula"} << "phone.txt" << 0
            << QByteArray("<gpx>") << QByteArray();
        QTest::newRow("CSV to GeoJSON")
            << "in.csv" << QByteArray("lng,lat\n116.4,39.9\n116.41,39.91\n")
            << QStringList{"--output-format", "geojson"} << "out.geojson" << 0
            << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
               "\"properties\":{\"name\":\"in\",\"datum\":\"GCJ-02\",\"coordTimes\":[\nnull,\nnull]"
               "},"
               "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[\n[" +
                   x1 + "," + y1 + "],\n[" + x2 + "," + y2 + "]]}}]}\n"
            << QByteArray();
        QTest::newRow("TSV into a .csv name taken")
            << "in.tsv" << QByteArray("lng\tlat\n116.4\t39.9\n") << QStringList{"--precision", "2"}
            << "out.csv" << 0 << QByteArray("lng\tlat\n116.41\t39.90\n") << QByteArray();
        QTest::newRow("--input-format names the input")
            << "phone.txt" << gpx << QStringList{"--input-format", "gpx", "--output-format", "kml"}
            << "phone.kml" << 0 << QByteArray("<LineString>") << QByteArray();
        QTest::newRow("no NMEA from GPX")
            << "phone.gpx" << gpx << QStringList{"--output-format", "nmea"} << "out" << 2
            << QByteArray()
            << QByteArray("--output-format nmea: an NMEA log is written only from an NMEA log, "
                          "not from GPX\n");
        QTest::newRow("a bad point leaves the target alone")
            << "phone.gpx" << QByteArray("<gpx><wpt lat=\"39.9\" lon=\"999\"/></gpx>")
            << QStringList{"--output-format", "csv"} << "phone.csv" << 1 << QByteArray()
            << QByteArray("phone.gpx:1: ");
    }
    void outputFormat() {
        QFETCH(QString, input);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(int, code);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        writeFile(dir.filePath(input), bytes);
        writeFile(dir.filePath(output), "old bytes");
        const Outcome o =
            runConvert(QStringList{"--to", "gcj02"} + arguments + QStringList{input, "-o", output},
                       {}, dir.path());
        QVERIFY2(o.code == code, o.err.constData());
        QVERIFY2(o.err.contains(message), o.err.constData());
        const QByteArray out = readAll(dir.filePath(output));
        if (written.isEmpty())
            QCOMPARE(out, QByteArray("old bytes"));
        else if (written.size() < 16)
            QVERIFY2(out.contains(written), out.constData());
        else
            QCOMPARE(out, written);
    }

    // An NMEA log's CSV is its fix CSV, whichever option asks for it.
    void nmeaCsvByEitherOption() {
        const QByteArray log = "$GNRMC,123520,A,3954.900,N,11624.000,E,0.0,0.0,230394,,,A*64\r\n"
                               "$GNRMC,123521,A,3954.900,N,11624.000,E,0.0,0.0,230394,,,A*65\r\n";
        const Outcome fixes = runConvert({"--format", "nmea", "--nmea-output", "csv"}, log);
        const Outcome output = runConvert({"--format", "nmea", "--output-format", "csv"}, log);
        QCOMPARE(fixes.code, 0);
        QCOMPARE(output.code, 0);
        QVERIFY2(fixes.out.startsWith("utc,lng,lat,fix,satellites,hdop\n"), fixes.out.constData());
        QCOMPARE(output.out, fixes.out);
    }

    // -o FOLDER: each input to its own file there, named after it with the written format's
    // extension, converted as it would be alone. A file that fails leaves its output as it was
    // while the others are written, and the exit status says so; inputs that would share an
    // output, or an output that would replace its input, stop the run before anything is written.
    // Without a folder, documents that cannot be joined are refused with a word about -o FOLDER.
    void severalFilesIntoFolder_data() {
        QTest::addColumn<QStringList>("inputs"); // under the test folder; "bad" in a name: bad
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("converted"); // in out/: each its input alone, converted
        QTest::addColumn<QStringList>("kept");      // in out/: still "old bytes"
        QTest::newRow("GPX files each to its own")
            << QStringList{"in/a.gpx", "in/b.gpx"} << QStringList{"-o", "out"} << 0 << QByteArray()
            << QStringList{"a.gpx", "b.gpx"} << QStringList{};
        QTest::newRow("GPX files to standard output refused")
            << QStringList{"in/a.gpx", "in/b.gpx"} << QStringList{} << 2
            << QByteArray("one gpx file at a time: two documents do not make one; give -o FOLDER "
                          "to write each to its own file there")
            << QStringList{} << QStringList{"b.gpx"};
        QTest::newRow("GPX files into one file refused")
            << QStringList{"in/a.gpx", "in/b.gpx"} << QStringList{"-o", "out/b.gpx"} << 2
            << QByteArray("give -o FOLDER") << QStringList{} << QStringList{"b.gpx"};
        QTest::newRow("a bad file leaves its output, the others are written")
            << QStringList{"in/a.gpx", "in/bad/b.gpx", "in/c.gpx"} << QStringList{"-o", "out"} << 1
            << QByteArray("out/b.gpx not written") << QStringList{"a.gpx", "c.gpx"}
            << QStringList{"b.gpx"};
        QTest::newRow("one base name twice refused")
            << QStringList{"in/a.gpx", "in/other/a.gpx"} << QStringList{"-o", "out"} << 2
            << QByteArray("in/a.gpx and in/other/a.gpx would both be written to out/a.gpx")
            << QStringList{} << QStringList{"b.gpx"};
        QTest::newRow("an output over its own input refused")
            << QStringList{"in/a.gpx"} << QStringList{"-o", "in"} << 2
            << QByteArray("in/a.gpx would replace its own input in/a.gpx") << QStringList{}
            << QStringList{"b.gpx"};
        QTest::newRow("CSV files each with its own header")
            << QStringList{"in/a.csv", "in/b.csv"} << QStringList{"-o", "out"} << 0 << QByteArray()
            << QStringList{"a.csv", "b.csv"} << QStringList{"b.gpx"};
        QTest::newRow("with --output-format, the written format's extension")
            << QStringList{"in/a.gpx", "in/b.gpx"}
            << QStringList{"--output-format", "csv", "-o", "out"} << 0 << QByteArray()
            << QStringList{"a.csv", "b.csv"} << QStringList{"b.gpx"};
        QTest::newRow("standard input has no name for the folder")
            << QStringList{"-"} << QStringList{"--format", "csv", "-o", "out"} << 2
            << QByteArray("standard input has no name to give its output in out") << QStringList{}
            << QStringList{"b.gpx"};
    }
    void severalFilesIntoFolder() {
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        QFETCH(QStringList, converted);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("out"));
        writeFile(dir.filePath("out/b.gpx"), "old bytes");
        auto content = [](const QString& name) -> QByteArray {
            if (name.endsWith(".csv"))
                return "lng,lat," + name.toLatin1() + "\n116.4,39.9,1\n";
            return "<gpx><wpt lat=\"39.9\" lon=\"" +
                   QByteArray(name.contains("bad") ? "999" : "116.4") + "\"><name>" +
                   name.toLatin1() + "</name></wpt></gpx>";
        };
        for (const QString& input : inputs) {
            if (input == "-")
                continue;
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(input).path()));
            writeFile(dir.filePath(input), content(input));
        }
        const Outcome o = runConvert(QStringList{"--to", "gcj02"} + arguments + inputs,
                                     "lng,lat\n116.4,39.9\n", dir.path());
        QVERIFY2(o.code == code, o.err.constData());
        QVERIFY2(o.err.contains(message), o.err.constData());
        QCOMPARE(o.out, QByteArray());
        QStringList expected = converted + kept;
        for (const QString& name : converted) {
            const auto input = std::find_if(inputs.begin(), inputs.end(), [&](const QString& in) {
                return QFileInfo(in).completeBaseName() == QFileInfo(name).completeBaseName();
            });
            QVERIFY(input != inputs.end());
            const Outcome alone =
                runConvert(QStringList{"--to", "gcj02"} + arguments.mid(0, arguments.size() - 2) +
                               QStringList{*input},
                           {}, dir.path());
            QCOMPARE(alone.code, 0);
            QCOMPARE(readAll(dir.filePath("out/" + name)), alone.out);
        }
        for (const QString& name : kept)
            QCOMPARE(readAll(dir.filePath("out/" + name)), QByteArray("old bytes"));
        // Nothing else: no temporary left beside the outputs.
        expected << "b.gpx";
        expected.removeDuplicates();
        expected.sort();
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), expected);
    }

    // A bad record stops the run and the target keeps its old bytes; no temporary is left.
    void badRecordLeavesTheTargetAlone() {
        QTemporaryDir dir;
        writeFile(dir.filePath("in.csv"), "lng,lat\n116.4,39.9\n116.4,39.9\nx,39.9\n");
        writeFile(dir.filePath("out.csv"), "old bytes");
        const Outcome o = runConvert({"in.csv", "-o", "out.csv"}, {}, dir.path());
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.contains("in.csv:4: longitude is not a number: \"x\""), o.err.constData());
        QVERIFY2(o.err.contains("out.csv not written"), o.err.constData());
        QCOMPARE(readAll(dir.filePath("out.csv")), QByteArray("old bytes"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // -o onto a symbolic link writes the file that the link names, through a temporary beside
    // that file; the link stays a link, and nothing is left over in either folder.
    void outputThroughSymbolicLink_data() {
        QTest::addColumn<QString>("link");   // what out.csv points to
        QTest::addColumn<QString>("second"); // a link that the first one names, if any
        QTest::addColumn<QString>("target"); // the file written, relative to the test folder
        QTest::addColumn<bool>("existing");  // the target is there before the run
        QTest::newRow("link to a file") << "data/target.csv"
                                        << ""
                                        << "data/target.csv" << true;
        QTest::newRow("link to a link in another folder") << "data/hop.csv"
                                                          << "../other/target.csv"
                                                          << "other/target.csv" << true;
        QTest::newRow("link to no file yet") << "data/target.csv"
                                             << ""
                                             << "data/target.csv" << false;
    }
    void outputThroughSymbolicLink() {
        QFETCH(QString, link);
        QFETCH(QString, second);
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("data") && QDir(dir.path()).mkpath("other"));
        writeFile(dir.filePath("in.csv"), "lng,lat\n116.4,39.9\n");
        if (existing)
            writeFile(dir.filePath(target), "old bytes");
        QVERIFY(QFile::link(link, dir.filePath("out.csv")));
        if (!second.isEmpty())
            QVERIFY(QFile::link(second, dir.filePath(link)));
        const Outcome o =
            runConvert({"--model", "formula", "in.csv", "-o", "out.csv"}, {}, dir.path());
        QVERIFY2(o.code == 0, o.err.constData());
        QVERIFY(QFileInfo(dir.filePath("out.csv")).isSymLink());
        if (!second.isEmpty())
            QVERIFY(QFileInfo(dir.filePath(link)).isSymLink());
        const QByteArray written = readAll(dir.filePath(target));
        QVERIFY2(written.startsWith("lng,lat\n116.41"), written.constData());
        QCOMPARE(readAll(dir.filePath("out.csv")), written);
        const auto entries = [&](const QString& folder) {
            return QDir(dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
        };
        QCOMPARE(entries("."), (QStringList{"in.csv", "out.csv"}));
        const QStringList expected =
            second.isEmpty() ? QStringList{"target.csv"} : QStringList{"hop.csv", "target.csv"};
        QCOMPARE(entries("data") + entries("other"), expected);
    }

    // A message quotes what came from the file, never passes it on: bounded in length, control
    // bytes, malformed UTF-8 and C1 controls escaped, the whole message there after a NUL. One
    // line on standard error, well-formed UTF-8, nothing a terminal would act on.
    void hostileBytesInMessages_data() {
        QTest::addColumn<QByteArray>("field"); // the longitude of the one record
        QTest::addColumn<QByteArray>("shown"); // in the message
        QTest::newRow("invalid UTF-8, 20 MB")
            << QByteArray(20 << 20, '\x80') << QByteArray(": \"\\x80\\x80\\x80");
        QTest::newRow("ESC sequence") << QByteArray("\x1b[2J\x1b]0;owned\x07")
                                      << QByteArray("\"\\x1b[2J\\x1b]0;owned\\x07\"");
        QTest::newRow("NUL") << QByteArray("ab\0cd", 5) << QByteArray("\"ab\\x00cd\"\n");
        QTest::newRow("over-long text")
            << QByteArray(1 << 20, '7') + "x" << QByteArray("777...\"\n");
        QTest::newRow("C1 control") << QByteArray("\xc2\x9b"
                                                  "2J")
                                    << QByteArray("\"\\xc2\\x9b2J\"");
        QTest::newRow("Chinese passes as it is") << QByteArray("经度") << QByteArray("\"经度\"");
    }
    void hostileBytesInMessages() {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, shown);
        const Outcome o = runConvert({"--format", "csv"}, "lng,lat\n" + field + ",39.9\n");
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.startsWith("stdin:2: longitude is not a number: "),
                 o.err.left(200).constData());
        QVERIFY2(o.err.contains(shown), o.err.left(200).constData());
        QVERIFY2(o.err.size() < 400, QByteArray::number(o.err.size()).constData());
        QCOMPARE(o.err.count('\n'), 1);
        for (const char c : o.err.chopped(1))
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, o.err.constData());
        QCOMPARE(QString::fromUtf8(o.err).toUtf8(), o.err);
    }

    // A record past the 64 MiB limit is a bad record on its line, with its cause: a line that
    // long, or a quoted field that runs on over lines. --skip-bad goes on at the next line (for a
    // quote, the line after the one the record starts on), so the good rows after it come out.
    // Long headers and records under the limit are read in one pass: these inputs took minutes
    // when every read started the scan again.
    void longRecords_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("skipBad");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message"); // empty: no message
        QTest::addColumn<int>("written");        // records in the output
        const QByteArray row = "116.4,39.9\n";
        const QByteArray over(65 << 20, 'x');
        QByteArray rows;
        while (rows.size() < (65 << 20))
            rows += row;
        QTest::newRow("line over 64 MiB, skipped")
            << "lng,lat\n" + row + over + ",39.9\n" + row << true << 0
            << QByteArray("stdin:3: a line longer than 64 MiB: \"xxxx") << 2;
        QTest::newRow("line over 64 MiB stops the run")
            << "lng,lat\n" + row + over + ",39.9\n" + row << false << 1
            << QByteArray("stdin:3: a line longer than 64 MiB") << -1;
        const int rowsAfter = static_cast<int>(rows.size() / row.size());
        QTest::newRow("unclosed quote over 64 MiB, skipped")
            << "lng,lat\n" + row + "\"116.4,39.9\n" + rows << true << 0
            << QByteArray("stdin:3: a quoted field in this record is not closed within 64 MiB: "
                          "\"\"116.4,39.9\"")
            << 1 + rowsAfter;
        QTest::newRow("unclosed quote over 64 MiB stops the run")
            << "lng,lat\n" + row + "\"116.4,39.9\n" + rows << false << 1
            << QByteArray("stdin:3: a quoted field in this record is not closed within 64 MiB")
            << -1;
        QTest::newRow("unclosed quote at the end, skipped")
            << "lng,lat\n" + row + "\"116.4,39.9\n" + row + row << true << 0
            << QByteArray("stdin:3: quoted field never closed: \"\"116.4,39.9\"") << 3;
        QByteArray fields;
        while (fields.size() < (8 << 20))
            fields += "a,";
        QTest::newRow("header of 8 MB") << fields + "lng,lat\n" + fields + "116.4,39.9\n"
                                        << false << 0 << QByteArray() << 1;
        QTest::newRow("quoted field of 8 MB")
            << "lng,lat,note\n116.4,39.9,\"" + QByteArray(8 << 20, ',') + "\"\n"
            << false << 0 << QByteArray() << 1;
        QTest::newRow("header line of commas over 64 MiB")
            << QByteArray(65 << 20, ',') + "\n" + row << false << 1
            << QByteArray("stdin:1: a line longer than 64 MiB (the header)") << -1;
    }
    void longRecords() {
        QFETCH(QByteArray, input);
        QFETCH(bool, skipBad);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        QFETCH(int, written);
        QStringList arguments{"--format", "csv", "--model", "formula"};
        if (skipBad)
            arguments << "--skip-bad";
        const Outcome o = runConvert(arguments, input);
        QCOMPARE(o.code, code);
        if (message.isEmpty())
            QCOMPARE(o.err, QByteArray());
        else
            QVERIFY2(o.err.contains(message), o.err.left(400).constData());
        QVERIFY(o.err.size() < 1000);
        if (written >= 0) {
            QCOMPARE(o.out.count('\n') - 1, written);
            // The last record is converted: it follows whatever was passed over.
            const QByteArray last = o.out.mid(o.out.lastIndexOf('\n', o.out.size() - 2) + 1);
            QVERIFY2(last.contains("116.41"), last.right(100).constData());
        }
    }

    void skipBadWritesTheRestAndCounts() {
        QByteArray input = "id,lng,lat\n";
        for (int i = 0; i < 14; ++i)
            input += QByteArray::number(i) + (i % 2 ? ",116.4,39.9\n" : ",bad,39.9\n");
        const Outcome o = runConvert({"--skip-bad", "--model", "formula"}, input);
        QCOMPARE(o.code, 0);
        QCOMPARE(o.out.count('\n'), 1 + 7);
        QVERIFY(o.out.startsWith("id,lng,lat\n1,"));
        QVERIFY2(o.err.contains("stdin:2: longitude is not a number"), o.err.constData());
        QVERIFY2(o.err.contains("stdin:14:"), o.err.constData());
        QVERIFY2(o.err.contains("7 bad records skipped; 7 records written"), o.err.constData());
    }

    // Records come out in their order over many chunks and both cores, each converted as the
    // engine converts it alone; nothing else changes. Also: no progress bar off a terminal.
    void orderKeptAcrossChunks() {
        QTemporaryDir dir;
        QByteArray input = "name;x,lng,lat\r\n";
        std::vector<geo::Position> points;
        for (int i = 0; i < 120000; ++i) {
            const geo::Position p{100 + (i % 3000) * 0.01, 20 + (i % 1700) * 0.01};
            points.push_back(p);
            input += "\"r" + QByteArray::number(i) + (i % 1000 == 0 ? "\n2" : "") + "\"," +
                     QByteArray::number(p.x, 'f', 2) + "," + QByteArray::number(p.y, 'f', 2) +
                     "\r\n";
        }
        writeFile(dir.filePath("in.csv"), input);
        const Outcome o = runConvert(
            {"--from", "wgs84", "--to", "gcj02", "in.csv", "-o", "out.csv"}, {}, dir.path());
        QCOMPARE(o.code, 0);
        QCOMPARE(o.err, QByteArray());
        QByteArray expected = "name;x,lng,lat\r\n";
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto c =
                geo::convert(geo::Datum::Wgs84, geo::Datum::Gcj02, geo::Model::Service, points[i]);
            QVERIFY(c.has_value());
            expected += "\"r" + QByteArray::number(qulonglong(i)) + (i % 1000 == 0 ? "\n2" : "") +
                        "\"," + number(c->x, 6).toLatin1() + "," + number(c->y, 6).toLatin1() +
                        "\r\n";
        }
        QCOMPARE(readAll(dir.filePath("out.csv")), expected);
    }

    // wgs84 -> bd09 -> wgs84 in the formula model comes back within 1e-9 degrees, with every
    // other byte kept.
    void roundTrip() {
        QTemporaryDir dir;
        QByteArray input = "经度\t纬度\tnote\n";
        for (int i = 0; i < 500; ++i)
            input += QByteArray::number(73.5 + i * 0.12345678, 'f', 9) + "\t" +
                     QByteArray::number(18.2 + i * 0.0701234, 'f', 9) + "\tn" +
                     QByteArray::number(i) + "\n";
        writeFile(dir.filePath("a.tsv"), input);
        QCOMPARE(runConvert({"--model", "formula", "--precision", "12", "a.tsv", "-o", "b.tsv"}, {},
                            dir.path())
                     .code,
                 0);
        QCOMPARE(runConvert({"--model", "formula", "--from", "bd09", "--to", "wgs84", "--precision",
                             "12", "b.tsv", "-o", "c.tsv"},
                            {}, dir.path())
                     .code,
                 0);
        const QList<QByteArray> before = input.split('\n');
        const QList<QByteArray> after = readAll(dir.filePath("c.tsv")).split('\n');
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after[0], before[0]);
        for (int i = 1; i + 1 < before.size(); ++i) {
            const auto a = before[i].split('\t');
            const auto b = after[i].split('\t');
            QCOMPARE(b[2], a[2]);
            QVERIFY2(std::abs(a[0].toDouble() - b[0].toDouble()) < 1e-9, after[i].constData());
            QVERIFY2(std::abs(a[1].toDouble() - b[1].toDouble()) < 1e-9, after[i].constData());
        }
    }

    // A FeatureCollection of many chunks is streamed: every feature converted as the engine
    // converts it alone, every other byte kept, the collection's bbox holding all kept features
    // wherever it stands, from a file or a pipe. With --skip-bad the list keeps its commas; without
    // it a bad feature is named with its line, the run stops and the target keeps its bytes.
    void featureCollectionStreamed_data() {
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<QByteArray>("bbox"); // where the collection's bbox stands, if anywhere
        QTest::addColumn<QList<int>>("bad");  // features whose longitude is out of range
        QTest::addColumn<bool>("skipBad");
        QTest::newRow("file") << false << QByteArray() << QList<int>{} << false;
        QTest::newRow("pipe") << true << QByteArray() << QList<int>{} << false;
        QTest::newRow("file, bbox before the features")
            << false << QByteArray("before") << QList<int>{} << false;
        // Read twice: the pipe is spooled for the second pass.
        QTest::newRow("pipe, bbox before the features")
            << true << QByteArray("before") << QList<int>{} << false;
        QTest::newRow("pipe, bbox after the features")
            << true << QByteArray("after") << QList<int>{} << false;
        QTest::newRow("skip-bad first, middle and last, pipe, bbox before")
            << true << QByteArray("before") << QList<int>{0, 6000, 11999} << true;
        QTest::newRow("skip-bad first two and last two, file, bbox after")
            << false << QByteArray("after") << QList<int>{0, 1, 11998, 11999} << true;
        QTest::newRow("bad feature after many chunks stops a file")
            << false << QByteArray() << QList<int>{9000, 9500} << false;
        QTest::newRow("bad feature stops a pipe, bbox before")
            << true << QByteArray("before") << QList<int>{7000} << false;
    }
    void featureCollectionStreamed() {
        QFETCH(bool, pipe);
        QFETCH(QByteArray, bbox);
        QFETCH(QList<int>, bad);
        QFETCH(bool, skipBad);
        constexpr int kFeatures = 12000; // about 1.5 MB: several chunks
        auto feature = [](int i, const QByteArray& x, const QByteArray& y) {
            return "{\"type\":\"Feature\",\"id\":" + QByteArray::number(i) +
                   ",\"properties\":{\"s\":\"a\\\"}]{[\\\\" + QByteArray::number(i) +
                   "\"},\"geometry\":{\"type\":\"Point\",\"coordinates\":[" + x + "," + y +
                   ",12.5]}}";
        };
        auto collection = [&](const QByteArray& features, const QByteArray& box) {
            return "{\"type\":\"FeatureCollection\",\"name\":\"r}]\\\"[\"," +
                   (bbox == "before" ? "\"bbox\":" + box + "," : QByteArray()) +
                   "\"features\":[\n" + features + "\n]" +
                   (bbox == "after" ? ",\"bbox\":" + box : QByteArray()) + "}\n";
        };
        QByteArray features;
        QByteArray kept;
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        for (int i = 0; i < kFeatures; ++i) {
            const geo::Position p{100 + (i % 3000) * 0.01, 20 + (i % 1700) * 0.01};
            features += (i ? ",\n" : "") +
                        feature(i, bad.contains(i) ? "999" : QByteArray::number(p.x, 'f', 2),
                                QByteArray::number(p.y, 'f', 2));
            if (bad.contains(i))
                continue;
            const auto c =
                geo::convert(geo::Datum::Wgs84, geo::Datum::Gcj02, geo::Model::Service, p);
            QVERIFY(c.has_value());
            kept += (kept.isEmpty() ? "" : ",\n") +
                    feature(i, number(c->x, 6).toLatin1(), number(c->y, 6).toLatin1());
            minX = std::min(minX, c->x);
            minY = std::min(minY, c->y);
            maxX = std::max(maxX, c->x);
            maxY = std::max(maxY, c->y);
        }
        const QByteArray input = collection(features, "[0,0,0,0]");
        const QByteArray expected =
            collection(kept, ("[" + number(minX, 6) + "," + number(minY, 6) + "," +
                              number(maxX, 6) + "," + number(maxY, 6) + "]")
                                 .toLatin1());

        QTemporaryDir dir;
        QStringList arguments{"--to", "gcj02"};
        if (skipBad)
            arguments << "--skip-bad";
        if (pipe) {
            arguments << "--format"
                      << "geojson";
        } else {
            writeFile(dir.filePath("in.geojson"), input);
            writeFile(dir.filePath("out.geojson"), "old bytes");
            arguments << "in.geojson"
                      << "-o"
                      << "out.geojson";
        }
        const Outcome o = runConvert(arguments, pipe ? input : QByteArray(), dir.path());
        const QByteArray out = pipe ? o.out : readAll(dir.filePath("out.geojson"));
        const QByteArray name = pipe ? "stdin" : "in.geojson";
        if (!bad.isEmpty()) {
            // Features start on line 2, one a line.
            const QByteArray first =
                name + ":" + QByteArray::number(bad.front() + 2) + ": Longitude 999 is outside";
            QVERIFY2(o.err.contains(first), o.err.constData());
        }
        if (!bad.isEmpty() && !skipBad) {
            QCOMPARE(o.code, 1);
            QCOMPARE(o.err.count(": Longitude 999"), 1);
            if (!pipe)
                QCOMPARE(out, QByteArray("old bytes"));
            return;
        }
        QCOMPARE(o.code, 0);
        QCOMPARE(out, expected);
        if (skipBad) {
            QVERIFY2(o.err.contains(QByteArray::number(bad.size()) + " bad records skipped; " +
                                    QByteArray::number(kFeatures - bad.size()) +
                                    " records written"),
                     o.err.constData());
            QVERIFY2(o.err.contains(name + ":" + QByteArray::number(bad.back() + 2) + ":"),
                     o.err.constData());
        } else {
            QCOMPARE(o.err, QByteArray());
        }
    }

    // A stream through a pipe is converted as it comes: what arrived goes out while the writer
    // is still open, not once a chunk's worth has gathered or the stream has ended.
    void streamGoesOutAsItComes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("expectedStart");
        QTest::newRow("csv") << QStringList{"--format", "csv"}
                             << QByteArray("lng,lat\n116.4,39.9\n") << 2
                             << QByteArray("lng,lat\n116.41");
        QTest::newRow("nmea log")
            << QStringList{"--format", "nmea"}
            << QByteArray("$GNRMC,123520,A,3954.900,N,11624.000,E,0.0,0.0,230394,,,A*64\r\n") << 1
            << QByteArray("$GNRMC,123520,A,3955.");
        // Without --format the format comes from the first line, not from the whole stream.
        QTest::newRow("csv, the format from the first line")
            << QStringList{} << QByteArray("lng,lat\n116.4,39.9\n") << 2
            << QByteArray("lng,lat\n116.41");
        QTest::newRow("nmea log after notes, the format from the first sentence")
            << QStringList{}
            << QByteArray("# receiver log\n\n"
                          "$GNRMC,123520,A,3954.900,N,11624.000,E,0.0,0.0,230394,,,A*64\r\n")
            << 3 << QByteArray("# receiver log\n\n$GNRMC,123520,A,3955.");
        // A row is due once the next epoch has begun.
        QTest::newRow("nmea fixes as csv")
            << QStringList{"--format", "nmea", "--nmea-output", "csv"}
            << QByteArray("$GNRMC,123520,A,3954.900,N,11624.000,E,0.0,0.0,230394,,,A*64\r\n"
                          "$GNRMC,123521,A,3954.900,N,11624.000,E,0.0,0.0,230394,,,A*65\r\n")
            << 2 << QByteArray("utc,lng,lat,fix,satellites,hdop\n1994-03-23T12:35:20.000Z,");
    }
    void streamGoesOutAsItComes() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, lines);
        QFETCH(QByteArray, expectedStart);
        QProcess process;
        process.start(QStringLiteral(CORLUNE_CONVERT), arguments);
        QVERIFY(process.waitForStarted(10000));
        process.write(input);
        QVERIFY(process.waitForBytesWritten(10000));
        QByteArray out;
        // A bound for a program that holds its output back, not a measure of speed.
        for (int i = 0; i < 100 && out.count('\n') < lines; ++i)
            if (process.waitForReadyRead(100))
                out += process.readAllStandardOutput();
        QVERIFY2(out.startsWith(expectedStart), out.constData());
        QCOMPARE(process.state(), QProcess::Running);
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    // Lines written one at a time into a pipe, without --format: each converted line comes out
    // while the next is still to be written (the format is taken from the first line, not from
    // the whole stream).
    void pipedLinesComeOutOneByOne() {
        QProcess process;
        process.start(QStringLiteral(CORLUNE_CONVERT), {"--to", "gcj02", "--precision", "2"});
        QVERIFY(process.waitForStarted(10000));
        QByteArray out;
        const QList<QByteArray> lines{"lng,lat\n116.4,39.9\n", "116.5,39.8\n", "116.6,39.7\n"};
        for (qsizetype i = 0; i < lines.size(); ++i) {
            process.write(lines[i]);
            QVERIFY(process.waitForBytesWritten(10000));
            // Generous: a bound for a program that holds its output back, not a measure of speed.
            for (int k = 0; k < 300 && out.count('\n') < i + 2; ++k)
                if (process.waitForReadyRead(100))
                    out += process.readAllStandardOutput();
            QVERIFY2(out.count('\n') == i + 2, out.constData());
            QCOMPARE(process.state(), QProcess::Running);
        }
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        out += process.readAllStandardOutput();
        QCOMPARE(out, QByteArray("lng,lat\n116.41,39.90\n116.51,39.80\n116.61,39.70\n"));
    }

    // Killed midway, the run leaves neither the target nor a temporary beside it.
    void killedRunLeavesNoTarget() {
        QTemporaryDir dir;
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(CORLUNE_CONVERT), {"--format", "csv", "-o", "out.csv"});
        QVERIFY(process.waitForStarted(10000));
        QByteArray rows = "lng,lat\n";
        for (int i = 0; i < 100000; ++i)
            rows += "116.4,39.9\n";
        process.write(rows);
        QVERIFY(process.waitForBytesWritten(10000));
        QTest::qWait(200);
        process.kill();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Several CSV files make one: the same header once; a differing or missing header stops the
    // run.
    void severalFilesOneHeader() {
        QTemporaryDir dir;
        writeFile(dir.filePath("a.csv"), "lng,lat\n116.4,39.9\n");
        writeFile(dir.filePath("b.csv"), "\xEF\xBB\xBFlng,lat\r\n116.5,39.8\r\n");
        writeFile(dir.filePath("c.csv"), "lat,lng\n39.8,116.5\n");
        const Outcome same = runConvert({"--to", "gcj02", "a.csv", "b.csv"}, {}, dir.path());
        QCOMPARE(same.code, 0);
        QCOMPARE(same.out.count("lng,lat"), 1);
        QCOMPARE(same.out.count('\n'), 3);
        const Outcome other = runConvert({"--to", "gcj02", "a.csv", "c.csv"}, {}, dir.path());
        QCOMPARE(other.code, 1);
        QVERIFY2(other.err.contains("c.csv:1: the header differs from that of a.csv"),
                 other.err.constData());
        // A file whose first line is a record has no header to share.
        writeFile(dir.filePath("d.csv"), "116.5,39.8\n");
        const Outcome none = runConvert({"--to", "gcj02", "a.csv", "d.csv"}, {}, dir.path());
        QCOMPARE(none.code, 1);
        QVERIFY2(none.err.contains("d.csv:1: the header differs from that of a.csv: this file has "
                                   "none"),
                 none.err.constData());
        const Outcome both = runConvert({"--to", "gcj02", "d.csv", "d.csv"}, {}, dir.path());
        QCOMPARE(both.code, 0);
        QCOMPARE(both.out.count('\n'), 2);
    }

    // Under a locale whose decimal separator is ",", numbers are still read and written with
    // "." — the program takes the user's locale for its system messages only.
    void commaLocale() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "de_DE.UTF-8");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(CORLUNE_CONVERT),
                      {"--to", "gcj02", "--precision", "3", "--columns", "2,1", "--no-header"});
        QVERIFY(process.waitForStarted(10000));
        process.write("39.9,116.4,\"1,5\"\n");
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const auto c =
            geo::convert(geo::Datum::Wgs84, geo::Datum::Gcj02, geo::Model::Service, {116.4, 39.9});
        QVERIFY(c.has_value());
        QCOMPARE(process.readAllStandardOutput(),
                 (number(c->y, 3) + "," + number(c->x, 3) + ",\"1,5\"\n").toLatin1());
    }
};

QTEST_GUILESS_MAIN(ConvertProgram)
#include "tst_convert.moc"
