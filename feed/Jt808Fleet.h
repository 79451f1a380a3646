#pragma once

#include "FeedAddress.h"
#include "Jt808Listener.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

// The JT/T 808 terminals as the window sees them: the listener runs on a thread of its own (at
// 5,000 terminals it needs a tenth of a core, which the window's thread cannot spare), and the
// window gets from it
//  - one row per terminal that changed since it last asked (takeRows), so that a crowd costs the
//    window a bounded amount of work however often its terminals report;
//  - every report of the device, and the device's whole track when it changes other than at
//    its end (another device chosen, a back-fill or late report put into it), as queued signals.
// The device is the terminal whose number (with or without leading zeros) or plate was named at
// the last chooseDevice; while that names none heard from, the next terminal to report.
namespace corlune::feed {

/// One terminal's line of the page's list, with its marker's place.
struct Jt808FleetRow {
    QString number;
    QString plate;
    bool online = false;
    qint64 lastReceivedAtMs = 0;
    quint64 reports = 0;
    quint64 backFill = 0;
    qint64 minIntervalMs = 0;
    qint64 meanIntervalMs = 0;
    qint64 maxIntervalMs = 0;
    QString alarms; ///< the latest report's, joined with "、"
    std::optional<geodesy::Position> bd09;
    bool fixed = false; ///< the latest report had a fix
};

/// A terminal's whole track, oldest first.
struct Jt808DeviceTrack {
    QString number;
    std::vector<Jt808TrackPoint> points;
};

/// Whether `name` (as typed in the device field) names the terminal: its number with or without
/// leading zeros, or its plate.
bool namesTerminal(const QString& name, const QString& number, const QString& plate);

/// The page's line of the device: number, plate, edition, authentication, fix, systems used,
/// satellites, signal, speed and direction, mileage, the report's own time (as the terminal's
/// clock gave it) and how late it came, its alarms, and "离线" once its connection is gone.
QString jt808DeviceLine(const Jt808Report& report, bool online);

class Jt808FleetWorker;

class Jt808Fleet : public QObject {
    Q_OBJECT
public:
    Jt808Fleet(Jt808Config config, ListenAddress address, QObject* parent = nullptr);
    ~Jt808Fleet() override;

    /// Starts listening; listening() tells how it went. Again after a failure, tries again.
    void start();
    void stop();
    /// The device is chosen anew: the terminal `name` names, else the latest to report, else the
    /// next to report; later the terminal it names when that one first reports.
    void chooseDevice(const QString& name);
    /// 0x8201 to the device; queried() tells whether it went.
    void queryDevice();

    /// The rows changed since the last call (each terminal once, as it is now).
    std::vector<Jt808FleetRow> takeRows();
    /// The device's number, empty before there is one. Any thread.
    QString deviceNumber() const;

signals:
    void listening(bool ok, const QString& error);
    /// Rows wait to be taken; said once until takeRows is called.
    void rowsWaiting();
    /// A report of the device that moves it (not a back-fill).
    void deviceReported(const corlune::feed::Jt808Report& report);
    /// The device's connection came or went.
    void deviceOnline(const QString& number, bool online);
    /// The device's track, in time order, after another device was chosen or a report went
    /// into it before its end.
    void deviceTrack(const corlune::feed::Jt808DeviceTrack& track);
    /// `number` empty: there is no device to ask.
    void queried(const QString& number, bool sent);

private:
    friend class Jt808FleetWorker;
    void putRow(Jt808FleetRow row);

    QThread thread_;
    Jt808FleetWorker* worker_ = nullptr; // lives on thread_
    mutable QMutex mutex_;
    QHash<QString, Jt808FleetRow> waiting_;
    bool announced_ = false;
    QString device_;
};

} // namespace corlune::feed

Q_DECLARE_METATYPE(corlune::feed::Jt808DeviceTrack)
