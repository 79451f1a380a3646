#include "Datum.h"

#include "CubicTable.h"
#include "Kernel.h"
#include "Region.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace corlune::geodesy {
namespace {
using std::numbers::pi;

constexpr std::array kNames{std::string_view("wgs84"), std::string_view("gcj02"),
                            std::string_view("bd09"), std::string_view("bd09mc"),
                            std::string_view("webmercator")};
constexpr std::array kLabels{std::string_view("WGS-84"), std::string_view("GCJ-02"),
                             std::string_view("BD-09"), std::string_view("BD-09 Mercator"),
                             std::string_view("Web Mercator")};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string shortest(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

std::unexpected<DatumError> refused(std::string message) {
    return std::unexpected(DatumError{std::move(message)});
}

// ---- Ranges -----------------------------------------------------------------------------------

std::optional<std::string> axisProblem(const char* axis, double value, double limit,
                                       const char* unit) {
    if (std::isnan(value))
        return std::string(axis) + " " + shortest(value) + " is not a number";
    if (!(value >= -limit && value <= limit))
        return std::string(axis) + " " + shortest(value) + " is outside " + shortest(-limit) +
               " to " + shortest(limit) + " " + unit;
    return std::nullopt;
}

// Web Mercator's square: 180 degrees of longitude on the sphere of radius a, and the latitude
// whose northing equals that easting, 85.0511287798 degrees.
constexpr double kWebRadiusM = 6378137.0;
constexpr double kWebMaxM = 20037508.342789244;
const double kWebMaxLatDeg = 90.0 - 360.0 / pi * std::atan(std::exp(-pi));

// Baidu's Mercator stops at 74 degrees: its own map script clamps there, and the polynomial of the
// band above (75 degrees and more) runs off to tens of thousands of kilometres.
constexpr double kBaiduMaxLatDeg = 74.0;

// GCJ-02 and BD-09 accept what their forward steps produce from any WGS-84 position: BD-09 moves
// a position by at most 0.0072 degrees, so both reach 0.01 degrees past WGS-84's ranges.
constexpr double kShiftedMaxLonDeg = 180.01;
constexpr double kShiftedMaxLatDeg = 90.01;

// ---- BD-09 Mercator: Baidu's banded polynomials -------------------------------------------------
//
// The coefficients of Baidu Maps' JavaScript API (its MercatorProjection's LL2MC table), as
// republished by open libraries; these are gcoord 1.0.7's (src/crs/BD09MC.ts, MIT licence,
// Copyright (c) 2018-present, Jiulong Hu). Row b holds the band from kBandFloorDeg[b] up:
//   easting  = sign(lon) (c0 + c1 |lon|)
//   northing = sign(lat) (c2 + c3 t + c4 t^2 + ... + c8 t^6),  t = |lat| / c9
// A latitude on a band's floor belongs to that band, as in Baidu's script (gcoord puts it in the
// band below; the two differ only on the five floors). The bands do not meet: each opens a little
// north of where the one below ends (1 cm at 15 degrees, 4.5 cm at 30, 41 cm at 45, 14.6 m at 60),
// so the northings in those slivers have no pre-image; their inverse is the floor latitude.
constexpr double kBandFloorDeg[] = {60, 45, 30, 15, 0};
constexpr double kBandCeilingDeg[] = {kBaiduMaxLatDeg, 60, 45, 30, 15};
constexpr double kLl2Mc[][10] = {
    {0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316,
     10774905663.51142, -15171875531.51559, 12053065338.62167, -5124939663.577472,
     913311935.9512032, 67.5},
    {0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662, 79682215.47186455,
     -115964993.2797253, 97236711.15602145, -43661946.33752821, 8477230.501135234, 52.5},
    {0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245, 992013.7397791013,
     -1221952.21711287, 1340652.697009075, -620943.6990984312, 144416.9293806241, 37.5},
    {-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394,
     6070.750963243378, 54821.18345352118, 9540.606633304236, -2710.55326746645, 1405.483844121726,
     22.5},
    {-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718,
     0.46104986909093, 2351.343141331292, 1.58060784298199, 8.77738589078284, 0.37238884252424,
     7.45},
};
constexpr int kBands = 5;
// 1 / c1 and 1 / c9 of each band, so that the inverse multiplies where it would divide.
struct BandReciprocals {
    double perEastingSlope;
    double perLatScale;
};
constexpr std::array<BandReciprocals, kBands> kBandReciprocals = [] {
    std::array<BandReciprocals, kBands> r{};
    for (int b = 0; b < kBands; ++b)
        r[b] = {1.0 / kLl2Mc[b][1], 1.0 / kLl2Mc[b][9]};
    return r;
}();

int bandOfLatitude(double absLatDeg) {
    for (int b = 0; b < kBands - 1; ++b)
        if (absLatDeg >= kBandFloorDeg[b])
            return b;
    return kBands - 1;
}

constexpr double northingOf(int band, double absLatDeg) {
    const double* c = kLl2Mc[band];
    const double t = absLatDeg * kBandReciprocals[band].perLatScale;
    return c[2] + t * (c[3] + t * (c[4] + t * (c[5] + t * (c[6] + t * (c[7] + t * c[8])))));
}

// The northing as northingOf gives it, and its slope in metres per degree, in one pass.
struct NorthingWithSlope {
    double m;
    double slope;
};
NorthingWithSlope northingWithSlope(int band, double absLatDeg) {
    const double* c = kLl2Mc[band];
    const double perLatScale = kBandReciprocals[band].perLatScale;
    const double t = absLatDeg * perLatScale;
    double value = c[8], perT = 0.0;
#pragma GCC unroll 6
    for (int k = 7; k >= 2; --k) {
        perT = perT * t + value;
        value = value * t + c[k];
    }
    return {value, perT * perLatScale};
}

Position toBaiduMercator(Position bd) {
    const double absLat = std::abs(bd.y);
    const int band = bandOfLatitude(absLat);
    const double* c = kLl2Mc[band];
    return {std::copysign(c[0] + c[1] * std::abs(bd.x), bd.x),
            std::copysign(northingOf(band, absLat), bd.y)};
}

// The northings where each band starts and ends, for finding a northing's band; computed by the
// compiler, so that no look-up asks whether they are built yet.
struct BandReach {
    double floorM[kBands];
    double ceilingM[kBands];
};
constexpr BandReach kBandReach = [] {
    BandReach r{};
    for (int b = 0; b < kBands; ++b) {
        r.floorM[b] = northingOf(b, kBandFloorDeg[b]);
        r.ceilingM[b] = northingOf(b, kBandCeilingDeg[b]);
    }
    return r;
}();
const BandReach& bandReach() {
    return kBandReach;
}
const double kBaiduMaxNorthingM = northingOf(0, kBaiduMaxLatDeg);
const double kBaiduMaxEastingM = [] {
    double most = 0;
    for (const auto& c : kLl2Mc)
        most = std::max(most, c[0] + c[1] * kShiftedMaxLonDeg);
    return most;
}();

// Newton's method on the band's polynomial, which rises steeply and smoothly through the band:
// each step leaves at most 0.031 per degree times its own size squared (band 0's curvature), so
// after the step within kMercatorStopDeg some 3e-16 degrees are left. At most kMercatorIterations.
// (Band 0's coefficients of up to 1.5e10 cancel to northings of some 1e7 m, so its northings
// themselves carry up to some 4e-6 m of rounding, and no latitude meets one more closely.)
constexpr int kMercatorIterations = 8;
constexpr double kMercatorStopDeg = 1e-7;
double bandLatitude(int band, double absNorthingM, double startDeg) {
    double lat = startDeg;
    for (int i = 0; i < kMercatorIterations; ++i) {
        const NorthingWithSlope n = northingWithSlope(band, lat);
        const double step = (n.m - absNorthingM) / n.slope;
        lat -= step;
        if (std::abs(step) <= kMercatorStopDeg)
            break;
    }
    return lat;
}

// Where Newton's steps start: cubic pieces of each band's latitude as a function of its
// northing, kStartCells to a band: within 7e-9 degrees, so that one step is the last (from
// the linear start across the band it took three or four).
constexpr int kStartCells = 64;
using BandStart = CubicTable<1>;
const std::array<BandStart, kBands>& bandStarts() {
    static const std::array<BandStart, kBands> starts = [] {
        const BandReach& reach = bandReach();
        const auto start = [&](int band) {
            const double floorM = reach.floorM[band], ceilingM = reach.ceilingM[band];
            return BandStart(
                floorM, (ceilingM - floorM) / kStartCells, kStartCells, [&](double northingM) {
                    const double linear =
                        kBandFloorDeg[band] + (kBandCeilingDeg[band] - kBandFloorDeg[band]) *
                                                  (northingM - floorM) / (ceilingM - floorM);
                    const double lat = bandLatitude(band, northingM, linear);
                    return BandStart::Node{{lat}, {1.0 / northingWithSlope(band, lat).slope}};
                });
        };
        return std::array<BandStart, kBands>{start(0), start(1), start(2), start(3), start(4)};
    }();
    return starts;
}

Position fromBaiduMercator(Position mc) {
    const double absY = std::abs(mc.y);
    const BandReach& reach = bandReach();
    int band = kBands - 1;
    while (band > 0 && absY >= reach.floorM[band - 1])
        --band;
    double lat;
    if (absY <= reach.floorM[band]) {
        lat = kBandFloorDeg[band];
    } else if (absY >= reach.ceilingM[band]) {
        lat = kBandCeilingDeg[band]; // in the sliver above the band: its top
    } else {
        BandStart::Values start{kBandFloorDeg[band]};
        bandStarts()[band].at(absY, start);
        lat = std::clamp(bandLatitude(band, absY, start[0]), kBandFloorDeg[band],
                         kBandCeilingDeg[band]);
    }
    // The sliver between bands has no pre-image: it goes to the floor of the band above.
    const int latBand = bandOfLatitude(lat);
    const double absLon = std::max(0.0, (std::abs(mc.x) - kLl2Mc[latBand][0]) *
                                            kBandReciprocals[latBand].perEastingSlope);
    return {std::copysign(absLon, mc.x), std::copysign(lat, mc.y)};
}

// ---- Web Mercator (EPSG:3857, spherical) --------------------------------------------------------

Position toWebMercator(Position wgs) {
    return {kWebRadiusM * wgs.x * pi / 180.0, kWebRadiusM * mercatorStretch(wgs.y)};
}

Position fromWebMercator(Position mc) {
    return {mc.x / kWebRadiusM * 180.0 / pi,
            90.0 - 360.0 / pi * std::atan(std::exp(-mc.y / kWebRadiusM))};
}

// ---- The datum steps ----------------------------------------------------------------------------

double calibrationM(Model model) {
    return model == Model::Service ? kServiceOffsetMetres : 0.0;
}

// WGS-84 to and from the two datums of lon/lat, each by the region rule of its model.
Position wgs84ToGcj02(Model model, Position wgs) {
    return gcj02ShiftsAt(model, wgs.x, wgs.y) ? gcj02Shift(wgs, calibrationM(model)) : wgs;
}

// A pre-image found by iteration is exact to an ulp or two, so one on an outline's edge (a vertex
// of 4 decimals lies on many) may come out on either side of it. The inside one wins: the
// pre-image itself when inside, else the first of its nudges by kNudgeDeg that is; none when all
// are outside.
constexpr double kNudgeDeg = 2e-13;
template <typename Inside>
std::optional<Position> insideWithinRounding(Position pre, Inside inside) {
    for (const Position nudge : {Position{0, 0}, Position{kNudgeDeg, 0}, Position{-kNudgeDeg, 0},
                                 Position{0, kNudgeDeg}, Position{0, -kNudgeDeg}}) {
        const Position p{pre.x + nudge.x, pre.y + nudge.y};
        if (inside(p))
            return p;
    }
    return std::nullopt;
}

// The formula model's BD-09 step alone reaches WGS-84's own ends (180 degrees, the poles). Newton's
// last step may leave its answer (unstepped, bd09Unstep's) an ulp past one; a plain correction
// more puts it back, rounding as the forward step does.
Position bd09UnstepOnly(Position bd, Position unstepped) {
    const Position image = bd09Step(unstepped);
    return {unstepped.x - (image.x - bd.x), unstepped.y - (image.y - bd.y)};
}

Position gcj02ToWgs84(Model model, Position gcj) {
    if (const std::optional<bool> shifts = gcj02ShiftsAround(model, gcj.x, gcj.y))
        return *shifts ? gcj02Unshift(gcj, calibrationM(model)) : gcj;
    const Position pre = gcj02Unshift(gcj, calibrationM(model));
    return insideWithinRounding(pre, [model](Position p) { return gcj02ShiftsAt(model, p.x, p.y); })
        .value_or(gcj);
}

Position wgs84ToBd09(Model model, Position wgs) {
    switch (baiduShiftAt(model, wgs.x, wgs.y)) {
    case BaiduShift::None:
        return wgs;
    case BaiduShift::Bd09Only:
        return bd09Step(wgs);
    case BaiduShift::Gcj02AndBd09:
        break;
    }
    return bd09Step(gcj02Shift(wgs, calibrationM(model)));
}

// BD-09 to WGS-84 with bd's GCJ-02 pre-image gcj (bd09Unstep's) at hand, when the kind of
// shift is known.
Position bd09ToWgs84Of(Model model, BaiduShift kind, Position bd, Position gcj) {
    switch (kind) {
    case BaiduShift::None:
        return bd;
    case BaiduShift::Bd09Only:
        return bd09UnstepOnly(bd, gcj);
    case BaiduShift::Gcj02AndBd09:
        break;
    }
    return gcj02Unshift(gcj, calibrationM(model));
}

// The same rule for BD-09: each kind of pre-image is tried, the most shifted first, and the first
// whose own region test agrees is the answer; when none agrees (a sliver), the least shift the
// model knows.
Position bd09ToWgs84Near(Model model, Position bd, Position gcj) {
    if (const std::optional<Position> both =
            insideWithinRounding(gcj02Unshift(gcj, calibrationM(model)), [model](Position p) {
                return baiduShiftAt(model, p.x, p.y) == BaiduShift::Gcj02AndBd09;
            }))
        return *both;
    if (baiduShiftAt(model, gcj.x, gcj.y) == BaiduShift::Bd09Only)
        return bd09UnstepOnly(bd, gcj);
    if (baiduShiftAt(model, bd.x, bd.y) == BaiduShift::None)
        return bd;
    return baiduShiftOutside(model) == BaiduShift::None ? bd : bd09UnstepOnly(bd, gcj);
}

Position bd09ToWgs84(Model model, Position bd) {
    const std::optional<BaiduShift> kind = baiduShiftAround(model, bd.x, bd.y);
    if (kind == BaiduShift::None)
        return bd;
    if (kind == BaiduShift::Gcj02AndBd09)
        return bd09UnstepUnshift(bd, calibrationM(model));
    const Position gcj = bd09Unstep(bd);
    return kind ? bd09ToWgs84Of(model, *kind, bd, gcj) : bd09ToWgs84Near(model, bd, gcj);
}

// GCJ-02 and BD-09 are one step apart wherever both shifts apply to the pre-image; elsewhere the
// pair goes through WGS-84, so that each side keeps its own region rule.
bool oneStepApart(Model model, Position wgsOrNear) {
    return baiduShiftAt(model, wgsOrNear.x, wgsOrNear.y) == BaiduShift::Gcj02AndBd09 &&
           gcj02ShiftsAt(model, wgsOrNear.x, wgsOrNear.y);
}

Position gcj02ToBd09(Model model, Position gcj) {
    const auto [gcjAround, bdAround] = shiftsAround(model, gcj.x, gcj.y);
    if (gcjAround && bdAround) {
        if (*gcjAround && *bdAround == BaiduShift::Gcj02AndBd09)
            return bd09Step(gcj);
        if (!*gcjAround)
            return wgs84ToBd09(model, gcj);
    }
    const Position wgs = gcj02ToWgs84(model, gcj);
    return oneStepApart(model, wgs) ? bd09Step(gcj) : wgs84ToBd09(model, wgs);
}

Position bd09ToGcj02(Model model, Position bd) {
    const auto [gcjAround, bdAround] = shiftsAround(model, bd.x, bd.y);
    if (bdAround == BaiduShift::None)
        return wgs84ToGcj02(model, bd); // BD-09 is WGS-84 itself all around
    const Position gcj = bd09Unstep(bd);
    if (gcjAround && bdAround && *gcjAround && *bdAround == BaiduShift::Gcj02AndBd09)
        return gcj;
    // As bd09ToWgs84, with what is known already.
    const Position wgs =
        bdAround ? bd09ToWgs84Of(model, *bdAround, bd, gcj) : bd09ToWgs84Near(model, bd, gcj);
    return oneStepApart(model, wgs) ? gcj : wgs84ToGcj02(model, wgs);
}

// ---- Composition --------------------------------------------------------------------------------

// Every datum to WGS-84 and back. BD-09 Mercator and Web Mercator are the grids of BD-09 and
// WGS-84; GCJ-02 <-> BD-09 and BD-09 <-> its grid have direct routes below.
Position toWgs84(Datum from, Model model, Position p) {
    switch (from) {
    case Datum::Wgs84:
        return p;
    case Datum::Gcj02:
        return gcj02ToWgs84(model, p);
    case Datum::Bd09:
        return bd09ToWgs84(model, p);
    case Datum::Bd09Mercator:
        return bd09ToWgs84(model, fromBaiduMercator(p));
    case Datum::WebMercator:
        return fromWebMercator(p);
    }
    return p;
}

Position toBd09(Datum from, Model model, Position p) {
    switch (from) {
    case Datum::Gcj02:
        return gcj02ToBd09(model, p);
    case Datum::Bd09:
        return p;
    case Datum::Bd09Mercator:
        return fromBaiduMercator(p);
    default:
        return wgs84ToBd09(model, toWgs84(from, model, p));
    }
}

std::string quoted(Position in) {
    return "(" + shortest(in.x) + ", " + shortest(in.y) + ")";
}

// Most positions lie well inside every range: one test each way before the detailed ones.
bool withinLimits(Position in, double lonLimit, double latLimit) {
    return std::abs(in.x) <= lonLimit && std::abs(in.y) <= latLimit;
}

std::optional<std::string> inputProblem(Datum datum, Position in) {
    switch (datum) {
    case Datum::Wgs84:
        if (withinLimits(in, 180.0, 90.0))
            return std::nullopt;
        if (auto p = axisProblem("Longitude", in.x, 180.0, "degrees"))
            return p;
        return axisProblem("Latitude", in.y, 90.0, "degrees");
    case Datum::Gcj02:
    case Datum::Bd09:
        if (withinLimits(in, kShiftedMaxLonDeg, kShiftedMaxLatDeg))
            return std::nullopt;
        if (auto p = axisProblem("Longitude", in.x, kShiftedMaxLonDeg, "degrees"))
            return p;
        return axisProblem("Latitude", in.y, kShiftedMaxLatDeg, "degrees");
    case Datum::Bd09Mercator:
        if (withinLimits(in, kBaiduMaxEastingM, kBaiduMaxNorthingM))
            return std::nullopt;
        if (auto p = axisProblem("Easting", in.x, kBaiduMaxEastingM, "metres of BD-09 Mercator"))
            return p;
        return axisProblem("Northing", in.y, kBaiduMaxNorthingM, "metres of BD-09 Mercator");
    case Datum::WebMercator:
        if (withinLimits(in, kWebMaxM, kWebMaxM))
            return std::nullopt;
        if (auto p = axisProblem("Easting", in.x, kWebMaxM, "metres of Web Mercator"))
            return p;
        return axisProblem("Northing", in.y, kWebMaxM, "metres of Web Mercator");
    }
    return std::nullopt;
}

DatumResult beyondGrid(Position in, const char* grid, double maxLatDeg) {
    return refused("Position " + quoted(in) + " lies beyond " + grid + ", which ends at latitude " +
                   shortest(maxLatDeg) + " degrees north and south");
}
} // namespace

DatumResult convert(Datum from, Datum to, Model model, Position in) {
    if (auto problem = inputProblem(from, in))
        return refused(std::move(*problem));
    if (from == to)
        return in;
    switch (to) {
    case Datum::Wgs84:
        return toWgs84(from, model, in);
    case Datum::Gcj02:
        if (from == Datum::Bd09)
            return bd09ToGcj02(model, in);
        if (from == Datum::Bd09Mercator)
            return bd09ToGcj02(model, fromBaiduMercator(in));
        return wgs84ToGcj02(model, toWgs84(from, model, in));
    case Datum::Bd09:
        return toBd09(from, model, in);
    case Datum::Bd09Mercator: {
        const Position bd = toBd09(from, model, in);
        if (!(std::abs(bd.y) <= kBaiduMaxLatDeg))
            return beyondGrid(in, "BD-09 Mercator", kBaiduMaxLatDeg);
        return toBaiduMercator(bd);
    }
    case Datum::WebMercator: {
        const Position wgs = toWgs84(from, model, in);
        if (!(std::abs(wgs.y) <= kWebMaxLatDeg))
            return beyondGrid(in, "Web Mercator", kWebMaxLatDeg);
        return toWebMercator(wgs);
    }
    }
    return refused("Unknown datum");
}

std::vector<BatchRefusal> convertBatch(Datum from, Datum to, Model model,
                                       std::span<const Position> in, std::span<Position> out) {
    std::vector<BatchRefusal> refusals;
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) {
        DatumResult r = convert(from, to, model, in[i]);
        if (r) {
            out[i] = *r;
        } else {
            out[i] = {kNaN, kNaN};
            refusals.push_back({i, std::move(r.error())});
        }
    }
    return refusals;
}

std::optional<Datum> datumFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name)
            return static_cast<Datum>(i);
    return std::nullopt;
}

std::string_view datumName(Datum datum) {
    return kNames[static_cast<std::size_t>(datum)];
}

std::string_view datumLabel(Datum datum) {
    return kLabels[static_cast<std::size_t>(datum)];
}

bool isProjected(Datum datum) {
    return datum == Datum::Bd09Mercator || datum == Datum::WebMercator;
}

} // namespace corlune::geodesy
