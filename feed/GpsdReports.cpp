/*
 * Folds gpsd's JSON reports, one line at a time, into a single fix record kept across calls. TPV
 * replaces the kind, position, altitude, speed, course and time. SKY updates the DOPs and the
 * satellite sky, and GST replaces the position deviations. Each call returns which class it
 * applied. A malformed line or an ERROR report comes back as a reason and leaves the record
 * unchanged. The sky is held per system in skyBySystem_, so a SKY report that lists only some
 * systems does not blank the others.
 */
#include "GpsdReports.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>
#include <set>

namespace corlune::feed {

namespace {

using formats::FixKind;
using formats::GnssSystem;

// gnssid of SKY's satellites: 0 GPS, 1 SBAS, 2 Galileo, 3 BeiDou, 4 IMES, 5 QZSS, 6 GLONASS,
// 7 NavIC.
GnssSystem systemOfGnssId(int gnssId) {
    switch (gnssId) {
    case 0:
        return GnssSystem::Gps;
    case 2:
        return GnssSystem::Galileo;
    case 3:
        return GnssSystem::Beidou;
    case 5:
        return GnssSystem::Qzss;
    case 6:
        return GnssSystem::Glonass;
    case 7:
        return GnssSystem::Navic;
    default:
        return GnssSystem::Unknown;
    }
}

// TPV's mode (0 unknown, 1 no fix, 2 2D, 3 3D) and status (2 DGPS, 3 RTK fixed, 4 RTK float).
FixKind kindOf(int mode, int status) {
    // Mode 0 or 1 means no fix whatever the status. The status picks the differential kinds, and
    // otherwise the mode decides. Examples: mode 3 with status 3 gives RtkFixed, mode 2 with
    // status 1 gives Fix2D, and mode 1 with status 2 gives None.
    if (mode < 2)
        return FixKind::None;
    switch (status) {
    case 2:
        return FixKind::Dgps;
    case 3:
        return FixKind::RtkFixed;
    case 4:
        return FixKind::RtkFloat;
    default:
        return mode == 2 ? FixKind::Fix2D : FixKind::Fix3D;
    }
}

// A key that is missing, not a number or not finite reads as absent, so assigning the result
// clears the field when gpsd omits it.
std::optional<double> number(const QJsonObject& o, const char* key) {
    const auto v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

} // namespace

std::expected<GpsdReports::Report, QString> GpsdReports::addLine(QByteArrayView line) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::unexpected(QStringLiteral("gpsd 的回复不是 JSON 对象"));
    const auto o = doc.object();
    const auto cls = o.value(QLatin1String("class")).toString();
    if (cls.isEmpty())
        return std::unexpected(QStringLiteral("gpsd 的回复缺少 class"));
    if (cls == QLatin1String("ERROR"))
        return std::unexpected(
            QStringLiteral("gpsd 报错：%1").arg(o.value(QLatin1String("message")).toString()));
    if (cls == QLatin1String("TPV")) {
        const int mode = o.value(QLatin1String("mode")).toInt(0);
        // A missing mode counts as 0 (no fix). A missing status counts as 1, which falls through
        // to the mode's plain 2D or 3D.
        const int status = o.value(QLatin1String("status")).toInt(1);
        current_.kind = kindOf(mode, status);
        const auto lat = number(o, "lat");
        const auto lon = number(o, "lon");
        // The position is cleared on every TPV and set again only with a fix and both coordinates
        // within ±90 and ±180.
        current_.position.reset();
        if (current_.kind != FixKind::None && lat && lon && std::fabs(*lat) <= 90 &&
            std::fabs(*lon) <= 180)
            current_.position = formats::NmeaPosition{*lat, *lon};
        // Sea-level altitude is used when given, else plain alt.
        current_.altitudeMetres = number(o, "altMSL");
        if (!current_.altitudeMetres)
            current_.altitudeMetres = number(o, "alt");
        current_.speedKnots.reset();
        if (const auto speed = number(o, "speed"))
            current_.speedKnots = *speed * 3600 / 1852; // metres per second
        current_.courseDegrees = number(o, "track");
        // The time is cleared first. A missing or unparsable time leaves utcMillis empty but keeps
        // the previous date.
        current_.utcMillis.reset();
        const auto time =
            QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
        if (time.isValid()) {
            const auto utc = time.toUTC();
            current_.utcMillis = utc.time().msecsSinceStartOfDay();
            current_.date =
                formats::NmeaDate{utc.date().year(), utc.date().month(), utc.date().day()};
        }
        return Report::Tpv;
    }
    if (cls == QLatin1String("SKY")) {
        // Each DOP is overwritten only when present, so a SKY without one keeps the last value.
        if (const auto hdop = number(o, "hdop"))
            current_.hdop = hdop;
        if (const auto pdop = number(o, "pdop"))
            current_.pdop = pdop;
        if (const auto vdop = number(o, "vdop"))
            current_.vdop = vdop;
        const auto satellites = o.value(QLatin1String("satellites"));
        // gpsd sends SKY without a list between full sky views; keep the counts then.
        if (!satellites.isArray())
            return Report::Sky;
        // Sets of ids count each satellite once per system, however many signal entries list it.
        std::array<std::set<int>, 7> seen, used;
        std::map<std::pair<int, int>, formats::SatelliteView> sky;
        for (const auto& entry : satellites.toArray()) {
            const auto sat = entry.toObject();
            const int prn = sat.value(QLatin1String("PRN")).toInt(0);
            const auto gnssId = sat.value(QLatin1String("gnssid"));
            // gnssid decides the system when present, otherwise the PRN alone. svid, defaulting to
            // the PRN, is the id within the system.
            const auto system = gnssId.isDouble() ? systemOfGnssId(gnssId.toInt())
                                                  : formats::systemOfSatellite(prn);
            const auto index = static_cast<std::size_t>(system);
            const int id = sat.value(QLatin1String("svid")).toInt(prn);
            seen[index].insert(id);
            const bool isUsed = sat.value(QLatin1String("used")).toBool();
            if (isUsed)
                used[index].insert(id);
            // A satellite is listed once for each signal heard: one entry of the sky, used when
            // any of its signals is, at its strongest.
            auto& view = sky[{static_cast<int>(index), id}];
            view.system = system;
            view.id = id;
            view.used = view.used || isUsed;
            const auto whole = [&](const char* key) -> std::optional<int> {
                const auto v = number(sat, key);
                return v ? std::optional<int>(static_cast<int>(std::lround(*v))) : std::nullopt;
            };
            // Elevation and azimuth keep the first value found among the satellite's entries.
            if (!view.elevationDegrees)
                view.elevationDegrees = whole("el");
            if (!view.azimuthDegrees)
                view.azimuthDegrees = whole("az");
            // gpsd writes 0 for a signal it does not track.
            if (const auto ss = whole("ss");
                ss && *ss > 0 && (!view.snrDbHz || *ss > *view.snrDbHz))
                view.snrDbHz = ss;
        }
        // gpsd reports the sky again as each talker's GSV cycle completes, each report listing
        // only the systems gathered so far in the receiver's epoch: a system it leaves out
        // keeps what it had, and is forgotten only when several reports in a row leave it out.
        for (std::size_t i = 0; i < skyBySystem_.size(); ++i) {
            auto& held = skyBySystem_[i];
            if (!seen[i].empty()) {
                held.satellites.clear();
                held.count = {static_cast<int>(used[i].size()), static_cast<int>(seen[i].size())};
                held.reportsMissing = 0;
            } else if (++held.reportsMissing > kSkyReportsMissingKept) {
                held = {};
            }
        }
        // The map is ordered by (system, id), so each system's list comes out sorted by id.
        for (const auto& [key, view] : sky)
            skyBySystem_[static_cast<std::size_t>(key.first)].satellites.push_back(view);
        // The record's sky and counts are rebuilt from every held system. satellitesUsed is
        // therefore the sum over all systems, including those kept from earlier reports.
        current_.satellites.clear();
        int usedTotal = 0;
        for (std::size_t i = 0; i < skyBySystem_.size(); ++i) {
            const auto& held = skyBySystem_[i];
            current_.satellites.insert(current_.satellites.end(), held.satellites.begin(),
                                       held.satellites.end());
            current_.systems[i] = held.count;
            usedTotal += held.count.used;
        }
        current_.satellitesUsed = usedTotal;
        return Report::Sky;
    }
    if (cls == QLatin1String("GST")) {
        // GST replaces all three values, so a deviation it omits clears the old one.
        current_.sigmaLatitudeMetres = number(o, "lat");
        current_.sigmaLongitudeMetres = number(o, "lon");
        current_.sigmaAltitudeMetres = number(o, "alt");
        return Report::Gst;
    }
    // An unrecognised class still counts as success and leaves the record untouched.
    return Report::Other;
}

} // namespace corlune::feed
