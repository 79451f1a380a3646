#include "GeoconvCommand.h"

#include "DecimalNumber.h"
#include "ReplyScanner.h"

namespace corlune {

std::optional<std::string> GeoconvOutcome::lastStatusMessage() const {
    if (statusMessages.empty())
        return std::nullopt;
    return statusMessages.back();
}

GeoconvOutcome runGeoconvCommand(HttpClient& client, const GeoconvService& service,
                                 std::string_view longitude, std::string_view latitude) {
    const auto reply = fetchGeoconvReply(client, service, longitude, latitude);
    static const std::string noReply;
    const std::string& replyText = reply ? *reply : noReply;

    GeoconvOutcome outcome;
    const auto scan = [&](std::string_view key) {
        FieldScan field = getFieldValue(key, replyText);
        if (field.statusMessage)
            outcome.statusMessages.push_back(std::move(*field.statusMessage));
        return std::move(field.value);
    };
    const std::string xText = scan(geoconvXKey);
    const std::string yText = scan(geoconvYKey);
    if (!reply) {
        outcome.failure = reply.error();
        return outcome;
    }
    auto x = formatCoordinateText(xText);
    if (!x) {
        outcome.failure = std::move(x.error());
        return outcome;
    }
    outcome.longitude = std::move(*x);
    auto y = formatCoordinateText(yText);
    if (!y) {
        outcome.failure = std::move(y.error());
        return outcome;
    }
    outcome.latitude = std::move(*y);
    return outcome;
}

} // namespace corlune
