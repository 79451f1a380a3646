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

// The polynomial offsets of GCJ-02, in metres, around (105 E, 35 N). x and y are the position's
// distance from that centre in degrees.
struct OffsetM {
    double east;
    double north;
};

OffsetM gcj02OffsetM(double x, double y) {
    // Shared by both axes.
    const double ripple =
        (20.0 * std::sin(6.0 * x * pi) + 20.0 * std::sin(2.0 * x * pi)) * 2.0 / 3.0;

    double north =
        -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x));
    north += ripple;
    north += (20.0 * std::sin(y * pi) + 40.0 * std::sin(y / 3.0 * pi)) * 2.0 / 3.0;
    north += (160.0 * std::sin(y / 12.0 * pi) + 320.0 * std::sin(y * pi / 30.0)) * 2.0 / 3.0;

    double east = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x));
    east += ripple;
    east += (20.0 * std::sin(x * pi) + 40.0 * std::sin(x / 3.0 * pi)) * 2.0 / 3.0;
    east += (150.0 * std::sin(x / 12.0 * pi) + 300.0 * std::sin(x / 30.0 * pi)) * 2.0 / 3.0;
    return {east, north};
}

// Offsets the position by the GCJ-02 polynomial plus extraM metres on each axis, turning metres
// into degrees on the Krasovsky ellipsoid at the position's latitude.
LonLat shiftToGcj02(double lonDeg, double latDeg, double extraM) {
    const OffsetM offset = gcj02OffsetM(lonDeg - 105.0, latDeg - 35.0);
    const double latRad = latDeg / 180.0 * pi;
    const double sinLat = std::sin(latRad);
    const double w = 1.0 - kEccentricitySquared * sinLat * sinLat;
    const double sqrtW = std::sqrt(w);
    const double metresPerDegLat =
        (kSemiMajorAxisM * (1.0 - kEccentricitySquared)) / (w * sqrtW) * pi / 180.0;
    const double metresPerDegLon = kSemiMajorAxisM / sqrtW * std::cos(latRad) * pi / 180.0;
    return {lonDeg + (offset.east + extraM) / metresPerDegLon,
            latDeg + (offset.north + extraM) / metresPerDegLat};
}

LonLat toGcj02(double lonDeg, double latDeg, double extraM) {
    if (!isInMainlandChina(lonDeg, latDeg))
        return {lonDeg, latDeg};
    return shiftToGcj02(lonDeg, latDeg, extraM);
}

LonLat toBd09(LonLat gcj) {
    const double x = gcj.lonDeg, y = gcj.latDeg;
    const double z = std::sqrt(x * x + y * y) + 0.00002 * std::sin(y * kXPi);
    const double theta = std::atan2(y, x) + 0.000003 * std::cos(x * kXPi);
    return {z * std::cos(theta) + 0.0065, z * std::sin(theta) + 0.006};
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
