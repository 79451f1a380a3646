#include "Convert.h"

#include "ChunkPipeline.h"
#include "Csv.h"
#include "EngineTransform.h"
#include "GeoJson.h"
#include "Io.h"
#include "NmeaFixCsv.h"
#include "NmeaLog.h"
#include "NumberText.h"
#include "Online.h"
#include "OutputPlan.h"
#include "Progress.h"
#include "Report.h"
#include "TextEncoding.h"
#include "TrackExport.h"
#include "TrackFile.h"
#include "XmlTrack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace corlune::cli {

namespace {

// Pieces gathered into large writes; a piece already large goes out as it is, after what was
// gathered before it. The first write failure ends the output and is kept for the report.
class GatheredOutput {
public:
    explicit GatheredOutput(OutputTarget& out)
        : out_(out) {}

    void add(std::string_view piece) {
        if (piece.size() >= kLargePiece) {
            flush();
            write(piece);
            return;
        }
        buffer_ += piece;
        if (buffer_.size() >= kGathered)
            flush();
    }
    void flush() {
        if (!buffer_.empty())
            write(buffer_);
        buffer_.clear();
    }
    const std::optional<std::string>& error() const { return error_; }
    // Flushes; false, reported, when a write failed.
    bool finish(Report& report) {
        flush();
        if (error_)
            report.error(*error_);
        return !error_;
    }

private:
    static constexpr std::size_t kLargePiece = 1 << 16;
    static constexpr std::size_t kGathered = 1 << 20;

    void write(std::string_view bytes) {
        if (!error_)
            if (auto ok = out_.write(bytes); !ok)
                error_ = ok.error();
    }

    OutputTarget& out_;
    std::string buffer_;
    std::optional<std::string> error_;
};

// What every input of one run shares.
struct Run {
    const Options& options;
    formats::PointTransform transform;
    formats::NumberStyle style;
    OutputTarget& out;
    Report& report;
    Progress& progress;
    std::uint64_t written = 0;
    std::optional<std::string> firstHeader = std::nullopt; // CSV: the header the output carries
    std::string firstHeaderFile = {};
    bool serial = false; // online: one chunk at a time, in order
    bool serviceStopped = false;
    std::uint64_t resumed = 0; // records taken from --continue's file
    bool readOnly = false;     // nothing is written: one pass reads every position
    const OnlineConverter* online = nullptr;
};

// Bytes into the run's output; false, reported, when writing fails.
bool put(Run& run, std::string_view bytes) {
    if (auto ok = run.out.write(bytes); !ok) {
        run.report.error(ok.error());
        return false;
    }
    return true;
}

// Whether a step on an input (a rewind, a spooled copy) succeeded; its failure is reported.
bool succeeded(Report& report, const std::expected<void, std::string>& step) {
    if (!step)
        report.error(step.error());
    return step.has_value();
}

// What the pipeline did, into the run; false when the run stopped.
bool tookChunks(Run& run, const ChunkRun& result) {
    run.written += result.written;
    run.serviceStopped = result.stopReasonSeen;
    return !result.stopped;
}

// --continue: the output a stopped run left, whole.
std::expected<std::string, std::string> readResumeFile(const std::string& path) {
    auto file = InputFile::open(path);
    if (!file)
        return std::unexpected(file.error());
    std::string text;
    for (;;) {
        auto got = file->readInto(text, 1 << 20);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
    }
    return text;
}

constexpr std::string_view kLongRecord =
    "a quoted field in this record is not closed within 64 MiB";

// Whole records of an input, one at a time, read as they are needed; each byte is scanned once.
class RecordReader {
public:
    RecordReader(InputFile& in, std::string& pending, char delimiter)
        : in_(in)
        , pending_(pending)
        , cutter_(delimiter, 1) {}

    // The next record with its line break (valid until the next call), nothing at the end.
    std::expected<std::optional<std::string_view>, std::string> next() {
        for (;;) {
            const std::string_view rest = std::string_view(pending_).substr(at_);
            if (const std::size_t end = cutter_.cut(rest, atEnd_); end != 0) {
                at_ += end;
                return rest.substr(0, end);
            }
            if (atEnd_)
                return std::nullopt;
            // What was taken goes before more is read, so the buffer holds one record at most.
            pending_.erase(0, at_);
            at_ = 0;
            if (pending_.size() > (64u << 20))
                return std::unexpected(pending_.find('\n') != std::string::npos
                                           ? std::string(kLongRecord)
                                           : std::string("a line longer than 64 MiB"));
            auto got = in_.readInto(pending_, 1 << 20);
            if (!got)
                return std::unexpected(got.error());
            atEnd_ = *got == 0;
        }
    }
    // The next record that is no blank line, with the line it starts on; `line`, the line the
    // next record starts on, goes past it and the blank lines before it.
    std::expected<std::optional<formats::CsvRecordWalk::Record>, std::string>
    nextRecord(std::uint64_t& line) {
        for (;;) {
            auto record = next();
            if (!record)
                return std::unexpected(record.error());
            if (!*record)
                return std::nullopt;
            const Record found{**record, line};
            line += static_cast<std::uint64_t>(std::ranges::count(found.text, '\n'));
            if (!formats::isBlankCsvLine(found.text))
                return found;
        }
    }
    // Leaves in `pending` what follows the records taken.
    void finish() {
        pending_.erase(0, at_);
        at_ = 0;
    }

private:
    using Record = formats::CsvRecordWalk::Record;
    InputFile& in_;
    std::string& pending_;
    formats::CsvCutter cutter_;
    std::size_t at_ = 0;
    bool atEnd_ = false;
};

// A CSV input as far as its head has been read: where its records start and how they are read.
struct CsvStart {
    std::string pending; // bytes read and not yet taken
    std::uint64_t firstLine = 1;
    char delimiter = ',';
    formats::CsvColumns columns;
    bool headerless = false;
};

// Finds the input's record that `converted`, a record of the stopped run's output, was converted
// from, and checks that it was: every byte but the two coordinate fields the same, and the
// position where the service's answer may be for the input's. Input records that the run would
// have left out as bad are passed over with --skip-bad. False, reported, when it was not.
bool pairWithInput(Run& run, InputFile& in, RecordReader& input, CsvStart& start,
                   const formats::CsvRecordWalk::Record& converted) {
    for (;;) {
        auto original = input.nextRecord(start.firstLine);
        if (!original) {
            run.report.bad(in.name(), {start.firstLine, original.error()});
            return false;
        }
        if (!*original) {
            run.report.error(run.options.resume + " holds more records than " + in.name());
            return false;
        }
        const auto pair = formats::csvConvertedPair((*original)->text, converted.text,
                                                    start.delimiter, start.columns);
        // The stopped run left a bad record out with --skip-bad, else it stopped there.
        if (!pair && pair.error().inputBad && run.options.skipBad)
            continue;
        const std::string differs =
            pair ? run.online->implausible(pair->asked, pair->answer).value_or("")
                 : pair.error().reason;
        if (differs.empty())
            return true;
        run.report.error(run.options.resume + ":" + std::to_string(converted.line) +
                         ": not converted from " + in.name() + ":" +
                         std::to_string((*original)->line) + ": " + differs);
        return false;
    }
}

// Takes the records of the stopped run's output `done` as the first records of the input, once
// each is seen to be the conversion of the input's record in its place; `start` goes on after
// them.
bool takeUpResumed(Run& run, InputFile& in, CsvStart& start,
                   const formats::CsvOutputRecords& done) {
    RecordReader input(in, start.pending, start.delimiter);
    formats::CsvRecordWalk converted(done.text, start.delimiter, done.firstLine);
    std::uint64_t resumed = 0;
    while (const auto record = converted.next()) {
        if (!pairWithInput(run, in, input, start, *record))
            return false;
        ++resumed;
    }
    input.finish();
    run.resumed = resumed;
    return true;
}

// --continue: the records the stopped run converted are taken from its output, not asked again,
// and written first.
bool takeUpStoppedRun(Run& run, InputFile& in, CsvStart& start) {
    auto resumed = readResumeFile(run.options.resume);
    if (!resumed) {
        run.report.error(resumed.error());
        return false;
    }
    const auto done = formats::csvRecordsAfterHeader(
        *resumed, start.delimiter, start.headerless ? std::nullopt : run.firstHeader);
    if (!done) {
        run.report.error(run.options.resume + ": its header is not that of " + in.name());
        return false;
    }
    return takeUpResumed(run, in, start, *done) && put(run, done->text);
}

// Reads into `pending` until it holds the first line (or the input ends, or the line is past the
// longest a record may be).
std::expected<void, std::string> readFirstLine(InputFile& in, std::string& pending) {
    while (pending.find('\n') == std::string::npos && pending.size() <= (64u << 20)) {
        auto got = in.readInto(pending, 1 << 20);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
    }
    return {};
}

// The delimiter: --delimiter's, a TSV's tab, else the one of a CSV's first line.
bool findDelimiter(Run& run, InputFile& in, FileFormat kind, CsvStart& start) {
    start.delimiter = kind == FileFormat::Tsv ? '\t' : ',';
    if (run.options.delimiter) {
        start.delimiter = *run.options.delimiter;
    } else if (kind == FileFormat::Csv) {
        if (auto ok = readFirstLine(in, start.pending); !ok) {
            run.report.error(ok.error());
            return false;
        }
        const std::string_view pending = start.pending;
        start.delimiter = formats::csvDelimiterOf(pending.substr(0, pending.find('\n')));
    }
    return true;
}

// --columns, read.
bool readColumnChoice(Run& run, std::optional<formats::ColumnChoice>& choice) {
    if (!run.options.columns)
        return true;
    auto parsed = formats::parseColumnChoice(*run.options.columns);
    if (!parsed) {
        run.report.error(parsed.error());
        return false;
    }
    choice = *parsed;
    return true;
}

// --no-header with --columns: the columns must be chosen by number.
bool numberedColumns(Run& run, const std::optional<formats::ColumnChoice>& choice,
                     CsvStart& start) {
    const auto found = formats::findCsvColumns(std::string_view(), start.delimiter, choice);
    if (!found) {
        run.report.error("--no-header: " + found.error());
        return false;
    }
    start.columns = *found;
    start.headerless = true;
    return true;
}

// The first record, with its line break, or nothing for an empty input. With --no-header a
// record that cannot be read is an empty one here: the pipeline names its fault on its line.
bool readFirstRecord(Run& run, InputFile& in, CsvStart& start, std::optional<std::string>& first) {
    RecordReader reader(in, start.pending, start.delimiter);
    auto record = reader.next();
    if (record) {
        if (*record)
            first = std::string(**record);
        return true;
    }
    if (run.options.noHeader) {
        first = std::string();
        return true;
    }
    if (start.pending.size() > (64u << 20))
        run.report.bad(in.name(), {1, record.error() + " (the header)"});
    else
        run.report.error(record.error());
    return false;
}

// What the first record says: the columns, and whether it is a header.
bool readHead(Run& run, InputFile& in, const std::string& first,
              const std::optional<formats::ColumnChoice>& choice, CsvStart& start) {
    formats::CsvHeadRules rules{choice, std::nullopt, run.options.noHeader};
    if (run.options.encoding != "auto")
        rules.encoding = run.options.encoding == "gb18030" ? formats::TextEncoding::Gb18030
                                                           : formats::TextEncoding::Utf8;
    const auto head = formats::readCsvHead(first, start.delimiter, rules);
    if (!head) {
        run.report.bad(in.name(), {1, head.error()});
        return false;
    }
    if (first.size() > (64u << 20)) {
        run.report.bad(in.name(), {1, "a header longer than 64 MiB"});
        return false;
    }
    if (head->gb18030)
        run.report.note(in.name(), "read as GB 18030 (GBK), not UTF-8; its bytes are "
                                   "written as they came");
    start.columns = head->columns;
    start.headerless = head->headerless;
    return true;
}

// The output carries the first input's header, written with it; every other input must have the
// same (or none, as the first).
bool agreeOnHeader(Run& run, InputFile& in, const std::string& header, bool headerless) {
    const std::optional<std::string> shown =
        headerless ? std::nullopt : std::optional(formats::csvHeaderText(header));
    if (run.firstHeaderFile.empty()) {
        run.firstHeader = shown;
        run.firstHeaderFile = in.name();
        return headerless || put(run, header);
    }
    if (shown == run.firstHeader)
        return true;
    run.report.bad(in.name(), {1, "the header differs from that of " + run.firstHeaderFile + ": " +
                                      (shown ? formats::quoted(header) : "this file has none")});
    return false;
}

// A byte order mark is no part of a headerless input's first field: it is written once, before
// the output's first record.
bool takeByteOrderMark(Run& run, CsvStart& start) {
    const std::size_t mark = formats::byteOrderMark(start.pending);
    if (mark == 0)
        return true;
    if (run.written == 0 && !put(run, std::string_view(start.pending).substr(0, mark)))
        return false;
    start.pending.erase(0, mark);
    return true;
}

enum class HeadRead { Stopped, Empty, Read };

// The input's first record read as its header, or as a record when it is none.
HeadRead readCsvStart(Run& run, InputFile& in, const std::optional<formats::ColumnChoice>& choice,
                      CsvStart& start) {
    std::optional<std::string> first;
    if (!readFirstRecord(run, in, start, first))
        return HeadRead::Stopped;
    if (!first)
        return HeadRead::Empty;
    if (!readHead(run, in, *first, choice, start))
        return HeadRead::Stopped;
    if (start.headerless)
        return agreeOnHeader(run, in, *first, true) && takeByteOrderMark(run, start)
                   ? HeadRead::Read
                   : HeadRead::Stopped;
    start.pending.erase(0, first->size());
    if (!agreeOnHeader(run, in, *first, false))
        return HeadRead::Stopped;
    start.firstLine += static_cast<std::uint64_t>(std::ranges::count(*first, '\n'));
    run.progress.advance(first->size(), 0);
    return HeadRead::Read;
}

// The records after the head, cut and converted on the cores.
ChunkedFormat csvChunks(Run& run, const CsvStart& start) {
    ChunkedFormat format;
    // Online: chunks of whole hundreds of records, so that every request but the last is full.
    auto cutter = std::make_shared<formats::CsvCutter>(start.delimiter, run.serial ? 5000 : 0);
    format.cut = [cutter](std::string_view text, bool atEnd) { return cutter->cut(text, atEnd); };
    format.restart = [cutter] { cutter->restart(); };
    format.passOver = true;
    format.spanning = std::string(kLongRecord);
    format.convert = [&run, delimiter = start.delimiter, columns = start.columns](
                         std::string_view text, formats::ConvertedText& result, std::any&) {
        formats::convertCsvRecords(text, 0, delimiter, columns, run.transform, run.style, result);
    };
    format.serial = run.serial;
    if (run.serial)
        format.stopReason = std::string(OnlineConverter::kStopReason);
    return format;
}

// False when the run stopped.
bool convertCsv(Run& run, InputFile& in, FileFormat kind) {
    CsvStart start;
    std::optional<formats::ColumnChoice> choice;
    if (!findDelimiter(run, in, kind, start) || !readColumnChoice(run, choice))
        return false;
    if (run.options.noHeader && choice) {
        if (!numberedColumns(run, choice, start))
            return false;
    } else if (const HeadRead head = readCsvStart(run, in, choice, start); head != HeadRead::Read) {
        return head == HeadRead::Empty;
    }
    if (!run.options.resume.empty() && !takeUpStoppedRun(run, in, start))
        return false;
    const ChunkRun result = runChunked(in, std::move(start.pending), start.firstLine,
                                       csvChunks(run, start), run.out, run.report, run.progress);
    return tookChunks(run, result);
}

// An NMEA log: lines are independent, so it goes through the pipeline like CSV records.
bool convertNmeaLog(Run& run, InputFile& in) {
    ChunkedFormat format;
    // Only what came since the last look is searched: a long line is not searched again and again.
    auto scanned = std::make_shared<std::size_t>(0);
    format.cut = [scanned](std::string_view text, bool atEnd) -> std::size_t {
        if (atEnd) {
            *scanned = 0;
            return text.size();
        }
        const std::size_t from = std::min(*scanned, text.size());
        const void* last = ::memrchr(text.data() + from, '\n', text.size() - from);
        if (last == nullptr) {
            *scanned = text.size();
            return 0;
        }
        const std::size_t cut =
            static_cast<std::size_t>(static_cast<const char*>(last) - text.data()) + 1;
        *scanned = text.size() - cut;
        return cut;
    };
    format.restart = [scanned] { *scanned = 0; };
    format.passOver = true;
    format.serial = run.serial;
    format.convert = [&run](std::string_view text, formats::ConvertedText& result, std::any&) {
        const auto lines = [&run](std::string_view part, formats::ConvertedText& into) {
            formats::convertNmeaLines(part, 0, run.transform, into);
        };
        lines(text, result);
        if (run.online)
            keepBeforeUnanswered(text, result, lines);
    };
    if (run.online)
        format.stopReason = std::string(OnlineConverter::kStopReason);
    return tookChunks(run, runChunked(in, {}, 1, format, run.out, run.report, run.progress));
}

// An NMEA log as a CSV of its fixes: epochs span lines, so it is read in order.
class FixCsvRun {
public:
    FixCsvRun(Run& run, InputFile& in)
        : run_(run)
        , in_(in)
        , output_(run.out)
        , writer_(run.transform, run.style,
                  [this](std::string_view piece) { output_.add(piece); }) {}

    // False when the run stopped.
    bool convert() {
        for (bool atEnd = false; !atEnd;) {
            auto got = in_.readInto(pending_, 1 << 20);
            if (!got) {
                run_.report.error(got.error());
                return false;
            }
            atEnd = *got == 0;
            run_.progress.advance(*got, 0);
            if (!addLines(atEnd) || (!atEnd && !in_.readyNow() && !writeHeld()))
                return false;
            if (pending_.size() > (64u << 20)) {
                run_.report.error(in_.name() + ": a line longer than 64 MiB");
                return false;
            }
        }
        return refused(writer_.finish()) && flushed();
    }

private:
    // The whole lines that have come (with `atEnd`, the last one without its line break too).
    bool addLines(bool atEnd) {
        std::size_t pos = 0;
        for (;;) {
            const auto nl = pending_.find('\n', pos);
            if (nl == std::string::npos && !(atEnd && pos < pending_.size()))
                break;
            const std::size_t end = nl == std::string::npos ? pending_.size() : nl;
            std::string_view line(pending_.data() + pos, end - pos);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (auto bad = writer_.addLine(line, number_); bad)
                if (!run_.report.bad(in_.name(), {number_, *bad}))
                    return false;
            if (!refused(writer_.takeRefused()))
                return false;
            ++number_;
            pos = nl == std::string::npos ? pending_.size() : nl + 1;
        }
        pending_.erase(0, pos);
        return true;
    }

    // A stream's rows go out as its epochs come, not a mebibyte later.
    bool writeHeld() {
        writer_.writeHeld();
        if (!refused(writer_.takeRefused()))
            return false;
        output_.flush();
        return true;
    }

    // The fixes the service refused: false once one stops the run.
    bool refused(const std::vector<formats::BadRecord>& bad) {
        for (const auto& b : bad) {
            if (run_.online && b.reason.starts_with(OnlineConverter::kStopReason)) {
                // The rows before it are the ones the service answered: they are kept, unless
                // writing them failed.
                run_.serviceStopped = flushed();
                return false;
            }
            if (!run_.report.bad(in_.name(), b))
                return false;
        }
        return true;
    }

    // Everything gathered written; false, reported, when writing failed.
    bool flushed() {
        if (!output_.finish(run_.report))
            return false;
        run_.written += writer_.rows();
        return true;
    }

    Run& run_;
    InputFile& in_;
    GatheredOutput output_;
    formats::NmeaFixCsvWriter writer_;
    std::string pending_;
    std::uint64_t number_ = 1;
};

bool convertNmeaFixes(Run& run, InputFile& in) {
    return FixCsvRun(run, in).convert();
}

// GeoJSON read whole: a document that is not a FeatureCollection (a Feature, a geometry), or a
// collection whose "type" comes after its features, so that only the whole says what it is.
// `peeked` bytes wait in `in` from the look for a collection's head.
bool convertWholeGeoJson(Run& run, InputFile& in, std::size_t peeked) {
    std::string document;
    if (in.size() > 0)
        document.reserve(static_cast<std::size_t>(in.size()) + formats::kGeoJsonPadding);
    for (;;) {
        auto got = in.readInto(document, std::max<std::size_t>(1 << 20, peeked));
        if (!got) {
            run.report.error(got.error());
            return false;
        }
        if (*got == 0)
            break;
        run.progress.advance(*got, 0);
    }
    if (document.find_first_not_of(" \t\r\n") == std::string::npos)
        return true; // an empty file
    GatheredOutput output(run.out);
    auto result = formats::convertGeoJson(document, run.transform, run.style, run.options.skipBad,
                                          [&](std::string_view piece) { output.add(piece); });
    output.flush();
    for (const auto& bad : result.bad)
        if (!run.report.bad(in.name(), bad) || result.fatal)
            return false;
    if (output.error()) {
        run.report.error(*output.error());
        return false;
    }
    run.written += result.records - result.bad.size();
    return true;
}

// Reads into `pending` past the bytes of the collection's head, which the look for it has seen
// already, and leaves what follows them.
bool readPastHead(Run& run, InputFile& in, const formats::CollectionHead& head,
                  std::string& pending) {
    while (pending.size() < head.text.size()) {
        auto got = in.readInto(pending, std::max<std::size_t>(1 << 20, head.text.size()));
        if (!got) {
            run.report.error(got.error());
            return false;
        }
        if (*got == 0) {
            run.report.error(in.name() + ": changed while it was read");
            return false;
        }
    }
    pending.erase(0, head.text.size());
    return true;
}

// A converted run of features joined to those before it, in order; the survey pass keeps no text
// and leaves the left-out features to the pass that writes. False when the run must stop.
bool placeFeatureRun(const Run& run, formats::FeatureRunJoiner& joiner,
                     const formats::RunLayout& layout, bool survey,
                     formats::ConvertedText& result) {
    joiner.place(layout, result.text);
    if (survey) {
        result.text.clear();
        if (run.options.skipBad && !layout.fatal)
            result.bad.clear();
    }
    return !layout.fatal;
}

// One pass over a FeatureCollection: its head, then runs of whole features through the
// pipeline, the tail last. The survey pass writes nothing and reports only what stops the run;
// both leave the extent of the kept features in `extent`, the head is written with it.
bool streamFeatureCollection(Run& run, InputFile& in, const formats::CollectionHead& head,
                             bool survey, formats::Extent& extent, Progress& progress) {
    std::string pending;
    if (!readPastHead(run, in, head, pending))
        return false;
    if (!survey) {
        if (!put(run, formats::placedHead(head, extent, run.style)))
            return false;
        progress.advance(head.text.size(), 0);
    }
    formats::FeatureCutter cutter;
    formats::FeatureRunJoiner joiner(run.style);
    std::uint64_t lines = 1 + head.lines;
    ChunkedFormat format;
    format.cut = [&cutter](std::string_view text, bool atEnd) { return cutter.cut(text, atEnd); };
    format.serial = run.serial;
    format.convert = [&](std::string_view text, formats::ConvertedText& result, std::any& state) {
        formats::convertFeatureRun(text, head, run.transform, run.style, result,
                                   state.emplace<formats::RunLayout>());
    };
    format.place = [&](std::string_view, formats::ConvertedText& result, std::any& state) {
        const auto* layout = std::any_cast<formats::RunLayout>(&state);
        if (!layout)
            return false; // not converted: the run is stopping
        lines += result.lines;
        return placeFeatureRun(run, joiner, *layout, survey, result);
    };
    const ChunkRun done =
        runChunked(in, std::move(pending), 1 + head.lines, format, run.out, run.report, progress);
    if (done.stopped)
        return false;
    if (!joiner.closed()) {
        run.report.bad(in.name(),
                       {lines, "not valid GeoJSON (the document ends inside its \"features\")"});
        return false;
    }
    if (!survey)
        run.written += done.written;
    extent = joiner.extent();
    return true;
}

// GeoJSON: a FeatureCollection is streamed feature by feature, so memory stays flat whatever its
// size; anything else is read whole. A collection bbox before the features needs the extent of
// all of them before the first is written: the file is then read twice, a pipe through a spooled
// copy, as GPX bounds are (a bbox after the features gets the extent as the tail is written).
bool convertGeoJsonFile(Run& run, InputFile& in) {
    // The head of a collection is small; a document that is no collection shows it early.
    constexpr std::size_t kLongestHead = 64u << 20;
    formats::CollectionHead head;
    formats::BadRecord bad;
    formats::HeadFound found = formats::HeadFound::More;
    std::size_t peeked = 0;
    for (std::size_t want = 1 << 16; found == formats::HeadFound::More; want *= 2) {
        auto bytes = in.peek(want);
        if (!bytes) {
            run.report.error(bytes.error());
            return false;
        }
        peeked = bytes->size();
        found = formats::findCollectionHead(*bytes, bytes->size() < want, head, bad);
        if (found == formats::HeadFound::More && want >= kLongestHead)
            found = formats::HeadFound::Whole;
    }
    if (found == formats::HeadFound::Bad) {
        run.report.bad(in.name(), bad);
        return false;
    }
    if (found != formats::HeadFound::Collection)
        return convertWholeGeoJson(run, in, peeked);
    formats::Extent extent;
    if (head.bbox.empty() || run.readOnly)
        return streamFeatureCollection(run, in, head, false, extent, run.progress);
    if (!succeeded(run.report, in.makeRereadable()))
        return false;
    Progress silent(false, 0);
    if (!streamFeatureCollection(run, in, head, true, extent, silent))
        return false;
    if (!succeeded(run.report, in.rewind()))
        return false;
    return streamFeatureCollection(run, in, head, false, extent, run.progress);
}

// One pass of an XML track's converter over the whole input; the bytes read count for the
// progress when `counted`. False, reported, when reading fails.
bool feedXml(Run& run, InputFile& in, formats::XmlTrackConverter& converter, bool counted) {
    std::string block;
    for (;;) {
        block.clear();
        auto got = in.readInto(block, 1 << 20);
        if (!got) {
            run.report.error(got.error());
            return false;
        }
        if (counted)
            run.progress.advance(*got, 0);
        if (!converter.feed(block, *got == 0) || *got == 0)
            return true;
    }
}

// What the first pass found: the bad records, and what was left unconverted. False when the run
// stops.
bool reportXmlFindings(Run& run, InputFile& in, const formats::XmlOutcome& found) {
    for (const auto& bad : found.bad)
        if (!run.report.bad(in.name(), bad) || found.fatal)
            return false;
    for (const auto& left : found.unconverted)
        run.report.warning(in.name(), describe(left));
    return true;
}

// GPX and KML: streamed twice, since a GPX bounds element precedes the points it bounds. The
// first pass finds the bad records and the extent and writes nothing.
bool convertXmlFile(Run& run, InputFile& in, formats::XmlKind kind) {
    if (!succeeded(run.report, in.makeRereadable()))
        return false;
    formats::XmlTrackConverter first(kind, run.transform, run.style, run.options.skipBad,
                                     std::nullopt, [](std::string_view) {});
    if (!feedXml(run, in, first, false))
        return false;
    const formats::XmlOutcome found = first.outcome();
    if (!reportXmlFindings(run, in, found))
        return false;
    if (run.readOnly)
        return true;
    if (!succeeded(run.report, in.rewind()))
        return false;
    GatheredOutput output(run.out);
    formats::XmlTrackConverter second(kind, run.transform, run.style, run.options.skipBad,
                                      found.extent,
                                      [&](std::string_view piece) { output.add(piece); });
    if (!feedXml(run, in, second, true) || !output.finish(run.report))
        return false;
    run.written += second.outcome().records - second.outcome().bad.size();
    return true;
}

// --output-format: a folder of one's own for a copy of an input that the track reader must find
// by name (standard input, or a file whose name says another format than it is read as).
class TrackCopy {
public:
    ~TrackCopy() {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    // The path of the copy, named for `format`.
    std::expected<std::string, std::string> make(InputFile& in, FileFormat format) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        std::string pattern = base + "/corlune-convert-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected(in.name() + ": cannot keep a copy in " + base + ": " +
                                   std::strerror(errno));
        folder_ = pattern;
        const std::string path = folder_ + "/input." + formatName(format);
        std::ofstream copy(path, std::ios::binary);
        std::string block;
        for (;;) {
            block.clear();
            auto got = in.readInto(block, 1 << 20);
            if (!got)
                return std::unexpected(got.error());
            if (*got == 0)
                break;
            copy.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        copy.close();
        if (!copy)
            return std::unexpected(in.name() + ": cannot keep a copy in " + folder_);
        return path;
    }

private:
    std::string folder_;
};

// Each shape of a track file read (each ring of a polygon) as a segment of one track, named for
// the input.
formats::RecordedTrack recordedTrack(const formats::TrackFile& track, const std::string& input) {
    formats::RecordedTrack recorded;
    recorded.name = input == "stdin" ? "stdin" : std::filesystem::path(input).stem();
    for (const auto& shape : track.shapes)
        for (const auto& ring : shape.rings) {
            auto& segment = recorded.segments.emplace_back();
            for (const auto& p : ring) {
                formats::RecordedPoint point;
                point.longitude = p.x;
                point.latitude = p.y;
                segment.push_back(point);
            }
        }
    return recorded;
}

// The input read whole by the reader of dropped track files, from a copy where its name does not
// say its format; its warnings reported. Nothing, reported, when it cannot be read.
std::optional<formats::TrackFile> readTrack(Run& run, InputFile& in, FileFormat input) {
    TrackCopy copy;
    std::string path = in.name();
    if (in.name() == "stdin" || formats::formatFromName(in.name()) != input) {
        auto made = copy.make(in, input);
        if (!made) {
            run.report.error(made.error());
            return std::nullopt;
        }
        path = std::move(*made);
    }
    const formats::TrackFileLimits limits{std::numeric_limits<std::size_t>::max(),
                                          std::numeric_limits<std::uint64_t>::max()};
    auto track = formats::readTrackFile(path, run.transform, limits);
    if (!track) {
        std::string message = track.error().message;
        if (message.starts_with(path))
            message.replace(0, path.size(), in.name());
        run.report.error(message);
        return std::nullopt;
    }
    for (const auto& warning : track->warnings)
        run.report.warning(in.name(), warning);
    return std::move(*track);
}

// --output-format: the input read whole by the reader of dropped track files, each of its shapes
// (each ring of a polygon) a segment of one track named for the input, written by the track
// writers. False when the run stopped.
bool convertTrack(Run& run, InputFile& in, FileFormat input, FileFormat written) {
    const auto track = readTrack(run, in, input);
    if (!track)
        return false;
    const auto kind = written == FileFormat::GeoJson ? formats::TrackExportFormat::GeoJson
                      : written == FileFormat::Gpx   ? formats::TrackExportFormat::Gpx
                      : written == FileFormat::Kml   ? formats::TrackExportFormat::Kml
                                                     : formats::TrackExportFormat::Csv;
    formats::TrackExportOptions options;
    // The track writers name a datum other than WGS-84 in the file.
    if (run.options.to != geodesy::Datum::Wgs84)
        options.otherDatum = geodesy::datumLabel(run.options.to);
    std::ostringstream text;
    formats::writeTrack(text, recordedTrack(*track, in.name()), kind, options);
    run.progress.advance(static_cast<std::uint64_t>(std::max<std::int64_t>(in.size(), 0)), 0);
    if (!put(run, text.view()))
        return false;
    run.written += track->points.size();
    return true;
}

// One input in its format, into the run's output; false when the run stopped.
bool convertInput(Run& run, InputFile& in, FileFormat kind, const OutputPlan& plan,
                  ReadOnlyRun* readOnly) {
    if (plan.how == Writing::Track)
        return convertTrack(run, in, kind, plan.written);
    if (kind == FileFormat::GeoJson)
        return convertGeoJsonFile(run, in);
    if (kind == FileFormat::Gpx)
        return convertXmlFile(run, in, formats::XmlKind::Gpx);
    if (kind == FileFormat::Kml)
        return convertXmlFile(run, in, formats::XmlKind::Kml);
    if (kind == FileFormat::Nmea && readOnly)
        return readOnly->nmeaLog(in, run.report, run.progress);
    if (kind == FileFormat::Nmea)
        return plan.how == Writing::FixCsv ? convertNmeaFixes(run, in) : convertNmeaLog(run, in);
    return convertCsv(run, in, kind);
}

// The first pass of askOnlineFirst: every input read as the conversion reads it, its positions
// collected in the inputs' order, nothing written or shown. Where it fails, the input is read
// once more to report why. The exit code when the run ends here.
std::optional<int> collectPositions(Run& run, std::vector<InputFile>& files,
                                    const std::vector<FileFormat>& kinds, const OutputPlan& plan,
                                    OnlineAnswers& answers) {
    auto sink = OutputTarget::open("/dev/null");
    if (!sink) {
        run.report.error(sink.error());
        return ExitBadInput;
    }
    Progress silent(false, 0);
    Report quiet(run.options.skipBad, false);
    // Serial: the positions are collected in the inputs' order.
    auto pass = [&](Report& report) {
        return Run{.options = run.options,
                   .transform = answers.collector(),
                   .style = run.style,
                   .out = *sink,
                   .report = report,
                   .progress = silent,
                   .serial = true,
                   .readOnly = true,
                   .online = run.online};
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!succeeded(run.report, files[i].makeRereadable()))
            return ExitBadInput;
        Run collect = pass(quiet);
        if (convertInput(collect, files[i], kinds[i], plan, nullptr)) {
            if (!succeeded(run.report, files[i].rewind()))
                return ExitBadInput;
            continue;
        }
        if (succeeded(run.report, files[i].rewind())) {
            Run shown = pass(run.report);
            convertInput(shown, files[i], kinds[i], plan, nullptr);
        }
        if (run.out.isFile())
            run.report.error(run.out.name() + " not written");
        return ExitBadInput;
    }
    return std::nullopt;
}

// The collected positions asked of the service, 100 a request. The exit code when the service
// stopped before the answers make a whole document of `kind`.
std::optional<int> askCollected(Run& run, const std::vector<InputFile>& files, FileFormat kind,
                                const OnlineConverter& online, OnlineAnswers& answers) {
    // The requests take the run's time: their progress is shown as a share of the inputs.
    std::int64_t bytes = 0;
    for (const auto& file : files)
        bytes += std::max<std::int64_t>(file.size(), 0);
    Progress asking(progressWanted(run.options.quiet), bytes);
    std::uint64_t shown = 0, answered = 0;
    const bool complete = answers.ask([&](std::size_t now) {
        const auto share = static_cast<std::uint64_t>(
            static_cast<double>(bytes) * now / std::max<std::size_t>(answers.positions(), 1));
        asking.advance(share - shown, now - answered);
        shown = share;
        answered = now;
    });
    asking.finish();
    // A log's lines stand alone: those before the first position left unanswered are written.
    if (complete || kind == FileFormat::Nmea)
        return std::nullopt;
    run.report.error(std::string(OnlineConverter::kStopReason) + ": " + *online.stopped() + ". " +
                     std::to_string(answers.answered()) + " of " +
                     std::to_string(answers.positions()) + " positions converted; nothing " +
                     "written to " + run.out.name() + " (part of a " + formatName(kind) +
                     " document is no valid file): run the same command again once the "
                     "service answers");
    return ExitService;
}

// Online, any format but CSV and TSV: every position is asked of the service before anything is
// written, once, however many passes the format's writer makes (GPX bounds and a GeoJSON bbox
// come before the points they bound) and however often the position comes. A first pass over
// the inputs collects the positions; then they are asked; the conversion proper takes the
// answers from the table. Where the first pass fails, the service is never asked. Returns the
// exit code when the run ends here.
std::optional<int> askOnlineFirst(Run& run, std::vector<InputFile>& files,
                                  const std::vector<FileFormat>& kinds, const OutputPlan& plan,
                                  const OnlineConverter& online, OnlineAnswers& answers) {
    if (auto ended = collectPositions(run, files, kinds, plan, answers))
        return ended;
    if (auto ended = askCollected(run, files, kinds[0], online, answers))
        return ended;
    run.transform = answers.answers();
    return std::nullopt;
}

// -o FOLDER: where each input's output goes, the input's base name with the written format's
// extension; a message when two inputs would share one, or an output would replace its input.
std::expected<std::vector<std::string>, std::string>
folderTargets(const std::string& folder, const std::vector<InputFile>& files, FileFormat written) {
    namespace fs = std::filesystem;
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].name() == "stdin")
            return std::unexpected(std::string("standard input has no name to give its output in " +
                                               folder + "; name the input, or give -o FILE"));
        const std::string target = (fs::path(folder) / fs::path(files[i].name()).stem()).string() +
                                   "." + formatName(written);
        for (std::size_t k = 0; k < i; ++k)
            if (targets[k] == target)
                return std::unexpected(files[k].name() + " and " + files[i].name() +
                                       " would both be written to " + target +
                                       "; convert them into different folders");
        std::error_code error;
        if (fs::equivalent(files[i].name(), target, error))
            return std::unexpected(target + " would replace its own input " + files[i].name() +
                                   "; give -o another folder");
        targets.push_back(target);
    }
    return targets;
}

// The inputs of a run, opened, with their formats.
struct Inputs {
    std::vector<InputFile> files;
    std::vector<FileFormat> kinds;
    std::int64_t total = 0; // their bytes, -1 when one is a pipe
};

bool isRecords(FileFormat kind) {
    return kind == FileFormat::Csv || kind == FileFormat::Tsv;
}

// What each input of -o FOLDER is converted with.
struct FolderRun {
    const Options& options;
    const formats::PointTransform& transform;
    formats::NumberStyle style;
    Report& report;
    Progress& progress;
};

// One input of -o FOLDER into its own file `target`: the records written, or nothing, reported,
// when the file is not written.
std::optional<std::uint64_t> convertIntoFile(const FolderRun& folder, InputFile& in,
                                             FileFormat kind, const OutputPlan& plan,
                                             const std::string& target) {
    auto out = OutputTarget::open(target);
    if (!out) {
        folder.report.error(out.error());
        return std::nullopt;
    }
    Run run{.options = folder.options,
            .transform = folder.transform,
            .style = folder.style,
            .out = *out,
            .report = folder.report,
            .progress = folder.progress};
    if (!convertInput(run, in, kind, plan, nullptr)) {
        folder.report.error(out->name() + " not written");
        return std::nullopt;
    }
    if (auto ok = out->commit(); !ok) {
        folder.report.error(ok.error());
        return std::nullopt;
    }
    return run.written;
}

// -o FOLDER: every input into its own file there, each written beside and renamed as -o FILE
// is. A file that fails leaves its output as it was and the others are still converted; the
// exit status is that of the first failure.
int convertIntoFolder(const Options& options, Inputs& inputs, const OutputPlan& plan,
                      const formats::PointTransform& transform, Report& report) {
    auto targets = folderTargets(options.output, inputs.files, plan.written);
    if (!targets) {
        report.error(targets.error());
        return ExitUsage;
    }
    Progress progress(progressWanted(options.quiet), inputs.total);
    const FolderRun folder{
        options, transform,
        formats::NumberStyle{options.precision.value_or(defaultPrecision(options.to))}, report,
        progress};
    std::uint64_t written = 0;
    int code = ExitOk;
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        const auto done =
            convertIntoFile(folder, inputs.files[i], inputs.kinds[i], plan, (*targets)[i]);
        if (!done)
            code = ExitBadInput;
        written += done.value_or(0);
    }
    progress.finish();
    if (code == ExitOk)
        report.summary(written);
    return code;
}

// --online: the service's converter, everything checked before the first request: the pair, the
// key, the host.
std::expected<std::unique_ptr<OnlineConverter>, std::string> makeOnline(const Options& options) {
    auto pair = geoconvPair(geodesy::datumName(options.from), geodesy::datumName(options.to));
    if (!pair)
        return std::unexpected(pair.error());
    auto settings = readOnlineSettings();
    if (!settings)
        return std::unexpected(settings.error());
    settings->qps = options.qps;
    settings->timeout = std::chrono::milliseconds(static_cast<long>(options.timeout * 1000));
    return std::make_unique<OnlineConverter>(*settings, *pair);
}

// How the run converts positions: through the service (`online` is then set), else by the
// engine, or as a read-only run asks.
std::expected<formats::PointTransform, std::string>
makeTransform(const Options& options, ReadOnlyRun* readOnly,
              std::unique_ptr<OnlineConverter>& online) {
    if (!options.online) {
        if (!options.resume.empty())
            return std::unexpected(std::string("--continue takes up a run of --online"));
        return readOnly ? readOnly->transform
                        : engineTransform(options.from, options.to, options.model);
    }
    auto made = makeOnline(options);
    if (!made)
        return std::unexpected(made.error());
    online = std::move(*made);
    return formats::PointTransform(
        [converter = online.get()](std::span<formats::Point> points,
                                   std::vector<formats::Refusal>& refused) {
            converter->convert(points, refused);
        });
}

// An input's format: --input-format's, else its name's, else its first line's. A workbook or
// other binary file is named for what it is, not read as records.
std::expected<FileFormat, std::string> inputFormat(InputFile& file, const std::string& path,
                                                   const Options& options) {
    std::optional<FileFormat> kind = options.format;
    if (!kind && path != "-")
        kind = formatFromName(path);
    if (!kind) {
        // From the first line: a stream's first records go out before its next ones come.
        auto head = file.peekUntil(4096, formats::formatKnownFrom);
        if (!head)
            return std::unexpected(head.error());
        kind = formatFromBytes(*head);
    }
    if (!isRecords(*kind))
        return *kind;
    auto head = file.peekArrived(4096);
    if (!head)
        return std::unexpected(head.error());
    if (auto why = formats::whyNotText(*head))
        return std::unexpected(file.name() + ": " + *why);
    return *kind;
}

// Every input opened first: a missing file stops the run before anything is written. The exit
// code, reported, when one cannot be.
std::expected<Inputs, int> openInputs(const Options& options, Report& report) {
    std::vector<std::string> paths = options.inputs;
    if (paths.empty())
        paths.push_back("-");
    if (std::ranges::count(paths, "-") > 1) {
        report.error("standard input (-) may be named only once");
        return std::unexpected(ExitUsage);
    }
    Inputs inputs;
    for (const auto& path : paths) {
        auto file = InputFile::open(path);
        auto kind = file ? inputFormat(*file, path, options)
                         : std::expected<FileFormat, std::string>(std::unexpect, file.error());
        if (!kind) {
            report.error(kind.error());
            return std::unexpected(ExitBadInput);
        }
        inputs.total = file->size() >= 0 && inputs.total >= 0 ? inputs.total + file->size() : -1;
        inputs.files.push_back(std::move(*file));
        inputs.kinds.push_back(*kind);
    }
    return inputs;
}

// Why the inputs cannot be converted together as the options ask (-o FOLDER when `toFolder`).
std::optional<std::string> whyNotTogether(const Options& options, const Inputs& inputs,
                                          bool toFolder) {
    const FileFormat kind = inputs.kinds[0];
    const auto& files = inputs.files;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (inputs.kinds[i] != kind)
            return "all inputs must have one format: " + files[0].name() + " is " +
                   formatName(kind) + ", " + files[i].name() + " is " + formatName(inputs.kinds[i]);
    if (!options.resume.empty() && !isRecords(kind))
        return "--continue takes up CSV and TSV only; " + files[0].name() + " is " +
               formatName(kind) + ": run the command again without it";
    if (!options.resume.empty() && files.size() > 1)
        return "--continue takes up one input file";
    if (toFolder && options.online)
        return "--online writes one output; give -o FILE, not the folder " + options.output;
    if (!toFolder && files.size() > 1 &&
        (kind == FileFormat::GeoJson || kind == FileFormat::Gpx || kind == FileFormat::Kml))
        return "one " + formatName(kind) +
               " file at a time: two documents do not make one; give -o FOLDER to write each to "
               "its own file there";
    return std::nullopt;
}

// What is written, and that -o's name does not say another format.
std::expected<OutputPlan, std::string> planRun(const Options& options, const Inputs& inputs,
                                               bool toFolder) {
    auto plan = planOutput(inputs.kinds[0], options);
    if (!plan)
        return plan;
    if (auto why = toFolder ? std::nullopt : outputNameDisagrees(options.output, plan->written))
        return std::unexpected(*why);
    if (plan->how == Writing::Track && options.online)
        return std::unexpected("--online rewrites the positions of a file in its own format; "
                               "leave out --output-format " +
                               formatName(plan->written));
    if (plan->how == Writing::Track && inputs.files.size() > 1 && !toFolder)
        return std::unexpected("--output-format " + formatName(plan->written) +
                               ": one input file at a time; give -o FOLDER to write each to its "
                               "own file there");
    return plan;
}

// A run the service stopped: nothing converted is lost, what it answered is written, and the
// message says how to convert the rest.
int endStoppedByService(const Run& run, OutputTarget& out, bool records,
                        const OnlineConverter& online) {
    const bool toFile = out.isFile();
    if (auto committed = out.commit(); !committed) {
        run.report.error(committed.error());
        return ExitBadInput;
    }
    const std::uint64_t total = run.written + run.resumed;
    const std::string rest =
        records ? "; to convert the rest, run the same command with --continue " +
                      (toFile ? out.name() : std::string("FILE (the output so far)")) +
                      " and another -o"
                : std::string("; the rest is not converted (--continue takes up CSV and "
                              "TSV only)");
    run.report.error(std::string(OnlineConverter::kStopReason) + ": " + *online.stopped() + ". " +
                     std::to_string(total) + " record" + (total == 1 ? "" : "s") +
                     " converted and written to " + out.name() + rest);
    return ExitService;
}

// Each input in turn into the run's output: the exit code when one stops the run.
std::optional<int> convertEach(Run& run, Inputs& inputs, const OutputPlan& plan,
                               ReadOnlyRun* readOnly) {
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        if (convertInput(run, inputs.files[i], inputs.kinds[i], plan, readOnly))
            continue;
        run.progress.finish();
        if (run.serviceStopped)
            return endStoppedByService(run, run.out, isRecords(inputs.kinds[0]), *run.online);
        if (run.out.isFile())
            run.report.error(run.out.name() + " not written");
        return ExitBadInput;
    }
    return std::nullopt;
}

// Every input into one output: -o FILE, standard output, or nothing for a read-only run.
int convertIntoOne(const Options& options, Inputs& inputs, const OutputPlan& plan,
                   const formats::PointTransform& transform, OnlineConverter* online,
                   ReadOnlyRun* readOnly, Report& report) {
    auto out = OutputTarget::open(readOnly ? "/dev/null" : options.output);
    if (!out) {
        report.error(out.error());
        return ExitBadInput;
    }
    Progress progress(progressWanted(options.quiet), inputs.total);
    Run run{.options = options,
            .transform = transform,
            .style = {options.precision.value_or(defaultPrecision(options.to))},
            .out = *out,
            .report = report,
            .progress = progress,
            .serial = options.online,
            .readOnly = readOnly != nullptr,
            .online = online};
    const bool records = isRecords(inputs.kinds[0]);
    std::optional<OnlineAnswers> answers;
    if (online && !records) {
        answers.emplace(*online);
        if (auto ended = askOnlineFirst(run, inputs.files, inputs.kinds, plan, *online, *answers))
            return *ended;
        progress.restart();
    }
    if (auto stopped = convertEach(run, inputs, plan, readOnly))
        return *stopped;
    progress.finish();
    if (readOnly)
        readOnly->badRecords = report.badCount();
    if (auto ok = out->commit(); !ok) {
        report.error(ok.error());
        return ExitBadInput;
    }
    if (!readOnly)
        report.summary(run.written);
    return ExitOk;
}

} // namespace

int runConversion(const Options& options, ReadOnlyRun* readOnly) {
    Report report(options.skipBad);
    std::unique_ptr<OnlineConverter> online;
    const auto transform = makeTransform(options, readOnly, online);
    if (!transform) {
        report.error(transform.error());
        return ExitUsage;
    }
    auto inputs = openInputs(options, report);
    if (!inputs)
        return inputs.error();
    // -o FOLDER: each input to its own file there.
    const bool toFolder =
        !readOnly && !options.output.empty() && std::filesystem::is_directory(options.output);
    std::expected<OutputPlan, std::string> plan = OutputPlan{inputs->kinds[0], Writing::Rewritten};
    if (auto why = whyNotTogether(options, *inputs, toFolder))
        plan = std::unexpected(*why);
    else if (!readOnly)
        plan = planRun(options, *inputs, toFolder);
    if (!plan) {
        report.error(plan.error());
        return ExitUsage;
    }
    if (toFolder)
        return convertIntoFolder(options, *inputs, *plan, *transform, report);
    return convertIntoOne(options, *inputs, *plan, *transform, online.get(), readOnly, report);
}

} // namespace corlune::cli
