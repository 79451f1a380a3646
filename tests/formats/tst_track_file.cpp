// A whole position file read as one track through the converter's readers: the positions in the
// file's order after the transform (a plain shift here), and every failure as a value that names
// the file, and the line where a record is bad.
#include "FixtureFile.h"
#include "GeoJson.h"
#include "NmeaSentence.h"
#include "ShiftTransform.h"
#include "TrackFile.h"
#include "XmlTrack.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corlune::formats;

// Tests readTrackFile on fixture files written into one temporary directory. It checks each format
// read into a flat point list and separate shapes, the format guessed from the name and the bytes,
// and refusals returned as TrackFileError values whose message starts with the path. Every read
// passes shift, which the expected values take as adding 1 to x and 2 to y. The shapes helper
// prints a read track compactly, so a whole layout is compared as one string. The metatype
// declaration lets the data tables hold TrackFileError::Kind.
Q_DECLARE_METATYPE(TrackFileError::Kind)

namespace {

using Pairs = QList<QPointF>;

// Appends the checksum computed by nmeaWithChecksum and the CRLF ending NMEA sentences use.
QByteArray nmea(const std::string& body) {
    return QByteArray::fromStdString(nmeaWithChecksum(body)) + "\r\n";
}

// A literal's bytes, NULs and all.
template <std::size_t N> QByteArray bytes(const char (&text)[N]) {
    // N - 1 drops only the literal's final NUL and keeps the embedded ones, which building from a
    // plain const char* would cut at the first.
    return QByteArray(text, qsizetype(N - 1));
}

Pairs pairs(const std::vector<Point>& points) {
    Pairs out;
    for (const Point& p : points)
        out.append(QPointF(p.x, p.y));
    return out;
}

// Each shape as "KIND[NAME]:RING/RING…" (P point, L line, G polygon, sizes of its rings),
// space-separated, in the file's order.
QString shapes(const TrackFile& track) {
    QStringList out;
    for (const TrackShape& s : track.shapes) {
        QStringList rings;
        for (const auto& ring : s.rings)
            rings << QString::number(ring.size());
        // Any kind that is neither Point nor Line prints as G.
        const char* kind = s.kind == ShapeKind::Point ? "P" : s.kind == ShapeKind::Line ? "L" : "G";
        out << QString::fromLatin1(kind) +
                   (s.name.empty() ? QString() : "[" + QString::fromStdString(s.name) + "]") + ":" +
                   rings.join('/');
    }
    return out.join(' ');
}

} // namespace

class TrackFileTest : public QObject {
    Q_OBJECT
private slots:
    void readsEveryFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("format");
        QTest::addColumn<Pairs>("points"); // after the shift: x + 1, y + 2

        // The id column is ignored and lat/lng are matched by name. The quoted "30.75" is read as
        // a number, the blank line is skipped and the CRLF ending is tolerated.
        QTest::newRow("CSV, columns found by name, blank line and other fields kept out")
            << "track.csv" << QByteArray("id,lat,lng\n1,30.5,120.25\n\n2,\"30.75\",120.5\r\n")
            << int(FileFormat::Csv) << Pairs{{121.25, 32.5}, {121.5, 32.75}};
        // The name says nothing; the first bytes say TSV.
        QTest::newRow("TSV found from the bytes")
            << "export.txt" << QByteArray("经度\t纬度\n100\t20\n101\t21\n") << int(FileFormat::Tsv)
            << Pairs{{101, 22}, {102, 23}};
        QTest::newRow("GeoJSON LineString, elevation ignored")
            << "line.geojson"
            << QByteArray(R"({"type":"LineString","coordinates":[[10,20,5],[11,21,6],[12,22,7]]})")
            << int(FileFormat::GeoJson) << Pairs{{11, 22}, {12, 23}, {13, 24}};
        // A waypoint before the track is a position the file writes, in its place; bounds are not.
        QTest::newRow("GPX waypoint and track points in order, bounds no position")
            << "walk.GPX"
            << QByteArray(
                   R"(<?xml version="1.0"?><gpx version="1.1">)"
                   R"(<metadata><bounds minlat="1" minlon="2" maxlat="3" maxlon="4"/></metadata>)"
                   R"(<wpt lat="5" lon="6"><name>w</name></wpt><trk><trkseg>)"
                   R"(<trkpt lat="7" lon="8"><ele>1</ele></trkpt><trkpt lat="9" lon="10"/>)"
                   R"(</trkseg></trk></gpx>)")
            << int(FileFormat::Gpx) << Pairs{{7, 7}, {9, 9}, {11, 11}};
        // Tuples are split by any whitespace, and the third value is optional. The Point in the
        // second placemark follows the line, so (1,2), (3,4), (5,6) become (2,4), (4,6), (6,8).
        QTest::newRow("KML tuples of two lists, any spacing")
            << "doc.kml"
            << QByteArray("<kml><Placemark><LineString><coordinates>1,2,0\n 3,4</coordinates>"
                          "</LineString></Placemark><Placemark><Point><coordinates>5,6"
                          "</coordinates></Point></Placemark></kml>")
            << int(FileFormat::Kml) << Pairs{{2, 4}, {4, 6}, {6, 8}};
        // RMC and GGA of one epoch are one position; an epoch without a fix gives none.
        QTest::newRow("NMEA one position per epoch with a fix")
            << "drive.nmea"
            << nmea("GNRMC,120000.00,A,3954.900,N,11624.000,E,0.0,,010124,,,A") +
                   nmea("GNGGA,120000.00,3954.900,N,11624.000,E,1,08,0.9,50,M,0,M,,") +
                   nmea("GNRMC,120001.00,V,,,,,,,010124,,,N") +
                   nmea("GNRMC,120002.00,A,3955.500,N,11624.600,E,0.0,,010124,,,A")
            << int(FileFormat::Nmea) << Pairs{{117.4, 41.915}, {117.41, 41.925}};
    }
    void readsEveryFormat() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, format);
        QFETCH(Pairs, points);
        const QString path = write(name, content);
        // The read format is compared as an int because the data column stores FileFormat that
        // way.
        const auto track = readTrackFile(path.toStdString(), shift);
        QVERIFY2(track, track ? "" : track.error().message.c_str());
        QCOMPARE(int(track->format), format);
        const Pairs got = pairs(track->points);
        QCOMPARE(got.size(), points.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            // On a mismatch, the message prints the point that was read with nine decimals.
            QVERIFY2(std::abs(got[i].x() - points[i].x()) < 1e-9 &&
                         std::abs(got[i].y() - points[i].y()) < 1e-9,
                     qPrintable(QStringLiteral("point %1: %2,%3")
                                    .arg(i)
                                    .arg(got[i].x(), 0, 'f', 9)
                                    .arg(got[i].y(), 0, 'f', 9)));
        }
    }

    // Files as people drop them, read as the converter reads them: what the drop gets, its
    // positions or the file's refusal in the converter's words.
    void readsCsvAsTheConverter_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Pairs>("points");    // after the shift: x + 1, y + 2; none when refused
        QTest::addColumn<QString>("message"); // the refusal after the path
        QTest::addColumn<bool>("notText");    // the refusal says what the file is instead

        // Without column names, the first line is a record, and its two numbers are taken as
        // longitude then latitude.
        QTest::newRow("headerless pair: the first line is a record")
            << "pair.csv" << QByteArray("116.404,39.915\n") << Pairs{{117.404, 41.915}} << ""
            << false;
        // The byte order mark is skipped, and a leading non-numeric field is taken as a name
        // before the numbers.
        QTest::newRow("headerless after a byte order mark, the numbers after a name")
            << "named.csv" << QByteArray("\xEF\xBB\xBFgate,116.404,39.915\nway,116.5,39.9\n")
            << Pairs{{117.404, 41.915}, {117.5, 41.9}} << "" << false;
        // Runs of spaces and tabs separate fields; leading and trailing space and a CRLF ending
        // are ignored.
        QTest::newRow("separated by spaces and tabs, a name that says nothing")
            << "pairs.txt" << QByteArray("  116.404   39.915\n116.405\t39.916 \r\n")
            << Pairs{{117.404, 41.915}, {117.405, 41.916}} << "" << false;
        // The names are matched even with a unit in brackets after them.
        QTest::newRow("semicolons, names dressed up with units")
            << "eu.csv" << QByteArray("Longitude (deg);纬度（度）\n116.404;39.915\n")
            << Pairs{{117.404, 41.915}} << "" << false;
        // With semicolons as separators, a comma can sit unquoted in the note field, and an empty
        // last field is accepted.
        QTest::newRow("semicolons")
            << "eu.csv" << QByteArray("lon;lat;note\n116.404;39.915;a,b\n116.5;39.9;\n")
            << Pairs{{117.404, 41.915}, {117.5, 41.9}} << "" << false;
        // 名称,经度,纬度 and 天安门 as Excel in China saves them: GBK.
        QTest::newRow("GBK header, GBK name in a record")
            << "excel.csv"
            << QByteArray("\xc3\xfb\xb3\xc6,\xbe\xad\xb6\xc8,\xce\xb3\xb6\xc8\r\n"
                          "\xcc\xec\xb0\xb2\xc3\xc5"
                          ",116.404,39.915\r\n")
            << Pairs{{117.404, 41.915}} << "" << false;
        // Here the name gives no hint, so the encoding must be found from the bytes alone.
        QTest::newRow("GBK header, a name that says nothing")
            << "gbk.txt" << QByteArray("\xbe\xad\xb6\xc8,\xce\xb3\xb6\xc8\n116.404,39.915\n")
            << Pairs{{117.404, 41.915}} << "" << false;
        QTest::newRow("no coordinates: the names seen")
            << "what.csv" << QByteArray("名称,时间\na,b\n") << Pairs{}
            << R"(:1: no longitude column in the header ("名称", "时间"))" << false;
        // A workbook is refused as NotSupported with notText set, and the message names what the
        // file is instead of reporting a parse error.
        QTest::newRow("xlsx: a ZIP of Office XML")
            << "book.xlsx" << bytes("PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0[Content_Types].xml")
            << Pairs{} << ": an Excel workbook; save it as CSV (UTF-8)" << true;
        // The bytes win over a .csv name.
        QTest::newRow("xls under a CSV's name")
            << "book.csv" << bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0") << Pairs{}
            << ": an Excel workbook; save it as CSV (UTF-8)" << true;
        // The offending first byte is printed as an escape together with its offset, so the
        // message stays printable text.
        QTest::newRow("binary: the byte escaped, never printed")
            << "dump.dat"
            << bytes("\x7f"
                     "ELF\x02\x01\x01\0\0\0")
            << Pairs{} << R"(: binary data, not text (byte \x7f at offset 0))" << true;
        // A receiver's log: notes and a blank line before the sentences, one of them indented.
        QTest::newRow("NMEA .log after # notes")
            << "receiver.log"
            << "# recorded 2026-12-17\n#  port /dev/ttyUSB0, 9600 baud\n\n  " +
                   nmea("GNRMC,120000.00,A,3954.900,N,11624.000,E,0.0,,010124,,,A") +
                   nmea("GNRMC,120001.00,A,3955.500,N,11624.600,E,0.0,,010124,,,A")
            << Pairs{{117.4, 41.915}, {117.41, 41.925}} << "" << false;
    }
    void readsCsvAsTheConverter() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(Pairs, points);
        QFETCH(QString, message);
        QFETCH(bool, notText);
        const QString path = write(name, content);
        const auto track = readTrackFile(path.toStdString(), shift);
        if (!message.isEmpty()) {
            // A refusal must carry the path followed by the expected words. It is NotSupported
            // exactly when notText is set, and BadContent otherwise.
            QVERIFY(!track);
            const QString text = QString::fromStdString(track.error().message);
            QVERIFY2(text.startsWith(path + message), qPrintable(text));
            QCOMPARE(track.error().notText.has_value(), notText);
            QCOMPARE(track.error().kind, notText ? TrackFileError::Kind::NotSupported
                                                 : TrackFileError::Kind::BadContent);
            return;
        }
        QVERIFY2(track, track ? "" : track.error().message.c_str());
        const Pairs got = pairs(track->points);
        QCOMPARE(got.size(), points.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QVERIFY2(std::abs(got[i].x() - points[i].x()) < 1e-9 &&
                         std::abs(got[i].y() - points[i].y()) < 1e-9,
                     qPrintable(QStringLiteral("point %1: %2,%3")
                                    .arg(i)
                                    .arg(got[i].x(), 0, 'f', 9)
                                    .arg(got[i].y(), 0, 'f', 9)));
    }

    // Each geometry as itself, the flat list the positions of the shapes in their order: a
    // view's position (LookAt) is none; a file of records or epochs is one line.
    void shapesKeptApart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shapes");
        QTest::addColumn<QStringList>("warnings");
        // The name is trimmed of its spaces. The polygon's outer ring has 5 points and its hole 4,
        // and the gx:Track becomes a line of 2. LookAt yields nothing, and LatLonBox yields only a
        // warning with its count and first line.
        QTest::newRow("KML point, line, polygon with a hole, gx:Track, view, box")
            << "all.kml"
            << QByteArray("<kml xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Document>"
                          "<LookAt><longitude>1</longitude><latitude>2</latitude></LookAt>"
                          "<Placemark><name> 井口 </name><Point><coordinates>1,2</coordinates>"
                          "</Point></Placemark><Placemark><LineString><coordinates>1,1 2,2 3,3"
                          "</coordinates></LineString></Placemark><Placemark><name>园</name>"
                          "<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 4,0 4,4 0,4 0,0"
                          "</coordinates></LinearRing></outerBoundaryIs><innerBoundaryIs>"
                          "<LinearRing><coordinates>1,1 2,1 2,2 1,1</coordinates></LinearRing>"
                          "</innerBoundaryIs></Polygon></Placemark><Placemark><gx:Track>"
                          "<when>t</when><gx:coord>5 5 0</gx:coord><gx:coord>6 6 0</gx:coord>"
                          "</gx:Track></Placemark><GroundOverlay><LatLonBox><north>1</north>"
                          "</LatLonBox></GroundOverlay></Document></kml>")
            << QStringLiteral("P[井口]:1 L:3 G[园]:5/4 L:2")
            << QStringList{"1 <LatLonBox> left unconverted (the first on line 1)"};
        // Each trkseg is its own line and carries the track's name, not the point's name p. The
        // unnamed waypoint prints as a bare P.
        QTest::newRow("GPX named waypoints, a route, a track of two segments")
            << "walk.gpx"
            << QByteArray("<gpx><wpt lat=\"1\" lon=\"1\"><name>a</name></wpt><wpt lat=\"2\" "
                          "lon=\"2\"/><rte><name>r</name><rtept lat=\"1\" lon=\"1\"/><rtept "
                          "lat=\"2\" lon=\"2\"/></rte><trk><name>t</name><trkseg><trkpt lat=\"1\" "
                          "lon=\"1\"><name>p</name></trkpt><trkpt lat=\"2\" lon=\"2\"/></trkseg>"
                          "<trkseg><trkpt lat=\"3\" lon=\"3\"/></trkseg></trk></gpx>")
            << QStringLiteral("P[a]:1 P:1 L[r]:2 L[t]:2 L[t]:1") << QStringList{};
        // The MultiLineString splits into two lines, both named m, and the null geometry and null
        // properties add nothing. The collection is flattened into a Point, a MultiPoint as two
        // points, and a polygon, each taking the feature's name g.
        QTest::newRow("GeoJSON parts, holes, points, collections, a null geometry")
            << "all.geojson"
            << QByteArray(
                   R"({"type":"FeatureCollection","features":[)"
                   R"({"type":"Feature","properties":{"name":"m"},"geometry":)"
                   R"({"type":"MultiLineString","coordinates":[[[1,1],[2,2]],[[3,3],[4,4]]]}},)"
                   R"({"type":"Feature","properties":null,"geometry":null},)"
                   R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon",)"
                   R"("coordinates":[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]}},)"
                   R"({"type":"Feature","properties":{"name":"g"},"geometry":)"
                   R"({"type":"GeometryCollection","geometries":[{"type":"Point",)"
                   R"("coordinates":[1,2]},{"type":"MultiPoint","coordinates":[[1,1],[2,2]]},)"
                   R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]]]}]}}]})")
            << QStringLiteral("L[m]:2 L[m]:2 G:4/4 P[g]:1 P[g]:1 P[g]:1 G[g]:4") << QStringList{};
        QTest::newRow("CSV one line") << "t.csv" << QByteArray("lng,lat\n1,2\n3,4\n5,6\n")
                                      << QStringLiteral("L:3") << QStringList{};
    }
    void shapesKeptApart() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, shapes);
        QFETCH(QStringList, warnings);
        const auto track = readTrackFile(write(name, content).toStdString(), shift);
        QVERIFY2(track, track ? "" : track.error().message.c_str());
        // The global helper is named explicitly because the fetched QString is also called shapes.
        QCOMPARE(::shapes(*track), shapes);
        // The flat point list must equal every ring of every shape in order, holes included.
        std::vector<Point> flat;
        for (const TrackShape& s : track->shapes)
            for (const auto& ring : s.rings)
                flat.insert(flat.end(), ring.begin(), ring.end());
        QCOMPARE(pairs(track->points), pairs(flat));
        // Every row's first position has x = 1 in the file, so 2.0 also proves the shift reached
        // the shapes.
        QCOMPARE(track->shapes.front().rings.front().front().x, 2.0); // shifted: x + 1
        QStringList said;
        for (const std::string& w : track->warnings)
            said << QString::fromStdString(w);
        // Warnings are compared exactly; rows that expect none fail on any warning.
        QCOMPARE(said, warnings);
    }

    // The features of a collection are converted on several threads by the converter; the
    // track must still run in the file's order, past the first batch of features.
    void collectionKeepsTheFileOrder() {
        QByteArray json = R"({"type":"FeatureCollection","features":[)";
        constexpr int kFeatures = 5000; // several hundred KiB: more than one run of features
        // Feature i is a point at x = i·0.01, with a comma before every feature but the first.
        for (int i = 0; i < kFeatures; ++i)
            json += (i ? "," : "") +
                    QByteArray(R"({"type":"Feature","properties":{},"geometry":)"
                               R"({"type":"Point","coordinates":[)") +
                    QByteArray::number(i * 0.01, 'f', 2) + ",0]}}";
        json += "]}";
        const auto track = readTrackFile(write("many.json", json).toStdString(), shift);
        QVERIFY2(track, track ? "" : track.error().message.c_str());
        QCOMPARE(track->points.size(), std::size_t(kFeatures));
        // After the shift, point i must equal i·0.01 + 1, so any feature placed out of order
        // fails.
        for (int i = 0; i < kFeatures; ++i)
            QCOMPARE(track->points[std::size_t(i)].x, i * 0.01 + 1);
    }

    void failures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<TrackFileError::Kind>("kind");
        QTest::addColumn<QString>("message"); // after the path; the reader's own words follow
        using K = TrackFileError::Kind;

        QTest::newRow("CSV number that is none: its line")
            << "a.csv" << QByteArray("lng,lat\n1,2\n1,x2\n") << K::BadContent
            << R"(:3: latitude is not a number: "x2")";
        QTest::newRow("CSV without coordinate columns: line 1")
            << "b.csv" << QByteArray("name,when\nx,y\n") << K::BadContent << ":1: ";
        // x,y are accepted as coordinate columns; the 999 is refused by the transform, yet still
        // reported with its line.
        QTest::newRow("position the transform refuses: its line")
            << "c.csv" << QByteArray("x,y\n1,2\n999,2\n") << K::BadContent
            << ":3: outside the range";
        QTest::newRow("GPX broken XML: its line")
            << "d.gpx" << QByteArray("<gpx>\n<trkpt lat=\"1\" lon=\"2\">\n</gpx>\n")
            << K::BadContent << ":3: ";
        QTest::newRow("GeoJSON point without a longitude: its line")
            << "e.geojson" << QByteArray("{\"type\":\"Point\",\n\"coordinates\":[1]}")
            << K::BadContent << ":2: ";
        // A hostile nesting read on the window's side is refused, not a crash of the window.
        QByteArray deep;
        for (int i = 0; i < 40000; ++i)
            deep += "{\"type\":\"GeometryCollection\",\"geometries\":[\n";
        deep += R"({"type":"Point","coordinates":[1,2]})";
        for (int i = 0; i < 40000; ++i)
            deep += "]}";
        QTest::newRow("GeoJSON nested 40,000 deep: the line past the limit")
            << "deep.geojson" << deep << K::BadContent
            << QStringLiteral(":%1: GeoJSON objects nested more than %2 deep")
                   .arg(kGeoJsonMaxDepth + 1)
                   .arg(kGeoJsonMaxDepth);
        QTest::newRow("GeoJSON collection with a second type: its line")
            << "two.geojson"
            << QByteArray("{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                          "\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]}}],\n"
                          "\"type\":\"x\"}")
            << K::BadContent << R"(:2: "type" given twice in one object)";
        QTest::newRow("KML comment past the limit: its line")
            << "long.kml"
            << "<kml>\n<!--" + QByteArray(qsizetype(kXmlLongestToken), 'c') +
                   "-->\n<coordinates>1,2</coordinates></kml>"
            << K::BadContent << ":2: a comment longer than 4 MiB";
        QTest::newRow("NMEA checksum wrong: its line")
            << "f.nmea"
            << nmea("GNRMC,120000.00,A,3954.900,N,11624.000,E,0.0,,010124,,,A") +
                   QByteArray("$GNRMC,120001.00,A,3954.900,N,11624.000,E,0.0,,010124,,,A*00\r\n")
            << K::BadContent << ":2: ";
        // Well-formed files that hold nothing to draw are BadContent, the empty file included.
        QTest::newRow("no position at all")
            << "g.gpx" << QByteArray("<gpx></gpx>") << K::BadContent << ": holds no position";
        QTest::newRow("empty file")
            << "h.csv" << QByteArray() << K::BadContent << ": holds no position";
        // A picture under a name that says nothing is no CSV with a bad header.
        QTest::newRow("binary file, name says nothing")
            << "photo.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << K::NotSupported
            << ": not a position file";
        // The name gives no format, and a line that is not valid UTF-8 makes the whole file
        // NotSupported rather than a CSV with bad records.
        QTest::newRow("text that is not UTF-8, name says nothing")
            << "old.dat" << QByteArray("lng,lat\n\xff\xfe\n") << K::NotSupported
            << ": not a position file";
    }
    void failures() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(TrackFileError::Kind, kind);
        QFETCH(QString, message);
        const QString path = write(name, content);
        const auto track = readTrackFile(path.toStdString(), shift);
        QVERIFY(!track);
        const QString text = QString::fromStdString(track.error().message);
        // Only the prefix is fixed; the reader's own words may follow.
        QVERIFY2(text.startsWith(path + message), qPrintable(text));
        QCOMPARE(track.error().kind, kind);
    }

    void filesThatCannotBeRead() {
        const QString missing = dir_.filePath("none.csv");
        auto track = readTrackFile(missing.toStdString(), shift);
        QVERIFY(!track);
        QCOMPARE(track.error().kind, TrackFileError::Kind::Unreadable);
        // A missing file is Unreadable, and the system's error text follows the path.
        QCOMPARE(QString::fromStdString(track.error().message),
                 missing + QStringLiteral(": No such file or directory"));

        QVERIFY(QDir(dir_.path()).mkpath("folder.gpx"));
        // A directory is NotSupported even with a .gpx name.
        track = readTrackFile(dir_.filePath("folder.gpx").toStdString(), shift);
        QVERIFY(!track);
        QCOMPARE(track.error().kind, TrackFileError::Kind::NotSupported);

        // What is no position file says so before it says that it is too large.
        TrackFileLimits small;
        // The 16-byte file is over this limit, yet the expected kind is NotSupported, so the kind
        // of file is decided before its size.
        small.maxBytes = 8;
        track = readTrackFile(write("film.mp4", QByteArray("\0\0\0\x18"
                                                           "ftypmp42\0\0\0\0",
                                                           16))
                                  .toStdString(),
                              shift, small);
        QVERIFY(!track);
        QCOMPARE(track.error().kind, TrackFileError::Kind::NotSupported);
    }

    // What would draw badly or take too much memory is refused with the limit in its words.
    void limits_data() {
        QTest::addColumn<int>("maxPoints");
        QTest::addColumn<int>("noteBytes");   // of each of the three records
        QTest::addColumn<QString>("message"); // empty: read
        // maxPoints is compared with the three records; 2 refuses the third.
        QTest::newRow("points at the limit") << 3 << 10 << "";
        QTest::newRow("one point over") << 2 << 10 << ": more than 2 positions";
        // Header 13 bytes; each record is noteBytes + 5 ("i,i," and the newline). At 349 505 the
        // total is 1 048 543, within 1 048 576; at 349 525 it is 1 048 603, over.
        QTest::newRow("bytes at the limit") << 3 << (1 << 20) / 3 - 20 << "";
        QTest::newRow("bytes over") << 3 << (1 << 20) / 3 << ": larger than 1 MiB";
    }
    void limits() {
        QFETCH(int, maxPoints);
        QFETCH(int, noteBytes);
        QFETCH(QString, message);
        QByteArray csv = "lng,lat,note\n";
        for (int i = 1; i <= 3; ++i)
            csv += QByteArray::number(i) + "," + QByteArray::number(i) + "," +
                   QByteArray(noteBytes, 'n') + "\n";
        const QString path = write("three.csv", csv);
        TrackFileLimits limits;
        limits.maxPoints = std::size_t(maxPoints);
        limits.maxBytes = 1 << 20;
        const auto track = readTrackFile(path.toStdString(), shift, limits);
        // The read succeeds exactly when no refusal is expected.
        QCOMPARE(bool(track), message.isEmpty());
        if (!track)
            QVERIFY2(QString::fromStdString(track.error().message).startsWith(path + message),
                     track.error().message.c_str());
    }

private:
    // Fixtures all go into dir_, which QTemporaryDir removes when the test object is destroyed.
    QString write(const QString& name, const QByteArray& content) {
        return writeFixture(dir_, name, content);
    }

    QTemporaryDir dir_;
};

// Creates a core application without a GUI for the tests.
QTEST_GUILESS_MAIN(TrackFileTest)
#include "tst_track_file.moc"
