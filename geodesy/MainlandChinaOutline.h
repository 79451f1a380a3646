#pragma once

#include <cstddef>
#include <span>

// The region where GCJ-02 shifts positions, as a vertex table; the table itself is generated (see
// its .cpp).
namespace corlune::mainland {

/// One vertex of the outline, in WGS-84 degrees.
struct OutlineVertex {
    double lonDeg;
    double latDeg;
};

/// One closed ring of the outline: `count` vertices from `first` on, the last joining the first.
struct OutlineRing {
    std::size_t first;
    std::size_t count;
};

/// Every vertex of every ring, ring after ring.
std::span<const OutlineVertex> outlineVertices();

/// The rings, largest first. They are read with the even-odd rule: a ring inside another is a hole.
std::span<const OutlineRing> outlineRings();

} // namespace corlune::mainland
