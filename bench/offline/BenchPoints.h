#pragma once

#include "Datum.h"
#include "Region.h"

#include <cstdint>
#include <vector>

// The offline benches' points: the same on every run and machine, so that figures of one bench
// and counts of another are over one set.
namespace corlune::bench {

// splitmix64.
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

// Anywhere in mainland China's box where GCJ-02 shifts.
inline std::vector<geodesy::Position> mainlandPoints(std::size_t count) {
    std::vector<geodesy::Position> points;
    points.reserve(count);
    Random random;
    while (points.size() < count) {
        const geodesy::Position p{random.uniform(73.5, 135.1), random.uniform(18.1, 53.6)};
        if (geodesy::gcj02ShiftsAt(geodesy::Model::Service, p.x, p.y))
            points.push_back(p);
    }
    return points;
}

} // namespace corlune::bench
