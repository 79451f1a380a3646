/*
 * Reads the online conversion settings and keeps one table of distinct positions that the
 * collecting pass, the asking step and the writing passes share. collector() records each new
 * position by its exact bits, under a mutex, in order of first sight. ask() sends the table to the
 * converter in slices of 100 and moves the answered count forward. answers() swaps in answered
 * positions and refuses everything from the first unanswered one on. keepBeforeUnanswered then
 * trims a converted chunk to the lines before its stop record. Each closure holds the table by
 * shared_ptr, so it stays usable after the OnlineAnswers that made it is gone.
 */
#include "Online.h"

#include "HttpEndpoint.h"
#include "NumberText.h"
#include "Settings.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace corlune::cli {

std::expected<OnlineSettings, std::string> readOnlineSettings() {
    OnlineSettings s;
    const std::string path = settingsFilePath().toStdString();
    const AppSettings file = loadSettings(QString::fromStdString(path));
    const std::string fileKey = file.accessKey.toStdString();
    if (!file.geoconvHost.isEmpty())
        s.hostSetting = file.geoconvHost.toStdString();
    const char* env = std::getenv("CORLUNE_AK");
    // A CORLUNE_AK that is set but empty falls back to the file's AccessKey, so an empty variable
    // cannot hide the file's key.
    s.accessKey = env != nullptr && *env != '\0' ? env : fileKey;
    if (s.accessKey.empty())
        return std::unexpected(std::string(
            "--online needs the service's key: set CORLUNE_AK or AccessKey in " + path));
    if (!parseHostSetting(s.hostSetting))
        return std::unexpected("GeoconvHost is not a host or host:port: " +
                               formats::quoted(s.hostSetting));
    return s;
}

namespace {

// A position by its exact bits: the same text in the input gives the same key.
struct PositionKey {
    // Bit patterns rather than doubles make keys equal only for identical bits: 0.0 and -0.0 stay
    // apart, and a NaN still finds itself, although NaN != NaN as a double.
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    bool operator==(const PositionKey&) const = default;
};

PositionKey keyOf(formats::Point p) {
    return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y)};
}

struct PositionHash {
    std::size_t operator()(const PositionKey& k) const {
        // Multiplying y's hash by an odd constant before the xor keeps (a,b) and (b,a) from
        // colliding merely because xor is symmetric.
        return std::hash<std::uint64_t>()(k.x) ^
               (std::hash<std::uint64_t>()(k.y) * 0x9e3779b97f4a7c15ULL);
    }
};

} // namespace

struct OnlineAnswers::Table {
    // Only collector() locks it; ask() and answers() read without it, so all collecting must have
    // ended before either runs.
    std::mutex mutex; // the collecting pass only
    std::unordered_map<PositionKey, std::size_t, PositionHash> index;
    std::vector<formats::Point> points; // asked, in order of first sight; then the answers
    std::size_t answered = 0;
};

OnlineAnswers::OnlineAnswers(OnlineConverter& converter)
    : converter_(converter)
    , table_(std::make_shared<Table>()) {}

OnlineAnswers::~OnlineAnswers() = default;

formats::PointTransform OnlineAnswers::collector() {
    return [table = table_](std::span<formats::Point> points, std::vector<formats::Refusal>&) {
        const std::lock_guard lock(table->mutex);
        for (const formats::Point& p : points)
            if (table->index.try_emplace(keyOf(p), table->points.size()).second)
                table->points.push_back(p);
    };
}

bool OnlineAnswers::ask(const std::function<void(std::size_t answered)>& asked) {
    constexpr std::size_t kRequest = 100; // as the converter cuts them
    const std::span<formats::Point> all(table_->points);
    // Example: 250 positions go as slices at 0 (100), 100 (100) and 200 (50), and answered becomes
    // 100, 200 and then 250.
    for (std::size_t at = 0; at < all.size(); at += kRequest) {
        std::vector<formats::Refusal> refused;
        converter_.convert(all.subspan(at, std::min(kRequest, all.size() - at)), refused);
        // answered keeps the count of the last whole slice, so every point of the refused slice
        // counts as unanswered.
        if (!refused.empty())
            return false;
        table_->answered = std::min(at + kRequest, all.size());
        asked(table_->answered);
    }
    return true;
}

formats::PointTransform OnlineAnswers::answers() const {
    return [table = std::shared_ptr<const Table>(table_)](std::span<formats::Point> points,
                                                          std::vector<formats::Refusal>& refused) {
        // After the first position left unanswered none is taken, not even one answered for an
        // earlier place: what is written ends where the service stopped.
        bool stopped = false;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto it = stopped ? table->index.end() : table->index.find(keyOf(points[i]));
            // A place at or past answered was collected but never answered, so it is refused like
            // an unknown key.
            if (it != table->index.end() && it->second < table->answered) {
                points[i] = table->points[it->second];
                continue;
            }
            stopped = true;
            refused.push_back({i, std::string(OnlineConverter::kStopReason)});
        }
    };
}

std::size_t OnlineAnswers::positions() const {
    return table_->points.size();
}

std::size_t OnlineAnswers::answered() const {
    return table_->answered;
}

void keepBeforeUnanswered(
    std::string_view text, formats::ConvertedText& result,
    const std::function<void(std::string_view text, formats::ConvertedText& result)>& convert) {
    const auto stop = std::find_if(result.bad.begin(), result.bad.end(), [](const auto& bad) {
        return bad.reason.starts_with(OnlineConverter::kStopReason);
    });
    if (stop == result.bad.end())
        return;
    const formats::BadRecord unanswered = *stop;
    std::size_t end = 0;
    for (std::uint64_t line = 0; line < unanswered.line && end < text.size(); ++line) {
        const std::size_t at = text.find('\n', end);
        end = at == std::string_view::npos ? text.size() : at + 1;
    }
    // Converting the kept text again from an empty result drops the records of every later line.
    // The stop record is then appended and counted, so the caller still sees the stop.
    result = {};
    convert(text.substr(0, end), result);
    result.bad.push_back(unanswered);
    ++result.records;
}

} // namespace corlune::cli
