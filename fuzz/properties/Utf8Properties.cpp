#include "Properties.h"
#include "Utf8.h"

#include <cstdint>

namespace corlune::fuzz {
namespace {

// Decodes by the bit patterns alone, then judges each code point by its value: the shortest form
// for that value, no surrogate, nothing above U+10FFFF. A different route from the checker's
// byte ranges, to the same verdict.
bool decodesCleanly(std::string_view bytes, std::size_t& badAt) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        badAt = i;
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if ((lead & 0x80) == 0) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false; // a continuation byte without a lead, or no lead at all
        }
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        const std::uint32_t shortest = value < 0x80      ? 1
                                       : value < 0x800   ? 2
                                       : value < 0x10000 ? 3
                                                         : 4;
        if (shortest != length || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::optional<std::string> utf8Violation(std::string_view input) {
    std::size_t badAt = 0;
    const bool expected = decodesCleanly(input, badAt);
    if (isWellFormedUtf8(input) == expected)
        return std::nullopt;
    return std::string(expected ? "well-formed input rejected"
                                : "malformed input accepted (first bad sequence at byte " +
                                      std::to_string(badAt) + ")");
}

} // namespace corlune::fuzz
