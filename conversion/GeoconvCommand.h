#pragma once

#include "GeoconvRequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune {

/// What one conversion through the service leaves for the window, in the order it is shown:
/// the status-line messages, then the longitude and latitude texts written, then the failure.
struct GeoconvOutcome {
    std::vector<std::string> statusMessages; // each replaces the status line, in this order
    std::optional<std::string> longitude;    // the new text of the Baidu longitude field
    std::optional<std::string> latitude;     // the new text of the Baidu latitude field
    std::optional<std::string> failure;      // the failure report's message

    /// The message the status line is left with, if any was written.
    std::optional<std::string> lastStatusMessage() const;
};

/// The "=>" command after its input check: one request for the position (texts as typed), both
/// scans of the reply (of an empty reply when the request failed, and only then is that failure
/// given), then the x text read and written with six decimals, and the y text only when x was
/// a number. A bad y leaves the new longitude in the outcome beside its failure.
GeoconvOutcome runGeoconvCommand(HttpClient& client, const GeoconvService& service,
                                 std::string_view longitude, std::string_view latitude);

} // namespace corlune
