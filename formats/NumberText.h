#pragma once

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

// Appends `value` with exactly `precision` digits after the point, always with ".".
void appendFixed(std::string& out, double value, int precision);

// The most that writeFixed writes: the largest double in full, with a sign and 17 decimals, fits.
inline constexpr std::size_t kFixedTextMax = 400;

// Writes what appendFixed appends to `out`, which has room for kFixedTextMax bytes, and returns
// the end of what it wrote.
char* writeFixed(char* out, double value, int precision);

// `text` with A-Z in lower case; other bytes, UTF-8 included, as they are.
std::string lowerAscii(std::string_view text);

// `text` shortened for a message: at most `limit` bytes (never splitting a UTF-8 sequence),
// with line breaks shown as \r and \n, and quoted.
std::string quoted(std::string_view text, std::size_t limit = 80);

} // namespace corlune::formats
