#include "OfflineConversion.h"

#include "MainlandChinaRegion.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

namespace corlune {
namespace {
using std::numbers::pi;

// Krasovsky 1940, the ellipsoid GCJ-02 is defined on.
constexpr double kSemiMajorAxisM = 6378245.0;
constexpr double kEccentricitySquared = 0.00669342162296594323;
// BD-09's own angle factor. Ports that write pi here land 14 to 66 m off.
constexpr double kXPi = pi * 3000.0 / 180.0;

std::string shortest(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

std::expected<void, OfflineConversionError> checkAxis(const char* axis, double value,
                                                      double limit) {
    if (std::isnan(value))
        return std::unexpected(
            OfflineConversionError{std::string(axis) + " " + shortest(value) + " is not a number"});
    if (!(value >= -limit && value <= limit))
        return std::unexpected(OfflineConversionError{std::string(axis) + " " + shortest(value) +
                                                      " is outside " + shortest(-limit) + " to " +
                                                      shortest(limit) + " degrees"});
    return {};
}

std::expected<void, OfflineConversionError> checkPosition(double lonDeg, double latDeg) {
    if (auto lon = checkAxis("Longitude", lonDeg, 180.0); !lon)
        return lon;
    return checkAxis("Latitude", latDeg, 90.0);
}

// Sine and cosine of one angle, and of its double and triple. Each library sin or cos costs about
// as much as all the arithmetic of a conversion, and the published formula asks for sixteen of
// them at angles that are mostly whole multiples of one another; built from one sincos per axis by
// these identities, the terms agree with direct calls to about 1e-14, some 1e-13 m.
struct SinCos {
    double sin;
    double cos;
};
SinCos sinCosOf(double angleRad) {
    return {std::sin(angleRad), std::cos(angleRad)};
}
SinCos doubled(SinCos a) {
    return {2.0 * a.sin * a.cos, (a.cos - a.sin) * (a.cos + a.sin)};
}
SinCos tripled(SinCos a) {
    return {a.sin * (3.0 - 4.0 * a.sin * a.sin), a.cos * (4.0 * a.cos * a.cos - 3.0)};
}

// sin(v pi / 12), sin(v pi / 3), sin(v pi), sin(2 v pi), sin(6 v pi): the angles of the polynomial.
struct AxisSines {
    double twelfth, third, whole, twice, sixTimes;
};
AxisSines axisSines(double v) {
    const SinCos twelfth = sinCosOf(v * pi / 12.0);
    const SinCos third = doubled(doubled(twelfth));
    const SinCos whole = tripled(third);
    const SinCos twice = doubled(whole);
    return {twelfth.sin, third.sin, whole.sin, twice.sin, tripled(twice).sin};
}

// The polynomial offsets of GCJ-02, in metres, around (105 E, 35 N). x and y are the position's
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
OffsetM gcj02OffsetM(double x, double y) {
    const AxisSines sx = axisSines(x);
    const AxisSines sy = axisSines(y);
    const double ripple = (20.0 * sx.sixTimes + 20.0 * sx.twice) * 2.0 / 3.0; // in both axes
    const double rootX = std::sqrt(std::abs(x));

    double north = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * rootX;
    north += ripple;
    north += (20.0 * sy.whole + 40.0 * sy.third) * 2.0 / 3.0;
    north += (160.0 * sy.twelfth + 320.0 * std::sin(y * pi / 30.0)) * 2.0 / 3.0;

    double east = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * rootX;
    east += ripple;
    east += (20.0 * sx.whole + 40.0 * sx.third) * 2.0 / 3.0;
    east += (150.0 * sx.twelfth + 300.0 * std::sin(x * pi / 30.0)) * 2.0 / 3.0;
    return {east, north};
}

// Offsets the position by the GCJ-02 polynomial plus extraM metres on each axis, turning metres
// into degrees on the Krasovsky ellipsoid at the position's latitude.
LonLat shiftToGcj02(double lonDeg, double latDeg, double extraM) {
    const OffsetM offset = gcj02OffsetM(lonDeg - 105.0, latDeg - 35.0);
    const SinCos lat = sinCosOf(latDeg / 180.0 * pi);
    const double w = 1.0 - kEccentricitySquared * lat.sin * lat.sin;
    const double sqrtW = std::sqrt(w);
    const double metresPerDegLat =
        (kSemiMajorAxisM * (1.0 - kEccentricitySquared)) / (w * sqrtW) * pi / 180.0;
    const double metresPerDegLon = kSemiMajorAxisM / sqrtW * lat.cos * pi / 180.0;
    return {lonDeg + (offset.east + extraM) / metresPerDegLon,
            latDeg + (offset.north + extraM) / metresPerDegLat};
}

LonLat toGcj02(double lonDeg, double latDeg, double extraM) {
    if (!isInMainlandChina(lonDeg, latDeg))
        return {lonDeg, latDeg};
    return shiftToGcj02(lonDeg, latDeg, extraM);
}

// The published step is
//   z = sqrt(x^2 + y^2) + 0.00002 sin(y x_pi),  theta = atan2(y, x) + 0.000003 cos(x x_pi),
//   result (z cos theta + 0.0065, z sin theta + 0.006).
// theta is atan2(y, x) turned by a tiny delta, so cos and sin of it follow from x / r and y / r
// with the angle-sum rule; sin delta and cos delta need no library call at |delta| <= 3e-6 (the
// next series terms are below 1e-17).
LonLat toBd09(LonLat gcj) {
    const double x = gcj.lonDeg, y = gcj.latDeg;
    const double r = std::sqrt(x * x + y * y);
    const double z = r + 0.00002 * std::sin(y * kXPi);
    const double delta = 0.000003 * std::cos(x * kXPi);
    const double sinDelta = delta - delta * delta * delta / 6.0;
    const double cosDelta = 1.0 - delta * delta / 2.0;
    // atan2(0, 0) is 0: at the origin theta is delta itself.
    const double cosAtan = r > 0.0 ? x / r : 1.0, sinAtan = r > 0.0 ? y / r : 0.0;
    const double cosTheta = cosAtan * cosDelta - sinAtan * sinDelta;
    const double sinTheta = sinAtan * cosDelta + cosAtan * sinDelta;
    return {z * cosTheta + 0.0065, z * sinTheta + 0.006};
}
} // namespace

bool isInMainlandChina(double lonDeg, double latDeg) {
    return mainland::mainlandGrid().contains(lonDeg, latDeg);
}

OfflineResult wgs84ToGcj02(double lonDeg, double latDeg) {
    if (auto checked = checkPosition(lonDeg, latDeg); !checked)
        return std::unexpected(std::move(checked.error()));
    return toGcj02(lonDeg, latDeg, 0.0);
}

OfflineResult gcj02ToBd09(double lonDeg, double latDeg) {
    if (auto checked = checkPosition(lonDeg, latDeg); !checked)
        return std::unexpected(std::move(checked.error()));
    return toBd09({lonDeg, latDeg});
}

OfflineResult wgs84ToBd09Plain(double lonDeg, double latDeg) {
    if (auto checked = checkPosition(lonDeg, latDeg); !checked)
        return std::unexpected(std::move(checked.error()));
    return toBd09(toGcj02(lonDeg, latDeg, 0.0));
}

OfflineResult wgs84ToBd09(double lonDeg, double latDeg) {
    if (auto checked = checkPosition(lonDeg, latDeg); !checked)
        return std::unexpected(std::move(checked.error()));
    return toBd09(toGcj02(lonDeg, latDeg, kServiceOffsetMetres));
}

} // namespace corlune
