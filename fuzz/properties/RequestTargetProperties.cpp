/*
 * Checks the request target built by geoconvTarget from a longitude, a latitude and an access key.
 * The target is first screened byte by byte, then its query is taken apart by hand into four
 * name=value pairs in a fixed order. The three input texts must come back from a strict
 * percent-decoding: only unreserved characters pass raw, and any other byte must be "%" and two
 * upper-case hex digits.
 */
#include "FuzzInput.h"
#include "Properties.h"
#include "RequestTarget.h"

#include <array>

namespace corlune::fuzz {
namespace {

// Lower-case hex digits are refused, so "%2c" counts as a broken encoding.
bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Only valid after isUpperHex: '7' gives 7, 'C' gives 12.
int hexValue(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The bytes of a value as encoded: only unreserved characters and "%" with two upper-case hex
// digits. Nothing when the encoding breaks that form.
std::optional<std::string> decodedValue(std::string_view encoded) {
    std::string bytes;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (isUnreserved(c)) {
            bytes.push_back(c);
            continue;
        }
        // A "%" needs both hex digits inside the text: i + 2 must be below the size, so "%4" at
        // the end is refused.
        if (c != '%' || i + 2 >= encoded.size() || !isUpperHex(encoded[i + 1]) ||
            !isUpperHex(encoded[i + 2]))
            return std::nullopt;
        // "%2C" gives 2 * 16 + 12 = 44, a ','.
        bytes.push_back(
            static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
        // Skips the two digits; the loop's ++i then moves past the last one.
        i += 2;
    }
    return bytes;
}

// Keeps empty parts: "a&&b" gives three parts and "" gives one, so every separator shows in the
// count.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t next = text.find(at);
        parts.push_back(text.substr(0, next));
        if (next == std::string_view::npos)
            return parts;
        text.remove_prefix(next + 1);
    }
}

} // namespace

std::optional<std::string> requestTargetViolation(std::string_view input) {
    const std::vector<std::string_view> fields = splitFields(input, 3);
    const std::string target = geoconvTarget(fields[0], fields[1], fields[2]);

    for (const char c : target) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '#')
            return "raw CR, LF, blank or '#' in " + target;
        // Testing both bounds catches bytes above 0x7E whether char is signed (negative) or
        // unsigned.
        if (c < 0x21 || c > 0x7E)
            return "byte outside printable ASCII in " + target;
    }
    constexpr std::string_view path = "/geoconv/v1/?";
    if (!target.starts_with(path))
        return "target does not start with the service path: " + target;
    const std::string_view query = std::string_view(target).substr(path.size());
    if (query.find('?') != std::string_view::npos)
        return "a second '?' in " + target;

    // An '&' that reached the query raw from any input text adds a part, and the count of four
    // then fails.
    const std::vector<std::string_view> parameters = split(query, '&');
    if (parameters.size() != 4)
        return std::to_string(parameters.size()) + " parameters instead of four in " + target;
    constexpr std::array<std::string_view, 4> names = {"coords", "from", "to", "ak"};
    std::array<std::string_view, 4> values;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<std::string_view> nameAndValue = split(parameters[i], '=');
        if (nameAndValue.size() != 2 || nameAndValue[0] != names[i])
            return "parameter " + std::to_string(i + 1) + " is not " + std::string(names[i]) +
                   "=<value> in " + target;
        values[i] = nameAndValue[1];
    }
    if (values[1] != "1" || values[2] != "5")
        return "the coordinate systems are not from=1&to=5 in " + target;

    // The one raw ',' between longitude and latitude means any ',' inside either text must have
    // been encoded.
    const std::vector<std::string_view> coordinates = split(values[0], ',');
    if (coordinates.size() != 2)
        return "coords does not hold exactly one raw ',' in " + target;
    const std::array<std::pair<std::string_view, std::string_view>, 3> roundTrips = {{
        {coordinates[0], fields[0]},
        {coordinates[1], fields[1]},
        {values[3], fields[2]},
    }};
    // Each encoded piece must decode to exactly the text it came from, so nothing may be dropped,
    // added or changed.
    for (const auto& [encoded, original] : roundTrips) {
        const std::optional<std::string> decoded = decodedValue(encoded);
        if (!decoded)
            return "'" + std::string(encoded) + "' is not percent-encoded properly in " + target;
        if (*decoded != original)
            return "'" + std::string(encoded) + "' does not decode to the text given in " + target;
    }
    return std::nullopt;
}

} // namespace corlune::fuzz
