#include "CookieJar.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

namespace corlune {
namespace {

using namespace std::chrono_literals;

// Lifetimes longer than this are cut to it, as RFC 6265bis does; it keeps the sums in range.
constexpr std::chrono::seconds longestLifetime = 400 * 24h;

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), lower);
    return result;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool hasControlCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// RFC 6265, 5.2.2: an optional '-' and digits only, else the attribute is ignored.
std::optional<std::chrono::seconds> maxAgeOf(std::string_view text) {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (text.starts_with('-'))
        return std::chrono::seconds(0);
    long long seconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error == std::errc::result_out_of_range || seconds > longestLifetime.count())
        return longestLifetime;
    return std::chrono::seconds(seconds);
}

// The cookie dates of RFC 6265, 5.1.1, and the older forms that servers still send.
std::optional<CookieJar::Clock::time_point> expiresOf(std::string_view text) {
    const std::string date(text);
    const time_t seconds = curl_getdate(date.c_str(), nullptr);
    if (seconds == -1)
        return std::nullopt;
    return CookieJar::Clock::from_time_t(seconds);
}

// When the cookie runs out: nothing for a cookie that lives as long as the jar.
std::optional<CookieJar::Clock::time_point> expiryOf(std::string_view attributes,
                                                     CookieJar::Clock::time_point now) {
    std::optional<CookieJar::Clock::time_point> maxAge;
    std::optional<CookieJar::Clock::time_point> expires;
    while (!attributes.empty()) {
        const std::size_t end = attributes.find(';');
        const std::string_view attribute = attributes.substr(0, end);
        attributes =
            end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
        const std::size_t equals = attribute.find('=');
        const std::string_view name = trimmed(attribute.substr(0, equals));
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view()
                                           : trimmed(attribute.substr(equals + 1));
        if (equalsNoCase(name, "max-age")) {
            if (const auto age = maxAgeOf(value))
                maxAge = now + *age;
        } else if (equalsNoCase(name, "expires")) {
            if (const auto date = expiresOf(value))
                expires = std::min(*date, now + longestLifetime);
        }
    }
    return maxAge ? maxAge : expires;
}

} // namespace

void CookieJar::store(std::string_view host, std::string_view setCookieValue,
                      Clock::time_point now) {
    if (setCookieValue.size() > maxCookieBytes || hasControlCharacter(setCookieValue))
        return;
    const std::size_t semicolon = setCookieValue.find(';');
    const std::string_view pair = setCookieValue.substr(0, semicolon);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view name = trimmed(pair.substr(0, equals));
    if (name.empty())
        return;
    const std::string_view value = trimmed(pair.substr(equals + 1));
    const std::optional<Clock::time_point> expires =
        semicolon == std::string_view::npos ? std::nullopt
                                            : expiryOf(setCookieValue.substr(semicolon + 1), now);
    const std::string hostKey = lowerCase(host);

    // What has run out goes first, the cookie of the same name with it.
    std::erase_if(cookies_, [&](const Cookie& c) {
        return c.host == hostKey && c.expires && *c.expires <= now;
    });
    const auto same = std::ranges::find_if(
        cookies_, [&](const Cookie& c) { return c.host == hostKey && c.name == name; });
    const bool alive = !expires || *expires > now;
    if (!alive) {
        if (same != cookies_.end())
            cookies_.erase(same);
        return;
    }
    if (same != cookies_.end()) {
        same->value = std::string(value);
        same->expires = expires;
        same->setOrder = ++stored_;
        return;
    }
    const auto ofHost = [&](const Cookie& c) { return c.host == hostKey; };
    if (static_cast<std::size_t>(std::ranges::count_if(cookies_, ofHost)) >= maxCookiesPerHost) {
        auto oldest = cookies_.end();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
            if (ofHost(*it) && (oldest == cookies_.end() || it->setOrder < oldest->setOrder))
                oldest = it;
        }
        cookies_.erase(oldest);
    }
    cookies_.push_back({hostKey, std::string(name), std::string(value), expires, ++stored_});
}

std::optional<std::string> CookieJar::cookieFieldFor(std::string_view host,
                                                     Clock::time_point now) const {
    const std::string hostKey = lowerCase(host);
    std::optional<std::string> field;
    for (const Cookie& c : cookies_) {
        if (c.host != hostKey || (c.expires && *c.expires <= now))
            continue;
        if (field)
            field->append("; ");
        else
            field.emplace();
        field->append(c.name).append("=").append(c.value);
    }
    return field;
}

} // namespace corlune
