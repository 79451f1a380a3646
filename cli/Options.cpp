/*
 * Builds the corlune-convert command line with CLI11, parsing each option straight into an Options
 * field and mapping names to enums case-blind. The long help text sits in the footer. parseOptions
 * returns either the filled Options or an exit code. Help and version print and return CLI11's
 * code; any parse error, and --json without --accuracy, print and return ExitUsage. formatName
 * turns a FileFormat back into its lower-case option name.
 */
#include "Options.h"

#include "AccuracyRun.h"
#include "Csv.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>

namespace corlune::cli {

namespace {

const char* const kFooter =
    R"(Positions are longitude first, then latitude, everywhere: in columns, in
--columns and in every message, as the Chinese map services write them.

Systems (--from, --to):
  wgs84        GPS and BeiDou receivers, degrees
  gcj02        the Chinese national map system, degrees
  bd09         Baidu Maps, degrees
  bd09mc       Baidu Maps' Mercator plane, metres
  webmercator  the web map plane (EPSG:3857), metres

Formats are chosen by --format, else from the file's name (.csv .tsv .geojson
.json .gpx .kml .nmea) and its first bytes. CSV and TSV keep every byte but the
two coordinate fields; GeoJSON, GPX and KML keep everything but the positions
and the recomputed bbox/bounds. A CSV's delimiter is its first line's comma,
else semicolon, else runs of blanks; a first line of numbers is a record, and
without a header's names the first two columns of numbers are taken. A header
in GBK is read as such and written back as it came.

The output is in the input's format: --format (--input-format) names the
input's. --output-format csv, geojson, gpx or kml writes another, from the
positions read (converted as usual) by the window's track writers: CSV as
utc,lng,lat,altitude,fix,satellites,hdop,segment (an NMEA log's csv is its fix
CSV), GeoJSON as one LineString; one file a run, offline. An -o name whose
extension (.csv .tsv .geojson .json .gpx .kml .nmea) says another format than
is written is refused (exit status 2); no extension or another is taken.

Several CSV, TSV or NMEA files make one output. -o FOLDER (an existing folder)
writes each input to its own file there, named after it with the written
format's extension; several GeoJSON, GPX or KML documents need it. A file that
fails leaves its output as it was, the others are written, the exit status is 1.

A record that cannot be read or converted is reported as FILE:LINE: reason.
The run then stops and -o FILE is left untouched (the output is written beside
it and renamed only on success); with --skip-bad the good records are written
and the report counts the bad ones.

Exit status:
  0  success (with --skip-bad: bad records may have been left out)
  1  a bad record, or a file that cannot be read or written
  2  wrong usage
  3  the conversion service stopped the run (--online); what was converted is
     written, and --continue takes it up (CSV, TSV); of a GeoJSON, GPX or KML
     document nothing is written (part of one is no file), of an NMEA log the
     lines before the first position left unanswered

Accuracy (--accuracy): the positions are read in --from's system (an NMEA
log's receiver epochs, or every position of any other format) and their
distance from the reference is measured on the WGS-84 ellipsoid: mean, RMS,
CEP50 and CEP95 (nearest-rank percentiles), 2DRMS, max, the mean east and
north offset, and the share within 15 m. Epochs without a fix are counted as
invalid.

Examples:
  corlune-convert track.csv -o track-bd09.csv
  corlune-convert --from gcj02 --to wgs84 --columns 3,2 < in.csv > out.csv
  corlune-convert --model formula --skip-bad export.tsv > converted.tsv
  corlune-convert --to bd09mc layer.geojson -o layer-mc.geojson
  corlune-convert phone.gpx --output-format csv -o phone.csv
  corlune-convert --accuracy 116.404,39.915,bd09 --json still.nmea
)";

// The name-to-value transform of an option read into an enum. It runs after the option's
// IsMember (transforms run in the reverse order of their adding), which has put the name as
// listed and refused any other with the message users know; CLI11's own message for a
// CheckedTransformer would list the enum's numbers, which it also accepts.
template <typename Enum>
CLI::Validator named(const std::vector<std::pair<std::string, Enum>>& names) {
    // With ignore_case, the listed name in any case becomes its enum value.
    return CLI::CheckedTransformer(names, CLI::ignore_case);
}

} // namespace

std::string formatName(FileFormat format) {
    switch (format) {
    case FileFormat::Csv:
        return "csv";
    case FileFormat::Tsv:
        return "tsv";
    case FileFormat::GeoJson:
        return "geojson";
    case FileFormat::Gpx:
        return "gpx";
    case FileFormat::Kml:
        return "kml";
    case FileFormat::Nmea:
        return "nmea";
    }
    // Reached only by a value outside the six enumerators, which is named csv.
    return "csv";
}

std::variant<Options, int> parseOptions(int argc, const char* const* argv) {
    Options o;
    CLI::App app{"Converts the positions in CSV, TSV, GeoJSON, GPX, KML and NMEA 0183 files\n"
                 "between WGS-84, GCJ-02, BD-09, BD-09 Mercator and Web Mercator.",
                 "corlune-convert"};
    // Asking for --version makes parse() throw CallForVersion, which is handled below.
    app.set_version_flag("--version", std::string("corlune-convert ") + corlune::kFileVersion);
    app.footer(kFooter);
    // Widens the help's column of option names to 28 characters.
    app.get_formatter()->column_width(28);

    // Each value is read once, here, into the engine's own enums. Names are case-blind ("BD09" is
    // bd09); a wrong one is refused with the names as listed.
    std::vector<std::string> systemNames;
    // One loop fills both lists, so the names IsMember accepts and the pairs named() maps always
    // agree.
    std::vector<std::pair<std::string, geodesy::Datum>> systems;
    for (const auto datum : {geodesy::Datum::Wgs84, geodesy::Datum::Gcj02, geodesy::Datum::Bd09,
                             geodesy::Datum::Bd09Mercator, geodesy::Datum::WebMercator}) {
        systemNames.emplace_back(geodesy::datumName(datum));
        systems.emplace_back(geodesy::datumName(datum), datum);
    }
    // The Datum itself is stored in o.from, not its text; without --from the field keeps its
    // preset.
    app.add_option("--from", o.from, "system of the input (default wgs84)")
        ->transform(named(systems))
        ->transform(CLI::IsMember(systemNames, CLI::ignore_case))
        ->option_text("SYSTEM");
    app.add_option("--to", o.to, "system of the output (default bd09)")
        ->transform(named(systems))
        ->transform(CLI::IsMember(systemNames, CLI::ignore_case))
        ->option_text("SYSTEM");
    // Its IsMember list repeats the two names given to named(), and both ignore case.
    app.add_option("--model", o.model,
                   "service: as Baidu's service answers (default); formula: the published "
                   "formulas")
        ->transform(named(std::vector<std::pair<std::string, geodesy::Model>>{
            {"service", geodesy::Model::Service}, {"formula", geodesy::Model::Formula}}))
        ->transform(CLI::IsMember({"service", "formula"}, CLI::ignore_case))
        ->option_text("MODEL");
    // Left unset when absent, because precision is an optional; any value from 0 to 17 passes.
    app.add_option("--precision", o.precision,
                   "digits after the point (default 6 for degrees, 2 for metres)")
        ->check(CLI::Range(0, 17))
        ->option_text("N");
    const std::map<std::string, FileFormat> formats = {
        {"csv", FileFormat::Csv}, {"tsv", FileFormat::Tsv}, {"geojson", FileFormat::GeoJson},
        {"gpx", FileFormat::Gpx}, {"kml", FileFormat::Kml}, {"nmea", FileFormat::Nmea}};
    // With no IsMember in front, the CheckedTransformer alone decides what is accepted and words
    // the refusal. Both names fill o.format.
    app.add_option("--format,--input-format", o.format,
                   "the input's format: csv, tsv, geojson, gpx, kml or nmea")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->option_text("FORMAT");
    app.add_option("--output-format", o.outputFormat,
                   "the output's format, when not the input's: csv (the points of any "
                   "format), geojson, gpx or kml (the track of any format)")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->option_text("FORMAT");
    // Kept as the text given; nothing checks it here.
    app.add_option("--columns", o.columns,
                   "CSV/TSV: the longitude and latitude columns, by name or number from 1")
        ->option_text("LON,LAT");
    // The words for the delimiters a shell makes awkward to type; any other is one ASCII sign.
    app.add_option_function<std::string>(
           "--delimiter",
           [&o](const std::string& text) {
               // "tab", a literal tab or the two characters backslash and t give '\t'; "space" or
               // one space give kBlankRuns; anything else gives its first character, so ";" gives
               // ';'. The check below runs before this callback and accepts no empty text, so
               // front() always has a byte.
               o.delimiter = text == "tab" || text == "\t" || text == "\\t" ? '\t'
                             : text == "space" || text == " "               ? formats::kBlankRuns
                                                                            : text.front();
           },
           "CSV: the delimiter: , ; | : tab, or space (runs of spaces and tabs); else the "
           "first line's: a comma, else a semicolon, else blanks")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Accepts the four words and spellings above, or exactly one of , ; | and :. An
                // empty string is a pass to a CLI11 Validator, and any other string is the error
                // shown.
                if (text == "tab" || text == "space" || text == "\\t" || text == "\t" ||
                    text == " " ||
                    (text.size() == 1 &&
                     std::string_view(",;|:").find(text[0]) != std::string_view::npos))
                    return {};
                return "the delimiter is one of , ; | : tab space";
            },
            "", "delimiter"))
        ->option_text("SIGN");
    // Aliases fold to the canonical names, so utf8 becomes utf-8 and gbk becomes gb18030;
    // o.encoding only ever holds auto, utf-8 or gb18030.
    app.add_option("--encoding", o.encoding,
                   "CSV: the header's encoding: utf-8, gb18030 (GBK) or auto (default: GB 18030 "
                   "when the header is not UTF-8 but reads as that)")
        ->transform(
            CLI::CheckedTransformer(std::map<std::string, std::string>{{"auto", "auto"},
                                                                       {"utf-8", "utf-8"},
                                                                       {"utf8", "utf-8"},
                                                                       {"gb18030", "gb18030"},
                                                                       {"gbk", "gb18030"}},
                                    CLI::ignore_case))
        ->option_text("NAME");
    app.add_flag(
        "--no-header", o.noHeader,
        "CSV/TSV: the first line is a record (columns default to the first two of numbers)");
    // Unlike the other enum options, its IsMember has no ignore_case, so "LOG" is refused even
    // though named() would take it.
    app.add_option("--nmea-output", o.nmeaOutput,
                   "NMEA: log (the same sentences, positions rewritten) or csv (one row per fix)")
        ->transform(named(std::vector<std::pair<std::string, NmeaOutput>>{
            {"log", NmeaOutput::Log}, {"csv", NmeaOutput::Csv}}))
        ->transform(CLI::IsMember({"log", "csv"}))
        ->option_text("KIND");
    // Only the text is stored; whether it names a folder is not checked here.
    app.add_option("-o,--output", o.output,
                   "write FILE instead of standard output; a FOLDER: each input to its own file "
                   "there")
        ->option_text("FILE");
    app.add_flag("--skip-bad", o.skipBad, "write the good records and report the bad ones");
    app.add_flag("-q,--quiet", o.quiet, "no progress bar");
    app.add_flag("--online", o.online,
                 "convert through Baidu's service, 100 positions a request (key: CORLUNE_AK or "
                 "the settings file's AccessKey, never an option)");
    // 0 to 1000 requests per second; the timeout below allows 0.1 to 600 seconds.
    app.add_option("--qps", o.qps, "online: requests per second, 0 for no pacing (default 3)")
        ->check(CLI::Range(0.0, 1000.0))
        ->option_text("N");
    app.add_option("--timeout", o.timeout, "online: seconds a request may take (default 15)")
        ->check(CLI::Range(0.1, 600.0))
        ->option_text("S");
    app.add_option("--continue", o.resume,
                   "online, CSV/TSV: start from FILE, the output of a run the service stopped, "
                   "and ask only for the rest")
        ->option_text("FILE");
    // parseAccuracyReference is called only to validate, and its error text becomes CLI11's
    // message. The parsed value is dropped, and o.accuracy keeps the text as typed.
    app.add_option("--accuracy", o.accuracy,
                   "print how far the positions lie from LON,LAT (SYSTEM wgs84, gcj02, bd09 "
                   "or bd09mc; default wgs84) instead of converting them")
        ->check(CLI::Validator(
            [](std::string& text) {
                auto parsed = parseAccuracyReference(text);
                return parsed ? std::string() : parsed.error();
            },
            "", "reference"))
        ->option_text("LON,LAT[,SYSTEM]");
    app.add_flag("--json", o.json, "--accuracy: the figures as one JSON object");
    // Takes every remaining argument; an empty list means standard input.
    app.add_option("FILE", o.inputs, "input files; none or - for standard input");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // app.exit prints the help or the version and returns CLI11's code for it.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the parse error, but its returned code is replaced by ExitUsage.
        app.exit(e);
        return ExitUsage;
    }
    // --json declares no dependency on --accuracy, so the rule is enforced here after parsing and
    // reported through CLI11's RequiresError message.
    if (o.json && !o.accuracy) {
        app.exit(CLI::RequiresError("--json", "--accuracy"));
        return ExitUsage;
    }
    return o;
}

} // namespace corlune::cli
