#pragma once

// The fix of one receiver epoch, put together from the sentences a receiver sends for it:
// position and quality from RMC, GGA, GLL or GNS, satellites used from GSA (by its NMEA 4.10
// system ID, else by talker, else by satellite number), satellites seen from GSV cycles.

#include "NmeaSentence.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace corlune::formats {

// Fix is a position fix whose dimension the epoch does not give: RMC, GLL and GNS mode letters
// say how a fix was made, not whether it is 2D or 3D, which only GSA (or GGA's quality) tells.
enum class FixKind { None, Fix, Fix2D, Fix3D, Dgps, RtkFixed, RtkFloat };

struct SatelliteCount {
    int used = 0;
    int seen = 0;
};

/// One satellite of the sky: where it stands, how strong it is heard and whether the fix uses it.
struct SatelliteView {
    GnssSystem system = GnssSystem::Unknown;
    int id = 0; ///< its number within its system, as GSV (or gpsd's svid) gives it
    std::optional<int> elevationDegrees;
    std::optional<int> azimuthDegrees;
    std::optional<int> snrDbHz; ///< the strongest of its signals; absent when none is tracked
    bool used = false;
};

struct NmeaFix {
    std::optional<int> utcMillis; ///< milliseconds since midnight UTC
    std::optional<NmeaDate> date; ///< the last date an RMC gave
    FixKind kind = FixKind::None;
    /// Only when the receiver says it has a fix: a position in an epoch that any of its
    /// sentences calls invalid is not reported.
    std::optional<NmeaPosition> position;
    std::optional<double> altitudeMetres;
    std::optional<double> hdop;
    std::optional<int> satellitesUsed; ///< GGA's or GNS's total
    std::optional<double> speedKnots;
    std::optional<double> courseDegrees;
    /// Indexed by GnssSystem.
    std::array<SatelliteCount, 7> systems{};
    /// The sky of the last complete GSV cycles (or gpsd's SKY), by system then number; the
    /// dilutions of the last GSA, and the deviations of the last GST, in metres.
    std::vector<SatelliteView> satellites;
    std::optional<double> pdop;
    std::optional<double> vdop;
    std::optional<double> sigmaLatitudeMetres;
    std::optional<double> sigmaLongitudeMetres;
    std::optional<double> sigmaAltitudeMetres;
};

/// GGA's quality number as a fix kind (0 none, 2 DGPS, 4 RTK fixed, 5 RTK float, else by the
/// dimension GSA last gave).
FixKind fixKindOfQuality(int quality, int gsaFixType);

/// Feed it every decoded sentence of a stream in order. An epoch is the run of sentences whose
/// position sentences carry the same UTC time; GSA and GSV, which carry none, belong to the
/// epoch in progress and their counts last until newer ones arrive.
class NmeaFixAssembler {
public:
    struct Update {
        /// The sentence was RMC, GGA, GLL or GNS: current() has news of position or quality.
        bool positionSentence = false;
        /// The previous epoch, once a position sentence of a later time has begun a new one.
        std::optional<NmeaFix> completedEpoch;
    };

    Update add(const NmeaTyped& sentence);
    /// The epoch in progress, with the satellite counts known so far.
    const NmeaFix& current() const { return current_; }
    /// A GST: its deviations stay on every fix until the next one.
    void addGst(const NmeaGst& gst);
    /// The epoch in progress, if any position sentence began one; for the end of a log.
    std::optional<NmeaFix> finish();

private:
    void beginEpoch(std::optional<int> utcMillis);
    void settle();
    void addGsa(const std::string& talker, const NmeaGsa& gsa);
    void addGsv(const std::string& talker, const NmeaGsv& gsv);

    NmeaFix current_;
    bool epochOpen_ = false;
    bool epochInvalid_ = false;
    // The strongest source of quality seen this epoch: GGA 3, GNS 2, RMC/GLL 1.
    int qualityRank_ = 0;
    FixKind rankedKind_ = FixKind::None;
    std::optional<NmeaPosition> epochPosition_;
    int gsaFixType_ = 0;
    std::optional<NmeaDate> date_;
    std::array<std::set<int>, 7> usedThisEpoch_;
    std::array<bool, 7> usedTouched_{};
    std::array<int, 7> usedShown_{};
    // Satellites of GSV cycles, by system and signal: the cycle being read and the last complete.
    std::map<std::pair<int, int>, std::set<int>> gsvReading_;
    std::map<std::pair<int, int>, std::set<int>> gsvComplete_;
    // The sky in detail: each cycle's satellites as read and as last complete, the numbers used
    // as last shown, and what the fixes carry of GSA's dilutions and GST's deviations.
    void rebuildSky();
    std::map<std::pair<int, int>, std::vector<NmeaSatelliteInView>> gsvDetailReading_;
    std::map<std::pair<int, int>, std::vector<NmeaSatelliteInView>> gsvDetailComplete_;
    std::array<std::set<int>, 7> usedIdsShown_;
    std::vector<SatelliteView> sky_;
    std::optional<double> pdop_;
    std::optional<double> vdop_;
    std::optional<NmeaGst> gst_;
};

} // namespace corlune::formats
