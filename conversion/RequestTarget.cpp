/*
 * Builds request targets for the conversion service. Every value the caller supplies passes
 * through percentEncode, so a ',', '&' or '=' inside it cannot split the query or add parameters.
 * Only the fixed parts of the target carry raw separators.
 */
#include "RequestTarget.h"

#include "NumberText.h"

namespace corlune {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string percentEncode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char byte : bytes) {
        // Converting to unsigned char makes bytes from 0x80 up index the table as 8 to F instead
        // of going negative. A space, 0x20, becomes "%20".
        const auto c = static_cast<unsigned char>(byte);
        if (isUnreserved(c)) {
            encoded.push_back(byte);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

std::string geoconvTarget(std::string_view longitude, std::string_view latitude,
                          std::string_view accessKey) {
    // A valid key is letters and digits and passes unchanged; anything else must not be able to
    // add parameters of its own.
    return "/geoconv/v1/?coords=" + percentEncode(longitude) + "," + percentEncode(latitude) +
           "&from=1&to=5&ak=" + percentEncode(accessKey);
}

std::string geoconvBatchTarget(std::span<const formats::Point> batch, int from, int to,
                               std::string_view accessKey) {
    std::string coords;
    for (const auto& p : batch) {
        if (!coords.empty())
            coords += ';';
        // The ',' and ';' separators are joined in before encoding, so they reach the server as
        // %2C and %3B together with the numbers.
        coords += formats::shortest(p.x) + "," + formats::shortest(p.y);
    }
    return "/geoconv/v1/?coords=" + percentEncode(coords) + "&from=" + std::to_string(from) +
           "&to=" + std::to_string(to) + "&ak=" + percentEncode(accessKey) + "&output=json";
}

} // namespace corlune
