#include "GeoJson.h"

#include "NumberText.h"

#include <simdjson.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace corlune::formats {

void Extent::add(const Point& p) {
    min[0] = std::min(min[0], p.x);
    min[1] = std::min(min[1], p.y);
    max[0] = std::max(max[0], p.x);
    max[1] = std::max(max[1], p.y);
}

void Extent::add(const Extent& e) {
    min[0] = std::min(min[0], e.min[0]);
    min[1] = std::min(min[1], e.min[1]);
    max[0] = std::max(max[0], e.max[0]);
    max[1] = std::max(max[1], e.max[1]);
}

namespace {

namespace od = simdjson::ondemand;

using Span = TextSpan;

static_assert(simdjson::SIMDJSON_PADDING <= kGeoJsonPadding);

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimToken(std::string_view token) {
    while (!token.empty() && isSpace(token.back()))
        token.remove_suffix(1);
    return token;
}

struct Bbox {
    std::array<Span, 6> numbers{};
    std::size_t count = 0;
    std::size_t firstPoint = 0; // the positions it covers: [firstPoint, endPoint)
    std::size_t endPoint = 0;
};

// What is read of the elements of one run (or of a whole document): the positions of all of them
// in one list, so that they go to the transform in one call.
struct Unit {
    const char* base = nullptr; // the first byte parsed: token offsets are from there...
    std::size_t shift = 0;      // ...plus this, to be offsets in the run's text
    std::vector<Point> points;
    std::vector<std::array<Span, 2>> tokens; // of each point: x, y
    std::vector<Bbox> bboxes;
    std::optional<std::pair<std::size_t, std::string>> error; // offset, reason

    std::size_t offsetOf(std::string_view token) const {
        return shift + static_cast<std::size_t>(token.data() - base);
    }
    bool fail(std::string_view token, std::string reason) {
        if (!error)
            error.emplace(offsetOf(token), std::move(reason));
        return false;
    }
    bool fail(std::size_t offset, std::string reason) {
        if (!error)
            error.emplace(offset, std::move(reason));
        return false;
    }
};

bool isGeometryWithCoordinates(std::string_view type, int& depth) {
    if (type == "Point")
        depth = 0;
    else if (type == "MultiPoint" || type == "LineString")
        depth = 1;
    else if (type == "MultiLineString" || type == "Polygon")
        depth = 2;
    else if (type == "MultiPolygon")
        depth = 3;
    else
        return false;
    return true;
}

std::string jsonError(simdjson::error_code e) {
    return std::string("not valid GeoJSON (") + simdjson::error_message(e) + ")";
}

// A position: two or more numbers; the third and later are kept as they are.
bool readPosition(Unit& u, od::array array, std::string_view where) {
    std::size_t count = 0;
    std::array<Span, 2> spans{};
    std::array<double, 2> xy{};
    const char* last = where.data();
    for (auto element : array) {
        od::value v;
        if (auto e = element.get(v))
            return u.fail(where, jsonError(e));
        const std::string_view token = trimToken(v.raw_json_token());
        last = token.data() + token.size();
        double d = 0;
        if (v.get_double().get(d) != simdjson::SUCCESS)
            return u.fail(token, "a position holds a non-number: " + formats::quoted(token));
        if (count < 2) {
            spans[count] = Span{u.offsetOf(token), token.size()};
            xy[count] = d;
        }
        ++count;
    }
    if (count < 2)
        return u.fail(where, "a position needs longitude and latitude: " +
                                 formats::quoted(std::string(where.data(), last)) + "]");
    u.points.push_back(Point{xy[0], xy[1]});
    u.tokens.push_back(spans);
    return true;
}

// Nested arrays down to positions; `depth` is how many levels lie above the positions, which
// must agree with the geometry's type.
bool readCoordinates(Unit& u, od::value value, int depth, std::string_view type) {
    const std::string_view token = value.raw_json_token();
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS)
        return u.fail(token, "coordinates of a " + std::string(type) + " must be arrays");
    if (depth == 0)
        return readPosition(u, array, token);
    for (auto element : array) {
        od::value v;
        if (auto e = element.get(v))
            return u.fail(token, jsonError(e));
        od::json_type kind;
        if (auto e = v.type().get(kind))
            return u.fail(token, jsonError(e));
        if (kind != od::json_type::array)
            return u.fail(trimToken(v.raw_json_token()),
                          "coordinates nest too shallow for a " + std::string(type));
        if (!readCoordinates(u, v, depth - 1, type))
            return false;
    }
    return true;
}

bool readBbox(Unit& u, od::value value, Bbox& bbox) {
    const std::string_view token = value.raw_json_token();
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS)
        return u.fail(token, std::string("a bbox must be an array of numbers"));
    for (auto element : array) {
        od::value v;
        if (auto e = element.get(v))
            return u.fail(token, jsonError(e));
        const std::string_view number = trimToken(v.raw_json_token());
        double d = 0;
        if (v.get_double().get(d) != simdjson::SUCCESS)
            return u.fail(number, "a bbox holds a non-number: " + formats::quoted(number));
        if (bbox.count < bbox.numbers.size())
            bbox.numbers[bbox.count] = Span{u.offsetOf(number), number.size()};
        ++bbox.count;
    }
    if (bbox.count != 4 && bbox.count != 6)
        return u.fail(token, "a bbox has 4 or 6 numbers, not " + std::to_string(bbox.count));
    return true;
}

bool readObject(Unit& u, od::object object, std::string_view where, int depth);

bool readObjectValue(Unit& u, od::value value, int depth) {
    const std::string_view token = value.raw_json_token();
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return u.fail(token,
                      "a geometry or feature must be an object: " + formats::quoted(token, 40));
    return readObject(u, object, token, depth);
}

std::string twice(std::string_view key) {
    return "\"" + std::string(key) + "\" given twice in one object";
}

// A GeoJSON object of any type, `depth` levels down from the document. Members are read only
// where the type gives them a meaning, so a foreign member called "coordinates" or "geometry" is
// passed through untouched; a member that is read may come once, since which of two would count
// is a guess.
bool readObject(Unit& u, od::object object, std::string_view where, int depth) {
    // Each level is a call: the limit keeps a hostile nesting from running out of stack.
    if (depth > kGeoJsonMaxDepth)
        return u.fail(where, "GeoJSON objects nested more than " +
                                 std::to_string(kGeoJsonMaxDepth) + " deep");
    std::string_view type;
    {
        od::value t;
        const auto found = object.find_field_unordered("type").get(t);
        if (found != simdjson::SUCCESS || t.get_string().get(type) != simdjson::SUCCESS)
            return u.fail(where, "an object without a \"type\": " + formats::quoted(where, 40));
        bool nonEmpty = false;
        if (auto e = object.reset().get(nonEmpty))
            return u.fail(where, jsonError(e));
    }
    int levels = 0;
    const bool positions = isGeometryWithCoordinates(type, levels);
    const bool feature = type == "Feature";
    const bool collection = type == "FeatureCollection";
    const bool geometries = type == "GeometryCollection";
    if (!positions && !feature && !collection && !geometries)
        return u.fail(where, "unknown GeoJSON type " + formats::quoted(type));
    // The parser's string buffer holds `type` only until the next string is read.
    const std::string typeName(type);
    const std::size_t firstPoint = u.points.size();
    std::optional<Bbox> bbox;
    bool sawType = false;
    bool sawContents = false; // the coordinates, geometry, geometries or features
    bool sawBbox = false;
    for (auto field : object) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key))
            return u.fail(where, jsonError(e));
        od::value value;
        if (auto e = field.value().get(value))
            return u.fail(where, jsonError(e));
        const bool contents =
            (positions && key == "coordinates") || (feature && key == "geometry") ||
            (geometries && key == "geometries") || (collection && key == "features");
        bool* seen = key == "type"   ? &sawType
                     : contents      ? &sawContents
                     : key == "bbox" ? &sawBbox
                                     : nullptr;
        if (seen) {
            if (*seen)
                return u.fail(trimToken(value.raw_json_token()), twice(key));
            *seen = true;
        }
        if (positions && key == "coordinates") {
            if (!readCoordinates(u, value, levels, typeName))
                return false;
        } else if (feature && key == "geometry") {
            bool isNull = false;
            if (value.is_null().get(isNull) == simdjson::SUCCESS && isNull)
                continue;
            if (!readObjectValue(u, value, depth + 1))
                return false;
        } else if (contents) {
            const std::string_view token = value.raw_json_token();
            od::array array;
            if (value.get_array().get(array) != simdjson::SUCCESS)
                return u.fail(token, "\"" + std::string(key) + "\" must be an array");
            for (auto element : array) {
                od::value v;
                if (auto e = element.get(v))
                    return u.fail(token, jsonError(e));
                if (!readObjectValue(u, v, depth + 1))
                    return false;
            }
        } else if (key == "bbox") {
            bbox.emplace();
            if (!readBbox(u, value, *bbox))
                return false;
        }
    }
    if (positions && !sawContents)
        return u.fail(where, "a " + typeName + " without \"coordinates\"");
    if (bbox) {
        bbox->firstPoint = firstPoint;
        bbox->endPoint = u.points.size();
        u.bboxes.push_back(*bbox);
    }
    return true;
}

std::size_t byteOrderMark(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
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

TopLevel readTopLevel(std::string_view text, bool members) {
    TopLevel top;
    auto fatal = [&](std::size_t offset, std::string reason) {
        top.error.emplace(offset, std::move(reason));
        return top;
    };
    od::parser parser;
    od::document doc;
    // simdjson does not take a byte order mark; the parse starts after it and offsets stay the
    // file's.
    const std::size_t bom = byteOrderMark(text);
    if (auto e =
            parser
                .iterate(text.data() + bom, text.size() - bom, text.size() - bom + kGeoJsonPadding)
                .get(doc))
        return fatal(0, jsonError(e));
    od::object object;
    if (auto e = doc.get_object().get(object))
        return fatal(0, "a GeoJSON document is an object (" +
                            std::string(simdjson::error_message(e)) + ")");
    {
        od::value t;
        std::string_view type;
        if (object.find_field_unordered("type").get(t) == simdjson::SUCCESS &&
            t.get_string().get(type) == simdjson::SUCCESS)
            top.type = type;
        bool nonEmpty = false;
        if (auto e = object.reset().get(nonEmpty))
            return fatal(0, jsonError(e));
    }
    if (!members)
        return top;
    Unit u;
    u.base = text.data();
    const std::size_t firstSpace = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    bool sawType = false;
    bool sawBbox = false;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (auto e = field.unescaped_key().get(key))
            return fatal(firstSpace, jsonError(e));
        if (auto e = field.value().get(value))
            return fatal(firstSpace, jsonError(e));
        // The collection's members that are read come once, as in any object (readObject).
        bool* seen = key == "type"       ? &sawType
                     : key == "features" ? &top.features
                     : key == "bbox"     ? &sawBbox
                                         : nullptr;
        if (seen) {
            if (*seen)
                return fatal(u.offsetOf(trimToken(value.raw_json_token())), twice(key));
            *seen = true;
        }
        if (key == "features") {
            const std::string_view token = value.raw_json_token();
            od::array array;
            if (value.get_array().get(array) != simdjson::SUCCESS)
                return fatal(u.offsetOf(token), "\"features\" must be an array");
        } else if (key == "bbox") {
            Bbox bbox;
            if (!readBbox(u, value, bbox))
                return fatal(u.error->first, u.error->second);
            top.bbox.assign(bbox.numbers.begin(), bbox.numbers.begin() + bbox.count);
        }
    }
    // Once the object is read, the parser is in bounds only if text follows it.
    const char* after = nullptr;
    if (doc.current_location().get(after) == simdjson::SUCCESS)
        return fatal(static_cast<std::size_t>(after - text.data()),
                     "text after the GeoJSON document");
    return top;
}

// `text` with the four corners of a bbox's numbers replaced by the extent.
std::string rewriteBbox(std::string_view text, const std::vector<Span>& numbers,
                        const Extent& extent, const NumberStyle& style) {
    if (numbers.size() < 4 || extent.empty())
        return std::string(text);
    const std::size_t half = numbers.size() / 2;
    const std::array<std::pair<std::size_t, double>, 4> values = {
        std::pair{std::size_t(0), extent.min[0]}, std::pair{std::size_t(1), extent.min[1]},
        std::pair{half, extent.max[0]}, std::pair{half + 1, extent.max[1]}};
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t at = 0;
    for (const auto& [index, value] : values) {
        const Span span = numbers[index];
        out.append(text.substr(at, span.at - at));
        appendFixed(out, value, style.precision);
        at = span.at + span.length;
    }
    out.append(text.substr(at));
    return out;
}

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

// What one thread keeps from run to run, so a run allocates little.
struct Workspace {
    od::parser parser;
    Unit unit;
    std::string scratch;
    std::vector<Element> elements;
    std::vector<Refusal> refused;
    struct Edit {
        Span span;
        double value;
    };
    std::vector<Edit> edits;
};

Workspace& workspace() {
    thread_local Workspace w;
    return w;
}

// Reads the element into the unit's lists; on a bad element, its positions are taken out again.
void readElement(Workspace& w, std::string_view text, Element& element, int depth) {
    Unit& u = w.unit;
    element.firstPoint = u.points.size();
    element.firstBbox = u.bboxes.size();
    const std::size_t length = element.end - element.start;
    // Always a copy with blanks after it: read in place, simdjson also sees the bytes that follow
    // the element, and a broken element then passed or not depending on what came next.
    w.scratch.assign(text.data() + element.start, length);
    w.scratch.append(kGeoJsonPadding, ' ');
    const char* data = w.scratch.data();
    const std::size_t capacity = w.scratch.size();
    u.base = data;
    u.shift = element.start;
    u.error.reset();
    const std::string_view where(data, length);
    od::document d;
    if (auto e = w.parser.iterate(data, length, capacity).get(d)) {
        u.fail(element.start, jsonError(e));
    } else {
        od::object o;
        if (d.get_object().get(o) != simdjson::SUCCESS)
            u.fail(element.start, "a feature must be an object: " + formats::quoted(where, 40));
        else
            readObject(u, o, where, depth);
    }
    if (u.error) {
        element.error = std::move(u.error);
        u.error.reset();
        u.points.resize(element.firstPoint);
        u.tokens.resize(element.firstPoint);
        u.bboxes.resize(element.firstBbox);
    }
    element.endPoint = u.points.size();
    element.endBbox = u.bboxes.size();
}

// Converts every good element's positions in one call; an element with a refused position
// becomes bad.
void transformElements(Workspace& w, std::string_view text, const PointTransform& transform) {
    Unit& u = w.unit;
    w.refused.clear();
    if (u.points.empty())
        return;
    transform(u.points, w.refused);
    if (w.refused.empty())
        return;
    std::sort(w.refused.begin(), w.refused.end(),
              [](const Refusal& a, const Refusal& b) { return a.index < b.index; });
    auto element = w.elements.begin();
    for (const Refusal& r : w.refused) {
        while (element != w.elements.end() && element->endPoint <= r.index)
            ++element;
        if (element == w.elements.end())
            break;
        if (element->error || r.index < element->firstPoint)
            continue;
        const Span x = u.tokens[r.index][0];
        const Span y = u.tokens[r.index][1];
        element->error.emplace(
            x.at, r.reason + ": " + formats::quoted(text.substr(x.at, y.at + y.length - x.at)));
    }
}

// Writes a good element with its numbers replaced, then its separator; returns its extent.
Extent writeElement(Workspace& w, std::string_view text, const Element& element,
                    const NumberStyle& style, std::string& out) {
    const Unit& u = w.unit;
    Extent extent;
    std::size_t at = element.start;
    auto put = [&](Span span, double value) {
        out.append(text.data() + at, span.at - at);
        appendFixed(out, value, style.precision);
        at = span.at + span.length;
    };
    for (std::size_t i = element.firstPoint; i < element.endPoint; ++i)
        extent.add(u.points[i]);
    if (element.firstBbox == element.endBbox) {
        for (std::size_t i = element.firstPoint; i < element.endPoint; ++i) {
            put(u.tokens[i][0], u.points[i].x);
            put(u.tokens[i][1], u.points[i].y);
        }
    } else {
        // Positions come in the text's order; boxes after what they cover, so sort them in.
        w.edits.clear();
        for (std::size_t i = element.firstPoint; i < element.endPoint; ++i) {
            w.edits.push_back({u.tokens[i][0], u.points[i].x});
            w.edits.push_back({u.tokens[i][1], u.points[i].y});
        }
        for (std::size_t b = element.firstBbox; b < element.endBbox; ++b) {
            const Bbox& box = u.bboxes[b];
            Extent e;
            for (std::size_t i = box.firstPoint; i < box.endPoint; ++i)
                e.add(u.points[i]);
            if (e.empty())
                continue; // nothing inside to measure: the box stays as written
            const std::size_t half = box.count / 2;
            w.edits.push_back({box.numbers[0], e.min[0]});
            w.edits.push_back({box.numbers[1], e.min[1]});
            w.edits.push_back({box.numbers[half], e.max[0]});
            w.edits.push_back({box.numbers[half + 1], e.max[1]});
        }
        std::sort(w.edits.begin(), w.edits.end(),
                  [](const Workspace::Edit& a, const Workspace::Edit& b) {
                      return a.span.at < b.span.at;
                  });
        for (const auto& edit : w.edits)
            put(edit.span, edit.value);
    }
    out.append(text.data() + at, element.separatorEnd - at);
    return extent;
}

void resetWorkspace(Workspace& w) {
    w.unit.points.clear();
    w.unit.tokens.clear();
    w.unit.bboxes.clear();
    w.unit.error.reset();
    w.elements.clear();
}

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
std::uint64_t lineOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// The head's "features" key as the document spells it; a key with escapes is compared as read.
std::optional<std::string> keyText(std::string_view quoted) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (inner.find('\\') == std::string_view::npos)
        return std::string(inner);
    std::string padded(quoted);
    padded.append(kGeoJsonPadding, ' ');
    od::parser parser;
    od::document d;
    std::string_view text;
    if (parser.iterate(padded.data(), quoted.size(), padded.size()).get(d) != simdjson::SUCCESS ||
        d.get_string().get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return std::string(text);
}

} // namespace

// --- The scanner of the features array ------------------------------------------------------

FeatureArrayScanner::Event FeatureArrayScanner::broken(std::string reason) {
    state_ = State::Broken;
    reason_ = "not valid GeoJSON (" + std::move(reason) + ")";
    return Event::Broken;
}

FeatureArrayScanner::Event FeatureArrayScanner::next(std::string_view text) {
    // What ends a run of ordinary bytes inside an element, outside and inside strings. A control
    // byte outside a string is no JSON, and simdjson, reading lazily, passes over it or not
    // depending on what else its buffer holds: it is refused here, always.
    static constexpr auto kStructural = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : std::string_view("\"{}[]"))
            t[c] = true;
        for (unsigned char c = 0; c < 0x20; ++c)
            t[c] = c != '\t' && c != '\n' && c != '\r';
        return t;
    }();
    static constexpr auto kInString = [] {
        std::array<bool, 256> t{};
        t[static_cast<unsigned char>('"')] = true;
        t[static_cast<unsigned char>('\\')] = true;
        return t;
    }();
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t p = at_;
    for (;;) {
        switch (state_) {
        case State::First:
        case State::AfterComma: {
            while (p < n && isSpace(s[p]))
                ++p;
            at_ = p;
            if (p == n)
                return Event::More;
            const char c = s[p];
            if (c == ']') {
                if (state_ == State::AfterComma)
                    return broken("a comma before the end of \"features\"");
                state_ = State::Closed;
                return Event::Close;
            }
            if (c == '{' || c == '[' || c == '"') {
                state_ = State::Element;
                nesting_.clear();
                inString_ = false;
                escaped_ = false;
            } else if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
                state_ = State::Scalar;
            } else {
                return broken("a feature was expected at " + quoted(text.substr(p), 20));
            }
            return Event::Begin;
        }
        case State::Element:
            while (p < n) {
                if (inString_) {
                    if (escaped_) {
                        escaped_ = false;
                        ++p;
                        continue;
                    }
                    while (p < n && !kInString[static_cast<unsigned char>(s[p])])
                        ++p;
                    if (p == n)
                        break;
                    if (s[p] == '\\') {
                        escaped_ = true;
                        ++p;
                        continue;
                    }
                    inString_ = false;
                    ++p;
                    if (nesting_.empty()) {
                        state_ = State::AfterElement;
                        at_ = p;
                        return Event::Finish;
                    }
                    continue;
                }
                while (p < n && !kStructural[static_cast<unsigned char>(s[p])])
                    ++p;
                if (p == n)
                    break;
                const char c = s[p++];
                if (static_cast<unsigned char>(c) < 0x20) {
                    at_ = p - 1;
                    return broken("a control byte " + quoted(std::string_view(&c, 1)) +
                                  " outside a string");
                }
                if (c == '"') {
                    inString_ = true;
                } else if (c == '{' || c == '[') {
                    nesting_.push_back(c);
                } else {
                    const char open = c == '}' ? '{' : '[';
                    if (nesting_.empty() || nesting_.back() != open) {
                        at_ = p - 1;
                        return broken(std::string("a '") + c + "' that closes nothing open");
                    }
                    nesting_.pop_back();
                    if (nesting_.empty()) {
                        state_ = State::AfterElement;
                        at_ = p;
                        return Event::Finish;
                    }
                }
            }
            at_ = n;
            return Event::More;
        case State::Scalar:
            while (p < n && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '-' ||
                             s[p] == '+' || s[p] == '.'))
                ++p;
            at_ = p;
            if (p == n)
                return Event::More;
            state_ = State::AfterElement;
            return Event::Finish;
        case State::AfterElement:
            while (p < n && isSpace(s[p]))
                ++p;
            at_ = p;
            if (p == n)
                return Event::More;
            if (s[p] == ',') {
                state_ = State::AfterComma;
                ++p;
                continue;
            }
            if (s[p] == ']') {
                state_ = State::Closed;
                return Event::Close;
            }
            return broken("',' or ']' was expected after a feature at " +
                          quoted(text.substr(p), 20));
        case State::Closed:
            at_ = n;
            return Event::More;
        case State::Broken:
            return Event::Broken;
        }
    }
}

// --- Cutting, converting and joining runs ----------------------------------------------------

std::size_t FeatureCutter::cut(std::string_view text, bool atEnd) {
    if (atEnd || broken_)
        return text.size();
    if (closed_)
        return 0; // the tail is one run, taken at the end
    std::size_t end = 0;
    for (bool scanning = true; scanning;) {
        switch (scanner_.next(text)) {
        case FeatureArrayScanner::Event::Begin:
            end = scanner_.at();
            break;
        case FeatureArrayScanner::Event::Finish:
            finished_ = scanner_.at();
            break;
        case FeatureArrayScanner::Event::Close:
            // The tail begins where the last feature ends, with the spacing before the ']'.
            closed_ = true;
            end = finished_;
            scanning = false;
            break;
        case FeatureArrayScanner::Event::Broken:
            // The run that holds the fault is converted and names it; the rest is never read.
            broken_ = true;
            return text.size();
        case FeatureArrayScanner::Event::More:
            scanning = false;
            break;
        }
    }
    scanner_.rebase(end);
    finished_ = finished_ >= end ? finished_ - end : 0;
    return end;
}

void convertFeatureRun(std::string_view text, const CollectionHead& head,
                       const PointTransform& transform, const NumberStyle& style,
                       ConvertedText& result, RunLayout& layout) {
    Workspace& w = workspace();
    resetWorkspace(w);
    result.text.clear();
    result.bad.clear();
    result.lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    layout = RunLayout{};

    // The elements and where the tail begins.
    FeatureArrayScanner scanner;
    std::optional<std::size_t> tailStart;
    std::optional<std::pair<std::size_t, std::string>> fault;
    bool open = false; // an element has begun and its separator has not ended
    std::size_t lastEnd = 0;
    for (bool scanning = true; scanning;) {
        switch (scanner.next(text)) {
        case FeatureArrayScanner::Event::Begin:
            if (open)
                w.elements.back().separatorEnd = scanner.at();
            w.elements.push_back(Element{scanner.at(), 0, 0, 0, 0, 0, 0, std::nullopt});
            open = true;
            break;
        case FeatureArrayScanner::Event::Finish:
            w.elements.back().end = lastEnd = scanner.at();
            break;
        case FeatureArrayScanner::Event::Close:
            if (open)
                w.elements.back().separatorEnd = lastEnd;
            open = false;
            tailStart = lastEnd;
            scanning = false;
            break;
        case FeatureArrayScanner::Event::Broken:
            // A fault inside a feature is that feature's, on the line where it begins, as
            // simdjson's faults are: which of the two finds it depends on where runs are cut.
            if (open && w.elements.back().end == 0) {
                fault.emplace(w.elements.back().start, scanner.reason());
                w.elements.pop_back();
            } else {
                fault.emplace(scanner.at(), scanner.reason());
                if (open)
                    w.elements.back().separatorEnd = w.elements.back().end;
            }
            open = false;
            scanning = false;
            break;
        case FeatureArrayScanner::Event::More:
            if (scanner.inScalar() && open) {
                // Runs end where the next element or the tail begins: a scalar is whole here.
                w.elements.back().end = lastEnd = text.size();
                w.elements.back().separatorEnd = text.size();
            } else if (scanner.inElement()) {
                fault.emplace(w.elements.back().start,
                              "not valid GeoJSON (the document ends inside a feature)");
                w.elements.pop_back();
            } else if (open) {
                w.elements.back().separatorEnd = text.size();
            }
            open = false;
            scanning = false;
            break;
        }
    }

    for (Element& element : w.elements)
        readElement(w, text, element, 2); // a feature of the collection
    transformElements(w, text, transform);

    result.text.reserve(text.size() + text.size() / 4);
    LineCounter lines(text);
    for (const Element& element : w.elements) {
        if (element.error) {
            result.bad.push_back(BadRecord{lines.at(element.error->first), element.error->second});
            continue;
        }
        layout.extent.add(writeElement(w, text, element, style, result.text));
        layout.kept = true;
        layout.lastSeparator = element.separatorEnd - element.end;
    }
    result.records = w.elements.size();
    layout.featuresEnd = result.text.size();
    if (fault) {
        result.bad.push_back(BadRecord{lines.at(fault->first), std::move(fault->second)});
        layout.fatal = true;
        return;
    }
    if (!tailStart)
        return;

    // The tail is read together with the head, as the collection with no features.
    const std::string_view tail = text.substr(*tailStart);
    std::string skeleton = head.text;
    skeleton.append(tail);
    const std::size_t skeletonSize = skeleton.size();
    skeleton.append(kGeoJsonPadding, ' ');
    const TopLevel top = readTopLevel(std::string_view(skeleton.data(), skeletonSize), true);
    if (top.error) {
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

void FeatureRunJoiner::place(const RunLayout& layout, std::string& text) {
    extent_.add(layout.extent);
    std::size_t featuresEnd = layout.featuresEnd;
    if (layout.kept) {
        // The separator after this run's last kept feature waits for the next kept one.
        const std::size_t separator = featuresEnd - layout.lastSeparator;
        std::string next = text.substr(separator, layout.lastSeparator);
        text.erase(separator, layout.lastSeparator);
        text.insert(0, held_);
        featuresEnd = separator + held_.size();
        held_ = std::move(next);
    }
    if (layout.tail) {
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
            if (type && *type != "FeatureCollection")
                return HeadFound::Whole;
        }
        sawType = sawType || *key == "type";
    }

    // The head closed as a collection without features tells its type and its bbox.
    head.text.assign(text.substr(0, p));
    std::string skeleton = head.text + "]}";
    const std::size_t skeletonSize = skeleton.size();
    skeleton.append(kGeoJsonPadding, ' ');
    const TopLevel top = readTopLevel(std::string_view(skeleton.data(), skeletonSize), true);
    head.lines = static_cast<std::uint64_t>(std::count(head.text.begin(), head.text.end(), '\n'));
    if (top.error) {
        bad = BadRecord{lineOf(head.text, top.error->first), top.error->second};
        return HeadFound::Bad;
    }
    head.bbox = top.bbox;
    if (top.type.empty())
        return HeadFound::Untyped;
    return top.type == "FeatureCollection" ? HeadFound::Collection : HeadFound::Whole;
}

std::string placedHead(const CollectionHead& head, const Extent& extent, const NumberStyle& style) {
    return rewriteBbox(head.text, head.bbox, extent, style);
}

// --- A whole document ------------------------------------------------------------------------

namespace {

// A collection in memory, cut into runs as a stream would be and converted on all cores.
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

    std::vector<std::pair<std::size_t, std::size_t>> runs;
    FeatureCutter cutter;
    runBytes = std::max<std::size_t>(runBytes, 1);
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
    tbb::parallel_for(std::size_t(0), runs.size(), [&](std::size_t i) {
        const auto [from, to] = runs[i];
        convertFeatureRun(whole.substr(from, to - from), head, transform, style, texts[i],
                          layouts[i]);
    });

    std::uint64_t line = 1 + head.lines;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        result.records += texts[i].records;
        for (BadRecord& b : texts[i].bad) {
            b.line += line;
            result.bad.push_back(std::move(b));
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
    FeatureRunJoiner joiner(style);
    for (std::size_t i = 0; i < runs.size(); ++i)
        joiner.place(layouts[i], texts[i].text);
    if (!joiner.closed()) {
        result.bad.push_back(
            BadRecord{line, "not valid GeoJSON (the document ends inside its \"features\")"});
        result.fatal = true;
        return result;
    }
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
    document.append(kGeoJsonPadding, ' ');
    const std::string_view whole(document.data(), size);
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
    Workspace& w = workspace();
    resetWorkspace(w);
    w.elements.push_back(Element{byteOrderMark(whole), size, size, 0, 0, 0, 0, std::nullopt});
    const std::string_view padded(document.data(), document.size());
    readElement(w, padded, w.elements.front(), 1);
    transformElements(w, padded, transform);
    const Element& element = w.elements.front();
    if (element.error) {
        result.bad.push_back(BadRecord{lineOf(whole, element.error->first), element.error->second});
        result.fatal = true;
        return result;
    }
    std::string text;
    text.reserve(size + size / 4);
    writeElement(w, padded, element, style, text);
    write(text);
    return result;
}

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
