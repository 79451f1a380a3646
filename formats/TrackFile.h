#pragma once

#include "FileFormat.h"
#include "PointTransform.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corlune::formats {

// A whole position file read as one track, for drawing: every position in the order the file
// writes it, after `transform`. Read by the same readers that convert files:
// - CSV and TSV: one position a record, the columns found from the header;
// - GeoJSON: every position of every geometry, features in their order;
// - GPX: waypoints, route points and track points as written (bounds are not positions);
// - KML: every tuple of every coordinates list;
// - NMEA: one position per receiver epoch with a fix, as the fix CSV has it.

struct TrackFileLimits {
    // More than a map draws smoothly as one line; 27 hours at 1 Hz.
    std::size_t maxPoints = 100000;
    // GeoJSON is read whole, and a file this size holds far more positions than maxPoints.
    std::uint64_t maxBytes = std::uint64_t(256) << 20;
};

struct TrackFileError {
    enum class Kind {
        NotSupported, // neither the name nor the first bytes say what the file is
        Unreadable,   // it cannot be opened or read, or is too large
        BadContent,   // a record that cannot be read or converted, or no position at all
    };
    Kind kind = Kind::BadContent;
    // "FILE:LINE: reason" for a bad record, as the converter words it; "FILE: reason" otherwise.
    std::string message;
};

struct TrackFile {
    FileFormat format = FileFormat::Csv;
    std::vector<Point> points; // converted; never empty
};

// Reads the file at `path` (`path` also names it in messages). The format comes from the name,
// else from the first bytes; a name that says nothing and bytes that are not text (a NUL, or not
// UTF-8) are NotSupported. The first bad record ends the reading: a track with holes would
// draw a line where the file has none.
std::expected<TrackFile, TrackFileError> readTrackFile(const std::string& path,
                                                       const PointTransform& transform,
                                                       const TrackFileLimits& limits = {});

} // namespace corlune::formats
