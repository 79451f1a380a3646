#pragma once

#include "Jt808Fleet.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <vector>

class WebBrowserHost;

namespace corlune {

/// Script for the map page's tracker part (window.corluneFleet.update): the rows given, which
/// terminal is the device, and this machine's time. Rows go as arrays of plain values, in JSON,
/// so that no text of a terminal is ever read as script; the page answers how many terminals it
/// knows, or -1 when it has no such part.
QString fleetUpdateScript(const std::vector<const feed::Jt808FleetRow*>& rows,
                          const QString& device, qint64 nowMs);

/// The JT/T 808 terminals on the map page: a marker each and a line each in its list. What the
/// page is sent is bounded however many terminals report how often: rows are taken from the
/// fleet at most twice a second, each terminal once with its latest state, and the page has at
/// most one update unanswered; a page opened anew gets every row.
class TrackerFleetPresenter : public QObject {
    Q_OBJECT
public:
    TrackerFleetPresenter(feed::Jt808Fleet* fleet, WebBrowserHost* host, QObject* parent = nullptr);

    /// Terminals known to the window (as the page will be told).
    qsizetype terminals() const { return rows_.size(); }

private:
    void take();
    void send();
    void onAnswer(quint64 id);

    feed::Jt808Fleet* fleet_;
    WebBrowserHost* host_;
    QHash<QString, feed::Jt808FleetRow> rows_;
    QSet<QString> owed_; ///< rows the page has not been sent as they are
    QString device_;
    QString pageDevice_;
    QTimer timer_;
    QTimer answerTimer_;
    quint64 unanswered_ = 0;
    quint64 lastId_ = 0;
};

} // namespace corlune
