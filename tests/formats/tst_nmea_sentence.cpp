// The NMEA 0183 reader: framing and checksum, the typed sentences, coordinates both ways, and
// epochs put together from real receivers' logs.
#include "NmeaFix.h"
#include "NmeaSentence.h"

#include <QFile>
#include <QStringList>
#include <QTest>

#include <algorithm>

using namespace corlune::formats;

namespace {

// Reads a fixture from the CORLUNE_FIXTURES directory and returns its decoded sentences in file
// order. Lines the classifier marks Kept are skipped. A line it marks Other aborts the run. A
// sentence that fails to parse also aborts, unless its error is Unsupported. So types the reader
// does not decode drop out quietly, while any framing, checksum or field error in a fixture stops
// the tests.
std::vector<NmeaTyped> readLog(const QString& name) {
    QFile file(QStringLiteral(CORLUNE_FIXTURES "/") + name);
    // qFatal ends the whole process rather than failing one test function, so a missing fixture
    // stops every test that would run after it.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", qPrintable(name));
    std::vector<NmeaTyped> out;
    while (!file.atEnd()) {
        auto line = file.readLine().toStdString();
        // readLine keeps the line's ending. The loop removes every trailing CR and LF, so
        // "...*62\r\n" loses two characters in two passes before the classifier sees the bare
        // line.
        while (line.ends_with('\n') || line.ends_with('\r'))
            line.pop_back();
        // The parser is given kind.sentence, not line. Whatever the classifier trims off (the
        // replay rows mention an indented line) never reaches parseNmeaLine.
        const auto kind = classifyNmeaLogLine(line);
        if (kind.kind == NmeaLogLine::Kind::Kept)
            continue;
        if (kind.kind == NmeaLogLine::Kind::Other)
            qFatal("not a sentence: %s", line.c_str());
        // Moving out of the result avoids copying the decoded message. The else branch reads
        // error() only when no value is held.
        if (auto typed = parseNmeaLine(kind.sentence))
            out.push_back(*std::move(typed));
        else if (typed.error().kind != NmeaError::Kind::Unsupported)
            qFatal("%s: %s", line.c_str(), typed.error().reason.c_str());
    }
    return out;
}

// Feeds every sentence to one assembler, in order. add reports a completedEpoch when a sentence
// closes the epoch before it. After the loop, finish() can yield the epoch still open at the end
// of input, which no later sentence would close. Without it, each log would lose its last epoch,
// and the replay rows compare that last epoch.
std::vector<NmeaFix> epochsOf(const std::vector<NmeaTyped>& sentences) {
    NmeaFixAssembler assembler;
    std::vector<NmeaFix> epochs;
    for (const auto& s : sentences)
        if (auto done = assembler.add(s).completedEpoch)
            epochs.push_back(*done);
    if (auto last = assembler.finish())
        epochs.push_back(*last);
    return epochs;
}

// Looks up one system's counters by casting the GnssSystem value to an index into fix.systems.
// used picks the satellites in use; otherwise it picks those seen in view.
int at(const NmeaFix& fix, GnssSystem system, bool used) {
    const auto& c = fix.systems[static_cast<int>(system)];
    return used ? c.used : c.seen;
}

// The last epoch as the window's summary line has it, in plain words.
QString summaryOf(const NmeaFix& fix) {
    // Indexed by int(fix.kind), so the order of these seven names has to follow the order of
    // FixKind's enumerators.
    static const char* const kinds[] = {"none", "fix",       "2D",       "3D",
                                        "DGPS", "RTK fixed", "RTK float"};
    QStringList parts{kinds[int(fix.kind)]};
    // This fixed order sets the order of the expected summary strings, e.g. "GPS 9/12 BeiDou 3/3
    // GLONASS 2/10". Each part is used/seen. A system with nothing used and nothing seen is left
    // out entirely.
    const std::pair<GnssSystem, const char*> systems[] = {{GnssSystem::Gps, "GPS"},
                                                          {GnssSystem::Beidou, "BeiDou"},
                                                          {GnssSystem::Glonass, "GLONASS"},
                                                          {GnssSystem::Galileo, "Galileo"}};
    for (const auto& [system, name] : systems)
        if (at(fix, system, true) > 0 || at(fix, system, false) > 0)
            parts << QStringLiteral("%1 %2/%3")
                         .arg(name)
                         .arg(at(fix, system, true))
                         .arg(at(fix, system, false));
    // QString::arg(double) with default formatting gives the shortest form, so 0.73 prints as
    // "0.73". An absent HDOP adds no part.
    if (fix.hdop)
        parts << QStringLiteral("HDOP %1").arg(*fix.hdop);
    // Milliseconds since midnight become hhmmss.sss. For 27719799 ms: 27719799/3600000 = 7,
    // 27719799/60000 = 461, 461 % 60 = 41, 27719 % 60 = 59, 799 remains. That prints "UTC
    // 074159.799".
    if (fix.utcMillis) {
        const int ms = *fix.utcMillis;
        parts << QStringLiteral("UTC %1%2%3.%4")
                     .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                     .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                     .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                     .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    }
    // Parts are joined by single spaces, which is exactly what the expected summary strings in
    // replaysReceiversLogs_data contain.
    return parts.join(' ');
}

} // namespace

// Registering the enum lets rejectsBadLines_data use NmeaError::Kind as a column type and lets
// QFETCH read it back.
Q_DECLARE_METATYPE(NmeaError::Kind)

class NmeaSentenceTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a raw line and what framing alone should yield. The field count excludes the
    // address and the checksum. For "$GBGSV,2,2,05,209,07,033,*62" the fields are 2, 2, 05, 209,
    // 07, 033 and an empty one: seven in all. The last is empty because a comma directly precedes
    // '*'.
    void framesSentences_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("talker");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("fieldCount");
        QTest::addColumn<QString>("lastField");
        QTest::newRow("CRLF ending")
            << QByteArray("$GPGGA,053232.438,3114.8789,N,12135.2442,E,1,06,1.2,153.8,M,8.3,M,,"
                          "0000*6A\r\n")
            << "GP"
            << "GGA" << 14 << "0000";
        QTest::newRow("LF ending") << QByteArray("$GBGSV,2,2,05,209,07,033,*62\n") << "GB"
                                   << "GSV" << 7 << "";
        // "A,1" followed by fifteen commas gives seventeen fields, and the last one is empty.
        QTest::newRow("no ending, all fields empty")
            << QByteArray("$GNGSA,A,1,,,,,,,,,,,,,,,*00") << "GN"
            << "GSA" << 17 << "";
        // A lower-case checksum is accepted here. framesSentences expects it upper-cased when the
        // sentence is written back.
        QTest::newRow("lower-case checksum")
            << QByteArray("$GNGSA,A,3,201,,,,,,,,,,,,2.5,1.2,2.2*1b") << "GN"
            << "GSA" << 17 << "2.2";
        // Proprietary sentences have a one-letter talker and a longer type.
        QTest::newRow("proprietary") << QByteArray("$PSRFEPE,053229.438,V,,,,,*23") << "P"
                                     << "SRFEPE" << 7 << "";
        // nmeaWithChecksum wraps a body as '$', body, '*' and two hex digits (see
        // checksumHelpers). A body with no comma has zero fields.
        QTest::newRow("no fields") << QByteArray(nmeaWithChecksum("GPTXT").c_str()) << "GP"
                                   << "TXT" << 0 << "";
        // Receivers' own addresses of other lengths (Unicore UM621): kept whole, no type.
        QTest::newRow("seven-letter address") << QByteArray("$SNRSTAT,1,1,0,0*5D\r\n") << "SNRSTAT"
                                              << "" << 4 << "0";
        // In these rows only five-letter addresses and the P-prefixed one split into talker and
        // type. Addresses of four, six and seven letters that do not start with P come back whole
        // in talker, with an empty type.
        QTest::newRow("six-letter address")
            << QByteArray("$GYOACC,090624,000653.10,0.004960,-0.001510,0.005386,100,-3.358145,"
                          "-8.120926,4.427577,100,35,0,100,0*21")
            << "GYOACC"
            << "" << 14 << "0";
        QTest::newRow("four-letter address")
            << QByteArray(nmeaWithChecksum("GPGG,1").c_str()) << "GPGG"
            << "" << 1 << "1";
    }
    // parseNmeaSentence only frames the line and checks its checksum; it does not decode a typed
    // message. That is why addresses the decoder does not know still succeed here.
    void framesSentences() {
        QFETCH(QByteArray, line);
        QFETCH(QString, talker);
        QFETCH(QString, type);
        QFETCH(int, fieldCount);
        QFETCH(QString, lastField);
        const auto s = parseNmeaSentence(line.toStdString());
        // The ternary calls error() only when there is no value, so the message is built without
        // touching the wrong side of the result.
        QVERIFY2(s.has_value(), s ? "" : s.error().reason.c_str());
        QCOMPARE(QString::fromStdString(s->talker), talker);
        QCOMPARE(QString::fromStdString(s->type), type);
        QCOMPARE(int(s->fields.size()), fieldCount);
        // The guard keeps fields.back() from being called on an empty vector, as in the "no
        // fields" row.
        if (fieldCount > 0)
            QCOMPARE(QString::fromStdString(s->fields.back()), lastField);
        // Written back, the sentence is the line without its ending, checksum in upper case.
        auto expected = line.trimmed().toStdString();
        // After trimming, every row ends in its two checksum digits. Only those two are replaced
        // with their upper-case form, e.g. "*1b" becomes "*1B". Trimming also removes CR and LF,
        // so the CRLF and LF rows compare against the bare sentence.
        expected.replace(expected.size() - 2, 2,
                         QByteArray(line.trimmed().right(2)).toUpper().toStdString());
        QCOMPARE(QByteArray::fromStdString(formatNmeaSentence(*s)),
                 QByteArray::fromStdString(expected));
    }

    // Each row expects parseNmeaLine to fail with the given kind. The reason only has to contain
    // the given text, so a row can name just a fragment. The rows move through Framing, Checksum,
    // Unsupported and then Field errors from typed decoding.
    void rejectsBadLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<NmeaError::Kind>("kind");
        QTest::addColumn<QString>("reason");
        using K = NmeaError::Kind;
        // The reason names the received checksum first, then the computed one, both in upper-case
        // hex.
        QTest::newRow("checksum off by one") << QByteArray("$GBGSV,2,2,05,209,07,033,*63")
                                             << K::Checksum << "checksum 63 does not match 62";
        // Changing one longitude digit keeps the framing intact. The stated 6A no longer matches,
        // so this is reported as a Checksum error, not a Field error.
        QTest::newRow("one character changed")
            << QByteArray("$GPGGA,053232.438,3114.8789,N,12135.2443,E,1,06,1.2,153.8,M,8.3,M,,"
                          "0000*6A")
            << K::Checksum << "does not match";
        QTest::newRow("no checksum") << QByteArray("$GPGGA,053232.438,,,,,0,00,,,M,0.0,M,,0000")
                                     << K::Framing << "no checksum";
        // Both "*6" and "*62x" break the same rule: exactly two characters must follow '*'.
        QTest::newRow("truncated inside the checksum")
            << QByteArray("$GBGSV,2,2,05,209,07,033,*6") << K::Framing << "two hex digits";
        QTest::newRow("truncated before the checksum")
            << QByteArray("$GBGSV,2,2,05,209,07") << K::Framing << "no checksum";
        QTest::newRow("checksum not hex")
            << QByteArray("$GBGSV,2,2,05,209,07,033,*6G") << K::Framing << "not hex";
        QTest::newRow("bytes after the checksum")
            << QByteArray("$GBGSV,2,2,05,209,07,033,*62x") << K::Framing << "two hex digits";
        QTest::newRow("no dollar")
            << QByteArray("GBGSV,2,2,05,209,07,033,*62") << K::Framing << "does not start with '$'";
        // Bytes before the '$' are not skipped. A line must begin with '$' itself.
        QTest::newRow("garbage before the dollar")
            << QByteArray("\xb5\x62$GBGSV,2,2,05,209,07,033,*62") << K::Framing
            << "does not start with '$'";
        QTest::newRow("empty") << QByteArray() << K::Framing << "does not start";
        // nmeaWithChecksum gives these bodies a correct checksum, so only the alphabet check can
        // reject them.
        QTest::newRow("control byte inside") << QByteArray(nmeaWithChecksum("GPGGA,1\x01").c_str())
                                             << K::Framing << "outside a sentence's alphabet";
        QTest::newRow("non-ASCII inside")
            << QByteArray(nmeaWithChecksum("GPTXT,\xe4\xbd\xa0").c_str()) << K::Framing
            << "outside a sentence's alphabet";
        // The second '$' inside the body is reported as a character outside the alphabet, not as
        // the start of a new sentence.
        QTest::newRow("two sentences run together")
            << QByteArray("$GPGGA,05$GBGSV,2,2,05,209,07,033,*62") << K::Framing
            << "outside a sentence's alphabet";
        QTest::newRow("lower-case address")
            << QByteArray(nmeaWithChecksum("gpgga,1").c_str()) << K::Framing << "upper-case";
        QTest::newRow("no address")
            << QByteArray(nmeaWithChecksum(",1").c_str()) << K::Framing << "no address";
        QTest::newRow("receiver's own address, checksum wrong")
            << QByteArray("$SNRSTAT,1,1,0,0*5C") << K::Checksum << "checksum 5C does not match 5D";
        // One CR LF is accepted (the CRLF row in framesSentences), but a further ending after it
        // is a Framing error.
        QTest::newRow("two line endings") << QByteArray("$GBGSV,2,2,05,209,07,033,*62\r\n\n")
                                          << K::Framing << "more than one line ending";
        // An Unsupported line is well framed and has the right checksum, but its type is not
        // decoded. readLog drops exactly these.
        QTest::newRow("type not read") << QByteArray("$GPVTG,235.1,T,233.7,M,5.6,N,10.4,K,A*15")
                                       << K::Unsupported << "'GPVTG' is not read";
        // Not read, and so neither a fix nor an unreadable line to a live feed.
        QTest::newRow("receiver's own sentence not read")
            << QByteArray("$SNRSTAT,1,1,0,0*5D") << K::Unsupported << "'SNRSTAT' is not read";
        QTest::newRow("proprietary sentence not read")
            << QByteArray("$PSRFEPE,074150.799,V,,,,,*23") << K::Unsupported
            << "'PSRFEPE' is not read";
        // A type of a decoded sentence under an address of another length is not that sentence.
        QTest::newRow("GGA under a four-letter address not read")
            << QByteArray(nmeaWithChecksum("GGGA,1").c_str()) << K::Unsupported << "not read";
        // Field errors come from typed decoding. A GGA with three fields falls short of the nine
        // it needs.
        QTest::newRow("GGA cut short")
            << QByteArray(nmeaWithChecksum("GPGGA,053232.438,3114.8789,N").c_str()) << K::Field
            << "GGA has 3 fields, needs at least 9";
        // "3160.0000" would be 31 degrees and 60 minutes. It is refused rather than carried over
        // to 32 degrees.
        QTest::newRow("minutes of 60")
            << QByteArray(nmeaWithChecksum("GPGLL,3160.0000,N,12135.2442,E,053232,A,A").c_str())
            << K::Field << "latitude '3160.0000' has 60 minutes or more";
        QTest::newRow("latitude beyond 90")
            << QByteArray(nmeaWithChecksum("GPGLL,9100.0000,N,12135.2442,E,053232,A,A").c_str())
            << K::Field << "beyond 90";
        // The hemisphere letter has to belong to the axis: latitude takes N or S, and an E there
        // is a Field error.
        QTest::newRow("hemisphere of the other axis")
            << QByteArray(nmeaWithChecksum("GPGLL,3114.8789,E,12135.2442,E,053232,A,A").c_str())
            << K::Field << "hemisphere 'E' is not N or S";
        QTest::newRow("negative coordinate")
            << QByteArray(nmeaWithChecksum("GPGLL,-3114.8789,N,12135.2442,E,053232,A,A").c_str())
            << K::Field << "is not ddmm.mmmm";
        // Latitude present with an empty longitude is refused. The position fields have to be all
        // set or all empty.
        QTest::newRow("latitude without longitude")
            << QByteArray(nmeaWithChecksum("GPGLL,3114.8789,N,,,053232,A,A").c_str()) << K::Field
            << "both";
        // "2561" has only four digits where hhmmss needs six. The next row shows that hour 24 is
        // refused as well.
        QTest::newRow("time not hhmmss")
            << QByteArray(nmeaWithChecksum("GPGLL,3114.8789,N,12135.2442,E,2561,A,A").c_str())
            << K::Field << "time '2561' is not hhmmss.ss";
        QTest::newRow("hour 24")
            << QByteArray(nmeaWithChecksum("GPGLL,3114.8789,N,12135.2442,E,240000,A,A").c_str())
            << K::Field << "time '240000'";
        QTest::newRow("satellites not a number")
            << QByteArray(nmeaWithChecksum(
                              "GPGGA,053232,3114.8789,N,12135.2442,E,1,x6,1.2,153.8,M,8.3,M,,")
                              .c_str())
            << K::Field << "satellites used 'x6' is not a whole number";
        // GSV fields must number 3 plus 4 per satellite. "1,1,01,05,00" has five fields, and the
        // two left after the header cannot make a group of four.
        QTest::newRow("GSV group cut") << QByteArray(nmeaWithChecksum("GPGSV,1,1,01,05,00").c_str())
                                       << K::Field << "not 3 + 4 per satellite";
        // Message number 3 of a cycle counted as 2 messages is refused.
        QTest::newRow("GSV message beyond its count")
            << QByteArray(nmeaWithChecksum("GPGSV,2,3,01,05,00,000,27").c_str()) << K::Field
            << "not a message of its cycle";
        // This GSA has the mode, the fix type and twelve satellite slots, which is fourteen
        // fields. The three dilutions that would make seventeen are missing.
        QTest::newRow("GSA without its dilutions")
            << QByteArray(nmeaWithChecksum("GNGSA,A,3,22,18,14,12,31,24,,,,,,").c_str()) << K::Field
            << "needs at least 17";
    }
    // parseNmeaLine frames and then decodes, so it can report every kind of error.
    // framesSentences, by contrast, uses the framing-only parser.
    void rejectsBadLines() {
        QFETCH(QByteArray, line);
        QFETCH(NmeaError::Kind, kind);
        QFETCH(QString, reason);
        const auto result = parseNmeaLine(line.toStdString());
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().kind, kind);
        QVERIFY2(QString::fromStdString(result.error().reason).contains(reason),
                 result.error().reason.c_str());
    }

    // A line of a megabyte without a checksum is refused, not scanned into fields.
    void rejectsAHugeLine() {
        // The line is "$GPGGA," followed by 1048576 '1' characters and no '*'. The check on
        // reason.size() expects the message not to repeat the line back.
        const std::string line = "$GPGGA," + std::string(1 << 20, '1');
        const auto result = parseNmeaLine(line);
        QVERIFY(!result);
        QVERIFY(result.error().reason.size() < 200);
    }

    // Time 053232.438 becomes ((5*60+32)*60+32)*1000+438 = 19952438 ms. A ddmm.mmmm value becomes
    // degrees plus minutes/60, e.g. 3114.8789 gives 31 + 14.8789/60. QCOMPARE on doubles is fuzzy.
    // The empty differential-age field leaves that optional unset.
    void decodesGga() {
        const auto s = parseNmeaLine(
            "$GPGGA,053232.438,3114.8789,N,12135.2442,E,1,06,1.2,153.8,M,8.3,M,,0000*6A");
        QVERIFY(s);
        QCOMPARE(QString::fromStdString(s->talker), "GP");
        const auto& gga = std::get<NmeaGga>(s->message);
        QCOMPARE(*gga.utcMillis, ((5 * 60 + 32) * 60 + 32) * 1000 + 438);
        QCOMPARE(gga.position->latitude, 31 + 14.8789 / 60);
        QCOMPARE(gga.position->longitude, 121 + 35.2442 / 60);
        QCOMPARE(gga.quality, 1);
        QCOMPARE(*gga.satellitesUsed, 6);
        QCOMPARE(*gga.hdop, 1.2);
        QCOMPARE(*gga.altitudeMetres, 153.8);
        QCOMPARE(*gga.geoidSeparationMetres, 8.3);
        QVERIFY(!gga.differentialAgeSeconds);
    }

    // valid is the fix status and hasPosition says whether coordinates were decoded. The two are
    // independent: a void RMC or GLL may still carry the position the receiver last had. South and
    // west come out as negative degrees.
    void decodesRmcAndGll_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hasPosition");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::newRow("RMC with a fix")
            << QByteArray("$GNRMC,053232.438,A,3114.8789,N,12135.2442,E,0.26,167.42,020315,,,A*70")
            << true << true << 31 + 14.8789 / 60 << 121 + 35.2442 / 60;
        QTest::newRow("RMC without a fix, no position")
            << QByteArray("$GNRMC,053229.438,V,,,,,,,020315,,,N*56") << false << false << 0.0
            << 0.0;
        // Status A but mode N: NMEA 2.3 says the mode wins.
        QTest::newRow("RMC status A, mode N")
            << QByteArray(nmeaWithChecksum("GPRMC,094737,A,5251.0093,N,00518.8170,E,5.6,230.5,"
                                           "200818,1.4,E,N")
                              .c_str())
            << false << true << 52 + 51.0093 / 60 << 5 + 18.8170 / 60;
        QTest::newRow("GLL south and west")
            << QByteArray(nmeaWithChecksum("GPGLL,3345.1234,S,07040.5000,W,120000,A,A").c_str())
            << true << true << -(33 + 45.1234 / 60) << -(70 + 40.5 / 60);
        QTest::newRow("GLL void, last position kept by the receiver")
            << QByteArray(nmeaWithChecksum("GPGLL,5251.0093,N,00518.8170,E,094736,V,N").c_str())
            << false << true << 52 + 51.0093 / 60 << 5 + 18.8170 / 60;
    }
    // The row's message is told apart by type. Anything that is not an RMC goes to
    // std::get<NmeaGll>, which throws std::bad_variant_access if the message is neither.
    void decodesRmcAndGll() {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(bool, hasPosition);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        const auto s = parseNmeaLine(line.toStdString());
        QVERIFY2(s, s ? "" : s.error().reason.c_str());
        std::optional<NmeaPosition> position;
        if (const auto* rmc = std::get_if<NmeaRmc>(&s->message)) {
            QCOMPARE(rmc->valid, valid);
            position = rmc->position;
        } else {
            const auto& gll = std::get<NmeaGll>(s->message);
            QCOMPARE(gll.valid, valid);
            position = gll.position;
        }
        QCOMPARE(position.has_value(), hasPosition);
        if (hasPosition) {
            QCOMPARE(position->latitude, latitude);
            QCOMPARE(position->longitude, longitude);
        }
    }

    // The date "161226" is read day, month, year: 16 December 2026. The assembler test reads
    // "020315" into year 2015. The empty course field leaves courseDegrees unset. Mode 'A' is read
    // even though one more field ("V") follows it.
    void decodesRmcDate() {
        const auto s =
            parseNmeaLine("$GNRMC,082710.00,A,2232.48012,N,11357.06385,E,0.012,,161226,,,A,V*1C");
        QVERIFY(s);
        const auto& rmc = std::get<NmeaRmc>(s->message);
        QCOMPARE(rmc.date->year, 2026);
        QCOMPARE(rmc.date->month, 12);
        QCOMPARE(rmc.date->day, 16);
        QCOMPARE(*rmc.utcMillis, ((8 * 60 + 27) * 60 + 10) * 1000);
        QVERIFY(!rmc.courseDegrees);
        QCOMPARE(rmc.mode, 'A');
    }

    // system holds the enumerator value of the decoded ID, or -1 when the GSA has no ID field. An
    // ID the reader does not know still gives a system, whose value is 0.
    void decodesGsaWithSystemId_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("fixType");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("system"); // -1: no system ID field
        // After "06,09,16,24,25" and the three dilutions, the trailing 4 is read as the system ID.
        // Without that field the same layout leaves system empty.
        QTest::newRow("NMEA 4.10 BeiDou")
            << QByteArray("$GNGSA,A,3,06,09,16,24,25,,,,,,,,1.10,0.62,0.91,4*01") << 3 << 5 << 4;
        QTest::newRow("before 4.10")
            << QByteArray("$GNGSA,A,3,22,18,14,12,31,24,,,,,,,2.5,1.2,2.2*23") << 3 << 6 << -1;
        QTest::newRow("no fix") << QByteArray("$GNGSA,A,1,,,,,,,,,,,,,,,*00") << 1 << 0 << -1;
        QTest::newRow("an ID this reader does not know")
            << QByteArray(nmeaWithChecksum("GNGSA,A,3,06,09,,,,,,,,,,,1.10,0.62,0.91,9").c_str())
            << 3 << 2 << 0;
        // SiRF-TriG writes one more dilution where NMEA 4.10 has the system ID.
        QTest::newRow("SiRF-TriG extra dilution, no ID")
            << QByteArray("$GPGSA,A,3,25,32,14,12,,,,,,,,,2.1,1.1,1.8,1.2*39") << 3 << 4 << -1;
        // In this all-empty GSA the field after the dilutions is empty, so no system ID is read
        // from it.
        QTest::newRow("SiRF-TriG extra field empty, no fix")
            << QByteArray("$GPGSA,A,1,,,,,,,,,,,,,,,,*32") << 1 << 0 << -1;
    }
    void decodesGsaWithSystemId() {
        QFETCH(QByteArray, line);
        QFETCH(int, fixType);
        QFETCH(int, count);
        QFETCH(int, system);
        const auto s = parseNmeaLine(line.toStdString());
        QVERIFY2(s, s ? "" : s.error().reason.c_str());
        const auto& gsa = std::get<NmeaGsa>(s->message);
        QCOMPARE(gsa.fixType, fixType);
        QCOMPARE(int(gsa.satellites.size()), count);
        QCOMPARE(gsa.system ? int(*gsa.system) : -1, system);
    }

    // "2,2,08" is message 2 of 2 with eight satellites in view, followed by four groups of id,
    // elevation, azimuth and SNR. In the last group "30,05,090," the SNR is empty, and the final
    // ",1" after the groups is read as the signal ID. That makes 3 + 16 + 1 = 20 fields.
    void decodesGsv() {
        const auto s =
            parseNmeaLine("$GPGSV,2,2,08,18,50,010,43,20,12,150,30,29,70,260,46,30,05,090,,1*65");
        QVERIFY(s);
        const auto& gsv = std::get<NmeaGsv>(s->message);
        QCOMPARE(gsv.messageCount, 2);
        QCOMPARE(gsv.messageNumber, 2);
        QCOMPARE(gsv.satellitesInView, 8);
        QCOMPARE(int(gsv.satellites.size()), 4);
        QCOMPARE(gsv.satellites[3].id, 30);
        QCOMPARE(*gsv.satellites[3].azimuthDegrees, 90);
        QVERIFY(!gsv.satellites[3].snrDbHz); // not tracked
        QCOMPARE(*gsv.signalId, 1);
    }

    // The degrees are every digit before the decimal point except the last two. So "518.8170" is 5
    // degrees and 18.8170 minutes, "12000" is 120 degrees and 0 minutes, and "0030.0" is 0 + 30/60
    // = 0.5. The limits are accepted: 90 N and 180 W.
    void readsCoordinates_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("hemisphere");
        QTest::addColumn<bool>("latitude");
        QTest::addColumn<double>("degrees");
        QTest::newRow("latitude north") << "2232.48012"
                                        << "N" << true << 22 + 32.48012 / 60;
        QTest::newRow("latitude south") << "3345.1234"
                                        << "S" << true << -(33 + 45.1234 / 60);
        QTest::newRow("longitude east") << "11357.06385"
                                        << "E" << false << 113 + 57.06385 / 60;
        QTest::newRow("longitude west, two-digit degrees") << "00518.8170"
                                                           << "W" << false << -(5 + 18.8170 / 60);
        QTest::newRow("leading zeros left out") << "518.8170"
                                                << "E" << false << 5 + 18.8170 / 60;
        QTest::newRow("minutes only") << "0030.0"
                                      << "N" << true << 0.5;
        QTest::newRow("whole minutes") << "12000"
                                       << "E" << false << 120.0;
        QTest::newRow("pole") << "9000.0000"
                              << "N" << true << 90.0;
        QTest::newRow("antimeridian") << "18000.0000"
                                      << "W" << false << -180.0;
    }
    void readsCoordinates() {
        QFETCH(QString, value);
        QFETCH(QString, hemisphere);
        QFETCH(bool, latitude);
        QFETCH(double, degrees);
        const auto axis = latitude ? NmeaAxis::Latitude : NmeaAxis::Longitude;
        const auto read = parseNmeaCoordinate(value.toStdString(), hemisphere.toStdString(), axis);
        QVERIFY2(read, read ? "" : read.error().reason.c_str());
        QCOMPARE(*read, degrees);
    }

    // decimals is the number of minute decimals. Latitude gets two degree digits and longitude
    // three, so 5 + 18.817/60 with four decimals becomes "00518.8170".
    void writesCoordinates_data() {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<bool>("latitude");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("hemisphere");
        QTest::newRow("latitude") << 22 + 32.48012 / 60 << true << 5 << "2232.48012"
                                  << "N";
        QTest::newRow("longitude, three degree digits")
            << 5 + 18.817 / 60 << false << 4 << "00518.8170"
            << "E";
        QTest::newRow("south") << -(33 + 45.1234 / 60) << true << 4 << "3345.1234"
                               << "S";
        QTest::newRow("west") << -(113 + 0.5 / 60) << false << 1 << "11300.5"
                              << "W";
        // 59.99996 minutes rounds to 60.0000: the carry moves into the degrees.
        QTest::newRow("carry into the next degree")
            << 22 + 59.99996 / 60 << true << 4 << "2300.0000"
            << "N";
        // 22.5 degrees is 22 degrees 30 minutes. With no decimals this becomes "2230", with no
        // decimal point.
        QTest::newRow("no decimals") << 22.5 << true << 0 << "2230"
                                     << "N";
        // A value that rounds to zero has no southern sign.
        QTest::newRow("tiny negative") << -1e-12 << true << 4 << "0000.0000"
                                       << "N";
    }
    // Formats the value, checks the text and hemisphere, then parses the text back.
    void writesCoordinates() {
        QFETCH(double, degrees);
        QFETCH(bool, latitude);
        QFETCH(int, decimals);
        QFETCH(QString, value);
        QFETCH(QString, hemisphere);
        const auto axis = latitude ? NmeaAxis::Latitude : NmeaAxis::Longitude;
        const auto text = formatNmeaCoordinate(degrees, axis, decimals);
        QCOMPARE(QString::fromStdString(text.value), value);
        QCOMPARE(QString::fromStdString(text.hemisphere), hemisphere);
        // And back, within half a unit of the last minute decimal.
        const auto back = parseNmeaCoordinate(text.value, text.hemisphere, axis);
        QVERIFY(back);
        // The error is converted to minutes (times 60) and must stay within half a unit of the
        // last decimal. With four decimals that is 0.00005 minutes, plus 1e-9 of slack for
        // floating point.
        QVERIFY(std::abs(*back - degrees) * 60 <= 0.5 * std::pow(10.0, -decimals) + 1e-9);
    }

    // Rewriting a position in place keeps every other field and gives a valid checksum.
    void rewritesAPosition() {
        auto s = parseNmeaSentence(
            "$GNRMC,053232.438,A,3114.8789,N,12135.2442,E,0.26,167.42,020315,,,A*70");
        QVERIFY(s);
        // For RMC the latitude sits at field index 2, after the time and the status. The index is
        // dereferenced unchecked because RMC has one. The following three fields are latitude
        // hemisphere, longitude and longitude hemisphere.
        const auto lat = *nmeaLatitudeFieldIndex(s->type);
        // 31.5 degrees is 31 degrees 30 minutes, giving "3130.0000". 121.25 degrees is 121 degrees
        // 15 minutes, giving "12115.0000".
        const auto newLat = formatNmeaCoordinate(31.5, NmeaAxis::Latitude, 4);
        const auto newLon = formatNmeaCoordinate(121.25, NmeaAxis::Longitude, 4);
        s->fields[lat] = newLat.value;
        s->fields[lat + 1] = newLat.hemisphere;
        s->fields[lat + 2] = newLon.value;
        s->fields[lat + 3] = newLon.hemisphere;
        const auto line = formatNmeaSentence(*s);
        // Only the body is compared: the last three characters, '*' and two checksum digits, are
        // cut off. The checksum is then proved by parsing the whole line again.
        QCOMPARE(QByteArray::fromStdString(line.substr(0, line.size() - 3)),
                 QByteArray("$GNRMC,053232.438,A,3130.0000,N,12115.0000,E,0.26,167.42,020315,,,A"));
        const auto again = parseNmeaLine(line);
        QVERIFY2(again, again ? "" : again.error().reason.c_str());
        QCOMPARE(std::get<NmeaRmc>(again->message).position->latitude, 31.5);
        QVERIFY(!nmeaLatitudeFieldIndex("GSV"));
    }

    // A SiRF receiver: three epochs without a fix, then GPS and BeiDou in use. The BeiDou
    // satellite in use comes in a $GNGSA without a system ID and is known by its number.
    void assemblesEpochsOfARealLog() {
        // The log should yield five epochs, the first three without a fix and without a position.
        const auto epochs = epochsOf(readLog("beidou-gb.log"));
        QCOMPARE(int(epochs.size()), 5);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(epochs[i].kind, FixKind::None);
            QVERIFY(!epochs[i].position);
        }
        const auto& fix = epochs[3];
        QCOMPARE(fix.kind, FixKind::Fix3D);
        // The fourth epoch's time, date, position, HDOP and per-system counts come from several
        // sentences of that epoch; the same 19952438 ms as the GGA in decodesGga.
        QCOMPARE(*fix.utcMillis, ((5 * 60 + 32) * 60 + 32) * 1000 + 438);
        QCOMPARE(fix.date->year, 2015);
        QCOMPARE(fix.position->latitude, 31 + 14.8789 / 60);
        QCOMPARE(*fix.hdop, 1.2);
        // Six GPS satellites and one BeiDou satellite are in use, out of 21 and 11 in view.
        QCOMPARE(at(fix, GnssSystem::Gps, true), 6);
        QCOMPARE(at(fix, GnssSystem::Beidou, true), 1);
        QCOMPARE(at(fix, GnssSystem::Gps, false), 21);
        QCOMPARE(at(fix, GnssSystem::Beidou, false), 11);
        // The fifth epoch has its own count in view (18) and its own latitude, so counts and
        // position are not carried over from the fourth.
        QCOMPARE(at(epochs[4], GnssSystem::Gps, false), 18);
        QCOMPARE(epochs[4].position->latitude, 31 + 14.8821 / 60);
    }

    // NMEA 4.10: BeiDou and Galileo satellites numbered from 1 in their own system; only the
    // system ID keeps them apart from GPS. GSV of two signals of the same satellites count once.
    void countsSatellitesBySystemId() {
        // A satellite numbered the same in two systems must not merge: GPS and BeiDou both count
        // here.
        const auto epochs = epochsOf(readLog("multi-gnss-nmea410.log"));
        QCOMPARE(int(epochs.size()), 2);
        const auto& fix = epochs[0];
        QCOMPARE(fix.kind, FixKind::Fix3D);
        QCOMPARE(at(fix, GnssSystem::Gps, true), 7);
        QCOMPARE(at(fix, GnssSystem::Glonass, true), 3);
        QCOMPARE(at(fix, GnssSystem::Galileo, true), 3);
        QCOMPARE(at(fix, GnssSystem::Beidou, true), 5);
        QCOMPARE(at(fix, GnssSystem::Gps, false), 8);
        QCOMPARE(at(fix, GnssSystem::Glonass, false), 4);
        QCOMPARE(at(fix, GnssSystem::Galileo, false), 3);
        QCOMPARE(at(fix, GnssSystem::Beidou, false), 6);
        // 18 is the sum of the per-system satellites in use: 7 + 3 + 3 + 5.
        QCOMPARE(*fix.satellitesUsed, 18);
        QCOMPARE(epochs[1].kind, FixKind::RtkFixed);
    }

    // The testdata logs replayed: the epochs, those with a fix, and the last epoch as the window's
    // summary line gives it. The expected figures were read off each log's last cycle by hand
    // (GSA by system ID, else by talker; GSV by the last complete cycle of each talker).
    void replaysReceiversLogs_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("epochs");
        QTest::addColumn<int>("fixes");
        QTest::addColumn<QString>("last");
        // GSA with an extra dilution ("1.2"), proprietary $PSRF sentences, an indented line.
        QTest::newRow("SiRF-TriG")
            << "beidou-bd.log" << 10 << 5 << "3D GPS 4/20 BeiDou 3/12 HDOP 1.1 UTC 074159.799";
        QTest::newRow("Quectel L76K")
            << "quectel-l76k-nmea.log" << 151 << 151
            << "3D GPS 9/12 BeiDou 3/3 GLONASS 2/10 HDOP 0.9 UTC 055304.000";
        QTest::newRow("u-blox ZED-F9P, NMEA 4.10 system IDs")
            << "ublox-zed-f9p-nmea.log" << 29 << 29
            << "3D GPS 8/12 BeiDou 6/10 GLONASS 3/10 Galileo 3/9 HDOP 0.73 UTC 004024.000";
        // $SNRSTAT, $GYOACC and $PDTINFO among the sentences; the fix lost and regained.
        QTest::newRow("Unicore UM621")
            << "unicore-um621.log" << 20 << 16
            << "3D GPS 9/13 BeiDou 9/14 GLONASS 5/8 Galileo 4/9 HDOP 0.67 UTC 000712.000";
    }
    // Counts the epochs and those whose kind is not None, then compares the last epoch's summary.
    void replaysReceiversLogs() {
        QFETCH(QString, file);
        QFETCH(int, epochs);
        QFETCH(int, fixes);
        QFETCH(QString, last);
        const auto all = epochsOf(readLog(file));
        QCOMPARE(int(all.size()), epochs);
        QCOMPARE(int(std::count_if(all.begin(), all.end(),
                                   [](const NmeaFix& f) { return f.kind != FixKind::None; })),
                 fixes);
        QCOMPARE(summaryOf(all.back()), last);
    }

    // The fix kind of an epoch, from the strongest source it has; any sentence saying "no fix"
    // withholds the position, which receivers keep sending from their last fix.
    void judgesTheFixKind_data() {
        // Bodies are bare, with no '$' and no checksum; nmeaWithChecksum frames each one. The kind
        // column is an int because FixKind is not registered as a metatype here.
        QTest::addColumn<QStringList>("bodies");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("hasPosition");
        // %1 fills the GGA quality field. The rows map 0 to None, 1 to Fix3D, 2 to Dgps, 4 to
        // RtkFixed and 5 to RtkFloat.
        const QString gga = "GPGGA,120000,2232.4801,N,11357.0638,E,%1,08,0.9,30.0,M,-3.1,M,,";
        QTest::newRow("GGA quality 0") << QStringList{gga.arg(0)} << int(FixKind::None) << false;
        QTest::newRow("GGA quality 1") << QStringList{gga.arg(1)} << int(FixKind::Fix3D) << true;
        QTest::newRow("GGA DGPS") << QStringList{gga.arg(2)} << int(FixKind::Dgps) << true;
        QTest::newRow("GGA RTK fixed") << QStringList{gga.arg(4)} << int(FixKind::RtkFixed) << true;
        QTest::newRow("GGA RTK float") << QStringList{gga.arg(5)} << int(FixKind::RtkFloat) << true;
        QTest::newRow("GSA says 2D")
            << QStringList{"GPGSA,A,2,01,02,03,,,,,,,,,,2.0,1.5,1.3", gga.arg(1)}
            << int(FixKind::Fix2D) << true;
        // A void RMC takes the fix and the position away even though the GGA that follows reports
        // quality 1.
        QTest::newRow("RMC void beside a GGA fix")
            << QStringList{"GPRMC,120000,V,2232.4801,N,11357.0638,E,,,161226,,,N", gga.arg(1)}
            << int(FixKind::None) << false;
        QTest::newRow("RMC only, RTK float mode")
            << QStringList{"GPRMC,120000,A,2232.4801,N,11357.0638,E,,,161226,,,F"}
            << int(FixKind::RtkFloat) << true;
        // A mode letter tells how the fix was made, not its dimension: only GSA tells that.
        QTest::newRow("RMC only, autonomous")
            << QStringList{"GPRMC,120000,A,2232.4801,N,11357.0638,E,,,161226,,,A"}
            << int(FixKind::Fix) << true;
        QTest::newRow("RMC autonomous, GSA says 3D")
            << QStringList{"GPGSA,A,3,01,02,03,04,,,,,,,,,2.0,1.5,1.3",
                           "GPRMC,120000,A,2232.4801,N,11357.0638,E,,,161226,,,A"}
            << int(FixKind::Fix3D) << true;
        QTest::newRow("GLL autonomous, GSA says 2D")
            << QStringList{"GPGSA,A,2,01,02,03,,,,,,,,,,2.0,1.5,1.3",
                           "GPGLL,2232.4801,N,11357.0638,E,120000,A,A"}
            << int(FixKind::Fix2D) << true;
        // GNS has one mode letter per system. "AANN" gives Fix, "NNNN" gives None with no
        // position, and a single 'D' gives Dgps.
        QTest::newRow("GNS autonomous only")
            << QStringList{"GNGNS,120000,2232.4801,N,11357.0638,E,AANN,09,0.9,30.0,-3.1,,"}
            << int(FixKind::Fix) << true;
        QTest::newRow("GNS all systems N")
            << QStringList{"GNGNS,120000,2232.4801,N,11357.0638,E,NNNN,00,,,,,"}
            << int(FixKind::None) << false;
        QTest::newRow("GNS one system differential")
            << QStringList{"GNGNS,120000,2232.4801,N,11357.0638,E,DNAN,09,0.9,30.0,-3.1,,"}
            << int(FixKind::Dgps) << true;
        // GGA outranks the RMC mode letter.
        QTest::newRow("GGA outranks RMC")
            << QStringList{"GPRMC,120000,A,2232.4801,N,11357.0638,E,,,161226,,,D", gga.arg(4)}
            << int(FixKind::RtkFixed) << true;
    }
    // Every body carries time 120000, so no epoch closes. The test reads current(), the epoch
    // still being assembled, without calling finish().
    void judgesTheFixKind() {
        QFETCH(QStringList, bodies);
        QFETCH(int, kind);
        QFETCH(bool, hasPosition);
        NmeaFixAssembler assembler;
        for (const auto& body : bodies) {
            const auto s = parseNmeaLine(nmeaWithChecksum(body.toStdString()));
            QVERIFY2(s, s ? "" : s.error().reason.c_str());
            assembler.add(*s);
        }
        QCOMPARE(int(assembler.current().kind), kind);
        QCOMPARE(assembler.current().position.has_value(), hasPosition);
    }

    // A replayed log repeats its timestamps; the assembler keeps going.
    void survivesARepeatedTimestamp() {
        NmeaFixAssembler assembler;
        int completed = 0;
        // Each change of time closes the epoch before it, even when the time goes backwards. Five
        // sentences bring four changes, so four epochs complete, and the one at 120002 stays open.
        for (const char* t : {"120000", "120001", "120000", "120001", "120002"}) {
            const auto s = parseNmeaLine(nmeaWithChecksum(
                std::string("GPGGA,") + t + ",2232.4801,N,11357.0638,E,1,08,0.9,30.0,M,-3.1,M,,"));
            QVERIFY(s);
            const auto update = assembler.add(*s);
            // Every GGA here counts as a position sentence, whether or not it closes an epoch.
            QVERIFY(update.positionSentence);
            completed += update.completedEpoch.has_value();
        }
        QCOMPARE(completed, 4);
        // The open epoch holds 120002: (12*3600 + 2)*1000 = 43202000 ms.
        QCOMPARE(*assembler.current().utcMillis, (12 * 3600 + 2) * 1000);
    }

    void checksumHelpers() {
        // nmeaChecksum takes the body without '$' and '*'. nmeaWithChecksum returns '$', the body,
        // '*' and the checksum as two upper-case hex digits.
        QCOMPARE(int(nmeaChecksum("GNGSA,A,1,,,,,,,,,,,,,,,")), 0x00);
        QCOMPARE(QByteArray::fromStdString(nmeaWithChecksum("GBGSV,2,2,05,209,07,033,")),
                 QByteArray("$GBGSV,2,2,05,209,07,033,*62"));
    }
};

// Runs the tests without constructing a QApplication. The .moc include supplies Q_OBJECT's
// metadata for a class declared in this .cpp file.
QTEST_APPLESS_MAIN(NmeaSentenceTest)
#include "tst_nmea_sentence.moc"
