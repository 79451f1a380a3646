/*
 * Reads a track file into a TrackFile. readWhole loads the bytes within a size limit after
 * checking that the first bytes look like text. The format comes from the file name, or else from
 * those bytes, and one reader per format runs the matching converter. Every converter hands its
 * positions to a Collector, which keeps those the caller's transform did not refuse, up to a point
 * limit. For GPX, KML and GeoJSON a structure walk records shapes as index ranges into the kept
 * positions, and readTrackFile copies each range out into a TrackShape and into track.points.
 * Record formats, and GeoJSON whose position count disagrees, become one line.
 */
#include "TrackFile.h"

#include "Csv.h"
#include "GeoJson.h"
#include "NmeaFixCsv.h"
#include "NumberText.h"
#include "TextEncoding.h"
#include "XmlTrack.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace corlune::formats {

namespace {

using Kind = TrackFileError::Kind;
constexpr std::size_t npos = std::size_t(-1);

std::unexpected<TrackFileError> failure(Kind kind, std::string message) {
    return std::unexpected(TrackFileError{kind, std::move(message), std::nullopt});
}

// Gives "path:line: reason", for example a path, then 12, then the reason.
std::string withLine(const std::string& path, const BadRecord& bad) {
    return path + ":" + std::to_string(bad.line) + ": " + bad.reason;
}

// Text as far as a file's first bytes can tell: no NUL, and UTF-8 or GB 18030 (a character cut
// off at the end of a sample that is not the whole file counts).
bool readsAsText(std::string_view head, bool whole) {
    // A NUL byte ends the test at once. When the sample is not the whole file, up to three
    // trailing bytes are dropped in turn. A 4096-byte head that ends inside a three-byte character
    // therefore passes at cut 1 or 2; a whole file gets no such allowance.
    if (head.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t cut = 0; cut <= (whole ? 0 : std::min<std::size_t>(3, head.size())); ++cut) {
        const std::string_view text = head.substr(0, head.size() - cut);
        if (isUtf8(text) || gb18030ToUtf8(text))
            return true;
    }
    return false;
}

// Why a file whose first bytes are `head` is not read at all, the format it has by its name
// `named`: a CSV or TSV that the converter would refuse as no text, or bytes that are not text
// under a name that says nothing.
std::optional<TrackFileError> refusedHead(const std::string& path, std::optional<FileFormat> named,
                                          std::string_view head, bool whole) {
    // The file name wins over sniffing, and formatFromBytes decides only when the name gives no
    // format. The NUL and encoding test applies only to unnamed files, so a file named as GPX or
    // KML goes on to its converter.
    const FileFormat format = named.value_or(formatFromBytes(head));
    if (format == FileFormat::Csv || format == FileFormat::Tsv)
        if (auto why = findNotText(head))
            return TrackFileError{Kind::NotSupported, path + ": " + describe(*why), why};
    if (!named && !readsAsText(head, whole))
        return TrackFileError{Kind::NotSupported, path + ": not a position file", std::nullopt};
    return std::nullopt;
}

// Closes the stream when the handle leaves scope, so each early return in readWhole releases the
// file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t kHead = 4096;

// The whole file, within the byte limit. Its first bytes are looked at before its size, so that
// a film is "not a position file" rather than too large.
std::expected<std::string, TrackFileError>
readWhole(const std::string& path, std::optional<FileFormat> named, std::uint64_t maxBytes) {
    // stat runs before fopen so that a folder is refused as NotSupported and a regular file's size
    // is known for the limit.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return failure(Kind::Unreadable, path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        return failure(Kind::NotSupported, path + ": is a folder");
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return failure(Kind::Unreadable, path + ": " + std::strerror(errno));
    std::string bytes;
    // The limit is shown in whole MiB by shifting out 20 bits, so a limit of 50 << 20 bytes reads
    // as 50 MiB.
    const std::string tooLarge =
        path + ": larger than " + std::to_string(maxBytes >> 20) + " MiB, too much to draw";
    char block[1 << 16];
    for (bool first = true;; first = false) {
        // The first read asks for only kHead bytes, so refusedHead sees at most that many. A
        // shorter read means the file ended, which tells readsAsText it has the whole file.
        const std::size_t got = std::fread(block, 1, first ? kHead : sizeof block, file.get());
        if (first)
            if (auto refused = refusedHead(path, named, std::string_view(block, got), got < kHead))
                return std::unexpected(std::move(*refused));
        // Only a regular file's st_size is trusted for the early size check; other files are held
        // to the limit by the running total below. The reserve adds kGeoJsonPadding beyond the
        // file's size.
        if (first && S_ISREG(info.st_mode)) {
            if (std::uint64_t(info.st_size) > maxBytes)
                return failure(Kind::Unreadable, tooLarge);
            bytes.reserve(std::size_t(info.st_size) + kGeoJsonPadding);
        }
        bytes.append(block, got);
        if (bytes.size() > maxBytes)
            return failure(Kind::Unreadable, tooLarge);
        // A short read ends the loop. A 4096-byte file fills the first read exactly, so the second
        // read returns 0 bytes and ends it. ferror tells a read error from end of file.
        if (got < (first ? kHead : sizeof block)) {
            if (std::ferror(file.get()))
                return failure(Kind::Unreadable, path + ": " + std::strerror(errno));
            return bytes;
        }
    }
}

// Keeps what the transform gave, in the order the readers hand the positions over.
class Collector {
public:
    // Holds the caller's transform by reference, so both that transform and this Collector must
    // outlive the PointTransform made by transform().
    Collector(const PointTransform& transform, std::size_t maxPoints)
        : transform_(transform)
        , maxPoints_(maxPoints) {}

    PointTransform transform() {
        // The returned transform captures this. After the caller's transform runs, each refusal it
        // appended in this call marks its index in the batch, and indices past the batch are
        // ignored. The other points are kept in order until maxPoints_ are held; the next one sets
        // overflow_ and the rest of the batch is dropped. With maxPoints_ 3 and an unrefused batch
        // of 5, three are kept and the fourth sets the flag, while exactly 3 points never set it.
        return [this](std::span<Point> points, std::vector<Refusal>& refused) {
            const std::size_t before = refused.size();
            transform_(points, refused);
            std::vector<bool> skip(points.size(), false);
            for (std::size_t r = before; r < refused.size(); ++r)
                if (refused[r].index < skip.size())
                    skip[refused[r].index] = true;
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (skip[i])
                    continue;
                if (points_.size() == maxPoints_) {
                    overflow_ = true;
                    return;
                }
                points_.push_back(points[i]);
            }
        };
    }

    bool overflow() const { return overflow_; }
    // The count of kept positions, which the shape walks use as range bounds, so refused positions
    // never shift a range.
    std::size_t count() const { return points_.size(); }
    const std::vector<Point>& points() const { return points_; }

private:
    const PointTransform& transform_;
    std::size_t maxPoints_;
    std::vector<Point> points_;
    bool overflow_ = false;
};

// The first bad record, or nothing.
using Outcome = std::optional<BadRecord>;

// A shape as ranges of the collected positions, [begin, end) for each ring.
struct ShapeRanges {
    ShapeKind kind;
    std::string name;
    std::vector<std::pair<std::size_t, std::size_t>> rings;
};

class ShapeList {
public:
    // An empty range adds nothing. A Point range becomes one shape per position, each with a copy
    // of the name: begin 4 and end 7 give [4,5), [5,6) and [6,7).
    void add(ShapeKind kind, std::size_t begin, std::size_t end, std::string name = {}) {
        if (begin >= end)
            return;
        if (kind == ShapeKind::Point) {
            for (std::size_t i = begin; i < end; ++i)
                shapes_.push_back({kind, name, {{i, i + 1}}});
            return;
        }
        shapes_.push_back({kind, std::move(name), {{begin, end}}});
    }
    // A hole of the polygon added last at `polygon`; false when there is none.
    bool addHole(std::size_t polygon, std::size_t begin, std::size_t end) {
        // An empty hole is not stored but still returns true, since the polygon exists.
        if (polygon >= shapes_.size() || shapes_[polygon].kind != ShapeKind::Polygon)
            return false;
        if (begin < end)
            shapes_[polygon].rings.push_back({begin, end});
        return true;
    }
    // Names the shapes from `first` on that have none.
    void name(std::size_t first, const std::string& name) {
        // Only unnamed shapes are filled, so a segment's own name wins over its track's or
        // placemark's.
        for (std::size_t i = first; i < shapes_.size(); ++i)
            if (shapes_[i].name.empty())
                shapes_[i].name = name;
    }
    std::size_t size() const { return shapes_.size(); }
    std::vector<ShapeRanges>& shapes() { return shapes_; }

private:
    std::vector<ShapeRanges> shapes_;
};

std::string trimmed(std::string_view text) {
    // Trims spaces, tabs and line ends from both sides; text made only of these gives an empty
    // string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The shapes of a GPX or KML document from its structure: each open element with the count of
// positions collected when it began and the name its <name> child gave it.
class XmlShapes : public XmlStructureListener {
public:
    XmlShapes(XmlKind kind, Collector& collector)
        : kind_(kind)
        , collector_(collector) {}

    void start(std::string_view local) override {
        // Each element records the counts of kept positions and of shapes at its start, so that
        // its end can turn [begin, now) into shapes. The start of a <name> clears the shared name
        // buffer.
        open_.push_back({std::string(local), collector_.count(), shapes_.size(), {}, npos});
        if (local == "name")
            nameText_.clear();
    }
    void text(std::string_view text) override {
        // Text is gathered only while <name> is the innermost open element, so the text of other
        // elements never reaches a name.
        if (!open_.empty() && open_.back().local == "name")
            nameText_.append(text);
    }
    void end(std::string_view local) override {
        if (open_.empty())
            return;
        Open element = std::move(open_.back());
        open_.pop_back();
        // After the pop, the parent is the new top. A name's trimmed text is stored on that parent
        // and makes no shape.
        Open* parent = open_.empty() ? nullptr : &open_.back();
        const std::size_t now = collector_.count();
        if (local == "name") {
            if (parent)
                parent->name = trimmed(nameText_);
            return;
        }
        if (kind_ == XmlKind::Gpx)
            endGpx(element, now);
        else
            endKml(element, parent, now);
    }

    std::vector<ShapeRanges>& shapes() { return shapes_.shapes(); }

private:
    static constexpr std::size_t npos = std::size_t(-1);
    struct Open {
        std::string local;
        std::size_t begin;      // positions collected before it
        std::size_t firstShape; // shapes made before it
        std::string name;
        std::size_t polygon; // a Polygon: its shape, once its outer ring is read
    };

    // A wpt gives points, and a rte or trkseg gives a line. A trk that made no shape inside, with
    // its positions outside any trkseg, becomes one line. Otherwise the trk's name goes to its
    // unnamed segments.
    void endGpx(const Open& element, std::size_t now) {
        if (element.local == "wpt")
            shapes_.add(ShapeKind::Point, element.begin, now, element.name);
        else if (element.local == "rte" || element.local == "trkseg")
            shapes_.add(ShapeKind::Line, element.begin, now, element.name);
        else if (element.local == "trk" && shapes_.size() == element.firstShape)
            shapes_.add(ShapeKind::Line, element.begin, now, element.name); // points of no segment
        else if (element.local == "trk")
            shapes_.name(element.firstShape, element.name);
    }

    void endKml(const Open& element, Open* parent, std::size_t now) {
        const std::string_view local = element.local;
        if (local == "coordinates" && parent) {
            // For a polygon ring, after the pop the parent is the LinearRing, two from the top is
            // the boundary element and three from the top is the Polygon.
            Open* polygon = open_.size() >= 3 ? &open_[open_.size() - 3] : nullptr;
            const std::string_view boundary =
                open_.size() >= 2 ? std::string_view(open_[open_.size() - 2].local) : "";
            if (parent->local == "Point") {
                shapes_.add(ShapeKind::Point, element.begin, now);
            } else if (parent->local == "LinearRing" && polygon && polygon->local == "Polygon" &&
                       boundary == "outerBoundaryIs" && polygon->polygon == npos) {
                // The index is taken before add so that it names the new shape. add skips an empty
                // ring, and then the index returns to npos so a later outer ring can still start
                // the polygon.
                polygon->polygon = shapes_.size();
                shapes_.add(ShapeKind::Polygon, element.begin, now);
                if (shapes_.size() == polygon->polygon)
                    polygon->polygon = npos; // an empty ring
            } else if (parent->local == "LinearRing" && polygon && polygon->local == "Polygon" &&
                       boundary == "innerBoundaryIs" && polygon->polygon != npos) {
                // An inner ring becomes a hole only once the outer ring exists.
                shapes_.addHole(polygon->polygon, element.begin, now);
            } else {
                // A LineString, a ring of its own, a hole before its outer ring, a quad.
                shapes_.add(ShapeKind::Line, element.begin, now);
            }
        } else if (local == "Track") {
            // A Track gives one line of all positions kept inside it.
            shapes_.add(ShapeKind::Line, element.begin, now);
        } else if (local == "Placemark") {
            // A Placemark's name reaches the shapes made inside it that have none.
            shapes_.name(element.firstShape, element.name);
        }
    }

    XmlKind kind_;
    Collector& collector_;
    std::vector<Open> open_;
    std::string nameText_;
    ShapeList shapes_;
};

// GeoJSON's shapes, counted position by position in the order the converter visits them.
class GeoJsonShapes {
public:
    // False when the document is not what the converter read (then it is one line).
    bool read(std::string_view text) {
        // A byte order mark is removed before parsing; padded_string holds the text with the
        // padding simdjson requires.
        text.remove_prefix(byteOrderMark(text));
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(simdjson::padded_string(text)).get(root) != simdjson::SUCCESS)
            return false;
        return object(root, {});
    }
    std::size_t counted() const { return at_; }
    std::vector<ShapeRanges>& shapes() { return shapes_.shapes(); }

private:
    using Element = simdjson::dom::element;

    static std::string_view typeOf(Element e) {
        std::string_view type;
        return e["type"].get(type) == simdjson::SUCCESS ? type : std::string_view();
    }
    // The positions of an array of positions; false when one is no position.
    bool positions(Element list, std::size_t& count) {
        // Checks only that the value is an array and adds its element count to at_; the elements
        // themselves are not examined.
        simdjson::dom::array array;
        if (list.get(array) != simdjson::SUCCESS)
            return false;
        count = array.size();
        at_ += count;
        return true;
    }
    // Walks the tree in document order, adding to at_ the positions each geometry holds and
    // recording shapes over those ranges. A Feature passes on its properties.name, or an empty
    // name when that is absent or not a string, and a missing or null geometry adds nothing. A
    // GeometryCollection passes its name to every member. An unknown type or a missing coordinates
    // member returns false, and readGeoJson then keeps no shapes.
    bool object(Element e, const std::string& name) {
        const std::string_view type = typeOf(e);
        if (type == "FeatureCollection") {
            simdjson::dom::array features;
            if (e["features"].get(features) != simdjson::SUCCESS)
                return false;
            for (Element f : features)
                if (!object(f, {}))
                    return false;
            return true;
        }
        if (type == "Feature") {
            std::string_view featureName;
            if (e["properties"]["name"].get(featureName) != simdjson::SUCCESS)
                featureName = {};
            Element geometry;
            if (e["geometry"].get(geometry) != simdjson::SUCCESS || geometry.is_null())
                return true;
            return object(geometry, std::string(featureName));
        }
        if (type == "GeometryCollection") {
            simdjson::dom::array geometries;
            if (e["geometries"].get(geometries) != simdjson::SUCCESS)
                return false;
            for (Element g : geometries)
                if (!object(g, name))
                    return false;
            return true;
        }
        Element coordinates;
        if (e["coordinates"].get(coordinates) != simdjson::SUCCESS)
            return false;
        simdjson::dom::array parts;
        const std::size_t begin = at_;
        std::size_t count = 0;
        if (type == "Point") {
            // A Point counts as one position, whatever its coordinates hold.
            at_ += 1;
            shapes_.add(ShapeKind::Point, begin, at_, name);
            return true;
        }
        if (type == "MultiPoint" || type == "LineString") {
            if (!positions(coordinates, count))
                return false;
            // A MultiPoint becomes one Point shape per position through ShapeList's split.
            shapes_.add(type == "MultiPoint" ? ShapeKind::Point : ShapeKind::Line, begin, at_,
                        name);
            return true;
        }
        if (coordinates.get(parts) != simdjson::SUCCESS)
            return false;
        if (type == "MultiLineString") {
            for (Element part : parts) {
                const std::size_t first = at_;
                if (!positions(part, count))
                    return false;
                shapes_.add(ShapeKind::Line, first, at_, name);
            }
            return true;
        }
        if (type == "Polygon")
            return polygon(parts, name);
        if (type == "MultiPolygon") {
            for (Element p : parts) {
                simdjson::dom::array rings;
                if (p.get(rings) != simdjson::SUCCESS || !polygon(rings, name))
                    return false;
            }
            return true;
        }
        return false;
    }
    bool polygon(simdjson::dom::array rings, const std::string& name) {
        const std::size_t shape = shapes_.size();
        // The first non-empty ring becomes the polygon, and later rings become holes of the shape
        // at index shape. For rings of sizes 0, 5, 4: the empty ring adds nothing and outer stays
        // true, the 5 becomes the polygon, and the 4 becomes its hole.
        bool outer = true;
        for (Element ring : rings) {
            const std::size_t first = at_;
            std::size_t count = 0;
            if (!positions(ring, count))
                return false;
            if (outer)
                shapes_.add(ShapeKind::Polygon, first, at_, name);
            else
                shapes_.addHole(shape, first, at_);
            outer = outer && shapes_.size() == shape; // an empty outer ring: the next is
        }
        return true;
    }

    std::size_t at_ = 0;
    ShapeList shapes_;
};

// The columns, and whether the first record is a header, as the converter finds them without
// its options.
Outcome readCsv(std::string_view text, char delimiter, const PointTransform& transform) {
    const std::size_t headerEnd = csvRecordEnd(text, 0, delimiter).value_or(text.size());
    const std::string_view header = text.substr(0, headerEnd);
    const auto head = readCsvHead(header, delimiter, {});
    if (!head)
        return BadRecord{1, head.error()};
    ConvertedText result;
    if (head->headerless) {
        // A byte order mark is no part of the first record's first field.
        convertCsvRecords(text.substr(byteOrderMark(text)), 1, delimiter, head->columns, transform,
                          {}, result);
    } else {
        // Records after a header are numbered from one plus the line breaks in the header's bytes,
        // so a header whose quoted field spans lines still gives the file's own line numbers.
        const auto firstLine = 1 + std::uint64_t(std::count(header.begin(), header.end(), '\n'));
        convertCsvRecords(text.substr(headerEnd), firstLine, delimiter, head->columns, transform,
                          {}, result);
    }
    // Only the first bad record is reported.
    return result.bad.empty() ? Outcome{} : Outcome{result.bad.front()};
}

Outcome readGeoJson(std::string& document, const PointTransform& transform,
                    std::vector<ShapeRanges>& shapes, std::size_t& counted) {
    // The size is taken before convertGeoJson, which gets the string by reference, so
    // GeoJsonShapes reads only the bytes the file held.
    const std::size_t size = document.size();
    // The features come to the transform in their order, which is the track's.
    const GeoJsonResult result =
        convertGeoJson(document, transform, {}, false, [](std::string_view) {});
    if (!result.bad.empty())
        return result.bad.front();
    GeoJsonShapes found;
    // When the walk fails, shapes and counted keep the caller's values, and the positions become
    // one line.
    if (found.read(std::string_view(document).substr(0, size))) {
        shapes = std::move(found.shapes());
        counted = found.counted();
    }
    return {};
}

Outcome readXml(std::string_view text, XmlKind kind, Collector& collector,
                const PointTransform& transform, std::vector<ShapeRanges>& shapes,
                std::vector<std::string>& warnings) {
    // Without bounds to write, one pass finds every position.
    XmlTrackConverter converter(kind, transform, {}, false, std::nullopt, [](std::string_view) {});
    // XmlShapes follows the converter's structure while the Collector, inside the transform,
    // counts kept positions, so every element's range is in kept-position indices.
    XmlShapes found(kind, collector);
    converter.listen(&found);
    // The whole text goes in one call, marked as the end of input.
    converter.feed(text, true);
    const XmlOutcome& outcome = converter.outcome();
    if (!outcome.bad.empty())
        return outcome.bad.front();
    if (outcome.fatal)
        return BadRecord{1, "the document cannot be read"};
    shapes = std::move(found.shapes());
    // Unconverted elements do not fail the read; each becomes a warning.
    for (const XmlUnconverted& u : outcome.unconverted)
        warnings.push_back(describe(u));
    return {};
}

Outcome readNmea(std::string_view text, const PointTransform& transform) {
    NmeaFixCsvWriter writer(transform, {}, [](std::string_view) {});
    std::uint64_t number = 1;
    for (std::size_t pos = 0; pos < text.size(); ++number) {
        const std::size_t nl = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, nl - pos);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (auto bad = writer.addLine(line, number))
            return BadRecord{number, std::move(*bad)};
        // Refusals are checked after every line, so the first one ends the read.
        if (auto refused = writer.takeRefused(); !refused.empty())
            return refused.front();
        pos = nl + 1;
    }
    // finish can return refusals too; the first of them is reported.
    if (auto refused = writer.finish(); !refused.empty())
        return refused.front();
    return {};
}

} // namespace

std::expected<TrackFile, TrackFileError> readTrackFile(const std::string& path,
                                                       const PointTransform& transform,
                                                       const TrackFileLimits& limits) {
    const std::optional<FileFormat> named = formatFromName(path);
    auto bytes = readWhole(path, named, limits.maxBytes);
    if (!bytes)
        return std::unexpected(bytes.error());
    const std::string_view head = std::string_view(*bytes).substr(0, kHead);
    // A file of only whitespace is refused before any converter runs.
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos)
        return failure(Kind::BadContent, path + ": holds no position");
    TrackFile track;
    track.format = named.value_or(formatFromBytes(head));

    Collector collector(transform, limits.maxPoints);
    const PointTransform collect = collector.transform();
    Outcome bad;
    std::vector<ShapeRanges> shapes;
    // GeoJSON's shapes are counted apart from the positions; they must be as many.
    std::size_t counted = npos;
    switch (track.format) {
    case FileFormat::Csv:
        // The CSV delimiter is judged from the first line alone; with no line feed, the whole text
        // is that line.
        bad = readCsv(*bytes, csvDelimiterOf(std::string_view(*bytes).substr(0, bytes->find('\n'))),
                      collect);
        break;
    case FileFormat::Tsv:
        bad = readCsv(*bytes, '\t', collect);
        break;
    case FileFormat::GeoJson:
        bad = readGeoJson(*bytes, collect, shapes, counted);
        break;
    case FileFormat::Gpx:
        bad = readXml(*bytes, XmlKind::Gpx, collector, collect, shapes, track.warnings);
        break;
    case FileFormat::Kml:
        bad = readXml(*bytes, XmlKind::Kml, collector, collect, shapes, track.warnings);
        break;
    case FileFormat::Nmea:
        bad = readNmea(*bytes, collect);
        break;
    }
    // A bad record is reported before an overflow, so a file with both gives the line.
    if (bad)
        return failure(Kind::BadContent, withLine(path, *bad));
    if (collector.overflow())
        return failure(Kind::BadContent, path + ": more than " + std::to_string(limits.maxPoints) +
                                             " positions, more than the map draws");
    const std::vector<Point>& all = collector.points();
    const bool xml = track.format == FileFormat::Gpx || track.format == FileFormat::Kml;
    // CSV, TSV and NMEA never fill shapes, so they always become one line over every kept
    // position. GeoJSON keeps its shapes only when its count equals the kept positions. A refused
    // position leaves the count larger, and the file falls back to one line.
    if (!xml && (shapes.empty() || counted != all.size())) {
        shapes.clear(); // a file of records is one line
        shapes.push_back({ShapeKind::Line, {}, {{0, all.size()}}});
    }
    // Each range is copied out as a ring and its positions are appended to track.points, so
    // track.points follows shape order. For GPX and KML, positions in no shape appear in neither.
    for (ShapeRanges& s : shapes) {
        TrackShape shape{s.kind, std::move(s.name), {}};
        for (const auto& [begin, end] : s.rings) {
            shape.rings.emplace_back(all.begin() + std::ptrdiff_t(begin),
                                     all.begin() + std::ptrdiff_t(end));
            track.points.insert(track.points.end(), shape.rings.back().begin(),
                                shape.rings.back().end());
        }
        track.shapes.push_back(std::move(shape));
    }
    // A result with no positions, because all were refused or none lay in a shape, is refused like
    // an empty file.
    if (track.points.empty())
        return failure(Kind::BadContent, path + ": holds no position");
    return track;
}

} // namespace corlune::formats
