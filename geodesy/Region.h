#pragma once

#include "Datum.h"

#include <optional>

// Where each model shifts: the one place that decides regions. Every conversion of the engine asks
// these two functions, always about a WGS-84 position (for an inverse, about its pre-image).
namespace corlune::geodesy {

/// What happens to a WGS-84 position on its way to BD-09.
enum class BaiduShift {
    None,         ///< BD-09 is WGS-84 itself
    Bd09Only,     ///< the BD-09 step applied to the WGS-84 position
    Gcj02AndBd09, ///< GCJ-02 first, then the BD-09 step
};

/// Service model: GCJ-02 and BD-09 inside mainland China (isInMainlandChina), the BD-09 step alone
/// elsewhere. Formula model: GCJ-02 and BD-09 inside gcoord's test for China, the
/// box 72.004 to 137.8347 E, 0.8293 to 55.8271 N (Hong Kong, Taipei, Seoul and Osaka inside it),
/// the BD-09 step alone elsewhere.
BaiduShift baiduShiftAt(Model model, double lonDeg, double latDeg);

/// What the model does far from China, where no region reaches.
BaiduShift baiduShiftOutside(Model model);

/// Whether WGS-84 -> GCJ-02 shifts this position: the same regions as the GCJ-02 part of
/// baiduShiftAt.
bool gcj02ShiftsAt(Model model, double lonDeg, double latDeg);

/// baiduShiftAt's answer when it is the same for every position within 0.1 degrees of this one
/// (farther than any shift moves a position); empty near a region's edge.
std::optional<BaiduShift> baiduShiftAround(Model model, double lonDeg, double latDeg);

/// gcj02ShiftsAt's answer when it is the same for every position within 0.1 degrees of this one.
std::optional<bool> gcj02ShiftsAround(Model model, double lonDeg, double latDeg);

} // namespace corlune::geodesy
