#include "NumberText.h"
#include "Properties.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace corlune::fuzz {
namespace {

// The long way that the short paths must agree with: trimmed, a "+" dropped, a digit or a point
// first, then from_chars over the whole rest, finite.
std::optional<double> referenceCoordinate(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    const char first = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    if (!((first >= '0' && first <= '9') || first == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string shown(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v);
    return std::string(text, end.ptr);
}

} // namespace

std::optional<std::string> numberTextViolation(std::string_view input) {
    const std::string text(input);
    const auto ours = formats::parseCoordinate(input);
    const auto reference = referenceCoordinate(input);
    if (ours.has_value() != reference.has_value())
        return "'" + text + "' is " + (ours ? "read" : "refused") + " but from_chars " +
               (reference ? "reads it" : "refuses it");
    if (ours && !sameBits(*ours, *reference))
        return "'" + text + "' reads as " + shown(*ours) + ", from_chars as " + shown(*reference);
    if (const auto plain = formats::plainDecimal(input)) {
        double value = 0;
        const auto [end, ec] = std::from_chars(input.data(), input.data() + input.size(), value);
        if (ec != std::errc() || end != input.data() + input.size() || !sameBits(value, *plain))
            return "'" + text + "' is a plain decimal " + shown(*plain) +
                   " that from_chars does not read alike";
    }

    // The first eight bytes as a double, the ninth as a precision: written as to_chars writes.
    if (input.size() < 9)
        return std::nullopt;
    double value = 0;
    std::memcpy(&value, input.data(), sizeof value);
    const int precision = static_cast<unsigned char>(input[8]) % 18;
    std::string written;
    formats::appendFixed(written, value, precision);
    char exact[400];
    const auto end =
        std::to_chars(exact, exact + sizeof exact, value, std::chars_format::fixed, precision);
    const std::string_view expected =
        end.ec == std::errc() ? std::string_view(exact, end.ptr - exact) : "nan";
    if (written != expected)
        return shown(value) + " with " + std::to_string(precision) + " decimals is written '" +
               written + "', to_chars writes '" + std::string(expected) + "'";
    return std::nullopt;
}

} // namespace corlune::fuzz
