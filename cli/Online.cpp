#include "Online.h"

#include "HttpEndpoint.h"
#include "NumberText.h"
#include "Settings.h"

#include <cstdlib>

namespace corlune::cli {

std::expected<OnlineSettings, std::string> readOnlineSettings() {
    OnlineSettings s;
    const std::string path = settingsFilePath().toStdString();
    const AppSettings file = loadSettings(QString::fromStdString(path));
    const std::string fileKey = file.accessKey.toStdString();
    if (!file.geoconvHost.isEmpty())
        s.hostSetting = file.geoconvHost.toStdString();
    const char* env = std::getenv("CORLUNE_AK");
    s.accessKey = env != nullptr && *env != '\0' ? env : fileKey;
    if (s.accessKey.empty())
        return std::unexpected(std::string(
            "--online needs the service's key: set CORLUNE_AK or AccessKey in " + path));
    if (!parseHostSetting(s.hostSetting))
        return std::unexpected("GeoconvHost is not a host or host:port: " +
                               formats::quoted(s.hostSetting));
    return s;
}

} // namespace corlune::cli
