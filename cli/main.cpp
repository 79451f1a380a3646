// corlune-convert: converts the positions of whole files between the Chinese map systems.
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
    // Chunk buffers come from and go back to the system whole. Left to itself, glibc raises its
    // mmap threshold as they are freed and keeps them in the heap, so memory crept up with the
    // size of the input.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    try {
        auto parsed = corlune::cli::parseOptions(argc, argv);
        if (const int* code = std::get_if<int>(&parsed))
            return *code;
        return corlune::cli::runConversion(std::get<corlune::cli::Options>(parsed));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corlune-convert: %s\n", e.what());
        return corlune::cli::ExitBadInput;
    }
}
