#pragma once

#include "PointTransform.h"

#include <span>
#include <string>
#include <string_view>

namespace corlune {

/// RFC 3986 percent-encoding of a query value: every byte other than an ASCII letter, a digit,
/// "-", ".", "_" or "~" becomes "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view bytes);

/// "/geoconv/v1/?coords=<lon>,<lat>&from=1&to=5&ak=<key>", each value percent-encoded: a GPS
/// position (system 1) converted into Baidu Maps longitude and latitude (system 5).
std::string geoconvTarget(std::string_view longitude, std::string_view latitude,
                          std::string_view accessKey);

/// "/geoconv/v1/?coords=<x>,<y>;<x>,<y>...&from=<from>&to=<to>&ak=<key>&output=json": the
/// positions of one batch request (each number in its shortest text) from one of the service's
/// systems to another, each value percent-encoded.
std::string geoconvBatchTarget(std::span<const formats::Point> batch, int from, int to,
                               std::string_view accessKey);

} // namespace corlune
