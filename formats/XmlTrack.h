#pragma once

#include "PointTransform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune::formats {

// GPX 1.0/1.1 and KML, read with expat as a stream. Only coordinate numbers change: the lat and
// lon attributes of wpt, rtept and trkpt and the four of bounds (GPX); the longitude and latitude
// of each tuple in a coordinates element, of each gx:coord ("lon lat alt") of a gx:Track, and the
// longitude and latitude elements of a LookAt, a Camera or a model's Location (KML). Every other
// byte — declaration, namespaces, elevations, times, extensions, comments, spacing — is copied
// from the input. What holds positions that are not converted (a LatLonBox, a LatLonAltBox, a
// LookAt without its latitude) is counted in the outcome, for a warning.
//
// A GPX point is one record; with --skip-bad a bad one is left out with all it holds. A KML tuple
// is one record; a bad one is left out of its list. A gx:coord and a LookAt, Camera or Location
// is one record too; a bad gx:coord is left out, a bad view is written as it came.
//
// A coordinates list is converted as it arrives, so its length costs no memory. What must be held
// until it ends — a tag with its attributes, a comment, a processing instruction, a declaration,
// a single coordinates tuple — may be at most kXmlLongestToken long; a longer one is a bad record
// that ends the reading. Text between tags passes as it comes, whatever its length.
enum class XmlKind { Gpx, Kml };

// A tag, comment or tuple longer than any track file needs (expat reads an unfinished one again
// with every block it is given, in time that grows with the square of its length).
inline constexpr std::size_t kXmlLongestToken = std::size_t(4) << 20;

// Elements of one name that hold positions left as they came.
struct XmlUnconverted {
    std::string element; // its local name
    std::uint64_t count = 0;
    std::uint64_t firstLine = 0;
};
// "2 <LatLonBox> left unconverted (the first on line 14)", for a warning.
std::string describe(const XmlUnconverted& unconverted);

struct XmlOutcome {
    std::vector<BadRecord> bad;
    std::vector<XmlUnconverted> unconverted; // in the order first seen
    std::uint64_t records = 0;
    bool fatal = false;     // the XML itself is broken, or a bad record without --skip-bad
    Extent extent;          // of the converted positions
    bool hasBounds = false; // GPX: a bounds element was seen (it precedes the points)
};

// Told of the document's structure as it is read, for a reader that wants its shapes: each
// element's start and end (local name) and the text between tags. An element's end comes after
// every position inside it has been given to the transform, in the document's order; a start
// comes before the positions of its own tag (a GPX point's).
class XmlStructureListener {
public:
    virtual ~XmlStructureListener() = default;
    virtual void start(std::string_view localName) = 0;
    virtual void end(std::string_view localName) = 0;
    virtual void text(std::string_view text) = 0;
};

// One pass over a document. The bounds element comes before the points it bounds, so a caller
// that wants it right runs a first pass without output to learn the extent, then a second with
// `bounds` set.
class XmlTrackConverter {
public:
    XmlTrackConverter(XmlKind kind, const PointTransform& transform, const NumberStyle& style,
                      bool skipBad, std::optional<Extent> bounds,
                      std::function<void(std::string_view)> write);
    ~XmlTrackConverter();
    XmlTrackConverter(const XmlTrackConverter&) = delete;
    XmlTrackConverter& operator=(const XmlTrackConverter&) = delete;

    // False once the pass cannot go on (see outcome()).
    bool feed(std::string_view bytes, bool last);
    const XmlOutcome& outcome() const;
    // Before the first feed(); the listener outlives the pass.
    void listen(XmlStructureListener* listener);

private:
    bool parse(std::string_view block, bool last);
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace corlune::formats
