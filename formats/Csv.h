#pragma once

#include "PointTransform.h"
#include "TextEncoding.h"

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

// As a delimiter: runs of spaces and tabs, as coordinate tools write pairs ("116.404 39.915").
// Blanks before the first field and after the last are no field; every byte still comes out as
// it came.
inline constexpr char kBlankRuns = ' ';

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
// The same, the names read from the header record itself one at a time: a header of millions of
// fields costs no more memory than its longest name.
std::expected<CsvColumns, std::string> findCsvColumns(std::string_view header, char delimiter,
                                                      const std::optional<ColumnChoice>& choice);

// Where no header names the columns: the first two fields of `record` that hold numbers, as
// longitude and latitude, or nothing when it has fewer.
std::optional<CsvColumns> numericCsvColumns(std::string_view record, char delimiter);
// Whether `record`'s fields at `columns` both hold numbers: a first line that does is a record,
// not a header.
bool csvFieldsAreNumbers(std::string_view record, char delimiter, const CsvColumns& columns);

// The delimiter of a CSV whose first line is `line`: a comma, else a semicolon (as European
// exports have it), else runs of blanks between two fields (as coordinate tools write pairs),
// else a comma. Files converted before the other two were known all have a comma there.
char csvDelimiterOf(std::string_view line);

// How a CSV's first record is to be read.
struct CsvHeadRules {
    std::optional<ColumnChoice> columns;  // as chosen, else found from the names or the numbers
    std::optional<TextEncoding> encoding; // the names', else guessed from their bytes
    bool noHeader = false;                // the first record is a record whatever it holds
};

// What a CSV's first record says of the file.
struct CsvHead {
    CsvColumns columns;
    bool headerless = false; // the first record is a record, not a header
    bool gb18030 = false;    // its names were read as GB 18030 (the bytes stay as they came)
};

// Reads the first record `first` (with its line break): its names through their encoding (GB
// 18030 when they are not UTF-8 but read as that), the coordinate columns by name, and, without a
// header's names or by the chosen numbers, a first record whose coordinate fields both hold
// numbers as a record, the first two numbers longitude and latitude. The reason, as a bad
// record's of line 1, when the columns cannot be found.
std::expected<CsvHead, std::string> readCsvHead(std::string_view first, char delimiter,
                                                const CsvHeadRules& rules);

// The end of the first complete record that starts at `from`, or nullopt when the text ends
// inside it. A record ends after its LF. Blank lines are records of their own.
std::optional<std::size_t> csvRecordEnd(std::string_view text, std::size_t from, char delimiter);

// The end of the last complete record in `text` (0 when there is none). With `atEnd`, the
// whole text is complete: a last record without a line break counts.
std::size_t csvSafeCut(std::string_view text, char delimiter, bool atEnd);

// Where records end in a text read piece by piece, each byte looked at once however long a record
// grows: the state of the record under way (inside a quoted field, after a closing quote) is kept
// from call to call. Cuts where csvSafeCut would, and where csvRecordEnd ends each record.
class CsvCutter {
public:
    // `most`: at most this many records (blank lines not counted) to a cut; 0 for no limit.
    explicit CsvCutter(char delimiter, std::uint64_t most = 0)
        : delimiter_(delimiter)
        , most_(most) {}

    // The end of the last complete record in `text` (0 for none yet), or of the `most`-th. Each
    // call's text starts where the previous nonzero cut ended; between calls that answered 0 it
    // only grows at its end. With `atEnd` the text is complete: a last record without a line
    // break counts, an unclosed quoted field runs to the end.
    std::size_t cut(std::string_view text, bool atEnd);
    // With a limit: the records, blank lines not counted, before the last cut.
    std::uint64_t records() const { return cutRecords_; }
    // The next text starts afresh, at a record's start, and continues nothing before it.
    void restart() { *this = CsvCutter(delimiter_, most_); }
    // Bytes looked at since the start or restart, by the scan and the look for quotes: each
    // at most once in either, so never more than twice the text's size.
    std::uint64_t bytesScanned() const { return scannedTotal_; }

private:
    enum class State { Outside, Quoted, QuoteSeen, CrAfterQuote, SkipLine };
    char delimiter_;
    std::uint64_t most_;
    State state_ = State::Outside;
    std::size_t scanned_ = 0;     // bytes of the text looked at
    std::size_t recordStart_ = 0; // where the record under way starts
    std::uint64_t records_ = 0;   // records since the last cut
    std::uint64_t cutRecords_ = 0;
    std::uint64_t scannedTotal_ = 0;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t quoteAt_ = kNone;   // the next quote at or after scanned_, when known
    std::size_t noQuoteBefore_ = 0; // no quote from scanned_ up to here
};

// The position in a whole record's two coordinate fields, or nothing when the record cannot be
// read or they hold no numbers.
std::optional<Point> csvRecordPosition(std::string_view record, char delimiter,
                                       const CsvColumns& columns);

// Whether two whole records are the same bytes but for their two coordinate fields (as a record
// and its conversion are).
bool csvRecordsDifferOnlyInPosition(std::string_view a, std::string_view b, char delimiter,
                                    const CsvColumns& columns);

// A header as the headers of two files are compared: without a byte order mark and line break.
std::string csvHeaderText(std::string_view record);

// Whether a whole record is a blank line, which is no record to convert or take up.
inline bool isBlankCsvLine(std::string_view record) {
    return record == "\n" || record == "\r\n";
}

// The whole records of a text one at a time, blank lines passed over, each with the line it starts
// on; a last record without a line break counts.
class CsvRecordWalk {
public:
    struct Record {
        std::string_view text; // with its line break
        std::uint64_t line = 1;
    };
    CsvRecordWalk(std::string_view text, char delimiter, std::uint64_t firstLine)
        : text_(text)
        , delimiter_(delimiter)
        , line_(firstLine) {}
    std::optional<Record> next();

private:
    std::string_view text_;
    char delimiter_;
    std::uint64_t line_;
    std::size_t pos_ = 0;
};

// --continue: the records of the output `done` that a stopped run left, after the header it must
// open with (`header` as csvHeaderText gives it; nothing for an input without one), with the line
// the first is on. Nothing when its header is another.
struct CsvOutputRecords {
    std::string_view text;
    std::uint64_t firstLine = 1;
};
std::optional<CsvOutputRecords> csvRecordsAfterHeader(std::string_view done, char delimiter,
                                                      const std::optional<std::string>& header);

// --continue: whether `converted`, a record of a stopped run's output, can be the conversion of
// `original`, the input's record in its place: every byte but the two coordinate fields the same,
// and both positions numbers. The two positions, for the caller to hold against the service's
// answers; else why not, `inputBad` when the input's record itself has no position (a bad record
// the stopped run left out with --skip-bad, or stopped at).
struct CsvConvertedPair {
    Point asked;
    Point answer;
};
struct CsvPairMismatch {
    bool inputBad = false;
    std::string reason;
};
std::expected<CsvConvertedPair, CsvPairMismatch> csvConvertedPair(std::string_view original,
                                                                  std::string_view converted,
                                                                  char delimiter,
                                                                  const CsvColumns& columns);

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
