#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corlune::formats {

// The position files the readers of this library take.
enum class FileFormat { Csv, Tsv, GeoJson, Gpx, Kml, Nmea };

// The format of a file from its name (the extension, any case), else from its first bytes. By
// its bytes an NMEA log (whose name, ".log" or ".txt", says nothing) is one whose first line after
// any "#" notes and blank lines is a sentence: "$" or "!", spaces and tabs before it allowed.
std::optional<FileFormat> formatFromName(std::string_view path);
FileFormat formatFromBytes(std::string_view head);
// Whether more bytes after `head` could not change formatFromBytes's answer: a document's first
// sign, a GPX root, or the first line past the notes and blank lines, whole. A stream's format is
// then known from its first line, without waiting for more.
bool formatKnownFrom(std::string_view head);

// What a file whose first bytes are `head` is instead of text (a CSV or TSV), or nothing when it
// can be read as text: an Excel workbook (a ZIP of Office XML or an OLE2 compound file), another
// ZIP archive, UTF-16 text, or binary data (a NUL or another control byte in its first line, or 16
// in `head`). Text with a stray control byte further on is read, its bad records named one by one.
struct NotText {
    enum class Kind { ExcelWorkbook, ZipArchive, Utf16, Binary };
    Kind kind = Kind::Binary;
    // Binary: the control byte that says so, and its offset in the file.
    unsigned char byte = 0;
    std::size_t offset = 0;
};
std::optional<NotText> findNotText(std::string_view head);

// The converter's words for it: "an Excel workbook; save it as CSV (UTF-8)", the byte escaped.
std::string describe(const NotText& why);

// Both at once: why the file cannot be read as text, or nothing when it can.
std::optional<std::string> whyNotText(std::string_view head);

} // namespace corlune::formats
