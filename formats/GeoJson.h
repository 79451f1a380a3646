#pragma once

#include "PointTransform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune::formats {

// GeoJSON after RFC 7946: every geometry type, Features and FeatureCollections. Only the numbers
// of positions change, and the numbers of a "bbox", which is recomputed from the converted
// positions it covers; every other byte (ids, properties, foreign members, elevations, null
// geometries, spacing, key order) is written back as it came.
//
// A FeatureCollection is taken feature by feature: each feature is read, converted and written on
// its own (on several threads), and a bad feature is one bad record. Any other document is one
// record.

struct GeoJsonResult {
    std::string text; // only from the collecting form
    std::vector<BadRecord> bad;
    std::uint64_t records = 0;
    bool fatal = false; // the document itself cannot be read: nothing to write
};

// What the parser needs readable after the document; reserve it to spare a copy.
inline constexpr std::size_t kGeoJsonPadding = 64;

// `document` is the whole file; it gets padding appended for the parser (not written out).
// With `skipBad`, a bad feature is left out of the collection; otherwise the first bad record
// ends the conversion and nothing is written. The output goes to `write` in pieces.
GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad,
                             const std::function<void(std::string_view)>& write);
// The same, collected into the result's text.
GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad);

} // namespace corlune::formats
