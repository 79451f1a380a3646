#pragma once

#include "Options.h"

#include <expected>
#include <optional>
#include <string>

namespace corlune::cli {

// How a run writes its output.
enum class Writing {
    Rewritten, // the input's own format, only the positions changed (every other byte kept)
    FixCsv,    // an NMEA log as the CSV of its fixes (--nmea-output csv)
    Track,     // the positions read from the input, written anew as a track (TrackExport)
};

struct OutputPlan {
    FileFormat written = FileFormat::Csv;
    Writing how = Writing::Rewritten;
};

// What a run on inputs of `input`'s format writes, given --output-format and --nmea-output;
// a message for a pair that is not offered. Offered: the input's own format (CSV and TSV are
// one: the delimiter is the input's); csv, geojson, gpx and kml from any other format, written
// by the track writers (an NMEA log's csv is its fix CSV); nmea only from an NMEA log.
std::expected<OutputPlan, std::string> planOutput(FileFormat input, const Options& options);

// Why the output named `path` (-o) cannot hold what the plan writes: its extension names another
// format; the message names --output-format. Nothing for an extension that agrees, an unknown one,
// or none.
std::optional<std::string> outputNameDisagrees(const std::string& path, FileFormat written);

} // namespace corlune::cli
