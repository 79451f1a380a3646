#pragma once

#include "HttpClient.h"

#include <expected>
#include <string>
#include <string_view>

namespace corlune {

/// Where the conversion service is and the key it wants.
struct GeoconvService {
    std::string hostSetting; // "host" or "host:port"
    std::string accessKey;   // never to appear in a message
};

/// The x and y keys of the service's reply, double quotes included.
inline constexpr std::string_view geoconvXKey = "\"x\"";
inline constexpr std::string_view geoconvYKey = "\"y\"";

/// One conversion request for a GPS position (longitude and latitude texts as typed) through
/// `client`. Returns the reply text: the body of a successful reply, or empty when the body is
/// not well-formed UTF-8. Otherwise the failure's message.
std::expected<std::string, std::string> fetchGeoconvReply(HttpClient& client,
                                                          const GeoconvService& service,
                                                          std::string_view longitude,
                                                          std::string_view latitude);

} // namespace corlune
