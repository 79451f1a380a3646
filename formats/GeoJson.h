#pragma once

#include "Csv.h"
#include "PointTransform.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune::formats {

// GeoJSON after RFC 7946: every geometry type, Features and FeatureCollections. Only the numbers
// of positions change, and the numbers of a "bbox", which is recomputed from the converted
// positions it covers; every other byte (ids, properties, foreign members, elevations, null
// geometries, spacing, key order) is written back as it came.
//
// A FeatureCollection is taken feature by feature, and can be streamed: its head (the bytes up
// to its first feature), runs of whole features cut from its "features" array, and its tail
// (from the end of the last feature on) are each read on their own, so memory stays at a few runs
// whatever the size of the collection. Runs may be converted on several threads (the converter's
// pipeline does; nothing here starts one) and are joined in their order. A bad feature is one bad
// record. Any other document is one record, read whole.
//
// A member that the reader reads ("type", "bbox", and the "coordinates", "geometry",
// "geometries" or "features" of its type) comes once in an object: with two, which one counts is
// a guess, so the object is a bad record; for the collection itself, the document is. What cannot
// be converted whole is never written as it came.

struct GeoJsonResult {
    std::string text; // only from the collecting form
    std::vector<BadRecord> bad;
    std::uint64_t records = 0;
    bool fatal = false; // the document itself cannot be read: nothing to write
};

// How deep GeoJSON objects may stand inside each other: the document is at depth 1, the features
// of a collection at 2, their geometries at 3, and each GeometryCollection inside one adds a
// level. A sound file needs four or five; an object deeper than this is a bad record (each level
// is read by a call of its own, and a hostile nesting would run out of stack).
inline constexpr int kGeoJsonMaxDepth = 64;

// What the parser needs readable after the document; reserve it to spare a copy.
inline constexpr std::size_t kGeoJsonPadding = 64;

// How much of a collection a run of features covers when a whole document is converted.
inline constexpr std::size_t kGeoJsonRunBytes = 256 << 10;

// `document` is the whole file; it gets padding appended for the parser (not written out).
// With `skipBad`, a bad feature is left out of the collection; otherwise the first bad record
// ends the conversion and nothing is written. The output goes to `write` in pieces. A collection
// is cut into runs of about `runBytes` (small values make features straddle the runs' borders).
GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad,
                             const std::function<void(std::string_view)>& write,
                             std::size_t runBytes = kGeoJsonRunBytes);
// The same, collected into the result's text.
GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad,
                             std::size_t runBytes = kGeoJsonRunBytes);

// Where a number of the text stands.
struct TextSpan {
    std::size_t at = 0;
    std::size_t length = 0;
};

// The bytes of a FeatureCollection before its first feature: up to the '[' of its "features"
// and the spacing after it.
struct CollectionHead {
    std::string text;
    std::vector<TextSpan> bbox; // the numbers of a collection bbox in the head; empty for none
    std::uint64_t lines = 0;    // line breaks in the head
};

enum class HeadFound {
    More,       // give more of the document
    Collection, // a FeatureCollection: `head` is filled
    Untyped,    // the head holds no "type": only the whole document says what it is
    Whole,      // not a FeatureCollection, or not one to take apart: read the document whole
    Bad,        // the head cannot be read: `bad` says why
};

// Looks at the first bytes of a document (all of it when `atEnd`).
HeadFound findCollectionHead(std::string_view text, bool atEnd, CollectionHead& head,
                             BadRecord& bad);

// The head as it is written: its bbox, if any, holds `extent` (left alone when empty).
std::string placedHead(const CollectionHead& head, const Extent& extent, const NumberStyle& style);

// Walks a "features" array byte by byte from its first element: strings with their escapes,
// the nesting of objects and arrays, scalars, separators, the closing ']'. It resumes where it
// stopped when given the same text with more after it, or the text from a position it reported
// on (see rebase()).
class FeatureArrayScanner {
public:
    enum class Event {
        Begin,  // an element starts at at()
        Finish, // the element ends before at()
        Close,  // the array's ']' stands at at()
        Broken, // the array is not valid JSON at at(): reason() says why
        More,   // the text ends (at() == its size)
    };
    explicit FeatureArrayScanner(std::size_t at = 0)
        : at_(at) {}
    Event next(std::string_view text);
    std::size_t at() const { return at_; }
    const std::string& reason() const { return reason_; }
    // The text will start `offset` bytes later from now on.
    void rebase(std::size_t offset) { at_ -= offset; }
    bool inElement() const { return state_ == State::Element; }
    bool inScalar() const { return state_ == State::Scalar; }

private:
    enum class State { First, AfterComma, Element, Scalar, AfterElement, Closed, Broken };
    Event broken(std::string reason);
    std::optional<Event> beforeElement(std::string_view text);
    std::optional<Event> inElementText(std::string_view text);
    std::optional<Event> inScalarText(std::string_view text);
    std::optional<Event> afterElement(std::string_view text);
    State state_ = State::First;
    std::size_t at_ = 0;
    std::string nesting_; // the open brackets of the element
    bool inString_ = false;
    bool escaped_ = false;
    std::string reason_;
};

// Cuts what follows the head into runs of whole features, for a reader that gives `cut` what it
// has read and, after a cut, the text from the cut on (with more after it). A run ends where the
// next feature begins, so each feature carries the separator after it; the last run is the tail.
class FeatureCutter {
public:
    // The end of the last run in `text` (0 for none yet). With `atEnd`, all of it.
    std::size_t cut(std::string_view text, bool atEnd);

private:
    FeatureArrayScanner scanner_;
    std::size_t finished_ = 0; // where the last feature read ends
    bool closed_ = false;
    bool broken_ = false;
};

// What a run's converted text is made of, for joining it to the runs before it.
struct RunLayout {
    Extent extent;                  // of the features kept
    bool kept = false;              // at least one feature kept
    std::size_t featuresEnd = 0;    // where the features end in the text and the tail begins
    std::size_t lastSeparator = 0;  // the bytes before featuresEnd that follow the last kept one
    bool tail = false;              // the run holds the collection's tail
    std::vector<TextSpan> tailBbox; // a collection bbox in the tail, from featuresEnd
    bool fatal = false;             // the collection cannot be read on from here
};

// Converts one run of whole features (and the tail, when the run holds it). Bad features are left
// out of `result.text` and named in `result.bad`, their lines counted from 0 at the run's start.
// Runs may be converted on several threads at once.
void convertFeatureRun(std::string_view text, const CollectionHead& head,
                       const PointTransform& transform, const NumberStyle& style,
                       ConvertedText& result, RunLayout& layout);

// Joins converted runs in their order: the separator after the last kept feature waits until
// another feature follows (a left-out last feature leaves no dangling comma), and the tail's
// bbox gets the extent of every kept feature.
class FeatureRunJoiner {
public:
    explicit FeatureRunJoiner(NumberStyle style)
        : style_(style) {}
    void place(const RunLayout& layout, std::string& text);
    const Extent& extent() const { return extent_; }
    bool closed() const { return closed_; } // the tail has been placed

private:
    NumberStyle style_;
    Extent extent_;
    std::string held_;
    bool closed_ = false;
};

} // namespace corlune::formats
