#pragma once

#include "Csv.h"
#include "Io.h"
#include "Progress.h"
#include "Report.h"

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corlune::cli {

// How a line-based format is cut and converted: `cut` finds the end of the last whole record
// in the text (0 for none yet), `convert` turns a run of whole records into output and bad
// records, with lines counted from 0 at the run's start. `convert` runs on several threads.
// What a format keeps of a chunk from its conversion to its placing (a GeoJSON run's layout,
// an NMEA chunk's decoded sentences) travels with the chunk in `state`, so no format needs a
// table of chunks of its own.
struct ChunkedFormat {
    // Each call's text starts where the previous nonzero cut ended and otherwise only grows at
    // its end, so that a cutter may go on where it stopped instead of from the first byte.
    std::function<std::size_t(std::string_view text, bool atEnd)> cut;
    // Called when the next text no longer continues the last (a record passed over): it starts
    // afresh at a record's start.
    std::function<void()> restart;
    // With `passOver`, a record still unfinished at the longest a record may be (64 MiB) is a
    // bad record and reading goes on at a line's end: a line longer than that is passed over up
    // to its line break; a record that spans lines ends with its first line, `spanning` saying
    // why it went on. Without it, such a record stops the run.
    bool passOver = false;
    std::string spanning;
    std::function<void(std::string_view text, formats::ConvertedText& result, std::any& state)>
        convert;
    // For formats whose output depends on the chunks before it: called in order, one chunk at a
    // time, before the chunk is written; false ends the run once its bad records are reported.
    std::function<bool(std::string_view text, formats::ConvertedText& result, std::any& state)>
        place;
    bool serial = false; // convert one chunk at a time, in order (the service path)
    // A bad record whose reason starts with this ends the run without being reported: the
    // records before it are written.
    std::string stopReason;
};

struct ChunkRun {
    std::uint64_t written = 0;   // records written
    bool stopped = false;        // by a bad record, or a read or write failure (already reported)
    bool stopReasonSeen = false; // stopped by a record with the format's stopReason, and every
                                 // record before it written
};

// Streams the input through a TBB pipeline: one reader cuts chunks of whole records, the cores
// convert them, one writer puts them out in their order. Memory stays at a few chunks whatever
// the input's size. `pending` holds bytes already read; `firstLine` is the line it starts on.
ChunkRun runChunked(InputFile& in, std::string pending, std::uint64_t firstLine,
                    const ChunkedFormat& format, OutputTarget& out, Report& report,
                    Progress& progress);

} // namespace corlune::cli
