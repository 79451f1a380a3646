#pragma once

#include "Datum.h"

#include <optional>

// Where each model shifts: the one place that decides regions. Every conversion of the engine asks
// these functions, always about a WGS-84 position (for an inverse, about its pre-image).
//
// Service model, from Baidu's own documents: its Android SDK, iOS SDK and JavaScript API 4.0
// coordinate guides say that in China, Hong Kong, Macao and Taiwan included, Baidu's maps use
// BD09LL ("国内（包括港澳台）使用 BD09LL"), and that outside China they use WGS-84 as it is
// ("非中国地区地图统一使用 WGS-84 坐标", "在国外……无需转换"); its geoconv guide says it returns
// GCJ-02 and BD-09 for China with Hong Kong, Macao and Taiwan and WGS-84 unchanged elsewhere.
// Hong Kong bears this out (a Kowloon Bay building's Baidu position reversed as GCJ-02 then BD-09
// lands 74-155 m from nearby WGS-84 bus stops, reversed as BD-09 alone 640-734 m), and Baidu's
// tiles abroad line up with OpenStreetMap in WGS-84. So:
// - the Baidu region (mainland China, Hong Kong, Macao, Taiwan with Kinmen and Matsu, and their
//   sea within 10 km) gets GCJ-02 and then BD-09; everywhere else BD-09 is WGS-84 itself;
// - GCJ-02 on its own (AMap's and Tencent's maps) shifts mainland China, Hong Kong and Macao; both
//   serve those with GCJ-02, and Taiwan and the rest of the world with WGS-84.
// Taiwan is the least certain: no recorded service answer settles it. It takes both shifts here
// (kTaiwanShift); one answer for Taipei will tell. WGS-84 (121.5645, 25.0338) should come back near
// (121.57470, 25.03720) with both shifts, near (121.57091, 25.04015) with the BD-09 step alone.
//
// Formula model: what the open libraries do, to reproduce their numbers. GCJ-02 and BD-09 inside
// gcoord's test for China, the box 72.004 to 137.8347 E, 0.8293 to 55.8271 N (Hong Kong, Taipei,
// Seoul and Osaka inside it), the BD-09 step alone everywhere else.
namespace corlune::geodesy {

/// What happens to a WGS-84 position on its way to BD-09.
enum class BaiduShift {
    None,         ///< BD-09 is WGS-84 itself
    Bd09Only,     ///< the BD-09 step applied to the WGS-84 position
    Gcj02AndBd09, ///< GCJ-02 first, then the BD-09 step
};

/// Taiwan's shift in the service model (see above). Changing it here changes it everywhere.
inline constexpr BaiduShift kTaiwanShift = BaiduShift::Gcj02AndBd09;

/// See the rules above.
BaiduShift baiduShiftAt(Model model, double lonDeg, double latDeg);

/// What the model does far from China, where no region reaches.
BaiduShift baiduShiftOutside(Model model);

/// Whether WGS-84 -> GCJ-02 shifts this position.
bool gcj02ShiftsAt(Model model, double lonDeg, double latDeg);

/// baiduShiftAt's answer when it is the same for every position within 0.1 degrees of this one
/// (farther than any shift moves a position); empty near a region's edge.
std::optional<BaiduShift> baiduShiftAround(Model model, double lonDeg, double latDeg);

/// gcj02ShiftsAt's answer when it is the same for every position within 0.1 degrees of this one.
std::optional<bool> gcj02ShiftsAround(Model model, double lonDeg, double latDeg);

/// Both answers above at once, from one look-up of the GCJ-02 region: for the pairs between GCJ-02
/// and BD-09, which ask both about the same position.
struct ShiftsAround {
    std::optional<bool> gcj02;
    std::optional<BaiduShift> baidu;
};
ShiftsAround shiftsAround(Model model, double lonDeg, double latDeg);

} // namespace corlune::geodesy
