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
    std::optional<std::string> firstHeader; // CSV: the header the output carries
    std::string firstHeaderFile;
    bool serial = false; // online: one chunk at a time, in order
    bool serviceStopped = false;
    std::uint64_t resumed = 0; // records taken from --continue's file
    bool readOnly = false;     // nothing is written: one pass reads every position
    const OnlineConverter* online = nullptr;
};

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

std::string withoutLineEnd(std::string_view record) {
    record.remove_prefix(formats::byteOrderMark(record));
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.remove_suffix(1);
    return std::string(record);
}

bool isBlankLine(std::string_view record) {
    return record == "\n" || record == "\r\n";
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
    // Leaves in `pending` what follows the records taken.
    void finish() {
        pending_.erase(0, at_);
        at_ = 0;
    }

private:
    InputFile& in_;
    std::string& pending_;
    formats::CsvCutter cutter_;
    std::size_t at_ = 0;
    bool atEnd_ = false;
};

// Takes the records of the stopped run's output `done` (after its header) as the first records
// of the input, once each is seen to be the conversion of the input's record in its place: every
// byte but the two coordinate fields the same, and the position where the service's answer may
// be for the input's. Input records that the run would have left out as bad are passed over with
// --skip-bad. Updates `firstLine` to the line after them.
bool takeUpResumed(Run& run, InputFile& in, std::string& pending, char delimiter,
                   const formats::CsvColumns& columns, std::string_view done,
                   std::uint64_t doneLine, std::uint64_t& firstLine) {
    RecordReader input(in, pending, delimiter);
    std::uint64_t resumed = 0;
    for (std::size_t pos = 0; pos < done.size();) {
        const std::size_t end = formats::csvRecordEnd(done, pos, delimiter).value_or(done.size());
        const std::string_view converted = done.substr(pos, end - pos);
        pos = end;
        const std::uint64_t convertedLine = doneLine;
        doneLine +=
            static_cast<std::uint64_t>(std::count(converted.begin(), converted.end(), '\n'));
        if (isBlankLine(converted))
            continue;
        for (;;) {
            auto record = input.next();
            if (!record) {
                run.report.bad(in.name(), {firstLine, record.error()});
                return false;
            }
            if (!*record) {
                run.report.error(run.options.resume + " holds more records than " + in.name());
                return false;
            }
            const std::string_view original = **record;
            const std::uint64_t line = firstLine;
            firstLine +=
                static_cast<std::uint64_t>(std::count(original.begin(), original.end(), '\n'));
            if (isBlankLine(original))
                continue;
            const auto asked = formats::csvRecordPosition(original, delimiter, columns);
            std::string differs;
            if (!asked) {
                // The stopped run left a bad record out with --skip-bad, else it stopped there.
                if (run.options.skipBad)
                    continue;
                differs = "that record is bad";
            } else if (!formats::csvRecordsDifferOnlyInPosition(original, converted, delimiter,
                                                                columns)) {
                differs = "the fields other than the coordinates differ";
            } else if (const auto answer =
                           formats::csvRecordPosition(converted, delimiter, columns);
                       !answer) {
                differs = "its coordinates are not numbers";
            } else if (auto wrong = run.online->implausible(*asked, *answer)) {
                differs = std::move(*wrong);
            }
            if (!differs.empty()) {
                run.report.error(run.options.resume + ":" + std::to_string(convertedLine) +
                                 ": not converted from " + in.name() + ":" + std::to_string(line) +
                                 ": " + differs);
                return false;
            }
            ++resumed;
            break;
        }
    }
    input.finish();
    run.resumed = resumed;
    return true;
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

// False when the run stopped.
bool convertCsv(Run& run, InputFile& in, FileFormat kind) {
    std::string pending;
    std::uint64_t firstLine = 1;
    char delimiter = kind == FileFormat::Tsv ? '\t' : ',';
    if (run.options.delimiter) {
        delimiter = *run.options.delimiter;
    } else if (kind == FileFormat::Csv) {
        if (auto ok = readFirstLine(in, pending); !ok) {
            run.report.error(ok.error());
            return false;
        }
        delimiter =
            formats::csvDelimiterOf(std::string_view(pending).substr(0, pending.find('\n')));
    }
    std::optional<formats::ColumnChoice> choice;
    if (run.options.columns) {
        auto parsed = formats::parseColumnChoice(*run.options.columns);
        if (!parsed) {
            run.report.error(parsed.error());
            return false;
        }
        choice = *parsed;
    }
    // Columns chosen by number, which a first line of numbers may be a record for.
    std::optional<formats::CsvColumns> numbered;
    if (choice)
        if (auto found = formats::findCsvColumns(std::string_view(), delimiter, choice))
            numbered = *found;
    formats::CsvColumns columns;
    bool headerless = run.options.noHeader;
    if (run.options.noHeader && choice) {
        if (!numbered) {
            run.report.error(
                "--no-header: " +
                formats::findCsvColumns(std::string_view(), delimiter, choice).error());
            return false;
        }
        columns = *numbered;
    } else {
        RecordReader reader(in, pending, delimiter);
        auto first = reader.next();
        if (!first) {
            if (run.options.noHeader) {
                // Left to the pipeline, which names the record's fault on its line.
            } else if (pending.size() > (64u << 20)) {
                run.report.bad(in.name(), {1, first.error() + " (the header)"});
                return false;
            } else {
                run.report.error(first.error());
                return false;
            }
        } else if (!*first) {
            return true; // an empty file
        }
        const std::string header = first && *first ? std::string(**first) : std::string();
        formats::CsvHeadRules rules{choice, std::nullopt, run.options.noHeader};
        if (run.options.encoding != "auto")
            rules.encoding = run.options.encoding == "gb18030" ? formats::TextEncoding::Gb18030
                                                               : formats::TextEncoding::Utf8;
        const auto head = formats::readCsvHead(header, delimiter, rules);
        if (!head) {
            run.report.bad(in.name(), {1, head.error()});
            return false;
        }
        columns = head->columns;
        headerless = head->headerless;
        const bool gb18030 = head->gb18030;
        if (header.size() > (64u << 20)) {
            run.report.bad(in.name(), {1, "a header longer than 64 MiB"});
            return false;
        }
        if (gb18030)
            run.report.note(in.name(), "read as GB 18030 (GBK), not UTF-8; its bytes are "
                                       "written as they came");
        if (!headerless)
            reader.finish();
        const std::optional<std::string> shown =
            headerless ? std::nullopt : std::optional(withoutLineEnd(header));
        if (run.firstHeaderFile.empty()) {
            run.firstHeader = shown;
            run.firstHeaderFile = in.name();
            if (!headerless)
                if (auto ok = run.out.write(header); !ok) {
                    run.report.error(ok.error());
                    return false;
                }
        } else if (shown != run.firstHeader) {
            run.report.bad(in.name(),
                           {1, "the header differs from that of " + run.firstHeaderFile + ": " +
                                   (shown ? formats::quoted(header) : "this file has none")});
            return false;
        }
        if (headerless && pending.starts_with("\xEF\xBB\xBF")) {
            // A byte order mark is no part of the first record's first field.
            if (run.written == 0)
                if (auto ok = run.out.write(std::string_view(pending).substr(0, 3)); !ok) {
                    run.report.error(ok.error());
                    return false;
                }
            pending.erase(0, 3);
        }
        if (!headerless) {
            firstLine += static_cast<std::uint64_t>(std::count(header.begin(), header.end(), '\n'));
            run.progress.advance(header.size(), 0);
        }
    }
    if (!run.options.resume.empty()) {
        // The records the stopped run converted are taken from its output, not asked again.
        auto resumed = readResumeFile(run.options.resume);
        if (!resumed) {
            run.report.error(resumed.error());
            return false;
        }
        const std::string& done = *resumed;
        const std::size_t doneHeaderEnd =
            headerless ? 0 : formats::csvRecordEnd(done, 0, delimiter).value_or(done.size());
        if (!headerless && withoutLineEnd(std::string_view(done).substr(0, doneHeaderEnd)) !=
                               run.firstHeader.value_or("")) {
            run.report.error(run.options.resume + ": its header is not that of " + in.name());
            return false;
        }
        const std::string_view records = std::string_view(done).substr(doneHeaderEnd);
        if (!takeUpResumed(run, in, pending, delimiter, columns, records, headerless ? 1 : 2,
                           firstLine))
            return false;
        if (auto ok = run.out.write(records); !ok) {
            run.report.error(ok.error());
            return false;
        }
    }
    ChunkedFormat format;
    // Online: chunks of whole hundreds of records, so that every request but the last is full.
    auto cutter = std::make_shared<formats::CsvCutter>(delimiter, run.serial ? 5000 : 0);
    format.cut = [cutter](std::string_view text, bool atEnd) { return cutter->cut(text, atEnd); };
    format.restart = [cutter] { cutter->restart(); };
    format.passOver = true;
    format.spanning = std::string(kLongRecord);
    format.convert = [&run, delimiter, columns](std::string_view text,
                                                formats::ConvertedText& result, std::any&) {
        formats::convertCsvRecords(text, 0, delimiter, columns, run.transform, run.style, result);
    };
    format.serial = run.serial;
    if (run.serial)
        format.stopReason = std::string(OnlineConverter::kStopReason);
    const ChunkRun result =
        runChunked(in, std::move(pending), firstLine, format, run.out, run.report, run.progress);
    run.written += result.written;
    run.serviceStopped = result.stopReasonSeen;
    return !result.stopped;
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
    const ChunkRun result = runChunked(in, {}, 1, format, run.out, run.report, run.progress);
    run.written += result.written;
    run.serviceStopped = result.stopReasonSeen;
    return !result.stopped;
}

// An NMEA log as a CSV of its fixes: epochs span lines, so it is read in order.
bool convertNmeaFixes(Run& run, InputFile& in) {
    GatheredOutput output(run.out);
    formats::NmeaFixCsvWriter writer(run.transform, run.style,
                                     [&](std::string_view piece) { output.add(piece); });
    auto refused = [&](std::vector<formats::BadRecord> bad) {
        for (const auto& b : bad) {
            if (run.online && b.reason.starts_with(OnlineConverter::kStopReason)) {
                // The rows before it are the ones the service answered: they are kept.
                output.flush();
                run.written += writer.rows();
                run.serviceStopped = true;
                return false;
            }
            if (!run.report.bad(in.name(), b))
                return false;
        }
        return true;
    };
    std::string pending;
    std::uint64_t number = 1;
    for (bool atEnd = false; !atEnd;) {
        auto got = in.readInto(pending, 1 << 20);
        if (!got) {
            run.report.error(got.error());
            return false;
        }
        atEnd = *got == 0;
        run.progress.advance(*got, 0);
        std::size_t pos = 0;
        for (;;) {
            const auto nl = pending.find('\n', pos);
            if (nl == std::string::npos && !(atEnd && pos < pending.size()))
                break;
            const std::size_t end = nl == std::string::npos ? pending.size() : nl;
            std::string_view line(pending.data() + pos, end - pos);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (auto bad = writer.addLine(line, number); bad)
                if (!run.report.bad(in.name(), {number, *bad}))
                    return false;
            if (!refused(writer.takeRefused()))
                return false;
            ++number;
            pos = nl == std::string::npos ? pending.size() : nl + 1;
        }
        pending.erase(0, pos);
        // A stream's rows go out as its epochs come, not a mebibyte later.
        if (!atEnd && !in.readyNow()) {
            writer.writeHeld();
            if (!refused(writer.takeRefused()))
                return false;
            output.flush();
        }
        if (pending.size() > (64u << 20)) {
            run.report.error(in.name() + ": a line longer than 64 MiB");
            return false;
        }
    }
    if (!refused(writer.finish()))
        return false;
    output.flush();
    if (output.error()) {
        run.report.error(*output.error());
        return false;
    }
    run.written += writer.rows();
    return true;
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

// One pass over a FeatureCollection: its head, then runs of whole features through the
// pipeline, the tail last. The survey pass writes nothing and reports only what stops the run;
// both leave the extent of the kept features in `extent`, the head is written with it.
bool streamFeatureCollection(Run& run, InputFile& in, const formats::CollectionHead& head,
                             bool survey, formats::Extent& extent, Progress& progress) {
    std::string pending;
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
    if (!survey) {
        if (auto ok = run.out.write(formats::placedHead(head, extent, run.style)); !ok) {
            run.report.error(ok.error());
            return false;
        }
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
        const auto* kept = std::any_cast<formats::RunLayout>(&state);
        if (!kept)
            return false; // not converted: the run is stopping
        const formats::RunLayout& layout = *kept;
        lines += result.lines;
        joiner.place(layout, result.text);
        if (survey) {
            result.text.clear();
            // Left-out features are reported by the pass that writes.
            if (run.options.skipBad && !layout.fatal)
                result.bad.clear();
        }
        return !layout.fatal;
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
    if (auto ok = in.makeRereadable(); !ok) {
        run.report.error(ok.error());
        return false;
    }
    Progress silent(false, 0);
    if (!streamFeatureCollection(run, in, head, true, extent, silent))
        return false;
    if (auto ok = in.rewind(); !ok) {
        run.report.error(ok.error());
        return false;
    }
    return streamFeatureCollection(run, in, head, false, extent, run.progress);
}

// GPX and KML: streamed twice, since a GPX bounds element precedes the points it bounds. The
// first pass finds the bad records and the extent and writes nothing.
bool convertXmlFile(Run& run, InputFile& in, formats::XmlKind kind) {
    if (auto ok = in.makeRereadable(); !ok) {
        run.report.error(ok.error());
        return false;
    }
    auto pass = [&](formats::XmlTrackConverter& converter, bool counted) -> bool {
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
            if (!converter.feed(block, *got == 0))
                return true;
            if (*got == 0)
                return true;
        }
    };
    formats::XmlTrackConverter first(kind, run.transform, run.style, run.options.skipBad,
                                     std::nullopt, [](std::string_view) {});
    if (!pass(first, false))
        return false;
    const formats::XmlOutcome found = first.outcome();
    for (const auto& bad : found.bad)
        if (!run.report.bad(in.name(), bad) || found.fatal)
            return false;
    for (const auto& left : found.unconverted)
        run.report.warning(in.name(), describe(left));
    if (run.readOnly)
        return true;
    if (auto ok = in.rewind(); !ok) {
        run.report.error(ok.error());
        return false;
    }
    GatheredOutput output(run.out);
    formats::XmlTrackConverter second(kind, run.transform, run.style, run.options.skipBad,
                                      found.extent,
                                      [&](std::string_view piece) { output.add(piece); });
    if (!pass(second, true))
        return false;
    output.flush();
    if (output.error()) {
        run.report.error(*output.error());
        return false;
    }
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

// --output-format: the input read whole by the reader of dropped track files, each of its shapes
// (each ring of a polygon) a segment of one track named for the input, written by the track
// writers. False when the run stopped.
bool convertTrack(Run& run, InputFile& in, FileFormat input, FileFormat written) {
    TrackCopy copy;
    std::string path = in.name();
    if (in.name() == "stdin" || formats::formatFromName(in.name()) != input) {
        auto made = copy.make(in, input);
        if (!made) {
            run.report.error(made.error());
            return false;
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
        return false;
    }
    for (const auto& warning : track->warnings)
        run.report.warning(in.name(), warning);
    formats::RecordedTrack recorded;
    recorded.name = in.name() == "stdin" ? "stdin" : std::filesystem::path(in.name()).stem();
    for (const auto& shape : track->shapes)
        for (const auto& ring : shape.rings) {
            auto& segment = recorded.segments.emplace_back();
            for (const auto& p : ring) {
                formats::RecordedPoint point;
                point.longitude = p.x;
                point.latitude = p.y;
                segment.push_back(point);
            }
        }
    const auto kind = written == FileFormat::GeoJson ? formats::TrackExportFormat::GeoJson
                      : written == FileFormat::Gpx   ? formats::TrackExportFormat::Gpx
                      : written == FileFormat::Kml   ? formats::TrackExportFormat::Kml
                                                     : formats::TrackExportFormat::Csv;
    formats::TrackExportOptions options;
    // The track writers name a datum other than WGS-84 in the file.
    if (run.options.to != geodesy::Datum::Wgs84)
        options.otherDatum = geodesy::datumLabel(run.options.to);
    std::ostringstream text;
    formats::writeTrack(text, recorded, kind, options);
    run.progress.advance(static_cast<std::uint64_t>(std::max<std::int64_t>(in.size(), 0)), 0);
    if (auto ok = run.out.write(text.view()); !ok) {
        run.report.error(ok.error());
        return false;
    }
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

// Online, any format but CSV and TSV: every position is asked of the service before anything is
// written, once, however many passes the format's writer makes (GPX bounds and a GeoJSON bbox
// come before the points they bound) and however often the position comes. A first pass over
// the inputs collects the positions, writing and showing nothing; then they are asked, 100 a
// request; the conversion proper takes the answers from the table. Where the first pass fails,
// the input is read once more to report why, and the service is never asked. Returns the exit
// code when the run ends here.
std::optional<int> askOnlineFirst(Run& run, std::vector<InputFile>& files,
                                  const std::vector<FileFormat>& kinds, const OutputPlan& plan,
                                  const OnlineConverter& online, OnlineAnswers& answers) {
    auto sink = OutputTarget::open("/dev/null");
    if (!sink) {
        run.report.error(sink.error());
        return ExitBadInput;
    }
    Progress silent(false, 0);
    Report quiet(run.options.skipBad, false);
    // Serial: the positions are collected in the inputs' order.
    auto pass = [&](Report& report) {
        return Run{run.options, answers.collector(), run.style, *sink, report, silent,
                   0,           std::nullopt,        {},        true,  false,  0,
                   true,        run.online};
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto ok = files[i].makeRereadable(); !ok) {
            run.report.error(ok.error());
            return ExitBadInput;
        }
        Run collect = pass(quiet);
        if (convertInput(collect, files[i], kinds[i], plan, nullptr)) {
            if (auto ok = files[i].rewind(); !ok) {
                run.report.error(ok.error());
                return ExitBadInput;
            }
            continue;
        }
        if (auto ok = files[i].rewind(); ok) {
            Run shown = pass(run.report);
            convertInput(shown, files[i], kinds[i], plan, nullptr);
        } else {
            run.report.error(ok.error());
        }
        if (run.out.isFile())
            run.report.error(run.out.name() + " not written");
        return ExitBadInput;
    }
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
    if (!complete && kinds[0] != FileFormat::Nmea) {
        const std::size_t done = answers.answered();
        run.report.error(std::string(OnlineConverter::kStopReason) + ": " + *online.stopped() +
                         ". " + std::to_string(done) + " of " +
                         std::to_string(answers.positions()) + " positions converted; nothing " +
                         "written to " + run.out.name() + " (part of a " + formatName(kinds[0]) +
                         " document is no valid file): run the same command again once the "
                         "service answers");
        return ExitService;
    }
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

// -o FOLDER: every input into its own file there, each written beside and renamed as -o FILE
// is. A file that fails leaves its output as it was and the others are still converted; the
// exit status is that of the first failure.
int convertIntoFolder(const Options& options, std::vector<InputFile>& files,
                      const std::vector<FileFormat>& kinds, const OutputPlan& plan,
                      const formats::PointTransform& transform, Report& report,
                      std::int64_t total) {
    auto targets = folderTargets(options.output, files, plan.written);
    if (!targets) {
        report.error(targets.error());
        return ExitUsage;
    }
    Progress progress(progressWanted(options.quiet), total);
    const formats::NumberStyle style{options.precision.value_or(defaultPrecision(options.to))};
    std::uint64_t written = 0;
    int code = ExitOk;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto out = OutputTarget::open((*targets)[i]);
        if (!out) {
            report.error(out.error());
            code = ExitBadInput;
            continue;
        }
        Run run{options,      transform, style, *out,  report, progress, 0,
                std::nullopt, {},        false, false, 0,      false,    nullptr};
        if (!convertInput(run, files[i], kinds[i], plan, nullptr)) {
            report.error(out->name() + " not written");
            code = ExitBadInput;
            continue;
        }
        if (auto ok = out->commit(); !ok) {
            report.error(ok.error());
            code = ExitBadInput;
            continue;
        }
        written += run.written;
    }
    progress.finish();
    if (code == ExitOk)
        report.summary(written);
    return code;
}

} // namespace

int runConversion(const Options& options, ReadOnlyRun* readOnly) {
    Report report(options.skipBad);
    formats::PointTransform transform;
    std::unique_ptr<OnlineConverter> online;
    if (options.online) {
        // Everything is checked before the first request: the pair, the key, the host.
        auto pair = geoconvPair(geodesy::datumName(options.from), geodesy::datumName(options.to));
        if (!pair) {
            report.error(pair.error());
            return ExitUsage;
        }
        auto settings = readOnlineSettings();
        if (!settings) {
            report.error(settings.error());
            return ExitUsage;
        }
        settings->qps = options.qps;
        settings->timeout = std::chrono::milliseconds(static_cast<long>(options.timeout * 1000));
        online = std::make_unique<OnlineConverter>(*settings, *pair);
        transform = formats::PointTransform(
            [converter = online.get()](std::span<formats::Point> points,
                                       std::vector<formats::Refusal>& refused) {
                converter->convert(points, refused);
            });
    } else {
        if (!options.resume.empty()) {
            report.error("--continue takes up a run of --online");
            return ExitUsage;
        }
        transform = readOnly ? readOnly->transform
                             : engineTransform(options.from, options.to, options.model);
    }
    std::vector<std::string> inputs = options.inputs;
    if (inputs.empty())
        inputs.push_back("-");
    if (std::count(inputs.begin(), inputs.end(), "-") > 1) {
        report.error("standard input (-) may be named only once");
        return ExitUsage;
    }

    // Open every input first: a missing file stops the run before anything is written.
    std::vector<InputFile> files;
    std::vector<FileFormat> kinds;
    std::int64_t total = 0;
    for (const auto& path : inputs) {
        auto file = InputFile::open(path);
        if (!file) {
            report.error(file.error());
            return ExitBadInput;
        }
        std::optional<FileFormat> kind = options.format;
        if (!kind && path != "-")
            kind = formatFromName(path);
        if (!kind) {
            // From the first line: a stream's first records go out before its next ones come.
            auto head = file->peekUntil(4096, formats::formatKnownFrom);
            if (!head) {
                report.error(head.error());
                return ExitBadInput;
            }
            kind = formatFromBytes(*head);
        }
        if (*kind == FileFormat::Csv || *kind == FileFormat::Tsv) {
            // A workbook or other binary file is named for what it is, not read as records.
            auto head = file->peekArrived(4096);
            if (!head) {
                report.error(head.error());
                return ExitBadInput;
            }
            if (auto why = formats::whyNotText(*head)) {
                report.error(file->name() + ": " + *why);
                return ExitBadInput;
            }
        }
        total = file->size() >= 0 && total >= 0 ? total + file->size() : -1;
        files.push_back(std::move(*file));
        kinds.push_back(*kind);
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != kinds[0]) {
            report.error("all inputs must have one format: " + files[0].name() + " is " +
                         formatName(kinds[0]) + ", " + files[i].name() + " is " +
                         formatName(kinds[i]));
            return ExitUsage;
        }
    }
    const bool records = kinds[0] == FileFormat::Csv || kinds[0] == FileFormat::Tsv;
    if (!options.resume.empty() && !records) {
        report.error("--continue takes up CSV and TSV only; " + files[0].name() + " is " +
                     formatName(kinds[0]) + ": run the command again without it");
        return ExitUsage;
    }
    if (!options.resume.empty() && files.size() > 1) {
        report.error("--continue takes up one input file");
        return ExitUsage;
    }
    // -o FOLDER: each input to its own file there.
    const bool toFolder =
        !readOnly && !options.output.empty() && std::filesystem::is_directory(options.output);
    if (toFolder && options.online) {
        report.error("--online writes one output; give -o FILE, not the folder " + options.output);
        return ExitUsage;
    }
    if (!toFolder && kinds.size() > 1 &&
        (kinds[0] == FileFormat::GeoJson || kinds[0] == FileFormat::Gpx ||
         kinds[0] == FileFormat::Kml)) {
        report.error("one " + formatName(kinds[0]) +
                     " file at a time: two documents do not make one; give -o FOLDER to write "
                     "each to its own file there");
        return ExitUsage;
    }
    // What is written, and that -o's name does not say another format.
    OutputPlan plan{kinds[0], Writing::Rewritten};
    if (!readOnly) {
        auto planned = planOutput(kinds[0], options);
        if (!planned) {
            report.error(planned.error());
            return ExitUsage;
        }
        plan = *planned;
        if (auto why =
                toFolder ? std::nullopt : outputNameDisagrees(options.output, plan.written)) {
            report.error(*why);
            return ExitUsage;
        }
        if (plan.how == Writing::Track && options.online) {
            report.error("--online rewrites the positions of a file in its own format; leave out "
                         "--output-format " +
                         formatName(plan.written));
            return ExitUsage;
        }
        if (plan.how == Writing::Track && files.size() > 1 && !toFolder) {
            report.error("--output-format " + formatName(plan.written) +
                         ": one input file at a time; give -o FOLDER to write each to its own "
                         "file there");
            return ExitUsage;
        }
    }
    if (toFolder)
        return convertIntoFolder(options, files, kinds, plan, transform, report, total);

    auto out = OutputTarget::open(readOnly ? "/dev/null" : options.output);
    if (!out) {
        report.error(out.error());
        return ExitBadInput;
    }
    Progress progress(progressWanted(options.quiet), total);
    formats::NumberStyle style{options.precision.value_or(defaultPrecision(options.to))};
    Run run{options, transform,    style, *out,           report, progress,
            0,       std::nullopt, {},    options.online, false,  0};
    run.readOnly = readOnly != nullptr;
    run.online = online.get();
    std::optional<OnlineAnswers> answers;
    if (online && !records) {
        answers.emplace(*online);
        if (auto ended = askOnlineFirst(run, files, kinds, plan, *online, *answers))
            return *ended;
        progress.restart();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool ok = convertInput(run, files[i], kinds[i], plan, readOnly);
        if (!ok && run.serviceStopped) {
            // Nothing converted is lost: what the service answered is written.
            progress.finish();
            const bool toFile = out->isFile();
            if (auto committed = out->commit(); !committed) {
                report.error(committed.error());
                return ExitBadInput;
            }
            const std::uint64_t total = run.written + run.resumed;
            const std::string rest =
                records ? "; to convert the rest, run the same command with --continue " +
                              (toFile ? out->name() : std::string("FILE (the output so far)")) +
                              " and another -o"
                        : std::string("; the rest is not converted (--continue takes up CSV and "
                                      "TSV only)");
            report.error(std::string(OnlineConverter::kStopReason) + ": " + *online->stopped() +
                         ". " + std::to_string(total) + " record" + (total == 1 ? "" : "s") +
                         " converted and written to " + out->name() + rest);
            return ExitService;
        }
        if (!ok) {
            progress.finish();
            if (out->isFile())
                report.error(out->name() + " not written");
            return ExitBadInput;
        }
    }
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

} // namespace corlune::cli
