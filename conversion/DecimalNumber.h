#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corlune {

/// Reads `text` as a decimal number, with "." as the separator whatever the process's locale.
/// Accepted: spaces (U+0020) around, an optional "+" or "-", digits with at most one "." before,
/// among or after them (at least one digit), an optional exponent ("E" or "e", an optional sign,
/// at least one digit). Rejected: anything else, tabs and line breaks included, an empty text,
/// spaces only, and a magnitude too large for a long double. A magnitude too small for one
/// reads as zero.
std::optional<long double> readDecimalNumber(std::string_view text);

/// Writes `value` as "0.000000": at least one integer digit, six decimals, "." as the separator,
/// no grouping, "-" before a negative value. Halfway cases are judged on the value's decimal form
/// rounded to 18 significant digits and go away from zero; a value that rounds to zero has no sign.
std::string formatSixDecimals(long double value);

/// "'<text>' is not a valid floating point value", quoting the text exactly as it was given.
std::string notANumberMessage(std::string_view text);

/// readDecimalNumber then formatSixDecimals; a text that is not a number gives the message
/// "'<text>' is not a valid floating point value", quoting the text exactly as it was given.
std::expected<std::string, std::string> formatCoordinateText(std::string_view text);

} // namespace corlune
