#include "Region.h"

#include "MainlandChinaRegion.h"
#include "OfflineConversion.h"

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
} // namespace

std::optional<BaiduShift> baiduShiftAround(Model model, double lonDeg, double latDeg) {
    const std::optional<bool> gcj = gcj02ShiftsAround(model, lonDeg, latDeg);
    if (!gcj)
        return std::nullopt;
    return *gcj ? BaiduShift::Gcj02AndBd09 : BaiduShift::Bd09Only;
}

std::optional<bool> gcj02ShiftsAround(Model model, double lonDeg, double latDeg) {
    return model == Model::Formula ? inLibraryBoxAround(lonDeg, latDeg)
                                   : mainland::mainlandGrid().containsAround(lonDeg, latDeg);
}

BaiduShift baiduShiftAt(Model model, double lonDeg, double latDeg) {
    return gcj02ShiftsAt(model, lonDeg, latDeg) ? BaiduShift::Gcj02AndBd09 : BaiduShift::Bd09Only;
}

BaiduShift baiduShiftOutside(Model) {
    return BaiduShift::Bd09Only;
}

bool gcj02ShiftsAt(Model model, double lonDeg, double latDeg) {
    return model == Model::Formula ? inLibraryBox(lonDeg, latDeg)
                                   : isInMainlandChina(lonDeg, latDeg);
}

} // namespace corlune::geodesy
