/*
 * Assembles one fix per receiver epoch from decoded NMEA sentences. add sorts each sentence: GSA
 * and GSV update satellite counts and the sky, while position sentences open or close epochs by
 * their UTC time and compete by rank for the fix kind. GSA, GSV, GST and dates persist across
 * epochs, while position, quality and validity are reset by beginEpoch. settle recomputes the
 * derived fields of current_ after every input, so current() stays up to date between sentences.
 */
#include "NmeaFix.h"

namespace corlune::formats {

namespace {

// Receivers give RTK and differential modes as letters in RMC, GLL and GNS.
FixKind fixKindOfMode(char mode) {
    // Letters other than R, F and D give Fix, even N; validity is judged by the caller.
    switch (mode) {
    case 'R':
        return FixKind::RtkFixed;
    case 'F':
        return FixKind::RtkFloat;
    case 'D':
        return FixKind::Dgps;
    default:
        return FixKind::Fix;
    }
}

int indexOf(GnssSystem system) {
    return static_cast<int>(system);
}

} // namespace

// Quality 1 and any unlisted number fall back on the GSA type: 2 gives Fix2D, anything else Fix3D.
FixKind fixKindOfQuality(int quality, int gsaFixType) {
    switch (quality) {
    case 0:
        return FixKind::None;
    case 2:
        return FixKind::Dgps;
    case 4:
        return FixKind::RtkFixed;
    case 5:
        return FixKind::RtkFloat;
    default:
        return gsaFixType == 2 ? FixKind::Fix2D : FixKind::Fix3D;
    }
}

NmeaFixAssembler::Update NmeaFixAssembler::add(const NmeaTyped& sentence) {
    Update update;
    const auto& message = sentence.message;
    // GSA and GSV carry no time, so they never open or close an epoch, and they return an empty
    // Update.
    if (const auto* gsa = std::get_if<NmeaGsa>(&message)) {
        addGsa(sentence.talker, *gsa);
        settle();
        return update;
    }
    if (const auto* gsv = std::get_if<NmeaGsv>(&message)) {
        addGsv(sentence.talker, *gsv);
        settle();
        return update;
    }

    std::optional<int> time;
    // Any message type with a utcMillis member gives the time; one without stays in the epoch in
    // progress.
    std::visit(
        [&](const auto& m) {
            if constexpr (requires { m.utcMillis; })
                time = m.utcMillis;
        },
        message);
    if (!epochOpen_) {
        beginEpoch(time);
    } else if (time && current_.utcMillis && *time != *current_.utcMillis) {
        update.completedEpoch = current_;
        beginEpoch(time);
    } else if (time && !current_.utcMillis) {
        current_.utcMillis = time;
    }

    bool valid = false;
    int rank = 0;
    FixKind kind = FixKind::None;
    std::optional<NmeaPosition> position;
    if (const auto* gga = std::get_if<NmeaGga>(&message)) {
        valid = gga->quality != 0;
        // A provisional dimension of 3; settle turns Fix3D into Fix2D when the last GSA said 2.
        kind = fixKindOfQuality(gga->quality, 3);
        rank = 3;
        position = gga->position;
        current_.satellitesUsed = gga->satellitesUsed;
        if (gga->hdop)
            current_.hdop = gga->hdop;
        current_.altitudeMetres = gga->altitudeMetres;
    } else if (const auto* gns = std::get_if<NmeaGns>(&message)) {
        kind = FixKind::Fix;
        // GNS gives one mode letter per system: valid if any letter is not N, and the loop order
        // lets R beat F and F beat D, so modes "AR" give RtkFixed.
        for (const char m : gns->modes)
            if (m != 'N')
                valid = true;
        for (const char strongest : {'D', 'F', 'R'})
            if (gns->modes.find(strongest) != std::string::npos)
                kind = fixKindOfMode(strongest);
        rank = 2;
        position = gns->position;
        current_.satellitesUsed = gns->satellitesUsed;
        if (gns->hdop)
            current_.hdop = gns->hdop;
        current_.altitudeMetres = gns->altitudeMetres;
    } else if (const auto* rmc = std::get_if<NmeaRmc>(&message)) {
        valid = rmc->valid;
        kind = fixKindOfMode(rmc->mode);
        rank = 1;
        position = rmc->position;
        current_.speedKnots = rmc->speedKnots;
        current_.courseDegrees = rmc->courseDegrees;
        if (rmc->date)
            date_ = rmc->date;
    } else if (const auto* gll = std::get_if<NmeaGll>(&message)) {
        valid = gll->valid;
        kind = fixKindOfMode(gll->mode);
        rank = 1;
        position = gll->position;
    }
    // One invalid sentence voids the epoch: settle then reports None and no position.
    if (!valid)
        epochInvalid_ = true;
    // With >=, a later sentence of equal rank replaces the kind, but GGA outranks GNS, which
    // outranks RMC and GLL, in any order.
    if (rank >= qualityRank_) {
        qualityRank_ = rank;
        rankedKind_ = kind;
    }
    if (position)
        epochPosition_ = position;
    update.positionSentence = true;
    settle();
    return update;
}

std::optional<NmeaFix> NmeaFixAssembler::finish() {
    if (!epochOpen_)
        return std::nullopt;
    epochOpen_ = false;
    return current_;
}

void NmeaFixAssembler::beginEpoch(std::optional<int> utcMillis) {
    bool anyGsa = false;
    // Without a GSA in the ending epoch the shown used counts carry over; with one, untouched
    // systems drop to 0. Example: GPS 8 and GLONASS 6 shown, then only a GPS GSA of 7 satellites,
    // gives 7 and 0.
    for (const bool touched : usedTouched_)
        anyGsa = anyGsa || touched;
    if (anyGsa) {
        for (std::size_t i = 0; i < usedShown_.size(); ++i) {
            usedShown_[i] = usedTouched_[i] ? static_cast<int>(usedThisEpoch_[i].size()) : 0;
            usedIdsShown_[i] = usedTouched_[i] ? usedThisEpoch_[i] : std::set<int>{};
        }
    }
    for (auto& used : usedThisEpoch_)
        used.clear();
    usedTouched_.fill(false);

    current_ = NmeaFix{};
    current_.utcMillis = utcMillis;
    epochOpen_ = true;
    epochInvalid_ = false;
    qualityRank_ = 0;
    rankedKind_ = FixKind::None;
    epochPosition_.reset();
    rebuildSky();
}

void NmeaFixAssembler::settle() {
    current_.date = date_;
    // No kind without an open, valid epoch that had a ranked sentence.
    if (epochInvalid_ || !epochOpen_ || qualityRank_ == 0) {
        current_.kind = FixKind::None;
    } else {
        current_.kind = rankedKind_;
        // GSA refines the dimension: it downgrades GGA's provisional 3D, and gives the Fix kind a
        // dimension when its type is 2 or 3.
        if (rankedKind_ == FixKind::Fix3D && gsaFixType_ == 2)
            current_.kind = FixKind::Fix2D;
        else if (rankedKind_ == FixKind::Fix && (gsaFixType_ == 2 || gsaFixType_ == 3))
            current_.kind = gsaFixType_ == 2 ? FixKind::Fix2D : FixKind::Fix3D;
    }
    current_.position = current_.kind == FixKind::None ? std::nullopt : epochPosition_;
    current_.pdop = pdop_;
    current_.vdop = vdop_;
    current_.sigmaLatitudeMetres = gst_ ? gst_->sigmaLatitudeMetres : std::nullopt;
    current_.sigmaLongitudeMetres = gst_ ? gst_->sigmaLongitudeMetres : std::nullopt;
    current_.sigmaAltitudeMetres = gst_ ? gst_->sigmaAltitudeMetres : std::nullopt;
    // Seen counts each satellite once across signals: GPS cycles of {1,3,5} and {3,5,8} on two
    // signal IDs give 4.
    for (std::size_t i = 0; i < current_.systems.size(); ++i) {
        current_.systems[i].used = usedShown_[i];
        std::set<int> seen;
        for (const auto& [key, ids] : gsvComplete_)
            if (key.first == static_cast<int>(i))
                seen.insert(ids.begin(), ids.end());
        current_.systems[i].seen = static_cast<int>(seen.size());
    }
}

void NmeaFixAssembler::addGsa(const std::string& talker, const NmeaGsa& gsa) {
    gsaFixType_ = gsa.fixType;
    if (gsa.pdop)
        pdop_ = gsa.pdop;
    if (gsa.vdop)
        vdop_ = gsa.vdop;
    // GGA's or GNS's HDOP comes first; GSA's only fills an epoch with none.
    if (gsa.hdop && !current_.hdop)
        current_.hdop = gsa.hdop;
    GnssSystem system = gsa.system.value_or(systemOfTalker(talker));
    // An ID field of 0 or one this reader does not know still names the satellites' numbers.
    const bool bySatellite = system == GnssSystem::Unknown;
    // A named system is touched even with no satellites listed, so it shows 0 used.
    if (!bySatellite)
        usedTouched_[indexOf(system)] = true;
    // Several GSAs of one epoch add up until beginEpoch clears the sets.
    for (const int id : gsa.satellites) {
        const auto s = bySatellite ? systemOfSatellite(id) : system;
        usedThisEpoch_[indexOf(s)].insert(id);
        usedTouched_[indexOf(s)] = true;
    }
    for (std::size_t i = 0; i < usedShown_.size(); ++i)
        if (usedTouched_[i]) {
            usedShown_[i] = static_cast<int>(usedThisEpoch_[i].size());
            usedIdsShown_[i] = usedThisEpoch_[i];
        }
    rebuildSky();
}

void NmeaFixAssembler::addGsv(const std::string& talker, const NmeaGsv& gsv) {
    const auto system = systemOfTalker(talker);
    // Cycles are kept apart by system and signal ID (0 when none is given), so one system's
    // signals do not overwrite each other.
    const std::pair<int, int> key{indexOf(system), gsv.signalId.value_or(0)};
    auto& reading = gsvReading_[key];
    auto& detail = gsvDetailReading_[key];
    if (gsv.messageNumber == 1) {
        reading.clear();
        detail.clear();
    }
    for (const auto& sat : gsv.satellites) {
        reading.insert(sat.id);
        detail.push_back(sat);
    }
    // Only a cycle's last message replaces what is shown; until then the previous complete cycle
    // stands.
    if (gsv.messageNumber != gsv.messageCount)
        return;
    if (system != GnssSystem::Unknown) {
        gsvComplete_[key] = reading;
        gsvDetailComplete_[key] = detail;
    } else {
        // A combined cycle: each satellite filed by its number, each system's list replaced.
        std::map<std::pair<int, int>, std::set<int>> bySystem;
        std::map<std::pair<int, int>, std::vector<NmeaSatelliteInView>> detailBySystem;
        for (const int id : reading)
            bySystem[{indexOf(systemOfSatellite(id)), key.second}].insert(id);
        for (const auto& sat : detail)
            detailBySystem[{indexOf(systemOfSatellite(sat.id)), key.second}].push_back(sat);
        // Systems absent from the combined cycle keep their previous lists.
        for (auto& [k, ids] : bySystem)
            gsvComplete_[k] = std::move(ids);
        for (auto& [k, sats] : detailBySystem)
            gsvDetailComplete_[k] = std::move(sats);
    }
    reading.clear();
    detail.clear();
    rebuildSky();
}

// One entry a satellite, whatever number of signals it is heard on: the first elevation and
// azimuth given, the strongest C/N0.
void NmeaFixAssembler::rebuildSky() {
    std::map<std::pair<int, int>, SatelliteView> merged;
    for (const auto& [key, sats] : gsvDetailComplete_) {
        for (const auto& sat : sats) {
            // Keys run by system then signal ID, so the first elevation comes from the lowest
            // signal ID, and the sky is sorted by system then number.
            auto& view = merged[{key.first, sat.id}];
            view.system = static_cast<GnssSystem>(key.first);
            view.id = sat.id;
            if (!view.elevationDegrees)
                view.elevationDegrees = sat.elevationDegrees;
            if (!view.azimuthDegrees)
                view.azimuthDegrees = sat.azimuthDegrees;
            if (sat.snrDbHz && (!view.snrDbHz || *sat.snrDbHz > *view.snrDbHz))
                view.snrDbHz = sat.snrDbHz;
            view.used = usedIdsShown_[static_cast<std::size_t>(key.first)].contains(sat.id);
        }
    }
    sky_.clear();
    sky_.reserve(merged.size());
    for (auto& [key, view] : merged)
        sky_.push_back(view);
    current_.satellites = sky_;
}

void NmeaFixAssembler::addGst(const NmeaGst& gst) {
    gst_ = gst;
    settle();
}

} // namespace corlune::formats
