#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace corlune::formats {

// A position as the files hold it: x is the longitude (or easting), y the latitude (or northing).
// Longitude first everywhere, as the Chinese map services write it.
struct Point {
    double x = 0;
    double y = 0;
};

// The smallest box holding the positions added to it; empty before the first.
struct Extent {
    std::array<double, 2> min{std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()};
    std::array<double, 2> max{-std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    void add(const Point& p) {
        min[0] = std::min(min[0], p.x);
        min[1] = std::min(min[1], p.y);
        max[0] = std::max(max[0], p.x);
        max[1] = std::max(max[1], p.y);
    }
    void add(const Extent& e) {
        min[0] = std::min(min[0], e.min[0]);
        min[1] = std::min(min[1], e.min[1]);
        max[0] = std::max(max[0], e.max[0]);
        max[1] = std::max(max[1], e.max[1]);
    }
    bool empty() const { return min[0] > max[0]; }
};

// A position the transform would not convert, with the reason in plain words.
struct Refusal {
    std::size_t index = 0;
    std::string reason;
};

// Converts the points in place. A refused point is left as it was and named in `refused`.
// Called from several threads at once on different spans, so it must keep no shared state.
using PointTransform = std::function<void(std::span<Point> points, std::vector<Refusal>& refused)>;

// The refusals of one transform call as the writers meet them, point after point: the transform
// names them in any order, so they are sorted once, and then each point, asked about in
// increasing order, costs a comparison.
class RefusalCursor {
public:
    explicit RefusalCursor(std::vector<Refusal>& refused)
        : refused_(refused) {
        std::stable_sort(refused_.begin(), refused_.end(),
                         [](const Refusal& a, const Refusal& b) { return a.index < b.index; });
    }
    // The first refusal of a point at `index` or after it, or null; `index` never decreases
    // from one call to the next.
    const Refusal* from(std::size_t index) {
        while (at_ < refused_.size() && refused_[at_].index < index)
            ++at_;
        return at_ < refused_.size() ? &refused_[at_] : nullptr;
    }
    // Why the point at `index` was refused (its first reason), or null.
    const std::string* reasonFor(std::size_t index) {
        const Refusal* r = from(index);
        return r && r->index == index ? &r->reason : nullptr;
    }

private:
    std::vector<Refusal>& refused_;
    std::size_t at_ = 0;
};

// One position through the transform: why it was refused, or empty.
inline std::string refusalOfOne(const PointTransform& transform, Point& point) {
    std::vector<Refusal> refused;
    transform(std::span<Point>(&point, 1), refused);
    return refused.empty() ? std::string() : std::move(refused.front().reason);
}

// A record that could not be read or converted: where it starts and why, quoting its text.
struct BadRecord {
    std::uint64_t line = 0;
    std::string reason;
};

// How numbers are written back.
struct NumberStyle {
    int precision = 6; // digits after the point
};

} // namespace corlune::formats
