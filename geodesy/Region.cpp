#include "Region.h"

#include "RegionGrid.h"

namespace corlune::geodesy {
namespace {
// gcoord 1.0.7's isInChinaBbox (MIT licence, Copyright (c) 2018-present, Jiulong Hu).
bool inLibraryBox(double lonDeg, double latDeg) {
    return lonDeg >= 72.004 && lonDeg <= 137.8347 && latDeg >= 0.8293 && latDeg <= 55.8271;
}

std::optional<bool> inLibraryBoxAround(double lonDeg, double latDeg) {
    constexpr double m = 0.1;
    if (lonDeg >= 72.004 + m && lonDeg <= 137.8347 - m && latDeg >= 0.8293 + m &&
        latDeg <= 55.8271 - m)
        return true;
    if (lonDeg < 72.004 - m || lonDeg > 137.8347 + m || latDeg < 0.8293 - m || latDeg > 55.8271 + m)
        return false;
    return std::nullopt;
}

// The service model's Baidu region is the GCJ-02 region and Taiwan: a position of the Baidu region
// outside the GCJ-02 one is Taiwan's (its land and its share of the sea).
BaiduShift serviceShift(bool inGcj02, bool inBaidu) {
    if (inGcj02)
        return BaiduShift::Gcj02AndBd09;
    return inBaidu ? kTaiwanShift : BaiduShift::None;
}

std::optional<BaiduShift> libraryShiftAround(std::optional<bool> inBox) {
    if (!inBox)
        return std::nullopt;
    return *inBox ? BaiduShift::Gcj02AndBd09 : BaiduShift::Bd09Only;
}

// The service model's shift around a position, from the GCJ-02 region's answer there.
[[gnu::always_inline]] inline std::optional<BaiduShift>
serviceShiftAround(std::optional<bool> inGcj02, double lonDeg, double latDeg) {
    // Wholly inside the GCJ-02 region is wholly inside the Baidu region: one look-up for most.
    if (inGcj02 == true)
        return BaiduShift::Gcj02AndBd09;
    const std::optional<bool> inBaidu = baiduGrid().containsAround(lonDeg, latDeg);
    if (!inGcj02 || !inBaidu)
        return std::nullopt;
    return serviceShift(*inGcj02, *inBaidu);
}
} // namespace

BaiduShift baiduShiftAt(Model model, double lonDeg, double latDeg) {
    if (model == Model::Formula)
        return inLibraryBox(lonDeg, latDeg) ? BaiduShift::Gcj02AndBd09 : BaiduShift::Bd09Only;
    // The GCJ-02 region lies inside the Baidu region: most positions need one look-up.
    if (gcj02Grid().contains(lonDeg, latDeg))
        return BaiduShift::Gcj02AndBd09;
    return serviceShift(false, baiduGrid().contains(lonDeg, latDeg));
}

BaiduShift baiduShiftOutside(Model model) {
    return model == Model::Formula ? BaiduShift::Bd09Only : BaiduShift::None;
}

bool gcj02ShiftsAt(Model model, double lonDeg, double latDeg) {
    return model == Model::Formula ? inLibraryBox(lonDeg, latDeg)
                                   : gcj02Grid().contains(lonDeg, latDeg);
}

std::optional<BaiduShift> baiduShiftAround(Model model, double lonDeg, double latDeg) {
    if (model == Model::Formula)
        return libraryShiftAround(inLibraryBoxAround(lonDeg, latDeg));
    return serviceShiftAround(gcj02Grid().containsAround(lonDeg, latDeg), lonDeg, latDeg);
}

ShiftsAround shiftsAround(Model model, double lonDeg, double latDeg) {
    if (model == Model::Formula) {
        const std::optional<bool> inBox = inLibraryBoxAround(lonDeg, latDeg);
        return {inBox, libraryShiftAround(inBox)};
    }
    const std::optional<bool> inGcj02 = gcj02Grid().containsAround(lonDeg, latDeg);
    return {inGcj02, serviceShiftAround(inGcj02, lonDeg, latDeg)};
}

std::optional<bool> gcj02ShiftsAround(Model model, double lonDeg, double latDeg) {
    return model == Model::Formula ? inLibraryBoxAround(lonDeg, latDeg)
                                   : gcj02Grid().containsAround(lonDeg, latDeg);
}

} // namespace corlune::geodesy
