#include "GeoJson.h"

#include "NumberText.h"

#include <simdjson.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace corlune::formats {

namespace {

namespace od = simdjson::ondemand;

std::string_view trimToken(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r'))
        token.remove_suffix(1);
    return token;
}

struct Span {
    std::size_t at = 0;
    std::size_t length = 0;
};

struct Bbox {
    std::vector<Span> numbers;
    std::size_t firstPoint = 0; // the positions it covers: [firstPoint, endPoint)
    std::size_t endPoint = 0;
};

struct Extent {
    std::array<double, 2> min{std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()};
    std::array<double, 2> max{-std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    void add(const Point& p) {
        min[0] = std::min(min[0], p.x);
        min[1] = std::min(min[1], p.y);
        max[0] = std::max(max[0], p.x);
        max[1] = std::max(max[1], p.y);
    }
    void add(const Extent& e) {
        min[0] = std::min(min[0], e.min[0]);
        min[1] = std::min(min[1], e.min[1]);
        max[0] = std::max(max[0], e.max[0]);
        max[1] = std::max(max[1], e.max[1]);
    }
    bool empty() const { return min[0] > max[0]; }
};

// One record being read: a feature, or the whole document.
struct Unit {
    const char* base = nullptr; // the document's first byte: offsets are from there
    std::vector<Point> points;
    std::vector<std::array<Span, 2>> tokens; // of each point: x, y
    std::vector<Bbox> bboxes;
    std::optional<std::pair<std::size_t, std::string>> error; // offset, reason

    std::size_t offsetOf(std::string_view token) const {
        return static_cast<std::size_t>(token.data() - base);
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
        bbox.numbers.push_back(Span{u.offsetOf(number), number.size()});
    }
    if (bbox.numbers.size() != 4 && bbox.numbers.size() != 6)
        return u.fail(token,
                      "a bbox has 4 or 6 numbers, not " + std::to_string(bbox.numbers.size()));
    return true;
}

bool readObject(Unit& u, od::object object, std::string_view where);

bool readObjectValue(Unit& u, od::value value) {
    const std::string_view token = value.raw_json_token();
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return u.fail(token,
                      "a geometry or feature must be an object: " + formats::quoted(token, 40));
    return readObject(u, object, token);
}

// A GeoJSON object of any type. Members are read only where the type gives them a meaning, so a
// foreign member called "coordinates" or "geometry" is passed through untouched.
bool readObject(Unit& u, od::object object, std::string_view where) {
    std::string type;
    {
        od::value t;
        const auto found = object.find_field_unordered("type").get(t);
        std::string_view text;
        if (found != simdjson::SUCCESS || t.get_string().get(text) != simdjson::SUCCESS)
            return u.fail(where, "an object without a \"type\": " + formats::quoted(where, 40));
        type = text;
        bool nonEmpty = false;
        if (auto e = object.reset().get(nonEmpty))
            return u.fail(where, jsonError(e));
    }
    int depth = 0;
    const bool positions = isGeometryWithCoordinates(type, depth);
    const bool feature = type == "Feature";
    const bool collection = type == "FeatureCollection";
    const bool geometries = type == "GeometryCollection";
    if (!positions && !feature && !collection && !geometries)
        return u.fail(where, "unknown GeoJSON type " + formats::quoted(type));
    const std::size_t firstPoint = u.points.size();
    std::optional<Bbox> bbox;
    bool sawCoordinates = false;
    for (auto field : object) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key))
            return u.fail(where, jsonError(e));
        od::value value;
        if (auto e = field.value().get(value))
            return u.fail(where, jsonError(e));
        if (positions && key == "coordinates") {
            sawCoordinates = true;
            if (!readCoordinates(u, value, depth, type))
                return false;
        } else if (feature && key == "geometry") {
            bool isNull = false;
            if (value.is_null().get(isNull) == simdjson::SUCCESS && isNull)
                continue;
            if (!readObjectValue(u, value))
                return false;
        } else if ((geometries && key == "geometries") || (collection && key == "features")) {
            const std::string_view token = value.raw_json_token();
            od::array array;
            if (value.get_array().get(array) != simdjson::SUCCESS)
                return u.fail(token, "\"" + std::string(key) + "\" must be an array");
            for (auto element : array) {
                od::value v;
                if (auto e = element.get(v))
                    return u.fail(token, jsonError(e));
                if (!readObjectValue(u, v))
                    return false;
            }
        } else if (key == "bbox") {
            bbox.emplace();
            if (!readBbox(u, value, *bbox))
                return false;
        }
    }
    if (positions && !sawCoordinates)
        return u.fail(where, "a " + type + " without \"coordinates\"");
    if (bbox) {
        bbox->firstPoint = firstPoint;
        bbox->endPoint = u.points.size();
        u.bboxes.push_back(std::move(*bbox));
    }
    return true;
}

struct UnitOutcome {
    std::string text;
    std::optional<std::pair<std::size_t, std::string>> error;
    Extent extent;
};

// Converts one record's positions and writes its bytes with the numbers replaced.
void finishUnit(Unit& u, std::string_view whole, Span span, const PointTransform& transform,
                const NumberStyle& style, UnitOutcome& out) {
    if (u.error) {
        out.error = u.error;
        return;
    }
    std::vector<Refusal> refused;
    if (!u.points.empty())
        transform(u.points, refused);
    if (!refused.empty()) {
        const auto first =
            std::min_element(refused.begin(), refused.end(),
                             [](const Refusal& a, const Refusal& b) { return a.index < b.index; });
        const Span x = u.tokens[first->index][0];
        const Span y = u.tokens[first->index][1];
        out.error.emplace(x.at, first->reason + ": " +
                                    formats::quoted(whole.substr(x.at, y.at + y.length - x.at)));
        return;
    }
    struct Edit {
        Span span;
        double value;
    };
    std::vector<Edit> edits;
    edits.reserve(u.points.size() * 2 + u.bboxes.size() * 4);
    for (std::size_t i = 0; i < u.points.size(); ++i) {
        edits.push_back({u.tokens[i][0], u.points[i].x});
        edits.push_back({u.tokens[i][1], u.points[i].y});
        out.extent.add(u.points[i]);
    }
    for (const Bbox& b : u.bboxes) {
        Extent e;
        for (std::size_t i = b.firstPoint; i < b.endPoint; ++i)
            e.add(u.points[i]);
        if (e.empty())
            continue; // nothing inside to measure: the box stays as written
        const std::size_t half = b.numbers.size() / 2;
        edits.push_back({b.numbers[0], e.min[0]});
        edits.push_back({b.numbers[1], e.min[1]});
        edits.push_back({b.numbers[half], e.max[0]});
        edits.push_back({b.numbers[half + 1], e.max[1]});
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.span.at < b.span.at; });
    out.text.reserve(span.length + edits.size() * 4);
    std::size_t at = span.at;
    for (const Edit& edit : edits) {
        out.text.append(whole.substr(at, edit.span.at - at));
        appendFixed(out.text, edit.value, style.precision);
        at = edit.span.at + edit.span.length;
    }
    out.text.append(whole.substr(at, span.at + span.length - at));
}

} // namespace

static_assert(simdjson::SIMDJSON_PADDING <= kGeoJsonPadding);

GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad,
                             const std::function<void(std::string_view)>& write) {
    GeoJsonResult result;
    const std::size_t size = document.size();
    document.append(kGeoJsonPadding, ' ');
    const std::string_view whole(document.data(), size);
    auto lineAt = [&, counted = std::size_t(0),
                   line = std::uint64_t(1)](std::size_t offset) mutable {
        if (offset < counted) {
            counted = 0;
            line = 1;
        }
        line += static_cast<std::uint64_t>(
            std::count(whole.begin() + counted, whole.begin() + offset, '\n'));
        counted = offset;
        return line;
    };

    // The top level: a FeatureCollection is cut into its features; anything else is one record.
    od::parser parser;
    od::document doc;
    std::vector<Span> features;
    std::string type;
    std::optional<Bbox> topBbox;
    Unit top;
    top.base = document.data();
    auto fatal = [&](std::size_t offset, std::string reason) {
        result.bad.push_back(BadRecord{lineAt(offset), std::move(reason)});
        result.fatal = true;
        return result;
    };
    // simdjson does not take a byte order mark; the parse starts after it and offsets stay the
    // file's.
    const std::size_t bom = whole.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (auto e = parser.iterate(document.data() + bom, size - bom, document.size() - bom).get(doc))
        return fatal(0, jsonError(e));
    od::object object;
    if (auto e = doc.get_object().get(object))
        return fatal(0, "a GeoJSON document is an object (" +
                            std::string(simdjson::error_message(e)) + ")");
    {
        od::value t;
        std::string_view text;
        if (object.find_field_unordered("type").get(t) == simdjson::SUCCESS &&
            t.get_string().get(text) == simdjson::SUCCESS)
            type = text;
        bool nonEmpty = false;
        if (auto e = object.reset().get(nonEmpty))
            return fatal(0, jsonError(e));
    }
    const std::size_t firstSpace = whole.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    Span wholeSpan{bom, size - bom};
    if (type == "FeatureCollection") {
        for (auto field : object) {
            std::string_view key;
            od::value value;
            if (auto e = field.unescaped_key().get(key))
                return fatal(firstSpace, jsonError(e));
            if (auto e = field.value().get(value))
                return fatal(firstSpace, jsonError(e));
            if (key == "features") {
                const std::string_view token = value.raw_json_token();
                od::array array;
                if (value.get_array().get(array) != simdjson::SUCCESS)
                    return fatal(top.offsetOf(token), "\"features\" must be an array");
                for (auto element : array) {
                    od::value v;
                    if (auto e = element.get(v))
                        return fatal(top.offsetOf(token), jsonError(e));
                    const std::string_view start = v.raw_json_token();
                    od::object feature;
                    std::string_view raw;
                    if (v.get_object().get(feature) != simdjson::SUCCESS ||
                        feature.raw_json().get(raw) != simdjson::SUCCESS)
                        return fatal(top.offsetOf(start),
                                     "a feature must be an object: " + formats::quoted(start, 40));
                    raw = trimToken(raw);
                    features.push_back(Span{top.offsetOf(raw), raw.size()});
                }
            } else if (key == "bbox") {
                topBbox.emplace();
                if (!readBbox(top, value, *topBbox))
                    return fatal(top.error->first, top.error->second);
            }
        }
        // Once the object is read, the parser is in bounds only if text follows it.
        const char* after = nullptr;
        if (doc.current_location().get(after) == simdjson::SUCCESS)
            return fatal(static_cast<std::size_t>(after - document.data()),
                         "text after the GeoJSON document");
    }

    const bool asCollection = type == "FeatureCollection";
    const std::vector<Span> units = asCollection ? features : std::vector<Span>{wholeSpan};
    std::vector<UnitOutcome> outcomes(units.size());
    tbb::enumerable_thread_specific<od::parser> parsers;
    auto convertUnit = [&](std::size_t i) {
        od::parser& local = parsers.local();
        Unit u;
        u.base = document.data();
        const Span span = units[i];
        od::document d;
        if (auto e =
                local.iterate(document.data() + span.at, span.length, document.size() - span.at)
                    .get(d)) {
            u.fail(span.at, jsonError(e));
        } else {
            od::object o;
            if (auto e2 = d.get_object().get(o))
                u.fail(span.at, "a GeoJSON object was expected (" +
                                    std::string(simdjson::error_message(e2)) + ")");
            else
                readObject(u, o, whole.substr(span.at, span.length));
        }
        finishUnit(u, whole, span, transform, style, outcomes[i]);
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, units.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              convertUnit(i);
                      });

    result.records = units.size();
    std::vector<std::size_t> kept;
    Extent extent;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (outcomes[i].error) {
            result.bad.push_back(
                BadRecord{lineAt(outcomes[i].error->first), outcomes[i].error->second});
            if (!skipBad || !asCollection) {
                result.fatal = !asCollection;
                return result;
            }
            continue;
        }
        kept.push_back(i);
        extent.add(outcomes[i].extent);
    }
    if (!asCollection) {
        write(outcomes[0].text);
        return result;
    }

    // Reassemble the collection: its own bytes, the kept features, the separators between them.
    std::vector<std::pair<Span, std::string>> topEdits;
    if (topBbox && !extent.empty()) {
        const std::size_t half = topBbox->numbers.size() / 2;
        const std::array<std::pair<std::size_t, double>, 4> values = {
            std::pair{std::size_t(0), extent.min[0]}, std::pair{std::size_t(1), extent.min[1]},
            std::pair{half, extent.max[0]}, std::pair{half + 1, extent.max[1]}};
        for (const auto& [index, value] : values) {
            std::string text;
            appendFixed(text, value, style.precision);
            topEdits.push_back({topBbox->numbers[index], std::move(text)});
        }
    }
    // Pieces in document order: top-level edits and features with the separator after each.
    struct Piece {
        Span span;
        std::string_view text;
        std::string_view separator;
    };
    std::vector<Piece> pieces;
    pieces.reserve(topEdits.size() + kept.size() + 1);
    for (const auto& [span, text] : topEdits)
        pieces.push_back({span, text, {}});
    const std::size_t featuresEnd =
        units.empty() ? 0 : units.back().at + units.back().length; // after the last feature
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t i = kept[k];
        Span span = units[i];
        std::string_view separator;
        if (k + 1 < kept.size()) {
            // The separator after this feature as it stands in the file.
            const std::size_t next = i + 1 < units.size() ? units[i + 1].at : featuresEnd;
            const std::size_t end = span.at + span.length;
            separator = whole.substr(end, next - end);
        }
        // Dropped features between this kept one and the next leave no bytes.
        const std::size_t stop = k + 1 < kept.size() ? units[kept[k + 1]].at : featuresEnd;
        if (k == 0)
            span.at = units.front().at; // dropped features before the first kept one
        span.length = stop - span.at;
        pieces.push_back({span, outcomes[i].text, separator});
    }
    if (kept.empty() && !units.empty())
        pieces.push_back({Span{units.front().at, featuresEnd - units.front().at}, {}, {}});
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.span.at < b.span.at; });
    std::size_t at = 0;
    for (const Piece& piece : pieces) {
        write(whole.substr(at, piece.span.at - at));
        write(piece.text);
        write(piece.separator);
        at = piece.span.at + piece.span.length;
    }
    write(whole.substr(at));
    return result;
}

GeoJsonResult convertGeoJson(std::string& document, const PointTransform& transform,
                             const NumberStyle& style, bool skipBad) {
    std::string text;
    GeoJsonResult result = convertGeoJson(document, transform, style, skipBad,
                                          [&text](std::string_view piece) { text += piece; });
    result.text = std::move(text);
    return result;
}

} // namespace corlune::formats
