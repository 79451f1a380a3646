#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The datum engine: every ordered pair of WGS-84, GCJ-02, BD-09 and the two Mercator grids.
namespace corlune::geodesy {

enum class Datum { Wgs84, Gcj02, Bd09, Bd09Mercator, WebMercator };

/// Service: agrees with Baidu's conversion service (calibrated WGS-84 <-> GCJ-02 step).
/// Formula: the published formulas alone, as the common open libraries compute them.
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

/// out.size() must equal in.size(). out[i] is convert(...in[i]); a refused position becomes (NaN,
/// NaN). Returns how many were refused. No per-call set-up beyond the first use; thread-safe.
std::size_t convertBatch(Datum from, Datum to, Model model, std::span<const Position> in,
                         std::span<Position> out);

/// "wgs84", "gcj02", "bd09", "bd09mc", "webmercator" (exact, lower case) and back.
std::optional<Datum> datumFromName(std::string_view name);
std::string_view datumName(Datum datum);

/// True for Bd09Mercator and WebMercator (metres, default precision 2), false for degrees
/// (precision 6).
bool isProjected(Datum datum);

} // namespace corlune::geodesy
