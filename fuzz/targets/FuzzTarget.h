#pragma once

#include "Properties.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// One libFuzzer entry point per target: a broken property aborts, so libFuzzer keeps the input
// as a crash and the run fails.
#define CORLUNE_FUZZ_TARGET(check)                                                                 \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {            \
        const std::string_view input(reinterpret_cast<const char*>(data), size);                   \
        if (const auto violation = corlune::fuzz::check(input)) {                                  \
            std::fprintf(stderr, "property broken: %s\n", violation->c_str());                     \
            std::abort();                                                                          \
        }                                                                                          \
        return 0;                                                                                  \
    }
