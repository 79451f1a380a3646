#pragma once

#include "GeoJson.h"
#include "NumberText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The simdjson reading and rewriting of GeoJSON, for the other GeoJSON sources of this folder
// only (the scanner and cutter, the runs and their joiner): none of simdjson shows here. What is
// read of a run's elements is held per thread, so a run allocates little; a thread reads one run
// at a time: startRun, then readElement for each element, transformElements once, writeElement
// for each good one.
namespace corlune::formats::geojson {

using Span = TextSpan;

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The document's own level: its type; with `members`, its bbox and that its "features" is an
// array (whose elements are read elsewhere) with nothing after the document. `text` is followed
// by kGeoJsonPadding readable bytes.
struct TopLevel {
    std::string type;
    std::vector<Span> bbox;
    bool features = false; // a "features" member (with `members`)
    std::optional<std::pair<std::size_t, std::string>> error; // offset, reason
};

TopLevel readTopLevel(std::string_view text, bool members);

// `text` with the four corners of a bbox's numbers replaced by the extent.
std::string rewriteBbox(std::string_view text, const std::vector<Span>& numbers,
                        const Extent& extent, const NumberStyle& style);

// One element of a run, or a whole document taken as one.
struct Element {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t separatorEnd = 0; // the separator after it ends here
    std::size_t firstPoint = 0;
    std::size_t endPoint = 0;
    std::size_t firstBbox = 0;
    std::size_t endBbox = 0;
    std::optional<std::pair<std::size_t, std::string>> error;
};

/// The thread's list of the run's elements, emptied, with what was read of the run before.
std::vector<Element>& startRun();
/// Reads the element into the thread's lists; a bad one gets its error and holds no positions.
void readElement(std::string_view text, Element& element, int depth);
/// Converts every good element's positions in one call; an element with a refused position
/// becomes bad.
void transformElements(std::string_view text, const PointTransform& transform);
/// Writes a good element with its numbers replaced, then its separator; returns its extent.
Extent writeElement(std::string_view text, const Element& element, const NumberStyle& style,
                    std::string& out);

// Line numbers of offsets that only grow, counted from 0 at the text's start.
class LineCounter {
public:
    explicit LineCounter(std::string_view text)
        : text_(text) {}
    std::uint64_t at(std::size_t offset) {
        offset = std::min(offset, text_.size());
        if (offset > counted_)
            line_ += static_cast<std::uint64_t>(
                std::count(text_.begin() + counted_, text_.begin() + offset, '\n'));
        counted_ = std::max(counted_, offset);
        return line_;
    }

private:
    std::string_view text_;
    std::size_t counted_ = 0;
    std::uint64_t line_ = 0;
};

// The 1-based line of an offset.
std::uint64_t lineOf(std::string_view text, std::size_t offset);

// The head's "features" key as the document spells it; a key with escapes is compared as read.
std::optional<std::string> keyText(std::string_view quoted);

} // namespace corlune::formats::geojson
