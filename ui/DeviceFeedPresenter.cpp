#include "DeviceFeedPresenter.h"

#include "FeedPageScript.h"
#include "FixSummary.h"
#include "TrackerFleetPresenter.h"
#include "WebBrowserHost.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace corlune {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kTrackLimit = 10000;
// At most ten updates a second: the marker keeps up with the eye, and a receiver at thousands of
// sentences a second costs the page no more than one at ten.
constexpr std::chrono::milliseconds kFlushInterval = 100ms;
constexpr std::chrono::milliseconds kAnswerPatience = 3s;

QString sixDecimals(double value) {
    return QString::number(value, 'f', 6);
}

void setIfChanged(QLineEdit* field, const QString& text) {
    if (field && field->text() != text)
        field->setText(text);
}

} // namespace

DeviceFeedPresenter::DeviceFeedPresenter(const feed::FeedAddress& address, Fields fields,
                                         WebBrowserHost* host, QObject* parent,
                                         feed::Jt808Config jt808)
    : QObject(parent)
    , feed_(std::make_unique<feed::DeviceFeed>(address, nullptr, std::move(jt808)))
    , fields_(fields)
    , host_(host)
    , accuracy_(std::make_unique<AccuracyPresenter>(host)) {
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &DeviceFeedPresenter::flush);
    answerTimer_.setSingleShot(true);
    answerTimer_.setInterval(kAnswerPatience);
    connect(&answerTimer_, &QTimer::timeout, this, [this] {
        unanswered_ = 0;
        schedule();
    });
    sinceFlush_.start();
    if (host_) {
        // A new document answers nothing of the old one's; it gets the state, and the whole
        // track, without waiting for the next fix.
        connect(host_, &WebBrowserHost::pageLoaded, this, [this] {
            unanswered_ = 0;
            answerTimer_.stop();
            sentSky_.reset();
            pageDue_ = true;
            schedule();
        });
    }
    watchFields();
    connect(feed_.get(), &feed::DeviceFeed::fixUpdated, this, &DeviceFeedPresenter::onFix);
    connect(feed_.get(), &feed::DeviceFeed::statusChanged, this, &DeviceFeedPresenter::onStatus);
    if (auto* fleet = feed_->fleet()) {
        fleetPage_ = std::make_unique<TrackerFleetPresenter>(fleet, host_);
        connect(feed_.get(), &feed::DeviceFeed::trackReplaced, this,
                &DeviceFeedPresenter::onTrackReplaced);
        connect(fleet, &feed::Jt808Fleet::queried, this, [this](const QString& number, bool sent) {
            emit message(number.isEmpty() ? QStringLiteral("还没有终端上报，无法查询位置")
                         : sent ? QStringLiteral("已向终端 %1 发送位置查询").arg(number)
                                : QStringLiteral("终端 %1 不在线，无法查询位置").arg(number));
        });
    }
    feed_->start();
}

DeviceFeedPresenter::~DeviceFeedPresenter() = default;

void DeviceFeedPresenter::setStatusLine(std::function<void(const QString&)> say,
                                        std::function<void(const QString&)> withdraw) {
    statusLine_ = std::move(say);
    withdrawStatusLine_ = std::move(withdraw);
    statusLineText_.clear();
    sayOnStatusLine();
}

void DeviceFeedPresenter::watchFields() {
    for (QLineEdit* field : {fields_.gpsLongitude, fields_.gpsLatitude})
        if (field)
            connect(field, &QLineEdit::textEdited, this, &DeviceFeedPresenter::updateHold);
    // Also when the window loses the focus to another: the window's focus widget stays, and so
    // does the hold, while the user copies from elsewhere.
    connect(qApp, &QApplication::focusChanged, this, &DeviceFeedPresenter::updateHold);
}

void DeviceFeedPresenter::updateHold() {
    const QLineEdit* gps[] = {fields_.gpsLongitude, fields_.gpsLatitude};
    const QLineEdit* all[] = {fields_.gpsLongitude, fields_.gpsLatitude, fields_.baiduLongitude,
                              fields_.baiduLatitude};
    bool edited = false;
    for (const QLineEdit* field : gps)
        edited = edited || (field && field->isModified());
    bool focused = false;
    for (const QLineEdit* field : all)
        focused = focused || (field && field->window()->focusWidget() == field);
    const bool held = edited && focused;
    if (held == held_)
        return;
    held_ = held;
    // Let go, the fields catch up with the latest fix at once.
    fieldsDue_ = !held_ && feed_->latest().has_value();
    pageDue_ = true;
    schedule();
    sayOnStatusLine();
}

namespace {

const QString kHoldText =
    QStringLiteral("暂停写入经纬度：正在编辑 GPS 经纬度，光标离开输入框后恢复");

} // namespace

QString DeviceFeedPresenter::pageStatusText() const {
    if (!held_)
        return statusText_;
    return statusText_.isEmpty() ? kHoldText : statusText_ + QStringLiteral(" · ") + kHoldText;
}

// The map page's line says all this once a page is open; before, only the status line can.
void DeviceFeedPresenter::sayOnStatusLine() {
    if (!statusLine_)
        return;
    if (host_ && host_->view()) {
        if (!statusLineText_.isEmpty() && withdrawStatusLine_)
            withdrawStatusLine_(statusLineText_);
        statusLineText_.clear();
        return;
    }
    QString text = statusText_;
    if (text.isEmpty()) {
        const auto& latest = feed_->latest();
        const auto kind = latest ? latest->fix.kind : formats::FixKind::None;
        text = kind == formats::FixKind::None
                   ? QStringLiteral("%1：无定位，经纬度保持上次的定位").arg(feed_->status().source)
                   : QStringLiteral("%1：%2，经纬度随设备的定位更新")
                         .arg(feed_->status().source, feed::fixKindText(kind));
    }
    text = QStringLiteral("实时设备 ") + text;
    if (held_)
        text += QStringLiteral("；") + kHoldText;
    if (text == statusLineText_)
        return;
    statusLineText_ = text;
    statusLine_(text);
}

void DeviceFeedPresenter::onFix(const feed::FeedFix& fix) {
    try {
        accuracy_->addFix(fix);
        if (fix.newPoint && fix.bd09) {
            track_.push_back({QPointF(fix.bd09->x, fix.bd09->y), gapPending_ && pointCount_ > 0});
            gapPending_ = false;
            ++pointCount_;
            if (track_.size() > kTrackLimit)
                track_.pop_front();
        }
        onFixForPage(fix);
        fieldsDue_ = true;
        pageDue_ = true;
        schedule();
    } catch (const std::exception&) {
        // A fix that cannot be kept is skipped; the next one comes within a second.
    }
}

void DeviceFeedPresenter::onStatus(const feed::FeedStatus& status) {
    try {
        accuracy_->addStatus(status);
        if (status.state == feed::FeedStatus::State::Lost)
            gapPending_ = true;
        auto text = feed::feedStatusText(status);
        if (text == statusText_)
            return;
        statusText_ = std::move(text);
        pageDue_ = true;
        schedule();
    } catch (const std::exception&) {
        // The line keeps what it said; the next change says it again.
    }
}

// Runs the flush at once when the last was long enough ago, else when it will have been.
void DeviceFeedPresenter::schedule() {
    if (flushTimer_.isActive() || (!fieldsDue_ && !pageDue_))
        return;
    const auto waited = std::chrono::milliseconds(sinceFlush_.elapsed());
    flushTimer_.start(waited >= kFlushInterval ? std::chrono::milliseconds(0)
                                               : kFlushInterval - waited);
}

void DeviceFeedPresenter::flush() {
    try {
        if (fieldsDue_ || (pageDue_ && unanswered_ == 0))
            sinceFlush_.restart();
        if (fieldsDue_) {
            fieldsDue_ = false;
            showFields();
        }
        sayOnStatusLine();
        if (trackReplaced_ && unanswered_ == 0 && host_ && host_->view()) {
            trackReplaced_ = false;
            sinceFlush_.restart();
            sendReplacedTrack();
        }
        if (pageDue_ && unanswered_ == 0) {
            pageDue_ = false;
            sendUpdate();
        }
    } catch (const std::exception&) {
        // An update that cannot be shown is skipped; the next fix brings the state again.
    }
}

void DeviceFeedPresenter::showFields() {
    const auto& latest = feed_->latest();
    if (!latest || held_)
        return;
    if (latest->fix.position) {
        setIfChanged(fields_.gpsLongitude, sixDecimals(latest->fix.position->longitude));
        setIfChanged(fields_.gpsLatitude, sixDecimals(latest->fix.position->latitude));
    }
    if (latest->bd09) {
        setIfChanged(fields_.baiduLongitude, sixDecimals(latest->bd09->x));
        setIfChanged(fields_.baiduLatitude, sixDecimals(latest->bd09->y));
    }
}

void DeviceFeedPresenter::sendUpdate() {
    if (!host_ || !host_->view())
        return;
    FeedPageUpdate update;
    update.status = pageStatusText();
    if (const auto& latest = feed_->latest()) {
        const auto& fix = *latest;
        update.hasFix = fix.fix.kind != formats::FixKind::None && fix.bd09.has_value();
        if (fix.bd09)
            update.point = QPointF(fix.bd09->x, fix.bd09->y);
        if (fix.lastBd09)
            update.last = QPointF(fix.lastBd09->x, fix.lastBd09->y);
        update.summary = fix.summary.isEmpty() ? feed::fixSummaryText(fix.fix) : fix.summary;
        update.fixAtMs = fix.receivedAtMs;
        update.lastFixAtMs = fix.lastPositionAtMs;
    }
    addPageExtras(update);
    // The points since the last update; past the track's length the page would drop them.
    const auto owed = std::min<qint64>(pointCount_ - pageNext_, static_cast<qint64>(track_.size()));
    update.firstPoint = pointCount_ - owed;
    update.points.assign(track_.end() - owed, track_.end());
    pageNext_ = pointCount_;
    const auto id = ++lastId_;
    unanswered_ = id;
    answerTimer_.start();
    host_->runPageScript(feedUpdateScript(update),
                         [self = QPointer(this), id, next = pointCount_](const QVariant& a) {
                             if (self)
                                 self->onPageAnswer(id, a, next, true);
                         });
}

// A page that missed points (opened after the track began, or an update lost with a renderer)
// gets the whole track once. The answers may come after the window has let this go.
void DeviceFeedPresenter::sendTrack() {
    const auto id = ++lastId_;
    unanswered_ = id;
    answerTimer_.start();
    pageNext_ = pointCount_;
    host_->runPageScript(feedTrackScript({track_.begin(), track_.end()}, pointCount_),
                         [self = QPointer(this), id, next = pointCount_](const QVariant& a) {
                             if (self)
                                 self->onPageAnswer(id, a, next, false);
                         });
}

// ---- JT/T 808 terminals ----

void DeviceFeedPresenter::chooseDevice(const QString& name) {
    if (auto* fleet = feed_->fleet())
        fleet->chooseDevice(name);
}

void DeviceFeedPresenter::queryPosition() {
    if (auto* fleet = feed_->fleet())
        fleet->queryDevice();
}

// The track is the device's own, in time order: taken whole, under numbers the page cannot
// have, and sent whole but for its newest point, which the next update brings as a fix does, so
// that the marker and the published position come with it.
void DeviceFeedPresenter::onTrackReplaced(const std::vector<geodesy::Position>& bd09) {
    try {
        track_.clear();
        const auto from = bd09.size() > kTrackLimit ? bd09.end() - kTrackLimit : bd09.begin();
        for (auto p = from; p != bd09.end(); ++p)
            track_.push_back({QPointF(p->x, p->y), false});
        pointCount_ += qint64(kTrackLimit) + 1;
        pageNext_ = pointCount_;
        trackReplaced_ = true;
        pageDue_ = true;
        schedule();
    } catch (const std::exception&) {
        // The track keeps what it had; the next replacement brings it whole.
    }
}

void DeviceFeedPresenter::sendReplacedTrack() {
    const qint64 held = track_.empty() ? 0 : 1;
    const auto id = ++lastId_;
    unanswered_ = id;
    answerTimer_.start();
    pageNext_ = pointCount_ - held;
    host_->runPageScript(feedTrackScript({track_.begin(), track_.end() - held}, pageNext_),
                         [self = QPointer(this), id, next = pageNext_](const QVariant& a) {
                             if (self)
                                 self->onPageAnswer(id, a, next, false);
                         });
}

// ---- end of JT/T 808 terminals ----

void DeviceFeedPresenter::onPageAnswer(quint64 id, const QVariant& answer, qint64 expectedNext,
                                       bool resendTrack) {
    if (id != unanswered_)
        return;
    unanswered_ = 0;
    answerTimer_.stop();
    try {
        bool ok = false;
        const auto pageNext = answer.toLongLong(&ok);
        // -1: the page has no live-device part (a position it cannot show).
        if (resendTrack && ok && pageNext >= 0 && pageNext != expectedNext && host_ &&
            host_->view()) {
            sendTrack();
            return;
        }
        schedule();
    } catch (const std::exception&) {
    }
}

// ---- The sky, the console and the track's gaps ----

namespace {

QString systemKey(formats::GnssSystem system) {
    using formats::GnssSystem;
    switch (system) {
    case GnssSystem::Gps:
        return QStringLiteral("gps");
    case GnssSystem::Beidou:
        return QStringLiteral("beidou");
    case GnssSystem::Glonass:
        return QStringLiteral("glonass");
    case GnssSystem::Galileo:
        return QStringLiteral("galileo");
    case GnssSystem::Qzss:
        return QStringLiteral("qzss");
    case GnssSystem::Navic:
        return QStringLiteral("navic");
    default:
        return QStringLiteral("other");
    }
}

QString verdictKey(feed::ReceivedLine::Verdict verdict) {
    switch (verdict) {
    case feed::ReceivedLine::Verdict::Good:
        return QStringLiteral("good");
    case feed::ReceivedLine::Verdict::BadChecksum:
        return QStringLiteral("checksum");
    case feed::ReceivedLine::Verdict::Unreadable:
        break;
    }
    return QStringLiteral("unreadable");
}

} // namespace

// A fix without a position (no fix, or not yet) ends the track's run: the next point begins
// another, not a line across the time without fixes.
void DeviceFeedPresenter::onFixForPage(const feed::FeedFix& fix) {
    if (!fix.fix.position)
        gapPending_ = true;
}

void DeviceFeedPresenter::addPageExtras(FeedPageUpdate& update) {
    if (const auto& latest = feed_->latest()) {
        std::vector<FeedSatellite> sky;
        sky.reserve(latest->fix.satellites.size());
        for (const auto& s : latest->fix.satellites)
            sky.push_back({systemKey(s.system), s.id, s.elevationDegrees, s.azimuthDegrees,
                           s.snrDbHz, s.used});
        if (sky != sentSky_) {
            update.sky = sky;
            sentSky_ = std::move(sky);
        }
    }
    // The lines since the last update, as many of them as the feed still keeps.
    const auto& lines = feed_->recentLines();
    const quint64 received = feed_->linesReceived();
    const quint64 owed =
        std::min<quint64>(received - std::min(consoleNext_, received), lines.size());
    update.firstConsoleLine = qint64(received - owed);
    for (auto it = lines.end() - qint64(owed); it != lines.end(); ++it)
        update.console.push_back({QString::fromLatin1(it->text), verdictKey(it->verdict)});
    consoleNext_ = received;
}

} // namespace corlune
