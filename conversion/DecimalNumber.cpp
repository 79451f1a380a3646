#include "DecimalNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace corlune {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The parts of a text that follows the grammar, located so that the magnitude of an out-of-range
// value can be told without converting it.
struct NumberShape {
    std::string_view number; // sign, mantissa and exponent: the spaces cut off
    bool hasSign = false;
    std::string_view integerDigits;
    std::string_view fractionDigits;
    std::string_view exponent; // with its own sign, empty when there is none
};

std::optional<NumberShape> matchGrammar(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t last = text.find_last_not_of(' ');
    NumberShape shape;
    shape.number = text.substr(first, last - first + 1);

    std::string_view rest = shape.number;
    const auto takeDigits = [&rest] {
        const std::size_t n = std::min(rest.size(), rest.find_first_not_of("0123456789"));
        const std::string_view digits = rest.substr(0, n);
        rest.remove_prefix(n);
        return digits;
    };
    if (rest.front() == '+' || rest.front() == '-') {
        shape.hasSign = true;
        rest.remove_prefix(1);
    }
    shape.integerDigits = takeDigits();
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        shape.fractionDigits = takeDigits();
    }
    if (shape.integerDigits.empty() && shape.fractionDigits.empty())
        return std::nullopt;
    if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
        std::string_view exponent = rest.substr(1);
        rest = exponent;
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
            rest.remove_prefix(1);
        if (takeDigits().empty())
            return std::nullopt;
        shape.exponent = exponent.substr(0, exponent.size() - rest.size());
    }
    if (!rest.empty())
        return std::nullopt;
    return shape;
}

// Whether a non-zero value of this shape lies below 1 in magnitude: then an out-of-range reading
// is an underflow, otherwise an overflow. Works on the digits, so no exponent can overflow it.
bool magnitudeBelowOne(const NumberShape& shape) {
    // Decimal exponent of the first significant digit, before the written exponent is applied.
    long long lead = 0;
    const std::size_t firstInteger = shape.integerDigits.find_first_not_of('0');
    if (firstInteger != std::string_view::npos) {
        lead = static_cast<long long>(shape.integerDigits.size() - firstInteger) - 1;
    } else {
        const std::size_t firstFraction = shape.fractionDigits.find_first_not_of('0');
        lead = -static_cast<long long>(firstFraction) - 1;
    }
    std::string_view exponent = shape.exponent;
    const bool negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
        exponent.remove_prefix(1);
    // Saturate: any exponent beyond a billion settles the question on its own.
    long long written = 0;
    for (const char c : exponent) {
        written = std::min(written * 10 + (c - '0'), 1'000'000'000LL);
    }
    return lead + (negative ? -written : written) < 0;
}

} // namespace

std::optional<long double> readDecimalNumber(std::string_view text) {
    const std::optional<NumberShape> shape = matchGrammar(text);
    if (!shape)
        return std::nullopt;
    // from_chars takes no "+" and never consults the locale.
    std::string_view number = shape->number;
    const bool negative = number.front() == '-';
    if (shape->hasSign)
        number.remove_prefix(1);
    long double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (!magnitudeBelowOne(*shape))
            return std::nullopt;
        value = 0;
    } else if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string formatSixDecimals(long double value) {
    // The decimal form rounded to 18 significant digits: d.ddddddddddddddddde±x.
    char scientific[64];
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                       std::chars_format::scientific, 17);
    const std::string_view form(scientific, written.ptr);
    const std::string_view mantissa = form.substr(0, form.find('e'));
    int exponent = 0;
    const std::string_view exponentText = form.substr(form.find('e') + 1);
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);

    std::string digits; // the 18 significant digits, the first of weight 10^exponent
    digits.reserve(18);
    for (const char c : mantissa) {
        if (isDigit(c))
            digits.push_back(c);
    }

    // Scaled to millionths, the value's digits are `units` with the next digit deciding.
    const long long keep = static_cast<long long>(exponent) + 7; // digits down to 10^-6
    std::string units;
    bool roundUp = false;
    if (keep >= static_cast<long long>(digits.size())) {
        units = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
    } else if (keep >= 0) {
        units = digits.substr(0, static_cast<std::size_t>(keep));
        roundUp = digits[static_cast<std::size_t>(keep)] >= '5';
    }
    if (units.empty())
        units = "0";
    if (roundUp) {
        std::size_t i = units.size();
        while (i > 0 && units[i - 1] == '9')
            units[--i] = '0';
        if (i == 0)
            units.insert(units.begin(), '1');
        else
            ++units[i - 1];
    }
    if (units.size() < 7)
        units.insert(0, 7 - units.size(), '0');
    const bool zero = units.find_first_not_of('0') == std::string::npos;

    std::string result;
    if (std::signbit(value) && !zero)
        result.push_back('-');
    result.append(units, 0, units.size() - 6);
    result.push_back('.');
    result.append(units, units.size() - 6);
    return result;
}

std::string notANumberMessage(std::string_view text) {
    return std::string("'").append(text).append("' is not a valid floating point value");
}

std::expected<std::string, std::string> formatCoordinateText(std::string_view text) {
    if (const std::optional<long double> value = readDecimalNumber(text))
        return formatSixDecimals(*value);
    return std::unexpected(notANumberMessage(text));
}

} // namespace corlune
