#pragma once

#include "FileFormat.h"
#include "PointTransform.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corlune::formats {

// A whole position file read for drawing: its shapes as the file has them, each position after
// `transform`. Read by the same readers that convert files:
// - CSV and TSV: one line, one position a record, read as the converter reads them: the
//   delimiter from the first line, the columns from the header's names (GB 18030 when they are
//   not UTF-8 but read as that), a first line of numbers a record;
// - GeoJSON: a Point or each position of a MultiPoint a point, a LineString or each part of a
//   MultiLineString a line, a Polygon (or each of a MultiPolygon) a polygon with its holes,
//   GeometryCollections opened; a feature's "name" property names its shapes;
// - GPX: a waypoint a point named by its <name>, a route a line, each track segment a line
//   (bounds are not positions);
// - KML: a Point's tuples points, a LineString, a LinearRing of its own or a gx:Track a line, a
//   Polygon its outer ring and inner rings; a Placemark's <name> names its shapes (the positions
//   of a LookAt or Camera are views, not shapes);
// - NMEA: one line, a position per receiver epoch with a fix, as the fix CSV has it.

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
    // NotSupported: what a file to be read as CSV or TSV is instead of text, when that is known.
    std::optional<NotText> notText;
};

enum class ShapeKind { Point, Line, Polygon };

struct TrackShape {
    ShapeKind kind = ShapeKind::Line;
    std::string name; // a waypoint's or a placemark's; may be empty
    // Point: one ring of one position; Line: one; Polygon: the outer ring, then each hole.
    std::vector<std::vector<Point>> rings;
};

struct TrackFile {
    FileFormat format = FileFormat::Csv;
    std::vector<TrackShape> shapes; // in the file's order; never empty
    std::vector<Point> points;      // every position of the shapes, in their order
    // What the file holds that is not drawn nor converted ("2 <LatLonBox> left unconverted…").
    std::vector<std::string> warnings;
};

// Reads the file at `path` (`path` also names it in messages). The format comes from the name,
// else from the first bytes; a name that says nothing and bytes that are not text (a NUL, or
// neither UTF-8 nor GB 18030) are NotSupported, and so is a CSV or TSV that is no text as the
// converter refuses it (a workbook, binary data). The first bad record ends the reading: a track
// with holes would draw a line where the file has none.
std::expected<TrackFile, TrackFileError> readTrackFile(const std::string& path,
                                                       const PointTransform& transform,
                                                       const TrackFileLimits& limits = {});

} // namespace corlune::formats
