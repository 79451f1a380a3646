#include "GeoJsonRead.h"

#include "NumberText.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace corlune::formats::geojson {

namespace {

namespace od = simdjson::ondemand;

static_assert(simdjson::SIMDJSON_PADDING <= kGeoJsonPadding);

// One parser per thread, reused by every reading: a parser's buffers are its cost.
od::parser& threadParser() {
    thread_local od::parser p;
    return p;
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

} // namespace

TopLevel readTopLevel(std::string_view text, bool members) {
    TopLevel top;
    auto fatal = [&](std::size_t offset, std::string reason) {
        top.error.emplace(offset, std::move(reason));
        return top;
    };
    od::parser& parser = threadParser();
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

namespace {

// What one thread keeps from run to run, so a run allocates little.
struct Workspace {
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
    if (auto e = threadParser().iterate(data, length, capacity).get(d)) {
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
    // An element is named by its first refused position.
    RefusalCursor refusals(w.refused);
    for (Element& element : w.elements) {
        const Refusal* r = refusals.from(element.firstPoint);
        if (!r)
            break;
        if (element.error || r->index >= element.endPoint)
            continue;
        const Span x = u.tokens[r->index][0];
        const Span y = u.tokens[r->index][1];
        element.error.emplace(x.at, r->reason + ": " +
                                        formats::quoted(text.substr(x.at, y.at + y.length - x.at)));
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

} // namespace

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
    od::parser& parser = threadParser();
    od::document d;
    std::string_view text;
    if (parser.iterate(padded.data(), quoted.size(), padded.size()).get(d) != simdjson::SUCCESS ||
        d.get_string().get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return std::string(text);
}

std::vector<Element>& startRun() {
    Workspace& w = workspace();
    resetWorkspace(w);
    return w.elements;
}

void readElement(std::string_view text, Element& element, int depth) {
    readElement(workspace(), text, element, depth);
}

void transformElements(std::string_view text, const PointTransform& transform) {
    transformElements(workspace(), text, transform);
}

Extent writeElement(std::string_view text, const Element& element, const NumberStyle& style,
                    std::string& out) {
    return writeElement(workspace(), text, element, style, out);
}

} // namespace corlune::formats::geojson
