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

} // namespace

ChunkRun runChunked(InputFile& in, std::string pending, std::uint64_t firstLine,
                    const ChunkedFormat& format, OutputTarget& out, Report& report,
                    Progress& progress) {
    ChunkRun run;
    std::atomic<bool> stop{false};
    bool atEnd = false;
    std::uint64_t lineBase = firstLine;
    using ChunkPtr = std::shared_ptr<Chunk>;

    // Every way the run stops: what stopped it is reported first, then no chunk follows.
    auto halt = [&] {
        run.stopped = true;
        stop = true;
    };
    auto fail = [&](const std::string& message) {
        report.error(message);
        halt();
    };
    // More of the input into `pending`; false, reported, when reading fails.
    auto readMore = [&] {
        auto got = in.readInto(pending, kChunkBytes);
        if (!got) {
            fail(got.error());
            return false;
        }
        if (*got == 0)
            atEnd = true;
        return true;
    };
    // The unfinished record that starts `pending`, longer than a record may be, as a chunk that
    // reports it in its place; reading goes on after its first line, or after the over-long line
    // once it ends. Nothing when reading fails.
    auto passOver = [&]() -> ChunkPtr {
        const auto lineEnd = pending.find('\n');
        auto chunk = passedOver(pending, lineEnd != std::string::npos, format.spanning);
        if (lineEnd != std::string::npos) {
            chunk->bytes = lineEnd + 1;
            chunk->result.lines = 1;
            pending.erase(0, lineEnd + 1);
        } else {
            chunk->bytes = pending.size();
            for (;;) {
                pending.clear();
                if (!readMore())
                    return nullptr;
                if (atEnd)
                    break;
                const auto end = pending.find('\n');
                if (end != std::string::npos) {
                    chunk->bytes += end + 1;
                    chunk->result.lines = 1;
                    pending.erase(0, end + 1);
                    break;
                }
                chunk->bytes += pending.size();
            }
        }
        if (format.restart)
            format.restart();
        return chunk;
    };
    // The chunk takes the buffer; only the unfinished record after the cut is copied back, into
    // a buffer with room for the next chunk.
    auto cutChunk = [&](std::size_t cut) {
        auto chunk = std::make_shared<Chunk>();
        chunk->text.swap(pending);
        pending.clear();
        pending.reserve(kChunkBytes * 2);
        pending.append(chunk->text, cut, std::string::npos);
        chunk->text.resize(cut);
        chunk->bytes = cut;
        return chunk;
    };

    auto read = [&](tbb::flow_control& control) -> ChunkPtr {
        while (!stop.load()) {
            // A stream (a receiver's log through a pipe, say) is cut at what has come so far
            // rather than held back until a whole chunk has arrived.
            while (!atEnd && pending.size() < kChunkBytes && (pending.empty() || in.readyNow()))
                if (!readMore())
                    break;
            if (stop.load() || pending.empty())
                break;
            if (const std::size_t cut = format.cut(pending, atEnd); cut != 0)
                return cutChunk(cut);
            if (pending.size() > kLongestRecord) {
                if (!format.passOver) {
                    fail(in.name() + ": a record longer than 64 MiB");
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
    };
    auto convert = [&](ChunkPtr chunk) -> ChunkPtr {
        if (chunk && !chunk->passedOver && !stop.load())
            format.convert(chunk->text, chunk->result, chunk->state);
        return chunk;
    };
    auto write = [&](ChunkPtr chunk) {
        if (!chunk || run.stopped)
            return;
        const bool goOn = chunk->passedOver || !format.place ||
                          format.place(chunk->text, chunk->result, chunk->state);
        for (const auto& bad : chunk->result.bad) {
            if (!format.stopReason.empty() && bad.reason.starts_with(format.stopReason)) {
                run.stopReasonSeen = true;
                break;
            }
            formats::BadRecord placed = bad;
            placed.line += lineBase;
            if (!report.bad(in.name(), placed)) {
                halt();
                return;
            }
        }
        if (auto ok = out.write(chunk->result.text); !ok) {
            fail(ok.error());
            return;
        }
        run.written += chunk->result.records - chunk->result.bad.size();
        lineBase += chunk->result.lines;
        progress.advance(chunk->bytes, chunk->result.records);
        if (run.stopReasonSeen || !goOn)
            halt();
    };

    const std::size_t tokens = 2 * static_cast<std::size_t>(tbb::info::default_concurrency()) + 2;
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, ChunkPtr>(tbb::filter_mode::serial_in_order, read) &
            tbb::make_filter<ChunkPtr, ChunkPtr>(format.serial ? tbb::filter_mode::serial_in_order
                                                               : tbb::filter_mode::parallel,
                                                 convert) &
            tbb::make_filter<ChunkPtr, void>(tbb::filter_mode::serial_in_order, write));
    return run;
}

} // namespace corlune::cli
