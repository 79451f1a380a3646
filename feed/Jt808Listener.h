#pragma once

#include "Datum.h"
#include "Session.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTcpServer;
class QSocketNotifier;

// The JT/T 808 platform end on TCP: terminals connect, each connection gets a session of the
// tracker library, replies go back at once, and every position report becomes a signal.
// QTcpServer accepts; the connections are plain non-blocking descriptors in one epoll set that
// Qt's loop watches through a single notifier (Qt 6.4's dispatcher polls every watched socket at
// each wake-up: with QTcpSocket per terminal, 5,000 terminals took 77 % of a core and 135 ms at
// p99, against 11 % and 5 ms so). Everything runs on the thread that owns the listener.
//
// Limits (Jt808Limits, defaults):
//  - connections: 10,000 at once (a connection over that is closed on arrival and counted);
//  - per connection: one frame being cut (at most 2,090 bytes), the subpackage store (4 messages,
//    256 KiB), 64 KiB of replies the terminal has not read (more closes it);
//  - silence: a connection with no valid frame in 60 s from its start, or nothing for 180 s
//    later (three missed heartbeats of the usual 60 s), or not authenticated 120 s after it
//    started, is closed; so is one that sends 64 bad frames in a row;
//  - terminals remembered: 20,000 (the offline one heard from longest ago is forgotten first);
//    track per terminal: 10,000 points, and 2,000,000 in all (about 100 MB): the oldest points
//    of the longest track go first.
// Positions are WGS-84 unless the terminal's datum (default or per terminal) says GCJ-02 or BD-09;
// each report carries WGS-84 and BD-09 (the datum engine, service model). Report times are read
// in the terminal's zone (GMT+8 unless set). A report that comes in a back-fill batch, or whose
// own time is older than the terminal's latest, is marked backFill: it goes into the track in
// time order and does not move the terminal.
namespace corlune::feed {

struct Jt808Limits {
    int maxConnections = 10'000;
    qint64 maxUnsentBytes = 64 * 1024;
    std::chrono::milliseconds firstFrameTimeout{60'000};
    std::chrono::milliseconds idleTimeout{180'000};
    std::chrono::milliseconds authTimeout{120'000};
    int maxBadFramesInARow = 64;
    int maxTerminals = 20'000;
    int trackLength = 10'000;
    qsizetype maxTrackPoints = 2'000'000;
    tracker::ReassemblyLimits reassembly;
};

struct Jt808Config {
    QByteArray authKey; ///< the key of the codes this platform issues; see AuthCode.h
    geodesy::Datum defaultDatum = geodesy::Datum::Wgs84;
    QHash<QString, geodesy::Datum> terminalDatum; ///< by number without leading zeros
    int defaultZoneMinutes = 8 * 60;
    QHash<QString, int> terminalZoneMinutes;
    QString rawLogFolder; ///< empty: no raw log
    Jt808Limits limits;
};

/// The settings this listener reads (see the README's table): Jt808AuthKeyFile, Jt808Datum,
/// [Jt808TerminalDatum], Jt808TimeZone, [Jt808TerminalTimeZone], Jt808RawLogFolder. The key
/// file is made once (32 random bytes in hex, mode 0600) when it does not exist yet, beside the
/// settings file unless Jt808AuthKeyFile names another place.
std::expected<Jt808Config, QString> jt808ConfigFromSettings(QSettings& settings);

/// "+08:00", "-03:30", "+8", "UTC" to minutes east of UTC; nullopt for anything else.
std::optional<int> parseZone(const QString& text);

struct Jt808TrackPoint {
    qint64 utcMs = 0;
    geodesy::Position wgs84; ///< x longitude, y latitude
    geodesy::Position bd09;
    bool fixed = false;
};

struct Jt808Report {
    QString number; ///< phone without leading zeros (or the IMEI of a binary field)
    QString phoneDigits;
    QString peer;
    QString plate;
    QString edition;
    tracker::ReportKind kind = tracker::ReportKind::Live;
    tracker::AuthState auth = tracker::AuthState::None;
    tracker::Location location;
    std::uint16_t replySerial = 0; ///< a query answer's query serial
    bool backFill = false;
    qint64 reportUtcMs = 0; ///< 0 when the report's time cannot be read
    qint64 receivedAtMs = 0;
    qint64 lateMs = 0; ///< received less the report's own time
    std::optional<geodesy::Position> wgs84;
    std::optional<geodesy::Position> bd09;
    QStringList alarms; ///< in Chinese
    QStringList states;
};

struct Jt808Terminal {
    QString number;
    QString phoneDigits;
    QString plate;
    QString edition;
    tracker::AuthState auth = tracker::AuthState::None;
    bool online = false;
    QString peer;
    qint64 lastReceivedAtMs = 0;
    qint64 latestUtcMs = 0; ///< own time of the latest report that moved it
    std::optional<Jt808Report> latest;
    quint64 reports = 0;
    quint64 backFill = 0;
    quint64 badFrames = 0; ///< frames and bodies refused, noise, oversize
    quint64 unsupported = 0;
    qint64 minIntervalMs = 0, maxIntervalMs = 0;
    double meanIntervalMs = 0;
    quint64 intervals = 0;
    std::deque<Jt808TrackPoint> track; ///< in time order
};

struct Jt808Counts {
    quint64 accepted = 0;
    quint64 refused = 0; ///< over the connection limit
    quint64 closedSilent = 0;
    quint64 closedUnauthenticated = 0;
    quint64 closedBadFrames = 0;
    quint64 closedUnread = 0;
    quint64 frames = 0;
    quint64 badFrames = 0; ///< every bad frame, the terminal's known or not
    quint64 unidentifiedBadFrames = 0;
    quint64 reports = 0;
};

class Jt808RawLog;

class Jt808Listener : public QObject {
    Q_OBJECT
public:
    explicit Jt808Listener(Jt808Config config, QObject* parent = nullptr);
    ~Jt808Listener() override;

    /// Port 0 picks a free one (see port()). False with errorString() when it cannot listen.
    bool listen(const QString& host, quint16 port);
    void close();
    quint16 port() const;
    QString errorString() const { return error_; }

    /// Sends 0x8201 to the terminal (number with or without leading zeros); false when it is not
    /// connected.
    bool queryPosition(const QString& number);

    int connections() const { return static_cast<int>(connections_.size()); }
    const Jt808Counts& counts() const { return counts_; }
    const Jt808Terminal* terminal(const QString& number) const;
    QStringList terminalNumbers() const;

signals:
    void reported(const corlune::feed::Jt808Report& report);
    void terminalChanged(const QString& number);
    void problem(const QString& peer, const QString& message);

private:
    struct Connection;
    void accept(qintptr descriptor);
    void onEvents();
    void readFrom(Connection& c);
    void flush(Connection& c);
    void gone(Connection& c);
    void sweep();
    void handle(Connection& c, tracker::SessionOutput& out, qint64 nowMs);
    void send(Connection& c, const std::vector<std::uint8_t>& frames);
    void report(Connection& c, tracker::Report&& r, qint64 nowMs);
    Jt808Terminal* terminalFor(const QString& number, const QString& digits);
    void trimTracks();
    void drop(Connection& c, quint64 Jt808Counts::*reason, const QString& why);

    Jt808Config config_;
    tracker::SessionConfig sessionConfig_;
    QTcpServer* server_ = nullptr;
    int epoll_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    quint64 nextId_ = 1;
    std::unordered_map<quint64, std::unique_ptr<Connection>> connections_;
    std::array<std::uint8_t, 64 * 1024> readBuffer_{};
    QHash<QString, Jt808Terminal> terminals_;
    std::unique_ptr<Jt808RawLog> rawLog_;
    Jt808Counts counts_;
    QTimer sweepTimer_{this}; // a child, so it moves with the listener to another thread
    qsizetype trackPoints_ = 0;
    QString error_;
    tracker::SessionOutput out_;
};

} // namespace corlune::feed

Q_DECLARE_METATYPE(corlune::feed::Jt808Report)
