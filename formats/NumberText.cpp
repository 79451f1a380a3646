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

std::string shortest(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when it starts with none
// (a stray continuation byte, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// Characters that a terminal acts on or that reorder what is shown: the C1 controls and the
// bidirectional embeddings, overrides and isolates.
bool isHiddenControl(std::string_view sequence) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 2)
        return b(0) == 0xC2 && b(1) < 0xA0;
    if (sequence.size() == 3 && b(0) == 0xE2 && b(1) == 0x80)
        return b(2) >= 0xAA && b(2) <= 0xAE;
    if (sequence.size() == 3 && b(0) == 0xE2 && b(1) == 0x81)
        return b(2) >= 0xA6 && b(2) <= 0xA9;
    return false;
}

} // namespace

std::string escaped(std::string_view text, std::size_t limit) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        piece.clear();
        std::size_t taken = 1;
        if (c == '\n') {
            piece = "\\n";
        } else if (c == '\r') {
            piece = "\\r";
        } else if (c == '\t') {
            piece = "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        } else if (c < 0x80) {
            piece = static_cast<char>(c);
        } else if (const std::size_t length = utf8SequenceLength(text.substr(i)); length == 0) {
            piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        } else {
            taken = length;
            const std::string_view sequence = text.substr(i, length);
            if (isHiddenControl(sequence))
                for (const char b : sequence) {
                    const auto u = static_cast<unsigned char>(b);
                    piece += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
                }
            else
                piece = sequence;
        }
        if (out.size() + piece.size() > limit) {
            out += "...";
            break;
        }
        out += piece;
        i += taken;
    }
    return out;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string quoted(std::string_view text, std::size_t limit) {
    return "\"" + escaped(text, limit) + "\"";
}

} // namespace corlune::formats
