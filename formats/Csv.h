#pragma once

#include "PointTransform.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlune::formats {

// CSV and TSV after RFC 4180: fields may be quoted with '"' (a quote inside doubled), a quoted
// field may hold the delimiter and line breaks, records end with LF or CRLF. A quote in the
// middle of an unquoted field is an ordinary character. Every byte other than the two
// coordinate fields is written back as it came: header, other fields, quoting, line ends, blank
// lines, a byte order mark.

struct CsvColumns {
    std::size_t lon = 0; // zero-based field numbers
    std::size_t lat = 1;
};

// What the user asked for with --columns: two names or two 1-based numbers, "LON,LAT".
struct ColumnChoice {
    std::string lon;
    std::string lat;
};
std::expected<ColumnChoice, std::string> parseColumnChoice(std::string_view text);

// The fields of one record, unquoted.
std::vector<std::string> splitCsvRecord(std::string_view record, char delimiter);

// Finds the two coordinate columns in the header's fields: by the user's choice, else by the
// usual names (lng, lon, longitude, x, 经度 / lat, latitude, y, 纬度, any case). Two candidate
// columns for one coordinate is an error, not a guess.
std::expected<CsvColumns, std::string> findCsvColumns(const std::vector<std::string>& header,
                                                      const std::optional<ColumnChoice>& choice);

// The end of the first complete record that starts at `from`, or nullopt when the text ends
// inside it. A record ends after its LF. Blank lines are records of their own.
std::optional<std::size_t> csvRecordEnd(std::string_view text, std::size_t from, char delimiter);

// The end of the last complete record in `text` (0 when there is none). With `atEnd`, the
// whole text is complete: a last record without a line break counts.
std::size_t csvSafeCut(std::string_view text, char delimiter, bool atEnd);

struct ConvertedText {
    std::string text;           // what to write
    std::vector<BadRecord> bad; // in order; their records are not in `text`
    std::uint64_t records = 0;  // records read, bad ones included
    std::uint64_t lines = 0;    // line breaks in the input text
};

// Converts a run of whole records; `firstLine` is the 1-based line the run starts on. Each record
// is read, converted and written independently, so runs may be converted on several threads.
void convertCsvRecords(std::string_view text, std::uint64_t firstLine, char delimiter,
                       const CsvColumns& columns, const PointTransform& transform,
                       const NumberStyle& style, ConvertedText& result);

// The same, every record through the general reader: the measure that the quick reader of plain
// records is held to.
void convertCsvRecordsOneByOne(std::string_view text, std::uint64_t firstLine, char delimiter,
                               const CsvColumns& columns, const PointTransform& transform,
                               const NumberStyle& style, ConvertedText& result);

} // namespace corlune::formats
