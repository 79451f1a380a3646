/*
 * Implements three byte sources behind one interface: a serial port, a TCP connection and a
 * replayed NMEA log. Each starts on open(), announces opened(), passes raw chunks through
 * bytesArrived() and ends with lost() or, for the log, ended(). The serial and TCP sources guard
 * their reporting with reporting_, which open() raises and close() or the first failure clears, so
 * each opening yields at most one lost(). The replay source reads its file in timed turns through
 * pump() and holds back the first line of each new epoch until its timer fires. The destructors
 * detach from the owned device before it closes, so its last signals reach no handler.
 */
#include "FeedSources.h"

#include "NmeaSentence.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace corlune::feed {

using namespace std::chrono_literals;

// ---- Serial ----

SerialSource::SerialSource(QString path, int baud, QObject* parent)
    : FeedSource(parent)
    , path_(std::move(path))
    , baud_(baud) {
    // Each readyRead forwards everything the port has buffered as one chunk; nothing here splits
    // it into lines.
    connect(&port_, &QSerialPort::readyRead, this, [this] { emit bytesArrived(port_.readAll()); });
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialSource::onError);
}

// The port's own destructor closes it and may signal; nothing of this object is there to hear.
SerialSource::~SerialSource() {
    port_.disconnect(this);
}

// Maps the port's error to a status-line reason that names the path. ResourceError and ReadError
// share the unplugged text, and any other error falls back to Qt's own error string.
QString SerialSource::reasonOf(QSerialPort::SerialPortError error) const {
    switch (error) {
    case QSerialPort::PermissionError:
        return QStringLiteral("没有权限打开 %1（把用户加入 dialout 组后重新登录）").arg(path_);
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("找不到设备 %1").arg(path_);
    case QSerialPort::OpenError:
        return QStringLiteral("%1 已被打开").arg(path_);
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        return QStringLiteral("设备 %1 已拔出或不再应答").arg(path_);
    default:
        return QStringLiteral("串口 %1：%2").arg(path_, port_.errorString());
    }
}

// reporting_ is raised before the attempt so that a failure here still goes through fail() and
// reports once. The result is known at once, so opened() or lost() is emitted before open()
// returns.
void SerialSource::open() {
    reporting_ = true;
    port_.setPortName(path_);
    port_.setBaudRate(baud_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadOnly)) {
        fail(reasonOf(port_.error()));
        return;
    }
    emit opened();
}

void SerialSource::close() {
    // Clearing reporting_ first makes any error raised while closing end silently in fail().
    reporting_ = false;
    if (port_.isOpen())
        port_.close();
}

void SerialSource::onError(QSerialPort::SerialPortError error) {
    // A timeout is not a loss. Errors that arrive after the port is already closed, such as
    // repeated ReadErrors, are dropped, so only the first error closes the port and reports.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port_.isOpen())
        return;
    fail(reasonOf(error));
}

// Closes the port and clears the error first, so the port stops raising it. reporting_ is checked
// only after that, so a failure after close() still shuts the port but emits nothing.
void SerialSource::fail(const QString& reason) {
    if (port_.isOpen())
        port_.close();
    port_.clearError();
    if (!reporting_)
        return;
    reporting_ = false;
    emit lost(reason);
}

// ---- TCP ----

TcpSource::TcpSource(QString host, quint16 port, QByteArray greeting, QObject* parent)
    : FeedSource(parent)
    , host_(std::move(host))
    , port_(port)
    , greeting_(std::move(greeting)) {
    // The single-shot timer bounds the connect attempt. open() starts it, and connected(), fail()
    // and close() each stop it, so its timeout fires only while a connection is pending.
    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(5s);
    connect(&connectTimer_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("连接 %1:%2 超时").arg(host_).arg(port_)); });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        connectTimer_.stop();
        // The greeting is written once per connection, before opened() goes out.
        if (!greeting_.isEmpty())
            socket_.write(greeting_);
        emit opened();
    });
    connect(&socket_, &QTcpSocket::readyRead, this,
            [this] { emit bytesArrived(socket_.readAll()); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A peer's close gets the same reason here as from disconnected(). Whichever signal comes
        // first reports, and the other finds reporting_ already false.
        fail(e == QAbstractSocket::RemoteHostClosedError
                 ? QStringLiteral("对方关闭了连接")
                 : QStringLiteral("%1:%2：%3").arg(host_).arg(port_).arg(socket_.errorString()));
    });
    connect(&socket_, &QTcpSocket::disconnected, this,
            [this] { fail(QStringLiteral("对方关闭了连接")); });
}

TcpSource::~TcpSource() {
    // Detaching before the abort keeps any disconnected() it emits from reaching fail() during
    // destruction.
    socket_.disconnect(this);
    socket_.abort();
}

void TcpSource::open() {
    reporting_ = true;
    // Each opening starts from an unconnected socket. The outcome comes later, through
    // connected(), errorOccurred() or the timer's timeout.
    socket_.abort();
    connectTimer_.start();
    socket_.connectToHost(host_, port_);
}

void TcpSource::close() {
    reporting_ = false;
    connectTimer_.stop();
    socket_.abort();
}

void TcpSource::fail(const QString& reason) {
    // The timer is stopped even when nothing is reported, so a late error after close() leaves no
    // timeout pending.
    connectTimer_.stop();
    if (!reporting_)
        return;
    reporting_ = false;
    // Aborting here emits disconnected(), which finds reporting_ already false.
    socket_.abort();
    emit lost(reason);
}

// ---- Replayed log ----

ReplaySource::ReplaySource(QString path, double speed, QObject* parent)
    : FeedSource(parent)
    , path_(std::move(path))
    , speed_(speed) {
    // Single-shot: pump() sets each next delay itself, zero for the next batch or the scaled gap
    // to the next epoch.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ReplaySource::pump);
}

namespace {

// What a path that is not a regular file is, for the reason on the feed's line.
QString kindOfSpecialFile(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("命名管道");
    if (S_ISCHR(mode))
        return QStringLiteral("字符设备");
    if (S_ISBLK(mode))
        return QStringLiteral("块设备");
    if (S_ISDIR(mode))
        return QStringLiteral("目录");
    if (S_ISSOCK(mode))
        return QStringLiteral("套接字");
    // Also reached when fstat failed: the zero-initialised mode then matches none of the tests
    // above.
    return QStringLiteral("特殊文件");
}

} // namespace

// Opened without blocking and checked on the open descriptor: a FIFO with no writer would hold
// the window's thread in open(2) until one came, and a device such as /dev/zero never ends.
// Checking the descriptor rather than the path leaves no moment for the path to change between.
std::expected<void, QString> ReplaySource::openRegularFile() {
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return std::unexpected(QStringLiteral("打不开记录文件 %1：%2")
                                   .arg(path_, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const auto kind = kindOfSpecialFile(info.st_mode);
        ::close(fd);
        return std::unexpected(
            QStringLiteral("打不开记录文件 %1：不是普通文件（%2）").arg(path_, kind));
    }
    // O_NONBLOCK means nothing to a regular file's reads; cleared all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // AutoCloseHandle hands the descriptor to file_, so closing file_ later also releases it.
    if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(
            QStringLiteral("打不开记录文件 %1：%2").arg(path_, file_.errorString()));
    }
    return {};
}

void ReplaySource::open() {
    // close() first resets any earlier replay, so a reopened log starts again from its first line
    // with no held line and no epoch.
    close();
    if (const auto opened = openRegularFile(); !opened) {
        // Both outcomes are deferred to the event loop, so neither signal is emitted from inside
        // open().
        QTimer::singleShot(0, this, [this, reason = opened.error()] { emit lost(reason); });
        return;
    }
    QTimer::singleShot(0, this, [this] {
        // If close() ran in the meantime, the file is shut and the deferred start does nothing.
        if (!file_.isOpen())
            return;
        emit opened();
        timer_.start(0);
    });
}

void ReplaySource::close() {
    timer_.stop();
    file_.close();
    held_.clear();
    epochMillis_.reset();
}

namespace {

// Returns the UTC milliseconds of a line whose parsed message type has a utcMillis member, else
// nothing. The requires-expression decides this per alternative at compile time, so sentence types
// without a time yield nullopt.
std::optional<int> timeOfLine(const QByteArray& line) {
    const auto typed = formats::parseNmeaLine(std::string_view(line.constData(), line.size()));
    if (!typed)
        return std::nullopt;
    std::optional<int> time;
    std::visit(
        [&](const auto& m) {
            if constexpr (requires { m.utcMillis; })
                time = m.utcMillis;
        },
        typed->message);
    return time;
}

} // namespace

void ReplaySource::pump() {
    if (!file_.isOpen())
        return;
    // Starts with the line held back on the last turn, the first line of the epoch the timer has
    // just waited for.
    QByteArray out = std::exchange(held_, {});
    // Bounded work per turn, so a log without timestamps never holds the event loop.
    for (int i = 0; i < 2000; ++i) {
        // On reaching the end, the gathered bytes go out first. close() runs before ended(), so
        // the source is already shut and reset when that signal is handled.
        if (file_.atEnd()) {
            if (!out.isEmpty())
                emit bytesArrived(out);
            const auto name = path_;
            close();
            emit ended(QStringLiteral("记录文件 %1 回放完毕").arg(name));
            return;
        }
        // Pieces of at most 8 KiB: a line without end reaches the feed's cap, not memory.
        const auto line = file_.readLine(8192);
        // An empty read with an error set is a failure. An empty read without one falls through
        // and adds nothing.
        if (line.isEmpty() && file_.error() != QFileDevice::NoError) {
            close();
            emit lost(QStringLiteral("读记录文件 %1 出错").arg(path_));
            return;
        }
        // Only complete lines are timed. A piece cut off at 8 KiB, or an unterminated last line,
        // passes through untimed.
        if (const auto time = line.endsWith('\n') ? timeOfLine(line) : std::nullopt) {
            // A new time starts a new epoch. Example: 12:00:00.000 then 12:00:01.500 gives a delta
            // of 1500. From 23:59:59.000 to 00:00:00.000 the delta is -86399000, and adding a day
            // makes it 1000. A step back of 5 s becomes 1000, and a 60 s gap is cut to 10000. The
            // first timed line only records the epoch.
            if (epochMillis_ && *time != *epochMillis_) {
                auto delta = *time - *epochMillis_;
                if (delta < -12 * 3600 * 1000)
                    delta += 24 * 3600 * 1000; // past midnight
                if (delta <= 0)
                    delta = 1000;
                delta = std::min(delta, 10000);
                epochMillis_ = time;
                held_ = line;
                if (!out.isEmpty())
                    emit bytesArrived(out);
                // speed_ divides the wait, so 1500 ms at speed 2 waits 750 ms. The cast truncates
                // the result to whole milliseconds.
                timer_.start(std::chrono::milliseconds(static_cast<long long>(delta / speed_)));
                return;
            }
            epochMillis_ = time;
        }
        out += line;
    }
    // Reached after 2000 lines with no new epoch. What has been read goes out, and the next batch
    // follows on the next turn without waiting.
    emit bytesArrived(out);
    timer_.start(0);
}

} // namespace corlune::feed
