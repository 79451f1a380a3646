// CSV/TSV records: which columns hold the position, what is kept byte for byte, and how each
// kind of bad record is named. The transform here is a plain shift, so the expected texts can be
// read off the fixtures; the datum engine itself is exercised by the program's tests.
#include "Csv.h"
#include "NumberText.h"
#include "ShiftTransform.h"

#include <QTest>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

using namespace corlune::formats;

namespace {

ConvertedText convert(const std::string& text, char delimiter, CsvColumns columns,
                      int precision = 1) {
    ConvertedText result;
    convertCsvRecords(text, 1, delimiter, columns, shift, NumberStyle{precision}, result);
    return result;
}

QByteArray bytes(const std::string& s) {
    return QByteArray::fromStdString(s);
}

} // namespace

class CsvRecords : public QObject {
    Q_OBJECT
private slots:
    void columnsFromTheHeader_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("choice"); // empty: none given
        QTest::addColumn<int>("lon");           // -1: refused
        QTest::addColumn<int>("lat");
        QTest::newRow("lng lat") << QByteArray("id,lng,lat") << QByteArray() << 1 << 2;
        QTest::newRow("any case, spaces")
            << QByteArray(" LONGITUDE ,Latitude") << QByteArray() << 0 << 1;
        QTest::newRow("latitude first") << QByteArray("y,x") << QByteArray() << 1 << 0;
        QTest::newRow("Chinese names") << QByteArray("名称,纬度,经度") << QByteArray() << 2 << 1;
        QTest::newRow("quoted names") << QByteArray("\"lon\",\"lat\"") << QByteArray() << 0 << 1;
        QTest::newRow("byte order mark before the first name")
            << QByteArray("\xEF\xBB\xBFlon,lat") << QByteArray() << 0 << 1;
        // A guess here would convert the wrong column without a word.
        QTest::newRow("two longitude columns")
            << QByteArray("lng,x,lat") << QByteArray() << -1 << -1;
        QTest::newRow("no latitude column") << QByteArray("lng,height") << QByteArray() << -1 << -1;
        // As exports dress the names up: a prefix, a unit in brackets, another case.
        QTest::newRow("prefixed names") << QByteArray("gps_lon,gps_lat") << QByteArray() << 0 << 1;
        QTest::newRow("words before the name")
            << QByteArray("GPS Latitude,GPS Longitude") << QByteArray() << 1 << 0;
        QTest::newRow("units in brackets")
            << QByteArray("Longitude (deg),Latitude [deg]") << QByteArray() << 0 << 1;
        QTest::newRow("Chinese names with units and prefixes")
            << QByteArray("GPS纬度（度）,经度(°)") << QByteArray() << 1 << 0;
        QTest::newRow("long for longitude") << QByteArray("lat,long") << QByteArray() << 1 << 0;
        // A header read before keeps its columns: a dressed name counts only without a plain one.
        QTest::newRow("plain names before dressed ones")
            << QByteArray("gps_lng,lng,lat,lat_gps") << QByteArray() << 1 << 2;
        QTest::newRow("two dressed longitude columns")
            << QByteArray("gps_lon,raw_lon,lat") << QByteArray() << -1 << -1;
        QTest::newRow("x and y only as they are")
            << QByteArray("offset_x,offset_y") << QByteArray() << -1 << -1;
        QTest::newRow("a name that merely holds one")
            << QByteArray("salon,plateau") << QByteArray() << -1 << -1;
        QTest::newRow("chosen by name") << QByteArray("a,E,N") << QByteArray("e,n") << 1 << 2;
        QTest::newRow("chosen by number") << QByteArray("a,b,c") << QByteArray("3,2") << 2 << 1;
        QTest::newRow("number zero") << QByteArray("a,b") << QByteArray("0,1") << -1 << -1;
        QTest::newRow("same column twice") << QByteArray("a,b") << QByteArray("a,a") << -1 << -1;
        QTest::newRow("chosen name missing") << QByteArray("a,b") << QByteArray("a,c") << -1 << -1;
    }
    void columnsFromTheHeader() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, choice);
        QFETCH(int, lon);
        QFETCH(int, lat);
        std::optional<ColumnChoice> chosen;
        if (!choice.isEmpty()) {
            auto parsed = parseColumnChoice(choice.toStdString());
            QVERIFY(parsed.has_value());
            chosen = *parsed;
        }
        const auto found = findCsvColumns(splitCsvRecord(header.toStdString(), ','), chosen);
        if (lon < 0) {
            QVERIFY(!found.has_value());
            QVERIFY(!found.error().empty());
            return;
        }
        QVERIFY2(found.has_value(), found ? "" : found.error().c_str());
        QCOMPARE(int(found->lon), lon);
        QCOMPARE(int(found->lat), lat);
    }

    void columnChoiceNeedsTwo_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one") << QByteArray("lon");
        QTest::newRow("three") << QByteArray("a,b,c");
        QTest::newRow("empty second") << QByteArray("a,");
    }
    void columnChoiceNeedsTwo() {
        QFETCH(QByteArray, text);
        QVERIFY(!parseColumnChoice(text.toStdString()).has_value());
    }

    // Everything but the two fields comes out as it went in.
    void everyOtherByteKept_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<char>("delimiter");
        QTest::addColumn<int>("lon");
        QTest::addColumn<int>("lat");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("plain") << QByteArray("a,10,20,b\n") << ',' << 1 << 2
                               << QByteArray("a,11.0,22.0,b\n");
        QTest::newRow("CRLF kept") << QByteArray("a,10,20\r\nb,1,2\r\n") << ',' << 1 << 2
                                   << QByteArray("a,11.0,22.0\r\nb,2.0,4.0\r\n");
        QTest::newRow("last record without line break")
            << QByteArray("10,20") << ',' << 0 << 1 << QByteArray("11.0,22.0");
        QTest::newRow("latitude column before longitude")
            << QByteArray("20,x,10\n") << ',' << 2 << 0 << QByteArray("22.0,x,11.0\n");
        QTest::newRow("quoted coordinate")
            << QByteArray("\"10\",\"20\"\n") << ',' << 0 << 1 << QByteArray("11.0,22.0\n");
        QTest::newRow("other fields quoted with delimiter, quote and line break")
            << QByteArray("\"a,\"\"b\"\"\nc\",10,20,\"\"\n") << ',' << 1 << 2
            << QByteArray("\"a,\"\"b\"\"\nc\",11.0,22.0,\"\"\n");
        QTest::newRow("quote inside an unquoted field is text")
            << QByteArray("5\"6,10,20\n") << ',' << 1 << 2 << QByteArray("5\"6,11.0,22.0\n");
        QTest::newRow("blank lines kept") << QByteArray("10,20\n\n\r\n10,20\n") << ',' << 0 << 1
                                          << QByteArray("11.0,22.0\n\n\r\n11.0,22.0\n");
        QTest::newRow("empty trailing fields")
            << QByteArray("10,20,,\n") << ',' << 0 << 1 << QByteArray("11.0,22.0,,\n");
        QTest::newRow("TSV with commas in fields") << QByteArray("a,b\t10\t20\tc,d\n") << '\t' << 1
                                                   << 2 << QByteArray("a,b\t11.0\t22.0\tc,d\n");
        QTest::newRow("spaces, plus sign and exponent read")
            << QByteArray(" +10 ,2e1\n") << ',' << 0 << 1 << QByteArray("11.0,22.0\n");
        QTest::newRow("UTF-8 kept")
            << QByteArray("北京,10,20\n") << ',' << 1 << 2 << QByteArray("北京,11.0,22.0\n");
        QTest::newRow("semicolons") << QByteArray("a;10;20;\"b;c\"\n") << ';' << 1 << 2
                                    << QByteArray("a;11.0;22.0;\"b;c\"\n");
        // Runs of blanks: none before the first field or after the last, every blank kept.
        QTest::newRow("runs of blanks") << QByteArray("  10 \t 20   x\n10 20\n") << kBlankRuns << 0
                                        << 1 << QByteArray("  11.0 \t 22.0   x\n11.0 22.0\n");
        QTest::newRow("blanks before CRLF are no field")
            << QByteArray("10 20 \t\r\n 10 20\r\n") << kBlankRuns << 0 << 1
            << QByteArray("11.0 22.0 \t\r\n 11.0 22.0\r\n");
        QTest::newRow("blanks: a quoted field holds blanks and line breaks")
            << QByteArray("\"a b\n c\"  10 20\n") << kBlankRuns << 1 << 2
            << QByteArray("\"a b\n c\"  11.0 22.0\n");
    }
    void everyOtherByteKept() {
        QFETCH(QByteArray, input);
        QFETCH(char, delimiter);
        QFETCH(int, lon);
        QFETCH(int, lat);
        QFETCH(QByteArray, output);
        const auto result =
            convert(input.toStdString(), delimiter, CsvColumns{std::size_t(lon), std::size_t(lat)});
        QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
        QCOMPARE(bytes(result.text), output);
    }

    // Each reason once; the line is where the record starts, counting line breaks inside
    // quoted fields of earlier records.
    void badRecordsNamed_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("kept"); // the good records, converted
        QTest::newRow("longitude not a number")
            << QByteArray("10,20\nabc,20\n") << 2
            << QByteArray("longitude is not a number: \"abc\"") << QByteArray("11.0,22.0\n");
        QTest::newRow("latitude not a number, the locale's comma")
            << QByteArray("10,20,5\n10,\"20,5\"\n") << 2
            << QByteArray("latitude is not a number: \"20,5\"") << QByteArray("11.0,22.0,5\n");
        QTest::newRow("empty coordinate")
            << QByteArray(",20\n") << 1 << QByteArray("longitude is not a number: \"\"")
            << QByteArray();
        QTest::newRow("nan is no coordinate")
            << QByteArray("nan,20\n") << 1 << QByteArray("longitude is not a number: \"nan\"")
            << QByteArray();
        QTest::newRow("too few fields")
            << QByteArray("10\n") << 1 << QByteArray("1 field, 2 needed: \"10\"") << QByteArray();
        QTest::newRow("text after a closing quote")
            << QByteArray("\"10\"x,20\n10,20\n") << 1
            << QByteArray("text after a closing quote: \"\"10\"x,20\"")
            << QByteArray("11.0,22.0\n");
        // The bad record is the line the quote opens on; the records after it are read on.
        QTest::newRow("quote never closed") << QByteArray("10,20\n\"10,20\n10,20\n") << 2
                                            << QByteArray("quoted field never closed: \"\"10,20\"")
                                            << QByteArray("11.0,22.0\n11.0,22.0\n");
        QTest::newRow("refused by the transform, line after a quoted line break")
            << QByteArray("\"a\nb\",10,20\nc,999,20\n") << 3
            << QByteArray("outside the range: \"c,999,20\"") << QByteArray("\"a\nb\",11.0,22.0\n");
    }
    void badRecordsNamed() {
        QFETCH(QByteArray, input);
        QFETCH(int, line);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, kept);
        const std::string text = input.toStdString();
        const bool third = text.starts_with("\"a") || text.starts_with("c");
        const auto result = convert(text, ',', third ? CsvColumns{1, 2} : CsvColumns{0, 1});
        QCOMPARE(result.bad.size(), std::size_t(1));
        QCOMPARE(int(result.bad[0].line), line);
        QCOMPARE(bytes(result.bad[0].reason), reason);
        QCOMPARE(bytes(result.text), kept);
    }

    // The reader cuts the stream wherever a record ends; converting the pieces one by one must
    // give the same bytes as converting the whole, including records whose quoted fields hold
    // line breaks. Catches a cut inside a quoted field.
    void piecesGiveTheWhole() {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text += std::to_string(i) + ",";
            text += (i % 7 == 0) ? "\"multi\nline, \"\"quoted\"\"\"" : "plain";
            text += "," + std::to_string(i % 90) + "." + std::to_string(i) + ",";
            text += std::to_string(i % 45) + ".5" + (i % 3 == 0 ? "\r\n" : "\n");
        }
        const auto whole = convert(text, ',', CsvColumns{2, 3}, 3);
        QVERIFY(whole.bad.empty());
        QCOMPARE(whole.records, std::uint64_t(200));
        for (std::size_t window : {7u, 50u, 301u}) {
            std::string rest = text;
            std::string joined;
            std::uint64_t records = 0;
            std::size_t offset = 0;
            while (!rest.empty()) {
                const std::size_t take = std::min(rest.size(), offset + window);
                const std::size_t cut =
                    csvSafeCut(std::string_view(rest).substr(0, take), ',', take == rest.size());
                if (cut == 0) {
                    offset += window; // no whole record yet: look further, as the reader does
                    continue;
                }
                offset = 0;
                // Never inside a quoted field: the piece ends a record.
                QCOMPARE(csvRecordEnd(rest.substr(0, cut), 0, ',').has_value() ||
                             cut == rest.size(),
                         true);
                const auto part = convert(rest.substr(0, cut), ',', CsvColumns{2, 3}, 3);
                QVERIFY(part.bad.empty());
                joined += part.text;
                records += part.records;
                rest.erase(0, cut);
            }
            QCOMPARE(records, std::uint64_t(200));
            QCOMPARE(bytes(joined), bytes(whole.text));
        }
    }

    // A record that grows over many reads is scanned where the last scan stopped, with its
    // quote state kept: each byte is looked at no more than twice (the scan and the look for
    // quotes), where starting again at every read would look at it hundreds of times. The cut
    // comes with the record's end, and only then.
    void cutterScansEachByteOnce_data() {
        QTest::addColumn<QByteArray>("record");
        const int size = 8 << 20;
        QTest::newRow("header of commas") << QByteArray(size, ',') + "\n";
        QTest::newRow("quoted field") << "a,\"" + QByteArray(size, 'x') + "\"\n";
        QByteArray lines;
        while (lines.size() < size)
            lines += "x,\"\"y\n";
        QTest::newRow("quoted field of lines, doubled quotes") << "a,\"" + lines + "\"\n";
        QTest::newRow("text after a closing quote") << "\"a\"b" + QByteArray(size, '"') + "\n";
    }
    void cutterScansEachByteOnce() {
        QFETCH(QByteArray, record);
        const std::string text = record.toStdString() + "1,2\n";
        const auto recordSize = static_cast<std::size_t>(record.size());
        for (const std::uint64_t most : {0u, 1u}) {
            CsvCutter cutter(',', most);
            std::size_t taken = 64 << 10;
            for (; taken < recordSize; taken += 64 << 10)
                QCOMPARE(cutter.cut(std::string_view(text).substr(0, taken), false),
                         std::size_t(0));
            QCOMPARE(cutter.cut(text, false), most == 1 ? recordSize : text.size());
            QVERIFY2(cutter.bytesScanned() <= 2 * text.size(),
                     QByteArray::number(qulonglong(cutter.bytesScanned())).constData());
        }
    }

    // Cut piece by piece, keeping its state, the cutter ends records where csvRecordEnd does:
    // random texts of the characters that matter.
    void cutterAgreesWithTheRecordEnds_data() {
        QTest::addColumn<char>("delimiter");
        QTest::addColumn<QByteArray>("alphabet");
        QTest::newRow("comma") << ',' << QByteArray("a,\"\n\r");
        QTest::newRow("runs of blanks") << kBlankRuns << QByteArray("a \t\"\n\r");
    }
    void cutterAgreesWithTheRecordEnds() {
        QFETCH(char, delimiter);
        QFETCH(QByteArray, alphabet);
        std::mt19937 random(22);
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            const int length = 1 + static_cast<int>(random() % 60);
            for (int i = 0; i < length; ++i)
                text += alphabet[random() % alphabet.size()];
            // The last record end of csvRecordEnd's chain within the first `n` bytes.
            auto lastEnd = [&](std::size_t n) {
                const std::string_view part(text.data(), n);
                std::size_t at = 0;
                while (at < n) {
                    const auto end = csvRecordEnd(part, at, delimiter);
                    if (!end)
                        break;
                    at = *end;
                }
                return at;
            };
            CsvCutter cutter(delimiter);
            std::size_t start = 0; // where the cutter's text starts
            for (std::size_t n = 1; n <= text.size(); n += 1 + random() % 4) {
                const std::size_t cut =
                    cutter.cut(std::string_view(text).substr(start, n - start), false);
                if (cut != 0)
                    start += cut;
                QVERIFY2(
                    start == lastEnd(n),
                    QByteArray::fromStdString(text.substr(0, n)).toPercentEncoding().constData());
            }
        }
    }

    // Most records take a quick reader that finds the fields and reads the two numbers in one
    // pass; anything unusual goes to the general reader. Both must give the same bytes, the same
    // bad records and the same counts, so each row is a text near the border between them.
    void quickReaderAgreesWithTheGeneral_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("lon");
        QTest::addColumn<int>("lat");
        QTest::newRow("plain") << QByteArray("1,116.404,39.915,a\n2,-0.5,51.5,b\n") << 1 << 2;
        QTest::newRow("CRLF, coordinate last") << QByteArray("1,116.4,39.9\r\n2,1,2\r\n") << 1 << 2;
        QTest::newRow("latitude first") << QByteArray("39.9,x,116.4\n") << 2 << 0;
        QTest::newRow("CR inside a line") << QByteArray("1,116.4\r,39.9\n") << 1 << 2;
        QTest::newRow("lone CR at the end") << QByteArray("1,116.4,39.9\r") << 1 << 2;
        QTest::newRow("no final line break") << QByteArray("1,2,3\n1,116.4,39.9") << 1 << 2;
        QTest::newRow("blank lines") << QByteArray("\n\r\n1,2,3\n\n") << 1 << 2;
        QTest::newRow("too few fields") << QByteArray("1,116.4\n1\n1,2,3\n") << 1 << 2;
        QTest::newRow("numbers for the general reader")
            << QByteArray(" 116.4,39.9\n+1,2\n1e2,3\n.5,1\n5.,1\n1234567890.1234567,1\n") << 0 << 1;
        QTest::newRow("not numbers") << QByteArray("abc,1\n,1\nnan,1\n1,2,3\n") << 0 << 1;
        QTest::newRow("refused, CRLF") << QByteArray("999,1\r\n1,2\r\n") << 0 << 1;
        QTest::newRow("quoted record after plain ones")
            << QByteArray("1,116.4,39.9\n\"a\nb\",116.4,39.9\n3,116,39\n") << 1 << 2;
        QTest::newRow("quoted field after the coordinates spans lines")
            << QByteArray("1,116.4,39.9,\"x\n2,1,2\"\n3,116,39\n") << 1 << 2;
        QTest::newRow("quote inside an unquoted field")
            << QByteArray("1,11\"6,39\n1,116,3\"9\n") << 1 << 2;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "1,2\n3,4\n")
                                         << 0 << 1;
        QTest::newRow("UTF-8 fields") << QByteArray("北京,116.4,39.9,天安门\n") << 1 << 2;
    }
    void quickReaderAgreesWithTheGeneral() {
        QFETCH(QByteArray, input);
        QFETCH(int, lon);
        QFETCH(int, lat);
        const std::string text = input.toStdString();
        const CsvColumns columns{std::size_t(lon), std::size_t(lat)};
        for (char delimiter : {',', '\t'}) {
            std::string delimited = text;
            std::replace(delimited.begin(), delimited.end(), ',', delimiter);
            ConvertedText quick;
            ConvertedText general;
            convertCsvRecords(delimited, 1, delimiter, columns, shift, NumberStyle{6}, quick);
            convertCsvRecordsOneByOne(delimited, 1, delimiter, columns, shift, NumberStyle{6},
                                      general);
            QCOMPARE(bytes(quick.text), bytes(general.text));
            QCOMPARE(quick.records, general.records);
            QCOMPARE(quick.lines, general.lines);
            QCOMPARE(quick.bad.size(), general.bad.size());
            for (std::size_t i = 0; i < quick.bad.size(); ++i) {
                QCOMPARE(quick.bad[i].line, general.bad[i].line);
                QCOMPARE(bytes(quick.bad[i].reason), bytes(general.bad[i].reason));
            }
        }
    }

    void numbersAreLocaleFree_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        QTest::newRow("plain") << QByteArray("116.5") << true;
        QTest::newRow("negative") << QByteArray("-0.5") << true;
        QTest::newRow("leading point") << QByteArray(".5") << true;
        QTest::newRow("comma") << QByteArray("116,5") << false;
        QTest::newRow("inf") << QByteArray("inf") << false;
        QTest::newRow("hexadecimal") << QByteArray("0x10") << false;
        QTest::newRow("trailing text") << QByteArray("1.5E") << false;
        QTest::newRow("overflow") << QByteArray("1e400") << false;
        QTest::newRow("two signs") << QByteArray("+-5") << false;
    }
    void numbersAreLocaleFree() {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        QCOMPARE(parseCoordinate(text.toStdString()).has_value(), read);
    }

    // The short ways of reading and writing numbers give exactly what from_chars and to_chars
    // give, bit for bit and digit for digit, over each kind of value a file may hold.
    void numbersAgreeWithTheExactForms_data() {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<int>("minPrecision");
        QTest::addColumn<int>("maxPrecision");
        QTest::addColumn<int>("snapDecimals"); // -1: raw doubles; else values with this many
        QTest::newRow("degrees") << -180.0 << 180.0 << 6 << 6 << -1;
        QTest::newRow("metres") << -2.0e7 << 2.0e7 << 2 << 2 << -1;
        QTest::newRow("any precision") << -1.0e6 << 1.0e6 << 0 << 15 << -1;
        // Values written with the precision itself, or one digit more: ties and near-ties,
        // where a rounding off by one shows.
        QTest::newRow("ties at 2") << -1.0e7 << 1.0e7 << 2 << 2 << 3;
        QTest::newRow("ties at 6") << -180.0 << 180.0 << 6 << 6 << 7;
        QTest::newRow("already at 6") << -180.0 << 180.0 << 6 << 6 << 6;
        QTest::newRow("near 1e15") << 9.0e14 << 1.1e15 << 0 << 3 << -1;
        QTest::newRow("tiny") << -1.0e-6 << 1.0e-6 << 0 << 9 << -1;
    }
    void numbersAgreeWithTheExactForms() {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(int, minPrecision);
        QFETCH(int, maxPrecision);
        QFETCH(int, snapDecimals);
        std::mt19937_64 random(12345);
        std::uniform_real_distribution<double> values(low, high);
        std::uniform_int_distribution<int> precisions(minPrecision, maxPrecision);
        char exact[512];
        for (int i = 0; i < 200000; ++i) {
            double v = values(random);
            if (snapDecimals >= 0) {
                char text[64];
                const auto end = std::to_chars(text, text + sizeof text, v,
                                               std::chars_format::fixed, snapDecimals);
                std::from_chars(text, end.ptr, v);
                // The text itself read back, as a file would hold it.
                const auto read = parseCoordinate(std::string_view(text, end.ptr - text));
                double expected = 0;
                std::from_chars(text, end.ptr, expected);
                QVERIFY2(read && std::memcmp(&*read, &expected, sizeof expected) == 0, text);
            }
            const int precision = precisions(random);
            std::string ours;
            appendFixed(ours, v, precision);
            const auto end =
                std::to_chars(exact, exact + sizeof exact, v, std::chars_format::fixed, precision);
            QVERIFY2(ours == std::string_view(exact, end.ptr - exact),
                     qPrintable(QString::fromStdString(ours + " against " +
                                                       std::string(exact, end.ptr - exact))));
            // What was written reads back as the double from_chars makes of it.
            double expected = 0;
            std::from_chars(exact, end.ptr, expected);
            const auto read = parseCoordinate(ours);
            QVERIFY2(read && std::memcmp(&*read, &expected, sizeof expected) == 0, ours.c_str());
        }
    }

    void fixedDigits() {
        std::string out;
        appendFixed(out, 116.4097394, 6);
        out += ' ';
        appendFixed(out, 12958143.125, 2);
        out += ' ';
        appendFixed(out, -0.0000004, 6);
        out += ' ';
        appendFixed(out, -0.0, 1);
        out += ' ';
        appendFixed(out, std::nan(""), 6);
        out += ' ';
        appendFixed(out, 0.5, 0);
        out += ' ';
        appendFixed(out, 1.5, 0);
        QCOMPARE(bytes(out), QByteArray("116.409739 12958143.12 -0.000000 -0.0 nan 0 2"));
    }

    // --continue: the stopped run's output opens with the header its input had, byte order mark
    // and line break included, which the input's header as shown has not; its records start on
    // the line after that header however many lines the header spans.
    void continuedOutputAfterItsHeader_data() {
        QTest::addColumn<QByteArray>("done");
        QTest::addColumn<QByteArray>("header");  // as shown; "<none>" for a headerless input
        QTest::addColumn<QByteArray>("records"); // "<other>" when the header is another
        QTest::addColumn<int>("firstLine");
        QTest::newRow("plain") << QByteArray("id,lng,lat\n1,2,3\n") << QByteArray("id,lng,lat")
                               << QByteArray("1,2,3\n") << 2;
        QTest::newRow("byte order mark and CRLF")
            << QByteArray("\xEF\xBB\xBFid,lng,lat\r\n1,2,3\r\n") << QByteArray("id,lng,lat")
            << QByteArray("1,2,3\r\n") << 2;
        QTest::newRow("line break in a quoted name")
            << QByteArray("\"a\nb\",lng,lat\n1,2,3\n") << QByteArray("\"a\nb\",lng,lat")
            << QByteArray("1,2,3\n") << 3;
        QTest::newRow("no record yet")
            << QByteArray("id,lng,lat\n") << QByteArray("id,lng,lat") << QByteArray("") << 2;
        QTest::newRow("another header") << QByteArray("id,x,y\n1,2,3\n") << QByteArray("id,lng,lat")
                                        << QByteArray("<other>") << 0;
        QTest::newRow("more names than the input's")
            << QByteArray("id,lng,lat,name\n1,2,3,a\n") << QByteArray("id,lng,lat")
            << QByteArray("<other>") << 0;
        QTest::newRow("headerless input") << QByteArray("1,2,3\n4,5,6\n") << QByteArray("<none>")
                                          << QByteArray("1,2,3\n4,5,6\n") << 1;
    }
    void continuedOutputAfterItsHeader() {
        QFETCH(QByteArray, done);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, records);
        QFETCH(int, firstLine);
        const std::optional<std::string> shown =
            header == "<none>" ? std::nullopt : std::optional(header.toStdString());
        const std::string text = done.toStdString(); // the records are a view into it
        const auto found = csvRecordsAfterHeader(text, ',', shown);
        if (records == "<other>") {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        QCOMPARE(bytes(std::string(found->text)), records);
        QCOMPARE(found->firstLine, std::uint64_t(firstLine));
    }

    // --continue takes a record of the stopped run's output only as the conversion of the
    // input's record in its place: the same bytes but the two coordinates, both positions read.
    void convertedPairs_data() {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QByteArray>("converted");
        QTest::addColumn<QByteArray>("mismatch"); // empty for a pair; "input bad" for that
        QTest::newRow("coordinates changed")
            << QByteArray("a,116.4,39.9,x\n") << QByteArray("a,116.41,39.91,x\n") << QByteArray();
        QTest::newRow("quoted coordinates")
            << QByteArray("a,\"116.4\",\"39.9\"\n") << QByteArray("a,\"116.41\",\"39.91\"\n")
            << QByteArray();
        QTest::newRow("another field")
            << QByteArray("a,116.4,39.9,x\n") << QByteArray("b,116.41,39.91,x\n")
            << QByteArray("the fields other than the coordinates differ");
        QTest::newRow("another line end")
            << QByteArray("a,116.4,39.9\r\n") << QByteArray("a,116.41,39.91\n")
            << QByteArray("the fields other than the coordinates differ");
        QTest::newRow("quoting dropped")
            << QByteArray("\"a\",116.4,39.9\n") << QByteArray("a,116.41,39.91\n")
            << QByteArray("the fields other than the coordinates differ");
        QTest::newRow("input record bad")
            << QByteArray("a,116.4,bad\n") << QByteArray("a,116.4,39.9\n")
            << QByteArray("input bad");
        QTest::newRow("converted coordinates no numbers")
            << QByteArray("a,116.4,39.9\n") << QByteArray("a,x,39.91\n")
            << QByteArray("its coordinates are not numbers");
    }
    void convertedPairs() {
        QFETCH(QByteArray, original);
        QFETCH(QByteArray, converted);
        QFETCH(QByteArray, mismatch);
        const auto pair = csvConvertedPair(original.toStdString(), converted.toStdString(), ',',
                                           CsvColumns{1, 2});
        if (!mismatch.isEmpty()) {
            QVERIFY(!pair);
            QCOMPARE(pair.error().inputBad, mismatch == "input bad");
            if (mismatch != "input bad")
                QCOMPARE(bytes(pair.error().reason), mismatch);
            return;
        }
        QVERIFY(pair);
        QCOMPARE(pair->asked.x, 116.4);
        QCOMPARE(pair->asked.y, 39.9);
        QCOMPARE(pair->answer.x, 116.41);
        QCOMPARE(pair->answer.y, 39.91);
    }

    // The walk over a stopped run's records passes over blank lines and counts the lines a quoted
    // field spans, so that a message names the line the record is on.
    void recordWalkNamesEachRecordsLine() {
        const std::string text = "\nid,1,2\r\n\r\n\"q\nr\",3,4\n\nlast,5,6";
        CsvRecordWalk walk(text, ',', 2);
        std::vector<std::pair<std::string, std::uint64_t>> seen;
        while (const auto record = walk.next())
            seen.emplace_back(record->text, record->line);
        const std::vector<std::pair<std::string, std::uint64_t>> expected{
            {"id,1,2\r\n", 3}, {"\"q\nr\",3,4\n", 5}, {"last,5,6", 8}};
        QCOMPARE(seen, expected);
    }
};

QTEST_APPLESS_MAIN(CsvRecords)
#include "tst_csv.moc"
