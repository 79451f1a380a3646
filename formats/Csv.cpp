#include "Csv.h"

#include "NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

namespace corlune::formats {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// One field's place inside a record.
struct FieldSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool quoted = false;
};

enum class ScanError { None, Unterminated, AfterQuote };

// Reads one record from `from`, noting the spans of the two wanted fields. Returns the end
// (after the line break), or nullopt when the text ends inside a quoted field.
struct RecordScan {
    std::size_t end = 0;     // after the line break (or the end of the text)
    std::size_t bodyEnd = 0; // before the line break
    std::size_t fields = 0;
    std::size_t newlines = 0;
    ScanError error = ScanError::None;
    std::size_t errorAt = 0;
    FieldSpan wanted[2];
    bool found[2] = {false, false};
};

bool scanRecord(std::string_view text, std::size_t from, char delimiter, const CsvColumns* columns,
                RecordScan& scan) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    const bool blanks = delimiter == kBlankRuns;
    std::size_t pos = from;
    std::size_t field = 0;
    std::size_t lineEnd = std::string_view::npos;
    scan = RecordScan{};
    // Between fields separated by runs of blanks, and before the first, blanks are no field.
    const auto skipBlanks = [&] {
        while (pos < size && isBlank(data[pos]))
            ++pos;
    };
    if (blanks)
        skipBlanks();
    for (;;) {
        FieldSpan span{pos, pos, false};
        if (pos < size && data[pos] == '"') {
            span.quoted = true;
            std::size_t q = pos + 1;
            for (;;) {
                const void* hit = q < size ? std::memchr(data + q, '"', size - q) : nullptr;
                if (hit == nullptr) {
                    scan.error = ScanError::Unterminated;
                    scan.errorAt = pos;
                    return false;
                }
                const std::size_t at = static_cast<const char*>(hit) - data;
                scan.newlines += static_cast<std::size_t>(std::count(data + q, data + at, '\n'));
                if (at + 1 < size && data[at + 1] == '"') {
                    q = at + 2;
                    continue;
                }
                q = at + 1;
                break;
            }
            span.end = q;
            pos = q;
            if (pos < size && !(blanks ? isBlank(data[pos]) : data[pos] == delimiter) &&
                data[pos] != '\n' &&
                !(data[pos] == '\r' && (pos + 1 == size || data[pos + 1] == '\n'))) {
                scan.error = ScanError::AfterQuote;
                scan.errorAt = pos;
                // Skip to the end of the line so the next record starts cleanly.
                while (pos < size && data[pos] != '\n')
                    ++pos;
            }
        } else {
            // An unquoted field ends at the delimiter or the line break. The line's end is found
            // once and kept until a quoted field carries the record past it.
            if (lineEnd < pos || lineEnd == std::string_view::npos) {
                const void* stop = pos < size ? std::memchr(data + pos, '\n', size - pos) : nullptr;
                lineEnd =
                    stop ? static_cast<std::size_t>(static_cast<const char*>(stop) - data) : size;
            }
            if (blanks) {
                while (pos < lineEnd && !isBlank(data[pos]))
                    ++pos;
            } else {
                const void* cell = std::memchr(data + pos, delimiter, lineEnd - pos);
                pos = cell ? static_cast<std::size_t>(static_cast<const char*>(cell) - data)
                           : lineEnd;
            }
            span.end = pos;
            if (span.end > span.begin && data[span.end - 1] == '\r' && pos < size &&
                data[pos] == '\n')
                --span.end;
        }
        if (columns != nullptr) {
            if (field == columns->lon) {
                scan.wanted[0] = span;
                scan.found[0] = true;
            }
            if (field == columns->lat) {
                scan.wanted[1] = span;
                scan.found[1] = true;
            }
        }
        ++field;
        if (blanks && pos < size && isBlank(data[pos]) && scan.error == ScanError::None) {
            // Blanks before the line's end (and its CR) end the record, not start a field.
            skipBlanks();
            if (pos < size && data[pos] != '\n' &&
                !(data[pos] == '\r' && (pos + 1 == size || data[pos + 1] == '\n')))
                continue;
            if (pos + 1 < size && data[pos] == '\r')
                ++pos;
            break;
        }
        if (!blanks && pos < size && data[pos] == delimiter && scan.error == ScanError::None) {
            ++pos;
            continue;
        }
        break;
    }
    scan.fields = field;
    if (pos < size && data[pos] == '\r' && pos + 1 == size) {
        ++pos; // a lone CR ends the text
    }
    scan.bodyEnd = pos;
    if (scan.bodyEnd > from && data[scan.bodyEnd - 1] == '\r')
        --scan.bodyEnd;
    if (pos < size && data[pos] == '\n') {
        ++pos;
        ++scan.newlines;
    }
    scan.end = pos;
    return true;
}

std::string unquote(std::string_view field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        std::string out;
        field = field.substr(1, field.size() - 2);
        for (std::size_t i = 0; i < field.size(); ++i) {
            out += field[i];
            if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"')
                ++i;
        }
        return out;
    }
    return std::string(field);
}

bool isNumber(std::string_view text, std::size_t& value) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Where a record lies in its run, and what becomes of it.
struct Record {
    std::size_t begin, end, bodyEnd;
    FieldSpan lon, lat;
    std::uint64_t line;
    bool convert;
};

// A record read in one pass, its two numbers taken as its fields are found: the common export
// of plain numbers and unquoted fields. Anything else (a quoted field, too few fields, a number
// that is not a plain decimal, a record without its line break) answers false and the record is
// read the general way, which names what is wrong. `out` and `point` are written field by field
// where they are kept: a copy of a record put together on the stack would wait for its stores.
bool readQuickRecord(const char* data, std::size_t size, std::size_t from, char delimiter,
                     const CsvColumns& columns, Record& out, Point& point) {
    const std::size_t last = std::max(columns.lon, columns.lat);
    const char* const end = data + size;
    const char* start = data + from;
    for (std::size_t field = 0;; ++field) {
        if (start != end && *start == '"')
            return false;
        const char* stop = start;
        if (field == columns.lon || field == columns.lat) {
            // The number is read as its field's end is looked for; it must fill the field (a CR
            // before the line's LF is no part of it, as the general reader has it).
            double value = 0;
            stop = plainDecimalPrefix(start, end, value);
            if (stop == nullptr || stop == end)
                return false;
            const char* fieldEnd = stop;
            if (*stop == '\r' && stop + 1 != end && stop[1] == '\n')
                ++stop;
            else if (*stop != delimiter && *stop != '\n')
                return false;
            const FieldSpan span{static_cast<std::size_t>(start - data),
                                 static_cast<std::size_t>(fieldEnd - data), false};
            if (field == columns.lon) {
                out.lon = span;
                point.x = value;
            } else {
                out.lat = span;
                point.y = value;
            }
        } else {
            while (stop != end && *stop != delimiter && *stop != '\n')
                ++stop;
            if (stop == end)
                return false;
        }
        if (field == last) {
            const char* lineEnd =
                *stop == '\n' ? stop
                              : static_cast<const char*>(std::memchr(stop, '\n', end - stop));
            if (lineEnd == nullptr)
                return false;
            out.end = static_cast<std::size_t>(lineEnd + 1 - data);
            out.bodyEnd = static_cast<std::size_t>(lineEnd - data);
            if (lineEnd[-1] == '\r')
                --out.bodyEnd;
            return true;
        }
        if (*stop == '\n')
            return false;
        start = stop + 1;
    }
}

// Room at the end of `text` that is written before it is read, so not zeroed first.
char* makeRoom(std::string& text, std::size_t used, std::size_t needed) {
    if (text.size() - used < needed)
        text.resize_and_overwrite(std::max(text.size() * 2, used + needed),
                                  [](char*, std::size_t size) { return size; });
    return text.data() + used;
}

} // namespace

std::expected<ColumnChoice, std::string> parseColumnChoice(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos)
        return std::unexpected("--columns takes two columns, longitude first: LON,LAT (names or "
                               "numbers from 1), not " +
                               quoted(text));
    ColumnChoice choice{std::string(trimmed(text.substr(0, comma))),
                        std::string(trimmed(text.substr(comma + 1)))};
    if (choice.lon.empty() || choice.lat.empty())
        return std::unexpected("--columns names an empty column: " + quoted(text));
    return choice;
}

namespace {

// Calls `f(name)` with each field of `record`, unquoted, in order, until it answers false.
template <typename F> void forEachCsvField(std::string_view record, char delimiter, F&& f) {
    const bool blanks = delimiter == kBlankRuns;
    std::size_t pos = byteOrderMark(record);
    const auto skipBlanks = [&] {
        while (blanks && pos < record.size() && isBlank(record[pos]))
            ++pos;
    };
    skipBlanks();
    for (;;) {
        std::size_t end = pos;
        if (end < record.size() && record[end] == '"') {
            ++end;
            while (end < record.size()) {
                if (record[end] == '"') {
                    if (end + 1 < record.size() && record[end + 1] == '"') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        }
        while (end < record.size() && record[end] != delimiter && record[end] != '\n' &&
               record[end] != '\r' && !(blanks && isBlank(record[end])))
            ++end;
        if (!f(unquote(record.substr(pos, end - pos))))
            return;
        if (blanks) {
            pos = end;
            skipBlanks();
            if (pos > end && pos < record.size() && record[pos] != '\n' && record[pos] != '\r')
                continue;
            break;
        }
        if (end < record.size() && record[end] == delimiter) {
            pos = end + 1;
            continue;
        }
        break;
    }
}

enum class NameMatch { None, Exact, Dressed };

// Whether a header's name is one of a coordinate: exactly one of the usual names (any case), or
// one dressed up as exports do: a unit in brackets after it ("经度(°)", "Longitude (deg)"), a
// prefix before it ("gps_lon", "GPS Latitude", "GPS经度"), "long" for longitude. "x" and "y"
// count only as they are: "offset_x" is no longitude.
NameMatch coordinateName(std::string_view field, bool longitude) {
    static constexpr std::string_view kLon[] = {"lng", "lon", "longitude", "x", "经度"};
    static constexpr std::string_view kLat[] = {"lat", "latitude", "y", "纬度"};
    static constexpr std::string_view kLonDressed[] = {"lng", "lon", "long", "longitude"};
    static constexpr std::string_view kLatDressed[] = {"lat", "latitude"};
    const std::string_view chinese = longitude ? "经度" : "纬度";
    using Names = std::span<const std::string_view>;
    const auto among = [](std::string_view name, Names names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::string name = lowerAscii(trimmed(field));
    if (among(name, longitude ? Names(kLon) : Names(kLat)))
        return NameMatch::Exact;
    // A unit in brackets at the end, ASCII or full-width.
    for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"(", ")"},
                                      {"[", "]"},
                                      {"（", "）"},
                                      {"【", "】"}}) {
        if (name.ends_with(close)) {
            const auto at = name.rfind(open);
            if (at != std::string::npos && at > 0) {
                name = std::string(trimmed(std::string_view(name).substr(0, at)));
                break;
            }
        }
    }
    if (name.ends_with(chinese))
        return NameMatch::Dressed;
    const auto cut = name.find_last_of(" _-.:/");
    const std::string_view last =
        cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1);
    if (among(last, longitude ? Names(kLonDressed) : Names(kLatDressed)))
        return NameMatch::Dressed;
    return NameMatch::None;
}

// The header's first names as a message lists them, each quoted, and how many more there are.
template <typename ForEach> std::string namesShown(ForEach&& forEach) {
    constexpr std::size_t kShown = 8;
    std::string names;
    std::size_t count = 0;
    forEach([&](const std::string& name) {
        if (count++ < kShown)
            names += (names.empty() ? "" : ", ") + quoted(name, 40);
        return true;
    });
    if (count > kShown)
        names += " and " + std::to_string(count - kShown) + " more";
    return names;
}

// Finds the columns in the names that `forEach(f)` gives `f` one at a time; each pass over them
// keeps only what it found.
template <typename ForEach>
std::expected<CsvColumns, std::string> findColumns(ForEach&& forEach,
                                                   const std::optional<ColumnChoice>& choice) {
    auto byName = [&](std::string_view wanted) -> std::expected<std::size_t, std::string> {
        std::size_t number = 0;
        if (isNumber(wanted, number)) {
            if (number == 0)
                return std::unexpected(std::string("columns are numbered from 1"));
            return number - 1;
        }
        const std::string lowered = lowerAscii(wanted);
        std::size_t index = 0;
        std::optional<std::size_t> found;
        forEach([&](const std::string& name) {
            if (lowerAscii(trimmed(name)) == lowered)
                found = index;
            ++index;
            return !found;
        });
        if (found)
            return *found;
        return std::unexpected("no column named " + quoted(wanted) + " in the header (" +
                               namesShown(forEach) + ")");
    };
    if (choice) {
        auto lon = byName(choice->lon);
        if (!lon)
            return std::unexpected(lon.error());
        auto lat = byName(choice->lat);
        if (!lat)
            return std::unexpected(lat.error());
        if (*lon == *lat)
            return std::unexpected(std::string("--columns names the same column twice"));
        return CsvColumns{*lon, *lat};
    }
    struct Hits {
        std::vector<std::size_t> at; // the first two
        std::vector<std::string> names;
        void add(std::size_t index, const std::string& name) {
            if (at.size() < 2) {
                at.push_back(index);
                names.push_back(name);
            }
        }
    };
    // [which][0]: the names as they are; [which][1]: as they are commonly dressed up. The second
    // counts only where the first found none, so a header read before keeps its columns.
    Hits hits[2][2];
    std::size_t index = 0;
    forEach([&](const std::string& field) {
        for (int which = 0; which < 2; ++which) {
            const auto kind = coordinateName(field, which == 0);
            if (kind != NameMatch::None)
                hits[which][kind == NameMatch::Exact ? 0 : 1].add(index, field);
        }
        ++index;
        return true;
    });
    auto pick = [&](int which) -> std::expected<std::size_t, std::string> {
        const std::string what = which == 0 ? "longitude" : "latitude";
        const Hits& found = hits[which][hits[which][0].at.empty() ? 1 : 0];
        if (found.at.empty())
            return std::unexpected("no " + what + " column in the header (" + namesShown(forEach) +
                                   "); name it with --columns LON,LAT");
        if (found.at.size() > 1)
            return std::unexpected("several " + what + " columns in the header (" +
                                   quoted(found.names[0]) + " and " + quoted(found.names[1]) +
                                   "); choose with --columns LON,LAT");
        return found.at.front();
    };
    auto lon = pick(0);
    if (!lon)
        return std::unexpected(lon.error());
    auto lat = pick(1);
    if (!lat)
        return std::unexpected(lat.error());
    return CsvColumns{*lon, *lat};
}

} // namespace

std::vector<std::string> splitCsvRecord(std::string_view record, char delimiter) {
    std::vector<std::string> fields;
    forEachCsvField(record, delimiter, [&](std::string field) {
        fields.push_back(std::move(field));
        return true;
    });
    return fields;
}

std::expected<CsvColumns, std::string> findCsvColumns(const std::vector<std::string>& header,
                                                      const std::optional<ColumnChoice>& choice) {
    return findColumns(
        [&](auto&& f) {
            for (const auto& name : header)
                if (!f(name))
                    return;
        },
        choice);
}

std::expected<CsvColumns, std::string> findCsvColumns(std::string_view header, char delimiter,
                                                      const std::optional<ColumnChoice>& choice) {
    return findColumns([&](auto&& f) { forEachCsvField(header, delimiter, f); }, choice);
}

std::optional<CsvColumns> numericCsvColumns(std::string_view record, char delimiter) {
    std::vector<std::size_t> found;
    std::size_t index = 0;
    forEachCsvField(record, delimiter, [&](const std::string& field) {
        if (parseCoordinate(field))
            found.push_back(index);
        ++index;
        return found.size() < 2;
    });
    if (found.size() < 2)
        return std::nullopt;
    return CsvColumns{found[0], found[1]};
}

bool csvFieldsAreNumbers(std::string_view record, char delimiter, const CsvColumns& columns) {
    bool lon = false;
    bool lat = false;
    std::size_t index = 0;
    forEachCsvField(record, delimiter, [&](const std::string& field) {
        if (index == columns.lon)
            lon = parseCoordinate(field).has_value();
        if (index == columns.lat)
            lat = parseCoordinate(field).has_value();
        return ++index <= std::max(columns.lon, columns.lat);
    });
    return lon && lat;
}

char csvDelimiterOf(std::string_view line) {
    if (line.find(',') != std::string_view::npos)
        return ',';
    if (line.find(';') != std::string_view::npos)
        return ';';
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t");
    if (first != std::string_view::npos &&
        line.substr(first, last - first).find_first_of(" \t") != std::string_view::npos)
        return kBlankRuns;
    return ',';
}

std::expected<CsvHead, std::string> readCsvHead(std::string_view first, char delimiter,
                                                const CsvHeadRules& rules) {
    CsvHead head;
    head.headerless = rules.noHeader;
    // The names are read through the header's encoding; its bytes are left as they came.
    std::string names(first);
    head.gb18030 = rules.encoding ? *rules.encoding == TextEncoding::Gb18030
                                  : !first.empty() && guessEncoding(first) == TextEncoding::Gb18030;
    if (head.gb18030) {
        auto decoded = gb18030ToUtf8(first);
        if (!decoded)
            return std::unexpected("the first line is not GB 18030 text: " + quoted(first));
        names = std::move(*decoded);
    }
    // Columns chosen by number, which a first line of numbers may be a record for.
    std::optional<CsvColumns> numbered;
    if (rules.columns)
        if (auto found = findCsvColumns(std::string_view(), delimiter, rules.columns))
            numbered = *found;
    if (rules.noHeader && numbered) {
        head.columns = *numbered;
    } else if (rules.noHeader) {
        // The first record's first two numbers, where it has them.
        head.columns = numericCsvColumns(names, delimiter).value_or(head.columns);
    } else if (numbered) {
        head.columns = *numbered;
        head.headerless = csvFieldsAreNumbers(names, delimiter, head.columns);
    } else if (auto found = findCsvColumns(names, delimiter, rules.columns); found) {
        head.columns = *found;
    } else if (auto numeric = rules.columns ? std::nullopt : numericCsvColumns(names, delimiter)) {
        // No names, but numbers: the first line is a record.
        head.columns = *numeric;
        head.headerless = true;
    } else {
        return std::unexpected(found.error());
    }
    return head;
}

std::optional<std::size_t> csvRecordEnd(std::string_view text, std::size_t from, char delimiter) {
    RecordScan scan;
    if (!scanRecord(text, from, delimiter, nullptr, scan))
        return std::nullopt;
    if (scan.end == text.size() && (scan.end == from || text[scan.end - 1] != '\n'))
        return std::nullopt;
    return scan.end;
}

namespace {

// The record's two coordinate fields, when it is a readable record that has both.
std::optional<std::pair<FieldSpan, FieldSpan>>
coordinateSpans(std::string_view record, char delimiter, const CsvColumns& columns) {
    RecordScan scan;
    if (!scanRecord(record, 0, delimiter, &columns, scan) || scan.error != ScanError::None ||
        !scan.found[0] || !scan.found[1])
        return std::nullopt;
    return std::pair{scan.wanted[0], scan.wanted[1]};
}

} // namespace

std::optional<Point> csvRecordPosition(std::string_view record, char delimiter,
                                       const CsvColumns& columns) {
    const auto spans = coordinateSpans(record, delimiter, columns);
    if (!spans)
        return std::nullopt;
    auto value = [&](const FieldSpan& span) {
        std::string_view field = record.substr(span.begin, span.end - span.begin);
        if (span.quoted && field.size() >= 2)
            field = field.substr(1, field.size() - 2);
        return parseCoordinate(field);
    };
    const auto x = value(spans->first);
    const auto y = value(spans->second);
    if (!x || !y)
        return std::nullopt;
    return Point{*x, *y};
}

bool csvRecordsDifferOnlyInPosition(std::string_view a, std::string_view b, char delimiter,
                                    const CsvColumns& columns) {
    const auto sa = coordinateSpans(a, delimiter, columns);
    const auto sb = coordinateSpans(b, delimiter, columns);
    if (!sa || !sb)
        return false;
    // The record's pieces around its two fields, whichever comes first.
    auto pieces = [](std::string_view text, std::pair<FieldSpan, FieldSpan> spans) {
        if (spans.second.begin < spans.first.begin)
            std::swap(spans.first, spans.second);
        return std::array{text.substr(0, spans.first.begin),
                          text.substr(spans.first.end, spans.second.begin - spans.first.end),
                          text.substr(spans.second.end)};
    };
    return pieces(a, *sa) == pieces(b, *sb);
}

std::string csvHeaderText(std::string_view record) {
    record.remove_prefix(byteOrderMark(record));
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.remove_suffix(1);
    return std::string(record);
}

std::optional<CsvRecordWalk::Record> CsvRecordWalk::next() {
    while (pos_ < text_.size()) {
        const std::size_t end = csvRecordEnd(text_, pos_, delimiter_).value_or(text_.size());
        const Record record{text_.substr(pos_, end - pos_), line_};
        pos_ = end;
        line_ += static_cast<std::uint64_t>(std::ranges::count(record.text, '\n'));
        if (!isBlankCsvLine(record.text))
            return record;
    }
    return std::nullopt;
}

std::optional<CsvOutputRecords> csvRecordsAfterHeader(std::string_view done, char delimiter,
                                                      const std::optional<std::string>& header) {
    if (!header)
        return CsvOutputRecords{done, 1};
    const std::size_t end = csvRecordEnd(done, 0, delimiter).value_or(done.size());
    const std::string_view own = done.substr(0, end);
    if (csvHeaderText(own) != *header)
        return std::nullopt;
    return CsvOutputRecords{done.substr(end),
                            1 + static_cast<std::uint64_t>(std::ranges::count(own, '\n'))};
}

std::expected<CsvConvertedPair, CsvPairMismatch> csvConvertedPair(std::string_view original,
                                                                  std::string_view converted,
                                                                  char delimiter,
                                                                  const CsvColumns& columns) {
    const auto asked = csvRecordPosition(original, delimiter, columns);
    if (!asked)
        return std::unexpected(CsvPairMismatch{true, "that record is bad"});
    if (!csvRecordsDifferOnlyInPosition(original, converted, delimiter, columns))
        return std::unexpected(
            CsvPairMismatch{false, "the fields other than the coordinates differ"});
    const auto answer = csvRecordPosition(converted, delimiter, columns);
    if (!answer)
        return std::unexpected(CsvPairMismatch{false, "its coordinates are not numbers"});
    return CsvConvertedPair{*asked, *answer};
}

std::size_t csvSafeCut(std::string_view text, char delimiter, bool atEnd) {
    return CsvCutter(delimiter).cut(text, atEnd);
}

std::size_t CsvCutter::cut(std::string_view text, bool atEnd) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t last = 0;    // the end of the last complete record found in this call
    std::uint64_t found = 0; // records up to `last`
    const std::size_t start = scanned_;
    // A record ends at `end` (after its line break): counted unless it is a blank line.
    const auto ended = [&](std::size_t end) {
        const std::size_t length = end - recordStart_;
        if (!(length == 1 || (length == 2 && data[recordStart_] == '\r')))
            ++records_;
        recordStart_ = end;
        last = end;
        found = records_;
        return most_ != 0 && records_ >= most_;
    };
    bool full = false;
    while (scanned_ < size && !full) {
        switch (state_) {
        case State::Outside: {
            // Every line break before the next quote ends a record; a quote opens a field only
            // at the field's start, elsewhere it is text.
            // The next quote is looked for once, not again for each record before it.
            std::size_t quote = size;
            if (quoteAt_ != kNone && quoteAt_ >= scanned_) {
                quote = quoteAt_;
            } else {
                const std::size_t from = std::max(scanned_, noQuoteBefore_);
                const void* hit = std::memchr(data + from, '"', size - from);
                scannedTotal_ += (hit ? static_cast<const char*>(hit) - data : size) - from;
                if (hit) {
                    quote = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
                    quoteAt_ = quote;
                } else {
                    quoteAt_ = kNone;
                }
                noQuoteBefore_ = quote;
            }
            if (most_ == 0) {
                const void* nl =
                    quote > scanned_ ? ::memrchr(data + scanned_, '\n', quote - scanned_) : nullptr;
                if (nl != nullptr) {
                    // Without a limit the records are not counted, only the last end matters.
                    const std::size_t end =
                        static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
                    recordStart_ = end;
                    last = end;
                    found = records_;
                }
            } else {
                for (std::size_t at = scanned_; at < quote && !full;) {
                    const void* nl = std::memchr(data + at, '\n', quote - at);
                    if (nl == nullptr)
                        break;
                    at = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
                    full = ended(at);
                    scanned_ = at;
                }
                if (full)
                    break;
            }
            scanned_ = quote;
            if (quote == size)
                break;
            const char before = quote == recordStart_ ? '\n' : data[quote - 1];
            const bool fieldStart = before == delimiter_ || before == '\n' ||
                                    (delimiter_ == kBlankRuns && isBlank(before));
            state_ = fieldStart ? State::Quoted : State::Outside;
            ++scanned_;
            break;
        }
        case State::Quoted: {
            const void* hit = std::memchr(data + scanned_, '"', size - scanned_);
            if (hit == nullptr) {
                scanned_ = size;
                break;
            }
            scanned_ = static_cast<std::size_t>(static_cast<const char*>(hit) - data) + 1;
            state_ = State::QuoteSeen;
            break;
        }
        case State::QuoteSeen: {
            const char c = data[scanned_++];
            if (c == '"')
                state_ = State::Quoted; // a doubled quote inside the field
            else if (c == delimiter_ || (delimiter_ == kBlankRuns && isBlank(c)))
                state_ = State::Outside;
            else if (c == '\n') {
                state_ = State::Outside;
                full = ended(scanned_);
            } else if (c == '\r')
                state_ = State::CrAfterQuote;
            else
                state_ = State::SkipLine; // text after a closing quote: the line is one record
            break;
        }
        case State::CrAfterQuote: {
            const char c = data[scanned_++];
            if (c == '\n') {
                state_ = State::Outside;
                full = ended(scanned_);
            } else {
                state_ = State::SkipLine;
            }
            break;
        }
        case State::SkipLine: {
            const void* nl = std::memchr(data + scanned_, '\n', size - scanned_);
            if (nl == nullptr) {
                scanned_ = size;
                break;
            }
            scanned_ = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
            state_ = State::Outside;
            full = ended(scanned_);
            break;
        }
        }
    }
    scannedTotal_ += scanned_ - start;
    if (atEnd && !full && recordStart_ < size) {
        const std::size_t length = size - recordStart_;
        if (!(length == 1 && data[recordStart_] == '\r'))
            ++records_;
        last = size;
        found = records_;
    }
    // With a limit, a cut waits for that many records unless the text is complete.
    if (last == 0 || (most_ != 0 && !full && !atEnd))
        return 0;
    // The text of the next call starts at the cut.
    cutRecords_ = found;
    records_ -= found;
    scanned_ -= last;
    recordStart_ -= last;
    noQuoteBefore_ = noQuoteBefore_ > last ? noQuoteBefore_ - last : 0;
    quoteAt_ = quoteAt_ != kNone && quoteAt_ >= last ? quoteAt_ - last : kNone;
    if (atEnd && last == size) {
        restart();
        cutRecords_ = found;
    }
    return last;
}

namespace {

// For a record refused with its latitude beyond a pole: a hint when the two numbers would be a
// position the other way round, as a file of latitude first gives.
std::string swappedHint(std::string_view text, const Record& r, const CsvColumns& columns) {
    const auto value = [&](const FieldSpan& span) {
        std::string_view field = text.substr(span.begin, span.end - span.begin);
        if (span.quoted && field.size() >= 2)
            field = field.substr(1, field.size() - 2);
        return parseCoordinate(field);
    };
    const auto lon = value(r.lon);
    const auto lat = value(r.lat);
    if (!lon || !lat || std::abs(*lat) <= 90 || std::abs(*lat) > 180 || std::abs(*lon) > 90)
        return {};
    return "; the columns look swapped; try --columns " + std::to_string(columns.lat + 1) + "," +
           std::to_string(columns.lon + 1);
}

void convertRecords(std::string_view text, std::uint64_t firstLine, char delimiter,
                    const CsvColumns& columns, const PointTransform& transform,
                    const NumberStyle& style, bool quick, ConvertedText& result) {
    // Kept from chunk to chunk on each thread: fresh ones would be new pages every time.
    thread_local std::vector<Record> records;
    thread_local std::vector<Point> points;
    records.clear();
    points.clear();
    records.reserve(text.size() / 32 + 1);
    points.reserve(text.size() / 32 + 1);
    std::vector<std::pair<std::size_t, BadRecord>> bad; // record index, report
    std::uint64_t line = firstLine;
    std::size_t pos = 0;
    // The quick reader takes only records before the next quote; a quote may open a field that
    // runs over lines.
    const auto nextQuote = [&](std::size_t from) {
        const void* hit =
            from < text.size() ? std::memchr(text.data() + from, '"', text.size() - from) : nullptr;
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                   : text.size();
    };
    // Runs of blanks as the delimiter are read the general way only.
    quick = quick && delimiter != kBlankRuns;
    std::size_t quoteAt = quick ? nextQuote(0) : 0;
    RecordScan scan;
    while (pos < text.size()) {
        if (pos < quoteAt) {
            Record& record = records.emplace_back();
            Point& point = points.emplace_back();
            if (readQuickRecord(text.data(), text.size(), pos, delimiter, columns, record, point) &&
                record.end <= quoteAt) {
                record.begin = pos;
                record.line = line;
                record.convert = true;
                ++result.records;
                ++line;
                pos = record.end;
                continue;
            }
            records.pop_back();
            points.pop_back();
        }
        const bool complete = scanRecord(text, pos, delimiter, &columns, scan);
        // A quote that is never closed would make the rest of the text one record: the bad
        // record is the line it opens on, and reading goes on at the next.
        const std::size_t lineEnd = complete ? 0 : text.find('\n', pos);
        const std::size_t end =
            complete ? scan.end : (lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        std::string_view body = text.substr(pos, (complete ? scan.bodyEnd : end) - pos);
        if (!complete && body.ends_with('\n'))
            body.remove_suffix(body.ends_with("\r\n") ? 2 : 1);
        Record record{pos, end, pos + body.size(), scan.wanted[0], scan.wanted[1], line, false};
        const std::size_t index = records.size();
        if (body.empty()) {
            // A blank line is kept as it is and is no record.
        } else if (!complete) {
            ++result.records;
            bad.emplace_back(index, BadRecord{line, "quoted field never closed: " + quoted(body)});
        } else if (scan.error == ScanError::AfterQuote) {
            ++result.records;
            bad.emplace_back(index, BadRecord{line, "text after a closing quote: " + quoted(body)});
        } else {
            ++result.records;
            const std::size_t needed = std::max(columns.lon, columns.lat) + 1;
            if (!scan.found[0] || !scan.found[1]) {
                bad.emplace_back(index, BadRecord{line, std::to_string(scan.fields) + " field" +
                                                            (scan.fields == 1 ? "" : "s") + ", " +
                                                            std::to_string(needed) +
                                                            " needed: " + quoted(body)});
            } else {
                auto value = [&](const FieldSpan& span) {
                    std::string_view field = text.substr(span.begin, span.end - span.begin);
                    if (span.quoted && field.size() >= 2)
                        field = field.substr(1, field.size() - 2);
                    return std::pair{field, parseCoordinate(field)};
                };
                const auto [lonText, lon] = value(record.lon);
                const auto [latText, lat] = value(record.lat);
                if (!lon)
                    bad.emplace_back(
                        index, BadRecord{line, "longitude is not a number: " + quoted(lonText)});
                else if (!lat)
                    bad.emplace_back(
                        index, BadRecord{line, "latitude is not a number: " + quoted(latText)});
                else {
                    record.convert = true;
                    points.push_back({*lon, *lat});
                }
            }
        }
        records.push_back(record);
        line += complete ? scan.newlines : (lineEnd == std::string_view::npos ? 0 : 1);
        pos = end;
        if (quick && pos > quoteAt)
            quoteAt = nextQuote(pos);
    }
    result.lines += line - firstLine;

    std::vector<Refusal> refused;
    if (!points.empty())
        transform(points, refused);
    // Refusals come per point; map them back to records.
    RefusalCursor refusals(refused);
    std::size_t badAt = 0;
    std::size_t pointAt = 0;
    // Written through a pointer into room made beforehand: appending piece by piece checked and
    // moved the string's end five times a record.
    std::string& out = result.text;
    std::size_t used = out.size();
    makeRoom(out, used, text.size() + text.size() / 4 + 2 * kFixedTextMax);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (badAt < bad.size() && bad[badAt].first == i) {
            result.bad.push_back(std::move(bad[badAt].second));
            ++badAt;
            continue;
        }
        const char* const from = text.data() + r.begin;
        const std::size_t length = r.end - r.begin;
        char* w = makeRoom(out, used, length + 2 * kFixedTextMax);
        if (!r.convert) {
            std::memcpy(w, from, length);
            used += length;
            continue;
        }
        const std::size_t p = pointAt++;
        if (const std::string* reason = refusals.reasonFor(p)) {
            result.bad.push_back(
                BadRecord{r.line, *reason + swappedHint(text, r, columns) + ": " +
                                      quoted(text.substr(r.begin, r.bodyEnd - r.begin))});
            continue;
        }
        // Write the record with its two fields replaced, whichever comes first.
        const bool lonFirst = r.lon.begin < r.lat.begin;
        const FieldSpan& a = lonFirst ? r.lon : r.lat;
        const FieldSpan& b = lonFirst ? r.lat : r.lon;
        const double av = lonFirst ? points[p].x : points[p].y;
        const double bv = lonFirst ? points[p].y : points[p].x;
        const char* const base = text.data();
        char* const start = w;
        std::memcpy(w, from, a.begin - r.begin);
        w = writeFixed(w + (a.begin - r.begin), av, style.precision);
        std::memcpy(w, base + a.end, b.begin - a.end);
        w = writeFixed(w + (b.begin - a.end), bv, style.precision);
        std::memcpy(w, base + b.end, r.end - b.end);
        w += r.end - b.end;
        used += static_cast<std::size_t>(w - start);
    }
    out.resize(used);
}

} // namespace

void convertCsvRecords(std::string_view text, std::uint64_t firstLine, char delimiter,
                       const CsvColumns& columns, const PointTransform& transform,
                       const NumberStyle& style, ConvertedText& result) {
    convertRecords(text, firstLine, delimiter, columns, transform, style, true, result);
}

void convertCsvRecordsOneByOne(std::string_view text, std::uint64_t firstLine, char delimiter,
                               const CsvColumns& columns, const PointTransform& transform,
                               const NumberStyle& style, ConvertedText& result) {
    convertRecords(text, firstLine, delimiter, columns, transform, style, false, result);
}

} // namespace corlune::formats
