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

// The inverses take Newton's steps, with the forward step's own derivatives, and stop after the
// step that was within kNewtonStopDeg (GCJ-02) or kNewtonStopBd09Deg (BD-09): each step squares
// the error times at most 0.03 per degree (GCJ-02, its 6x pi ripple) or 0.5 (BD-09, the turn by
// 3e-6 cos(x x_pi) at some 130 degrees from the origin), so what is left is some 1e-14 degrees.
// Within 1e-3 degrees of 105 E the square root of |x| bends too sharply for that bound; there
// the steps go on until they are within kInverseStopDeg. At most kInverseRounds steps.
constexpr int kInverseRounds = 12;
constexpr double kNewtonStopDeg = 1e-6;
constexpr double kNewtonStopBd09Deg = 1e-7;
constexpr double kInverseStopDeg = 1e-12;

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

template <std::size_t N>
constexpr double series(const std::array<double, N>& coefficients, double a2) {
    double value = coefficients[N - 1];
#pragma GCC unroll 16
    for (std::size_t i = N - 1; i > 0; --i)
        value = value * a2 + coefficients[i - 1];
    return value;
}

// The integer nearest to v, ties to even, as nearbyint gives it in the default rounding mode but
// without a library call: adding 1.5 * 2^52 leaves no bits for a fraction. |v| < 2^51.
constexpr double nearestInteger(double v) {
    constexpr double kNoFraction = 0x1.8p52;
    return (v + kNoFraction) - kNoFraction;
}

// Sine and cosine of h half-turns, that is of h pi radians.
constexpr SinCos sinCosOfHalfTurns(double h) {
    const double quarters = nearestInteger(2.0 * h);
    const double a = (h - quarters / 2.0) * pi; // |a| <= pi / 4
    const double a2 = a * a;
    const double sinA = a * series(kSinSeries, a2);
    const double cosA = series(kCosSeries, a2);
    // Each quarter turn maps (sin, cos) to (cos, -sin). The quarter is as good as random from one
    // position to the next, so it picks by index and sign, not by branches.
    const auto q = static_cast<long long>(quarters);
    const double both[2] = {sinA, cosA};
    const auto swapped = static_cast<std::size_t>(q & 1);
    const auto sinSign = static_cast<double>(1 - (q & 2));
    const auto cosSign = static_cast<double>(1 - ((q + 1) & 2));
    return {sinSign * both[swapped], cosSign * both[swapped ^ 1]};
}

constexpr SinCos sum(SinCos a, SinCos b) {
    return {a.sin * b.cos + a.cos * b.sin, a.cos * b.cos - a.sin * b.sin};
}
constexpr SinCos doubled(SinCos a) {
    return {2.0 * a.sin * a.cos, (a.cos - a.sin) * (a.cos + a.sin)};
}
constexpr SinCos tripled(SinCos a) {
    return {a.sin * (3.0 - 4.0 * a.sin * a.sin), a.cos * (4.0 * a.cos * a.cos - 3.0)};
}

// The angles of one axis, as multiples of t = v pi / 60, from sin and cos of t.
struct AxisAngles {
    SinCos thirty;  // v pi / 30 = 2t
    SinCos twelfth; // v pi / 12 = 5t
    SinCos third;   // v pi / 3 = 20t
    SinCos whole;   // v pi = 60t
};
constexpr AxisAngles axisAngles(SinCos t) {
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
// and, for the inverse, its derivatives in metres per degree, from the cosines of the same
// angles. At x = 0 the square root's slope is infinite; within kRootSlopeFloor of it the slope
// is left out, and the inverse takes plain correction steps there.
constexpr double kRootSlopeFloor = 1e-5; // sqrt of 1e-10 degrees
struct Slope {
    double byX;
    double byY;
};
struct OffsetM {
    double east;
    double north;
    Slope eastSlope;
    Slope northSlope;
};
template <bool withSlope>
[[gnu::always_inline]] inline OffsetM gcj02OffsetM(double x, double y, const AxisAngles& ax,
                                                   const AxisAngles& ay) {
    const SinCos twiceX = doubled(ax.whole);
    const SinCos sixX = tripled(twiceX);
    const double ripple = (20.0 * sixX.sin + 20.0 * twiceX.sin) * 2.0 / 3.0; // in both axes
    const double rootX = std::sqrt(std::abs(x));

    OffsetM o{};
    o.north = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * rootX;
    o.north += ripple;
    o.north += (20.0 * ay.whole.sin + 40.0 * ay.third.sin) * 2.0 / 3.0;
    o.north += (160.0 * ay.twelfth.sin + 320.0 * ay.thirty.sin) * 2.0 / 3.0;

    o.east = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * rootX;
    o.east += ripple;
    o.east += (20.0 * ax.whole.sin + 40.0 * ax.third.sin) * 2.0 / 3.0;
    o.east += (150.0 * ax.twelfth.sin + 300.0 * ax.thirty.sin) * 2.0 / 3.0;
    if constexpr (withSlope) {
        const double rootSlope = rootX < kRootSlopeFloor ? 0.0 : std::copysign(0.5 / rootX, x);
        const double rippleSlope = (120.0 * pi * sixX.cos + 40.0 * pi * twiceX.cos) * 2.0 / 3.0;
        o.northSlope.byX = 2.0 + 0.1 * y + 0.2 * rootSlope + rippleSlope;
        o.northSlope.byY =
            3.0 + 0.4 * y + 0.1 * x +
            (20.0 * pi * ay.whole.cos + 40.0 * pi / 3.0 * ay.third.cos +
             160.0 * pi / 12.0 * ay.twelfth.cos + 320.0 * pi / 30.0 * ay.thirty.cos) *
                2.0 / 3.0;
        o.eastSlope.byX = 1.0 + 0.2 * x + 0.1 * y + 0.1 * rootSlope + rippleSlope +
                          (20.0 * pi * ax.whole.cos + 40.0 * pi / 3.0 * ax.third.cos +
                           150.0 * pi / 12.0 * ax.twelfth.cos + 300.0 * pi / 30.0 * ax.thirty.cos) *
                              2.0 / 3.0;
        o.eastSlope.byY = 2.0 + 0.1 * x;
    }
    return o;
}

// Offsets the position by the GCJ-02 polynomial plus extraM metres on each axis, turning metres
// into degrees on the Krasovsky ellipsoid at the position's latitude:
//   degrees north = metres * (1 - ee sin^2 lat)^1.5 * 180 / (a (1 - ee) pi)
//   degrees east  = metres * (1 - ee sin^2 lat)^0.5 * 180 / (a cos lat pi)
// The latitude is 35 degrees plus y pi / 180, and y pi / 60 is three times that angle, so one
// sine and cosine of y pi / 180 serve the latitude and the polynomial in y alike.
constexpr double kDegPerMetreNorth = 180.0 / (kSemiMajorAxisM * (1.0 - kEccentricitySquared) * pi);
constexpr double kDegPerMetreEast = 180.0 / (kSemiMajorAxisM * pi);
constexpr SinCos kCentreLat = sinCosOfHalfTurns(35.0 / 180.0);

// A step's image and, for the inverses, its derivatives: d[i][j] is d image_i / d input_j.
struct Image {
    Position at;
    double d[2][2];
};

// The two angles every other one of the shift is reached from: x pi / 60 and y pi / 180.
struct ShiftAngles {
    SinCos xSixtieth;
    SinCos yDeg;
};
ShiftAngles shiftAngles(Position wgs) {
    return {sinCosOfHalfTurns((wgs.x - 105.0) / 60.0), sinCosOfHalfTurns((wgs.y - 35.0) / 180.0)};
}

// An angle turned by a small one. The inverses' later rounds move a position by at most some
// 1e-2 degrees (GCJ-02) or 6e-4 degrees (BD-09), so the turns stay below 0.03 radians, where
// sine and cosine need only these terms (the next are below 1e-15 of the result), and each turn
// costs a few products instead of a series. A turn rounds within two ulps; the steps multiply
// that into some 1e-17 degrees of offset.
constexpr SinCos turnedBy(SinCos a, double radians) {
    const double r2 = radians * radians;
    const SinCos turn{radians * (1.0 - r2 / 6.0 * (1.0 - r2 / 20.0)),
                      1.0 - r2 / 2.0 * (1.0 - r2 / 12.0 * (1.0 - r2 / 30.0))};
    return sum(a, turn);
}
ShiftAngles turned(const ShiftAngles& a, double dxDeg, double dyDeg) {
    return {turnedBy(a.xSixtieth, dxDeg * (pi / 60.0)), turnedBy(a.yDeg, dyDeg * (pi / 180.0))};
}

template <bool withSlope>
[[gnu::always_inline]] inline Image shiftedAt(Position wgs, double extraM, const ShiftAngles& at) {
    const double x = wgs.x - 105.0, y = wgs.y - 35.0;
    const SinCos yDeg = at.yDeg;
    const OffsetM o =
        gcj02OffsetM<withSlope>(x, y, axisAngles(at.xSixtieth), axisAngles(tripled(yDeg)));
    const SinCos lat = sum(yDeg, kCentreLat);
    const double w = 1.0 - kEccentricitySquared * lat.sin * lat.sin;
    const double sqrtW = std::sqrt(w);
    const double eastPerM = sqrtW * kDegPerMetreEast / lat.cos;
    const double northPerM = (w * sqrtW) * kDegPerMetreNorth;
    const double eastM = o.east + extraM, northM = o.north + extraM;
    Image image{{wgs.x + eastM * eastPerM, wgs.y + northM * northPerM}, {}};
    if constexpr (withSlope) {
        // d/dy of sqrt(w) / cos lat and of w^1.5, through d lat / dy = pi / 180.
        constexpr double kRadPerDeg = pi / 180.0;
        const double eastPerMByY = kRadPerDeg * lat.sin *
                                   (sqrtW / (lat.cos * lat.cos) - kEccentricitySquared / sqrtW) *
                                   kDegPerMetreEast;
        const double northPerMByY = kRadPerDeg * -3.0 * kEccentricitySquared * sqrtW * lat.sin *
                                    lat.cos * kDegPerMetreNorth;
        image.d[0][0] = 1.0 + o.eastSlope.byX * eastPerM;
        image.d[0][1] = o.eastSlope.byY * eastPerM + eastM * eastPerMByY;
        image.d[1][0] = o.northSlope.byX * northPerM;
        image.d[1][1] = 1.0 + o.northSlope.byY * northPerM + northM * northPerMByY;
    }
    return image;
}

template <bool withSlope> [[gnu::always_inline]] inline Image shifted(Position wgs, double extraM) {
    return shiftedAt<withSlope>(wgs, extraM, shiftAngles(wgs));
}

// The published step is
//   z = sqrt(x^2 + y^2) + 0.00002 sin(y x_pi),  theta = atan2(y, x) + 0.000003 cos(x x_pi),
//   result (z cos theta + 0.0065, z sin theta + 0.006).
// theta is atan2(y, x) turned by a tiny delta, so cos and sin of it follow from x / r and y / r
// with the angle-sum rule; sin delta and cos delta need no library call at |delta| <= 3e-6 (the
// next series terms are below 1e-17).
// The step's two angles, y x_pi and x x_pi.
struct StepAngles {
    SinCos ofX;
    SinCos ofY;
};
StepAngles stepAngles(Position gcj) {
    return {sinCosOfHalfTurns(gcj.x * kXPiHalfTurnsPerDeg),
            sinCosOfHalfTurns(gcj.y * kXPiHalfTurnsPerDeg)};
}
StepAngles turned(const StepAngles& a, double dxDeg, double dyDeg) {
    constexpr double kRadPerDeg = kXPiHalfTurnsPerDeg * pi;
    return {turnedBy(a.ofX, dxDeg * kRadPerDeg), turnedBy(a.ofY, dyDeg * kRadPerDeg)};
}

template <bool withSlope>
[[gnu::always_inline]] inline Image steppedAt(Position gcj, const StepAngles& at) {
    constexpr double kRadPerDeg = kXPiHalfTurnsPerDeg * pi; // of y x_pi and x x_pi
    const double x = gcj.x, y = gcj.y;
    const double r = std::sqrt(x * x + y * y);
    const SinCos ofY = at.ofY;
    const SinCos ofX = at.ofX;
    const double z = r + 0.00002 * ofY.sin;
    const double delta = 0.000003 * ofX.cos;
    const double sinDelta = delta - delta * delta * delta / 6.0;
    const double cosDelta = 1.0 - delta * delta / 2.0;
    // atan2(0, 0) is 0: at the origin theta is delta itself.
    const double inverseR = r > 0.0 ? 1.0 / r : 0.0;
    const double cosAtan = r > 0.0 ? x * inverseR : 1.0, sinAtan = y * inverseR;
    const double cosTheta = cosAtan * cosDelta - sinAtan * sinDelta;
    const double sinTheta = sinAtan * cosDelta + cosAtan * sinDelta;
    Image image{{z * cosTheta + 0.0065, z * sinTheta + 0.006}, {}};
    if constexpr (withSlope) {
        const double zByX = cosAtan, zByY = sinAtan + 0.00002 * kRadPerDeg * ofY.cos;
        const double thetaByX = -sinAtan * inverseR - 0.000003 * kRadPerDeg * ofX.sin;
        const double thetaByY = cosAtan * inverseR;
        image.d[0][0] = zByX * cosTheta - z * sinTheta * thetaByX;
        image.d[0][1] = zByY * cosTheta - z * sinTheta * thetaByY;
        image.d[1][0] = zByX * sinTheta + z * cosTheta * thetaByX;
        image.d[1][1] = zByY * sinTheta + z * cosTheta * thetaByY;
    }
    return image;
}

template <bool withSlope> [[gnu::always_inline]] inline Image stepped(Position gcj) {
    return steppedAt<withSlope>(gcj, stepAngles(gcj));
}

// Newton's step toward target from image: the solution of d * step = image - target. Where the
// derivatives are not those of a step this mild (they are within 0.05 of the identity
// everywhere but at the origin of BD-09 and on 105 E), the plain correction image - target.
Position newtonStep(const Image& image, Position target) {
    const double rx = image.at.x - target.x, ry = image.at.y - target.y;
    const double det = image.d[0][0] * image.d[1][1] - image.d[0][1] * image.d[1][0];
    if (!(std::abs(det - 1.0) < 0.5))
        return {rx, ry};
    // The correction plus what the derivatives add to it, so that once the correction is a few
    // ulps, the step rounds as the plain one does.
    const double ex = ((image.d[1][1] - det) * rx - image.d[0][1] * ry) / det;
    const double ey = ((image.d[0][0] - det) * ry - image.d[1][0] * rx) / det;
    return {rx + ex, ry + ey};
}

// A forward step for the inverses: the angles at the first position from their series, at each
// later one turned from the last by the step between them.
template <typename Angles, typename At> class TurningForward {
public:
    TurningForward(Position start, Angles angles, At at)
        : last_(start)
        , angles_(angles)
        , at_(at) {}
    Image operator()(Position p) {
        if (p.x != last_.x || p.y != last_.y) {
            angles_ = turned(angles_, p.x - last_.x, p.y - last_.y);
            last_ = p;
        }
        return at_(p, angles_);
    }

private:
    Position last_;
    Angles angles_;
    At at_;
};

template <typename Forward, typename Stop>
[[gnu::always_inline]] inline Position invert(Position target, Position start, Forward forward,
                                              Stop stopDeg) {
    Position p = start;
    for (int i = 0; i < kInverseRounds; ++i) {
        const Position step = newtonStep(forward(p), target);
        p.x -= step.x;
        p.y -= step.y;
        const double stop = stopDeg(p);
        if (std::abs(step.x) <= stop && std::abs(step.y) <= stop)
            break;
    }
    return p;
}
} // namespace

Position gcj02Shift(Position wgs, double extraM) {
    return shifted<false>(wgs, extraM).at;
}

Position bd09Step(Position gcj) {
    return stepped<false>(gcj).at;
}

Position gcj02Unshift(Position gcj, double extraM) {
    return invert(gcj, gcj,
                  TurningForward(gcj, shiftAngles(gcj),
                                 [extraM](Position p, const ShiftAngles& angles) {
                                     return shiftedAt<true>(p, extraM, angles);
                                 }),
                  [](Position p) {
                      // Near 105 E the bound on what is left does not hold: on to the plain
                      // tolerance.
                      return std::abs(p.x - 105.0) > 1e-3 ? kNewtonStopDeg : kInverseStopDeg;
                  });
}

// From bd less its constant offset.
Position bd09Unstep(Position bd) {
    const Position start{bd.x - 0.0065, bd.y - 0.006};
    return invert(bd, start,
                  TurningForward(start, stepAngles(start),
                                 [](Position p, const StepAngles& angles) {
                                     return steppedAt<true>(p, angles);
                                 }),
                  [](Position) { return kNewtonStopBd09Deg; });
}

} // namespace corlune::geodesy
