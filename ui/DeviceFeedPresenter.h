#pragma once

#include "DeviceFeed.h"

#include <QObject>
#include <QPointF>

#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

class QLineEdit;
class WebBrowserHost;

namespace corlune {

/// The window's side of the live device: each fix fills the GPS fields (WGS-84) and the Baidu
/// fields (BD-09) and goes to the map page, which moves the marker, grows the track, shows the
/// summary line and publishes the position as after a drag.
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
                        QObject* parent = nullptr);
    ~DeviceFeedPresenter() override;

    feed::DeviceFeed& feed() { return *feed_; }
    /// The track kept for pages opened later: the last 10,000 fixes, BD-09.
    std::size_t trackLength() const { return track_.size(); }

private:
    void onFix(const feed::FeedFix& fix);
    void onStatus(const feed::FeedStatus& status);
    void sendToPage(bool newPoint);

    std::unique_ptr<feed::DeviceFeed> feed_;
    Fields fields_;
    WebBrowserHost* host_;
    std::deque<QPointF> track_;
    QString statusText_;
};

} // namespace corlune
