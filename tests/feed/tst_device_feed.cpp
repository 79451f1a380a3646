// The live feed against real parts: a pseudo-terminal as the serial port, a loopback TCP server,
// gpsd itself started by gpsfake, and replayed logs.
#include "DeviceFeed.h"
#include "FixSummary.h"
#include "NmeaSentence.h"
#include "TryPatience.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace corlune::feed;
using namespace std::chrono_literals;
using corlune::formats::GnssSystem;
using corlune::formats::nmeaWithChecksum;

namespace {

// Shenzhen, where BD-09 lies about 0.011 degrees east and 0.003 north of WGS-84.
constexpr double kLat = 22.5413;
constexpr double kLon = 113.9511;

QByteArray epoch(int second, double northMetres = 0) {
    const double lat = kLat + northMetres / 111320.0;
    const auto latText =
        corlune::formats::formatNmeaCoordinate(lat, corlune::formats::NmeaAxis::Latitude, 5);
    const auto lonText =
        corlune::formats::formatNmeaCoordinate(kLon, corlune::formats::NmeaAxis::Longitude, 5);
    const auto time =
        QStringLiteral("1200%1.00").arg(second % 60, 2, 10, QLatin1Char('0')).toStdString();
    const auto where = latText.value + ",N," + lonText.value + ",E";
    return QByteArray::fromStdString(
        nmeaWithChecksum("GNRMC," + time + ",A," + where + ",0.1,,161226,,,A") + "\r\n" +
        nmeaWithChecksum("GNGGA," + time + "," + where + ",1,09,0.8,30.0,M,-3.1,M,,") + "\r\n" +
        nmeaWithChecksum("GNGSA,A,3,02,05,13,15,,,,,,,,,1.4,0.8,1.1,1") + "\r\n" +
        nmeaWithChecksum("GNGSA,A,3,06,09,16,24,25,,,,,,,,1.4,0.8,1.1,4") + "\r\n");
}

// A pseudo-terminal pair whose slave is reached through a link of a fixed name, so that
// closing it and opening a new pair is an unplug and a replug of the same device path.
// Root opens any file whatever its permissions, by the capability to override them. This thread
// gives that up for as long as the guard lives, so that root meets a port as a user does; the
// port is opened on this thread, and capabilities are each thread's own.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (active_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

class PtyDevice {
public:
    explicit PtyDevice(QString link)
        : link_(std::move(link)) {
        plug();
    }
    ~PtyDevice() { unplug(); }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    void plug() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            qFatal("openpty failed");
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        ::close(slave);
        QFile::remove(link_);
        if (!QFile::link(QString::fromLocal8Bit(name), link_))
            qFatal("cannot link the pty");
    }
    void unplug() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    bool write(const QByteArray& bytes) {
        return ::write(master_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

private:
    QString link_;
    int master_ = -1;
};

struct Recorder {
    explicit Recorder(DeviceFeed& feed) {
        QObject::connect(&feed, &DeviceFeed::fixUpdated, &feed, [this](const FeedFix& f) {
            fixes.push_back(f);
            points += f.newPoint;
        });
        QObject::connect(&feed, &DeviceFeed::statusChanged, &feed,
                         [this](const FeedStatus& s) { statuses.push_back(s); });
    }
    int count(FeedStatus::State state) const {
        int n = 0;
        for (const auto& s : statuses)
            n += s.state == state;
        return n;
    }
    QString lastLostReason() const {
        for (auto it = statuses.rbegin(); it != statuses.rend(); ++it)
            if (it->state == FeedStatus::State::Lost)
                return it->message;
        return {};
    }
    std::vector<FeedFix> fixes;
    std::vector<FeedStatus> statuses;
    int points = 0;
};

std::unique_ptr<DeviceFeed> feedFor(const QString& address) {
    const auto parsed = parseFeedAddress(address);
    if (!parsed)
        qFatal("%s", qPrintable(parsed.error()));
    auto feed = std::make_unique<DeviceFeed>(*parsed);
    feed->setRetryInterval(200ms);
    return feed;
}

quint16 freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// gpsfake (Debian gpsd-clients, which the project installs) replaying `log` through a gpsd of its
// own on a free loopback port. In a process group of its own, so that the gpsd it starts goes
// with it; ended with SIGKILL, since gpsfake ignores SIGTERM.
class Gpsfake {
public:
    ~Gpsfake() { kill(); }
    // Empty when it runs, else why not.
    QString start(const QString& log) {
        const auto program = QStandardPaths::findExecutable("gpsfake");
        if (program.isEmpty())
            return QStringLiteral("gpsfake is not installed (Debian gpsd-clients)");
        port_ = freeLoopbackPort();
        process_.setChildProcessModifier([] { ::setsid(); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {"-q", "-P", QString::number(port_), "-c", "0.02", log});
        return process_.waitForStarted() ? QString() : process_.errorString();
    }
    QString address() const { return QStringLiteral("gpsd://127.0.0.1:%1").arg(port_); }
    void kill() {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(-static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace

class DeviceFeedTest : public QObject {
    Q_OBJECT
private slots:
    void serialFixesAtTenHertzThroughUnplugAndReplug() {
        QTemporaryDir dir;
        const auto path = dir.filePath("ttyGNSS");
        PtyDevice device(path);
        auto feed = feedFor("serial:" + path + "?baud=115200");
        Recorder r(*feed);
        feed->start();
        QTRY_COMPARE(feed->status().state, FeedStatus::State::Receiving);
        for (int i = 0; i < 5; ++i) {
            QVERIFY(device.write(epoch(i, i * 2.0)));
            QTest::qWait(100);
        }
        QTRY_COMPARE(r.points, 5);
        const auto& last = *feed->latest();
        QCOMPARE(last.fix.systems[int(GnssSystem::Beidou)].used, 5);
        QVERIFY(last.bd09);
        QVERIFY(last.bd09->x - kLon > 0.005 && last.bd09->x - kLon < 0.02);
        QVERIFY(last.bd09->y - last.fix.position->latitude > 0.001);

        // Unplugged: one loss, not a flood of them, and the port retried.
        const auto lostBefore = r.count(FeedStatus::State::Lost);
        device.unplug();
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) > lostBefore);
        QVERIFY2(r.lastLostReason().contains(path), qPrintable(r.lastLostReason()));
        const auto statusesAfterLoss = r.statuses.size();
        QTest::qWait(150);
        QVERIFY2(r.statuses.size() - statusesAfterLoss <= 2, "a status per error: the flood");

        device.plug();
        QTRY_COMPARE_WITH_TIMEOUT(feed->status().state, FeedStatus::State::Receiving, 5000);
        QVERIFY(device.write(epoch(10, 50)));
        QTRY_COMPARE(r.points, 6);
        QCOMPARE(feed->latest()->fix.position->latitude,
                 std::round((kLat + 50 / 111320.0) * 60 * 1e5) / 60 / 1e5);
    }

    // A port at the wrong rate reads as noise: the line counts the bytes and asks for the rate
    // to be checked, until the first fix at the right rate.
    void serialAtTheWrongRateSaysSo() {
        QTemporaryDir dir;
        const auto path = dir.filePath("ttyWrongRate");
        PtyDevice device(path);
        auto feed = feedFor("serial:" + path + "?baud=9600");
        Recorder r(*feed);
        feed->start();
        QTRY_COMPARE(feed->status().state, FeedStatus::State::Receiving);
        QCOMPARE(feedStatusText(feed->status()),
                 QString("已连接 serial:%1?baud=9600，等待数据（已收 0 字节）").arg(path));
        // What a receiver at 115200 looks like read at 9600: bytes without a sentence in them.
        QByteArray noise;
        for (int i = 0; i < 20; ++i)
            noise += QByteArray("\xe6\x9e\x00\x78\xfe\x86\x98\xf8\x80\x1e", 10) + "\n";
        QVERIFY(device.write(noise));
        QTRY_COMPARE(feed->status().bytesReceived, quint64(noise.size()));
        QVERIFY2(feedStatusText(feed->status()).contains("请检查波特率（现为 9600）"),
                 qPrintable(feedStatusText(feed->status())));
        QVERIFY(feedStatusText(feed->status()).contains(QString("已收 %1 字节").arg(noise.size())));
        QVERIFY(device.write(epoch(1)));
        QTRY_COMPARE(r.points, 1);
        QTRY_VERIFY(!feedStatusText(feed->status()).contains("等待数据"));
        QVERIFY(r.statuses.back().fixesReceived > 0);
    }

    void serialPortThatCannotBeOpened() {
        auto feed = feedFor("serial:/dev/corlune-no-such-device");
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 1);
        QVERIFY2(r.lastLostReason().contains("找不到设备"), qPrintable(r.lastLostReason()));
        // And it keeps trying.
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 2);
    }

    void serialPortWithoutPermission() {
        WithoutPermissionOverride asUser;
        if (geteuid() == 0 && !asUser.active())
            QSKIP("run as root, and the capability to override permissions cannot be given up");
        QTemporaryDir dir;
        const auto path = dir.filePath("ttyLocked");
        PtyDevice device(path);
        QFile::setPermissions(QFile::symLinkTarget(path), QFileDevice::Permissions());
        auto feed = feedFor("serial:" + path);
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 1);
        QVERIFY2(r.lastLostReason().contains("dialout"), qPrintable(r.lastLostReason()));
    }

    // Garbage, bad checksums and a megabyte without a newline are counted, and the good
    // sentences among them still move the fix. The peer closing is survived.
    void tcpStreamWithFaultsAndAPeerThatCloses() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto feed = feedFor(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        QByteArray bytes = "\xb5\x62\x01\x07 binary noise\r\n";
        bytes += "$GNGGA,120000.00,2232.47800,N,11357.06600,E,1,09,0.8,30.0,M,-3.1,M,,*00\r\n";
        bytes += QByteArray(1 << 20, 'x');
        bytes += "\r\n";
        bytes += epoch(1);
        peer->write(bytes);
        QTRY_COMPARE(r.points, 1);
        QTRY_COMPARE(feed->status().overlongLines, quint64(1));
        QCOMPARE(feed->status().checksumFailures, quint64(1));
        QCOMPARE(feed->status().badLines, quint64(1));

        // A burst of noise is reported once per read, not once per line.
        const auto statusesBefore = r.statuses.size();
        QByteArray noise;
        for (int i = 0; i < 1000; ++i)
            noise += "noise, not a sentence\r\n";
        peer->write(noise);
        QTRY_COMPARE(feed->status().badLines, quint64(1001));
        QVERIFY2(r.statuses.size() - statusesBefore < 100,
                 qPrintable(QString::number(r.statuses.size() - statusesBefore)));

        peer->close();
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 1);
        QCOMPARE(r.lastLostReason(), QString("对方关闭了连接"));
        QTRY_VERIFY(server.hasPendingConnections());
        peer.reset(server.nextPendingConnection());
        peer->write(epoch(2, 10));
        QTRY_COMPARE(r.points, 2);
    }

    void tcpPeerThatNeverSpeaks() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto feed = feedFor(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
        feed->setSilenceTimeout(300ms);
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> silent(server.nextPendingConnection());
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 1);
        QVERIFY2(r.lastLostReason().contains("没有收到数据"), qPrintable(r.lastLostReason()));
        QTRY_VERIFY(server.hasPendingConnections()); // tried again
    }

    // Connected and silent: said as such, with no byte received, before the silence counts as
    // a loss.
    void tcpPeerConnectedAndSilent() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto feed = feedFor(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> silent(server.nextPendingConnection());
        QTRY_COMPARE(feed->status().state, FeedStatus::State::Receiving);
        QCOMPARE(
            feedStatusText(feed->status()),
            QString("已连接 tcp://127.0.0.1:%1，等待数据（已收 0 字节）").arg(server.serverPort()));
        const QByteArray sentence = "$GPTXT,01,01,02,ANTSTATUS=OK*3B\r\n";
        silent->write(sentence);
        QTRY_COMPARE(feed->status().bytesReceived, quint64(sentence.size()));
        QVERIFY(
            feedStatusText(feed->status()).contains(QString("已收 %1 字节").arg(sentence.size())));
    }

    void tcpNobodyListening() {
        auto feed = feedFor(QStringLiteral("tcp://127.0.0.1:%1").arg(freeLoopbackPort()));
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 2);
        QVERIFY2(r.lastLostReason().contains("127.0.0.1"), qPrintable(r.lastLostReason()));
    }

    // A log replays at its own pace times `speed`, a repeated timestamp does not stop it, and at
    // its end it plays again. Its "#" comments are the log's own notes, and indented or makers'
    // sentences are sentences, not unreadable lines; other text still counts.
    void replaysALog() {
        QTemporaryDir dir;
        QFile log(dir.filePath("drive.nmea"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("# comment line of a log\n");
        log.write("not a sentence\n");
        // An indented sentence and a maker's own, whole and checked, are no unreadable lines.
        log.write("  $GPTXT,01,01,02,ANTSTATUS=OK*3B\n");
        log.write("$SNRSTAT,1,2,3*41\n");
        for (const int s : {0, 1, 0, 2})
            log.write(epoch(s, s * 3.0));
        log.close();
        auto feed = feedFor("nmea-file:" + log.fileName() + "?speed=20");
        Recorder r(*feed);
        feed->start();
        QTRY_COMPARE(r.points, 4);
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 1);
        QVERIFY(r.lastLostReason().contains("回放完毕"));
        const auto end =
            std::find_if(r.statuses.begin(), r.statuses.end(),
                         [](const FeedStatus& s) { return s.state == FeedStatus::State::Lost; });
        QCOMPARE(end->badLines, quint64(1)); // the text that is no sentence
        QVERIFY(end->startsOver);
        QVERIFY(feedStatusText(*end).contains("从头重放"));
        QTRY_VERIFY(r.points >= 6);
    }

    // What a save takes: every fix with its time, elevation, kind, satellites and HDOP, a new
    // segment where the fixes stopped and where the replay started over, and the bytes as they
    // came.
    void recordsWhatItReceives() {
        QTemporaryDir dir;
        QFile log(dir.filePath("drive.nmea"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        QByteArray bytes;
        for (const int s : {0, 1, 2})
            bytes += epoch(s, s * 3.0);
        bytes += QByteArray::fromStdString(
            nmeaWithChecksum("GNRMC,120003.00,V,,,,,,,161226,,,N") + "\r\n" +
            nmeaWithChecksum("GNGGA,120003.00,,,,,0,00,,,M,,M,,") + "\r\n");
        bytes += epoch(4, 12.0);
        log.write(bytes);
        log.close();
        auto feed = feedFor("nmea-file:" + log.fileName() + "?speed=20");
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(r.points >= 5);
        const auto& recording = feed->recording();
        const auto track = recording.track("t");
        QVERIFY(track.segments.size() >= 3);
        QCOMPARE(track.segments[0].size(), std::size_t(3));
        QCOMPARE(track.segments[1].size(), std::size_t(1));
        const auto& first = track.segments.front().front();
        QCOMPARE(first.latitude, std::round(kLat * 60 * 1e5) / 60 / 1e5);
        QCOMPARE(first.elevationMetres, std::optional<double>(30.0));
        QCOMPARE(first.satellites, std::optional<int>(9));
        QCOMPARE(first.hdop, std::optional<double>(0.8));
        QCOMPARE(first.fix, corlune::formats::FixKind::Fix3D);
        QCOMPARE(QString::fromStdString(corlune::formats::utcTimeText(*first.utcMillis)),
                 QString("2026-12-16T12:00:00.000Z"));
        QVERIFY(recording.raw().startsWith(bytes + epoch(0, 0)));
    }

    void replayOfAMissingFile() {
        auto feed = feedFor("nmea-file:/nonexistent/corlune.nmea");
        Recorder r(*feed);
        feed->start();
        QTRY_VERIFY(r.count(FeedStatus::State::Lost) >= 1);
        QVERIFY(r.lastLostReason().contains("打不开"));
    }

    // What is no regular file is refused at once with the reason, and tried again like a missing
    // file; nothing waits on it. A FIFO without a writer would hold open(2), and with it this
    // thread, until a writer came: the guard thread is that writer, late enough that a feed which
    // waited has missed every deadline below (and the test then fails rather than hangs).
    void replayOfWhatIsNoFile_data() {
        QTest::addColumn<QString>("path"); // "<fifo>": a FIFO made here
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo without a writer") << "<fifo>"
                                               << "命名管道";
        QTest::newRow("/dev/zero") << "/dev/zero"
                                   << "字符设备";
        QTest::newRow("directory") << "<dir>"
                                   << "目录";
    }
    void replayOfWhatIsNoFile() {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        if (path == "<fifo>") {
            path = dir.filePath("drive.nmea");
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (path == "<dir>") {
            path = dir.path();
        }
        std::atomic<bool> done = false;
        std::thread lateWriter([&, fifo = kind == QStringLiteral("命名管道")] {
            for (int i = 0; !done; ++i) {
                std::this_thread::sleep_for(100ms);
                // Opening to write without blocking succeeds only while a reader waits.
                if (fifo && i >= 300) {
                    const int fd =
                        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        });
        const auto joinWriter = qScopeGuard([&] {
            done = true;
            lateWriter.join();
        });
        auto feed = feedFor("nmea-file:" + path);
        Recorder r(*feed);
        // The event loop turns while the feed opens and retries.
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        ticker.start(20);
        feed->start();
        QTRY_VERIFY_WITH_TIMEOUT(r.count(FeedStatus::State::Lost) >= 3, 20000);
        QCOMPARE(r.lastLostReason(),
                 QStringLiteral("打不开记录文件 %1：不是普通文件（%2）").arg(path, kind));
        QVERIFY(turns >= 3);
        QCOMPARE(r.points, 0);
        QCOMPARE(feed->status().overlongLines, quint64(0));
    }

    // A SKY report of four systems in view is one line of several KiB: it is read whole. The
    // peer speaks as gpsd_json(5) describes, after the client's WATCH.
    void gpsdSkyReportOfManySatellites() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto feed = feedFor(QStringLiteral("gpsd://127.0.0.1:%1").arg(server.serverPort()));
        feed->start();
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        QTRY_VERIFY(peer->bytesAvailable() > 0 || peer->waitForReadyRead(100));
        QCOMPARE(peer->readAll(), QByteArray(kGpsdWatchCommand));
        QByteArray sky = R"({"class":"SKY","device":"/dev/ttyACM0","hdop":0.6,"satellites":[)";
        const int gnssIds[] = {0, 6, 2, 3};
        for (int i = 0; i < 60; ++i) {
            if (i)
                sky += ',';
            sky += QStringLiteral(R"({"PRN":%1,"el":%2.0,"az":%3.0,"ss":%4.0,"used":%5,)"
                                  R"("gnssid":%6,"svid":%7,"sigid":0,"health":1})")
                       .arg(i + 1)
                       .arg(10 + i)
                       .arg(i * 6)
                       .arg(20 + i % 25)
                       .arg(i % 3 ? "true" : "false")
                       .arg(gnssIds[i % 4])
                       .arg(i / 4 + 1)
                       .toUtf8();
        }
        sky += "]}\n";
        QVERIFY(sky.size() > 4096);
        peer->write(sky);
        peer->write(R"({"class":"TPV","device":"/dev/ttyACM0","status":3,"mode":3,)"
                    R"("time":"2026-12-16T08:27:10.000Z","lat":22.5413,"lon":113.9511})"
                    "\n");
        QTRY_VERIFY(feed->latest() && feed->latest()->fix.position);
        const auto& fix = feed->latest()->fix;
        QCOMPARE(fix.kind, corlune::formats::FixKind::RtkFixed);
        QCOMPARE(fix.systems[int(GnssSystem::Beidou)].seen, 15);
        QCOMPARE(fix.systems[int(GnssSystem::Gps)].seen, 15);
        QCOMPARE(feed->status().overlongLines, quint64(0));
    }

    // gpsd itself, fed gpsd's own BeiDou log by gpsfake on a port of this test's own.
    void gpsdThroughGpsfake() {
        Gpsfake fake;
        const auto failed = fake.start(QStringLiteral(CORLUNE_FORMATS_FIXTURES "/beidou-gb.log"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        auto feed = feedFor(fake.address());
        Recorder r(*feed);
        feed->start();
        // gpsd reports the sky apart from the position, and a busy machine can show a position
        // before the sky that goes with it: both are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(feed->latest() && feed->latest()->fix.position &&
                                     feed->latest()->fix.systems[int(GnssSystem::Beidou)].used >
                                         0 &&
                                     feed->latest()->fix.systems[int(GnssSystem::Gps)].used >= 6,
                                 20000);
        const auto& fix = *feed->latest();
        QVERIFY(std::abs(fix.fix.position->latitude - 31.2480) < 0.001);
        QVERIFY(std::abs(fix.fix.position->longitude - 121.5874) < 0.001);
        QVERIFY(fix.bd09);

        fake.kill();
        QTRY_VERIFY_WITH_TIMEOUT(r.count(FeedStatus::State::Lost) >= 1, 10000);
    }

    // gpsd reports the sky once for each talker's GSV cycle, each report listing only the
    // systems gathered so far in the epoch (GPS and GLONASS first, then Galileo, BeiDou): the
    // feed keeps the whole sky, so that no system drops off the line and comes back each second.
    // The F9P log of gpsd's own test data, through gpsd itself.
    void gpsdSkyKeepsEverySystemBetweenPartialReports() {
        Gpsfake fake;
        const auto failed =
            fake.start(QStringLiteral(CORLUNE_FORMATS_FIXTURES "/ublox-zed-f9p-nmea.log"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        auto feed = feedFor(fake.address());
        const auto seen = [](const corlune::formats::NmeaFix& fix, GnssSystem system) {
            return fix.systems[int(system)].seen;
        };
        const auto whole = [&](const corlune::formats::NmeaFix& fix) {
            return seen(fix, GnssSystem::Gps) == 12 && seen(fix, GnssSystem::Glonass) == 10 &&
                   seen(fix, GnssSystem::Galileo) == 8 && seen(fix, GnssSystem::Beidou) == 10;
        };
        bool full = false;
        QStringList partial;
        int after = 0;
        connect(feed.get(), &DeviceFeed::fixUpdated, this, [&](const FeedFix& f) {
            // From gpsd's first full sky with the receiver's GSA in it (its first cycle has
            // no satellite used).
            if (!full) {
                full = whole(f.fix) && f.fix.systems[int(GnssSystem::Gps)].used >= 6;
                return;
            }
            ++after;
            if (!whole(f.fix) || f.fix.satellites.size() < 40)
                partial << corlune::feed::fixSummaryText(f.fix);
        });
        feed->start();
        QTRY_VERIFY_WITH_TIMEOUT(after >= 40, 60000);
        QVERIFY2(partial.isEmpty(), qPrintable(partial.join(QLatin1Char('\n'))));
        // The sky in detail: GPS 21 high in the south-west, used; GPS 5 low in the east, not.
        const auto& sky = feed->latest()->fix.satellites;
        const auto find = [&](int id) {
            return std::find_if(sky.begin(), sky.end(), [&](const auto& s) {
                return s.system == GnssSystem::Gps && s.id == id;
            });
        };
        QVERIFY(find(21) != sky.end() && find(5) != sky.end());
        QVERIFY(std::abs(*find(21)->elevationDegrees - 80) <= 2 && find(21)->used);
        QVERIFY(std::abs(*find(5)->azimuthDegrees - 110) <= 3 && !find(5)->used);
    }
};

QTEST_GUILESS_MAIN(DeviceFeedTest)
#include "tst_device_feed.moc"
