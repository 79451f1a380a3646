/*
 * Turns a RecordedTrack into one of four text formats. writeTrack passes the stream, track and
 * options to one writer per format. Each writer streams its output in one pass over the segments
 * and skips empty ones. Numbers go through fixed, times through utcTimeText, and free text through
 * xmlEscaped or jsonString. No state is shared between calls, and the writers only append to the
 * stream, so a failure shows in the stream's state.
 */
#include "TrackExport.h"

#include "NmeaFixCsv.h"
#include "NumberText.h"

#include <chrono>
#include <cstdio>

namespace corlune::formats {

namespace {

constexpr int kDegreesPrecision = 8; // about a millimetre
constexpr int kMetresPrecision = 3;

// Returns the text appendFixed builds into an empty string, so callers can stream it; precision is
// the number of decimals, 8 for degrees and 3 for metres here.
std::string fixed(double value, int precision) {
    std::string text;
    appendFixed(text, value, precision);
    return text;
}

// Escapes the four characters that matter in element text and double-quoted attributes. Bytes of
// 0x80 and above pass unchanged, so UTF-8 sequences survive. A control byte such as 0x07 is
// dropped rather than escaped, so the output can be shorter than the input.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // XML 1.0 allows no control character but tab and the line ends.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The schema's fixType has none, 2d, 3d, dgps and pps.
const char* gpxFix(FixKind kind) {
    switch (kind) {
    case FixKind::Fix2D:
        return "2d";
    case FixKind::Fix3D:
        return "3d";
    case FixKind::Dgps:
    case FixKind::RtkFixed:
    case FixKind::RtkFloat:
        return "dgps";
    case FixKind::None:
        return "none";
    // A fix of unknown dimension breaks out to nullptr, which writeGpx takes as leaving <fix> out.
    case FixKind::Fix:
        break;
    }
    return nullptr;
}

// The creator and the track name are escaped because either may hold markup characters. Each
// trkpt's children keep the fixed order ele, time, fix, sat, hdop, and each appears only when its
// value is present; a negative satellite count or hdop is left out too.
void writeGpx(std::ostream& out, const RecordedTrack& track, const TrackExportOptions& options) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx version=\"1.1\" creator=\""
        << xmlEscaped(options.creator)
        << "\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
           "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
    out << " <trk>\n  <name>" << xmlEscaped(track.name) << "</name>\n";
    if (!options.otherDatum.empty())
        out << "  <desc>" << xmlEscaped("坐标为 " + options.otherDatum + "，不是 WGS-84")
            << "</desc>\n";
    for (const auto& segment : track.segments) {
        if (segment.empty())
            continue;
        out << "  <trkseg>\n";
        for (const RecordedPoint& p : segment) {
            out << "   <trkpt lat=\"" << fixed(p.latitude, kDegreesPrecision) << "\" lon=\""
                << fixed(p.longitude, kDegreesPrecision) << "\">";
            if (p.elevationMetres)
                out << "<ele>" << fixed(*p.elevationMetres, kMetresPrecision) << "</ele>";
            if (p.utcMillis)
                out << "<time>" << utcTimeText(*p.utcMillis) << "</time>";
            if (const char* fix = gpxFix(p.fix))
                out << "<fix>" << fix << "</fix>";
            if (p.satellites && *p.satellites >= 0)
                out << "<sat>" << *p.satellites << "</sat>";
            if (p.hdop && *p.hdop >= 0)
                out << "<hdop>" << fixed(*p.hdop, 2) << "</hdop>";
            out << "</trkpt>\n";
        }
        out << "  </trkseg>\n";
    }
    out << " </trk>\n</gpx>\n";
}

// Empty cells stand for absent values, so every row keeps eight fields; unlike GPX, satellites and
// hdop are written even when negative. The segment column counts only non-empty segments: segments
// sized 3, 0, 2 give rows numbered 1, 1, 1, 2, 2.
void writeCsv(std::ostream& out, const RecordedTrack& track) {
    out << "utc,lng,lat,altitude,fix,satellites,hdop,segment\n";
    int number = 0;
    for (const auto& segment : track.segments) {
        if (segment.empty())
            continue;
        ++number;
        for (const RecordedPoint& p : segment) {
            if (p.utcMillis)
                out << utcTimeText(*p.utcMillis);
            out << ',' << fixed(p.longitude, kDegreesPrecision) << ','
                << fixed(p.latitude, kDegreesPrecision) << ',';
            if (p.elevationMetres)
                out << fixed(*p.elevationMetres, kMetresPrecision);
            out << ',' << fixKindName(p.fix) << ',';
            if (p.satellites)
                out << *p.satellites;
            out << ',';
            if (p.hdop)
                out << fixed(*p.hdop, 2);
            out << ',' << number << '\n';
        }
    }
}

// Writes one Placemark per non-empty segment, named by the track name and that segment's number
// among the non-empty ones.
void writeKml(std::ostream& out, const RecordedTrack& track, const TrackExportOptions& options) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n <Document>\n  <name>"
        << xmlEscaped(track.name) << "</name>\n";
    if (!options.otherDatum.empty())
        out << "  <description>" << xmlEscaped("坐标为 " + options.otherDatum + "，不是 WGS-84")
            << "</description>\n";
    int number = 0;
    for (const auto& segment : track.segments) {
        if (segment.empty())
            continue;
        ++number;
        // Elevation is scanned over the whole segment first because altitudeMode must come before
        // the coordinates; points without elevation still write two-value tuples.
        bool elevations = false;
        for (const RecordedPoint& p : segment)
            elevations = elevations || p.elevationMetres.has_value();
        out << "  <Placemark>\n   <name>" << xmlEscaped(track.name) << " " << number
            << "</name>\n   <LineString>\n";
        if (elevations)
            out << "    <altitudeMode>absolute</altitudeMode>\n";
        out << "    <coordinates>\n";
        for (const RecordedPoint& p : segment) {
            out << "     " << fixed(p.longitude, kDegreesPrecision) << ','
                << fixed(p.latitude, kDegreesPrecision);
            if (p.elevationMetres)
                out << ',' << fixed(*p.elevationMetres, kMetresPrecision);
            out << '\n';
        }
        out << "    </coordinates>\n   </LineString>\n  </Placemark>\n";
    }
    out << " </Document>\n</kml>\n";
}

// The output's shape depends on the count of non-empty segments: exactly one gives a LineString,
// and any other count, zero included, gives a MultiLineString. The list lambda writes the same
// nesting for coordTimes and coordinates, so their entries line up one to one.
void writeGeoJson(std::ostream& out, const RecordedTrack& track,
                  const TrackExportOptions& options) {
    std::vector<const std::vector<RecordedPoint>*> segments;
    for (const auto& segment : track.segments)
        if (!segment.empty())
            segments.push_back(&segment);
    const bool multi = segments.size() != 1;
    // One segment gives [p, q]; two give [[p, q],[r]], one point per line; none gives [].
    auto list = [&](auto&& item) {
        if (multi)
            out << '[';
        for (std::size_t s = 0; s < segments.size(); ++s) {
            out << (s ? ",\n[" : "[");
            const auto& segment = *segments[s];
            for (std::size_t i = 0; i < segment.size(); ++i) {
                out << (i ? ",\n" : "\n");
                item(segment[i]);
            }
            out << ']';
        }
        if (multi)
            out << ']';
    };
    out << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{"
        << "\"name\":" << jsonString(track.name);
    if (!options.otherDatum.empty())
        out << ",\"datum\":" << jsonString(options.otherDatum);
    out << ",\"coordTimes\":";
    // A point without time writes null, so coordTimes keeps one entry per coordinate.
    list([&](const RecordedPoint& p) {
        if (p.utcMillis)
            out << '"' << utcTimeText(*p.utcMillis) << '"';
        else
            out << "null";
    });
    out << "},\"geometry\":{\"type\":\"" << (multi ? "MultiLineString" : "LineString")
        << "\",\"coordinates\":";
    list([&](const RecordedPoint& p) {
        out << '[' << fixed(p.longitude, kDegreesPrecision) << ','
            << fixed(p.latitude, kDegreesPrecision);
        if (p.elevationMetres)
            out << ',' << fixed(*p.elevationMetres, kMetresPrecision);
        out << ']';
    });
    out << "}}]}\n";
}

} // namespace

std::size_t RecordedTrack::pointCount() const {
    std::size_t count = 0;
    for (const auto& segment : segments)
        count += segment.size();
    return count;
}

// floor rounds toward negative infinity, so times before the epoch still split into a valid date
// and clock. -1 gives 1969-12-31T23:59:59.999Z, and 1000 gives 1970-01-01T00:00:01.000Z. With
// hh_mm_ss of milliseconds, subseconds are the three digits after the dot.
std::string utcTimeText(std::int64_t millisSinceEpoch) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds(millisSinceEpoch)};
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

// CSV takes no options. A value outside the four enumerators matches no case and writes nothing.
void writeTrack(std::ostream& out, const RecordedTrack& track, TrackExportFormat format,
                const TrackExportOptions& options) {
    switch (format) {
    case TrackExportFormat::Gpx:
        writeGpx(out, track, options);
        return;
    case TrackExportFormat::Csv:
        writeCsv(out, track);
        return;
    case TrackExportFormat::Kml:
        writeKml(out, track, options);
        return;
    case TrackExportFormat::GeoJson:
        writeGeoJson(out, track, options);
        return;
    }
}

} // namespace corlune::formats
