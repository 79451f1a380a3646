/*
 * Checks bytes against the UTF-8 rules one sequence at a time. The lead byte fixes the sequence
 * length and the allowed range of the first continuation byte. Later continuation bytes need only
 * the 10xxxxxx pattern.
 */
#include "Utf8.h"

namespace corlune {

bool isWellFormedUtf8(std::string_view bytes) noexcept {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The range of the first continuation byte is what excludes overlongs, surrogates
        // and code points above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 could only start overlong two-byte forms, and F5 and up would start code
        // points past U+10FFFF, so both fall through to the else.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // This is checked before any continuation byte is read, so a cut-off sequence fails
        // without reading past the view. E4 B8 at the end leaves 2 bytes for a length of 3.
        if (bytes.size() - i < length)
            return false;
        if (byteAt(i + 1) < low || byteAt(i + 1) > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((byteAt(i + k) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace corlune
