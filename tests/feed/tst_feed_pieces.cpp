// The parts of the live feed that need no device: the address, the line framing, gpsd's
// reports and the summary line.
#include "FeedAddress.h"
#include "FeedRecording.h"
#include "FixSummary.h"
#include "GpsdReports.h"
#include "LineFramer.h"

#include <QTest>

using namespace corlune::feed;
using corlune::formats::FixKind;
using corlune::formats::GnssSystem;

// Qt Test suite: each private slot runs as a test, and a slot ending in _data adds rows that the
// slot of the same name reads back with QFETCH, once per row.
class FeedPieces : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an address with the kind it must parse to and the field that kind fills: path
    // for serial and replay, host:port for the network kinds. The option column holds baud for
    // serial, speed for replay and 0 where the kind has neither.
    void readsAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("where"); // path, or host:port
        QTest::addColumn<double>("option"); // baud or speed
        using K = FeedAddress::Kind;
        QTest::newRow("serial with baud")
            << "serial:/dev/ttyUSB0?baud=115200" << int(K::Serial) << "/dev/ttyUSB0" << 115200.0;
        // No ?baud= in the address gives 9600.
        QTest::newRow("serial default baud")
            << "serial:/dev/serial/by-id/usb-u-blox_GNSS-if00" << int(K::Serial)
            << "/dev/serial/by-id/usb-u-blox_GNSS-if00" << 9600.0;
        QTest::newRow("serial highest baud")
            << "serial:/dev/ttyS0?baud=921600" << int(K::Serial) << "/dev/ttyS0" << 921600.0;
        QTest::newRow("tcp") << "tcp://192.168.1.20:10110" << int(K::Tcp) << "192.168.1.20:10110"
                             << 0.0;
        // The brackets are not kept in the host, so joining host "::1" with its port reads
        // ::1:5000.
        QTest::newRow("tcp IPv6") << "tcp://[::1]:5000" << int(K::Tcp) << "::1:5000" << 0.0;
        // A gpsd address without a port takes 2947.
        QTest::newRow("gpsd default port")
            << "gpsd://localhost" << int(K::Gpsd) << "localhost:2947" << 0.0;
        QTest::newRow("gpsd port")
            << "gpsd://127.0.0.1:29470" << int(K::Gpsd) << "127.0.0.1:29470" << 0.0;
        QTest::newRow("replay") << "nmea-file:/tmp/drive.nmea?speed=4" << int(K::NmeaFile)
                                << "/tmp/drive.nmea" << 4.0;
        // A space in the path is kept as written, and a replay without ?speed= plays at 1.
        QTest::newRow("replay default speed")
            << "nmea-file:/tmp/a b.log" << int(K::NmeaFile) << "/tmp/a b.log" << 1.0;
        QTest::newRow("replay slower")
            << "nmea-file:x.log?speed=0.5" << int(K::NmeaFile) << "x.log" << 0.5;
        QTest::newRow("jt808 every interface")
            << "jt808://0.0.0.0:5015" << int(K::Jt808) << "0.0.0.0:5015" << 0.0;
        // Host "::" joined with ":" and the port gives three colons in a row.
        QTest::newRow("jt808 IPv6") << "jt808://[::]:7611" << int(K::Jt808) << ":::7611" << 0.0;
    }
    // Each row must parse, give the row's kind and fill that kind's fields. It is then written
    // back with describeFeedAddress and parsed again, and both descriptions must match, so parsing
    // and describing stay inverse for every accepted form.
    void readsAddresses() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, where);
        QFETCH(double, option);
        const auto a = parseFeedAddress(text);
        // error() is read only when the parse failed, so a success never asks for an error
        // message.
        QVERIFY2(a, a ? "" : qPrintable(a.error()));
        QCOMPARE(int(a->kind), kind);
        switch (a->kind) {
        case FeedAddress::Kind::Serial:
            QCOMPARE(a->path, where);
            // baud is compared as a double only so that it can share the option column with speed.
            QCOMPARE(double(a->baud), option);
            break;
        case FeedAddress::Kind::NmeaFile:
            QCOMPARE(a->path, where);
            QCOMPARE(a->speed, option);
            break;
        // Tcp, Gpsd and Jt808 all land here: host and port joined by a colon, with no brackets.
        default:
            QCOMPARE(QStringLiteral("%1:%2").arg(a->host).arg(a->port), where);
        }
        // Written back and read again, the same address.
        const auto again = parseFeedAddress(describeFeedAddress(*a));
        QVERIFY(again);
        // The check compares descriptions rather than fields, so only the written-back text has to
        // come out the same.
        QCOMPARE(describeFeedAddress(*again), describeFeedAddress(*a));
    }

    // Each row holds a refused address and a fragment its error must contain; matching is by
    // substring, so the wording around the fragment can change.
    void refusesAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown scheme") << "udp://1.2.3.4:5"
                                        << "须以";
        QTest::newRow("serial without path") << "serial:?baud=9600"
                                             << "缺少路径";
        QTest::newRow("baud not standard") << "serial:/dev/ttyUSB0?baud=1234"
                                           << "波特率";
        // 2400 is refused like 1234, while 9600 and higher rates parse in readsAddresses.
        QTest::newRow("baud too low") << "serial:/dev/ttyUSB0?baud=2400"
                                      << "波特率";
        // Any serial option other than baud is refused, and the error names baud=.
        QTest::newRow("other option") << "serial:/dev/ttyUSB0?parity=E"
                                      << "baud=";
        QTest::newRow("tcp without port") << "tcp://host"
                                          << "缺少端口";
        // 0 and 65536 lie just outside the accepted range and give the same message.
        QTest::newRow("port zero") << "tcp://host:0"
                                   << "1 到 65535";
        QTest::newRow("port too large") << "gpsd://host:65536"
                                        << "1 到 65535";
        QTest::newRow("tcp without host") << "tcp://:80"
                                          << "缺少主机";
        // Without brackets an IPv6 host cannot be told apart from its port, so it is refused.
        QTest::newRow("IPv6 without brackets") << "tcp://::1:80"
                                               << "方括号";
        QTest::newRow("speed zero") << "nmea-file:x?speed=0"
                                    << "speed";
        QTest::newRow("speed not a number") << "nmea-file:x?speed=fast"
                                            << "speed";
        // tcp and gpsd accept host names in readsAddresses; jt808 must be given a literal IP
        // address.
        QTest::newRow("jt808 host name") << "jt808://platform.example.com:5015"
                                         << "IP 地址";
        QTest::newRow("jt808 without port") << "jt808://0.0.0.0"
                                            << "缺少端口";
    }
    void refusesAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const auto a = parseFeedAddress(text);
        QVERIFY(!a);
        QVERIFY2(a.error().contains(reason), qPrintable(a.error()));
        // Every error must also quote the whole address it refused.
        QVERIFY2(a.error().contains(text), "the reason quotes the address");
    }

    // The framer caps a line at 16 bytes. "$B" and "C*00" come in separate pushes, so the partial
    // line is held between calls. Both \r\n and \n end a line, and the empty line between two \n
    // is still delivered.
    void framesLines() {
        LineFramer framer(16);
        QStringList lines;
        const auto collect = [&](std::string_view l) {
            lines << QString::fromLatin1(l.data(), qsizetype(l.size()));
        };
        framer.push("$A*00\r\n$B", collect);
        framer.push("C*00\n\n", collect);
        QCOMPARE(lines, (QStringList{"$A*00", "$BC*00", ""}));
        // Longer than the cap, in pieces: dropped up to its newline, the next line kept.
        lines.clear();
        // The x's, a megabyte of y's and "zz" form one line far past the cap. All of it up to its
        // newline is dropped and counted once, and the $D*00 after it still arrives.
        framer.push(std::string(10, 'x'), collect);
        framer.push(std::string(1 << 20, 'y'), collect);
        framer.push("zz\n$D*00\n", collect);
        QCOMPARE(lines, (QStringList{"$D*00"}));
        QCOMPARE(framer.overlongLines(), std::size_t(1));
        // A line of exactly the cap is kept.
        framer.push(std::string(16, 'k') + "\n", collect);
        QCOMPARE(lines.last(), QString(16, QLatin1Char('k')));
        // A reset forgets the partial line of a lost connection.
        lines.clear();
        framer.push("$GPGGA,12", collect);
        // Without the reset, "$GPGGA,12" would be joined to the front of $E*00.
        framer.reset();
        framer.push("$E*00\n", collect);
        QCOMPARE(lines, (QStringList{"$E*00"}));
    }

    // Lines as gpsd 3.22 sends them (recorded from gpsfake on gpsd's beidou-gb.log).
    void readsGpsdReports() {
        GpsdReports reports;
        // addLine gives the report kind on success; a VERSION line is accepted as Other.
        QCOMPARE(
            *reports.addLine(
                R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})"),
            GpsdReports::Report::Other);
        QCOMPARE(
            *reports.addLine(
                R"({"class":"TPV","device":"/dev/pts/1","mode":1,"time":"2015-03-02T05:32:31.438Z"})"),
            GpsdReports::Report::Tpv);
        // With mode 1 (no fix in gpsd's protocol) the current fix has no kind and no position.
        QCOMPARE(reports.current().kind, FixKind::None);
        QVERIFY(!reports.current().position);
        // status 2 with mode 3 becomes FixKind::Dgps. The time sets both utcMillis and date, and
        // altitudeMetres takes alt/altMSL (153.8), not altHAE (162.1).
        const auto tpv = reports.addLine(
            R"({"class":"TPV","device":"/dev/pts/1","status":2,"mode":3,"time":"2015-03-02T05:32:32.438Z","ept":0.005,"lat":31.247981667,"lon":121.587403333,"altHAE":162.100,"altMSL":153.800,"alt":153.800,"track":167.4200,"speed":0.134})");
        QCOMPARE(*tpv, GpsdReports::Report::Tpv);
        const auto& fix = reports.current();
        QCOMPARE(fix.kind, FixKind::Dgps);
        QCOMPARE(fix.position->latitude, 31.247981667);
        QCOMPARE(fix.position->longitude, 121.587403333);
        // 05:32:32.438 → (5·60+32)·60+32 = 19952 s, ×1000 + 438 = 19952438 ms.
        QCOMPARE(*fix.utcMillis, ((5 * 60 + 32) * 60 + 32) * 1000 + 438);
        QCOMPARE(fix.date->day, 2);
        QCOMPARE(*fix.altitudeMetres, 153.8);
        // Of the four satellites, two are GPS (gnssid 0) and both used; two are BeiDou (gnssid 3)
        // and one is used. That gives GPS used 2 and BeiDou used 1 of 2 seen; nSat and uSat are
        // not what is checked.
        const auto sky = reports.addLine(
            R"({"class":"SKY","device":"/dev/pts/1","hdop":1.20,"nSat":4,"uSat":3,"satellites":[{"PRN":22,"el":80.0,"az":39.0,"ss":49.0,"used":true,"gnssid":0,"svid":22},{"PRN":18,"el":50.0,"az":119.0,"ss":51.0,"used":true,"gnssid":0,"svid":18},{"PRN":201,"el":49.0,"az":147.0,"ss":44.0,"used":true,"gnssid":3,"svid":1},{"PRN":202,"el":23.0,"az":250.0,"ss":35.0,"used":false,"gnssid":3,"svid":2}]})");
        QCOMPARE(*sky, GpsdReports::Report::Sky);
        QCOMPARE(reports.current().systems[int(GnssSystem::Gps)].used, 2);
        QCOMPARE(reports.current().systems[int(GnssSystem::Beidou)].used, 1);
        QCOMPARE(reports.current().systems[int(GnssSystem::Beidou)].seen, 2);
        QCOMPARE(*reports.current().hdop, 1.2);
        // The position stays with the SKY that follows.
        QVERIFY(reports.current().position);

        // Text that is not JSON, and JSON without "class", both fail.
        QVERIFY(!reports.addLine("not json"));
        QVERIFY(!reports.addLine(R"({"no":"class"})"));
        // An ERROR report comes back as a failure carrying gpsd's own message.
        const auto error =
            reports.addLine(R"({"class":"ERROR","message":"Unrecognized request '?FOO'"})");
        QVERIFY(!error);
        QVERIFY(error.error().contains("Unrecognized request"));
    }

    // A source that opened and said nothing useful: the bytes counted, and for a serial port
    // that gives only garbage, the rate to check.
    void saysWhileWaitingForData_data() {
        // The columns are the counters a FeedStatus holds while a source is connected but has no
        // fix; baud 0 stands for a source that is not a serial port.
        QTest::addColumn<int>("baud");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<quint64>("readable");
        QTest::addColumn<quint64>("unreadable");
        QTest::addColumn<QString>("text");
        const QString waiting = "已连接 SRC，等待数据（已收 %1 字节）";
        QTest::newRow("silent") << 0 << quint64(0) << quint64(0) << quint64(0) << waiting.arg(0);
        QTest::newRow("serial silent")
            << 9600 << quint64(0) << quint64(0) << quint64(0) << waiting.arg(0);
        // Bytes arrived, but no line could be read and some could not: the text adds a hint that
        // names the current baud.
        QTest::newRow("serial garbage")
            << 9600 << quint64(700) << quint64(0) << quint64(3)
            << waiting.arg(700) + "：收到的都无法识别，请检查波特率（现为 9600）";
        // Sentences without a position (a receiver still starting) are no wrong rate.
        QTest::newRow("serial sentences, no fix")
            << 9600 << quint64(700) << quint64(4) << quint64(3) << waiting.arg(700);
        // The same counts with baud 0 give no hint, because only a serial port has a rate to
        // check.
        QTest::newRow("tcp garbage")
            << 0 << quint64(700) << quint64(0) << quint64(3) << waiting.arg(700);
    }
    void saysWhileWaitingForData() {
        QFETCH(int, baud);
        QFETCH(quint64, bytes);
        QFETCH(quint64, readable);
        QFETCH(quint64, unreadable);
        QFETCH(QString, text);
        FeedStatus status;
        status.state = FeedStatus::State::Receiving;
        status.source = "SRC";
        status.serialBaud = baud;
        status.bytesReceived = bytes;
        status.readableLines = readable;
        status.unreadableLines = unreadable;
        QCOMPARE(feedStatusText(status), text);
        // Once a single fix has arrived, the Receiving state has no text at all.
        status.fixesReceived = 1;
        QCOMPARE(feedStatusText(status), QString());
    }

    // The recording keeps its newest fixes and bytes within its limits, segments where the
    // source broke off, and a raw log that starts on a whole line.
    void recordsWithinItsLimits() {
        FeedRecording recording(4, 10);
        for (int i = 0; i < 3; ++i)
            recording.addFix({double(i), 0, std::nullopt, std::nullopt, FixKind::Fix3D, 5, 1.0});
        recording.breakSegment();
        recording.addFix({3, 0, std::nullopt, std::nullopt, FixKind::Fix3D, 5, 1.0});
        // updateLast rewrites the newest fix in place: the count stays the same, and its
        // satellites and elevation change.
        recording.updateLast({3, 0, 1000, 42.0, FixKind::Fix3D, 8, 0.9});
        auto track = recording.track("t");
        // breakSegment made the fourth fix start a second segment.
        QCOMPARE(track.segments.size(), std::size_t(2));
        QCOMPARE(track.segments[1].front().satellites, std::optional<int>(8));
        QCOMPARE(track.segments[1].front().elevationMetres, std::optional<double>(42.0));
        recording.addFix({4, 0, std::nullopt, std::nullopt, FixKind::Fix3D, 5, 1.0});
        recording.addFix({5, 0, std::nullopt, std::nullopt, FixKind::Fix3D, 5, 1.0});
        QCOMPARE(recording.fixCount(), std::size_t(4));
        // Six fixes went in with room for four, so the two oldest are dropped and i=2 becomes the
        // first kept point.
        QCOMPARE(recording.droppedFixes(), std::uint64_t(2));
        track = recording.track("t");
        QCOMPARE(track.segments.front().front().longitude, 2.0);
        QCOMPARE(track.pointCount(), std::size_t(4));

        recording.addBytes("$A*00\r\n$B");
        QCOMPARE(recording.raw(), QByteArray("$A*00\r\n$B"));
        // These 5 bytes on top of the 9 held pass the limit. The 9 held bytes are counted as
        // dropped, and what is left, "*00\r\n", is the tail of a cut line, so raw stays empty
        // until a whole line comes.
        recording.addBytes("*00\r\n");
        QCOMPARE(recording.droppedBytes(), std::uint64_t(9));
        QCOMPARE(recording.raw(), QByteArray());
        recording.addBytes("$C\r\n");
        QCOMPARE(recording.raw(), QByteArray("$C\r\n"));
    }

    // A fix's full UTC time: on its RMC date, else on the day of this machine's clock that
    // lies nearest, across midnight either way.
    void timesOfFixes_data() {
        // utcMillis is the time of day. The received column is the machine clock when the fix
        // arrived.
        QTest::addColumn<int>("utcMillis");
        QTest::addColumn<int>("year"); // 0: no date
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("expected");
        // With a date, the clock is ignored even years away: 43200000 ms is 12:00 on the RMC day,
        // 2026-12-16.
        QTest::newRow("dated") << 43200000 << 2026 << "2030-01-01T00:00:00.000Z"
                               << "2026-12-16T12:00:00.000Z";
        QTest::newRow("same day") << 43200500 << 0 << "2026-12-17T12:00:01.000Z"
                                  << "2026-12-17T12:00:00.500Z";
        // 86399000 ms is 23:59:59. With the clock at 00:00:01 on the 17th, the 16th is 2 s away
        // and the 17th almost a day, so the 16th wins.
        QTest::newRow("fix before midnight, clock after")
            << 86399000 << 0 << "2026-12-17T00:00:01.000Z"
            << "2026-12-16T23:59:59.000Z";
        // 1000 ms is 00:00:01, and with the clock at 23:59:59 on the 16th the nearest day is the
        // 17th.
        QTest::newRow("fix after midnight, clock before") << 1000 << 0 << "2026-12-16T23:59:59.000Z"
                                                          << "2026-12-17T00:00:01.000Z";
    }
    void timesOfFixes() {
        QFETCH(int, utcMillis);
        QFETCH(int, year);
        QFETCH(QString, received);
        QFETCH(QString, expected);
        corlune::formats::NmeaFix fix;
        fix.utcMillis = utcMillis;
        if (year)
            fix.date = corlune::formats::NmeaDate{year, 12, 16};
        const auto at = QDateTime::fromString(received, Qt::ISODateWithMs).toMSecsSinceEpoch();
        const auto utc = fixUtcMillis(fix, at);
        QVERIFY(utc);
        QCOMPARE(QString::fromStdString(corlune::formats::utcTimeText(*utc)), expected);
        // A fix with no time of day gives no UTC time, whatever the clock says.
        QVERIFY(!fixUtcMillis({}, at));
    }

    void writesTheSummary() {
        corlune::formats::NmeaFix fix;
        fix.kind = FixKind::RtkFixed;
        fix.systems[int(GnssSystem::Gps)] = {7, 8};
        fix.systems[int(GnssSystem::Beidou)] = {5, 6};
        fix.systems[int(GnssSystem::Galileo)] = {0, 2};
        // HDOP is shown to one decimal, so 0.62 reads 0.6.
        fix.hdop = 0.62;
        // 08:27:05.100 → (8·60+27)·60+5 = 30425 s, ×1000 + 100 = 30425100 ms; the summary leaves
        // out the milliseconds.
        fix.utcMillis = ((8 * 60 + 27) * 60 + 5) * 1000 + 100;
        QCOMPARE(fixSummaryText(fix),
                 QString("RTK 固定 · GPS 7/8 · 北斗 5/6 · Galileo 0/2 · HDOP 0.6 · UTC 08:27:05"));
        // A fix with no fields set gives the no-fix text.
        QCOMPARE(fixSummaryText({}), QString("无定位"));

        // In the Lost state the retry delay comes first, the message follows in parentheses, and
        // checksum failures are added after a separator.
        FeedStatus status;
        status.state = FeedStatus::State::Lost;
        status.message = "对方关闭了连接";
        status.retrySeconds = 5;
        status.checksumFailures = 3;
        QCOMPARE(feedStatusText(status),
                 QString("设备断开，5 秒后重连（对方关闭了连接） · 校验失败 3"));
        // A replay at its end plays again: no device went away.
        status.message = "记录文件 drive.nmea 回放完毕";
        // startsOver changes the retry wording from reconnecting to replaying from the start.
        status.startsOver = true;
        QCOMPARE(feedStatusText(status),
                 QString("记录文件 drive.nmea 回放完毕，5 秒后从头重放 · 校验失败 3"));
        status.state = FeedStatus::State::Receiving;
        status.checksumFailures = 0;
        status.fixesReceived = 1;
        // Receiving with a fix and no checksum failures gives an empty text.
        QCOMPARE(feedStatusText(status), QString());
    }
};

// Runs the suite without creating an application object.
QTEST_APPLESS_MAIN(FeedPieces)
#include "tst_feed_pieces.moc"
