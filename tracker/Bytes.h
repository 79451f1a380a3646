/*
 * Reads and writes big-endian 16- and 32-bit words over byte buffers with no bounds checks. word
 * needs two bytes from at, and dword needs four.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Big-endian words as the standard sends them; callers check the lengths first.
namespace corlune::tracker::bytes {

// Bytes 12 34 give 0x1234.
inline std::uint16_t word(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t dword(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}
inline void putWord(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
// The high half goes first, so 0x01020304 appends 01 02 03 04.
inline void putDword(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putWord(out, static_cast<std::uint16_t>(v >> 16));
    putWord(out, static_cast<std::uint16_t>(v));
}

} // namespace corlune::tracker::bytes
