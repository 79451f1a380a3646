/*
 * Accepts JT/T 808 terminals over TCP and turns their bytes into per-terminal state and signals.
 * Accepted sockets go into one epoll set, and Qt watches only that set's descriptor. When it
 * wakes, onEvents flushes queued replies and feeds the bytes read to each connection's
 * tracker::Session. handle then sends the session's replies, counts its problems, updates the
 * terminal record and passes each report to report(). report() converts the report's time and
 * datum, keeps interval statistics and a time-ordered track per terminal, and emits reported. A
 * timer drives sweep, which ticks every session and drops connections that stay silent,
 * unauthenticated or idle too long. gone() erases a connection only on a later turn of the event
 * loop, so references held during a pass stay valid.
 */
#include "Jt808Listener.h"

#include "Names.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corlune::feed {

using namespace std::chrono_literals;

namespace {

// Wall-clock milliseconds; every connection timeout and report delay is measured against it.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Keeps at least the last character: "0123" gives "123", "000" gives "0", and "" stays "".
// Per-terminal settings keys and lookups are stripped this way, so "013800" and "13800" meet.
QString numberWithoutZeros(const QString& number) {
    qsizetype k = 0;
    while (k + 1 < number.size() && number[k] == QLatin1Char('0'))
        ++k;
    return number.mid(k);
}

QStringList toQt(const std::vector<std::string>& names) {
    QStringList out;
    for (const auto& n : names)
        out << QString::fromStdString(n);
    return out;
}

// Trimmed and lowercased first, so " WGS84 " is accepted. Any datum other than the three a
// terminal may report in yields nullopt, which the callers turn into a settings error.
std::optional<geodesy::Datum> terminalDatumFromName(const QString& name) {
    const auto d = geodesy::datumFromName(name.trimmed().toLower().toStdString());
    if (d == geodesy::Datum::Wgs84 || d == geodesy::Datum::Gcj02 || d == geodesy::Datum::Bd09)
        return d;
    return std::nullopt;
}

} // namespace

// Returns signed minutes. "UTC" or "GMT" alone gives 0. Otherwise an optional UTC/GMT prefix is
// allowed, then a required sign, hours 0–14 in at most two digits, and an optional ":MM" of 0–59.
// For example "+08:00" gives 480, "UTC-5:30" gives -330, and "8" (no sign), "+008" and "+8:00:00"
// give nullopt.
std::optional<int> parseZone(const QString& text) {
    auto t = text.trimmed();
    if (t.compare(QLatin1String("UTC"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("GMT"), Qt::CaseInsensitive) == 0)
        return 0;
    for (const char* prefix : {"UTC", "GMT"})
        if (t.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            t = t.mid(3);
    if (t.size() < 2 || (t[0] != QLatin1Char('+') && t[0] != QLatin1Char('-')))
        return std::nullopt;
    const int sign = t[0] == QLatin1Char('-') ? -1 : 1;
    const auto parts = t.mid(1).split(QLatin1Char(':'));
    if (parts.size() > 2)
        return std::nullopt;
    bool okH = false, okM = true;
    const int h = parts[0].toInt(&okH);
    const int m = parts.size() == 2 ? parts[1].toInt(&okM) : 0;
    // The two-digit check on the hour text rejects "+008" even though it parses as 8.
    if (!okH || !okM || h < 0 || h > 14 || m < 0 || m > 59 || parts[0].size() > 2)
        return std::nullopt;
    return sign * (h * 60 + m);
}

// Unset keys keep Jt808Config's defaults. The first invalid value stops reading and returns an
// error that names the key and the value. Per-terminal keys are stored without leading zeros, to
// match the lookup in report().
std::expected<Jt808Config, QString> jt808ConfigFromSettings(QSettings& settings) {
    Jt808Config c;
    auto bad = [](const QString& key, const QString& value, const QString& why) {
        return std::unexpected(QStringLiteral("设置 %1=%2 无效：%3").arg(key, value, why));
    };
    const auto datum = settings.value(QStringLiteral("Jt808Datum")).toString();
    if (!datum.isEmpty()) {
        const auto d = terminalDatumFromName(datum);
        if (!d)
            return bad(QStringLiteral("Jt808Datum"), datum,
                       QStringLiteral("只认得 wgs84、gcj02、bd09"));
        c.defaultDatum = *d;
    }
    settings.beginGroup(QStringLiteral("Jt808TerminalDatum"));
    for (const auto& number : settings.childKeys()) {
        const auto v = settings.value(number).toString();
        const auto d = terminalDatumFromName(v);
        if (!d) {
            // The group is closed before returning, so the caller's QSettings is left at the top
            // level on the error path too.
            settings.endGroup();
            return bad(QStringLiteral("Jt808TerminalDatum/") + number, v,
                       QStringLiteral("只认得 wgs84、gcj02、bd09"));
        }
        c.terminalDatum.insert(numberWithoutZeros(number), *d);
    }
    settings.endGroup();
    const auto zone = settings.value(QStringLiteral("Jt808TimeZone")).toString();
    if (!zone.isEmpty()) {
        const auto z = parseZone(zone);
        if (!z)
            return bad(QStringLiteral("Jt808TimeZone"), zone,
                       QStringLiteral("应写成 +08:00 的样子"));
        c.defaultZoneMinutes = *z;
    }
    settings.beginGroup(QStringLiteral("Jt808TerminalTimeZone"));
    for (const auto& number : settings.childKeys()) {
        const auto v = settings.value(number).toString();
        const auto z = parseZone(v);
        if (!z) {
            settings.endGroup();
            return bad(QStringLiteral("Jt808TerminalTimeZone/") + number, v,
                       QStringLiteral("应写成 +08:00 的样子"));
        }
        c.terminalZoneMinutes.insert(numberWithoutZeros(number), *z);
    }
    settings.endGroup();
    c.rawLogFolder = settings.value(QStringLiteral("Jt808RawLogFolder")).toString();

    // The key of the codes: made once, kept apart from the settings (which the tool never
    // writes), readable by its owner only.
    auto keyPath = settings.value(QStringLiteral("Jt808AuthKeyFile")).toString();
    // With no Jt808AuthKeyFile given, the key lives beside the settings file.
    if (keyPath.isEmpty())
        keyPath = QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/jt808-auth.key");
    QFile key(keyPath);
    if (key.exists()) {
        if (!key.open(QIODevice::ReadOnly))
            return std::unexpected(
                QStringLiteral("读不了鉴权密钥文件 %1：%2").arg(keyPath, key.errorString()));
        // The file holds hex text; the surrounding whitespace, including the newline written on
        // creation, is trimmed before decoding. Fewer than 16 decoded bytes is an error rather
        // than a short key.
        c.authKey = QByteArray::fromHex(key.readAll().trimmed());
        if (c.authKey.size() < 16)
            return std::unexpected(
                QStringLiteral("鉴权密钥文件 %1 的内容不是至少 16 字节的十六进制").arg(keyPath));
    } else {
        // The folder is made first so that the create below can succeed on a fresh install.
        QDir().mkpath(QFileInfo(keyPath).absolutePath());
        QByteArray fresh(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(fresh.begin(), fresh.end());
        // NewOnly makes the open fail if another process created the file since exists() was
        // checked, instead of replacing that key. The owner-only permissions apply from the moment
        // of creation.
        if (!key.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            key.write(fresh.toHex() + '\n') < 0 || !key.flush())
            return std::unexpected(
                QStringLiteral("写不了鉴权密钥文件 %1：%2").arg(keyPath, key.errorString()));
        // The raw 32 bytes are used, the same bytes whose hex form went to the file, so the next
        // start reads back an equal key.
        c.authKey = fresh;
    }
    return c;
}

// One file a day, a line a chunk: local time, direction, peer, hex. Opened when first needed.
class Jt808RawLog {
public:
    explicit Jt808RawLog(QString folder)
        : folder_(std::move(folder)) {}

    // Reopens whenever the local date differs from the open file's, so the log rolls to a new file
    // at the first write after local midnight. If the open fails, day_ is not updated, so the next
    // write tries again.
    void write(const char* direction, const QString& peer, const QByteArray& bytes) {
        const auto now = QDateTime::currentDateTime();
        const auto day = now.date().toString(Qt::ISODate);
        if (day != day_ || !file_.isOpen()) {
            file_.close();
            QDir().mkpath(folder_);
            file_.setFileName(folder_ + QStringLiteral("/jt808-") + day + QStringLiteral(".log"));
            // Owner-only: the frames hold the terminals' authentication codes.
            if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                return; // the listener keeps serving; the line is not written
            day_ = day;
        }
        QByteArray line = now.toString(Qt::ISODateWithMs).toUtf8();
        line += ' ';
        line += direction;
        line += ' ';
        line += peer.toUtf8();
        line += ' ';
        // The chunk is logged exactly as it was read or sent, before any framing, so one line may
        // hold part of a frame or several frames.
        line += bytes.toHex();
        line += '\n';
        file_.write(line);
        // Flushed per line, so the file holds every line written so far even if the process stops
        // later.
        file_.flush();
    }

private:
    QString folder_;
    // ISO date of the open file; empty until the first successful open.
    QString day_;
    QFile file_;
};

// One accepted socket. id is both the connections_ key and the epoll data and comes from an
// ever-increasing counter. fd is -1 once gone() has closed it. closing marks a connection waiting
// for its deferred erase, and every path skips such a connection.
struct Jt808Listener::Connection {
    quint64 id = 0;
    int fd = -1;
    QString peer;
    tracker::Session session;
    std::vector<std::uint8_t> unsent; ///< replies the socket did not take yet
    qint64 startedMs = 0;
    // Any bytes at all refresh this; sweep's idle timeout is measured from it.
    qint64 lastBytesMs = 0;
    // Zero until the session accepts a first frame; sweep's first-frame timeout applies only while
    // it is zero.
    qint64 lastFrameMs = 0;
    // Bad frames since the last report or good frame, compared with maxBadFramesInARow in handle.
    int badInARow = 0;
    bool closing = false;
    // Set on logout, so that flush closes the connection once the reply has drained.
    bool closeWhenSent = false;

    explicit Connection(const tracker::SessionConfig& config)
        : session(config) {}
};

namespace {

// Hands each accepted descriptor over instead of making a QTcpSocket of it.
class DescriptorServer final : public QTcpServer {
public:
    // Must be set before listen(), since incomingConnection calls it for every accepted socket.
    std::function<void(qintptr)> incoming;

protected:
    // Qt never wraps the descriptor, so the listener owns it and must close it on every path.
    void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
};

// Gives "address:port", with IPv6 in brackets (for example "[fe80::1]:7000") and IPv4-mapped IPv6
// shown as plain IPv4. Gives "?" when getpeername fails.
QString peerOf(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return QStringLiteral("?");
    QHostAddress host(reinterpret_cast<sockaddr*>(&addr));
    quint16 port = 0;
    if (addr.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    else if (addr.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    if (const auto v4 = host.toIPv4Address();
        host.protocol() == QAbstractSocket::IPv6Protocol && v4)
        host = QHostAddress(v4);
    const auto text = host.toString();
    return (text.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(text) : text) +
           QLatin1Char(':') + QString::number(port);
}

} // namespace

// The sweep runs at a quarter of the shortest timeout, kept within 50–1000 ms. A shortest of 2 s
// gives 500 ms, and 30 s gives 7.5 s, clamped to 1000 ms. With 1 s or more the limit is 1000 ms,
// so a timeout is noticed at most about a second late.
Jt808Listener::Jt808Listener(Jt808Config config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config)) {
    sessionConfig_.authKey.assign(config_.authKey.begin(), config_.authKey.end());
    sessionConfig_.reassembly = config_.limits.reassembly;
    // Times are read at +8 by the session and put into each terminal's own zone in report().
    if (!config_.rawLogFolder.isEmpty())
        rawLog_ = std::make_unique<Jt808RawLog>(config_.rawLogFolder);
    const auto shortest = std::min(
        {config_.limits.firstFrameTimeout, config_.limits.idleTimeout, config_.limits.authTimeout,
         std::chrono::milliseconds(sessionConfig_.reassembly.askAfterMs)});
    sweepTimer_.setInterval(
        std::clamp(shortest / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(1000)));
    connect(&sweepTimer_, &QTimer::timeout, this, &Jt808Listener::sweep);
}

Jt808Listener::~Jt808Listener() {
    close();
}

// Closes any earlier listening first, so a second call restarts cleanly. Failures leave the reason
// in error_. Host names other than "localhost" are refused, since only IP text is parsed.
bool Jt808Listener::listen(const QString& host, quint16 port) {
    close();
    QHostAddress address;
    if (host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host)) {
        error_ = QStringLiteral("监听地址“%1”不是 IP 地址").arg(host);
        return false;
    }
    // Qt's event dispatcher polls every socket it watches at each wake-up, which costs a core
    // at a few thousand terminals; the connections are watched by one epoll set instead, and
    // Qt watches only that.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        error_ =
            QStringLiteral("无法创建 epoll：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The epoll descriptor becomes readable whenever any socket in the set has an event, so this
    // one notifier stands for every connection.
    notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Jt808Listener::onEvents);
    auto* server = new DescriptorServer;
    server->setParent(this);
    server->incoming = [this](qintptr descriptor) { accept(descriptor); };
    server_ = server;
    // Set before listen(), which is when the backlog takes effect.
    server_->setListenBacklogSize(1024); // a fleet reconnecting at once after an outage
    if (!server_->listen(address, port)) {
        error_ =
            QStringLiteral("无法在 %1:%2 监听：%3").arg(host).arg(port).arg(server_->errorString());
        // Undoes the epoll set and the notifier made above, so a failed listen leaves nothing
        // open.
        close();
        return false;
    }
    sweepTimer_.start();
    return true;
}

// Descriptors are closed directly rather than through gone(), so no terminalChanged is emitted.
// Instead every terminal is marked offline. Terminal records and tracks survive a close and a
// later listen. Queued erases from earlier gone() calls find nothing to erase.
void Jt808Listener::close() {
    sweepTimer_.stop();
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    for (auto& [id, c] : connections_)
        if (c->fd >= 0)
            ::close(c->fd);
    connections_.clear();
    delete notifier_;
    notifier_ = nullptr;
    if (epoll_ >= 0)
        ::close(epoll_);
    epoll_ = -1;
    for (auto& t : terminals_)
        t.online = false;
}

quint16 Jt808Listener::port() const {
    return server_ ? server_->serverPort() : 0;
}

// The descriptor is closed at once when the connection limit is reached or epoll refuses it; both
// cases count as refused. The socket is made non-blocking because readFrom, send and flush rely on
// EAGAIN instead of waiting.
void Jt808Listener::accept(qintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    if (static_cast<int>(connections_.size()) >= config_.limits.maxConnections) {
        ++counts_.refused;
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>(sessionConfig_);
    c->id = nextId_++;
    c->fd = fd;
    c->peer = peerOf(fd);
    c->startedMs = c->lastBytesMs = nowMs();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    // The id, not a pointer, is the epoll data, so an event that arrives after its connection is
    // erased simply finds nothing in connections_.
    ev.data.u64 = c->id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ++counts_.refused;
        ::close(fd);
        return;
    }
    ++counts_.accepted;
    connections_.emplace(c->id, std::move(c));
}

// Polls with a zero timeout in batches of 256. A full batch means more events may be waiting, so
// it polls again; a shorter batch means the set is drained.
void Jt808Listener::onEvents() {
    epoll_event events[256];
    for (;;) {
        const int n = ::epoll_wait(epoll_, events, 256, 0);
        for (int k = 0; k < n; ++k) {
            const auto it = connections_.find(events[k].data.u64);
            if (it == connections_.end() || it->second->closing)
                continue;
            auto& c = *it->second;
            // Queued replies are flushed before reading, so older replies leave ahead of those the
            // new bytes produce.
            if (events[k].events & EPOLLOUT)
                flush(c);
            // Hang-ups and errors also go to readFrom, where recv returns 0 or an error and gone()
            // follows.
            if (!c.closing && (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
                readFrom(c);
        }
        if (n < 256)
            return;
    }
}

// The epoll set is level-triggered, so data left after four rounds is reported again on the next
// wake-up.
void Jt808Listener::readFrom(Connection& c) {
    // A few reads at most, so one busy terminal does not hold the others up; epoll comes back.
    for (int round = 0; round < 4 && !c.closing; ++round) {
        const auto got = ::recv(c.fd, readBuffer_.data(), readBuffer_.size(), 0);
        // A read of 0 means the peer closed its side.
        if (got == 0)
            return gone(c);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            return gone(c);
        }
        const auto t = nowMs();
        c.lastBytesMs = t;
        const std::span<const std::uint8_t> bytes(readBuffer_.data(), std::size_t(got));
        if (rawLog_)
            rawLog_->write("in", c.peer,
                           QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                   qsizetype(bytes.size())));
        // out_ is one buffer shared by all connections; it is emptied before each session call so
        // that handle sees only that call's output.
        out_.clear();
        // The session's frame count before and after tells whether this chunk completed any valid
        // frame.
        const auto framesBefore = c.session.counts().frames;
        c.session.receive(bytes, t, out_);
        const auto framesAfter = c.session.counts().frames;
        if (framesAfter != framesBefore) {
            c.lastFrameMs = t;
            c.badInARow = 0;
        }
        counts_.frames += framesAfter - framesBefore;
        handle(c, out_, t);
        // A short read means the socket has nothing more for now.
        if (std::size_t(got) < readBuffer_.size())
            return;
    }
}

// The order matters. Replies go first. The terminal record is updated from the session before
// reports reach report(). The bad-frame limit is checked after this call's reports are handled,
// and the logout close comes last. badInARow changes only when something happened: any report
// resets it to 0, otherwise bad frames add to it. For example, 3 earlier plus 2 now with no report
// gives 5.
void Jt808Listener::handle(Connection& c, tracker::SessionOutput& out, qint64 t) {
    send(c, out.replies);
    const auto& phone = c.session.phone();
    const QString number = phone ? QString::fromStdString(phone->number()) : QString();
    if (phone) {
        if (auto* terminal = terminalFor(number, QString::fromStdString(phone->digits()))) {
            terminal->online = true;
            terminal->peer = c.peer;
            terminal->edition = QString::fromStdString(c.session.edition());
            terminal->auth = c.session.auth();
            if (const auto& r = c.session.registration())
                terminal->plate = QString::fromStdString(r->plate);
        }
    }
    int bad = 0;
    for (auto& p : out.problems) {
        using K = tracker::Problem::Kind;
        auto* terminal = phone ? terminalFor(number, {}) : nullptr;
        // Malformed frames are charged to the terminal once its phone number is known, otherwise
        // to the listener's unidentified count.
        if (p.kind == K::BadFrame || p.kind == K::Oversize || p.kind == K::BadBody) {
            ++bad;
            ++counts_.badFrames;
            if (terminal)
                ++terminal->badFrames;
            else
                ++counts_.unidentifiedBadFrames;
        } else if (p.kind == K::Unsupported && terminal) {
            ++terminal->unsupported;
        }
        emit problem(c.peer, QString::fromStdString(p.message));
    }
    if (bad > 0 || !out.reports.empty())
        c.badInARow = out.reports.empty() ? c.badInARow + bad : 0;
    for (auto& r : out.reports)
        report(c, std::move(r), t);
    if (phone)
        emit terminalChanged(number);
    if (c.badInARow >= config_.limits.maxBadFramesInARow)
        return drop(c, &Jt808Counts::closedBadFrames, QStringLiteral("连续收到坏帧，连接已关闭"));
    // After a logout the connection closes once the reply has gone. If nothing is queued, send()
    // above has already written it, so the connection closes now; otherwise flush closes it when
    // the queue drains.
    if (out.loggedOut && !c.closing) {
        c.closeWhenSent = true; // once the logout's reply has gone
        if (c.unsent.empty())
            gone(c);
    }
}

// Writes directly only when nothing is already queued, so bytes never overtake earlier ones.
// Whatever the socket does not take is queued. EPOLLOUT is added only when the queue goes from
// empty to non-empty, since it is already set otherwise.
void Jt808Listener::send(Connection& c, const std::vector<std::uint8_t>& frames) {
    if (frames.empty() || c.closing)
        return;
    if (rawLog_)
        rawLog_->write("out", c.peer,
                       QByteArray::fromRawData(reinterpret_cast<const char*>(frames.data()),
                                               qsizetype(frames.size())));
    std::size_t sent = 0;
    if (c.unsent.empty()) {
        const auto n = ::send(c.fd, frames.data(), frames.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return gone(c);
        sent = n > 0 ? std::size_t(n) : 0;
    }
    if (sent == frames.size())
        return;
    const bool wasEmpty = c.unsent.empty();
    c.unsent.insert(c.unsent.end(), frames.begin() + std::ptrdiff_t(sent), frames.end());
    // A terminal that stops reading makes the queue grow, so past maxUnsentBytes the connection is
    // dropped.
    if (qint64(c.unsent.size()) > config_.limits.maxUnsentBytes)
        return drop(c, &Jt808Counts::closedUnread, QStringLiteral("终端不读应答，连接已关闭"));
    if (wasEmpty) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLOUT;
        ev.data.u64 = c.id;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    }
}

// Sends until the queue empties or the socket is full. Once empty, it either completes a logout
// close or removes EPOLLOUT, since a level-triggered writable socket would otherwise wake the loop
// constantly.
void Jt808Listener::flush(Connection& c) {
    while (!c.unsent.empty()) {
        const auto n = ::send(c.fd, c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            return gone(c);
        }
        c.unsent.erase(c.unsent.begin(), c.unsent.begin() + n);
    }
    if (c.closeWhenSent)
        return gone(c);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = c.id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
}

// Looks up by the number exactly as given; digits is stored only when the record is created. When
// the table is full, the offline terminal with the smallest lastReceivedAtMs is evicted; a
// terminal that never reported has 0 there and goes first. When every terminal is online it
// returns nullptr, and callers must handle that.
Jt808Terminal* Jt808Listener::terminalFor(const QString& number, const QString& digits) {
    auto it = terminals_.find(number);
    if (it != terminals_.end())
        return &*it;
    if (terminals_.size() >= config_.limits.maxTerminals) {
        // Forget the offline terminal heard from longest ago; when all are online, keep counting
        // this one on the listener only.
        auto oldest = terminals_.end();
        for (auto t = terminals_.begin(); t != terminals_.end(); ++t)
            if (!t->online &&
                (oldest == terminals_.end() || t->lastReceivedAtMs < oldest->lastReceivedAtMs))
                oldest = t;
        if (oldest == terminals_.end())
            return nullptr;
        // The evicted track's points leave the global count, so trimTracks keeps an accurate
        // total.
        trackPoints_ -= qsizetype(oldest->track.size());
        terminals_.erase(oldest);
    }
    Jt808Terminal t;
    t.number = number;
    t.phoneDigits = digits;
    return &*terminals_.insert(number, std::move(t));
}

// Builds a Jt808Report and emits it even when no terminal record could be made. The time is read
// in the terminal's zone, looked up by the number without leading zeros or taken from the default.
// lateMs is arrival time minus the report's UTC. A position of exactly 0,0 counts as none.
void Jt808Listener::report(Connection& c, tracker::Report&& r, qint64 t) {
    ++counts_.reports;
    Jt808Report out;
    out.number = QString::fromStdString(r.phone.number());
    out.phoneDigits = QString::fromStdString(r.phone.digits());
    out.peer = c.peer;
    out.kind = r.kind;
    out.auth = r.auth;
    out.replySerial = r.replySerial;
    out.receivedAtMs = t;
    Jt808Terminal* terminal = terminalFor(out.number, out.phoneDigits);
    const QString key = numberWithoutZeros(out.number);
    const int zone = config_.terminalZoneMinutes.value(key, config_.defaultZoneMinutes);
    const auto datum = config_.terminalDatum.value(key, config_.defaultDatum);
    out.location = std::move(r.location);
    auto& l = out.location;
    if (l.timeValid) {
        l.utcMs = tracker::utcMsOf(l.time, zone);
        out.reportUtcMs = l.utcMs;
        out.lateMs = t - l.utcMs;
    }
    if (l.positionValid && !(l.latitude == 0 && l.longitude == 0)) {
        const geodesy::Position raw{l.longitude, l.latitude};
        const auto w = geodesy::convert(datum, geodesy::Datum::Wgs84, geodesy::Model::Service, raw);
        const auto b = geodesy::convert(datum, geodesy::Datum::Bd09, geodesy::Model::Service, raw);
        // Both converted positions or neither are set, so later code can take bd09 whenever wgs84
        // is present.
        if (w && b) {
            out.wgs84 = *w;
            out.bd09 = *b;
        }
    }
    out.alarms = toQt(tracker::alarmNames(l.alarm));
    out.states = toQt(tracker::statusNames(l.status));
    if (terminal) {
        out.plate = terminal->plate;
        out.edition = terminal->edition;
        // A report counts as back-fill when the session marks it so, or when its time is earlier
        // than the latest time already seen from this terminal.
        out.backFill = r.kind == tracker::ReportKind::BackFill ||
                       (out.reportUtcMs != 0 && terminal->latestUtcMs != 0 &&
                        out.reportUtcMs < terminal->latestUtcMs);
        ++terminal->reports;
        if (out.backFill)
            ++terminal->backFill;
        if (!out.backFill) {
            // Intervals are measured only between live reports that are not back-fill. The mean is
            // a running mean: gaps of 10000 and 20000 give 10000, then 10000 + (20000 − 10000) / 2
            // = 15000. The minimum takes the first gap, since intervals is still 0 then.
            if (terminal->lastReceivedAtMs != 0 && r.kind == tracker::ReportKind::Live) {
                const qint64 gap = t - terminal->lastReceivedAtMs;
                terminal->minIntervalMs =
                    terminal->intervals == 0 ? gap : std::min(terminal->minIntervalMs, gap);
                terminal->maxIntervalMs = std::max(terminal->maxIntervalMs, gap);
                terminal->meanIntervalMs +=
                    (gap - terminal->meanIntervalMs) / double(++terminal->intervals);
            }
            terminal->lastReceivedAtMs = t;
            if (out.reportUtcMs != 0)
                terminal->latestUtcMs = out.reportUtcMs;
            terminal->latest = out;
        }
        if (out.wgs84 && out.reportUtcMs != 0) {
            Jt808TrackPoint p{out.reportUtcMs, *out.wgs84, *out.bd09, l.fixed()};
            auto& track = terminal->track;
            // upper_bound keeps the track sorted by report time, and a point with an equal time
            // goes after the existing ones. Back-fill points land in their place in time, not at
            // the end.
            const auto at =
                std::upper_bound(track.begin(), track.end(), p.utcMs,
                                 [](qint64 v, const Jt808TrackPoint& q) { return v < q.utcMs; });
            track.insert(at, p);
            ++trackPoints_;
            // Each track keeps at most trackLength points, dropping the oldest.
            while (static_cast<int>(track.size()) > config_.limits.trackLength) {
                track.pop_front();
                --trackPoints_;
            }
            if (trackPoints_ > config_.limits.maxTrackPoints)
                trimTracks();
        }
    }
    emit reported(out);
}

// Cuts down to 99% of maxTrackPoints, taking the oldest points of the longest track each pass.
// Each cut is the smaller of the excess and half that track, and at least 1. With a maximum of
// 100000 the target is 99000; at 100001 points the excess is 1001, and a longest track of 5000
// loses 1001 in one pass. A longest track of 1000 would lose 500, then the scan repeats.
void Jt808Listener::trimTracks() {
    // A hundredth at a time, so the scan for the longest is rare.
    const auto target = config_.limits.maxTrackPoints - config_.limits.maxTrackPoints / 100;
    while (trackPoints_ > target) {
        auto longest = terminals_.begin();
        for (auto t = terminals_.begin(); t != terminals_.end(); ++t)
            if (t->track.size() > longest->track.size())
                longest = t;
        const auto cut = std::min<qsizetype>(
            qsizetype(longest->track.size()),
            std::max<qsizetype>(1, std::min<qsizetype>(trackPoints_ - target,
                                                       qsizetype(longest->track.size()) / 2)));
        longest->track.erase(longest->track.begin(), longest->track.begin() + cut);
        trackPoints_ -= cut;
    }
}

// Repeated calls do nothing once closing is set. The socket leaves the epoll set before it is
// closed. The terminal is marked offline only if its recorded peer is this connection's, so a
// terminal that has already reconnected on another socket stays online.
void Jt808Listener::gone(Connection& c) {
    if (c.closing)
        return;
    c.closing = true;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    if (const auto& phone = c.session.phone()) {
        auto t = terminals_.find(QString::fromStdString(phone->number()));
        if (t != terminals_.end() && t->peer == c.peer) {
            t->online = false;
            emit terminalChanged(t->number);
        }
    }
    // Forgotten on the next turn of the loop, so whoever holds `c` now may finish with it.
    const auto id = c.id;
    QMetaObject::invokeMethod(
        this, [this, id] { connections_.erase(id); }, Qt::QueuedConnection);
}

// reason selects the counter to raise, for example &Jt808Counts::closedSilent. Does nothing for a
// connection already closing.
void Jt808Listener::drop(Connection& c, quint64 Jt808Counts::*reason, const QString& why) {
    if (c.closing)
        return;
    ++(counts_.*reason);
    emit problem(c.peer, why);
    gone(c);
}

// The ids are copied first and each one is looked up again, so the loop does not walk connections_
// while handle and drop run and emit signals.
void Jt808Listener::sweep() {
    const auto t = nowMs();
    const auto& lim = config_.limits;
    std::vector<quint64> ids;
    ids.reserve(connections_.size());
    for (const auto& [id, c] : connections_)
        if (!c->closing)
            ids.push_back(id);
    for (const auto id : ids) {
        const auto it = connections_.find(id);
        if (it == connections_.end() || it->second->closing)
            continue;
        auto& c = *it->second;
        out_.clear();
        // tick lets the session produce replies or problems from time alone; these go through the
        // same handle as received bytes.
        c.session.tick(t, out_);
        if (!out_.replies.empty() || !out_.problems.empty())
            handle(c, out_, t);
        if (c.closing)
            continue;
        // At most one drop per connection per sweep, checked in this order. The first-frame and
        // authentication limits count from the connection's start, and the idle limit from the
        // last bytes received.
        if (c.lastFrameMs == 0 && t - c.startedMs >= lim.firstFrameTimeout.count())
            drop(c, &Jt808Counts::closedSilent, QStringLiteral("连接后一直没有合法的帧，已关闭"));
        else if (c.session.auth() == tracker::AuthState::None &&
                 t - c.startedMs >= lim.authTimeout.count())
            drop(c, &Jt808Counts::closedUnauthenticated, QStringLiteral("连接未鉴权超时，已关闭"));
        else if (t - c.lastBytesMs >= lim.idleTimeout.count())
            drop(c, &Jt808Counts::closedSilent, QStringLiteral("连接静默超时，已关闭"));
    }
}

// Matches numbers with leading zeros ignored and uses the first open connection found. Returns
// false when none matches or when the session declines to build the query.
bool Jt808Listener::queryPosition(const QString& number) {
    const auto wanted = numberWithoutZeros(number.trimmed());
    for (auto& [id, c] : connections_) {
        const auto& phone = c->session.phone();
        if (!phone || c->closing ||
            numberWithoutZeros(QString::fromStdString(phone->number())) != wanted)
            continue;
        out_.clear();
        if (!c->session.queryPosition(out_))
            return false;
        send(*c, out_.replies);
        return true;
    }
    return false;
}

// The number is trimmed and stripped of leading zeros before the lookup.
const Jt808Terminal* Jt808Listener::terminal(const QString& number) const {
    const auto it = terminals_.find(numberWithoutZeros(number.trimmed()));
    return it == terminals_.end() ? nullptr : &*it;
}

QStringList Jt808Listener::terminalNumbers() const {
    return terminals_.keys();
}

} // namespace corlune::feed
