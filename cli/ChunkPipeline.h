#pragma once

#include "Csv.h"
#include "Io.h"
#include "Progress.h"
#include "Report.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corlune::cli {

// How a line-based format is cut and converted: `cut` finds the end of the last whole record
// in the text (0 for none yet), `convert` turns a run of whole records into output and bad
// records, with lines counted from 0 at the run's start. `convert` runs on several threads.
struct ChunkedFormat {
    std::function<std::size_t(std::string_view text, bool atEnd)> cut;
    std::function<void(std::string_view text, formats::ConvertedText& result)> convert;
    // For formats whose output depends on the chunks before it: called in order, one chunk at a
    // time, before the chunk is written; false ends the run once its bad records are reported.
    std::function<bool(std::string_view text, formats::ConvertedText& result)> place;
    bool serial = false; // convert one chunk at a time, in order (the service path)
    // A bad record whose reason starts with this ends the run without being reported: the
    // records before it are written.
    std::string stopReason;
};

struct ChunkRun {
    std::uint64_t written = 0;   // records written
    bool stopped = false;        // by a bad record, or a read or write failure (already reported)
    bool stopReasonSeen = false; // stopped by a record with the format's stopReason
};

// Streams the input through a TBB pipeline: one reader cuts chunks of whole records, the cores
// convert them, one writer puts them out in their order. Memory stays at a few chunks whatever
// the input's size. `pending` holds bytes already read; `firstLine` is the line it starts on.
ChunkRun runChunked(InputFile& in, std::string pending, std::uint64_t firstLine,
                    const ChunkedFormat& format, OutputTarget& out, Report& report,
                    Progress& progress);

} // namespace corlune::cli
