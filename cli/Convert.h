#pragma once

#include "Options.h"
#include "PointTransform.h"

#include <cstdint>
#include <functional>

namespace corlune::cli {

using formats::formatFromBytes;
using formats::formatFromName;

class InputFile;
class Progress;
class Report;

// A run that reads the inputs as a conversion does and writes nothing (--accuracy): the
// positions go to `transform` in place of the engine's (on several threads, in no set order),
// and an NMEA log, whose fixes span lines, to `nmeaLog`, false when the run must stop.
struct ReadOnlyRun {
    formats::PointTransform transform;
    std::function<bool(InputFile& in, Report& report, Progress& progress)> nmeaLog;
    std::uint64_t badRecords = 0; // set by the run: those --skip-bad left out
};

// The whole run: every input converted into the output. Returns the exit code; every message
// has been written to standard error.
int runConversion(const Options& options, ReadOnlyRun* readOnly = nullptr);

} // namespace corlune::cli
