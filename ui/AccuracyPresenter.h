#pragma once

#include "LiveAccuracy.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <expected>

class WebBrowserHost;

namespace corlune {

/// The window's side of the live device's accuracy: every device fix joins the figures at once
/// (LiveAccuracy, O(log n)), and the map page gets the figures line, the reference marker and
/// the new errors of the scatter plot at most five times a second, with one update unanswered
/// at most, and once a second while nothing changes (the wait for a first fix counts on). The
/// page's answer says where its reference marker was dropped, which sets the reference.
class AccuracyPresenter : public QObject {
    Q_OBJECT
public:
    explicit AccuracyPresenter(WebBrowserHost* host, QObject* parent = nullptr);

    const LiveAccuracy& accuracy() const { return accuracy_; }
    /// As LiveAccuracy::setReference; the page shows the new reference with its next update.
    std::expected<void, QString> setReference(const ReferencePoint& point, ReferenceOrigin origin);

    void addFix(const feed::FeedFix& fix);
    void addStatus(const feed::FeedStatus& status);

    /// The status line's words for a reference just set.
    static QString referenceNotice(const ReferencePoint& point);

signals:
    /// The page's marker set the reference (or was refused): what the status line says.
    void referenceMessage(const QString& message);

private:
    void tick();
    void send();
    void onAnswer(quint64 id, const QVariant& answer, qint64 expectedNext);

    LiveAccuracy accuracy_;
    WebBrowserHost* host_;
    QTimer tick_;
    QElapsedTimer sinceSent_;
    bool due_ = true;
    std::optional<feed::FeedStatus::State> state_;
    /// The reference whose errors the page holds, and the number of the first it lacks.
    quint64 pageSerial_ = 0;
    qint64 pageNext_ = 0;
    quint64 unanswered_ = 0;
    quint64 lastId_ = 0;
    QTimer patience_;
};

} // namespace corlune
