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

} // namespace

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
