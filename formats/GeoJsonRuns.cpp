/*
 * Converts GeoJSON by cutting a FeatureCollection's "features" array into runs of whole features,
 * converting each run on its own, and joining the runs back between the collection's head and
 * tail. findCollectionHead reads up to the array's first element. A cutter splits the rest into
 * runs. convertFeatureRun scans, reads, transforms and writes one run's elements and records a
 * RunLayout. FeatureRunJoiner then moves separators across runs so that dropped features leave no
 * stray commas, and rewrites the tail's bbox with the joined extent. Any other document is
 * converted as one element.
 */
#include "GeoJson.h"
#include "GeoJsonRead.h"

#include <algorithm>
#include <optional>

namespace corlune::formats {

using namespace geojson;

// --- Converting and joining runs -------------------------------------------------------------

void convertFeatureRun(std::string_view text, const CollectionHead& head,
                       const PointTransform& transform, const NumberStyle& style,
                       ConvertedText& result, RunLayout& layout) {
    // startRun must come first: it empties the thread's element list and what was read of the
    // previous run, so only this run's elements are read below.
    std::vector<Element>& elements = startRun();
    result.text.clear();
    result.bad.clear();
    // The run's newline count lets the caller turn the run-local lines of its bad records into
    // document lines.
    result.lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    layout = RunLayout{};

    // The elements and where the tail begins.
    FeatureArrayScanner scanner;
    std::optional<std::size_t> tailStart;
    std::optional<std::pair<std::size_t, std::string>> fault;
    bool open = false; // an element has begun and its separator has not ended
    // The end of the last finished element; a closing separator and the tail start here, not at
    // the array's closing bracket.
    std::size_t lastEnd = 0;
    for (bool scanning = true; scanning;) {
        switch (scanner.next(text)) {
        case FeatureArrayScanner::Event::Begin:
            // A new element ends the previous element's separator (its comma and spaces) where it
            // begins.
            if (open)
                elements.back().separatorEnd = scanner.at();
            // An end of 0 marks an element not yet finished, which the Broken case tests.
            elements.push_back(Element{scanner.at(), 0, 0, 0, 0, 0, 0, std::nullopt});
            open = true;
            break;
        case FeatureArrayScanner::Event::Finish:
            elements.back().end = lastEnd = scanner.at();
            break;
        case FeatureArrayScanner::Event::Close:
            if (open)
                elements.back().separatorEnd = lastEnd;
            open = false;
            // With no finished element in this run, lastEnd is 0 and the whole run is tail.
            tailStart = lastEnd;
            scanning = false;
            break;
        case FeatureArrayScanner::Event::Broken:
            // A fault inside a feature is that feature's, on the line where it begins, as
            // simdjson's faults are: which of the two finds it depends on where runs are cut.
            if (open && elements.back().end == 0) {
                // The broken feature is dropped from the list and the fault takes its start
                // offset.
                fault.emplace(elements.back().start, scanner.reason());
                elements.pop_back();
            } else {
                // The fault lies after the last finished element; an open separator is cut back to
                // that element's end so nothing past the fault is written.
                fault.emplace(scanner.at(), scanner.reason());
                if (open)
                    elements.back().separatorEnd = elements.back().end;
            }
            open = false;
            scanning = false;
            break;
        case FeatureArrayScanner::Event::More:
            if (scanner.inScalar() && open) {
                // Runs end where the next element or the tail begins: a scalar is whole here.
                elements.back().end = lastEnd = text.size();
                elements.back().separatorEnd = text.size();
            } else if (scanner.inElement()) {
                // Runs are cut at element boundaries, so running out inside an element means the
                // document itself ended there.
                fault.emplace(elements.back().start,
                              "not valid GeoJSON (the document ends inside a feature)");
                elements.pop_back();
            } else if (open) {
                // The separator runs to the run's end; the next element begins in the next run.
                elements.back().separatorEnd = text.size();
            }
            open = false;
            scanning = false;
            break;
        }
    }

    for (Element& element : elements)
        readElement(text, element, 2); // a feature of the collection
    // Called once, after every element is read, as startRun's protocol requires.
    transformElements(text, transform);

    result.text.reserve(text.size() + text.size() / 4);
    // LineCounter needs growing offsets: elements come in text order, and the fault lies after all
    // of them.
    LineCounter lines(text);
    for (const Element& element : elements) {
        if (element.error) {
            // A bad element is counted but not written; its line is where its error lies.
            result.bad.push_back(BadRecord{lines.at(element.error->first), element.error->second});
            continue;
        }
        layout.extent.add(writeElement(text, element, style, result.text));
        layout.kept = true;
        // The byte length of the separator written after the last kept element, which the joiner
        // later moves.
        layout.lastSeparator = element.separatorEnd - element.end;
    }
    // Counts good and bad elements alike.
    result.records = elements.size();
    // Where the tail will start in result.text, so the joiner can find both the features' end and
    // the tail.
    layout.featuresEnd = result.text.size();
    if (fault) {
        result.bad.push_back(BadRecord{lines.at(fault->first), std::move(fault->second)});
        // No tail is appended, so the joiner never closes.
        layout.fatal = true;
        return;
    }
    if (!tailStart)
        return;

    // The tail is read together with the head, as the collection with no features.
    const std::string_view tail = text.substr(*tailStart);
    // For example, a head ending in "features":[ followed by a tail of ]} reads as a collection
    // with an empty array.
    std::string skeleton = head.text;
    skeleton.append(tail);
    const std::size_t skeletonSize = skeleton.size();
    // The padding lies past skeletonSize, as readTopLevel expects readable bytes after its text.
    skeleton.append(kGeoJsonPadding, ' ');
    const TopLevel top = readTopLevel(std::string_view(skeleton.data(), skeletonSize), true);
    if (top.error) {
        // An error inside the head's part of the skeleton is placed at the tail's first line.
        const std::size_t inTail =
            top.error->first > head.text.size() ? top.error->first - head.text.size() : 0;
        result.bad.push_back(BadRecord{lines.at(*tailStart + inTail), top.error->second});
        layout.fatal = true;
        return;
    }
    for (const Span& number : top.bbox)
        if (number.at >= head.text.size())
            layout.tailBbox.push_back(Span{number.at - head.text.size(), number.length});
    if (!layout.tailBbox.empty() && layout.tailBbox.size() != top.bbox.size())
        layout.tailBbox.clear(); // not one box: the head's, read again
    layout.tail = true;
    result.text.append(tail);
}

// Called in run order; edits each run's text in place. For example, run A writes f1 followed by
// ",\n" (lastSeparator 2): the ",\n" is cut and held. If run B keeps a feature, the held ",\n"
// goes before it; if B keeps none, it waits; if the tail comes first, it is dropped before "]".
void FeatureRunJoiner::place(const RunLayout& layout, std::string& text) {
    extent_.add(layout.extent);
    std::size_t featuresEnd = layout.featuresEnd;
    if (layout.kept) {
        // The separator after this run's last kept feature waits for the next kept one.
        const std::size_t separator = featuresEnd - layout.lastSeparator;
        std::string next = text.substr(separator, layout.lastSeparator);
        text.erase(separator, layout.lastSeparator);
        text.insert(0, held_);
        // The features now end where the cut separator began, moved by the held bytes inserted at
        // the front.
        featuresEnd = separator + held_.size();
        held_ = std::move(next);
    }
    if (layout.tail) {
        // A held separator here would stand before "]", so it is dropped.
        held_.clear();
        closed_ = true;
        if (!layout.tailBbox.empty())
            text = text.substr(0, featuresEnd) +
                   rewriteBbox(std::string_view(text).substr(featuresEnd), layout.tailBbox, extent_,
                               style_);
    }
}

// --- The head --------------------------------------------------------------------------------

HeadFound findCollectionHead(std::string_view text, bool atEnd, CollectionHead& head,
                             BadRecord& bad) {
    // More means the text ended before the head was decided and more text may follow; at the
    // document's end the same case goes to the whole reading.
    const HeadFound more = atEnd ? HeadFound::Whole : HeadFound::More;
    const std::size_t n = text.size();
    std::size_t p = byteOrderMark(text);
    auto skipSpace = [&] {
        while (p < n && isSpace(text[p]))
            ++p;
        return p < n;
    };
    // A member's value, skipped as an element of an array would be.
    auto skipValue = [&]() -> std::optional<HeadFound> {
        // A scanner starting at p takes the value as one array element: Begin, then Finish gives
        // its end.
        FeatureArrayScanner value(p);
        if (value.next(text) != FeatureArrayScanner::Event::Begin)
            return HeadFound::Whole;
        const auto end = value.next(text);
        if (end == FeatureArrayScanner::Event::More)
            return more;
        if (end != FeatureArrayScanner::Event::Finish)
            return HeadFound::Whole;
        p = value.at();
        return std::nullopt;
    };
    if (!skipSpace())
        return more;
    if (text[p] != '{')
        return HeadFound::Whole;
    ++p;
    bool sawType = false;
    for (bool first = true;; first = false) {
        if (!skipSpace())
            return more;
        // Anything but another member (the object's end, a fault) is for the whole reading.
        if (!first) {
            if (text[p] != ',')
                return HeadFound::Whole;
            ++p;
            if (!skipSpace())
                return more;
        }
        if (text[p] != '"')
            return HeadFound::Whole;
        // The key is skipped like any string value, then unquoted by keyText.
        const std::size_t keyStart = p;
        if (auto skipped = skipValue())
            return *skipped;
        const auto key = keyText(text.substr(keyStart, p - keyStart));
        if (!key)
            return HeadFound::Whole;
        if (!skipSpace())
            return more;
        if (text[p] != ':')
            return HeadFound::Whole;
        ++p;
        if (!skipSpace())
            return more;
        // Only "features" followed by '[' ends the head; p is left past the following spaces, so
        // head.text ends where the first element or ']' starts.
        if (*key == "features" && text[p] == '[') {
            ++p;
            while (p < n && isSpace(text[p]))
                ++p;
            break;
        }
        const std::size_t valueStart = p;
        if (auto skipped = skipValue())
            return *skipped;
        // The first "type" says what the document is; a second one is named by the reading of
        // the head below.
        if (*key == "type" && !sawType && text[valueStart] == '"') {
            const auto type = keyText(text.substr(valueStart, p - valueStart));
            // A first type other than a collection decides the document early.
            if (type && *type != "FeatureCollection")
                return HeadFound::Whole;
        }
        sawType = sawType || *key == "type";
    }

    // The head closed as a collection without features tells its type and its bbox.
    head.text.assign(text.substr(0, p));
    // Closing with "]}" makes the head a whole collection without features, so readTopLevel can
    // check it and give its bbox spans as head offsets for placedHead.
    std::string skeleton = head.text + "]}";
    const std::size_t skeletonSize = skeleton.size();
    skeleton.append(kGeoJsonPadding, ' ');
    const TopLevel top = readTopLevel(std::string_view(skeleton.data(), skeletonSize), true);
    head.lines = static_cast<std::uint64_t>(std::count(head.text.begin(), head.text.end(), '\n'));
    if (top.error) {
        // The error's line is counted within the head text itself.
        bad = BadRecord{lineOf(head.text, top.error->first), top.error->second};
        return HeadFound::Bad;
    }
    head.bbox = top.bbox;
    // No "type" member was read; the caller converts this like a collection.
    if (top.type.empty())
        return HeadFound::Untyped;
    return top.type == "FeatureCollection" ? HeadFound::Collection : HeadFound::Whole;
}

std::string placedHead(const CollectionHead& head, const Extent& extent, const NumberStyle& style) {
    return rewriteBbox(head.text, head.bbox, extent, style);
}

// --- A whole document ------------------------------------------------------------------------

namespace {

// A collection in memory, cut into runs as a stream would be, on the caller's thread (only the
// converter's pipeline runs threads).
GeoJsonResult convertCollection(std::string_view whole, const PointTransform& transform,
                                const NumberStyle& style, bool skipBad,
                                const std::function<void(std::string_view)>& write,
                                std::size_t runBytes) {
    GeoJsonResult result;
    CollectionHead head;
    BadRecord bad;
    const HeadFound found = findCollectionHead(whole, true, head, bad);
    if (found == HeadFound::Bad) {
        result.bad.push_back(std::move(bad));
        result.fatal = true;
        return result;
    }
    if (found != HeadFound::Collection && found != HeadFound::Untyped) {
        // No "features" array to take apart: a fault to name, or nothing to convert.
        const TopLevel top = readTopLevel(whole, true);
        if (top.error) {
            result.bad.push_back(BadRecord{lineOf(whole, top.error->first), top.error->second});
            result.fatal = true;
        } else if (top.features) {
            // Features that were not taken apart were not converted: never pass them on as
            // they came.
            result.bad.push_back(
                BadRecord{1, "a FeatureCollection whose \"features\" cannot be taken apart"});
            result.fatal = true;
        } else {
            write(whole);
        }
        return result;
    }

    // Each run as [from, to) offsets into whole.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    FeatureCutter cutter;
    // A zero run size would never grow the window below.
    runBytes = std::max<std::size_t>(runBytes, 1);
    // The window grows by runBytes whenever no cut is found: with runBytes 4096 and a first
    // feature of 10000 bytes, cuts of 0 at 4096 and 8192 lead to a window of 12288. After a cut,
    // the window keeps the uncut rest plus runBytes more.
    for (std::size_t from = head.text.size(), window = runBytes; from < whole.size();) {
        const std::size_t available = std::min(whole.size() - from, window);
        const bool atEnd = from + available == whole.size();
        const std::size_t cut = cutter.cut(whole.substr(from, available), atEnd);
        if (cut == 0) {
            window += runBytes;
            continue;
        }
        runs.emplace_back(from, from + cut);
        from += cut;
        window = available - cut + runBytes;
    }
    std::vector<ConvertedText> texts(runs.size());
    std::vector<RunLayout> layouts(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto [from, to] = runs[i];
        convertFeatureRun(whole.substr(from, to - from), head, transform, style, texts[i],
                          layouts[i]);
    }

    // The 1-based line on which the first run begins, after the head's newlines.
    std::uint64_t line = 1 + head.lines;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        result.records += texts[i].records;
        for (BadRecord& b : texts[i].bad) {
            // Run-local lines become document lines.
            b.line += line;
            result.bad.push_back(std::move(b));
            // Without skipBad the first bad record ends the conversion; it is fatal only if this
            // run ended in a fault.
            if (!skipBad) {
                result.fatal = layouts[i].fatal;
                return result;
            }
        }
        // With --skip-bad, the features left out before the fault are named, and the fault last,
        // whatever runs the collection was cut into.
        if (layouts[i].fatal) {
            result.fatal = true;
            return result;
        }
        line += texts[i].lines;
    }
    // Runs are joined only after every run has been checked, so nothing is written for a failed
    // document.
    FeatureRunJoiner joiner(style);
    for (std::size_t i = 0; i < runs.size(); ++i)
        joiner.place(layouts[i], texts[i].text);
    // No run reached the array's closing bracket.
    if (!joiner.closed()) {
        result.bad.push_back(
            BadRecord{line, "not valid GeoJSON (the document ends inside its \"features\")"});
        result.fatal = true;
        return result;
    }
    // The head's bbox is rewritten with the extent of all runs.
    write(placedHead(head, joiner.extent(), style));
    for (const ConvertedText& text : texts)
        write(text.text);
    return result;
}

} // namespace

GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad,
                             const std::function<void(std::string_view)>& write,
                             std::size_t runBytes) {
    const std::size_t size = document.size();
    // The padding lives in the document itself: whole excludes it, while padded includes it for
    // readElement and writeElement.
    document.append(kGeoJsonPadding, ' ');
    const std::string_view whole(document.data(), size);
    // Without members only the type is read, to choose between a collection and one record.
    const TopLevel top = readTopLevel(whole, false);
    if (top.error) {
        GeoJsonResult result;
        result.bad.push_back(BadRecord{lineOf(whole, top.error->first), top.error->second});
        result.fatal = true;
        return result;
    }
    if (top.type == "FeatureCollection")
        return convertCollection(whole, transform, style, skipBad, write, runBytes);

    // Any other document is one record.
    GeoJsonResult result;
    result.records = 1;
    std::vector<Element>& elements = startRun();
    // The element spans from past the byte order mark to the end, with an empty separator.
    elements.push_back(Element{byteOrderMark(whole), size, size, 0, 0, 0, 0, std::nullopt});
    const std::string_view padded(document.data(), document.size());
    // Depth 1: the document itself is the element.
    readElement(padded, elements.front(), 1);
    transformElements(padded, transform);
    const Element& element = elements.front();
    if (element.error) {
        result.bad.push_back(BadRecord{lineOf(whole, element.error->first), element.error->second});
        result.fatal = true;
        return result;
    }
    std::string text;
    text.reserve(size + size / 4);
    writeElement(padded, element, style, text);
    write(text);
    return result;
}

// Gathers every written piece into result.text.
GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad, std::size_t runBytes) {
    std::string text;
    GeoJsonResult result = convertGeoJson(
        document, transform, style, skipBad, [&text](std::string_view piece) { text += piece; },
        runBytes);
    result.text = std::move(text);
    return result;
}

} // namespace corlune::formats
