#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corlune::formats {

std::optional<double> plainDecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const char* const end = text.data() + text.size();
    if (plainDecimalPrefix(text.data(), end, value) != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseCoordinate(std::string_view text) {
    // Most fields are a bare number: no blanks to trim, no sign to drop.
    if (auto quick = plainDecimal(text))
        return quick;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt; // one sign at most: "+-5" is no number
    }
    if (text.empty())
        return std::nullopt;
    if (auto quick = plainDecimal(text))
        return quick;
    // from_chars takes "nan", "inf" and "infinity" too; a coordinate is never one of them.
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

namespace {

// The value times 10^precision, rounded to an integer, when that rounding is certain: the
// product is off the exact one by at most half an ulp, so unless it lies within an ulp of a
// half, both round to the same integer. Ties and large values answer nothing.
std::optional<std::uint64_t> scaledInteger(double magnitude, int precision) {
    if (precision < 0 || precision > 15 || !(magnitude < 1e15))
        return std::nullopt;
    const double scaled = magnitude * kExactPowersOfTen[precision];
    if (!(scaled < 1e15))
        return std::nullopt;
    const double floor = std::floor(scaled);
    const double fraction = scaled - floor; // exact below 2^52
    const double ulp = scaled * 0x1p-52 + 0x1p-1074;
    if (std::fabs(fraction - 0.5) <= 2 * ulp)
        return std::nullopt;
    return static_cast<std::uint64_t>(floor) + (fraction > 0.5 ? 1 : 0);
}

} // namespace

char* writeFixed(char* out, double value, int precision) {
    // to_chars' exact fixed form costs hundreds of instructions a number; most coordinates take
    // the short way, which writes the very same digits.
    if (const auto scaled = scaledInteger(std::fabs(value), precision)) {
        static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                         "25262728293031323334353637383940414243444546474849"
                                         "50515253545556575859606162636465666768697071727374"
                                         "75767778798081828384858687888990919293949596979899";
        // Right to left into a small buffer: the decimals, the point, the whole part, the sign;
        // then one copy of fixed length, which the room that the caller gives allows.
        char digits[64];
        char* const last = digits + 32;
        char* p = last;
        std::uint64_t n = *scaled;
        int decimals = precision;
        if (decimals & 1) {
            *--p = static_cast<char>('0' + n % 10);
            n /= 10;
            --decimals;
        }
        for (; decimals > 0; decimals -= 2) {
            p -= 2;
            std::memcpy(p, kPairs + static_cast<std::size_t>(n % 100) * 2, 2);
            n /= 100;
        }
        if (precision > 0)
            *--p = '.';
        while (n >= 100) {
            p -= 2;
            std::memcpy(p, kPairs + static_cast<std::size_t>(n % 100) * 2, 2);
            n /= 100;
        }
        if (n >= 10) {
            p -= 2;
            std::memcpy(p, kPairs + static_cast<std::size_t>(n) * 2, 2);
        } else {
            *--p = static_cast<char>('0' + n);
        }
        if (std::signbit(value))
            *--p = '-';
        std::memcpy(out, p, 32);
        return out + (last - p);
    }
    const auto [end, ec] =
        std::to_chars(out, out + kFixedTextMax, value, std::chars_format::fixed, precision);
    if (ec == std::errc())
        return end;
    std::memcpy(out, "nan", 3);
    return out + 3;
}

void appendFixed(std::string& out, double value, int precision) {
    char text[kFixedTextMax];
    out.append(text, writeFixed(text, value, precision));
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string quoted(std::string_view text, std::size_t limit) {
    std::string out = "\"";
    std::size_t taken = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (taken >= limit && (c & 0xC0) != 0x80) {
            out += "...";
            break;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += static_cast<char>(c);
        ++taken;
    }
    out += '"';
    return out;
}

} // namespace corlune::formats
