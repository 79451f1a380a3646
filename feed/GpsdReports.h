#pragma once

// gpsd's JSON reports (gpsd_json(5)): TPV for the fix, SKY for the satellites, turned into the
// same fix record the NMEA reader gives, so the window treats both alike.

#include "NmeaFix.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <expected>
#include <vector>

namespace corlune::feed {

/// The command that starts the stream of reports.
inline constexpr char kGpsdWatchCommand[] = "?WATCH={\"enable\":true,\"json\":true}\n";

class GpsdReports {
public:
    enum class Report { Tpv, Sky, Gst, Other };

    /// Reads one line of gpsd's output. Other classes (VERSION, DEVICES, WATCH, ...) are Other.
    /// Refused: a line that is not a JSON object with a "class", and an ERROR report (its message).
    std::expected<Report, QString> addLine(QByteArrayView line);

    /// The latest TPV with the latest SKY's sky and GST's deviations. The position only in 2D or 3D
    /// mode.
    const formats::NmeaFix& current() const { return current_; }

private:
    formats::NmeaFix current_;
    // The sky as the SKY reports have built it, by system (GnssSystem's index).
    struct HeldSystem {
        std::vector<formats::SatelliteView> satellites;
        formats::SatelliteCount count;
        int reportsMissing = 0;
    };
    static constexpr int kSkyReportsMissingKept = 12;
    std::array<HeldSystem, 7> skyBySystem_;
};

} // namespace corlune::feed
