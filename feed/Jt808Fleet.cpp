/*
 * Runs a JT/T 808 listener on its own thread and tracks which terminal the window follows, plus
 * helpers that match a terminal by name and format one as a text line. Jt808Fleet is the caller's
 * side: its public calls are queued onto Jt808FleetWorker, which owns the listener and reacts to
 * its reported and terminalChanged signals. The worker sends the chosen device's track, latest
 * report and online state through the fleet's signals. It also leaves one row per changed terminal
 * in a mutex-guarded table, which takeRows drains in one go. The chosen number is copied under the
 * same mutex, so deviceNumber() can be read from any thread.
 */
#include "Jt808Fleet.h"

#include "Names.h"

#include <QMutexLocker>
#include <QStringList>

namespace corlune::feed {

namespace {

// Strips leading zeros but keeps the last character: "000123" gives "123", and "0000" gives "0".
QString withoutLeadingZeros(const QString& number) {
    qsizetype k = 0;
    while (k + 1 < number.size() && number[k] == QLatin1Char('0'))
        ++k;
    return number.mid(k);
}

} // namespace

// A name picks a terminal by its number, with leading zeros ignored on both sides, or by an exact
// plate match. For example, "123" matches number "000123". A blank name picks nothing.
bool namesTerminal(const QString& name, const QString& number, const QString& plate) {
    const auto given = name.trimmed();
    if (given.isEmpty())
        return false;
    return withoutLeadingZeros(given) == withoutLeadingZeros(number) ||
           (!plate.isEmpty() && given == plate);
}

QString jt808DeviceLine(const Jt808Report& r, bool online) {
    const auto& l = r.location;
    QStringList parts;
    parts << r.number;
    if (!r.plate.isEmpty())
        parts << r.plate;
    if (!r.edition.isEmpty())
        parts << QStringLiteral("JT/T 808-%1").arg(r.edition);
    parts << QString::fromUtf8(tracker::authStateName(r.auth).data(),
                               qsizetype(tracker::authStateName(r.auth).size()));
    parts << (l.fixed() ? QStringLiteral("定位") : QStringLiteral("未定位"));
    if (const auto systems = tracker::systemsUsed(l.status); !systems.empty())
        parts << QString::fromStdString(systems);
    if (l.satellites)
        parts << QStringLiteral("卫星 %1").arg(*l.satellites);
    if (l.signal)
        parts << QStringLiteral("信号 %1").arg(*l.signal);
    parts << QStringLiteral("%1 km/h %2°").arg(l.speedKmh, 0, 'f', 1).arg(l.direction);
    if (l.mileageKm)
        parts << QStringLiteral("里程 %1 km").arg(*l.mileageKm, 0, 'f', 1);
    if (l.timeValid) {
        const auto& t = l.time;
        parts << QStringLiteral("时间 %1-%2-%3 %4:%5:%6")
                     .arg(t.year)
                     .arg(t.month, 2, 10, QLatin1Char('0'))
                     .arg(t.day, 2, 10, QLatin1Char('0'))
                     .arg(t.hour, 2, 10, QLatin1Char('0'))
                     .arg(t.minute, 2, 10, QLatin1Char('0'))
                     .arg(t.second, 2, 10, QLatin1Char('0'));
        // Lateness is shown in seconds with one decimal: lateMs 2500 reads as 2.5.
        parts << QStringLiteral("迟到 %1 秒").arg(double(r.lateMs) / 1000.0, 0, 'f', 1);
    } else {
        parts << QStringLiteral("时间无效");
    }
    if (!r.alarms.isEmpty())
        parts << r.alarms.join(QStringLiteral("、"));
    if (!online)
        parts << QStringLiteral("离线");
    return parts.join(QStringLiteral(" · "));
}

// Everything here runs on the fleet's thread, beside the listener it owns.
class Jt808FleetWorker : public QObject {
public:
    // listener_ is a child of the worker, so it moves to the fleet's thread with the worker and is
    // deleted with it.
    Jt808FleetWorker(Jt808Fleet* fleet, Jt808Config config, ListenAddress address)
        : fleet_(fleet)
        , address_(std::move(address))
        , listener_(new Jt808Listener(std::move(config), this)) {
        // Both signals come from the listener's own thread, so these run at once, in order.
        connect(listener_, &Jt808Listener::reported, this,
                [this](const Jt808Report& r) { onReported(r); });
        connect(listener_, &Jt808Listener::terminalChanged, this,
                [this](const QString& number) { onTerminalChanged(number); });
    }

    void start() {
        // Closing first lets start() be called again to rebind. The outcome goes out through
        // listening(), with the listener's error text on failure.
        listener_->close();
        const bool ok = listener_->listen(address_.host, address_.port);
        emit fleet_->listening(ok, ok ? QString() : listener_->errorString());
    }

    void stop() { listener_->close(); }

    void choose(const QString& name) {
        // The name is kept so that later reports can switch to the wanted terminal once it
        // appears.
        wanted_ = name.trimmed();
        QString pick;
        // Searches the known terminals for one the name picks. Without a match, it falls back to
        // the latest terminal that sent a live report.
        if (!wanted_.isEmpty())
            for (const auto& number : listener_->terminalNumbers())
                if (const auto* t = listener_->terminal(number);
                    t && namesTerminal(wanted_, t->number, t->plate)) {
                    pick = t->number;
                    break;
                }
        if (pick.isEmpty())
            pick = latest_;
        device_.clear(); // chosen again, it is sent again whole
        // With no pick, device_ stays empty, and the next report to arrive picks its terminal.
        if (!pick.isEmpty())
            setDevice(pick);
    }

    void query() {
        // With no chosen device nothing is sent, and queried() carries the empty number with
        // false.
        const bool sent = !device_.isEmpty() && listener_->queryPosition(device_);
        emit fleet_->queried(device_, sent);
    }

private:
    void onReported(const Jt808Report& r) {
        // Back-filled reports do not make a terminal the latest live one.
        if (!r.backFill)
            latest_ = r.number;
        // Switches when nothing is chosen, or when this report's terminal matches the wanted name
        // and the current device does not. setDevice then sends the terminal's track and latest
        // report in place of this one.
        if (device_.isEmpty() ||
            (r.number != device_ && namesTerminal(wanted_, r.number, r.plate) &&
             !namesTerminal(wanted_, device_, plateOf(device_)))) {
            setDevice(r.number);
            return;
        }
        if (r.number != device_)
            return;
        // A back-filled report only marks the track, which goes out whole on the device's next
        // terminalChanged.
        if (r.backFill)
            trackDirty_ = true;
        else
            emit fleet_->deviceReported(r);
    }

    // Every change refreshes that terminal's row. Only the chosen device also gets its pending
    // track and any change of online state.
    void onTerminalChanged(const QString& number) {
        const auto* t = listener_->terminal(number);
        if (!t)
            return;
        Jt808FleetRow row;
        row.number = t->number;
        row.plate = t->plate;
        row.online = t->online;
        row.lastReceivedAtMs = t->lastReceivedAtMs;
        row.reports = t->reports;
        row.backFill = t->backFill;
        row.minIntervalMs = t->minIntervalMs;
        // The mean is rounded to the nearest millisecond by adding 0.5 before truncation.
        row.meanIntervalMs = qint64(t->meanIntervalMs + 0.5);
        row.maxIntervalMs = t->maxIntervalMs;
        if (t->latest) {
            row.alarms = t->latest->alarms.join(QStringLiteral("、"));
            // A row counts as fixed only with both a fix and a BD-09 position to place it.
            row.fixed = t->latest->location.fixed() && t->latest->bd09.has_value();
            row.bd09 = t->latest->bd09;
        }
        // Without a position now, the marker stays where the terminal was last seen.
        if (!row.bd09 && !t->track.empty())
            row.bd09 = t->track.back().bd09;
        fleet_->putRow(std::move(row));
        if (number != device_)
            return;
        if (trackDirty_) {
            trackDirty_ = false;
            emit fleet_->deviceTrack(trackOf(*t));
        }
        if (t->online != deviceOnline_) {
            deviceOnline_ = t->online;
            emit fleet_->deviceOnline(number, t->online);
        }
    }

    // The whole track first, then its latest report: the window's track then ends where the
    // report puts the device.
    void setDevice(const QString& number) {
        // device_ is copied under the fleet's mutex so that deviceNumber() on another thread sees
        // it. trackDirty_ resets because the whole track is sent below.
        device_ = number;
        trackDirty_ = false;
        {
            QMutexLocker lock(&fleet_->mutex_);
            fleet_->device_ = number;
        }
        const auto* t = listener_->terminal(number);
        // For a number the listener does not know, only the choice is recorded and nothing is
        // sent.
        if (!t)
            return;
        emit fleet_->deviceTrack(trackOf(*t));
        deviceOnline_ = t->online;
        emit fleet_->deviceOnline(number, t->online);
        if (t->latest)
            emit fleet_->deviceReported(*t->latest);
    }

    QString plateOf(const QString& number) const {
        const auto* t = listener_->terminal(number);
        return t ? t->plate : QString();
    }

    static Jt808DeviceTrack trackOf(const Jt808Terminal& t) {
        return {t.number, std::vector<Jt808TrackPoint>(t.track.begin(), t.track.end())};
    }

    Jt808Fleet* fleet_;
    ListenAddress address_;
    Jt808Listener* listener_;
    QString wanted_;
    QString device_;
    QString latest_;
    bool deviceOnline_ = false;
    bool trackDirty_ = false;
};

Jt808Fleet::Jt808Fleet(Jt808Config config, ListenAddress address, QObject* parent)
    : QObject(parent) {
    // Registration lets these types travel through signals queued across threads.
    qRegisterMetaType<Jt808Report>();
    qRegisterMetaType<Jt808DeviceTrack>();
    worker_ = new Jt808FleetWorker(this, std::move(config), std::move(address));
    worker_->moveToThread(&thread_);
    // The worker is deleted on its own thread once that thread finishes.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("jt808"));
    thread_.start();
}

Jt808Fleet::~Jt808Fleet() {
    // wait() returns only after the thread has finished, so the worker never uses its fleet
    // pointer after this.
    thread_.quit();
    thread_.wait();
}

void Jt808Fleet::start() {
    // Each call is queued onto the worker's thread, so worker state is touched only there and the
    // calls run in the order made.
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->start(); }, Qt::QueuedConnection);
}

void Jt808Fleet::stop() {
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->stop(); }, Qt::QueuedConnection);
}

void Jt808Fleet::chooseDevice(const QString& name) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, name] { w->choose(name); }, Qt::QueuedConnection);
}

void Jt808Fleet::queryDevice() {
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->query(); }, Qt::QueuedConnection);
}

void Jt808Fleet::putRow(Jt808FleetRow row) {
    // Rows are keyed by number, so a terminal that changes twice before takeRows leaves only its
    // newest row. rowsWaiting() is emitted only for the first row after each take.
    bool announce = false;
    {
        QMutexLocker lock(&mutex_);
        const auto number = row.number;
        waiting_.insert(number, std::move(row));
        announce = !announced_;
        announced_ = true;
    }
    // Emitted outside the lock, so a directly connected handler can call takeRows without
    // deadlocking on the mutex.
    if (announce)
        emit rowsWaiting();
}

std::vector<Jt808FleetRow> Jt808Fleet::takeRows() {
    QHash<QString, Jt808FleetRow> taken;
    {
        QMutexLocker lock(&mutex_);
        // Swapping empties the table in one step under the lock. Resetting announced_ lets the
        // next putRow announce again.
        taken.swap(waiting_);
        announced_ = false;
    }
    std::vector<Jt808FleetRow> out;
    out.reserve(std::size_t(taken.size()));
    // The rows come out in the hash's order, not in arrival order.
    for (auto& row : taken)
        out.push_back(std::move(row));
    return out;
}

QString Jt808Fleet::deviceNumber() const {
    QMutexLocker lock(&mutex_);
    return device_;
}

} // namespace corlune::feed
