#include "GeoconvRequest.h"

#include "RequestTarget.h"
#include "TransferOutcome.h"
#include "Utf8.h"

#include <array>

namespace corlune {

std::expected<std::string, std::string> fetchGeoconvReply(HttpClient& client,
                                                          const GeoconvService& service,
                                                          std::string_view longitude,
                                                          std::string_view latitude) {
    const std::optional<HttpEndpoint> endpoint = parseHostSetting(service.hostSetting);
    if (!endpoint)
        return std::unexpected(socketErrorMessage(11001));
    const std::array<HttpField, 4> fields{{
        {"Accept", "text/html, */*"},
        {"Accept-Charset", "utf8"},
        {"Accept-Encoding", "identity"}, // the body is taken as sent, nothing to undo
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
    }};
    std::expected<std::string, std::string> reply =
        client.get(*endpoint, geoconvTarget(longitude, latitude, service.accessKey), fields,
                   service.accessKey);
    if (reply && !isWellFormedUtf8(*reply))
        reply->clear();
    return reply;
}

} // namespace corlune
