#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The datum engine: every ordered pair of WGS-84, GCJ-02, BD-09 and the two Mercator grids, both
// ways, in two models. Pure C++: no state but tables built on first use; any thread may call it.
//
// Systems. WGS-84 is GPS/BeiDou. GCJ-02 is the public polynomial shift (Krasovsky ellipsoid).
// BD-09 is Baidu's step on top of GCJ-02. BD-09 Mercator ("bd09mc", the service's to=6) is Baidu's
// planar grid of BD-09: the banded polynomials of Baidu's map script (LL2MC), which reach to 74
// degrees of latitude. Web Mercator is EPSG:3857, the spherical Mercator of WGS-84 (radius
// 6378137 m), reaching to 85.0511287798 degrees.
//
// Models. Service (the default): agrees with Baidu's service to a few centimetres (3.7 cm at most
// over 39 recorded answers, and each answer taken back within 3.7 cm of its input). WGS-84 <->
// GCJ-02 carries the calibration kServiceOffsetMetres (0.475 m on both offsets), GCJ-02 <-> BD-09
// is the published step, and every other pair is the chain of those steps. Formula: the published
// formulas alone, as the common open libraries compute them; the forward pairs match gcoord 1.0.7
// to 1e-9 degrees. Where each shifts is decided in one place, Region.h.
//
// Inverses. The region is decided once per position, and the steps iterate the smooth offset
// alone. GCJ-02 -> WGS-84: two plain correction steps on a tabulated approximation of the shift
// (cubic pieces of its one-axis terms, within some 1e-8 degrees of it) start within some 3e-7
// degrees, then Newton's steps on the shift itself, with its own derivatives, follow: as a rule
// one, stopping after the step within 1e-6 degrees, which leaves some 1e-14; within 1e-3 degrees
// of 105 E, where the polynomial's square root of the distance from 105 E bends sharply, they go
// on to 1e-12 degrees; at most 12. BD-09 -> GCJ-02: Newton's steps on the step's polar form
// (g = s R b, b the target less the constant offset, s and R a scale and a turn by small angles
// of g) from b, as a rule two, stopping after the step within 1e-7 degrees; within a degree of the
// origin, steps on the forward step itself. BD-09 -> WGS-84 through both shifts starts the GCJ-02
// inverse from the BD-09 inverse's first step, so that it need not wait for the last; its answer is
// that of the two in turn within some 3e-14 degrees. BD-09 Mercator solves its band's polynomial by
// Newton's method from cubic pieces of the band's latitude by northing (within 7e-9 degrees), as a
// rule in one step, stopping after the step within 1e-7 degrees. Measured over a lattice of the
// region, points on and beside 105 E, and points from 0.1 m to 400 m off every tenth vertex of the
// outlines: the forward result of an inverse is its input within 4.2e-13 degrees (GCJ-02 and
// BD-09), 5.4e-8 m (BD-09 Mercator below 60 degrees; above, band 0's polynomial, which cancels
// coefficients of up to 1.5e10, rounds its own northings by up to some 4e-6 m) and 6e-9 m (Web
// Mercator, in closed form). The open libraries stop at 1e-6 degrees or take one approximate step,
// and Baidu's own MC2LL polynomial is up to 5e-5 degrees (5 m) off its LL2MC.
//
// Near a region's edge a position and its image may fall on different sides. A GCJ-02 or BD-09
// position counts as shifted when its shifted WGS-84 pre-image lies in the region. Where two
// pre-images reach the same position (one inside, one outside), the inside one is the answer.
// Where none does (a sliver, up to about a kilometre wide, that the shift has moved the region's
// image off), the answer is the position with the least shift, whose own forward result then
// differs from it. A pre-image is exact to an ulp or two, so one on the outline itself may come out
// on either side of it: one within 2e-13 degrees of the inside counts as inside. Baidu's grid has
// slivers of its own: each band opens a little north of where the band below ends (1 cm at 15
// degrees, 4.5 cm at 30, 41 cm at 45, 14.6 m at 60); a northing in one goes back to the floor of
// the band above.
//
// Accepted input: WGS-84 longitude -180 to 180 and latitude -90 to 90 degrees; GCJ-02 and BD-09
// 0.01 degrees more each way (what their steps make of WGS-84's edges); BD-09 Mercator easting
// within 180.01 degrees' worth and northing within 74 degrees' worth; Web Mercator within
// +-20037508.342789244 m on both axes. A target grid also refuses a position beyond its latitude
// reach. NaN, infinities and anything outside are refused with a DatumError that quotes the value;
// nothing is wrapped or clamped, and results are not wrapped either (BD-09 of 180 E lies east of
// it).
namespace corlune::geodesy {

enum class Datum { Wgs84, Gcj02, Bd09, Bd09Mercator, WebMercator };

/// See the models above.
enum class Model { Service, Formula };

/// x: longitude in degrees, or easting in metres for the two Mercator grids; y: latitude, or
/// northing.
struct Position {
    double x = 0;
    double y = 0;
};

/// Why a position was refused; the message quotes the refused input.
struct DatumError {
    std::string message;
};

using DatumResult = std::expected<Position, DatumError>;

/// Every ordered pair (from == to returns the input after the range check).
DatumResult convert(Datum from, Datum to, Model model, Position in);

/// A position of a batch that convert() refused: its index in the batch and the engine's reason.
struct BatchRefusal {
    std::size_t index = 0;
    DatumError error;
};

/// out.size() must equal in.size(). out[i] is convert(...in[i]); a refused position becomes (NaN,
/// NaN). Returns the refusals in the order of their indices, so that no caller has to convert a
/// refused position again to learn why. No per-call set-up beyond the first use (the list is
/// allocated only when something is refused); thread-safe.
std::vector<BatchRefusal> convertBatch(Datum from, Datum to, Model model,
                                       std::span<const Position> in, std::span<Position> out);

/// "wgs84", "gcj02", "bd09", "bd09mc", "webmercator" (exact, lower case) and back.
std::optional<Datum> datumFromName(std::string_view name);
std::string_view datumName(Datum datum);
/// The name people write: "WGS-84", "GCJ-02", "BD-09", "BD-09 Mercator", "Web Mercator".
std::string_view datumLabel(Datum datum);

/// True for Bd09Mercator and WebMercator (metres, default precision 2), false for degrees
/// (precision 6).
bool isProjected(Datum datum);

} // namespace corlune::geodesy
