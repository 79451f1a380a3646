#include "DeviceFeedPresenter.h"

#include "FeedPageScript.h"
#include "FixSummary.h"
#include "WebBrowserHost.h"

#include <QLineEdit>

#include <exception>

namespace corlune {

namespace {

constexpr std::size_t kTrackLimit = 10000;

QString sixDecimals(double value) {
    return QString::number(value, 'f', 6);
}

void setIfChanged(QLineEdit* field, const QString& text) {
    if (field && field->text() != text)
        field->setText(text);
}

} // namespace

DeviceFeedPresenter::DeviceFeedPresenter(const feed::FeedAddress& address, Fields fields,
                                         WebBrowserHost* host, QObject* parent)
    : QObject(parent)
    , feed_(std::make_unique<feed::DeviceFeed>(address))
    , fields_(fields)
    , host_(host) {
    connect(feed_.get(), &feed::DeviceFeed::fixUpdated, this, &DeviceFeedPresenter::onFix);
    connect(feed_.get(), &feed::DeviceFeed::statusChanged, this, &DeviceFeedPresenter::onStatus);
    feed_->start();
}

DeviceFeedPresenter::~DeviceFeedPresenter() = default;

void DeviceFeedPresenter::onFix(const feed::FeedFix& fix) {
    try {
        if (fix.fix.position) {
            setIfChanged(fields_.gpsLongitude, sixDecimals(fix.fix.position->longitude));
            setIfChanged(fields_.gpsLatitude, sixDecimals(fix.fix.position->latitude));
        }
        if (fix.bd09) {
            setIfChanged(fields_.baiduLongitude, sixDecimals(fix.bd09->x));
            setIfChanged(fields_.baiduLatitude, sixDecimals(fix.bd09->y));
            if (fix.newPoint) {
                track_.emplace_back(fix.bd09->x, fix.bd09->y);
                if (track_.size() > kTrackLimit)
                    track_.pop_front();
            }
        }
        sendToPage(fix.newPoint && fix.bd09);
    } catch (const std::exception&) {
        // A fix that cannot be shown is skipped; the next one comes within a second.
    }
}

void DeviceFeedPresenter::onStatus(const feed::FeedStatus& status) {
    try {
        const auto text = feed::feedStatusText(status);
        if (text == statusText_)
            return;
        statusText_ = text;
        sendToPage(false);
    } catch (const std::exception&) {
    }
}

void DeviceFeedPresenter::sendToPage(bool newPoint) {
    if (!host_)
        return;
    FeedPageUpdate update;
    update.status = statusText_;
    if (const auto& latest = feed_->latest()) {
        const auto& fix = *latest;
        update.hasFix = fix.fix.kind != formats::FixKind::None && fix.bd09.has_value();
        if (fix.bd09)
            update.point = QPointF(fix.bd09->x, fix.bd09->y);
        if (fix.lastBd09)
            update.last = QPointF(fix.lastBd09->x, fix.lastBd09->y);
        update.newPoint = newPoint;
        update.summary = feed::fixSummaryText(fix.fix);
        update.fixAtMs = fix.receivedAtMs;
        update.lastFixAtMs = fix.lastPositionAtMs;
    }
    // A page opened after the track began (a new "定位") gets the whole track once.
    const auto kept = track_.size();
    host_->runPageScript(feedUpdateScript(update), [this, kept](const QVariant& answer) {
        bool ok = false;
        const auto pageLength = answer.toLongLong(&ok);
        if (!ok || pageLength < 0 || std::size_t(pageLength) >= kept || kept < 2)
            return;
        host_->runPageScript(feedTrackScript({track_.begin(), track_.end()}));
    });
}

} // namespace corlune
