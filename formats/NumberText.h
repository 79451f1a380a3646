#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corlune::formats {

// A coordinate as a file writes it: a decimal with "." whatever the locale, optional sign,
// optional exponent, surrounding spaces allowed. Empty text, "," as separator, "nan", "inf",
// hexadecimal and trailing garbage are refused.
std::optional<double> parseCoordinate(std::string_view text);

// A plain decimal of at most 15 digits ("-116.404", "39.9", "7"), exactly as from_chars reads
// it, or nothing for any other text (which from_chars may still read: "1e5", ".5", "1.").
std::optional<double> plainDecimal(std::string_view text);

inline constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The plain decimal that [p, end) starts with, read as it is found (for readers that look for
// the field's end at the same time): where it ends, with its value in `value`, or nullptr when
// the text starts with none or with one of more than 15 digits. A point must have digits after
// it to belong to the number ("1." ends before the point). plainDecimal is this, where the
// number must end with the text.
inline const char* plainDecimalPrefix(const char* p, const char* const end, double& value) {
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    const char* const first = p;
    std::uint64_t digits = 0;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10)
        digits = digits * 10 + static_cast<std::uint64_t>(*p++ - '0');
    const auto whole = p - first;
    std::ptrdiff_t decimals = 0;
    if (p != end && *p == '.' && p + 1 != end && static_cast<unsigned char>(p[1] - '0') < 10) {
        const char* const point = ++p;
        while (p != end && static_cast<unsigned char>(*p - '0') < 10)
            digits = digits * 10 + static_cast<std::uint64_t>(*p++ - '0');
        decimals = p - point;
    }
    // The digits make an integer below 2^53 and the power of ten is exact, so one division
    // gives the correctly rounded value.
    if (whole == 0 || whole + decimals > 15)
        return nullptr;
    const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[decimals];
    value = negative ? -magnitude : magnitude;
    return p;
}

// Appends `value` with exactly `precision` digits after the point, always with ".".
void appendFixed(std::string& out, double value, int precision);

// The most that writeFixed writes: the largest double in full, with a sign and 17 decimals, fits.
inline constexpr std::size_t kFixedTextMax = 400;

// Writes what appendFixed appends to `out`, which has room for kFixedTextMax bytes, and returns
// the end of what it wrote.
char* writeFixed(char* out, double value, int precision);

// The shortest text that reads back as `value` (to_chars' round trip), "nan" for a NaN.
std::string shortest(double value);

// The UTF-8 byte order mark, which some writers (spreadsheets, editors) put first, and its
// length at the start of `text`: 3 or 0.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline std::size_t byteOrderMark(std::string_view text) {
    return text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
}

// `text` with A-Z in lower case; other bytes, UTF-8 included, as they are.
std::string lowerAscii(std::string_view text);

// Whether `text` is well-formed UTF-8 throughout (ASCII is).
bool isUtf8(std::string_view text);

// Outside text as a message may show it: what is not printable is written as an escape (line
// breaks and tabs as \n, \r, \t; other control bytes, bytes that are not well-formed UTF-8, C1
// controls and bidirectional overrides as \xNN, one a byte), and the result is cut to at most
// `limit` bytes, never inside a character or an escape, with "..." after a cut. Printable ASCII
// and well-formed UTF-8 pass as they are, so text escaped once comes through again unchanged.
std::string escaped(std::string_view text, std::size_t limit = std::string_view::npos);

// escaped() within double quotes, for a record's text or a field in a message: the one way a
// message shows text that came from outside.
std::string quoted(std::string_view text, std::size_t limit = 80);

} // namespace corlune::formats
