/*
 * Measures how far a receiver's reported positions lie from a known reference point, instead of
 * converting them. runAccuracy parses the reference, moves it into WGS-84 and calls runConversion
 * with a read-only run. In that run, the positions of most formats go through a transform that
 * converts them to WGS-84 and feeds the unrefused ones to a shared ErrorCollector. NMEA logs go
 * through readNmeaFixes instead: chunks are decoded on the pipeline's threads, then EpochFixes
 * assembles receiver epochs in order and converts and measures each full batch on every core. Once
 * every input is read, the collected errors are summarised as aligned text or JSON and written to
 * an output that was opened before any reading.
 */
#include "AccuracyRun.h"

#include "ChunkPipeline.h"
#include "Convert.h"
#include "EngineTransform.h"
#include "Io.h"
#include "NmeaFix.h"
#include "NmeaSentence.h"
#include "NumberText.h"
#include "Report.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace corlune::cli {

namespace geo = corlune::geodesy;

namespace {

// The errors of every position read, gathered from the threads that convert them.
class ErrorCollector {
public:
    explicit ErrorCollector(geo::Position reference)
        : reference_(reference) {}

    // Errors are computed into a local vector without the lock, which is taken only to append
    // them, so threads overlap in the geodesic work. `skip` is indexed like `wgs84`, so it must be
    // at least as long. The order of errors across threads is not kept.
    void add(std::span<const formats::Point> wgs84, const std::vector<bool>& skip) {
        std::vector<geo::FixError> errors;
        errors.reserve(wgs84.size());
        for (std::size_t i = 0; i < wgs84.size(); ++i)
            if (!skip[i])
                errors.push_back(geo::fixError(reference_, {wgs84[i].x, wgs84[i].y}));
        const std::lock_guard lock(mutex_);
        errors_.insert(errors_.end(), errors.begin(), errors.end());
    }
    // Takes no lock: its only caller is EpochFixes::hold, which runs from the pipeline's in-order
    // place step or from finish.
    void addInvalid() { ++invalid_; }
    // Takes no lock: runAccuracy calls it only after runConversion has returned and no thread
    // still adds.
    geo::AccuracyFigures figures() const { return geo::accuracyFigures(errors_, invalid_); }

private:
    geo::Position reference_;
    std::mutex mutex_;
    std::vector<geo::FixError> errors_;
    std::uint64_t invalid_ = 0;
};

// The positions as the conversion to WGS-84 gives them, their errors kept; refused ones are
// left to the run's report, as a conversion reports them.
formats::PointTransform collecting(const formats::PointTransform& toWgs84,
                                   ErrorCollector& collector) {
    return [toWgs84, &collector](std::span<formats::Point> points,
                                 std::vector<formats::Refusal>& refused) {
        // `refused` may already hold refusals from earlier calls, and only those added by this
        // call index into `points`. For example, with 3 entries before and a new refusal of index
        // 5, only skip[5] is set.
        const std::size_t before = refused.size();
        toWgs84(points, refused);
        std::vector<bool> skip(points.size(), false);
        for (std::size_t r = before; r < refused.size(); ++r)
            skip[refused[r].index] = true;
        collector.add(points, skip);
    };
}

// An NMEA log's position sentences, decoded on the pipeline's threads; lines from 0 at the
// chunk's start.
struct DecodedLine {
    std::uint64_t line = 0;
    formats::NmeaTyped sentence;
};

// Frames every line and decodes the position sentences, as the log's conversion reads them:
// blank lines and "#" or "!" comments pass, anything else that is no sentence is a bad record.
void decodeChunk(std::string_view text, formats::ConvertedText& result,
                 std::vector<DecodedLine>& decoded) {
    // A receiver's lines run some 70 bytes, about half of them position sentences: room for
    // all of them without growing, whose moves of decoded sentences cost as much as decoding.
    decoded.reserve(text.size() / 48);
    // Line numbers run from 0 at the chunk's start; place adds lineBase to make them absolute.
    std::uint64_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The body stops before the line break, and `end` is where the next line starts.
        const auto [bodyEnd, end] = formats::logLineAt(text, pos);
        const std::string_view body = text.substr(pos, bodyEnd - pos);
        const formats::NmeaLogLine line = formats::classifyNmeaLogLine(body);
        if (line.kind == formats::NmeaLogLine::Kind::Sentence) {
            ++result.records;
            auto framed = formats::frameNmeaSentence(line.sentence);
            if (!framed) {
                result.bad.push_back(
                    {number, framed.error().reason + ": " + formats::quoted(body)});
            } else if (formats::nmeaLatitudeFieldIndex(framed->type) && framed->talker != "P") {
                auto typed = formats::decodeNmeaSentence(formats::sentenceOf(*framed));
                if (!typed)
                    result.bad.push_back(
                        {number, typed.error().reason + ": " + formats::quoted(body)});
                else
                    decoded.push_back({number, std::move(*typed)});
            }
        } else if (line.kind == formats::NmeaLogLine::Kind::Other) {
            ++result.records;
            result.bad.push_back({number, "not an NMEA sentence: " + formats::quoted(body)});
        }
        ++number;
        pos = end;
    }
    // Counts only the line breaks in the chunk. For "a\nb\n", number is 2 and 2 lines are added.
    // For a final "a\nb" with no break, 1 is added, and an empty text adds 0.
    result.lines += number - (text.empty() || text.back() == '\n' ? 0 : 1);
}

// The receiver epochs of one log, assembled in order. Their positions wait in batches that are
// converted and measured on every core.
class EpochFixes {
public:
    EpochFixes(const formats::PointTransform& toWgs84, ErrorCollector& collector,
               const std::string& file, Report& report)
        : toWgs84_(toWgs84)
        , collector_(collector)
        , file_(file)
        , report_(report) {}

    // hold runs before lastPositionLine_ is updated. An epoch completed by this sentence is
    // therefore placed on the line of the position sentence before it, the last one of that epoch.
    void add(const DecodedLine& decoded, std::uint64_t line) {
        const auto update = assembler_.add(decoded.sentence);
        if (update.completedEpoch)
            hold(*update.completedEpoch);
        lastPositionLine_ = line;
    }
    // False when a refused fix stops the run (already reported).
    bool flushIfFull() { return held_.size() < kBatch || flush(); }
    // The assembler may still hold an unfinished last epoch; it is taken here and the remaining
    // batch is flushed.
    bool finish() {
        if (auto last = assembler_.finish())
            hold(*last);
        return flush();
    }

private:
    // 65536 positions per batch.
    static constexpr std::size_t kBatch = 1 << 16;

    void hold(const formats::NmeaFix& fix) {
        // A fix without a position counts as invalid and is not held, so held_ and lines_ stay the
        // same length, one entry per held position.
        if (!fix.position) {
            collector_.addInvalid();
            return;
        }
        held_.push_back({fix.position->longitude, fix.position->latitude});
        lines_.push_back(lastPositionLine_);
    }

    bool flush() {
        std::vector<formats::Refusal> refused;
        std::mutex refusedMutex;
        // Each range converts its slice in place. A refusal's index is relative to that slice, so
        // range.begin() is added to index held_ and lines_.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, held_.size(), 4096),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              const std::span<formats::Point> part(held_.data() + range.begin(),
                                                                   range.size());
                              std::vector<formats::Refusal> no;
                              toWgs84_(part, no);
                              if (no.empty())
                                  return;
                              const std::lock_guard lock(refusedMutex);
                              for (auto& r : no)
                                  refused.push_back({r.index + range.begin(), std::move(r.reason)});
                          });
        // Threads finish in any order; sorting reports the refusals in line order.
        std::sort(refused.begin(), refused.end(),
                  [](const auto& a, const auto& b) { return a.index < b.index; });
        bool goOn = true;
        // Once report_.bad returns false, the && stops any further refusal from being reported.
        for (const auto& r : refused)
            goOn = goOn && report_.bad(file_, {lines_[r.index], r.reason});
        std::vector<bool> skip(held_.size(), false);
        for (const auto& r : refused)
            skip[r.index] = true;
        // Measured on every core as well: the geodesic takes as long as the conversion.
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, held_.size(), 4096),
            [&](const tbb::blocked_range<std::size_t>& range) {
                // collector_.add indexes `skip` from 0 for its span, so this range's flags are
                // copied out.
                std::vector<bool> part(skip.begin() + range.begin(), skip.begin() + range.end());
                collector_.add(
                    std::span<const formats::Point>(held_.data() + range.begin(), range.size()),
                    part);
            });
        // clear keeps the vectors' capacity for the next batch.
        held_.clear();
        lines_.clear();
        return goOn;
    }

    // Held by reference: the transform, collector, file name and report must outlive this object.
    const formats::PointTransform& toWgs84_;
    ErrorCollector& collector_;
    const std::string& file_;
    Report& report_;
    formats::NmeaFixAssembler assembler_;
    std::uint64_t lastPositionLine_ = 0;
    std::vector<formats::Point> held_;
    std::vector<std::uint64_t> lines_;
};

bool readNmeaFixes(InputFile& in, Report& report, Progress& progress,
                   const formats::PointTransform& toWgs84, ErrorCollector& collector) {
    EpochFixes epochs(toWgs84, collector, in.name(), report);
    // A chunk's decoded sentences go with it from its decoding (on any thread) to the epochs
    // (in order). Emptied lists go back for the next chunks: a fresh one each time would be
    // fresh pages.
    std::mutex spareMutex;
    std::vector<std::vector<DecodedLine>> spare;
    // The absolute line of the chunk being placed, from 1. Each chunk's own numbers start at 0.
    std::uint64_t lineBase = 1;
    ChunkedFormat format;
    // Cuts after the last line break so that a chunk holds whole lines. Returning 0 with no break
    // yet makes the reader read more, and at the end everything is taken.
    format.cut = [](std::string_view text, bool atEnd) -> std::size_t {
        if (atEnd)
            return text.size();
        const auto last = text.rfind('\n');
        return last == std::string_view::npos ? 0 : last + 1;
    };
    // Runs on any thread. It reuses a returned list when one is spare, and its capacity then saves
    // decodeChunk's reserve from allocating.
    format.convert = [&](std::string_view text, formats::ConvertedText& result, std::any& state) {
        auto& decoded = state.emplace<std::vector<DecodedLine>>();
        {
            const std::lock_guard lock(spareMutex);
            if (!spare.empty()) {
                decoded = std::move(spare.back());
                spare.pop_back();
            }
        }
        decodeChunk(text, result, decoded);
    };
    // Called one chunk at a time in order, so epochs and lineBase are used without a lock.
    format.place = [&](std::string_view, formats::ConvertedText& result, std::any& state) {
        auto* kept = std::any_cast<std::vector<DecodedLine>>(&state);
        if (!kept)
            return false; // not decoded: the run is stopping
        std::vector<DecodedLine>& decoded = *kept;
        // Without --skip-bad a bad line stops the run once reported, and no figures are printed.
        for (const DecodedLine& d : decoded)
            epochs.add(d, lineBase + d.line);
        decoded.clear();
        {
            const std::lock_guard lock(spareMutex);
            spare.push_back(std::move(decoded));
        }
        const bool goOn = epochs.flushIfFull();
        // Advanced by the chunk's complete lines only, matching decodeChunk's count.
        lineBase += result.lines;
        return goOn;
    };
    // Every chunk's text stays empty: nothing is written.
    auto discard = OutputTarget::open("/dev/null");
    if (!discard) {
        report.error(discard.error());
        return false;
    }
    const ChunkRun run = runChunked(in, {}, 1, format, *discard, report, progress);
    // A stop is already reported; no final flush is done, so the last batch is neither converted
    // nor measured.
    if (run.stopped)
        return false;
    return epochs.finish();
}

// JSON has no NaN or infinity, so a non-finite figure such as one over zero fixes becomes null.
void appendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += formats::shortest(value);
}

} // namespace

// Splits on the first two commas. For "116.4,39.9,GCJ02", lon is 116.4, lat is 39.9 and the system
// is looked up as "gcj02". With one comma, the latitude takes the rest of the text. For "1,2,3,4",
// the system name is "3,4".
std::expected<AccuracyReference, std::string> parseAccuracyReference(std::string_view text) {
    const std::string quoted = formats::quoted(text);
    const auto firstComma = text.find(',');
    if (firstComma == std::string_view::npos)
        return std::unexpected("not LON,LAT[,SYSTEM]: " + quoted);
    const auto secondComma = text.find(',', firstComma + 1);
    const auto lon = formats::parseCoordinate(text.substr(0, firstComma));
    const auto lat = formats::parseCoordinate(text.substr(
        firstComma + 1, secondComma == std::string_view::npos ? std::string_view::npos
                                                              : secondComma - firstComma - 1));
    if (!lon || !lat)
        return std::unexpected("not LON,LAT[,SYSTEM]: " + quoted);
    AccuracyReference reference{geo::Datum::Wgs84, {*lon, *lat}};
    if (secondComma != std::string_view::npos) {
        const std::string name = formats::lowerAscii(text.substr(secondComma + 1));
        const auto datum = geo::datumFromName(name);
        // A known datum is still refused when it is WebMercator.
        if (!datum || *datum == geo::Datum::WebMercator)
            return std::unexpected("the reference's system is wgs84, gcj02, bd09 or bd09mc, not " +
                                   formats::quoted(text.substr(secondComma + 1)));
        reference.system = *datum;
    }
    return reference;
}

std::string accuracyText(const geo::AccuracyFigures& f, bool json) {
    // metres and keys are parallel arrays: keys[i] is the JSON name of metres[i].
    const std::pair<const char*, double> metres[] = {
        {"mean", f.meanMetres},          {"RMS", f.rmsMetres},
        {"CEP50", f.cep50Metres},        {"CEP95", f.cep95Metres},
        {"2DRMS", f.drms2Metres},        {"max", f.maxMetres},
        {"bias east", f.biasEastMetres}, {"bias north", f.biasNorthMetres}};
    const char* const keys[] = {"mean_m",  "rms_m", "cep50_m",     "cep95_m",
                                "drms2_m", "max_m", "bias_east_m", "bias_north_m"};
    std::string out;
    if (json) {
        out +=
            "{\"count\":" + std::to_string(f.count) + ",\"invalid\":" + std::to_string(f.invalid);
        for (std::size_t i = 0; i < std::size(metres); ++i) {
            out += ",\"";
            out += keys[i];
            out += "\":";
            appendJsonNumber(out, metres[i].second);
        }
        out += ",\"within_15m\":";
        appendJsonNumber(out, f.withinShare);
        out += "}\n";
        return out;
    }
    // Each line is the label left-aligned in 12 columns, then the value right-aligned in 9, then
    // the unit. snprintf cuts anything past 95 characters.
    char line[96];
    auto add = [&](const char* label, const char* value, const char* unit) {
        std::snprintf(line, sizeof line, "%-12s%9s%s\n", label, value, unit);
        out += line;
    };
    add("fixes", std::to_string(f.count).c_str(), "");
    add("invalid", std::to_string(f.invalid).c_str(), "");
    // Only the text form stops here; the JSON form always lists every key.
    if (f.count == 0) {
        out += "no valid fix: no figures\n";
        return out;
    }
    for (const auto& [label, value] : metres) {
        std::string text;
        formats::appendFixed(text, value, 2);
        add(label, text.c_str(), " m");
    }
    std::string share;
    // withinShare is a fraction; 0.873 is shown as "87.3".
    formats::appendFixed(share, f.withinShare * 100, 1);
    add("within 15 m", share.c_str(), " %");
    return out;
}

int runAccuracy(const Options& options) {
    Report report(options.skipBad);
    // The read-only run always converts with the engine, so the online service cannot be combined
    // with it.
    if (options.online) {
        report.error("--accuracy reads positions with the offline engine; leave out --online");
        return ExitUsage;
    }
    // A missing --accuracy value parses as "" and fails as "not LON,LAT[,SYSTEM]".
    const auto given = parseAccuracyReference(options.accuracy.value_or(""));
    if (!given) {
        report.error("--accuracy: " + given.error());
        return ExitUsage;
    }
    // The reference is moved into WGS-84 with the same model as the positions, so both sides of
    // each error are in one datum.
    const auto reference =
        geo::convert(given->system, geo::Datum::Wgs84, options.model, given->position);
    if (!reference) {
        report.error("--accuracy: " + reference.error().message);
        return ExitUsage;
    }
    const formats::PointTransform toWgs84 =
        engineTransform(options.from, geo::Datum::Wgs84, options.model);
    // Opened first, so that a figures file that cannot be written stops the run before reading.
    auto out = OutputTarget::open(options.output);
    if (!out) {
        report.error(out.error());
        return ExitBadInput;
    }

    ErrorCollector collector(*reference);
    ReadOnlyRun readOnly;
    // convertInput uses `transform` for every format but NMEA, and sends an NMEA log to nmeaLog
    // instead.
    readOnly.transform = collecting(toWgs84, collector);
    readOnly.nmeaLog = [&](InputFile& in, Report& runReport, Progress& progress) {
        return readNmeaFixes(in, runReport, progress, toWgs84, collector);
    };
    const int code = runConversion(options, &readOnly);
    // badRecords is set by the conversion from its report, so bad records skipped with --skip-bad
    // are summed up here, as they are not in a conversion's usual summary.
    if (readOnly.badRecords > 0)
        std::fprintf(stderr, "corlune-convert: %llu bad record%s skipped%s\n",
                     static_cast<unsigned long long>(readOnly.badRecords),
                     readOnly.badRecords == 1 ? "" : "s",
                     readOnly.badRecords > Report::kShown ? " (the first 10 are shown above)" : "");
    // On failure the output is never committed, so no figures file is left behind.
    if (code != ExitOk)
        return code;
    if (auto ok = out->write(accuracyText(collector.figures(), options.json)); !ok) {
        report.error(ok.error());
        return ExitBadInput;
    }
    // The figures take effect only once commit succeeds after the write.
    if (auto ok = out->commit(); !ok) {
        report.error(ok.error());
        return ExitBadInput;
    }
    return ExitOk;
}

} // namespace corlune::cli
