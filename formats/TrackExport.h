#pragma once

// Writers of a recorded track: the live device's fixes, or the positions of a track file, as
// GPX 1.1, CSV, KML 2.2 or GeoJSON (RFC 7946). Pure C++, no Qt; positions are written as given,
// in the datum the caller names (the caller converts them).
//
// What each writes:
// - GPX 1.1: one <trk> named `name`, a <trkseg> per segment; each <trkpt> has lat and lon
//   (8 decimals) and, in the schema's order, <ele>, <time> (UTC, xsd:dateTime with
//   milliseconds), <fix> (2d, 3d, dgps; an RTK fix, fixed or float, is dgps, the nearest the
//   schema has; a fix of unknown dimension has none), <sat> and <hdop>, each only when known.
// - CSV: the header utc,lng,lat,altitude,fix,satellites,hdop,segment and a row per point; the
//   fix words are the converter's (2d, 3d, dgps, rtk-fixed, rtk-float, fix); unknown values are
//   empty; segment counts from 1.
// - KML 2.2: a Document named `name` with a Placemark a segment holding a LineString of
//   "lon,lat[,alt]" tuples (absolute altitude when the segment has elevations).
// - GeoJSON: a FeatureCollection of one Feature whose geometry is a LineString (one segment) or
//   a MultiLineString, positions [lon, lat] or [lon, lat, ele]; its properties are "name" and
//   "coordTimes" (the UTC times, segment by segment, null where unknown).
// A datum other than WGS-84 is named (GPX <desc>, KML <description>, GeoJSON "datum", CSV its
// header's lng/lat stay) since all four formats define their coordinates as WGS-84. Segments
// without points are left out; a track without points writes a file of no points.

#include "NmeaFix.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corlune::formats {

struct RecordedPoint {
    double longitude = 0;                  ///< degrees
    double latitude = 0;                   ///< degrees
    std::optional<std::int64_t> utcMillis; ///< since the Unix epoch
    std::optional<double> elevationMetres;
    FixKind fix = FixKind::Fix;
    std::optional<int> satellites;
    std::optional<double> hdop;
};

struct RecordedTrack {
    std::string name; ///< UTF-8
    std::vector<std::vector<RecordedPoint>> segments;
    std::size_t pointCount() const;
};

enum class TrackExportFormat { Gpx, Csv, Kml, GeoJson };

struct TrackExportOptions {
    /// Empty for WGS-84; else the datum's name ("BD-09"), written into the file as a note.
    std::string otherDatum;
    /// The GPX creator attribute.
    std::string creator = "Corlune";
};

/// Writes `track` to `out` in `format`. Fails only as the stream does (check `out`).
void writeTrack(std::ostream& out, const RecordedTrack& track, TrackExportFormat format,
                const TrackExportOptions& options = {});

/// "2026-12-17T08:27:05.100Z".
std::string utcTimeText(std::int64_t millisSinceEpoch);

} // namespace corlune::formats
