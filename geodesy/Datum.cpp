#include "Datum.h"

#include "Kernel.h"
#include "OfflineConversion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace corlune::geodesy {
namespace {
constexpr std::array kNames{std::string_view("wgs84"), std::string_view("gcj02"),
                            std::string_view("bd09"), std::string_view("bd09mc"),
                            std::string_view("webmercator")};

std::string shortest(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

DatumResult fromOffline(const OfflineResult& r) {
    if (!r)
        return std::unexpected(DatumError{r.error().message});
    return Position{r->lonDeg, r->latDeg};
}
} // namespace

DatumResult convert(Datum from, Datum to, Model model, Position in) {
    if (from == to) {
        if (isProjected(from))
            return std::unexpected(DatumError{std::string(datumName(from)) + " (" + shortest(in.x) +
                                              ", " + shortest(in.y) + "): not implemented yet"});
        if (const OfflineResult checked = gcj02ToBd09(in.x, in.y); !checked)
            return fromOffline(checked);
        return in;
    }
    if (from == Datum::Wgs84 && to == Datum::Bd09)
        return fromOffline(model == Model::Service ? wgs84ToBd09(in.x, in.y)
                                                   : wgs84ToBd09Plain(in.x, in.y));
    if (from == Datum::Wgs84 && to == Datum::Gcj02) {
        if (model == Model::Formula)
            return fromOffline(wgs84ToGcj02(in.x, in.y));
        const OfflineResult checked = wgs84ToGcj02(in.x, in.y);
        if (!checked)
            return fromOffline(checked);
        if (!isInMainlandChina(in.x, in.y))
            return in;
        const LonLat shifted = kernel::shiftToGcj02(in.x, in.y, kServiceOffsetMetres);
        return Position{shifted.lonDeg, shifted.latDeg};
    }
    if (from == Datum::Gcj02 && to == Datum::Bd09)
        return fromOffline(gcj02ToBd09(in.x, in.y));
    return std::unexpected(DatumError{std::string(datumName(from)) + " (" + shortest(in.x) + ", " +
                                      shortest(in.y) + ") to " + std::string(datumName(to)) +
                                      ": not implemented yet"});
}

std::size_t convertBatch(Datum from, Datum to, Model model, std::span<const Position> in,
                         std::span<Position> out) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    std::size_t refused = 0;
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) {
        const DatumResult r = convert(from, to, model, in[i]);
        if (r) {
            out[i] = *r;
        } else {
            out[i] = {kNaN, kNaN};
            ++refused;
        }
    }
    return refused;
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

bool isProjected(Datum datum) {
    return datum == Datum::Bd09Mercator || datum == Datum::WebMercator;
}

} // namespace corlune::geodesy
