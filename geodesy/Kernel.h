#pragma once

#include "Datum.h"

// The published WGS-84 -> GCJ-02 -> BD-09 steps and their inverses, for the engine's own use:
// no range checks, no region test (Region.h decides where each step applies; Datum.h checks the
// input). Results agree with the published formulas to about 1e-13 degrees. Every function is pure
// and may be called from any thread.
namespace corlune::geodesy {

/// Metres that the service model adds to both GCJ-02 offsets (east and north) before they become
/// degrees.
///
/// The public formula lands a nearly constant distance south-west of what Baidu's own service
/// returns: over 664 cities 0.479 ± 0.015 m too far west and 0.468 ± 0.016 m too far south. One
/// constant for both axes is best at their mean, 0.4735 m; 0.475 m lies 1.5 mm from it, well inside
/// both spreads, and reproduces the service's own answer for (113.804955, 22.677628), namely
/// (113.816596, 22.680435) at six decimals, with a few millimetres to spare (that pair holds for
/// any value from about 0.4726 m to 0.5097 m). On 39 of those cities whose service answers are
/// recorded to 1e-7 degrees, the gap is 0.474 m east and 0.473 m north on average, and 0.475 m
/// leaves at most 3.7 cm.
inline constexpr double kServiceOffsetMetres = 0.475;

/// ln tan(pi / 4 + lat / 2), the northing of latitude latDeg on Mercator's unit sphere, for
/// |latDeg| < 90, as ln((1 + sin lat) / cos lat) from the sine and cosine the steps below use:
/// no library tangent. Up to Web Mercator's 85.05 degrees within 1.7e-14 of libm's
/// log(tan(...)), 1.1e-7 m on its sphere, most of which is the rounding of the tangent's
/// argument.
double mercatorStretch(double latDeg);

/// The GCJ-02 polynomial shift of a WGS-84 position (Krasovsky ellipsoid, offsets around
/// (105, 35)), with extraM metres added to both offsets.
Position gcj02Shift(Position wgs, double extraM);

/// The GCJ-02 to BD-09 step.
Position bd09Step(Position gcj);

/// The WGS-84 position whose gcj02Shift is gcj. Two plain correction steps on a tabulated
/// approximation of the shift (within some 1e-8 degrees of it, 1.2e-7 within 1/32 degree of
/// 105 E) start within some 3e-7 degrees, then Newton's steps with the shift's own derivatives
/// follow: as a rule one, stopping after the step within 1e-6 degrees (within 1e-3 degrees of
/// 105 E, where the square root of |x| bends sharply, within 1e-12); at most 12. Its gcj02Shift
/// is gcj within some 1e-13 degrees.
Position gcj02Unshift(Position gcj, double extraM);

/// The GCJ-02 position whose bd09Step is bd: Newton's steps on the step's polar form from bd less
/// (0.0065, 0.006), as a rule two, stopping after the step within 1e-7 degrees (within a degree of
/// the origin, on the step itself).
Position bd09Unstep(Position bd);

/// gcj02Unshift(bd09Unstep(bd), extraM), for the pairs that take a BD-09 position back through
/// both shifts. The second's start and its forward step there are taken from the first's first
/// step, so that they need not wait for its last; the answer is the same within some 3e-14
/// degrees.
Position bd09UnstepUnshift(Position bd, double extraM);

} // namespace corlune::geodesy
