#include "TrackerFleetPresenter.h"

#include "WebBrowserHost.h"

#include <QDateTime>
#include <QPointer>

#include <exception>

namespace corlune {

namespace {

using namespace std::chrono_literals;

// Twice a second: the list's ages and the markers keep up with the eye, and 5,000 terminals
// reporting every second cost the window one update of them each, not 5,000.
constexpr std::chrono::milliseconds kInterval = 500ms;
// A page busy with a crowd answers late; one that is gone is replaced, and says so.
constexpr std::chrono::milliseconds kAnswerPatience = 30s;
// As many as the listener remembers: a crowd of numbers that come and go cannot grow the list.
constexpr qsizetype kMaxRows = 20'000;

// A JSON string: quotes, backslashes and control characters escaped, and the two line
// separators that older scripts would not take inside a literal.
void appendString(QString& out, const QString& text) {
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const auto u = c.unicode();
        if (u == '"' || u == '\\') {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20 || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
}

} // namespace

QString fleetUpdateScript(const std::vector<const feed::Jt808FleetRow*>& rows,
                          const QString& device, qint64 nowMs) {
    QString json;
    json.reserve(64 + qsizetype(rows.size()) * 96);
    json += QStringLiteral("{\"now\":%1,\"device\":").arg(nowMs);
    appendString(json, device);
    json += QStringLiteral(",\"rows\":[");
    bool first = true;
    for (const auto* r : rows) {
        if (!first)
            json += QLatin1Char(',');
        first = false;
        // [number, plate, online, last, reports, back-fill, min, mean, max, alarms, lng, lat,
        //  fixed]
        json += QLatin1Char('[');
        appendString(json, r->number);
        json += QLatin1Char(',');
        appendString(json, r->plate);
        json += QStringLiteral(",%1,%2,%3,%4,%5,%6,%7,")
                    .arg(r->online ? 1 : 0)
                    .arg(r->lastReceivedAtMs)
                    .arg(r->reports)
                    .arg(r->backFill)
                    .arg(r->minIntervalMs)
                    .arg(r->meanIntervalMs)
                    .arg(r->maxIntervalMs);
        appendString(json, r->alarms);
        if (r->bd09)
            json += QStringLiteral(",%1,%2,").arg(r->bd09->x, 0, 'f', 7).arg(r->bd09->y, 0, 'f', 7);
        else
            json += QStringLiteral(",null,null,");
        json += r->fixed ? QLatin1Char('1') : QLatin1Char('0');
        json += QLatin1Char(']');
    }
    json += QStringLiteral("]}");
    return QStringLiteral("(function(u){var f=window.corluneFleet;return f?f.update(u):-1;})(") +
           json + QLatin1Char(')');
}

TrackerFleetPresenter::TrackerFleetPresenter(feed::Jt808Fleet* fleet, WebBrowserHost* host,
                                             QObject* parent)
    : QObject(parent)
    , fleet_(fleet)
    , host_(host) {
    timer_.setInterval(kInterval);
    connect(&timer_, &QTimer::timeout, this, &TrackerFleetPresenter::take);
    timer_.start();
    answerTimer_.setSingleShot(true);
    answerTimer_.setInterval(kAnswerPatience);
    connect(&answerTimer_, &QTimer::timeout, this, [this] { unanswered_ = 0; });
    if (host_)
        connect(host_, &WebBrowserHost::pageLoaded, this, [this] {
            // A new document knows no terminal yet.
            unanswered_ = 0;
            answerTimer_.stop();
            for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
                owed_.insert(it.key());
            pageDevice_.clear();
        });
}

void TrackerFleetPresenter::take() {
    try {
        for (auto& row : fleet_->takeRows()) {
            const auto number = row.number;
            rows_.insert(number, std::move(row));
            owed_.insert(number);
        }
        device_ = fleet_->deviceNumber();
        if (rows_.size() > kMaxRows) {
            auto oldest = rows_.end();
            for (auto it = rows_.begin(); it != rows_.end(); ++it)
                if (!it->online &&
                    (oldest == rows_.end() || it->lastReceivedAtMs < oldest->lastReceivedAtMs))
                    oldest = it;
            if (oldest != rows_.end()) {
                owed_.remove(oldest.key());
                rows_.erase(oldest);
            }
        }
        send();
    } catch (const std::exception&) {
        // The rows stay owed; the next turn sends them.
    }
}

void TrackerFleetPresenter::send() {
    if (!host_ || !host_->view() || unanswered_ != 0)
        return;
    // The ages on the page count from the rows' times, so an update with no row is needed only
    // when the device changed.
    if (owed_.isEmpty() && device_ == pageDevice_)
        return;
    std::vector<const feed::Jt808FleetRow*> rows;
    rows.reserve(std::size_t(owed_.size()));
    for (const auto& number : owed_)
        if (const auto it = rows_.constFind(number); it != rows_.cend())
            rows.push_back(&*it);
    const auto script = fleetUpdateScript(rows, device_, QDateTime::currentMSecsSinceEpoch());
    owed_.clear();
    pageDevice_ = device_;
    const auto id = ++lastId_;
    unanswered_ = id;
    answerTimer_.start();
    host_->runPageScript(script, [self = QPointer(this), id](const QVariant&) {
        if (self)
            self->onAnswer(id);
    });
}

void TrackerFleetPresenter::onAnswer(quint64 id) {
    if (id != unanswered_)
        return;
    unanswered_ = 0;
    answerTimer_.stop();
}

} // namespace corlune
