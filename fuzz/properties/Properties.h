#pragma once

#include <optional>
#include <string>
#include <string_view>

// The properties that each fuzz target checks on one input, shared by the libFuzzer targets and
// the regression test that replays their corpora under the normal build. Each answers the first
// property that the input breaks, in words fit for a failure message, or nothing.
namespace corlune::fuzz {

/// The reply scanner, on the whole input as a reply and both keys, or, when the input holds a
/// field separator, on "<key> separator <reply>". The value never holds a double quote and is a
/// substring of the reply with its double quotes removed; a failed scan yields an empty value and
/// names the key or the whole reply.
std::optional<std::string> replyScannerViolation(std::string_view input);

/// The number reader on the input as a text, then the formatter on what it read: the reader
/// accepts exactly the decimal grammar; the written text has one integer part, exactly six
/// decimals and no sign on zero, and reads back within 5e-7 of the value.
std::optional<std::string> decimalNumberViolation(std::string_view input);

/// The UTF-8 check agrees with a decoder that works on code point values (cut-off sequences,
/// stray continuation bytes, overlong forms, surrogates, values beyond U+10FFFF).
std::optional<std::string> utf8Violation(std::string_view input);

/// The request-target builder on "<longitude> sep <latitude> sep <access key>": the target never
/// holds a raw CR, LF, blank or "#", or anything outside printable ASCII; its query is exactly the
/// four parameters in order, and decoding them gives the three texts back.
std::optional<std::string> requestTargetViolation(std::string_view input);

/// The page-address builder on "<folder> sep <device> sep <longitude> sep <latitude>" (UTF-8):
/// the address is the map page's file URL, and its query round-trips the three values, in order,
/// through QUrlQuery; no value can add, drop or reorder a parameter.
std::optional<std::string> mapAddressViolation(std::string_view input);

/// The readers and writer of numbers in files: the input as a text reads as from_chars reads it
/// (the same bits, the same refusals), a plain decimal alike; and its first eight bytes as a
/// double, written with the ninth byte's number of decimals (mod 18), give to_chars' digits.
std::optional<std::string> numberTextViolation(std::string_view input);

/// CSV records on "<delimiter byte> <columns byte> <precision byte> <text>": the reader of plain
/// records gives the very bytes, bad records (line and reason), record and line counts that the
/// general reader gives record by record.
std::optional<std::string> csvRecordsViolation(std::string_view input);

/// The GeoJSON structure on "<flags byte> <precision byte> <text>": the scanner of a "features"
/// array gives the same events resumed on pieces as in one pass; the cutter's runs follow each
/// other and end only where an element or the tail begins; the text as a document converts the
/// same in runs of any size, names lines that exist, and what it writes, converted again with
/// nothing changed, comes out byte for byte with nothing bad.
std::optional<std::string> geoJsonScannerViolation(std::string_view input);

/// The GPX and KML reader on "<flags byte> <precision byte> <text>" (kind, --skip-bad and a
/// block size from the flags): fed in blocks it gives the bytes and bad records it gives fed
/// whole; bad records name lines that exist; what it writes, converted again with nothing
/// changed, comes out byte for byte with nothing bad.
std::optional<std::string> xmlTrackViolation(std::string_view input);

/// A JT/T 808 platform session on "<step byte> <bytes off the connection>": fed in pieces it
/// gives the replies, reports, problems and counts it gives fed whole; every reply is one frame
/// that reads back without a fault; what it holds stays within a frame and the reassembly limit;
/// and the frame writer's output, with the bytes as a body, reads back as written.
std::optional<std::string> jt808SessionViolation(std::string_view input);

} // namespace corlune::fuzz
