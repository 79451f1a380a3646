#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune {

/// The cookies that replies have set, kept in memory only, per host. A cookie is its name and
/// value; a later cookie of the same name for the same host replaces the earlier one. The
/// attributes (domain, path, expiry, ...) are not interpreted: a cookie goes back to the host
/// whose reply set it.
class CookieJar {
public:
    /// Takes the value of one "Set-Cookie" header field of a reply from `host`.
    void store(std::string_view host, std::string_view setCookieValue);

    /// The value of the "Cookie" field for a request to `host`: "name=value; name=value" in the
    /// order the cookies were first set; nothing when no reply from that host set one.
    std::optional<std::string> cookieFieldFor(std::string_view host) const;

private:
    struct Cookie {
        std::string host; // lower case
        std::string name;
        std::string value;
    };
    std::vector<Cookie> cookies_;
};

} // namespace corlune
