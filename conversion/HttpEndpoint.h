#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corlune {

/// Where a request goes: a host name or address (an IPv6 address in brackets) and a TCP port.
struct HttpEndpoint {
    std::string host;
    std::uint16_t port = 80;

    bool operator==(const HttpEndpoint&) const = default;
};

/// A host setting: "host" (port 80) or "host:port" with a port from 1 to 65535; "[v6]" and
/// "[v6]:port" for IPv6 addresses. Nothing for an empty host or a port that is not one.
std::optional<HttpEndpoint> parseHostSetting(std::string_view setting);

} // namespace corlune
