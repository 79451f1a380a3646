#include "Kernel.h"

#include <array>
#include <cmath>
#include <numbers>

namespace corlune::geodesy {
namespace {
using std::numbers::pi;

// Krasovsky 1940, the ellipsoid GCJ-02 is defined on.
constexpr double kSemiMajorAxisM = 6378245.0;
constexpr double kEccentricitySquared = 0.00669342162296594323;
// BD-09's own angle factor, x_pi = pi * 3000 / 180, as half-turns per degree of GCJ-02. Ports that
// use pi in its place (one half-turn per degree) land 14 to 66 m off.
constexpr double kXPiHalfTurnsPerDeg = 3000.0 / 180.0;

// The inverses stop once a residual is within kInverseStopDeg, after applying its correction:
// each round shrinks the error at least 300-fold, so what is left is below 1e-12 degrees.
constexpr int kInverseRounds = 12;
constexpr double kInverseStopDeg = 1e-10;

// Sines and cosines. The published formulas ask for seventeen library sin, cos and atan2 calls
// per conversion, each costing about as much as all the rest of the arithmetic. Here every angle
// is reached from a few by the sum and multiple-angle rules, and those few are computed without a
// library call: all of them are a number of half-turns, from which whole quarter turns come off
// exactly. Results agree with the published formulas to about 1e-13 degrees, a few nanometres.
struct SinCos {
    double sin;
    double cos;
};

// Taylor series of sin(a) / a and of cos(a), in powers of a^2. Up to |a| = pi / 4 the first
// omitted terms are below 5e-17, under half an ulp.
constexpr std::array kSinSeries{1.0,
                                -1.0 / 6.0,
                                1.0 / 120.0,
                                -1.0 / 5040.0,
                                1.0 / 362880.0,
                                -1.0 / 39916800.0,
                                1.0 / 6227020800.0,
                                -1.0 / 1307674368000.0};
constexpr std::array kCosSeries{1.0,
                                -1.0 / 2.0,
                                1.0 / 24.0,
                                -1.0 / 720.0,
                                1.0 / 40320.0,
                                -1.0 / 3628800.0,
                                1.0 / 479001600.0,
                                -1.0 / 87178291200.0,
                                1.0 / 20922789888000.0};

template <std::size_t N> double series(const std::array<double, N>& coefficients, double a2) {
    double value = coefficients[N - 1];
#pragma GCC unroll 16
    for (std::size_t i = N - 1; i > 0; --i)
        value = value * a2 + coefficients[i - 1];
    return value;
}

// Sine and cosine of h half-turns, that is of h pi radians.
SinCos sinCosOfHalfTurns(double h) {
    const double quarters = std::nearbyint(2.0 * h);
    const double a = (h - quarters / 2.0) * pi; // |a| <= pi / 4
    const double a2 = a * a;
    const double sinA = a * series(kSinSeries, a2);
    const double cosA = series(kCosSeries, a2);
    // Each quarter turn maps (sin, cos) to (cos, -sin).
    const auto q = static_cast<long long>(quarters);
    const bool swapped = (q & 1) != 0;
    const double sinSign = (q & 2) != 0 ? -1.0 : 1.0;
    const double cosSign = ((q + 1) & 2) != 0 ? -1.0 : 1.0;
    return {sinSign * (swapped ? cosA : sinA), cosSign * (swapped ? sinA : cosA)};
}

SinCos sum(SinCos a, SinCos b) {
    return {a.sin * b.cos + a.cos * b.sin, a.cos * b.cos - a.sin * b.sin};
}
SinCos doubled(SinCos a) {
    return {2.0 * a.sin * a.cos, (a.cos - a.sin) * (a.cos + a.sin)};
}
SinCos tripled(SinCos a) {
    return {a.sin * (3.0 - 4.0 * a.sin * a.sin), a.cos * (4.0 * a.cos * a.cos - 3.0)};
}

// The angles of one axis, as multiples of t = v pi / 60, from sin and cos of t.
struct AxisAngles {
    SinCos thirty;  // v pi / 30 = 2t
    SinCos twelfth; // v pi / 12 = 5t
    SinCos third;   // v pi / 3 = 20t
    SinCos whole;   // v pi = 60t
};
AxisAngles axisAngles(SinCos t) {
    AxisAngles a;
    a.thirty = doubled(t);
    a.twelfth = sum(doubled(a.thirty), t);
    a.third = doubled(doubled(a.twelfth));
    a.whole = tripled(a.third);
    return a;
}

// The polynomial offsets of GCJ-02, in metres, around (105 E, 35 N), from x and y, the position's
// distance from that centre in degrees. Term by term, this is the published
//   north = -100 + 2x + 3y + 0.2y^2 + 0.1xy + 0.2 sqrt|x|
//           + (20 sin 6x pi + 20 sin 2x pi) 2/3 + (20 sin y pi + 40 sin y/3 pi) 2/3
//           + (160 sin y/12 pi + 320 sin y pi/30) 2/3
//   east  = 300 + x + 2y + 0.1x^2 + 0.1xy + 0.1 sqrt|x|
//           + (20 sin 6x pi + 20 sin 2x pi) 2/3 + (20 sin x pi + 40 sin x/3 pi) 2/3
//           + (150 sin x/12 pi + 300 sin x/30 pi) 2/3
struct OffsetM {
    double east;
    double north;
};
OffsetM gcj02OffsetM(double x, double y, const AxisAngles& ax, const AxisAngles& ay) {
    const SinCos twiceX = doubled(ax.whole);
    const double sin6X = tripled(twiceX).sin;
    const double ripple = (20.0 * sin6X + 20.0 * twiceX.sin) * 2.0 / 3.0; // in both axes
    const double rootX = std::sqrt(std::abs(x));

    double north = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * rootX;
    north += ripple;
    north += (20.0 * ay.whole.sin + 40.0 * ay.third.sin) * 2.0 / 3.0;
    north += (160.0 * ay.twelfth.sin + 320.0 * ay.thirty.sin) * 2.0 / 3.0;

    double east = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * rootX;
    east += ripple;
    east += (20.0 * ax.whole.sin + 40.0 * ax.third.sin) * 2.0 / 3.0;
    east += (150.0 * ax.twelfth.sin + 300.0 * ax.thirty.sin) * 2.0 / 3.0;
    return {east, north};
}

// Offsets the position by the GCJ-02 polynomial plus extraM metres on each axis, turning metres
// into degrees on the Krasovsky ellipsoid at the position's latitude:
//   degrees north = metres * (1 - ee sin^2 lat)^1.5 * 180 / (a (1 - ee) pi)
//   degrees east  = metres * (1 - ee sin^2 lat)^0.5 * 180 / (a cos lat pi)
// The latitude is 35 degrees plus y pi / 180, and y pi / 60 is three times that angle, so one
// sine and cosine of y pi / 180 serve the latitude and the polynomial in y alike.
} // namespace

Position gcj02Shift(Position wgs, double extraM) {
    constexpr double kDegPerMetreNorth =
        180.0 / (kSemiMajorAxisM * (1.0 - kEccentricitySquared) * pi);
    constexpr double kDegPerMetreEast = 180.0 / (kSemiMajorAxisM * pi);
    static const SinCos kCentreLat = sinCosOfHalfTurns(35.0 / 180.0);

    const double x = wgs.x - 105.0, y = wgs.y - 35.0;
    const SinCos yDeg = sinCosOfHalfTurns(y / 180.0);
    const OffsetM offset =
        gcj02OffsetM(x, y, axisAngles(sinCosOfHalfTurns(x / 60.0)), axisAngles(tripled(yDeg)));
    const SinCos lat = sum(yDeg, kCentreLat);
    const double w = 1.0 - kEccentricitySquared * lat.sin * lat.sin;
    const double sqrtW = std::sqrt(w);
    return {wgs.x + (offset.east + extraM) * sqrtW * kDegPerMetreEast / lat.cos,
            wgs.y + (offset.north + extraM) * (w * sqrtW) * kDegPerMetreNorth};
}

// The published step is
//   z = sqrt(x^2 + y^2) + 0.00002 sin(y x_pi),  theta = atan2(y, x) + 0.000003 cos(x x_pi),
//   result (z cos theta + 0.0065, z sin theta + 0.006).
// theta is atan2(y, x) turned by a tiny delta, so cos and sin of it follow from x / r and y / r
// with the angle-sum rule; sin delta and cos delta need no library call at |delta| <= 3e-6 (the
// next series terms are below 1e-17).
Position bd09Step(Position gcj) {
    const double x = gcj.x, y = gcj.y;
    const double r = std::sqrt(x * x + y * y);
    const double z = r + 0.00002 * sinCosOfHalfTurns(y * kXPiHalfTurnsPerDeg).sin;
    const double delta = 0.000003 * sinCosOfHalfTurns(x * kXPiHalfTurnsPerDeg).cos;
    const double sinDelta = delta - delta * delta * delta / 6.0;
    const double cosDelta = 1.0 - delta * delta / 2.0;
    // atan2(0, 0) is 0: at the origin theta is delta itself.
    const double inverseR = r > 0.0 ? 1.0 / r : 0.0;
    const double cosAtan = r > 0.0 ? x * inverseR : 1.0, sinAtan = y * inverseR;
    const double cosTheta = cosAtan * cosDelta - sinAtan * sinDelta;
    const double sinTheta = sinAtan * cosDelta + cosAtan * sinDelta;
    return {z * cosTheta + 0.0065, z * sinTheta + 0.006};
}

Position gcj02Unshift(Position gcj, double extraM) {
    Position p = gcj;
    for (int i = 0; i < kInverseRounds; ++i) {
        const Position image = gcj02Shift(p, extraM);
        const double dx = image.x - gcj.x, dy = image.y - gcj.y;
        p.x -= dx;
        p.y -= dy;
        if (std::abs(dx) <= kInverseStopDeg && std::abs(dy) <= kInverseStopDeg)
            break;
    }
    return p;
}

// The same iteration for the BD-09 step, from bd less its constant offset. The step's small
// terms change by less than 0.003 degrees per degree, so each round shrinks the error some
// 300-fold and three or four rounds suffice. (Newton's method, tried, needs one round less but
// two more sines per round, and came out slower.)
Position bd09Unstep(Position bd) {
    Position p{bd.x - 0.0065, bd.y - 0.006};
    for (int i = 0; i < kInverseRounds; ++i) {
        const Position image = bd09Step(p);
        const double dx = image.x - bd.x, dy = image.y - bd.y;
        p.x -= dx;
        p.y -= dy;
        if (std::abs(dx) <= kInverseStopDeg && std::abs(dy) <= kInverseStopDeg)
            break;
    }
    return p;
}

} // namespace corlune::geodesy
