#include "DeviceFeed.h"

#include "FeedSources.h"
#include "NmeaSentence.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

#include <tuple>

namespace corlune::feed {

using namespace std::chrono_literals;

DeviceFeed::DeviceFeed(FeedAddress address, QObject* parent, Jt808Config jt808)
    : QObject(parent)
    , address_(std::move(address)) {
    status_.source = describeFeedAddress(address_);
    // gpsd's SKY report lists every satellite in one line, several KiB with four systems in
    // view; an NMEA sentence is at most a few hundred bytes even from receivers that overrun 82.
    framer_ = LineFramer(address_.kind == FeedAddress::Kind::Gpsd ? 64 * 1024 : 4096);
    switch (address_.kind) {
    case FeedAddress::Kind::Serial:
        source_ = std::make_unique<SerialSource>(address_.path, address_.baud);
        status_.serialBaud = address_.baud;
        break;
    case FeedAddress::Kind::Tcp:
        source_ = std::make_unique<TcpSource>(address_.host, address_.port, QByteArray());
        break;
    case FeedAddress::Kind::Gpsd:
        source_ = std::make_unique<TcpSource>(address_.host, address_.port,
                                              QByteArray(kGpsdWatchCommand));
        break;
    case FeedAddress::Kind::NmeaFile:
        source_ = std::make_unique<ReplaySource>(address_.path, address_.speed);
        break;
    case FeedAddress::Kind::Jt808:
        fleet_ = std::make_unique<Jt808Fleet>(std::move(jt808),
                                              ListenAddress{address_.host, address_.port});
        break;
    }
    if (source_) {
        connect(source_.get(), &FeedSource::opened, this, &DeviceFeed::onOpened);
        connect(source_.get(), &FeedSource::bytesArrived, this, &DeviceFeed::onBytes);
        connect(source_.get(), &FeedSource::lost, this, [this](const QString& r) { onLost(r); });
        connect(source_.get(), &FeedSource::ended, this,
                [this](const QString& r) { onLost(r, true); });
    }
    if (fleet_) {
        connect(fleet_.get(), &Jt808Fleet::listening, this, [this](bool ok, const QString& error) {
            if (!running_)
                return;
            if (ok)
                setState(FeedStatus::State::Receiving);
            else
                onLost(QStringLiteral("无法监听：%1").arg(error));
        });
        connect(fleet_.get(), &Jt808Fleet::deviceReported, this, &DeviceFeed::onTrackerReport);
        connect(fleet_.get(), &Jt808Fleet::deviceOnline, this,
                [this](const QString&, bool online) { onTrackerOnline(online); });
        connect(fleet_.get(), &Jt808Fleet::deviceTrack, this, &DeviceFeed::onTrackerTrack);
    }

    retryTimer_.setSingleShot(true);
    setRetryInterval(5s);
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        setState(FeedStatus::State::Connecting);
        if (fleet_)
            fleet_->start();
        else
            source_->open();
    });
    silenceTimer_.setSingleShot(true);
    silenceTimer_.setInterval(10s);
    connect(&silenceTimer_, &QTimer::timeout, this, [this] {
        source_->close();
        onLost(QStringLiteral("%1 秒没有收到数据").arg(silenceTimer_.interval() / 1000.0));
    });
}

DeviceFeed::~DeviceFeed() = default;

void DeviceFeed::setRetryInterval(std::chrono::milliseconds interval) {
    retryTimer_.setInterval(interval);
    status_.retrySeconds = static_cast<int>((interval.count() + 999) / 1000);
}

void DeviceFeed::setSilenceTimeout(std::chrono::milliseconds timeout) {
    silenceTimer_.setInterval(timeout);
}

void DeviceFeed::setConnectTimeout(std::chrono::milliseconds timeout) {
    if (auto* tcp = dynamic_cast<TcpSource*>(source_.get()))
        tcp->setConnectTimeout(timeout);
}

void DeviceFeed::start() {
    running_ = true;
    setState(FeedStatus::State::Connecting);
    if (fleet_)
        fleet_->start();
    else
        source_->open();
}

void DeviceFeed::stop() {
    running_ = false;
    retryTimer_.stop();
    silenceTimer_.stop();
    if (fleet_)
        fleet_->stop();
    else
        source_->close();
}

void DeviceFeed::onOpened() {
    framer_.reset();
    status_.bytesReceived = 0;
    status_.readableLines = 0;
    status_.unreadableLines = 0;
    status_.fixesReceived = 0;
    silenceTimer_.start();
    setState(FeedStatus::State::Receiving);
}

void DeviceFeed::onBytes(const QByteArray& bytes) {
    silenceTimer_.start();
    status_.bytesReceived += static_cast<quint64>(bytes.size());
    if (address_.kind != FeedAddress::Kind::Gpsd)
        recording_.addBytes(bytes);
    const auto faults = [this] {
        return status_.checksumFailures + status_.badLines + framer_.overlongLines();
    };
    const auto faultsBefore = faults();
    const bool waiting = status_.fixesReceived == 0;
    framer_.push(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                 [this](std::string_view line) { onLine(line); });
    status_.overlongLines = framer_.overlongLines();
    status_.unreadableLines += faults() - faultsBefore;
    // One report for the whole read, however many faulty lines it held: a noisy line at
    // thousands of sentences a second must not cost a report each. Until the first fix every
    // read is news: the line counts the bytes of a source that has said nothing useful yet.
    if (faults() != faultsBefore || waiting)
        emit statusChanged(status_);
}

void DeviceFeed::onLost(const QString& reason, bool startsOver) {
    silenceTimer_.stop();
    framer_.reset();
    recording_.breakSegment();
    if (!running_)
        return;
    status_.startsOver = startsOver;
    setState(FeedStatus::State::Lost, reason);
    retryTimer_.start();
}

void DeviceFeed::onLine(std::string_view line) {
    if (line.empty())
        return;
    if (address_.kind == FeedAddress::Kind::Gpsd) {
        const auto report =
            gpsd_.addLine(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
        keepLine(line, report ? ReceivedLine::Verdict::Good : ReceivedLine::Verdict::Unreadable);
        if (!report) {
            ++status_.badLines;
            return;
        }
        ++status_.readableLines;
        if (*report != GpsdReports::Report::Other)
            publish(gpsd_.current());
        return;
    }
    // A recorded log may carry notes of its own ("# receiver, date"), which the converter keeps
    // too; from a live device such a line is noise like any other.
    if (address_.kind == FeedAddress::Kind::NmeaFile && line.front() == '#')
        return;
    // White space before a "$" is a log's indent, not noise.
    if (const auto logLine = formats::classifyNmeaLogLine(line);
        logLine.kind == formats::NmeaLogLine::Kind::Sentence)
        line = logLine.sentence;
    // Bytes before a "$" (binary messages, noise on the line) are dropped with the count kept;
    // the sentence after them is still read.
    const auto dollar = line.rfind('$');
    if (dollar == std::string_view::npos) {
        keepLine(line, ReceivedLine::Verdict::Unreadable);
        ++status_.badLines;
        return;
    }
    if (dollar > 0) {
        ++status_.badLines;
        line.remove_prefix(dollar);
    }
    const auto refused = [&](const formats::NmeaError& error) {
        switch (error.kind) {
        case formats::NmeaError::Kind::Unsupported:
            ++status_.readableLines;
            keepLine(line, ReceivedLine::Verdict::Good);
            return;
        case formats::NmeaError::Kind::Checksum:
            keepLine(line, ReceivedLine::Verdict::BadChecksum);
            ++status_.checksumFailures;
            break;
        default:
            keepLine(line, ReceivedLine::Verdict::Unreadable);
            ++status_.badLines;
            break;
        }
    };
    const auto sentence = formats::parseNmeaSentence(line);
    if (!sentence)
        return refused(sentence.error());
    // GST is the feed's alone: the error estimate that goes with the fix.
    if (sentence->type == "GST") {
        const auto gst = formats::decodeNmeaGst(*sentence);
        if (!gst)
            return refused(gst.error());
        ++status_.readableLines;
        keepLine(line, ReceivedLine::Verdict::Good);
        assembler_.addGst(*gst);
        return;
    }
    const auto typed = formats::decodeNmeaSentence(*sentence);
    if (!typed)
        return refused(typed.error());
    ++status_.readableLines;
    keepLine(line, ReceivedLine::Verdict::Good);
    if (assembler_.add(*typed).positionSentence)
        publish(assembler_.current());
}

void DeviceFeed::publish(const formats::NmeaFix& fix) {
    FeedFix out;
    out.fix = fix;
    out.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
    if (fix.position) {
        const auto bd09 =
            geodesy::convert(geodesy::Datum::Wgs84, geodesy::Datum::Bd09, geodesy::Model::Service,
                             {fix.position->longitude, fix.position->latitude});
        if (bd09)
            out.bd09 = *bd09;
        const bool moved = !lastPosition_ || lastPosition_->latitude != fix.position->latitude ||
                           lastPosition_->longitude != fix.position->longitude;
        out.newPoint = moved || fix.utcMillis != lastPointMillis_;
        lastPosition_ = fix.position;
        lastBd09_ = out.bd09;
        lastPositionAtMs_ = out.receivedAtMs;
        if (out.newPoint)
            lastPointMillis_ = fix.utcMillis;
        // An epoch's later sentences (GGA after RMC) bring its elevation and satellites.
        const formats::RecordedPoint kept{fix.position->longitude,
                                          fix.position->latitude,
                                          fixUtcMillis(fix, out.receivedAtMs),
                                          fix.altitudeMetres,
                                          fix.kind,
                                          fix.satellitesUsed,
                                          fix.hdop};
        if (fix.kind != formats::FixKind::None && out.newPoint)
            recording_.addFix(kept);
        else if (fix.kind != formats::FixKind::None)
            recording_.updateLast(kept);
    }
    // Where the fixes stopped, the saved track has a gap, not a line across.
    if (!fix.position || fix.kind == formats::FixKind::None)
        recording_.breakSegment();
    out.lastPosition = lastPosition_;
    out.lastBd09 = lastBd09_;
    out.lastPositionAtMs = lastPositionAtMs_;
    latest_ = out;
    ++status_.fixesReceived;
    emit fixUpdated(out);
}

// A tracker's report as a fix: the position (WGS-84 and BD-09 as the listener converted them
// from the terminal's datum) only with the positioned bit; a back-fill never comes here. A report
// joins the track when it is newer than the track's newest point, which the track sent with a
// newly chosen device already holds.
void DeviceFeed::onTrackerReport(const Jt808Report& r) {
    trackerLatest_ = r;
    const auto& l = r.location;
    formats::NmeaFix fix;
    const bool fixed = l.fixed() && r.wgs84 && r.bd09 && trackerOnline_;
    fix.kind = fixed ? formats::FixKind::Fix : formats::FixKind::None;
    if (r.reportUtcMs != 0) {
        const auto utc = QDateTime::fromMSecsSinceEpoch(r.reportUtcMs, QTimeZone::utc());
        fix.utcMillis = int(utc.time().msecsSinceStartOfDay());
        fix.date = formats::NmeaDate{utc.date().year(), utc.date().month(), utc.date().day()};
    }
    if (l.satellites)
        fix.satellitesUsed = *l.satellites;
    fix.altitudeMetres = l.altitudeM;
    fix.speedKnots = l.speedKmh / 1.852;
    fix.courseDegrees = l.direction;
    FeedFix out;
    out.receivedAtMs = r.receivedAtMs;
    out.summary = jt808DeviceLine(r, trackerOnline_);
    if (fixed) {
        fix.position = formats::NmeaPosition{r.wgs84->y, r.wgs84->x};
        out.bd09 = *r.bd09;
        out.newPoint = r.reportUtcMs == 0 || r.reportUtcMs > trackerPointUtcMs_;
        if (r.reportUtcMs > trackerPointUtcMs_)
            trackerPointUtcMs_ = r.reportUtcMs;
        lastPosition_ = fix.position;
        lastBd09_ = out.bd09;
        lastPositionAtMs_ = out.receivedAtMs;
    }
    out.fix = fix;
    out.lastPosition = lastPosition_;
    out.lastBd09 = lastBd09_;
    out.lastPositionAtMs = lastPositionAtMs_;
    latest_ = out;
    emit fixUpdated(out);
}

// Gone, the device keeps its place, greyed, and its line says so.
void DeviceFeed::onTrackerOnline(bool online) {
    const bool changed = online != trackerOnline_;
    trackerOnline_ = online;
    if (changed && trackerLatest_)
        onTrackerReport(Jt808Report(*trackerLatest_));
}

void DeviceFeed::onTrackerTrack(const Jt808DeviceTrack& track) {
    std::vector<geodesy::Position> bd09;
    bd09.reserve(track.points.size());
    trackerPointUtcMs_ = 0;
    for (const auto& p : track.points) {
        if (!p.fixed)
            continue;
        bd09.push_back(p.bd09);
        trackerPointUtcMs_ = std::max(trackerPointUtcMs_, p.utcMs);
    }
    if (!track.points.empty() && trackerLatest_ && trackerLatest_->number != track.number) {
        // Another device: the last one's place is not this one's.
        trackerLatest_.reset();
        lastPosition_.reset();
        lastBd09_.reset();
        lastPositionAtMs_ = 0;
    }
    emit trackReplaced(bd09);
}

void DeviceFeed::keepLine(std::string_view line, ReceivedLine::Verdict verdict) {
    const auto size = std::min<qsizetype>(static_cast<qsizetype>(line.size()), kReceivedLineBytes);
    recentLines_.push_back({QByteArray(line.data(), size), verdict});
    if (recentLines_.size() > kReceivedLinesKept)
        recentLines_.pop_front();
    ++linesReceived_;
}

void DeviceFeed::setState(FeedStatus::State state, const QString& message) {
    if (state != FeedStatus::State::Lost)
        status_.startsOver = false;
    status_.state = state;
    status_.message = message;
    emit statusChanged(status_);
}

} // namespace corlune::feed
