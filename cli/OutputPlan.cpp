#include "OutputPlan.h"

namespace corlune::cli {

namespace {

bool delimited(FileFormat format) {
    return format == FileFormat::Csv || format == FileFormat::Tsv;
}

bool sameFamily(FileFormat a, FileFormat b) {
    return a == b || (delimited(a) && delimited(b));
}

std::string upper(FileFormat format) {
    std::string name = formatName(format);
    if (format == FileFormat::GeoJson)
        return "GeoJSON";
    for (char& c : name)
        c = static_cast<char>(c - 'a' + 'A');
    return name;
}

} // namespace

std::expected<OutputPlan, std::string> planOutput(FileFormat input, const Options& options) {
    const bool fixes = input == FileFormat::Nmea && options.nmeaOutput == NmeaOutput::Csv;
    if (!options.outputFormat || sameFamily(*options.outputFormat, input)) {
        if (fixes && options.outputFormat == FileFormat::Nmea)
            return std::unexpected(
                std::string("--nmea-output csv writes CSV, not the NMEA log --output-format "
                            "nmea asks for"));
        if (fixes)
            return OutputPlan{FileFormat::Csv, Writing::FixCsv};
        return OutputPlan{input, Writing::Rewritten};
    }
    const FileFormat wanted = *options.outputFormat;
    if (wanted == FileFormat::Nmea)
        return std::unexpected("--output-format nmea: an NMEA log is written only from an NMEA "
                               "log, not from " +
                               upper(input));
    if (wanted == FileFormat::Tsv)
        return std::unexpected("--output-format tsv: TSV is written only from CSV or TSV; "
                               "for the points of " +
                               upper(input) + " use --output-format csv");
    if (input == FileFormat::Nmea && wanted == FileFormat::Csv)
        return OutputPlan{FileFormat::Csv, Writing::FixCsv};
    return OutputPlan{wanted, Writing::Track};
}

std::optional<std::string> outputNameDisagrees(const std::string& path, FileFormat written) {
    const auto named = formats::formatFromName(path);
    if (!named || sameFamily(*named, written))
        return std::nullopt;
    const std::string extension = path.substr(path.find_last_of('.'));
    // TSV and NMEA are written only from their own kind, so no --output-format leads there.
    const bool offered = *named != FileFormat::Tsv && *named != FileFormat::Nmea;
    return path + ": the output is " + upper(written) + ", not the " + upper(*named) + " that " +
           extension + " says; " +
           (offered ? "for " + upper(*named) + " give --output-format " + formatName(*named) +
                          ", or name the output ." + formatName(written)
                    : "name the output ." + formatName(written) + " (--output-format writes " +
                          upper(*named) + " only from " + upper(*named) + ")");
}

} // namespace corlune::cli
