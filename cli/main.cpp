// corlune-convert: converts the positions of whole files between the Chinese map systems.
#include "AccuracyRun.h"
#include "Convert.h"
#include "Options.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <variant>

int main(int argc, char** argv) {
    // The user's locale for system messages; numbers never go through it.
    std::setlocale(LC_ALL, "");
    // A fixed mmap threshold: left to itself, glibc raises it each time a large chunk buffer is
    // freed, and the heap then kept growing with the size of the input. Fixed, the chunk buffers
    // are reused from the heap and memory stays flat.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    try {
        auto parsed = corlune::cli::parseOptions(argc, argv);
        if (const int* code = std::get_if<int>(&parsed))
            return *code;
        const auto& options = std::get<corlune::cli::Options>(parsed);
        return options.accuracy ? corlune::cli::runAccuracy(options)
                                : corlune::cli::runConversion(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corlune-convert: %s\n", e.what());
        return corlune::cli::ExitBadInput;
    }
}
