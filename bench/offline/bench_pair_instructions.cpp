// One pair of the datum engine over the points of bench_datum_pairs, once, through convert(): for
// counting instructions per conversion, which a loaded machine does not disturb as it does times.
//
//   valgrind --tool=callgrind --toggle-collect=convertAll bench_pair_instructions FROM TO [POINTS]
//
// (default 20000 points). The points are taken into FROM and converted once before convertAll,
// which builds every table they need, so its count divided by POINTS is the cost of one
// conversion.
#include "Datum.h"
#include "Region.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace corlune::geodesy;

namespace {
// splitmix64 with bench_datum_pairs' seed: the same points as its.
class Random {
public:
    double uniform(double low, double high) {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return low + (high - low) * static_cast<double>(z >> 11) / 9007199254740992.0;
    }

private:
    std::uint64_t state_ = 20240607;
};

std::vector<Position> makePoints(std::size_t count) {
    std::vector<Position> points;
    points.reserve(count);
    Random random;
    while (points.size() < count) {
        const Position p{random.uniform(73.5, 135.1), random.uniform(18.1, 53.6)};
        if (gcj02ShiftsAt(Model::Service, p.x, p.y))
            points.push_back(p);
    }
    return points;
}
} // namespace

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
    const std::vector<Position> wgs = makePoints(count);
    std::vector<Position> in(wgs.size());
    convertBatch(Datum::Wgs84, *from, Model::Service, wgs, in);
    // Every lazily built table (some only near an outline), before the count starts.
    std::vector<Position> out(in.size());
    convertBatch(*from, *to, Model::Service, in, out);
    std::printf("%s -> %s, %zu points (checksum %.6f)\n", argv[1], argv[2], in.size(),
                convertAll(*from, *to, in));
    return 0;
}
