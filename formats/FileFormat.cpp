#include "FileFormat.h"

#include "NumberText.h"

#include <string>

namespace corlune::formats {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Receivers' logs open with "#" notes of who recorded them and how, and blank lines; the first
// line after them says whether sentences follow. A sentence may be indented.
bool startsAnNmeaLog(std::string_view text) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[0] != '#')
            return line[first] == '$' || line[first] == '!';
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return false;
}

// Control bytes that no text line holds: all but tab, line feed, vertical tab, form feed and
// carriage return, and DEL.
bool isControlByte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F;
}

} // namespace

bool formatKnownFrom(std::string_view head) {
    head.remove_prefix(byteOrderMark(head));
    const auto first = head.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return false;
    std::string_view body = head.substr(first);
    if (body.starts_with("{") || body.starts_with("["))
        return true;
    if (body.starts_with("<"))
        return body.find("<gpx") != std::string_view::npos; // else KML only once all is seen
    // The first line that is neither a note nor blank decides, once it is whole.
    for (;;) {
        const auto nl = body.find('\n');
        if (nl == std::string_view::npos)
            return false;
        const std::string_view line = body.substr(0, nl);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos && line[0] != '#')
            return true;
        body.remove_prefix(nl + 1);
    }
}

std::optional<NotText> findNotText(std::string_view head) {
    using Kind = NotText::Kind;
    // Office Open XML is a ZIP whose entries are named [Content_Types].xml and xl/...
    if (head.starts_with("PK\x03\x04")) {
        if (head.find("[Content_Types].xml") != std::string_view::npos ||
            head.find("xl/") != std::string_view::npos)
            return NotText{Kind::ExcelWorkbook};
        return NotText{Kind::ZipArchive};
    }
    // The compound file of Excel 97-2003 (.xls).
    if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return NotText{Kind::ExcelWorkbook};
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF"))
        return NotText{Kind::Utf16};
    // A control byte in the first line, or many in the head (an image's first line may hold
    // none): a stray one further on is a bad record's fault, not the file's.
    constexpr std::size_t kMany = 16;
    const std::size_t lineEnd = head.find('\n');
    std::size_t seen = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (isControlByte(c) && (i < lineEnd || ++seen == kMany))
            return NotText{Kind::Binary, c, i};
    }
    return std::nullopt;
}

std::string describe(const NotText& why) {
    constexpr std::string_view kSaveAsCsv = "save it as CSV (UTF-8)";
    switch (why.kind) {
    case NotText::Kind::ExcelWorkbook:
        return "an Excel workbook; " + std::string(kSaveAsCsv);
    case NotText::Kind::ZipArchive:
        return "a ZIP archive, not text; unpack it first";
    case NotText::Kind::Utf16:
        return "UTF-16 text; " + std::string(kSaveAsCsv);
    case NotText::Kind::Binary:
        break;
    }
    return "binary data, not text (byte " + escaped(std::string(1, static_cast<char>(why.byte))) +
           " at offset " + std::to_string(why.offset) + ")";
}

std::optional<std::string> whyNotText(std::string_view head) {
    if (auto why = findNotText(head))
        return describe(*why);
    return std::nullopt;
}

std::optional<FileFormat> formatFromName(std::string_view path) {
    const std::string name = lowerAscii(path);
    if (endsWith(name, ".csv"))
        return FileFormat::Csv;
    if (endsWith(name, ".tsv") || endsWith(name, ".tab"))
        return FileFormat::Tsv;
    if (endsWith(name, ".geojson") || endsWith(name, ".json"))
        return FileFormat::GeoJson;
    if (endsWith(name, ".gpx"))
        return FileFormat::Gpx;
    if (endsWith(name, ".kml"))
        return FileFormat::Kml;
    if (endsWith(name, ".nmea") || endsWith(name, ".nma"))
        return FileFormat::Nmea;
    return std::nullopt;
}

FileFormat formatFromBytes(std::string_view head) {
    head.remove_prefix(byteOrderMark(head));
    const auto first = head.find_first_not_of(" \t\r\n");
    const std::string_view body = first == std::string_view::npos ? "" : head.substr(first);
    if (body.starts_with("{") || body.starts_with("["))
        return FileFormat::GeoJson;
    if (body.starts_with("<")) {
        if (body.find("<gpx") != std::string_view::npos)
            return FileFormat::Gpx;
        return FileFormat::Kml;
    }
    if (startsAnNmeaLog(body))
        return FileFormat::Nmea;
    const std::string_view line = body.substr(0, body.find('\n'));
    if (line.find('\t') != std::string_view::npos && line.find(',') == std::string_view::npos)
        return FileFormat::Tsv;
    return FileFormat::Csv;
}

} // namespace corlune::formats
