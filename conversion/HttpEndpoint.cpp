/*
 * Splits a host setting into a host and a port. The last ':' that lies outside the brackets starts
 * a port, and that port must be all digits from 1 to 65535. Otherwise the whole text is the host
 * and the port stays 80.
 */
#include "HttpEndpoint.h"

#include <charconv>

namespace corlune {
namespace {

std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check rejects "80x". An empty text fails
    // as well, and "70000" fits in unsigned but is no port.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<HttpEndpoint> parseHostSetting(std::string_view setting) {
    // Only the last ':' can start a port, and not inside an IPv6 address's brackets.
    const std::size_t bracket = setting.rfind(']');
    const std::size_t colon = setting.rfind(':');
    HttpEndpoint endpoint;
    std::string_view host = setting;
    // For "[::1]:8080" the ']' is at 4 and the ':' at 5, so the port is 8080 and the host is
    // "[::1]". For "[::1]" the last ':' is at 3, before the ']', so the whole text is the host
    // with port 80.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::optional<std::uint16_t> port = parsePort(setting.substr(colon + 1));
        if (!port)
            return std::nullopt;
        endpoint.port = *port;
        host = setting.substr(0, colon);
    }
    if (host.empty())
        return std::nullopt;
    endpoint.host = std::string(host);
    return endpoint;
}

} // namespace corlune
