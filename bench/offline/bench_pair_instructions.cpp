// One pair of the datum engine over the points of bench_datum_pairs, once, through convert(): for
// counting instructions per conversion, which a loaded machine does not disturb as it does times.
//
//   valgrind --tool=callgrind --toggle-collect=convertAll bench_pair_instructions FROM TO [POINTS]
//
// (default 20000 points). The points are taken into FROM and converted once before convertAll,
// which builds every table they need, so its count divided by POINTS is the cost of one
// conversion.
#include "BenchPoints.h"
#include "Datum.h"
#include "Region.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace corlune::geodesy;

namespace {} // namespace

// Outside the anonymous namespace and never inlined, so that callgrind finds it by name.
[[gnu::noinline]] double convertAll(Datum from, Datum to, const std::vector<Position>& in) {
    double checksum = 0;
    for (const Position& p : in)
        if (const DatumResult r = convert(from, to, Model::Service, p))
            checksum += r->x + r->y;
    return checksum;
}

int main(int argc, char* argv[]) {
    const std::optional<Datum> from = argc > 2 ? datumFromName(argv[1]) : std::nullopt;
    const std::optional<Datum> to = argc > 2 ? datumFromName(argv[2]) : std::nullopt;
    if (!from || !to) {
        std::fprintf(stderr, "usage: bench_pair_instructions FROM TO [POINTS]\n");
        return 2;
    }
    const std::size_t count = argc > 3 ? std::stoul(argv[3]) : 20000;
    const std::vector<Position> wgs = corlune::bench::mainlandPoints(count);
    std::vector<Position> in(wgs.size());
    convertBatch(Datum::Wgs84, *from, Model::Service, wgs, in);
    // Every lazily built table (some only near an outline), before the count starts.
    std::vector<Position> out(in.size());
    convertBatch(*from, *to, Model::Service, in, out);
    std::printf("%s -> %s, %zu points (checksum %.6f)\n", argv[1], argv[2], in.size(),
                convertAll(*from, *to, in));
    return 0;
}
