#pragma once

#include "Frame.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The authentication code this platform issues: the first 8 bytes of HMAC-SHA256(key, the phone
// number as PhoneBytes::number gives it) in 16 upper-case hex digits. The key is a setting made
// once from the system's random source, so a terminal that registered with an earlier run still
// presents a code that checks, and nobody without the key can make one for another phone.
namespace corlune::tracker {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data);

/// Empty for an empty key (no code can be issued then).
std::string authCodeFor(std::span<const std::uint8_t> key, const PhoneBytes& phone);

/// Compares in time independent of where the two differ.
bool sameCode(std::string_view a, std::string_view b);

} // namespace corlune::tracker
