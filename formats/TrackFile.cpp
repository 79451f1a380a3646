#include "TrackFile.h"

#include "Csv.h"
#include "GeoJson.h"
#include "NmeaFixCsv.h"
#include "NumberText.h"
#include "XmlTrack.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace corlune::formats {

namespace {

using Kind = TrackFileError::Kind;

std::unexpected<TrackFileError> failure(Kind kind, std::string message) {
    return std::unexpected(TrackFileError{kind, std::move(message)});
}

std::string withLine(const std::string& path, const BadRecord& bad) {
    return path + ":" + std::to_string(bad.line) + ": " + bad.reason;
}

// Text as far as a file's first bytes can tell: no NUL, and UTF-8 (a sequence cut off at the
// end of the sample counts).
bool looksLikeText(std::string_view head) {
    std::size_t i = 0;
    while (i < head.size()) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c == 0)
            return false;
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        if (length == 0)
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if (i + k < head.size() && (static_cast<unsigned char>(head[i + k]) >> 6) != 0x2)
                return false;
        i += length;
    }
    return true;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t kHead = 4096;

// The whole file, within the byte limit. Without a name that says what it is, its first bytes
// must be text; they are looked at before its size, so that a film is "not a position file"
// rather than too large.
std::expected<std::string, TrackFileError> readWhole(const std::string& path, bool named,
                                                     std::uint64_t maxBytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return failure(Kind::Unreadable, path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        return failure(Kind::NotSupported, path + ": is a folder");
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return failure(Kind::Unreadable, path + ": " + std::strerror(errno));
    std::string bytes;
    const std::string tooLarge =
        path + ": larger than " + std::to_string(maxBytes >> 20) + " MiB, too much to draw";
    char block[1 << 16];
    for (bool first = true;; first = false) {
        const std::size_t got = std::fread(block, 1, first ? kHead : sizeof block, file.get());
        if (first && !named && !looksLikeText(std::string_view(block, got)))
            return failure(Kind::NotSupported, path + ": not a position file");
        if (first && S_ISREG(info.st_mode)) {
            if (std::uint64_t(info.st_size) > maxBytes)
                return failure(Kind::Unreadable, tooLarge);
            bytes.reserve(std::size_t(info.st_size) + kGeoJsonPadding);
        }
        bytes.append(block, got);
        if (bytes.size() > maxBytes)
            return failure(Kind::Unreadable, tooLarge);
        if (got < (first ? kHead : sizeof block)) {
            if (std::ferror(file.get()))
                return failure(Kind::Unreadable, path + ": " + std::strerror(errno));
            return bytes;
        }
    }
}

// Keeps what the transform gave, in the order the readers hand the positions over.
class Collector {
public:
    Collector(const PointTransform& transform, std::size_t maxPoints)
        : transform_(transform)
        , maxPoints_(maxPoints) {}

    PointTransform transform() {
        return [this](std::span<Point> points, std::vector<Refusal>& refused) {
            const std::size_t before = refused.size();
            transform_(points, refused);
            std::vector<bool> skip(points.size(), false);
            for (std::size_t r = before; r < refused.size(); ++r)
                if (refused[r].index < skip.size())
                    skip[refused[r].index] = true;
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (skip[i])
                    continue;
                if (points_.size() == maxPoints_) {
                    overflow_ = true;
                    return;
                }
                points_.push_back(points[i]);
            }
        };
    }

    bool overflow() const { return overflow_; }
    std::vector<Point> take() { return std::move(points_); }

private:
    const PointTransform& transform_;
    std::size_t maxPoints_;
    std::mutex mutex_;
    std::vector<Point> points_;
    bool overflow_ = false;
};

// The first bad record, or nothing.
using Outcome = std::optional<BadRecord>;

Outcome readCsv(std::string_view text, char delimiter, const PointTransform& transform) {
    const std::size_t headerEnd = csvRecordEnd(text, 0, delimiter).value_or(text.size());
    const std::string_view header = text.substr(0, headerEnd);
    const auto columns = findCsvColumns(splitCsvRecord(header, delimiter), std::nullopt);
    if (!columns)
        return BadRecord{1, columns.error() + ": " + quoted(header)};
    ConvertedText result;
    const auto firstLine = 1 + std::uint64_t(std::count(header.begin(), header.end(), '\n'));
    convertCsvRecords(text.substr(headerEnd), firstLine, delimiter, *columns, transform, {},
                      result);
    return result.bad.empty() ? Outcome{} : Outcome{result.bad.front()};
}

Outcome readGeoJson(std::string& document, const PointTransform& transform) {
    // The features of a collection are converted in parallel; on one thread they come to the
    // transform in their order, which is the track's.
    tbb::task_arena oneThread(1);
    GeoJsonResult result;
    oneThread.execute(
        [&] { result = convertGeoJson(document, transform, {}, false, [](std::string_view) {}); });
    return result.bad.empty() ? Outcome{} : Outcome{result.bad.front()};
}

Outcome readXml(std::string_view text, XmlKind kind, const PointTransform& transform) {
    // Without bounds to write, one pass finds every position.
    XmlTrackConverter converter(kind, transform, {}, false, std::nullopt, [](std::string_view) {});
    converter.feed(text, true);
    const XmlOutcome& outcome = converter.outcome();
    if (!outcome.bad.empty())
        return outcome.bad.front();
    if (outcome.fatal)
        return BadRecord{1, "the document cannot be read"};
    return {};
}

Outcome readNmea(std::string_view text, const PointTransform& transform) {
    NmeaFixCsvWriter writer(transform, {}, [](std::string_view) {});
    std::uint64_t number = 1;
    for (std::size_t pos = 0; pos < text.size(); ++number) {
        const std::size_t nl = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, nl - pos);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (auto bad = writer.addLine(line, number))
            return BadRecord{number, std::move(*bad)};
        if (auto refused = writer.takeRefused(); !refused.empty())
            return refused.front();
        pos = nl + 1;
    }
    if (auto refused = writer.finish(); !refused.empty())
        return refused.front();
    return {};
}

} // namespace

std::expected<TrackFile, TrackFileError> readTrackFile(const std::string& path,
                                                       const PointTransform& transform,
                                                       const TrackFileLimits& limits) {
    const std::optional<FileFormat> named = formatFromName(path);
    auto bytes = readWhole(path, named.has_value(), limits.maxBytes);
    if (!bytes)
        return std::unexpected(bytes.error());
    const std::string_view head = std::string_view(*bytes).substr(0, kHead);
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos)
        return failure(Kind::BadContent, path + ": holds no position");
    TrackFile track;
    track.format = named.value_or(formatFromBytes(head));

    Collector collector(transform, limits.maxPoints);
    const PointTransform collect = collector.transform();
    Outcome bad;
    switch (track.format) {
    case FileFormat::Csv:
        bad = readCsv(*bytes, ',', collect);
        break;
    case FileFormat::Tsv:
        bad = readCsv(*bytes, '\t', collect);
        break;
    case FileFormat::GeoJson:
        bad = readGeoJson(*bytes, collect);
        break;
    case FileFormat::Gpx:
        bad = readXml(*bytes, XmlKind::Gpx, collect);
        break;
    case FileFormat::Kml:
        bad = readXml(*bytes, XmlKind::Kml, collect);
        break;
    case FileFormat::Nmea:
        bad = readNmea(*bytes, collect);
        break;
    }
    if (bad)
        return failure(Kind::BadContent, withLine(path, *bad));
    if (collector.overflow())
        return failure(Kind::BadContent, path + ": more than " + std::to_string(limits.maxPoints) +
                                             " positions, more than the map draws");
    track.points = collector.take();
    if (track.points.empty())
        return failure(Kind::BadContent, path + ": holds no position");
    return track;
}

} // namespace corlune::formats
