#pragma once

#include <expected>
#include <string>

// The published WGS-84 -> GCJ-02 -> BD-09 steps with the mainland-only region of the first
// offline engine: the kernel that the datum engine (Datum.h) builds on, and the reference its
// tests and benchmark measure. The tool itself converts through Datum.h, whose Region.h alone
// decides where each model shifts (Hong Kong, Macao and Taiwan included, the world abroad left
// alone); the region rule below is this file's own and used by nothing else.
//
// Accepted input, for every function below: a finite longitude from -180 to 180 degrees and a
// finite latitude from -90 to 90 degrees, ends included. Rejected with an OfflineConversionError
// whose message names the axis and quotes the value: NaN, either infinity, and anything outside
// those ranges. Nothing is wrapped or clamped. Results are not wrapped either: BD-09 adds up to
// about 0.01 degrees, so a longitude near 180 can come out just past it. The functions keep no
// state but a look-up table built on first use, and may be called from any thread.
namespace corlune {

/// A position in degrees: longitude east of Greenwich, latitude north of the equator.
struct LonLat {
    double lonDeg = 0;
    double latDeg = 0;
};

/// Why a position was refused; `message` quotes the refused value, e.g.
/// "Longitude 200 is outside -180 to 180 degrees".
struct OfflineConversionError {
    std::string message;
};

using OfflineResult = std::expected<LonLat, OfflineConversionError>;

/// Metres that wgs84ToBd09 adds to both GCJ-02 offsets (east and north) before they become degrees.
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

/// Whether GCJ-02 shifts this position: on mainland China's land (Hainan and the other islands
/// included) or at sea within 10 km of it and nearer to it than to Hong Kong, Macao, Taiwan, North
/// Korea or Vietnam. Hong Kong, Macao and Taiwan (Kinmen and Matsu too) are outside, as are the
/// open sea and every other country. Built from Natural Earth's 1:10m countries (public domain);
/// its edges may sit up to about 1 km off, except at the borders with Hong Kong and Macao, which
/// keep every source vertex.
/// @param lonDeg WGS-84 longitude in degrees.
/// @param latDeg WGS-84 latitude in degrees.
/// @return false for NaN and for anything outside the outline.
bool isInMainlandChina(double lonDeg, double latDeg);

/// WGS-84 to GCJ-02 by the public formula (Krasovsky ellipsoid, polynomial offsets around
/// (105, 35)); outside mainland China (isInMainlandChina) the position comes back unchanged.
/// @param lonDeg WGS-84 longitude in degrees, -180 to 180.
/// @param latDeg WGS-84 latitude in degrees, -90 to 90.
OfflineResult wgs84ToGcj02(double lonDeg, double latDeg);

/// GCJ-02 to BD-09, applied everywhere (inside China or not), as the common libraries do.
/// @param lonDeg GCJ-02 longitude in degrees, -180 to 180.
/// @param latDeg GCJ-02 latitude in degrees, -90 to 90.
OfflineResult gcj02ToBd09(double lonDeg, double latDeg);

/// WGS-84 to BD-09 by the public formulas alone: gcj02ToBd09(wgs84ToGcj02(...)).
/// @param lonDeg WGS-84 longitude in degrees, -180 to 180.
/// @param latDeg WGS-84 latitude in degrees, -90 to 90.
OfflineResult wgs84ToBd09Plain(double lonDeg, double latDeg);

/// WGS-84 to BD-09 as Baidu's service answers it, to a few centimetres: the public formulas with
/// kServiceOffsetMetres added to both GCJ-02 offsets inside mainland China. Outside it, this is
/// gcj02ToBd09 of the position itself, the same as wgs84ToBd09Plain.
/// @param lonDeg WGS-84 longitude in degrees, -180 to 180.
/// @param latDeg WGS-84 latitude in degrees, -90 to 90.
OfflineResult wgs84ToBd09(double lonDeg, double latDeg);

} // namespace corlune
