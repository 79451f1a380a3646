#include "ChunkPipeline.h"

#include "NumberText.h"

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>

#include <atomic>
#include <memory>

namespace corlune::cli {

namespace {

constexpr std::size_t kChunkBytes = 256 << 10;
// One record may not grow the reader's buffer past this; a file without line breaks would
// otherwise be read whole.
constexpr std::size_t kLongestRecord = 64u << 20;

struct Chunk {
    std::string text;
    formats::ConvertedText result;
    std::any state;          // the format's, from convert to place
    bool passedOver = false; // a record too long to read: `result` says so, nothing to convert
    std::size_t bytes = 0;   // of the input, for the progress
};

// The record that starts `text` (unfinished, longer than kLongestRecord) as a bad record on its
// first line; `spanning` says why a record would run over its lines.
std::shared_ptr<Chunk> passedOver(std::string_view text, bool spansLines,
                                  const std::string& spanning) {
    auto chunk = std::make_shared<Chunk>();
    chunk->passedOver = true;
    chunk->result.records = 1;
    const std::string_view start = text.substr(0, std::min<std::size_t>(text.size(), 200));
    chunk->result.bad.push_back(
        {0, (spansLines ? spanning : std::string("a line longer than 64 MiB")) + ": " +
                formats::quoted(start.substr(0, start.find('\n')))});
    return chunk;
}

// One run of the pipeline: the reader's buffer and position, what has been written, and the one
// way every stop is taken (what stopped it is reported first, then no chunk follows).
class ChunkRunner {
public:
    using ChunkPtr = std::shared_ptr<Chunk>;

    ChunkRunner(InputFile& in, std::string pending, std::uint64_t firstLine,
                const ChunkedFormat& format, OutputTarget& out, Report& report, Progress& progress)
        : in_(in)
        , pending_(std::move(pending))
        , lineBase_(firstLine)
        , format_(format)
        , out_(out)
        , report_(report)
        , progress_(progress) {}

    ChunkRun run() {
        const std::size_t tokens =
            2 * static_cast<std::size_t>(tbb::info::default_concurrency()) + 2;
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, ChunkPtr>(
                tbb::filter_mode::serial_in_order,
                [this](tbb::flow_control& control) { return read(control); }) &
                tbb::make_filter<ChunkPtr, ChunkPtr>(
                    format_.serial ? tbb::filter_mode::serial_in_order : tbb::filter_mode::parallel,
                    [this](ChunkPtr c) { return convert(c); }) &
                tbb::make_filter<ChunkPtr, void>(tbb::filter_mode::serial_in_order,
                                                 [this](ChunkPtr c) { write(c); }));
        return run_;
    }

private:
    void halt() {
        run_.stopped = true;
        stop_ = true;
    }
    void fail(const std::string& message) {
        report_.error(message);
        halt();
    }

    // More of the input into the buffer; false, reported, when reading fails.
    bool readMore() {
        auto got = in_.readInto(pending_, kChunkBytes);
        if (!got) {
            fail(got.error());
            return false;
        }
        if (*got == 0)
            atEnd_ = true;
        return true;
    }

    // Reads on past an over-long line until its line break: its bytes, added to `chunk`'s.
    // False, reported, when reading fails.
    bool skipToLineEnd(Chunk& chunk) {
        for (;;) {
            pending_.clear();
            if (!readMore())
                return false;
            if (atEnd_)
                return true;
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                chunk.bytes += end + 1;
                chunk.result.lines = 1;
                pending_.erase(0, end + 1);
                return true;
            }
            chunk.bytes += pending_.size();
        }
    }

    // The unfinished record that starts the buffer, longer than a record may be, as a chunk that
    // reports it in its place; reading goes on after its first line, or after the over-long line
    // once it ends. Nothing when reading fails.
    ChunkPtr passOver() {
        const auto lineEnd = pending_.find('\n');
        auto chunk = passedOver(pending_, lineEnd != std::string::npos, format_.spanning);
        if (lineEnd != std::string::npos) {
            chunk->bytes = lineEnd + 1;
            chunk->result.lines = 1;
            pending_.erase(0, lineEnd + 1);
        } else {
            chunk->bytes = pending_.size();
            if (!skipToLineEnd(*chunk))
                return nullptr;
        }
        if (format_.restart)
            format_.restart();
        return chunk;
    }

    // The chunk takes the buffer; only the unfinished record after the cut is copied back, into
    // a buffer with room for the next chunk.
    ChunkPtr cutChunk(std::size_t cut) {
        auto chunk = std::make_shared<Chunk>();
        chunk->text.swap(pending_);
        pending_.clear();
        pending_.reserve(kChunkBytes * 2);
        pending_.append(chunk->text, cut, std::string::npos);
        chunk->text.resize(cut);
        chunk->bytes = cut;
        return chunk;
    }

    ChunkPtr read(tbb::flow_control& control) {
        while (!stop_.load()) {
            // A stream (a receiver's log through a pipe, say) is cut at what has come so far
            // rather than held back until a whole chunk has arrived.
            while (!atEnd_ && pending_.size() < kChunkBytes && (pending_.empty() || in_.readyNow()))
                if (!readMore())
                    break;
            if (stop_.load() || pending_.empty())
                break;
            if (const std::size_t cut = format_.cut(pending_, atEnd_); cut != 0)
                return cutChunk(cut);
            if (pending_.size() > kLongestRecord) {
                if (!format_.passOver) {
                    fail(in_.name() + ": a record longer than 64 MiB");
                    break;
                }
                if (auto chunk = passOver())
                    return chunk;
                break;
            }
            if (!readMore())
                break;
        }
        control.stop();
        return nullptr;
    }

    ChunkPtr convert(ChunkPtr chunk) {
        if (chunk && !chunk->passedOver && !stop_.load())
            format_.convert(chunk->text, chunk->result, chunk->state);
        return chunk;
    }

    // The chunk's bad records, on their lines; false once the run must stop for one of them.
    bool reportBad(const Chunk& chunk) {
        for (const auto& bad : chunk.result.bad) {
            if (!format_.stopReason.empty() && bad.reason.starts_with(format_.stopReason)) {
                run_.stopReasonSeen = true;
                return true;
            }
            formats::BadRecord placed = bad;
            placed.line += lineBase_;
            if (!report_.bad(in_.name(), placed))
                return false;
        }
        return true;
    }

    void write(ChunkPtr chunk) {
        if (!chunk || run_.stopped)
            return;
        const bool goOn = chunk->passedOver || !format_.place ||
                          format_.place(chunk->text, chunk->result, chunk->state);
        if (!reportBad(*chunk)) {
            halt();
            return;
        }
        if (auto ok = out_.write(chunk->result.text); !ok) {
            // The records before the stop are not kept: the run failed to write them.
            run_.stopReasonSeen = false;
            fail(ok.error());
            return;
        }
        run_.written += chunk->result.records - chunk->result.bad.size();
        lineBase_ += chunk->result.lines;
        progress_.advance(chunk->bytes, chunk->result.records);
        if (run_.stopReasonSeen || !goOn)
            halt();
    }

    InputFile& in_;
    std::string pending_;
    std::uint64_t lineBase_;
    const ChunkedFormat& format_;
    OutputTarget& out_;
    Report& report_;
    Progress& progress_;
    ChunkRun run_;
    std::atomic<bool> stop_{false};
    bool atEnd_ = false;
};

} // namespace

ChunkRun runChunked(InputFile& in, std::string pending, std::uint64_t firstLine,
                    const ChunkedFormat& format, OutputTarget& out, Report& report,
                    Progress& progress) {
    return ChunkRunner(in, std::move(pending), firstLine, format, out, report, progress).run();
}

} // namespace corlune::cli
