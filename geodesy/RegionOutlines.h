#pragma once

#include "MainlandChinaOutline.h"

// The two regions of the service model, as vertex tables generated like the mainland's (see their
// .cpp files): where GCJ-02 shifts, and where Baidu shifts.
namespace corlune::mainland {

namespace gcj02 {
/// Mainland China, Hong Kong and Macao, with their sea within 10 km; one outline, no border
/// between them.
std::span<const OutlineVertex> outlineVertices();
std::span<const OutlineRing> outlineRings();
} // namespace gcj02

namespace baidu {
/// The same and Taiwan (Kinmen and Matsu too), with its sea within 10 km.
std::span<const OutlineVertex> outlineVertices();
std::span<const OutlineRing> outlineRings();
} // namespace baidu

} // namespace corlune::mainland
