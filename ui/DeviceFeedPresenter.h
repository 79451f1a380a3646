#pragma once

#include "AccuracyPresenter.h"
#include "DeviceFeed.h"
#include "FeedPageScript.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class WebBrowserHost;

namespace corlune {

class TrackerFleetPresenter;

/// The window's side of the live device: fixes fill the GPS fields (WGS-84) and the Baidu fields
/// (BD-09) and go to the map page, which moves the marker, grows the track, shows the summary
/// line and publishes the position as after a drag.
///
/// Every fix joins the track, but the fields and the page follow at most ten times a second, and
/// the page has at most one update unanswered: each update carries the latest state and all the
/// track's points since the one before, so a receiver faster than the page costs neither memory
/// nor a lagging marker, and loses no point of the track.
class DeviceFeedPresenter : public QObject {
    Q_OBJECT
public:
    struct Fields {
        QLineEdit* gpsLongitude;
        QLineEdit* gpsLatitude;
        QLineEdit* baiduLongitude;
        QLineEdit* baiduLatitude;
    };

    DeviceFeedPresenter(const feed::FeedAddress& address, Fields fields, WebBrowserHost* host,
                        QObject* parent = nullptr, feed::Jt808Config jt808 = {});
    ~DeviceFeedPresenter() override;

    feed::DeviceFeed& feed() { return *feed_; }

    /// Where the feed's state is said while no map page is open (the window's status line): the
    /// source's state, the fix kind, and whether the fields are held. Said when it changes. Once
    /// a page is open its line says all this: `withdraw` is given what was said last, to take it
    /// off the status line if it still stands there, so that it does not stay, stale.
    void setStatusLine(std::function<void(const QString&)> say,
                       std::function<void(const QString& said)> withdraw);
    /// Whether the feed holds off the converter's fields: a GPS field has been edited and the
    /// focus is still in one of the four fields (typed values are not overwritten by the next
    /// fix). The fields follow the latest fix again once the focus leaves them.
    bool holdsFields() const { return held_; }
    /// Whether a fix has come that the fields have not been given yet (they follow at most ten
    /// times a second): once false, the fields show every fix so far, or hold it off.
    bool fieldsPending() const { return fieldsDue_; }
    /// The track kept for pages opened later: the last 10,000 fixes, BD-09, with its gaps.
    std::size_t trackLength() const { return track_.size(); }

    /// Every fix of the device, whatever its source, is measured against the reference here.
    AccuracyPresenter& accuracy() { return *accuracy_; }
    // ---- JT/T 808 terminals (a jt808:// address) ----
    /// Whether the feed listens for terminals (and the two calls below do anything).
    bool isTracker() const { return feed_->fleet() != nullptr; }
    /// "定位": the device is the terminal `name` names (number or plate), else the latest to
    /// report.
    void chooseDevice(const QString& name);
    /// "查询位置": 0x8201 to the device; message() tells how it went.
    void queryPosition();
    TrackerFleetPresenter* fleet() const { return fleetPage_.get(); }

signals:
    /// A line for the window's status bar.
    void message(const QString& text);

private:
    void onTrackReplaced(const std::vector<geodesy::Position>& bd09);
    void sendReplacedTrack();
    std::unique_ptr<TrackerFleetPresenter> fleetPage_;
    bool trackReplaced_ = false;
    // ---- end of JT/T 808 terminals ----

private:
    void onFix(const feed::FeedFix& fix);
    void onStatus(const feed::FeedStatus& status);
    void schedule();
    void flush();
    void showFields();
    void sendUpdate();
    void sendTrack();
    /// The page answers the number of the point after its last; `resendTrack` when one that
    /// differs from `expectedNext` is to be mended by sending the whole track.
    void onPageAnswer(quint64 id, const QVariant& answer, qint64 expectedNext, bool resendTrack);

    // The converter's fields as the user works them: whether the feed holds, and the status line.
    void watchFields();
    void updateHold();
    QString pageStatusText() const;
    void sayOnStatusLine();

    std::unique_ptr<feed::DeviceFeed> feed_;
    Fields fields_;
    WebBrowserHost* host_;
    std::deque<FeedTrackPoint> track_;
    /// Points ever added to the track; the newest has number pointCount_ - 1.
    qint64 pointCount_ = 0;
    /// The number of the first point the page has not been sent.
    qint64 pageNext_ = 0;
    QString statusText_;
    bool fieldsDue_ = false;
    bool pageDue_ = false;
    QTimer flushTimer_;
    QElapsedTimer sinceFlush_;
    /// The update the page has not answered yet, 0 for none. Given up after a while, since a
    /// page that dies or is replaced may never answer.
    quint64 unanswered_ = 0;
    quint64 lastId_ = 0;
    QTimer answerTimer_;
    bool held_ = false;
    std::function<void(const QString&)> statusLine_;
    std::function<void(const QString&)> withdrawStatusLine_;
    QString statusLineText_;

    std::unique_ptr<AccuracyPresenter> accuracy_;
    // What the page shows besides the track: where the fixes stopped, the sky as last sent
    // (empty: to be sent), and the number of the first received line the page has not had.
    void onFixForPage(const feed::FeedFix& fix);
    void addPageExtras(FeedPageUpdate& update);
    bool gapPending_ = false;
    std::optional<std::vector<FeedSatellite>> sentSky_;
    quint64 consoleNext_ = 0;
};

} // namespace corlune
