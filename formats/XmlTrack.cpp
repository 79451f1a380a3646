#include "XmlTrack.h"

#include "NumberText.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace corlune::formats {

std::string describe(const XmlUnconverted& u) {
    return std::to_string(u.count) + " <" + u.element + "> left unconverted (the first on line " +
           std::to_string(u.firstLine) + ")";
}

namespace {

std::string_view localName(const XML_Char* name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of attribute `name` inside a raw start tag: its offset and length within the tag.
std::optional<std::pair<std::size_t, std::size_t>> attributeValue(std::string_view tag,
                                                                  std::string_view name) {
    std::size_t pos = 1;
    while (pos < tag.size() && !isSpace(tag[pos]) && tag[pos] != '>' && tag[pos] != '/')
        ++pos; // the element's name
    while (pos < tag.size()) {
        while (pos < tag.size() && isSpace(tag[pos]))
            ++pos;
        const std::size_t nameStart = pos;
        while (pos < tag.size() && tag[pos] != '=' && !isSpace(tag[pos]) && tag[pos] != '>' &&
               tag[pos] != '/')
            ++pos;
        const std::string_view attr = tag.substr(nameStart, pos - nameStart);
        while (pos < tag.size() && isSpace(tag[pos]))
            ++pos;
        if (pos >= tag.size() || tag[pos] != '=')
            return std::nullopt;
        ++pos;
        while (pos < tag.size() && isSpace(tag[pos]))
            ++pos;
        if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\''))
            return std::nullopt;
        const char quote = tag[pos++];
        const std::size_t valueStart = pos;
        while (pos < tag.size() && tag[pos] != quote)
            ++pos;
        if (pos >= tag.size())
            return std::nullopt;
        const std::size_t valueEnd = pos++;
        if (attr == name)
            return std::pair{valueStart, valueEnd - valueStart};
    }
    return std::nullopt;
}

struct Edit {
    std::size_t at; // offset in the document
    std::size_t length;
    double value;
};

// The next run of non-blank bytes of `text` from `pos` on: its offset and length (0 for none).
std::pair<std::size_t, std::size_t> nextWord(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    const std::size_t begin = pos;
    while (pos < text.size() && !isSpace(text[pos]))
        ++pos;
    return {begin, pos - begin};
}

// KML elements whose longitude and latitude children are a position.
bool isView(std::string_view local) {
    return local == "LookAt" || local == "Camera" || local == "Location";
}

} // namespace

struct XmlTrackConverter::State {
    State(XmlKind k, const PointTransform& t, NumberStyle st, bool skip, std::optional<Extent> b,
          std::function<void(std::string_view)> w)
        : kind(k)
        , transform(t)
        , style(st)
        , skipBad(skip)
        , bounds(b)
        , write(std::move(w)) {}
    XmlKind kind;
    PointTransform transform; // a copy: callers may pass a temporary
    NumberStyle style;
    bool skipBad;
    std::optional<Extent> bounds;
    std::function<void(std::string_view)> write;
    XML_Parser parser = nullptr;
    XmlOutcome outcome;

    std::string pending;      // input bytes from `base` on, not yet written or skipped
    std::uint64_t base = 0;   // document offset of pending[0]
    std::uint64_t cursor = 0; // everything before it is written or skipped
    bool stopped = false;

    // A bad GPX point being left out: the depth of its element.
    int depth = 0;
    int dropDepth = -1;
    std::uint64_t dropTagEnd = 0;
    std::uint64_t baseLine = 1; // the line of pending[0]
    // KML: inside a coordinates element, read up to `scan` (on line `scanLine`).
    bool inCoordinates = false;
    std::uint64_t scan = 0;
    std::uint64_t scanLine = 0;
    XmlStructureListener* listener = nullptr;
    // KML: a gx:coord being read, from its start tag (whose end is coordText) to its end tag; held
    // until then, a bad one being left out whole.
    int coordDepth = -1;
    std::uint64_t coordTag = 0;
    std::uint64_t coordText = 0;
    std::uint64_t coordLine = 0;
    // KML: a LookAt, Camera or Location being read, held from its start tag until its end, and
    // the spans of its longitude and latitude texts.
    struct Span {
        std::uint64_t at = 0, length = 0;
        bool found = false;
    };
    int viewDepth = -1;
    std::string viewName;
    std::uint64_t viewTagEnd = 0;
    std::uint64_t viewLine = 0;
    Span viewLon, viewLat;
    Span* viewField = nullptr;
    std::uint64_t fieldStart = 0;

    bool holding() const { return coordDepth >= 0 || viewDepth >= 0; }
    void emitFree(std::uint64_t offset) {
        if (!holding())
            emitUpTo(offset);
    }
    void unconverted(std::string_view element, std::uint64_t at) {
        for (XmlUnconverted& u : outcome.unconverted)
            if (u.element == element) {
                ++u.count;
                return;
            }
        outcome.unconverted.push_back({std::string(element), 1, at});
    }

    std::string_view bytes(std::uint64_t from, std::uint64_t to) const {
        return std::string_view(pending).substr(from - base, to - from);
    }
    void emitUpTo(std::uint64_t offset) {
        if (offset <= cursor)
            return;
        if (dropDepth < 0)
            write(bytes(cursor, offset));
        cursor = offset;
    }
    void emitNumber(double value) {
        std::string text;
        appendFixed(text, value, style.precision);
        if (dropDepth < 0)
            write(text);
    }
    void applyEdits(std::vector<Edit>& edits) {
        std::sort(edits.begin(), edits.end(),
                  [](const Edit& a, const Edit& b) { return a.at < b.at; });
        for (const Edit& e : edits) {
            emitUpTo(e.at);
            emitNumber(e.value);
            cursor = e.at + e.length;
        }
    }
    void bad(std::uint64_t line, std::string reason) {
        outcome.bad.push_back(BadRecord{line, std::move(reason)});
        if (!skipBad)
            stop();
    }
    void stop() {
        outcome.fatal = true;
        stopped = true;
        XML_StopParser(parser, XML_FALSE);
    }
    // A bad record skipped is left out with its tags, unless it is the document's root element:
    // without it no document would be left to write, so the run stops as at any other fault.
    bool leavesDocument(int elementDepth) {
        if (elementDepth > 1)
            return true;
        stop();
        return false;
    }
    std::uint64_t eventStart() const {
        return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser));
    }
    std::uint64_t eventEnd() const {
        return eventStart() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser));
    }
    std::uint64_t line() const { return XML_GetCurrentLineNumber(parser); }

    void gpxPoint() {
        ++outcome.records;
        const std::uint64_t start = eventStart();
        const std::uint64_t end = eventEnd();
        const std::string_view tag = bytes(start, end);
        const auto lat = attributeValue(tag, "lat");
        const auto lon = attributeValue(tag, "lon");
        std::optional<double> x, y;
        std::string reason;
        if (!lat || !lon)
            reason = std::string("a point without ") + (lon ? "lat" : "lon") + ": " + quoted(tag);
        else if (!(x = parseCoordinate(tag.substr(lon->first, lon->second))))
            reason = "longitude is not a number: " + quoted(tag.substr(lon->first, lon->second));
        else if (!(y = parseCoordinate(tag.substr(lat->first, lat->second))))
            reason = "latitude is not a number: " + quoted(tag.substr(lat->first, lat->second));
        Point p{x.value_or(0), y.value_or(0)};
        if (reason.empty()) {
            if (auto refusal = refusalOfOne(transform, p); !refusal.empty())
                reason = refusal + ": " + quoted(tag);
        }
        if (!reason.empty()) {
            bad(line(), std::move(reason));
            if (stopped || !leavesDocument(depth))
                return;
            emitUpTo(start);
            dropDepth = depth;
            dropTagEnd = end;
            return;
        }
        outcome.extent.add(p);
        std::vector<Edit> edits = {{start + lon->first, lon->second, p.x},
                                   {start + lat->first, lat->second, p.y}};
        applyEdits(edits);
        emitUpTo(end);
    }

    void gpxBounds() {
        outcome.hasBounds = true;
        const std::uint64_t start = eventStart();
        const std::uint64_t end = eventEnd();
        if (!bounds || bounds->empty()) {
            emitUpTo(end);
            return;
        }
        const std::string_view tag = bytes(start, end);
        std::vector<Edit> edits;
        const std::pair<const char*, double> values[] = {{"minlat", bounds->min[1]},
                                                         {"minlon", bounds->min[0]},
                                                         {"maxlat", bounds->max[1]},
                                                         {"maxlon", bounds->max[0]}};
        for (const auto& [name, value] : values)
            if (const auto v = attributeValue(tag, name))
                edits.push_back({start + v->first, v->second, value});
        applyEdits(edits);
        emitUpTo(end);
    }

    // KML: a coordinates list is read as it arrives, tuple by tuple, and converted in batches, so
    // memory stays at a batch whatever the list's length. Its raw bytes are cut at whitespace
    // (markup or references inside the list stay in the tuple they touch); a tuple that reaches
    // the end of what has arrived waits for more.
    struct Tuple {
        std::uint64_t begin, end; // offsets in the document
        std::uint64_t lonEnd, latBegin, latEnd;
        std::uint64_t line;
        std::string reason; // not empty: a tuple that cannot be read
    };
    std::vector<Tuple> tuples;
    std::vector<Point> points;
    std::vector<Refusal> refused;

    void scanCoordinates(std::uint64_t upTo, bool final) {
        const std::string_view text = bytes(scan, upTo);
        std::size_t pos = 0;
        while (pos < text.size()) {
            while (pos < text.size() && isSpace(text[pos])) {
                if (text[pos] == '\n')
                    ++scanLine;
                ++pos;
            }
            if (pos >= text.size())
                break;
            const std::size_t begin = pos;
            while (pos < text.size() && !isSpace(text[pos]))
                ++pos;
            if (pos == text.size() && !final) {
                pos = begin;
                break;
            }
            readTuple(text.substr(begin, pos - begin), scan + begin);
            // A batch is a few thousand tuples and at most a MiB of text.
            if (tuples.size() >= 4096 || scan + pos - tuples.front().begin >= (1u << 20)) {
                convertTuples();
                if (stopped)
                    return;
            }
        }
        scan += pos;
    }

    void readTuple(std::string_view tuple, std::uint64_t at) {
        ++outcome.records;
        const auto c1 = tuple.find(',');
        const auto c2 = c1 == std::string_view::npos ? c1 : tuple.find(',', c1 + 1);
        const std::string_view lonText = tuple.substr(0, c1);
        const std::string_view latText =
            c1 == std::string_view::npos
                ? std::string_view()
                : tuple.substr(c1 + 1, (c2 == std::string_view::npos ? tuple.size() : c2) - c1 - 1);
        const auto x = parseCoordinate(lonText);
        const auto y = c1 == std::string_view::npos ? std::nullopt : parseCoordinate(latText);
        Tuple t{at, at + tuple.size(), 0, 0, 0, scanLine, {}};
        if (c1 == std::string_view::npos)
            t.reason = "a tuple needs longitude,latitude: " + quoted(tuple);
        else if (!x)
            t.reason = "longitude is not a number: " + quoted(lonText);
        else if (!y)
            t.reason = "latitude is not a number: " + quoted(latText);
        else {
            t.lonEnd = at + c1;
            t.latBegin = at + c1 + 1;
            t.latEnd = t.latBegin + latText.size();
            points.push_back({*x, *y});
        }
        tuples.push_back(std::move(t));
    }

    // The batch through the transform and out, whitespace between the tuples kept, bad tuples
    // reported in the order of the text and left out.
    void convertTuples() {
        refused.clear();
        if (!points.empty())
            transform(points, refused);
        RefusalCursor refusals(refused);
        std::size_t p = 0;
        for (const Tuple& t : tuples) {
            std::string reason = t.reason;
            std::size_t index = 0;
            if (reason.empty()) {
                index = p++;
                if (const std::string* refusal = refusals.reasonFor(index))
                    reason = *refusal + ": " + quoted(bytes(t.begin, t.end));
            }
            if (!reason.empty()) {
                bad(t.line, std::move(reason));
                if (stopped)
                    return;
                emitUpTo(t.begin);
                cursor = t.end; // a bad tuple is left out
                continue;
            }
            outcome.extent.add(points[index]);
            std::vector<Edit> edits = {{t.begin, t.lonEnd - t.begin, points[index].x},
                                       {t.latBegin, t.latEnd - t.latBegin, points[index].y}};
            applyEdits(edits);
        }
        tuples.clear();
        points.clear();
    }

    // Markup inside a list (a comment, a child element, a CDATA section's brackets) ends the
    // tuple before it and is passed as written, as whitespace is: leaving a bad tuple out never
    // takes half of a tag with it.
    void markupInCoordinates(std::uint64_t start, std::uint64_t end) {
        if (end <= scan)
            return; // an empty element's end: its bytes were its start tag's
        scanCoordinates(std::max(start, scan), true);
        if (stopped)
            return;
        const std::string_view markup = bytes(scan, end);
        scanLine += static_cast<std::uint64_t>(std::count(markup.begin(), markup.end(), '\n'));
        scan = end;
    }

    void endCoordinates(std::uint64_t endTagStart) {
        endTagStart = std::max(endTagStart, scan); // an empty list's end is its start tag
        scanCoordinates(endTagStart, true);
        if (stopped)
            return;
        convertTuples();
        if (stopped)
            return;
        emitUpTo(endTagStart);
    }

    // One position through the transform; the reason it is refused, or nothing.
    std::string convertOne(Point& p, std::string_view what) {
        auto refusal = refusalOfOne(transform, p);
        return refusal.empty() ? refusal : refusal + ": " + quoted(what);
    }

    // "lon lat alt", blank-separated; the altitude and anything after it are kept as written.
    void endCoord(std::uint64_t endTagStart, std::uint64_t end) {
        ++outcome.records;
        const std::string_view text = bytes(coordText, std::max(endTagStart, coordText));
        std::size_t pos = 0;
        const auto lon = nextWord(text, pos);
        const auto lat = nextWord(text, pos);
        const std::string_view lonText = text.substr(lon.first, lon.second);
        const std::string_view latText = text.substr(lat.first, lat.second);
        std::optional<double> x, y;
        std::string reason;
        if (text.find_first_of("<&") != std::string_view::npos)
            reason = "a gx:coord with markup in it: " + quoted(text);
        else if (lat.second == 0)
            reason = "a gx:coord needs longitude latitude: " + quoted(text);
        else if (!(x = parseCoordinate(lonText)))
            reason = "longitude is not a number: " + quoted(lonText);
        else if (!(y = parseCoordinate(latText)))
            reason = "latitude is not a number: " + quoted(latText);
        Point p{x.value_or(0), y.value_or(0)};
        if (reason.empty())
            reason = convertOne(p, text);
        const int elementDepth = std::exchange(coordDepth, -1);
        if (!reason.empty()) {
            bad(coordLine, std::move(reason));
            if (stopped || !leavesDocument(elementDepth))
                return;
            cursor = end; // left out with its tags
            return;
        }
        outcome.extent.add(p);
        std::vector<Edit> edits = {{coordText + lon.first, lon.second, p.x},
                                   {coordText + lat.first, lat.second, p.y}};
        applyEdits(edits);
        emitUpTo(end);
    }

    void endViewField(std::uint64_t endTagStart) {
        const std::string_view text = bytes(fieldStart, std::max(endTagStart, fieldStart));
        std::size_t pos = 0;
        const auto word = nextWord(text, pos);
        if (word.second != 0 && nextWord(text, pos).second == 0 &&
            text.find_first_of("<&") == std::string_view::npos)
            *viewField = Span{fieldStart + word.first, word.second, true};
        viewField = nullptr;
    }

    void endView(std::uint64_t end) {
        viewDepth = -1;
        if (!viewLon.found || !viewLat.found) {
            unconverted(viewName, viewLine);
            emitUpTo(end);
            return;
        }
        ++outcome.records;
        const std::string_view lonText = bytes(viewLon.at, viewLon.at + viewLon.length);
        const std::string_view latText = bytes(viewLat.at, viewLat.at + viewLat.length);
        const auto x = parseCoordinate(lonText);
        const auto y = parseCoordinate(latText);
        std::string reason;
        if (!x)
            reason = "longitude is not a number: " + quoted(lonText);
        else if (!y)
            reason = "latitude is not a number: " + quoted(latText);
        Point p{x.value_or(0), y.value_or(0)};
        if (reason.empty())
            reason = convertOne(p, std::string(lonText) + " " + std::string(latText));
        if (!reason.empty()) {
            bad(viewLine, "<" + viewName + "> " + std::move(reason));
            if (stopped)
                return;
            emitUpTo(end); // a view is no track: kept as it came
            return;
        }
        std::vector<Edit> edits = {{viewLon.at, viewLon.length, p.x},
                                   {viewLat.at, viewLat.length, p.y}};
        applyEdits(edits);
        emitUpTo(end);
    }

    // The line of a byte not yet let go of.
    std::uint64_t lineAt(std::uint64_t offset) const {
        const std::string_view before = bytes(base, offset);
        return baseLine +
               static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
    }

    // What expat or a coordinates list holds back until it ends must stay short: expat reads an
    // unfinished token again with every block (in time that grows with the square of its
    // length), and what is held is memory. Held are the bytes from where the unfinished token
    // begins; a tuple ends only at the whitespace after it, a tag or comment at its last byte.
    std::uint64_t held() const { return base + pending.size() - (inCoordinates ? scan : cursor); }
    std::uint64_t tooMany() const { return kXmlLongestToken + (inCoordinates ? 1 : 0); }

    bool heldTooLong() {
        if (held() < tooMany())
            return false;
        const std::uint64_t from = inCoordinates ? scan : cursor;
        const std::string_view start = bytes(from, base + pending.size()).substr(0, 4);
        const char* what = start.starts_with("<!--") ? "a comment"
                           : start.starts_with("<?") ? "a processing instruction"
                           : start.starts_with("<!") ? "a declaration"
                           : start.starts_with("<")  ? "a tag with its attributes"
                           : inCoordinates           ? "a coordinates tuple"
                                                     : "a text";
        outcome.bad.push_back(BadRecord{lineAt(from), std::string(what) + " longer than " +
                                                          std::to_string(kXmlLongestToken >> 20) +
                                                          " MiB"});
        outcome.fatal = true;
        stopped = true;
        return true;
    }

    static void onStart(void* data, const XML_Char* name, const XML_Char**) {
        auto& s = *static_cast<State*>(data);
        ++s.depth;
        if (s.stopped)
            return;
        const std::string_view local = localName(name);
        if (s.listener && s.dropDepth < 0)
            s.listener->start(local);
        if (s.inCoordinates)
            return s.markupInCoordinates(s.eventStart(), s.eventEnd());
        if (s.dropDepth >= 0)
            return s.emitUpTo(s.eventEnd()); // what a left-out point holds is let go of
        if (s.holding()) {
            if (s.viewDepth >= 0 && s.depth == s.viewDepth + 1 &&
                (local == "longitude" || local == "latitude")) {
                s.viewField = local == "longitude" ? &s.viewLon : &s.viewLat;
                s.fieldStart = s.eventEnd();
            }
            return;
        }
        if (s.kind == XmlKind::Gpx) {
            if (local == "wpt" || local == "rtept" || local == "trkpt")
                return s.gpxPoint();
            if (local == "bounds")
                return s.gpxBounds();
        } else if (local == "coordinates") {
            s.emitUpTo(s.eventEnd());
            s.inCoordinates = true;
            s.scan = s.eventEnd();
            s.scanLine = s.line();
            return;
        } else if (local == "coord") {
            s.emitUpTo(s.eventStart());
            s.coordDepth = s.depth;
            s.coordTag = s.eventEnd();
            s.coordText = s.eventEnd();
            s.coordLine = s.line();
            return;
        } else if (isView(local)) {
            s.emitUpTo(s.eventStart());
            s.viewDepth = s.depth;
            s.viewName = std::string(local);
            s.viewTagEnd = s.eventEnd();
            s.viewLine = s.line();
            s.viewLon = s.viewLat = {};
            s.viewField = nullptr;
            return;
        } else if (local == "LatLonBox" || local == "LatLonAltBox") {
            s.unconverted(local, s.line());
        }
        s.emitUpTo(s.eventEnd());
    }
    static void onEnd(void* data, const XML_Char* name) {
        auto& s = *static_cast<State*>(data);
        const int depth = s.depth--;
        if (s.stopped)
            return;
        s.endElement(name, depth);
        if (s.listener && !s.stopped && s.dropDepth < 0)
            s.listener->end(localName(name));
    }
    void endElement(const XML_Char* name, int depth) {
        auto& s = *this;
        const std::uint64_t count = static_cast<std::uint64_t>(XML_GetCurrentByteCount(s.parser));
        if (s.coordDepth >= 0) {
            if (depth == s.coordDepth)
                s.endCoord(s.eventStart(), count == 0 ? s.coordTag : s.eventEnd());
            return;
        }
        if (s.viewDepth >= 0) {
            if (depth == s.viewDepth)
                s.endView(count == 0 ? s.viewTagEnd : s.eventEnd());
            else if (s.viewField && depth == s.viewDepth + 1)
                s.endViewField(count == 0 ? s.fieldStart : s.eventStart());
            return;
        }
        // An empty element's end has no bytes of its own: it ends with its start tag.
        const std::uint64_t end = count == 0 ? std::max(s.cursor, s.dropTagEnd) : s.eventEnd();
        if (s.dropDepth >= 0) {
            if (depth == s.dropDepth) {
                s.cursor = count == 0 ? s.dropTagEnd : end;
                s.dropDepth = -1;
            }
            return;
        }
        if (s.inCoordinates && localName(name) == "coordinates") {
            s.inCoordinates = false;
            s.endCoordinates(s.eventStart());
            if (s.stopped)
                return;
        } else if (s.inCoordinates) {
            return s.markupInCoordinates(s.eventStart(), s.eventStart() + count);
        }
        if (!s.inCoordinates && count != 0)
            s.emitUpTo(end);
    }
    static void onText(void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<State*>(data);
        if (s.stopped)
            return;
        if (s.listener && s.dropDepth < 0)
            s.listener->text(std::string_view(text, static_cast<std::size_t>(length)));
        if (s.inCoordinates)
            s.scanCoordinates(s.eventEnd(), false);
        else
            s.emitFree(s.eventEnd());
    }
    static void onOther(void* data, const XML_Char*, int) {
        auto& s = *static_cast<State*>(data);
        if (s.stopped)
            return;
        if (s.inCoordinates)
            s.markupInCoordinates(s.eventStart(), s.eventEnd());
        else
            s.emitFree(s.eventEnd());
    }
};

XmlTrackConverter::XmlTrackConverter(XmlKind kind, const PointTransform& transform,
                                     const NumberStyle& style, bool skipBad,
                                     std::optional<Extent> bounds,
                                     std::function<void(std::string_view)> write)
    : state_(std::make_unique<State>(kind, transform, style, skipBad, bounds, std::move(write))) {
    state_->parser = XML_ParserCreate(nullptr);
    XML_SetUserData(state_->parser, state_.get());
    XML_SetElementHandler(state_->parser, &State::onStart, &State::onEnd);
    XML_SetCharacterDataHandler(state_->parser, &State::onText);
    // Everything else (declaration, comments, doctype, references) is only passed over.
    XML_SetDefaultHandlerExpand(state_->parser, &State::onOther);
}

XmlTrackConverter::~XmlTrackConverter() {
    XML_ParserFree(state_->parser);
}

const XmlOutcome& XmlTrackConverter::outcome() const {
    return state_->outcome;
}

void XmlTrackConverter::listen(XmlStructureListener* listener) {
    state_->listener = listener;
}

bool XmlTrackConverter::feed(std::string_view bytes, bool last) {
    // In blocks, each ending at the latest where what is held would reach the limit, so that
    // the limit is exact and expat never reads far into a token that is too long.
    constexpr std::size_t kBlock = 1 << 20;
    do {
        const State& s = *state_;
        const auto room = static_cast<std::size_t>(
            std::min<std::uint64_t>(kBlock, s.tooMany() > s.held() ? s.tooMany() - s.held() : 1));
        const std::string_view block = bytes.substr(0, room);
        bytes.remove_prefix(block.size());
        if (!parse(block, last && bytes.empty()))
            return false;
    } while (!bytes.empty());
    return true;
}

bool XmlTrackConverter::parse(std::string_view bytes, bool last) {
    State& s = *state_;
    if (s.stopped)
        return false;
    s.pending.append(bytes);
    if (XML_Parse(s.parser, bytes.data(), static_cast<int>(bytes.size()), last ? 1 : 0) ==
        XML_STATUS_ERROR) {
        if (!s.stopped) {
            s.outcome.bad.push_back(BadRecord{XML_GetCurrentLineNumber(s.parser),
                                              std::string("not well-formed XML: ") +
                                                  XML_ErrorString(XML_GetErrorCode(s.parser))});
            s.outcome.fatal = true;
            s.stopped = true;
        }
        return false;
    }
    if (s.stopped)
        return false;
    if (last)
        s.emitUpTo(s.base + s.pending.size());
    else if (s.heldTooLong())
        return false;
    // What is written or skipped is no longer needed.
    const std::size_t done = static_cast<std::size_t>(s.cursor - s.base);
    s.baseLine += static_cast<std::uint64_t>(
        std::count(s.pending.begin(), s.pending.begin() + std::ptrdiff_t(done), '\n'));
    s.pending.erase(0, done);
    s.base = s.cursor;
    return true;
}

} // namespace corlune::formats
