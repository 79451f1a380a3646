#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune {

/// The cookies that replies have set, kept in memory only, per host, in the spirit of RFC 6265:
/// a cookie is its name and value; a later cookie of the same name for the same host replaces
/// the earlier one. Of the attributes only the lifetime is read (Max-Age before Expires): one
/// that has run out deletes the cookie. Domain, Path, Secure and the rest are not interpreted: a
/// cookie goes back to the host whose reply set it. Limits against a server, or anyone on the
/// path of plain HTTP, growing the request header without end (RFC 6265, 6.1):
///  - a Set-Cookie value (name, value and attributes) over maxCookieBytes is ignored;
///  - one with a control character other than a tab is ignored entirely (6265bis, 5.6), so no
///    byte that could end a header line is ever sent back;
///  - a host keeps at most maxCookiesPerHost cookies; the one set or replaced longest ago goes.
class CookieJar {
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::size_t maxCookiesPerHost = 50;
    static constexpr std::size_t maxCookieBytes = 4096;

    /// Takes the value of one "Set-Cookie" header field of a reply from `host`, received `now`.
    void store(std::string_view host, std::string_view setCookieValue,
               Clock::time_point now = Clock::now());

    /// The value of the "Cookie" field for a request to `host` made `now`: "name=value;
    /// name=value" in the order the cookies were first set, those run out left aside; nothing
    /// when no reply from that host set one still alive.
    std::optional<std::string> cookieFieldFor(std::string_view host,
                                              Clock::time_point now = Clock::now()) const;

private:
    struct Cookie {
        std::string host; // lower case
        std::string name;
        std::string value;
        std::optional<Clock::time_point> expires; // none: lives as long as the jar
        std::uint64_t setOrder = 0;               // when it was last set or replaced
    };
    std::vector<Cookie> cookies_;
    std::uint64_t stored_ = 0;
};

} // namespace corlune
