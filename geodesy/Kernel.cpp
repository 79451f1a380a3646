#include "Kernel.h"

#include "CubicTable.h"

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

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
// library call: all of them are a number of half-turns, whose nearest step of a table around the
// circle comes off exactly. Results agree with the published formulas to about 1e-13 degrees, a
// few nanometres.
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

// Sine and cosine of h half-turns, that is of h pi radians, from the series alone: for the table
// below and for constants.
constexpr SinCos seriesSinCosOfHalfTurns(double h) {
    const double quarters = nearestInteger(2.0 * h);
    const double a = (h - quarters / 2.0) * pi; // |a| <= pi / 4
    const double a2 = a * a;
    const double sinA = a * series(kSinSeries, a2);
    const double cosA = series(kCosSeries, a2);
    // Each quarter turn maps (sin, cos) to (cos, -sin).
    const auto q = static_cast<long long>(quarters);
    const double both[2] = {sinA, cosA};
    const auto swapped = static_cast<std::size_t>(q & 1);
    const auto sinSign = static_cast<double>(1 - (q & 2));
    const auto cosSign = static_cast<double>(1 - ((q + 1) & 2));
    return {sinSign * both[swapped], cosSign * both[swapped ^ 1]};
}

// The conversions take their sines from kTurnSteps angles around the circle, pi / 128 apart
// (4 KiB, computed by the compiler), turned by what is left, at most pi / 256: there three terms
// of each series are within 1e-17 (sine) and 2e-20 (cosine), so a sine and cosine cost a table
// read, two short polynomials and the sum rule, a third of the full series with its quarter
// turns. The whole circle in the table leaves no quarter to pick by sign.
constexpr int kStepsPerHalfTurn = 128;
constexpr int kTurnSteps = 2 * kStepsPerHalfTurn;
constexpr std::array<SinCos, kTurnSteps> kTurnTable = [] {
    std::array<SinCos, kTurnSteps> table{};
    for (int k = 0; k < kTurnSteps; ++k)
        table[k] = seriesSinCosOfHalfTurns(static_cast<double>(k) / kStepsPerHalfTurn);
    return table;
}();

// Sine and cosine of h half-turns, that is of h pi radians. |h| < 2^43.
inline SinCos sinCosOfHalfTurns(double h) {
    const double steps = h * kStepsPerHalfTurn; // exact: a power of two
    const double nearest = nearestInteger(steps);
    const double a = (steps - nearest) * (pi / kStepsPerHalfTurn);
    const double a2 = a * a;
    const double sinA = a + a * a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0));
    const double cosLess1 = a2 * (-0.5 + a2 * (1.0 / 24.0 - a2 * (1.0 / 720.0)));
    // Two's complement keeps the index of a negative step in the circle.
    const SinCos& at =
        kTurnTable[static_cast<std::size_t>(static_cast<long long>(nearest) & (kTurnSteps - 1))];
    return {at.sin + (at.sin * cosLess1 + at.cos * sinA),
            at.cos + (at.cos * cosLess1 - at.sin * sinA)};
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

// The published formulas' factor 2/3 is taken into each term's coefficient: a division of every
// bracket would take longer than all the products around it, for a difference of an ulp.
constexpr double kTwoThirds = 2.0 / 3.0;

// The sines of one axis alone: the ripple, (20 sin 6x pi + 20 sin 2x pi) 2/3, in first, or the
// two brackets of longer waves in first and second; slope is the derivative of their sum.
struct Waves {
    double first = 0;
    double second = 0;
    double slope = 0;
};
template <bool withSlope> [[gnu::always_inline]] inline Waves ripple(const AxisAngles& ax) {
    const SinCos twiceX = doubled(ax.whole);
    const SinCos sixX = tripled(twiceX);
    Waves w{(20.0 * kTwoThirds) * (sixX.sin + twiceX.sin)};
    if constexpr (withSlope)
        w.slope = (120.0 * pi * kTwoThirds) * sixX.cos + (40.0 * pi * kTwoThirds) * twiceX.cos;
    return w;
}
// (20 sin v pi + 40 sin v/3 pi) 2/3 and (twelfthM sin v/12 pi + thirtiethM sin v/30 pi) 2/3.
template <bool withSlope>
[[gnu::always_inline]] inline Waves longWaves(const AxisAngles& a, double twelfthM,
                                              double thirtiethM) {
    Waves w{(20.0 * kTwoThirds) * a.whole.sin + (40.0 * kTwoThirds) * a.third.sin,
            (twelfthM * kTwoThirds) * a.twelfth.sin + (thirtiethM * kTwoThirds) * a.thirty.sin};
    if constexpr (withSlope)
        w.slope = (20.0 * pi * kTwoThirds) * a.whole.cos +
                  (40.0 * pi / 3.0 * kTwoThirds) * a.third.cos +
                  (twelfthM * pi / 12.0 * kTwoThirds) * a.twelfth.cos +
                  (thirtiethM * pi / 30.0 * kTwoThirds) * a.thirty.cos;
    return w;
}
template <bool withSlope> [[gnu::always_inline]] inline Waves eastWaves(const AxisAngles& ax) {
    return longWaves<withSlope>(ax, 150.0, 300.0);
}
template <bool withSlope> [[gnu::always_inline]] inline Waves northWaves(const AxisAngles& ay) {
    return longWaves<withSlope>(ay, 160.0, 320.0);
}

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
// The offsets from the sines of x (rippleX, ofX) and of y (ofY).
template <bool withSlope>
[[gnu::always_inline]] inline OffsetM gcj02OffsetM(double x, double y, const Waves& rippleX,
                                                   const Waves& ofX, const Waves& ofY) {
    const double rootX = std::sqrt(std::abs(x));
    OffsetM o{};
    o.north = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * rootX;
    o.north += rippleX.first;
    o.north += ofY.first;
    o.north += ofY.second;

    o.east = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * rootX;
    o.east += rippleX.first;
    o.east += ofX.first;
    o.east += ofX.second;
    if constexpr (withSlope) {
        const double rootSlope = rootX < kRootSlopeFloor ? 0.0 : std::copysign(0.5 / rootX, x);
        o.northSlope.byX = 2.0 + 0.1 * y + 0.2 * rootSlope + rippleX.slope;
        o.northSlope.byY = 3.0 + 0.4 * y + 0.1 * x + ofY.slope;
        o.eastSlope.byX = 1.0 + 0.2 * x + 0.1 * y + 0.1 * rootSlope + rippleX.slope + ofX.slope;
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
constexpr SinCos kCentreLat = seriesSinCosOfHalfTurns(35.0 / 180.0);

// Degrees per metre at the latitude 35 degrees plus y, from sine and cosine of y pi / 180, and
// their derivatives by y.
struct PerMetre {
    double east;
    double north;
    double eastByY = 0;
    double northByY = 0;
};
template <bool withSlope> [[gnu::always_inline]] inline PerMetre perMetreAt(SinCos yDeg) {
    const SinCos lat = sum(yDeg, kCentreLat);
    const double w = 1.0 - kEccentricitySquared * lat.sin * lat.sin;
    const double sqrtW = std::sqrt(w);
    // One division gives both 1 / cos lat and, for the slopes, 1 / w.
    const double perCosW = 1.0 / (lat.cos * w);
    const double perCos = w * perCosW;
    PerMetre m{sqrtW * kDegPerMetreEast * perCos, (w * sqrtW) * kDegPerMetreNorth};
    if constexpr (withSlope) {
        // d/dy of sqrt(w) / cos lat and of w^1.5, through d lat / dy = pi / 180.
        constexpr double kRadPerDeg = pi / 180.0;
        const double perW = lat.cos * perCosW;
        m.eastByY = kRadPerDeg * lat.sin *
                    (sqrtW * perCos * perCos - kEccentricitySquared * sqrtW * perW) *
                    kDegPerMetreEast;
        m.northByY = kRadPerDeg * -3.0 * kEccentricitySquared * sqrtW * lat.sin * lat.cos *
                     kDegPerMetreNorth;
    }
    return m;
}

// A step's image and, for the inverses, its derivatives: d[i][j] is d image_i / d input_j.
struct Image {
    Position at;
    double d[2][2];
};

template <bool withSlope>
[[gnu::always_inline]] inline Image shiftedBy(Position wgs, double extraM, const OffsetM& o,
                                              const PerMetre& m) {
    const double eastM = o.east + extraM, northM = o.north + extraM;
    Image image{{wgs.x + eastM * m.east, wgs.y + northM * m.north}, {}};
    if constexpr (withSlope) {
        image.d[0][0] = 1.0 + o.eastSlope.byX * m.east;
        image.d[0][1] = o.eastSlope.byY * m.east + eastM * m.eastByY;
        image.d[1][0] = o.northSlope.byX * m.north;
        image.d[1][1] = 1.0 + o.northSlope.byY * m.north + northM * m.northByY;
    }
    return image;
}

// The two angles every other one of the shift is reached from: x pi / 60 and y pi / 180.
struct ShiftAngles {
    SinCos xSixtieth;
    SinCos yDeg;
};
ShiftAngles shiftAngles(Position wgs) {
    return {sinCosOfHalfTurns((wgs.x - 105.0) * (1.0 / 60.0)),
            sinCosOfHalfTurns((wgs.y - 35.0) * (1.0 / 180.0))};
}

// An angle turned by a small one. The inverses' later rounds move a position by at most some
// 1e-2 degrees (GCJ-02) or 6e-4 degrees (BD-09), so the turns stay below 0.03 radians, where
// sine and cosine need only these terms (the next are below 1e-15 of the result), and each turn
// costs a few products instead of a series. A turn rounds within two ulps; the steps multiply
// that into some 1e-17 degrees of offset.
constexpr SinCos turnedBy(SinCos a, double radians) {
    const double r2 = radians * radians;
    const SinCos turn{radians * (1.0 - r2 * (1.0 / 6.0) * (1.0 - r2 * (1.0 / 20.0))),
                      1.0 - r2 * 0.5 * (1.0 - r2 * (1.0 / 12.0) * (1.0 - r2 * (1.0 / 30.0)))};
    return sum(a, turn);
}
ShiftAngles turned(const ShiftAngles& a, double dxDeg, double dyDeg) {
    return {turnedBy(a.xSixtieth, dxDeg * (pi / 60.0)), turnedBy(a.yDeg, dyDeg * (pi / 180.0))};
}

template <bool withSlope>
[[gnu::always_inline]] inline Image shiftedAt(Position wgs, double extraM, const ShiftAngles& at) {
    const double x = wgs.x - 105.0, y = wgs.y - 35.0;
    const AxisAngles ax = axisAngles(at.xSixtieth);
    const AxisAngles ay = axisAngles(tripled(at.yDeg));
    const OffsetM o = gcj02OffsetM<withSlope>(x, y, ripple<withSlope>(ax), eastWaves<withSlope>(ax),
                                              northWaves<withSlope>(ay));
    return shiftedBy<withSlope>(wgs, extraM, o, perMetreAt<withSlope>(at.yDeg));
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
    const double sinDelta = delta - delta * delta * delta * (1.0 / 6.0);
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
    const double perDet = 1.0 / det;
    const double ex = ((image.d[1][1] - det) * rx - image.d[0][1] * ry) * perDet;
    const double ey = ((image.d[0][0] - det) * ry - image.d[1][0] * rx) * perDet;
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

// ---- Where the GCJ-02 inverse starts ----------------------------------------------------------
//
// Each of Newton's steps costs a forward step with its derivatives, and from the GCJ-02 position
// itself (some 5e-3 degrees off) it takes two or three. The offsets are sums of terms in x alone,
// in y alone and a few plain products, and only the sines in them are dear; cubic pieces of those
// one-axis terms, tabulated once, give a forward step within some 1e-8 degrees of the true one for
// a few dozen instructions. Plain correction steps on it, each shrinking the error some 150-fold
// (the offset moves by under 0.007 degrees per degree), reach a start within some 1e-8 degrees
// of the answer, from where one of Newton's steps on the true forward step is the last.

// The terms of x alone, east and north (the ripple, the east offset's longer waves, the square root
// of |x| and the plain powers of x), over every longitude where the region rule may shift (72 to
// 138 E) and a degree more. Cells of 1/32 degree keep the ripple, whose fourth derivative reaches
// 1.7e6 m per degree^4, within 5 mm; 105 E is a node, so that the root's bend is only at a cell's
// end, and the two cells beside it (where Newton's steps go on to 1e-12 degrees within 1e-3 of
// 105 E) stay within some 1.3 cm, 1.2e-7 degrees.
// The terms of y alone: the north offset's waves and powers of y, and degrees per metre, smooth
// enough for cells of 1/8 degree, from 1 S to 57 N. What is left, 300 + 2y and -100 plus the
// product 0.1xy on both, costs less than a look-up.
struct ShiftTables {
    CubicTable<2> ofX;
    CubicTable<3> ofY;
};
// Built once, apart from the inverse that reads them: inlined there, the building would crowd the
// inverse's registers.
[[gnu::noinline, gnu::cold]] ShiftTables buildShiftTables() {
    return {CubicTable<2>(71.0, 1.0 / 32, 68 * 32,
                          [](double lon) {
                              const double x = lon - 105.0;
                              const AxisAngles ax = axisAngles(sinCosOfHalfTurns(x / 60.0));
                              const Waves r = ripple<true>(ax), e = eastWaves<true>(ax);
                              const double rootX = std::sqrt(std::abs(x));
                              const double rootSlope =
                                  rootX < kRootSlopeFloor ? 0.0 : std::copysign(0.5 / rootX, x);
                              return CubicTable<2>::Node{
                                  {x + 0.1 * x * x + 0.1 * rootX + r.first + e.first + e.second,
                                   2.0 * x + 0.2 * rootX + r.first},
                                  {1.0 + 0.2 * x + 0.1 * rootSlope + r.slope + e.slope,
                                   2.0 + 0.2 * rootSlope + r.slope}};
                          }),
            CubicTable<3>(-1.0, 1.0 / 8, 58 * 8, [](double lat) {
                const double y = lat - 35.0;
                const SinCos yDeg = sinCosOfHalfTurns(y / 180.0);
                const Waves n = northWaves<true>(axisAngles(tripled(yDeg)));
                const PerMetre m = perMetreAt<true>(yDeg);
                return CubicTable<3>::Node{
                    {3.0 * y + 0.2 * y * y + n.first + n.second, m.east, m.north},
                    {3.0 + 0.4 * y + n.slope, m.eastByY, m.northByY}};
            })};
}
const ShiftTables& shiftTables() {
    static const ShiftTables tables = buildShiftTables();
    return tables;
}

constexpr int kStartRounds = 2;

// The start of gcj02Unshift: gcj itself where the tables do not reach.
Position gcj02UnshiftStart(Position gcj, double extraM) {
    const ShiftTables& tables = shiftTables();
    Position p = gcj;
    for (int i = 0; i < kStartRounds; ++i) {
        CubicTable<2>::Values ofX;
        CubicTable<3>::Values ofY;
        if (!tables.ofX.at(p.x, ofX) || !tables.ofY.at(p.y, ofY))
            return i == 0 ? gcj : p;
        const double y = p.y - 35.0, xy = (p.x - 105.0) * y;
        const double eastM = 300.0 + extraM + ofX[0] + 2.0 * y + 0.1 * xy;
        const double northM = -100.0 + extraM + ofX[1] + ofY[0] + 0.1 * xy;
        p.x -= p.x + eastM * ofY[1] - gcj.x;
        p.y -= p.y + northM * ofY[2] - gcj.y;
    }
    return p;
}

// ---- The BD-09 inverse in the step's polar form -------------------------------------------------
//
// With b = bd less (0.0065, 0.006), the GCJ-02 position g whose step is bd has |b| = z and the
// angle of b = theta, so
//   g = s R b,  s = 1 - 0.00002 sin(g_y x_pi) / |b|,  R the turn by -0.000003 cos(g_x x_pi),
// the right side taken at g itself (taken at b instead, it is Baidu's published inverse, within
// some 1e-5 degrees). Newton's steps on g - s R b from b, whose derivatives are those of two small
// angles, square the error times at most 0.8 per degree (the turn's curvature 3e-6 x_pi^2 at 200
// degrees from the origin, the farthest BD-09 reaches): the first leaves some 1e-7 degrees, the
// second some 1e-14. One square root and one division serve every step, and none needs a forward
// step.
struct PolarRound {
    Position turnedB; // R b
    double scale;     // s
};
PolarRound polarRound(Position b, double inverseR, const StepAngles& at) {
    // |delta| <= 3e-6: sin delta is delta within 5e-18, under 1e-15 degrees of the turned b.
    const double delta = -0.000003 * at.ofX.cos;
    const double cosDelta = 1.0 - delta * delta / 2.0;
    return {{b.x * cosDelta - b.y * delta, b.x * delta + b.y * cosDelta},
            1.0 - 0.00002 * at.ofY.sin * inverseR};
}

// Below a degree from the origin s's slope grows past what the plain round can take; there the
// steps on the forward step itself serve.
constexpr double kPolarMinDeg = 1.0;

// The polar form's answer, and where its first step landed (within some 1e-7 degrees of it).
struct PolarSteps {
    Position first;
    Position last;
};
std::optional<PolarSteps> bd09UnstepPolar(Position bd) {
    constexpr double kRadPerDeg = kXPiHalfTurnsPerDeg * pi; // of y x_pi and x x_pi
    const Position b{bd.x - 0.0065, bd.y - 0.006};
    const double r = std::sqrt(b.x * b.x + b.y * b.y);
    if (!(r >= kPolarMinDeg))
        return std::nullopt;
    const double inverseR = 1.0 / r;
    StepAngles at = stepAngles(b);
    Position g = b, last = b, first = b;
    for (int i = 0; i < kInverseRounds; ++i) {
        if (i > 0) {
            at = turned(at, g.x - last.x, g.y - last.y);
            last = g;
        }
        const PolarRound round = polarRound(b, inverseR, at);
        const Position phi{round.scale * round.turnedB.x, round.scale * round.turnedB.y};
        const double fx = g.x - phi.x, fy = g.y - phi.y;
        // d phi / d g_x = theta' (-phi_y, phi_x), d phi / d g_y = s' R b.
        const double thetaByX = 0.000003 * kRadPerDeg * at.ofX.sin;
        const double scaleByY = -0.00002 * kRadPerDeg * at.ofY.cos * inverseR;
        const double a00 = 1.0 + thetaByX * phi.y, a01 = -scaleByY * round.turnedB.x;
        const double a10 = -thetaByX * phi.x, a11 = 1.0 - scaleByY * round.turnedB.y;
        const double det = a00 * a11 - a01 * a10;
        const double perDet = 1.0 / det;
        const double stepX = (a11 * fx - a01 * fy) * perDet, stepY = (a00 * fy - a10 * fx) * perDet;
        g.x -= stepX;
        g.y -= stepY;
        if (i == 0)
            first = g;
        if (std::abs(stepX) <= kNewtonStopBd09Deg && std::abs(stepY) <= kNewtonStopBd09Deg)
            break;
    }
    return PolarSteps{first, g};
}
} // namespace

double mercatorStretch(double latDeg) {
    // tan(pi / 4 + lat / 2) = (1 + sin lat) / cos lat.
    const SinCos lat = sinCosOfHalfTurns(latDeg * (1.0 / 180.0));
    return std::log((1.0 + lat.sin) / lat.cos);
}

Position gcj02Shift(Position wgs, double extraM) {
    return shifted<false>(wgs, extraM).at;
}

Position bd09Step(Position gcj) {
    return stepped<false>(gcj).at;
}

namespace {
// gcj02Unshift toward gcj from start.
Position gcj02UnshiftFrom(Position gcj, Position start, double extraM) {
    return invert(gcj, start,
                  TurningForward(start, shiftAngles(start),
                                 [extraM](Position p, const ShiftAngles& angles) {
                                     return shiftedAt<true>(p, extraM, angles);
                                 }),
                  [](Position p) {
                      // Near 105 E the bound on what is left does not hold: on to the plain
                      // tolerance.
                      return std::abs(p.x - 105.0) > 1e-3 ? kNewtonStopDeg : kInverseStopDeg;
                  });
}
} // namespace

Position gcj02Unshift(Position gcj, double extraM) {
    return gcj02UnshiftFrom(gcj, gcj02UnshiftStart(gcj, extraM), extraM);
}

namespace {
// Within a degree of the origin, on the forward step itself; apart from the polar form's steps,
// whose registers it would crowd.
[[gnu::noinline]] Position bd09UnstepNearOrigin(Position bd) {
    const Position start{bd.x - 0.0065, bd.y - 0.006};
    return invert(bd, start,
                  TurningForward(start, stepAngles(start),
                                 [](Position p, const StepAngles& angles) {
                                     return steppedAt<true>(p, angles);
                                 }),
                  [](Position) { return kNewtonStopBd09Deg; });
}
} // namespace

// From bd less its constant offset.
Position bd09Unstep(Position bd) {
    if (const std::optional<PolarSteps> g = bd09UnstepPolar(bd))
        return g->last;
    return bd09UnstepNearOrigin(bd);
}

Position bd09UnstepUnshift(Position bd, double extraM) {
    const std::optional<PolarSteps> g = bd09UnstepPolar(bd);
    if (!g)
        return gcj02Unshift(bd09UnstepNearOrigin(bd), extraM);
    // The GCJ-02 inverse's start and its forward step there need no closer target than the BD-09
    // inverse's first step: they start from it, and only Newton's step at the end waits for the
    // second. The start is within some 4e-7 degrees instead of 3e-7, and the step still leaves
    // some 1e-14.
    return gcj02UnshiftFrom(g->last, gcj02UnshiftStart(g->first, extraM), extraM);
}

} // namespace corlune::geodesy
