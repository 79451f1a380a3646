// NMEA logs: positions of sentences with a fix are rewritten with a fresh checksum; everything
// else is kept byte for byte. The transform is a plain shift (+1° east, +2° north).
#include "FileFormat.h"
#include "NmeaFixCsv.h"
#include "NmeaLog.h"
#include "NmeaSentence.h"
#include "TrackFile.h"

#include <QFile>
#include <QTest>

#include <cmath>

using namespace corlune::formats;

namespace {

// The transform handed to every conversion in these tests. It refuses by index any point whose x
// is above 179 and leaves that point unmoved; every other point gets x += 1 and y += 2. The checks
// in realLogs show x is longitude and y is latitude. For example, 17948.1 E is 179 + 48.1/60 ≈
// 179.80, which is refused with "outside the range".
void shift(std::span<Point> points, std::vector<Refusal>& refused) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].x > 179) {
            refused.push_back({i, "outside the range"});
            continue;
        }
        points[i].x += 1;
        points[i].y += 2;
    }
}

// A sentence with its checksum, from the text between "$" and "*".
QByteArray sentence(const char* body) {
    // Rows are written without the "$" and the checksum, and this helper adds both, so editing a
    // body never leaves a stale sum in the expected output.
    return QByteArray::fromStdString(nmeaWithChecksum(body));
}

ConvertedText convert(const QByteArray& text) {
    ConvertedText result;
    convertNmeaLines(text.toStdString(), 1, shift, result);
    return result;
}

} // namespace

// Data-driven Qt Test cases: each slot ending in _data adds columns and rows, and its partner with
// the same name QFETCHes one row per run.
class NmeaLogs : public QObject {
    Q_OBJECT
private slots:
    // Each row is a whole input and its exact expected output, worked out by hand from the
    // degrees-and-minutes fields. The line ending and the number of minute decimals must survive
    // the rewrite.
    void positionsRewrittenOthersKept_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("output"); // the same line when kept
        // 3954.900,N is 39°54.900'; adding 2° gives 4154.900. 11624.000,E is 116°24.000'; adding
        // 1° gives 11724.000.
        QTest::newRow("RMC with fix, minute decimals kept, CRLF kept")
            << sentence("GPRMC,123519,A,3954.900,N,11624.000,E,0.0,0.0,230394,,,A") + "\r\n"
            << sentence("GPRMC,123519,A,4154.900,N,11724.000,E,0.0,0.0,230394,,,A") + "\r\n";
        // South and west are negative, so the magnitude shrinks. 3330.0000 S is −33.5 and +2 gives
        // −31.5, written 3130.0000 S. 07015.5000 W becomes 06915.5000 W, with the leading zero
        // kept.
        QTest::newRow("GGA of BeiDou, south and west")
            << sentence("BDGGA,010203.00,3330.0000,S,07015.5000,W,1,08,0.9,5.4,M,,M,,") + "\n"
            << sentence("BDGGA,010203.00,3130.0000,S,06915.5000,W,1,08,0.9,5.4,M,,M,,") + "\n";
        QTest::newRow("GLL of a combined talker")
            << sentence("GNGLL,2232.12345,N,11348.12345,E,123519.00,A,A") + "\n"
            << sentence("GNGLL,2432.12345,N,11448.12345,E,123519.00,A,A") + "\n";
        QTest::newRow("GNS of Galileo")
            << sentence("GAGNS,123519,2232.1,N,11348.1,E,NNAN,05,1.2,10,0,,") + "\n"
            << sentence("GAGNS,123519,2432.1,N,11448.1,E,NNAN,05,1.2,10,0,,") + "\n";
        // Two sentences in one row: each line is converted on its own and both get new checksums.
        QTest::newRow("GB and GQ talkers")
            << sentence("GBGLL,2232.1,N,11348.1,E,123519,A,A") + "\n" +
                   sentence("GQGLL,2232.1,N,11348.1,E,123519,A,A") + "\n"
            << sentence("GBGLL,2432.1,N,11448.1,E,123519,A,A") + "\n" +
                   sentence("GQGLL,2432.1,N,11448.1,E,123519,A,A") + "\n";
        // Without a fix the receiver's numbers are not a position to convert.
        QTest::newRow("RMC status V kept")
            << sentence("GPRMC,123519,V,3954.900,N,11624.000,E,,,230394,,,N") + "\n"
            << sentence("GPRMC,123519,V,3954.900,N,11624.000,E,,,230394,,,N") + "\n";
        QTest::newRow("GGA quality 0 kept")
            << sentence("GLGGA,123519,3954.9,N,11624.0,E,0,00,,,M,,M,,") + "\n"
            << sentence("GLGGA,123519,3954.9,N,11624.0,E,0,00,,,M,,M,,") + "\n";
        QTest::newRow("GNS all modes N kept")
            << sentence("GNGNS,123519,2232.1,N,11348.1,E,NN,00,,,,,") + "\n"
            << sentence("GNGNS,123519,2232.1,N,11348.1,E,NN,00,,,,,") + "\n";
        // Empty latitude and longitude fields are neither parsed nor reported; the line passes
        // untouched.
        QTest::newRow("empty position kept") << sentence("GPGGA,123519,,,,,0,00,,,M,,M,,") + "\n"
                                             << sentence("GPGGA,123519,,,,,0,00,,,M,,M,,") + "\n";
        // The AIS line ends in "*00" and still produces no bad line, so the test expects it to
        // pass as it came, like the comment and the blank line.
        QTest::newRow("GSV, GSA, unknown type, AIS, comment, blank kept")
            << sentence("GPGSV,1,1,01,05,40,083,46") + "\n" +
                   sentence("GNGSA,A,3,05,,,,,,,,,,,,1.0,1.0,1.0,1") + "\n" +
                   sentence("GPZDA,123519,01,01,2024,,") + "\n!AIVDM,1,1,,A,13aG,0*00\n# c\n\n"
            << sentence("GPGSV,1,1,01,05,40,083,46") + "\n" +
                   sentence("GNGSA,A,3,05,,,,,,,,,,,,1.0,1.0,1.0,1") + "\n" +
                   sentence("GPZDA,123519,01,01,2024,,") + "\n!AIVDM,1,1,,A,13aG,0*00\n# c\n\n";
        // Whatever its address, a sentence that frames and sums right passes as it came.
        const QByteArray own = "$SNRSTAT,1,1,0,0*5D\r\n"
                               "$GYOACC,090624,000653.10,0.004960,-0.001510,0.005386,100,"
                               "-3.358145,-8.120926,4.427577,100,35,0,100,0*21\r\n"
                               "$PDTINFO,UM621-02,G1B1L1E1,V1.2,R6.0.0.0Build2810,2310414000033,"
                               "PC12B4231700429*73\r\n"
                               "$PSRFEPE,074150.799,V,,,,,*23\r\n"
                               "$GPGG,1*0A\n";
        // The input serves as its own expected output. Any change to one of these bytes, a
        // checksum included, would turn this row into a bad-line case.
        QTest::newRow("receivers' own and proprietary sentences kept") << own << own;
        // SiRF-TriG's log has a line with a space before its "$".
        QTest::newRow("indented RMC rewritten, its indent kept")
            << " \t" +
                   sentence("GNRMC,074157.799,A,3114.8902,N,12135.2443,E,0.32,4.94,250215,,,A") +
                   "\r\n"
            << " \t" +
                   sentence("GNRMC,074157.799,A,3314.8902,N,12235.2443,E,0.32,4.94,250215,,,A") +
                   "\r\n";
        // A line of only spaces, a tab and CR must come out exactly as it went in.
        QTest::newRow("indented other sentence and line of white space kept")
            << "  " + sentence("GPGSV,1,1,01,05,40,083,46") + "\n \t\r\n"
            << "  " + sentence("GPGSV,1,1,01,05,40,083,46") + "\n \t\r\n";
    }
    void positionsRewrittenOthersKept() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, output);
        const auto result = convert(line);
        // The ternary keeps bad[0] from being read when bad is empty, since the message argument
        // is built either way.
        QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
        // A byte-for-byte comparison, so a dropped CR or a changed minute precision fails here.
        QCOMPARE(QByteArray::fromStdString(result.text), output);
    }

    // Each text must give exactly one bad line, with its 1-based number and a reason that contains
    // the given bytes. Only a substring is checked, so reasons can grow without breaking rows.
    void badLinesNamed_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("checksum") << QByteArray("# ok\n$GPGLL,2232.1,N,11348.1,E,123519,A,A*00\n")
                                  << 2 << QByteArray("checksum");
        QTest::newRow("receiver's own sentence, checksum wrong")
            << QByteArray("$SNRSTAT,1,1,0,0*5C\n") << 1 << QByteArray("checksum 5C");
        QTest::newRow("indented, checksum wrong")
            << QByteArray("\n  $GPGLL,2232.1,N,11348.1,E,123519,A,A*00\n") << 2
            << QByteArray("checksum 00 does not match");
        QTest::newRow("indented text")
            << QByteArray("  hello\n") << 1 << QByteArray("not an NMEA sentence: \"  hello\"");
        QTest::newRow("no checksum")
            << QByteArray("$GPGLL,2232.1,N,11348.1,E,123519,A,A\n") << 1 << QByteArray("$GPGLL");
        QTest::newRow("not a sentence")
            << QByteArray("\n\nhello\n") << 3 << QByteArray("not an NMEA sentence: \"hello\"");
        // A minutes field of 60 is rejected as a position, and the reason only has to name the
        // sentence.
        QTest::newRow("minutes of 60") << sentence("GPGLL,2260.0,N,11348.1,E,123519,A,A") + "\n"
                                       << 1 << QByteArray("GPGLL");
        // Shows that the transform's own refusal text reaches result.bad, with the line number of
        // the sentence.
        QTest::newRow("refused") << sentence("GPGLL,2232.1,N,17948.1,E,123519,A,A") + "\n"
                                 << 1 << QByteArray("outside the range");
    }
    void badLinesNamed() {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QByteArray, reason);
        const auto result = convert(text);
        QCOMPARE(result.bad.size(), std::size_t(1));
        QCOMPARE(int(result.bad[0].line), line);
        QVERIFY2(QByteArray::fromStdString(result.bad[0].reason).contains(reason),
                 result.bad[0].reason.c_str());
    }

    // Real receivers' logs: every line comes out, each rewritten sentence frames with its new
    // checksum and sits where the shift puts it; no other line changes.
    void realLogs_data() {
        // CORLUNE_FIXTURES is a string macro for the fixture directory, joined to the name by
        // literal concatenation.
        QTest::addColumn<QString>("file");
        QTest::newRow("BeiDou") << QStringLiteral(CORLUNE_FIXTURES "/beidou-gb.log");
        QTest::newRow("NMEA 4.10, several systems")
            << QStringLiteral(CORLUNE_FIXTURES "/multi-gnss-nmea410.log");
        QTest::newRow("SiRF-TriG, proprietary sentences, an indented line")
            << QStringLiteral(CORLUNE_FIXTURES "/beidou-bd.log");
        QTest::newRow("Quectel L76K") << QStringLiteral(CORLUNE_FIXTURES "/quectel-l76k-nmea.log");
        QTest::newRow("u-blox ZED-F9P")
            << QStringLiteral(CORLUNE_FIXTURES "/ublox-zed-f9p-nmea.log");
        QTest::newRow("Unicore UM621, sentences of its own")
            << QStringLiteral(CORLUNE_FIXTURES "/unicore-um621.log");
    }
    // Both texts are split on '\n' and compared piece by piece. Equal counts show no line was lost
    // or added, and each changed piece must be a position sentence moved by exactly (+1, +2).
    void realLogs() {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray input = f.readAll();
        const auto result = convert(input);
        QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
        // A trailing newline gives an empty last piece in both lists, so the counts still match;
        // any CR stays inside its piece.
        const auto before = input.split('\n');
        const auto after = QByteArray::fromStdString(result.text).split('\n');
        QCOMPARE(after.size(), before.size());
        int rewritten = 0;
        for (int i = 0; i < before.size(); ++i) {
            if (before[i] == after[i])
                continue;
            ++rewritten;
            const std::string lineBefore = before[i].toStdString();
            const std::string lineAfter = after[i].toStdString();
            // The prefix is taken as whatever precedes the classified sentence, so the test treats
            // the sentence as running to the end of the piece.
            const auto sentenceBefore = classifyNmeaLogLine(lineBefore).sentence;
            const auto sentenceAfter = classifyNmeaLogLine(lineAfter).sentence;
            // Whatever came before the "$" is the same.
            QCOMPARE(lineAfter.size() - sentenceAfter.size(),
                     lineBefore.size() - sentenceBefore.size());
            // The indent and any other bytes before the "$" must be identical, not just the same
            // length.
            QCOMPARE(lineAfter.substr(0, lineAfter.size() - sentenceAfter.size()),
                     lineBefore.substr(0, lineBefore.size() - sentenceBefore.size()));
            const auto a = parseNmeaLine(sentenceBefore);
            const auto b = parseNmeaLine(sentenceAfter);
            QVERIFY2(a && b, after[i].constData());
            // Only message alternatives with a position member yield one; any other alternative
            // yields none and fails the check below, so a changed line without a position is an
            // error.
            const auto pa = std::visit(
                [](const auto& m) -> std::optional<NmeaPosition> {
                    if constexpr (requires { m.position; })
                        return m.position;
                    else
                        return {};
                },
                a->message);
            const auto pb = std::visit(
                [](const auto& m) -> std::optional<NmeaPosition> {
                    if constexpr (requires { m.position; })
                        return m.position;
                    else
                        return {};
                },
                b->message);
            QVERIFY(pa && pb);
            // The tolerance absorbs floating-point error from reading degrees and minutes back out
            // of text; the shift itself is whole degrees.
            QVERIFY(std::abs(pb->longitude - pa->longitude - 1) < 1e-6);
            QVERIFY(std::abs(pb->latitude - pa->latitude - 2) < 1e-6);
        }
        // Without this, a converter that changed nothing would pass the loop above.
        QVERIFY(rewritten > 0);
    }

    // The first bytes of a file whose name says nothing: a receiver's log opens with notes. From
    // a pipe the format is taken as soon as the bytes so far decide it (`known`: these do), and
    // never differs from what the whole head says.
    void detectsTheFormat_data() {
        // format is formatFromBytes on the whole head; known is formatKnownFrom on the whole head.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("known");
        const QByteArray rmc = sentence("GNRMC,074157.799,A,3114.8902,N,12135.2443,E,,,250215,,,A");
        QTest::newRow("sentence first") << rmc << int(FileFormat::Nmea) << false;
        QTest::newRow("notes, a blank line, then a sentence")
            << "# Name: ZED-F9P NMEA\r\n#\r\n\r\n" + rmc + "\r\n"
            << int(FileFormat::Nmea) << true;
        QTest::newRow("notes of white space and tabs, then an indented sentence")
            << "# Notes: Contains Beidou\n#\tsentences\n \t\n  " + rmc << int(FileFormat::Nmea)
            << false;
        QTest::newRow("BOM, notes, an AIS sentence")
            << QByteArray("\xEF\xBB\xBF# ship\n!AIVDM,1,1,,A,13aG,0*00\n") << int(FileFormat::Nmea)
            << true;
        // The first line after the notes decides, so the later RMC does not make this NMEA.
        QTest::newRow("notes, then a CSV header")
            << "# export\nlng,lat\n116.4,39.9\n" + rmc << int(FileFormat::Csv) << true;
        // With nothing but notes the answer is CSV, and it is not yet settled.
        QTest::newRow("notes only")
            << QByteArray("# Name: Quectel L76K\n# Chipset") << int(FileFormat::Csv) << false;
        QTest::newRow("text, then a sentence") << "lng lat\n" + rmc << int(FileFormat::Csv) << true;
        QTest::newRow("TSV header")
            << QByteArray("lng\tlat\n116.4\t39.9\n") << int(FileFormat::Tsv) << true;
        QTest::newRow("GeoJSON") << QByteArray("\n {\"type\":\"Point\"") << int(FileFormat::GeoJson)
                                 << true;
        QTest::newRow("GPX after its declaration")
            << QByteArray("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">") << int(FileFormat::Gpx)
            << true;
        // KML is what XML without a GPX root is: only the whole head says so.
        QTest::newRow("KML") << QByteArray("<?xml version=\"1.0\"?>\n<kml>") << int(FileFormat::Kml)
                             << false;
        // Each testdata log's own first bytes, as the converter and the drop look at them.
        for (const char* name : {"beidou-bd.log", "quectel-l76k-nmea.log", "ublox-zed-f9p-nmea.log",
                                 "unicore-um621.log"}) {
            // A failed QVERIFY here aborts the data function, so a missing fixture fails the test
            // instead of being skipped.
            QFile f(QStringLiteral(CORLUNE_FIXTURES "/") + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The first 4096 bytes stand in for what a reader sees first; the row is named after
            // the file.
            QTest::newRow(name) << f.read(4096) << int(FileFormat::Nmea) << true;
        }
    }
    // After checking the whole head, every prefix from 0 bytes up is tried. Whenever a prefix
    // claims to be known, its format must equal the whole head's, so stopping early on a pipe
    // never gives a different answer.
    void detectsTheFormat() {
        QFETCH(QByteArray, head);
        QFETCH(int, format);
        QFETCH(bool, known);
        QCOMPARE(int(formatFromBytes(head.toStdString())), format);
        QCOMPARE(formatKnownFrom(head.toStdString()), known);
        for (qsizetype n = 0; n <= head.size(); ++n) {
            const std::string prefix = head.left(n).toStdString();
            if (formatKnownFrom(prefix))
                QVERIFY2(int(formatFromBytes(prefix)) == format, head.left(n).constData());
        }
    }

    // The testdata logs end to end through the library, as the converter's CSV of fixes and the
    // window's drop read them: named ".log", the format from their bytes, one fix per epoch with
    // a fix (the counts read off the logs by hand), nothing refused.
    void fixesOfReceiversLogs_data() {
        // lastRow is the final CSV row exactly as written, already shifted and printed with three
        // decimals.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("fixes");
        QTest::addColumn<QByteArray>("lastRow");
        QTest::newRow("SiRF-TriG")
            << "beidou-bd.log" << 5
            << QByteArray("2015-02-25T07:41:59.799Z,122.587,33.248,3d,7,1.10");
        QTest::newRow("Quectel L76K")
            << "quectel-l76k-nmea.log" << 151
            << QByteArray("2026-08-05T05:53:04.000Z,-121.326,49.662,3d,14,0.90");
        QTest::newRow("u-blox ZED-F9P")
            << "ublox-zed-f9p-nmea.log" << 29
            << QByteArray("2019-04-12T00:40:24.000Z,171.500,-43.878,3d,12,0.73");
        QTest::newRow("Unicore UM621")
            << "unicore-um621.log" << 16
            << QByteArray("2024-06-09T00:07:12.000Z,-120.314,46.069,3d,27,0.67");
    }
    // Feeds a fixture to the CSV writer one line at a time, then checks the row count, the last
    // row, and that readTrackFile finds as many points and NMEA as the format.
    void fixesOfReceiversLogs() {
        QFETCH(QString, file);
        QFETCH(int, fixes);
        QFETCH(QByteArray, lastRow);
        const QString path = QStringLiteral(CORLUNE_FIXTURES "/") + file;
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray out;
        // NumberStyle{3} gives the three decimals seen in the rows. The sink appends each piece in
        // the order the writer emits it.
        NmeaFixCsvWriter writer(shift, NumberStyle{3}, [&out](std::string_view piece) {
            out.append(piece.data(), qsizetype(piece.size()));
        });
        std::uint64_t number = 1;
        while (!f.atEnd()) {
            QByteArray line = f.readLine();
            // The loop strips CRLF as well as LF, since addLine takes a bare line.
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            // Line numbers start at 1, and a returned reason means that line was bad.
            const auto bad = writer.addLine(line.toStdString(), number++);
            QVERIFY2(!bad, bad ? bad->c_str() : "");
        }
        QVERIFY(writer.finish().empty());
        QCOMPARE(int(writer.rows()), fixes);
        // trimmed drops the final newline, so split gives no empty last piece; the header plus one
        // row per fix is fixes + 1.
        const auto rows = out.trimmed().split('\n');
        QCOMPARE(rows.size(), fixes + 1); // and the header
        QCOMPARE(rows.back(), lastRow);

        // The same file through the general reader must agree with the writer on the number of
        // fixes.
        const auto track = readTrackFile(path.toStdString(), shift);
        QVERIFY2(track, track ? "" : track.error().message.c_str());
        QCOMPARE(int(track->format), int(FileFormat::Nmea));
        QCOMPARE(int(track->points.size()), fixes);
    }

    // One row per epoch with a fix; an epoch without one gives none; a broken line is named.
    void fixesAsCsv() {
        // The expected rows are worked by hand. 2232.0000 N is 22.5333, and +2 gives 24.533;
        // 11348.0000 E is 113.8, and +1 gives 114.800.
        QByteArray out;
        NmeaFixCsvWriter writer(shift, NumberStyle{3}, [&out](std::string_view piece) {
            out.append(piece.data(), qsizetype(piece.size()));
        });
        // The GGA and RMC at 10:15:00 merge into one row. The GGA with empty position at 10:15:01
        // gives no row. The broken line is named. The two GN lines give one row each.
        const QList<QByteArray> lines = {
            sentence("GPGGA,101500.00,2232.0000,N,11348.0000,E,1,07,1.2,10,M,,M,,"),
            sentence("GPRMC,101500.00,A,2232.0000,N,11348.0000,E,0.0,0.0,020315,,,A"),
            sentence("GPGGA,101501.00,,,,,0,00,,,M,,M,,"),
            "$GPGGA,broken*00",
            sentence("GNGGA,101502.50,2233.5000,N,11349.5000,E,4,12,0.6,10,M,,M,,"),
            // RMC alone gives no dimension: the row says only that there was a fix.
            sentence("GNRMC,101503.00,A,2234.0000,N,11350.0000,E,0.0,0.0,020315,,,A"),
        };
        std::vector<QByteArray> bad;
        std::uint64_t number = 1;
        for (const QByteArray& line : lines)
            if (auto reason = writer.addLine(line.toStdString(), number++))
                bad.push_back(QByteArray::fromStdString(*reason));
        QVERIFY(writer.finish().empty());
        QCOMPARE(bad.size(), std::size_t(1));
        QVERIFY(bad[0].contains("$GPGGA,broken*00"));
        // The 10:15:02.5 GGA has no date, yet its row is dated 2015-03-02, which only the RMC
        // lines supply. Quality 4 is written as rtk-fixed. 2233.5 N gives 22.558 + 2 = 24.558.
        QCOMPARE(out, QByteArray("utc,lng,lat,fix,satellites,hdop\n"
                                 "2015-03-02T10:15:00.000Z,114.800,24.533,3d,7,1.20\n"
                                 "2015-03-02T10:15:02.500Z,114.825,24.558,rtk-fixed,12,0.60\n"
                                 "2015-03-02T10:15:03.000Z,114.833,24.567,fix,,\n"));
        // rows() counts fixes written, not the header.
        QCOMPARE(writer.rows(), std::uint64_t(3));
    }
};

// Runs the tests without creating an application object; the moc include supplies the Q_OBJECT
// code for a class declared in a .cpp.
QTEST_APPLESS_MAIN(NmeaLogs)
#include "tst_nmea_log.moc"
