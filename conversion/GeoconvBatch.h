#pragma once

#include "PointTransform.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The conversion service's batch client: many positions a request, paced and retried, each
// answer held to the offline engine's. Any program may link it; it reads no settings itself.
namespace corlune {

// Where the service is and the key it wants: the key from CORLUNE_AK, else the settings file's
// AccessKey ($XDG_CONFIG_HOME/Corlune/Corlune.conf); the host from its GeoconvHost. The key is
// never taken from the command line (the process list shows it) and never put in a message.
struct OnlineSettings {
    std::string hostSetting = "api.map.baidu.com";
    std::string accessKey;
    double qps = 3;  // requests per second; 0: no pacing
    int retries = 3; // for time limits, resets, 5xx replies, status 1 and 401
    std::chrono::milliseconds backoff{500};   // doubled at each retry
    std::chrono::milliseconds timeout{15000}; // per request
};

// The plain message for a status of Baidu's conversion service, in Chinese and English
// (after its published status table); empty for an unknown status.
std::string geoconvStatusText(int status);

// The service's system numbers (1 GPS, 3 GCJ-02, 5 BD-09, 6 BD-09 Mercator) for a pair it
// offers; a message for one it does not.
std::expected<std::pair<int, int>, std::string> geoconvPair(std::string_view from,
                                                            std::string_view to);

// Converts through the service, 100 positions a request, in order, paced. Once the service
// stops the run (a quota or key status, a reply that cannot be used, an answer outside the
// target system or more than kFarthestFromEngine from the offline engine's, retries run out),
// every later position is refused and stopped() says why.
class OnlineConverter {
public:
    OnlineConverter(OnlineSettings settings, std::pair<int, int> pair);
    ~OnlineConverter();
    OnlineConverter(const OnlineConverter&) = delete;
    OnlineConverter& operator=(const OnlineConverter&) = delete;

    // For the pipeline: one call at a time, in the file's order.
    void convert(std::span<formats::Point> points, std::vector<formats::Refusal>& refused);
    const std::optional<std::string>& stopped() const { return stopped_; }
    std::uint64_t requests() const { return requests_; }
    static constexpr std::string_view kStopReason = "the conversion service stopped the run";
    // Why `answer` cannot be the service's conversion of `asked` (outside the target system, or
    // far from the offline engine's answer), or nothing.
    std::optional<std::string> implausible(formats::Point asked, formats::Point answer) const;
    // An answer farther than this from the offline engine's for the same position is no
    // conversion: the service's and the engine's agree within centimetres.
    static constexpr double kFarthestFromEngine = 1000; // metres

private:
    // The converted batch, or the reason to stop.
    std::expected<std::vector<formats::Point>, std::string>
    request(std::span<const formats::Point> batch);

    struct Client;
    std::unique_ptr<Client> client_;
    OnlineSettings settings_;
    std::pair<int, int> pair_;
    std::optional<std::string> stopped_;
    std::uint64_t requests_ = 0;
    std::chrono::steady_clock::time_point next_{};
};

} // namespace corlune
