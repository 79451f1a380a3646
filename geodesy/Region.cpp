#include "Region.h"

#include "OfflineConversion.h"

namespace corlune::geodesy {
namespace {
// gcoord 1.0.7's isInChinaBbox (MIT licence, Copyright (c) 2018-present, Jiulong Hu).
bool inLibraryBox(double lonDeg, double latDeg) {
    return lonDeg >= 72.004 && lonDeg <= 137.8347 && latDeg >= 0.8293 && latDeg <= 55.8271;
}
} // namespace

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
