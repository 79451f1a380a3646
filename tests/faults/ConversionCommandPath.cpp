#include "ConversionCommandPath.h"

#include "DecimalNumber.h"
#include "ReplyScanner.h"

CommandOutcome runConversionCommand(corlune::HttpClient& client,
                                    const corlune::GeoconvService& service,
                                    std::string_view longitude, std::string_view latitude) {
    const auto reply = corlune::fetchGeoconvReply(client, service, longitude, latitude);
    const std::string replyText = reply ? *reply : std::string();

    CommandOutcome outcome;
    const auto scan = [&](std::string_view key) {
        corlune::FieldScan field = corlune::getFieldValue(key, replyText);
        if (field.statusMessage)
            outcome.statusLine = std::move(field.statusMessage);
        return std::move(field.value);
    };
    const std::string xText = scan(corlune::geoconvXKey);
    const std::string yText = scan(corlune::geoconvYKey);
    if (!reply) {
        outcome.failure = reply.error();
        return outcome;
    }
    auto x = corlune::formatCoordinateText(xText);
    if (!x) {
        outcome.failure = std::move(x.error());
        return outcome;
    }
    outcome.longitude = std::move(*x);
    auto y = corlune::formatCoordinateText(yText);
    if (!y) {
        outcome.failure = std::move(y.error());
        return outcome;
    }
    outcome.latitude = std::move(*y);
    return outcome;
}
