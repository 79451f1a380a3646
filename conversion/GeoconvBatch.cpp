#include "GeoconvBatch.h"

#include "Datum.h"
#include "HttpClient.h"
#include "HttpEndpoint.h"
#include "NumberText.h"
#include "RequestTarget.h"

#include <simdjson.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

namespace corlune {

namespace {

std::string pointText(formats::Point p) {
    return formats::shortest(p.x) + ", " + formats::shortest(p.y);
}

namespace geo = corlune::geodesy;

// The engine's system for one of the service's numbers.
geo::Datum datumOf(int code) {
    switch (code) {
    case 1:
        return geo::Datum::Wgs84;
    case 3:
        return geo::Datum::Gcj02;
    case 5:
        return geo::Datum::Bd09;
    default:
        return geo::Datum::Bd09Mercator;
    }
}

// Great-circle distance in metres between two positions in degrees (mean earth radius).
double metresBetween(geo::Position a, geo::Position b) {
    constexpr double kRadius = 6371008.8;
    constexpr double kRad = 3.14159265358979323846 / 180;
    const double dLat = (b.y - a.y) * kRad;
    const double dLon = (b.x - a.x) * kRad;
    const double h =
        std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(a.y * kRad) * std::cos(b.y * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// A transport failure in the converter's words: the socket message's line break becomes ": ".
std::string transportText(std::string message) {
    for (std::size_t at = message.find("\r\n"); at != std::string::npos;
         at = message.find("\r\n", at))
        message.replace(at, 2, ": ");
    return message;
}

} // namespace

std::string geoconvStatusText(int status) {
    // Baidu Maps web service API, 坐标转换 (geoconv v1) and the common status table of its web
    // services (lbsyun.baidu.com, webapi/guide/changeposition and appendix).
    static const std::map<int, std::string> texts = {
        {1, "内部错误 (internal error of the service)"},
        {4, "转换失败 (conversion failed; the service converts nothing into GPS coordinates)"},
        {21, "from非法 (the source system is not valid)"},
        {22, "to非法 (the target system is not valid)"},
        {24, "coords格式非法 (the coordinates are badly formed)"},
        {25, "coords个数非法，超过限制 (too many coordinates in one request)"},
        {26, "参数错误 (a parameter is wrong)"},
        {101, "AK参数不存在 (no key was sent)"},
        {102, "不通过白名单或者安全码不对 (the IP whitelist or security code refused the request)"},
        {200, "APP不存在，AK有误请检查再重试 (no application has this key)"},
        {201, "APP被用户自己禁用 (the application was disabled by its owner)"},
        {202, "APP被管理员删除 (the application was deleted by an administrator)"},
        {203, "APP类型错误 (the key is not a server-side key)"},
        {210, "APP IP校验失败 (the application's IP check failed)"},
        {211, "APP SN校验失败 (the application's SN check failed)"},
        {220, "APP Referer校验失败 (the application's Referer check failed)"},
        {230, "APP Mcode码校验失败 (the application's Mcode check failed)"},
        {240, "APP 服务被禁用 (the application may not use this service)"},
        {250, "用户不存在 (the user does not exist)"},
        {251, "用户被自己删除 (the user deleted the account)"},
        {252, "用户被管理员删除 (the user was deleted by an administrator)"},
        {260, "服务不存在 (the service does not exist)"},
        {261, "服务被禁用 (the service is disabled)"},
        {301, "永久配额超限，限制访问 (the key's total quota is used up)"},
        {302, "天配额超限，限制访问 (the key's daily quota is used up)"},
        {401, "当前并发量已经超过约定并发配额，限制访问 (too many requests at once)"},
        {402,
         "当前并发量已经超过约定并发配额，并且服务总并发量也已经超过设定的总并发配额，限制访问 "
         "(too many requests at once, for this key and for the service)"},
    };
    const auto it = texts.find(status);
    if (it != texts.end())
        return it->second;
    if (status >= 200 && status <= 299)
        return "APP或用户校验失败 (the key was refused)";
    return {};
}

std::expected<std::pair<int, int>, std::string> geoconvPair(std::string_view from,
                                                            std::string_view to) {
    static const std::map<std::string_view, int> fromCodes = {
        {"wgs84", 1}, {"gcj02", 3}, {"bd09", 5}, {"bd09mc", 6}};
    static const std::map<std::string_view, int> toCodes = {
        {"gcj02", 3}, {"bd09", 5}, {"bd09mc", 6}};
    const auto f = fromCodes.find(from);
    const auto t = toCodes.find(to);
    if (f == fromCodes.end() || t == toCodes.end())
        return std::unexpected("the service converts from wgs84, gcj02, bd09 or bd09mc to gcj02, "
                               "bd09 or bd09mc only, not " +
                               std::string(from) + " to " + std::string(to) +
                               "; leave out --online for the offline engine");
    return std::pair{f->second, t->second};
}

struct OnlineConverter::Client {
    Client(HttpEndpoint e, std::chrono::milliseconds timeout)
        : http(HttpTimeouts{std::min(timeout, std::chrono::milliseconds(5000)), timeout},
               HttpConnection::KeptOpen)
        , endpoint(std::move(e)) {}
    HttpClient http;
    HttpEndpoint endpoint;
    simdjson::dom::parser parser; // its buffers serve every reply
};

OnlineConverter::OnlineConverter(OnlineSettings settings, std::pair<int, int> pair)
    : client_(std::make_unique<Client>(*parseHostSetting(settings.hostSetting), settings.timeout))
    , settings_(std::move(settings))
    , pair_(pair) {}

OnlineConverter::~OnlineConverter() = default;

std::expected<std::vector<formats::Point>, std::string>
OnlineConverter::request(std::span<const formats::Point> batch) {
    const std::string target =
        geoconvBatchTarget(batch, pair_.first, pair_.second, settings_.accessKey);
    auto wait = settings_.backoff;
    std::string last;
    for (int attempt = 0; attempt <= settings_.retries; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(wait);
            wait *= 2;
        }
        if (settings_.qps > 0) {
            std::this_thread::sleep_until(next_);
            next_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(1.0 / settings_.qps));
        }
        ++requests_;
        const HttpField accept{"Accept", "application/json"};
        auto body = client_->http.get(client_->endpoint, target, std::span(&accept, 1),
                                      settings_.accessKey);
        if (!body) {
            // Time limits, resets and server errors pass; try again.
            last = transportText(body.error());
            continue;
        }
        simdjson::dom::element doc;
        int64_t status = -1;
        if (client_->parser.parse(*body).get(doc) != simdjson::SUCCESS ||
            doc["status"].get_int64().get(status) != simdjson::SUCCESS)
            return std::unexpected(std::string("the service's reply is not its JSON"));
        if (status == 1 || status == 401 || status == 402) {
            last = "status " + std::to_string(status) + ": " + geoconvStatusText(int(status));
            if (status != 1 && settings_.qps > 0)
                settings_.qps /= 2; // slow down before trying again
            continue;
        }
        if (status != 0) {
            const std::string text = geoconvStatusText(int(status));
            return std::unexpected("status " + std::to_string(status) +
                                   (text.empty() ? std::string() : ": " + text));
        }
        simdjson::dom::array result;
        if (doc["result"].get_array().get(result) != simdjson::SUCCESS)
            return std::unexpected(std::string("the service's reply has no result list"));
        std::vector<formats::Point> out;
        for (auto item : result) {
            double x = 0, y = 0;
            if (item["x"].get_double().get(x) != simdjson::SUCCESS ||
                item["y"].get_double().get(y) != simdjson::SUCCESS)
                return std::unexpected(std::string("a result of the service has no x and y"));
            out.push_back({x, y});
        }
        if (out.size() != batch.size())
            return std::unexpected("the service answered " + std::to_string(out.size()) +
                                   " positions for " + std::to_string(batch.size()));
        for (std::size_t i = 0; i < out.size(); ++i)
            if (auto wrong = implausible(batch[i], out[i]))
                return std::unexpected(std::move(*wrong));
        return out;
    }
    return std::unexpected("no answer after " + std::to_string(settings_.retries + 1) +
                           " tries: " + last);
}

std::optional<std::string> OnlineConverter::implausible(formats::Point asked,
                                                        formats::Point answer) const {
    const geo::Datum from = datumOf(pair_.first);
    const geo::Datum to = datumOf(pair_.second);
    const std::string said =
        "the service answered " + pointText(answer) + " for " + pointText(asked);
    // Converting a system to itself is the engine's check of its range.
    if (auto inRange = geo::convert(to, to, geo::Model::Service, {answer.x, answer.y}); !inRange)
        return said + ", outside " + std::string(geo::datumName(to)) + ": " +
               inRange.error().message;
    const auto offline = geo::convert(from, to, geo::Model::Service, {asked.x, asked.y});
    if (!offline)
        return std::nullopt; // the engine has no answer to hold the service's to
    geo::Position a{answer.x, answer.y};
    geo::Position b = *offline;
    if (geo::isProjected(to)) {
        const auto da = geo::convert(to, geo::Datum::Bd09, geo::Model::Service, a);
        const auto db = geo::convert(to, geo::Datum::Bd09, geo::Model::Service, b);
        if (!da || !db)
            return std::nullopt;
        a = *da;
        b = *db;
    }
    const double metres = metresBetween(a, b);
    if (!(metres > kFarthestFromEngine))
        return std::nullopt;
    char distance[32];
    std::snprintf(distance, sizeof distance, "%.1f km", metres / 1000);
    std::string engine;
    const int precision = geo::isProjected(to) ? 2 : 6;
    formats::appendFixed(engine, offline->x, precision);
    engine += ", ";
    formats::appendFixed(engine, offline->y, precision);
    return said + ", " + distance + " from the offline engine's " + engine;
}

void OnlineConverter::convert(std::span<formats::Point> points,
                              std::vector<formats::Refusal>& refused) {
    constexpr std::size_t kBatch = 100;
    for (std::size_t at = 0; at < points.size(); at += kBatch) {
        const std::size_t n = std::min(kBatch, points.size() - at);
        if (!stopped_) {
            auto answer = request(points.subspan(at, n));
            if (answer) {
                std::copy(answer->begin(), answer->end(), points.begin() + at);
                continue;
            }
            // The run's last message goes on after this one with a sentence of its own.
            std::string reason = answer.error();
            while (!reason.empty() && reason.back() == '.')
                reason.pop_back();
            stopped_ = std::move(reason);
        }
        for (std::size_t i = at; i < at + n; ++i)
            refused.push_back({i, std::string(kStopReason)});
    }
}

} // namespace corlune
