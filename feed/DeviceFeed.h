#pragma once

#include "Datum.h"
#include "FeedAddress.h"
#include "FeedRecording.h"
#include "GpsdReports.h"
#include "Jt808Fleet.h"
#include "LineFramer.h"
#include "NmeaFix.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace corlune::feed {

class FeedSource;

/// One update of the device's fix, with its BD-09 position (service model, offline).
struct FeedFix {
    formats::NmeaFix fix;
    std::optional<geodesy::Position> bd09; ///< x longitude, y latitude; with fix.position
    /// The last position the device had, and when it came: a no-fix epoch keeps the marker there.
    std::optional<formats::NmeaPosition> lastPosition;
    std::optional<geodesy::Position> lastBd09;
    qint64 lastPositionAtMs = 0; ///< milliseconds since the Unix epoch, this machine's clock
    qint64 receivedAtMs = 0;
    /// The update carries a position the track does not have yet (a new epoch or a move).
    bool newPoint = false;
    /// A tracker's state, said on the page instead of the fix's summary; empty for a receiver.
    QString summary;
};

struct FeedStatus {
    enum class State { Connecting, Receiving, Lost };
    State state = State::Connecting;
    QString source;  ///< the address, as written back by describeFeedAddress
    QString message; ///< why the source was lost, in words
    int retrySeconds = 5;
    bool startsOver = false; ///< lost because a replayed log ended: it plays again from the start
    quint64 checksumFailures = 0;
    quint64 badLines = 0; ///< not a sentence, a field that cannot be read, garbage bytes
    quint64 overlongLines = 0;
    // Since the source last opened: what says whether it speaks, and whether it speaks NMEA.
    quint64 bytesReceived = 0;
    quint64 readableLines = 0;   ///< sentences, or gpsd's reports, that could be read
    quint64 unreadableLines = 0; ///< bad checksums, unreadable and overlong lines
    quint64 fixesReceived = 0;   ///< fixes published
    int serialBaud = 0;          ///< the rate of a serial port; 0 for other sources
};

/// One line as it came from the source, for the page's console: its text (cut at
/// kReceivedLineBytes) and what the reader made of it.
struct ReceivedLine {
    enum class Verdict { Good, BadChecksum, Unreadable };
    QByteArray text;
    Verdict verdict = Verdict::Good;
};
inline constexpr std::size_t kReceivedLinesKept = 100;
inline constexpr qsizetype kReceivedLineBytes = 200;

/// A live device: opens its source, reads NMEA (or gpsd's reports), converts each position to
/// BD-09 and reports fixes and its state. Everything runs on the thread that owns it through
/// Qt's event loop; nothing blocks. A lost source is opened again after the retry interval; a
/// source silent for the silence timeout counts as lost.
///
/// A jt808:// address listens for JT/T 808 terminals instead (Jt808Fleet, with `jt808` as its
/// settings); the device's reports are its fixes, and a listener that cannot listen is the
/// source lost, tried again after the retry interval.
class DeviceFeed : public QObject {
    Q_OBJECT
public:
    explicit DeviceFeed(FeedAddress address, QObject* parent = nullptr, Jt808Config jt808 = {});
    ~DeviceFeed() override;

    void start();
    void stop();
    void setRetryInterval(std::chrono::milliseconds interval);
    void setSilenceTimeout(std::chrono::milliseconds timeout);
    void setConnectTimeout(std::chrono::milliseconds timeout);

    const FeedStatus& status() const { return status_; }
    const FeedAddress& address() const { return address_; }
    const std::optional<FeedFix>& latest() const { return latest_; }
    /// Every fix with a position and the bytes as received, for saving (see FeedRecording).
    /// gpsd's reports are not NMEA: its bytes are not kept.
    const FeedRecording& recording() const { return recording_; }

    /// The JT/T 808 terminals, for a jt808:// address; else null.
    Jt808Fleet* fleet() const { return fleet_.get(); }
    /// The last kReceivedLinesKept lines, oldest first, and how many came in all.
    const std::deque<ReceivedLine>& recentLines() const { return recentLines_; }
    quint64 linesReceived() const { return linesReceived_; }

signals:
    /// A tracker's device has a track that differs from the fixes so far (another device, or
    /// reports that went into it before its end): BD-09, oldest first.
    void trackReplaced(const std::vector<corlune::geodesy::Position>& bd09);
    /// Every fix, as it is read: a receiver's whole output may come at once.
    void fixUpdated(const corlune::feed::FeedFix& fix);
    /// At each change of state, and once per read whose lines changed the fault counts.
    void statusChanged(const corlune::feed::FeedStatus& status);

private:
    void onOpened();
    void onBytes(const QByteArray& bytes);
    void onLost(const QString& reason, bool startsOver = false);
    void onLine(std::string_view line);
    void publish(const formats::NmeaFix& fix);
    void onTrackerReport(const Jt808Report& report);
    void onTrackerOnline(bool online);
    void onTrackerTrack(const Jt808DeviceTrack& track);
    void setState(FeedStatus::State state, const QString& message = {});

    FeedAddress address_;
    std::unique_ptr<FeedSource> source_;
    LineFramer framer_;
    formats::NmeaFixAssembler assembler_;
    GpsdReports gpsd_;
    QTimer retryTimer_;
    QTimer silenceTimer_;
    FeedStatus status_;
    std::optional<FeedFix> latest_;
    std::optional<formats::NmeaPosition> lastPosition_;
    std::optional<geodesy::Position> lastBd09_;
    qint64 lastPositionAtMs_ = 0;
    std::optional<int> lastPointMillis_;
    FeedRecording recording_;
    bool running_ = false;
    std::unique_ptr<Jt808Fleet> fleet_;
    std::optional<Jt808Report> trackerLatest_;
    bool trackerOnline_ = false;
    qint64 trackerPointUtcMs_ = 0; ///< own time of the track's newest point
    void keepLine(std::string_view line, ReceivedLine::Verdict verdict);
    std::deque<ReceivedLine> recentLines_;
    quint64 linesReceived_ = 0;
};

} // namespace corlune::feed

Q_DECLARE_METATYPE(corlune::feed::FeedFix)
Q_DECLARE_METATYPE(corlune::feed::FeedStatus)
