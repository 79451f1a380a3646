#pragma once

#include "GeoconvRequest.h"

#include <optional>
#include <string>
#include <string_view>

// What one "=>" leaves behind, as the window would show it.
struct CommandOutcome {
    std::optional<std::string> failure;    // the failure report's message (before its full stop)
    std::optional<std::string> statusLine; // the last status-line message written, if any
    std::optional<std::string> longitude;  // the new text of the Baidu longitude field, if written
    std::optional<std::string> latitude;   // the new text of the Baidu latitude field, if written
};

// The "=>" command after its input check, through the conversion library's public pieces in the
// window handler's order: the request, both scans of the reply (after a failed request too), then
// the two numbers, the second only when the first was one.
CommandOutcome runConversionCommand(corlune::HttpClient& client,
                                    const corlune::GeoconvService& service,
                                    std::string_view longitude, std::string_view latitude);
