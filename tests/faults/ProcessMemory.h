#pragma once

#include <cstdint>
#include <fstream>
#include <unistd.h>

// The process's resident set size in bytes, from /proc/self/statm; 0 when it cannot be read.
inline std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return 0;
    return residentPages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// AddressSanitizer holds freed memory in quarantine, so resident memory grows with every
// allocation there; its leak check is the judge of such a build instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool residentSizeIsMeaningful = false;
#else
inline constexpr bool residentSizeIsMeaningful = true;
#endif
