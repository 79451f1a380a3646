#pragma once

#include "PointTransform.h"

#include <cstdint>
#include <string>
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
    std::string text;
    std::vector<BadRecord> bad;
    std::uint64_t records = 0;
    bool fatal = false; // the document itself cannot be read: nothing to write
};

// `document` is the whole file; it gets padding appended for the parser (not written out).
// With `skipBad`, a bad feature is left out of the collection; otherwise the first bad record
// ends the conversion.
GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad);

} // namespace corlune::formats
