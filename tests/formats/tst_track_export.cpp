// A recorded track written in each format and read back by the project's own readers (the ones
// a drop of the file uses): the same positions, segment by segment. GPX is also checked against
// the GPX 1.1 schema's sequences and value types.
#include "TrackExport.h"
#include "TrackFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <fstream>

using namespace corlune::formats;

// Writes a sample recorded track through writeTrack into a temporary file in each export format,
// then checks the exact output text and what readTrackFile makes of it. sampleTrack supplies the
// shared input, and writeFile is the single path from a track to text: it writes with
// std::ofstream and reads the same file back with QFile. For GPX, gpxSchemaFault walks the XML
// with a stack of open elements. It checks child order against gpxSequences and the text of fix,
// sat, ele, hdop and time against simple type rules. The metatype declaration lets the data table
// hold TrackExportFormat values.
Q_DECLARE_METATYPE(TrackExportFormat)

namespace {

// Forwards its arguments, in this order, to RecordedPoint's brace initialization; the tests read
// the first two back as longitude and latitude.
RecordedPoint point(double lon, double lat, std::optional<std::int64_t> utc,
                    std::optional<double> ele, FixKind fix, std::optional<int> sats,
                    std::optional<double> hdop) {
    return {lon, lat, utc, ele, fix, sats, hdop};
}

// Two segments (a gap where the source was lost), values known and unknown, a fix of every
// kind the schema's fixType has a word for and the kinds it has none for, and a name that
// needs escaping in XML and JSON.
RecordedTrack sampleTrack() {
    constexpr std::int64_t t0 = 1797510425100; // 2026-12-17T12:27:05.100Z
    RecordedTrack track;
    track.name = "车1 <test> & \"quote\"";
    // The empty middle segment must leave no trace: readers find two lines, not three, and CSV
    // numbers the last segment 2. The last point lies 86 400 000 ms after t0, and the first point
    // of the last segment has no time at all.
    track.segments = {
        {point(113.95110012, 22.54130034, t0, 30.25, FixKind::Fix3D, 9, 0.8),
         point(113.9512, 22.5414, t0 + 100, 30.5, FixKind::RtkFixed, 24, 0.52),
         point(113.9513, 22.5415, t0 + 200, std::nullopt, FixKind::Fix, std::nullopt,
               std::nullopt)},
        {},
        {point(-0.1276, 51.5072, std::nullopt, -3.0, FixKind::Fix2D, 4, 2.5),
         point(-0.1277, 51.5073, t0 + 86400000, 12.0, FixKind::Dgps, 11, 1.1)},
    };
    return track;
}

// Returns every byte that was written, so tests can search the exact text; if the file cannot be
// opened, readAll yields an empty string and the searches fail.
std::string writeFile(const QString& path, const RecordedTrack& track, TrackExportFormat format,
                      const TrackExportOptions& options = {}) {
    // Binary mode keeps the writer's newlines untranslated, which the searches for "\n" in the CSV
    // and JSON output rely on.
    std::ofstream out(path.toStdString(), std::ios::binary);
    writeTrack(out, track, format, options);
    // Closing flushes the stream before QFile reads, so the whole output is on disk.
    out.close();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll().toStdString();
}

// The sequences of the GPX 1.1 schema (http://www.topografix.com/GPX/1/1/gpx.xsd): gpxType,
// trkType, trksegType and wptType, each child at most in this order.
const QHash<QString, QStringList>& gpxSequences() {
    static const QHash<QString, QStringList> sequences{
        {"gpx", {"metadata", "wpt", "rte", "trk", "extensions"}},
        {"trk", {"name", "cmt", "desc", "src", "link", "number", "type", "extensions", "trkseg"}},
        {"trkseg", {"trkpt", "extensions"}},
        {"trkpt",
         {"ele", "time", "magvar", "geoidheight", "name", "cmt", "desc", "src", "link", "sym",
          "type", "fix", "sat", "hdop", "vdop", "pdop", "ageofdgpsdata", "dgpsid", "extensions"}},
    };
    return sequences;
}

// Empty when the document keeps to the schema's order and types for what this writer writes.
QString gpxSchemaFault(const QByteArray& document) {
    // Only these may repeat at the same position; any other child seen twice in a row at its index
    // counts as out of order.
    static const QSet<QString> repeatable{"wpt", "rte", "trk", "link", "trkseg", "trkpt"};
    // The only texts accepted inside <fix>; a kind with no word here must be left out by the
    // writer.
    static const QSet<QString> fixTypes{"none", "2d", "3d", "dgps", "pps"};
    QXmlStreamReader xml(document);
    // One entry per element still open, innermost last. Its position is the index, in this
    // element's own sequence, of the latest child seen, and it stays -1 until a child arrives.
    struct Open {
        QString name;
        int position = -1; // in its parent's sequence
        QString last;
    };
    QList<Open> open;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            // Every element, the root included, must carry the GPX 1.1 namespace, so a child
            // written without the default namespace fails here.
            if (xml.namespaceUri() != QLatin1String("http://www.topografix.com/GPX/1/1"))
                return "an element outside the GPX 1.1 namespace: " + name;
            if (open.isEmpty()) {
                if (name != "gpx" || xml.attributes().value("version") != QLatin1String("1.1") ||
                    xml.attributes().value("creator").isEmpty())
                    return "the root is not <gpx version=\"1.1\" creator=...>";
            } else if (const auto sequence = gpxSequences().find(open.last().name);
                       sequence != gpxSequences().end()) {
                const int at = sequence->indexOf(name);
                if (at < 0)
                    return name + " is no child of " + open.last().name;
                // Example inside trkpt: <time> sets position 1 and then <fix> sets 11. A <time>
                // arriving after <fix> gives at = 1 < 11 and fails, which is the case the broken
                // document in gpxKeepsToTheSchema builds.
                if (at < open.last().position ||
                    (at == open.last().position && !repeatable.contains(name)))
                    return name + " out of order in " + open.last().name;
                open.last().position = at;
            }
            if (name == "trkpt") {
                bool latOk = false, lonOk = false;
                const double lat = xml.attributes().value("lat").toDouble(&latOk);
                const double lon = xml.attributes().value("lon").toDouble(&lonOk);
                // Latitude may reach ±90, but longitude must stay below 180, matching the schema's
                // range for lon.
                if (!latOk || !lonOk || lat < -90 || lat > 90 || lon < -180 || lon >= 180)
                    return "a trkpt whose lat or lon is not of the schema's types";
            }
            // Pushed only after the parent's position has been updated, so the new entry becomes
            // the parent of whatever follows.
            open.append({name, -1, {}});
        } else if (xml.isCharacters() && !xml.isWhitespace() && !open.isEmpty()) {
            const QString& name = open.last().name;
            const QString text = xml.text().toString();
            bool ok = true;
            if (name == "fix")
                ok = fixTypes.contains(text);
            else if (name == "sat")
                text.toUInt(&ok);
            else if (name == "ele" || name == "hdop")
                text.toDouble(&ok);
            else if (name == "time")
                ok = QDateTime::fromString(text, Qt::ISODateWithMs).isValid() && text.endsWith('Z');
            if (!ok)
                return "<" + name + ">" + text + " is not of the schema's type";
        } else if (xml.isEndElement()) {
            // Popping on every end tag keeps the stack matched; mismatched tags are reported by
            // QXmlStreamReader and read after the loop.
            open.removeLast();
        }
    }
    // An empty string means no fault, but only if the reader also found the XML well-formed.
    return xml.hasError() ? "not well-formed: " + xml.errorString() : QString();
}

} // namespace

class TrackExportTest : public QObject {
    Q_OBJECT
private slots:
    void readsBackAsWritten_data() {
        QTest::addColumn<TrackExportFormat>("format");
        QTest::addColumn<QString>("suffix");
        // How many lines the reader finds: a line a segment, but CSV holds no geometry and is
        // one line of its records.
        QTest::addColumn<int>("lines");
        QTest::newRow("gpx") << TrackExportFormat::Gpx << "gpx" << 2;
        QTest::newRow("kml") << TrackExportFormat::Kml << "kml" << 2;
        QTest::newRow("geojson") << TrackExportFormat::GeoJson << "geojson" << 2;
        QTest::newRow("csv") << TrackExportFormat::Csv << "csv" << 1;
    }
    // The transform passed to the reader leaves the points as they are, so the positions it
    // returns can be compared directly with those written.
    void readsBackAsWritten() {
        QFETCH(TrackExportFormat, format);
        QFETCH(QString, suffix);
        QFETCH(int, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath("track." + suffix);
        const auto track = sampleTrack();
        writeFile(path, track, format);
        const auto read = readTrackFile(path.toStdString(), [](std::span<Point>, auto&) {});
        QVERIFY2(read, read ? "" : read.error().message.c_str());
        QCOMPARE(int(read->shapes.size()), lines);
        // The written segments are flattened, with the empty one adding nothing, to compare with
        // the reader's flat point list in order. The sample coordinates have at most eight
        // decimals, which the writer prints in full, so 1e-9 only absorbs parsing.
        std::vector<RecordedPoint> written;
        for (const auto& segment : track.segments)
            written.insert(written.end(), segment.begin(), segment.end());
        QCOMPARE(read->points.size(), written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            QVERIFY(std::abs(read->points[i].x - written[i].longitude) < 1e-9);
            QVERIFY(std::abs(read->points[i].y - written[i].latitude) < 1e-9);
        }
        // With geometry, the first line holds segment one's three points and the second holds the
        // last segment's two.
        if (lines == 2) {
            QCOMPARE(read->shapes[0].rings.front().size(), std::size_t(3));
            QCOMPARE(read->shapes[1].rings.front().size(), std::size_t(2));
        }
    }

    void gpxKeepsToTheSchema() {
        QTemporaryDir dir;
        // The options give a coordinate system name, which the writer notes in the track's <desc>,
        // and the creator attribute.
        const auto text = writeFile(dir.filePath("t.gpx"), sampleTrack(), TrackExportFormat::Gpx,
                                    {"BD-09", "Corlune 1.2"});
        const QByteArray document = QByteArray::fromStdString(text);
        const QString fault = gpxSchemaFault(document);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The standard elements carry what the receiver said; RTK is the schema's dgps, and a
        // fix of unknown dimension has no <fix>.
        for (const char* part :
             {"<trkpt lat=\"22.54130034\" lon=\"113.95110012\"><ele>30.250</ele>"
              "<time>2026-12-17T12:27:05.100Z</time><fix>3d</fix><sat>9</sat>"
              "<hdop>0.80</hdop></trkpt>",
              "<fix>dgps</fix><sat>24</sat>",
              "<trkpt lat=\"22.54150000\" lon=\"113.95130000\"><time>2026-12-17T12:27:05.300Z"
              "</time></trkpt>",
              "<time>2026-12-18T12:27:05.100Z</time>",
              "<name>车1 &lt;test&gt; &amp; &quot;quote&quot;</name>",
              "<desc>坐标为 BD-09，不是 WGS-84</desc>", "creator=\"Corlune 1.2\""})
            QVERIFY2(text.find(part) != std::string::npos, part);
        // The schema catches what it should: a fix before the time is out of order.
        auto broken = document;
        // Swaps <fix> ahead of <time> in the first point only; the next check proves the
        // replacement matched, so the fault found must come from the order.
        broken.replace("<ele>30.250</ele><time>2026-12-17T12:27:05.100Z</time><fix>3d</fix>",
                       "<ele>30.250</ele><fix>3d</fix><time>2026-12-17T12:27:05.100Z</time>");
        QVERIFY(broken != document);
        QVERIFY(!gpxSchemaFault(broken).isEmpty());
    }

    void csvAndGeoJsonCarryTheRest() {
        QTemporaryDir dir;
        const auto csv = writeFile(dir.filePath("t.csv"), sampleTrack(), TrackExportFormat::Csv);
        // The header fixes the column order; each row ends with a 1-based segment number.
        QVERIFY(csv.starts_with("utc,lng,lat,altitude,fix,satellites,hdop,segment\n"
                                "2026-12-17T12:27:05.100Z,113.95110012,22.54130034,30.250,3d,9,"
                                "0.80,1\n"));
        // Unknown values are empty fields. The fix column keeps the word "fix", which GPX has no
        // word for.
        QVERIFY(csv.find("\n2026-12-17T12:27:05.300Z,113.95130000,22.54150000,,fix,,,1\n") !=
                std::string::npos);
        // A missing time is an empty first field; this row is the last segment's first point,
        // numbered 2 because the empty segment takes neither rows nor a number.
        QVERIFY(csv.find("\n,-0.12760000,51.50720000,-3.000,2d,4,2.50,2\n") != std::string::npos);
        const auto json =
            writeFile(dir.filePath("t.geojson"), sampleTrack(), TrackExportFormat::GeoJson);
        // In JSON only the quotes are escaped; <, > and & stay as they are.
        QVERIFY(json.find("\"name\":\"车1 <test> & \\\"quote\\\"\"") != std::string::npos);
        QVERIFY(json.find("\"type\":\"MultiLineString\"") != std::string::npos);
        QVERIFY(json.find("[113.95110012,22.54130034,30.250]") != std::string::npos);
        // Each time starts its own line, and the point without one writes null in its place.
        QVERIFY(json.find("\n\"2026-12-17T12:27:05.100Z\"") != std::string::npos);
        QVERIFY(json.find("\nnull") != std::string::npos);
    }

    // A track of one segment is a LineString; one without points is still a file the readers
    // take for what it is.
    void oneSegmentAndNone() {
        QTemporaryDir dir;
        RecordedTrack one;
        one.name = "one";
        one.segments = {{point(1, 2, std::nullopt, std::nullopt, FixKind::Fix3D, 5, 1.0),
                         point(1.5, 2.5, std::nullopt, std::nullopt, FixKind::Fix3D, 5, 1.0)}};
        // A single segment is written as a LineString rather than a MultiLineString.
        const auto json = writeFile(dir.filePath("one.geojson"), one, TrackExportFormat::GeoJson);
        QVERIFY(json.find("\"type\":\"LineString\"") != std::string::npos);
        const auto read = readTrackFile(dir.filePath("one.geojson").toStdString(),
                                        [](std::span<Point>, auto&) {});
        QVERIFY2(read, read ? "" : read.error().message.c_str());
        QCOMPARE(read->points.size(), std::size_t(2));

        RecordedTrack none;
        // A track with no segments, written with default options, must still pass the schema
        // check, so the writer supplies a non-empty creator of its own.
        const auto gpx = writeFile(dir.filePath("none.gpx"), none, TrackExportFormat::Gpx);
        QVERIFY(gpxSchemaFault(QByteArray::fromStdString(gpx)).isEmpty());
    }

    // Milliseconds since the epoch become UTC text with three decimals. The second case lands on a
    // leap day, and -1 must give the last millisecond before the epoch, so negative times round
    // down rather than toward zero.
    void utcTimes() {
        QCOMPARE(utcTimeText(0), std::string("1970-01-01T00:00:00.000Z"));
        QCOMPARE(utcTimeText(951782400000 + 999), std::string("2000-02-29T00:00:00.999Z"));
        QCOMPARE(utcTimeText(-1), std::string("1969-12-31T23:59:59.999Z"));
    }
};

// Runs the slots without creating any application object.
QTEST_APPLESS_MAIN(TrackExportTest)
#include "tst_track_export.moc"
