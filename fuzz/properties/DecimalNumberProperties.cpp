#include "DecimalNumber.h"
#include "Properties.h"

#include <charconv>
#include <cmath>

namespace corlune::fuzz {
namespace {

// The grammar, written out as the pattern
//     " *[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)? *"
// and matched by a plain walk over it.
bool matchesGrammar(std::string_view text) {
    std::size_t i = 0;
    const auto at = [&](std::string_view set) {
        return i < text.size() && set.find(text[i]) != std::string_view::npos;
    };
    const auto digits = [&] {
        const std::size_t from = i;
        while (at("0123456789"))
            ++i;
        return i - from;
    };
    while (at(" "))
        ++i;
    if (at("+-"))
        ++i;
    const std::size_t integer = digits();
    std::size_t fraction = 0;
    if (at(".")) {
        ++i;
        fraction = digits();
    }
    if (integer == 0 && fraction == 0)
        return false;
    if (at("eE")) {
        ++i;
        if (at("+-"))
            ++i;
        if (digits() == 0)
            return false;
    }
    while (at(" "))
        ++i;
    return i == text.size();
}

// The number without its spaces and sign is out of range for a long double.
bool outOfRange(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    std::string_view number = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (number.front() == '+' || number.front() == '-')
        number.remove_prefix(1);
    long double value = 0;
    return std::from_chars(number.data(), number.data() + number.size(), value).ec ==
           std::errc::result_out_of_range;
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::string> shapeViolation(std::string_view written) {
    std::string_view rest = written;
    if (!rest.empty() && rest.front() == '-')
        rest.remove_prefix(1);
    const std::size_t point = rest.find('.');
    if (point == std::string_view::npos || !isDigits(rest.substr(0, point)) ||
        !isDigits(rest.substr(point + 1)))
        return "is not digits, a point and digits";
    if (rest.size() - point - 1 != 6)
        return "has not exactly six decimals";
    if (point > 1 && rest.front() == '0')
        return "has a leading zero";
    if (written == "-0.000000")
        return "is a signed zero";
    return std::nullopt;
}

std::string describe(long double value) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 20);
    return std::string(text, end.ptr);
}

} // namespace

std::optional<std::string> decimalNumberViolation(std::string_view input) {
    const std::string text(input);
    const std::optional<long double> value = readDecimalNumber(input);

    const auto expectedCoordinate = formatCoordinateText(input);
    if (!value) {
        if (expectedCoordinate ||
            expectedCoordinate.error() != "'" + text + "' is not a valid floating point value")
            return "the not-a-number message does not quote '" + text + "' exactly";
        if (matchesGrammar(input) && !outOfRange(input))
            return "'" + text + "' follows the grammar and is in range, yet is not read";
        return std::nullopt;
    }

    if (!matchesGrammar(input))
        return "'" + text + "' breaks the grammar, yet reads as " + describe(*value);
    if (!std::isfinite(*value))
        return "'" + text + "' reads as a value that is not finite";

    const std::string written = formatSixDecimals(*value);
    if (!expectedCoordinate || *expectedCoordinate != written)
        return "formatting the text and formatting its value differ for '" + text + "'";
    if (auto bad = shapeViolation(written))
        return "'" + written + "' (from '" + text + "') " + *bad;
    const bool zero = written == "0.000000";
    if (!zero && (written.front() == '-') != std::signbit(*value))
        return "'" + written + "' has the wrong sign for " + describe(*value);

    // Within 5e-18 of the type's largest value, rounding to 18 significant digits can carry the
    // written number past it, and the reader rightly refuses that as too large.
    const long double magnitude = std::fabs(*value);
    if (magnitude > 1e4931L)
        return std::nullopt;
    const std::optional<long double> back = readDecimalNumber(written);
    if (!back)
        return "'" + written + "' (from '" + text + "') does not read back";
    // Rounding to six decimals moves the value by at most half a millionth; beyond that only the
    // 18 significant digits that the rounding is judged on, and the reading, may move it.
    const long double tolerance = 5e-7L + magnitude * 1e-17L;
    if (std::fabs(*back - *value) > tolerance)
        return "'" + written + "' reads back as " + describe(*back) + ", too far from " +
               describe(*value);
    // Up to 18 significant digits the written text is exact, so writing it again changes nothing.
    if (magnitude < 1e11L && formatSixDecimals(*back) != written)
        return "'" + written + "' written again becomes '" + formatSixDecimals(*back) + "'";
    return std::nullopt;
}

} // namespace corlune::fuzz
