#pragma once

#include "Datum.h"
#include "FileFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corlune::cli {

using formats::FileFormat;

// Exit codes; the help text and the man page list the same.
enum ExitCode : int {
    ExitOk = 0,
    ExitBadInput = 1, // a bad record, or a file that cannot be read or written
    ExitUsage = 2,    // wrong options
    ExitService = 3,  // the conversion service stopped the run (online only)
};

// --nmea-output: the log itself, or a CSV of its fixes.
enum class NmeaOutput { Log, Csv };

struct Options {
    geodesy::Datum from = geodesy::Datum::Wgs84;
    geodesy::Datum to = geodesy::Datum::Bd09;
    geodesy::Model model = geodesy::Model::Service;
    std::optional<int> precision;
    std::optional<FileFormat> format;       // of the input (--format, --input-format)
    std::optional<FileFormat> outputFormat; // unset: the input's (see OutputPlan.h)
    std::optional<std::string> columns;
    bool noHeader = false;
    std::optional<char> delimiter; // CSV: the byte between fields; formats::kBlankRuns for blanks
    std::string encoding = "auto"; // CSV: auto, utf-8 or gb18030, for the header's names
    NmeaOutput nmeaOutput = NmeaOutput::Log;
    std::string output; // empty: standard output
    bool skipBad = false;
    bool quiet = false;
    bool online = false;
    double qps = 3;
    double timeout = 15; // seconds per request, online
    std::string resume;  // online: the output a stopped run left, to continue from

    std::optional<std::string> accuracy; // LON,LAT[,SYSTEM]: print the figures, convert nothing
    bool json = false;                   // --accuracy: the figures as one JSON object
    std::vector<std::string> inputs;
};

// Either options to run with, or the exit code to leave with at once (help, version, an error,
// each already printed).
std::variant<Options, int> parseOptions(int argc, const char* const* argv);

std::string formatName(FileFormat format);

} // namespace corlune::cli
