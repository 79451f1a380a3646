#include "CookieJar.h"

#include <algorithm>

namespace corlune {
namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

} // namespace

void CookieJar::store(std::string_view host, std::string_view setCookieValue) {
    const std::string_view pair = setCookieValue.substr(0, setCookieValue.find(';'));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view name = trimmed(pair.substr(0, equals));
    if (name.empty())
        return;
    const std::string_view value = trimmed(pair.substr(equals + 1));
    const std::string hostKey = lowerCase(host);
    const auto same = std::ranges::find_if(
        cookies_, [&](const Cookie& c) { return c.host == hostKey && c.name == name; });
    if (same != cookies_.end())
        same->value = std::string(value);
    else
        cookies_.push_back({hostKey, std::string(name), std::string(value)});
}

std::optional<std::string> CookieJar::cookieFieldFor(std::string_view host) const {
    const std::string hostKey = lowerCase(host);
    std::optional<std::string> field;
    for (const Cookie& c : cookies_) {
        if (c.host != hostKey)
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
