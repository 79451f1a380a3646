#pragma once

#include "PointTransform.h"

#include <span>
#include <vector>

namespace corlune::formats {

// The readers' tests use a plain shift instead of the datum engine, so the expected texts can be
// read off the fixtures: x + 1, y + 2, and x = 999 refused the way the engine refuses a position.
inline void shift(std::span<Point> points, std::vector<Refusal>& refused) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].x == 999) {
            refused.push_back({i, "outside the range"});
            continue;
        }
        points[i].x += 1;
        points[i].y += 2;
    }
}

} // namespace corlune::formats
