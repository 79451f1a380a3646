// What the window pays per fix of a live source: one fix added to the accuracy figures and the
// figures read back, with HELD fixes already held (default 100000), in the reference's system
// as the window gets it (BD-09 on Baidu's map) and in WGS-84.
//
//   bench_accuracy_update [HELD [MEASURED]]     (defaults: 100000 held, 20000 measured)
#include "Accuracy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace corlune::geodesy;

namespace {

using Clock = std::chrono::steady_clock;

// A still receiver's scatter: a few metres about the reference, now and then tens of metres.
std::vector<Position> fixesAround(Position reference, std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> metres(0, 3);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Position> fixes;
    fixes.reserve(n);
    const double perDegree = 111320;
    for (std::size_t i = 0; i < n; ++i) {
        const double scale = unit(random) < 0.02 ? 10 : 1;
        const double east = metres(random) * scale, north = metres(random) * scale;
        fixes.push_back(
            {reference.x + east / (perDegree * std::cos(reference.y * std::numbers::pi / 180)),
             reference.y + north / perDegree});
    }
    return fixes;
}

struct Run {
    double meanMicros;
    double p99Micros;
    double maxMicros;
};

Run measure(Datum system, std::size_t held, std::size_t measured) {
    const Position referenceWgs84{116.397428, 39.909230};
    AccuracyAccumulator accumulator(referenceWgs84);
    auto inSystem = [&](std::vector<Position> fixes) {
        for (Position& p : fixes)
            p = convert(Datum::Wgs84, system, Model::Service, p).value();
        return fixes;
    };
    for (const Position& p : inSystem(fixesAround(referenceWgs84, held, 1)))
        (void)accumulator.add(system, Model::Service, p);
    const auto fixes = inSystem(fixesAround(referenceWgs84, measured, 2));
    std::vector<double> micros;
    micros.reserve(measured);
    double sink = 0;
    for (const Position& p : fixes) {
        const auto start = Clock::now();
        (void)accumulator.add(system, Model::Service, p);
        const AccuracyFigures f = accumulator.figures();
        const auto end = Clock::now();
        sink += f.cep95Metres;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (sink < 0)
        std::puts("");
    double total = 0;
    for (double m : micros)
        total += m;
    std::sort(micros.begin(), micros.end());
    return {total / double(measured), micros[micros.size() * 99 / 100], micros.back()};
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t held = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t measured = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    std::printf("accuracy figures, one fix added and the figures read, %zu fixes held:\n", held);
    for (Datum system : {Datum::Wgs84, Datum::Bd09}) {
        const Run r = measure(system, held, measured);
        std::printf("  fixes in %-6s mean %.2f us, 99th percentile %.2f us, max %.1f us\n",
                    std::string(datumName(system)).c_str(), r.meanMicros, r.p99Micros, r.maxMicros);
    }
    return 0;
}
