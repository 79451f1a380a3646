#include "Online.h"

#include "HttpEndpoint.h"
#include "NumberText.h"

#include <cstdlib>
#include <fstream>

namespace corlune::cli {

namespace {

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

} // namespace

std::expected<OnlineSettings, std::string> readOnlineSettings() {
    OnlineSettings s;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string path;
    if (xdg != nullptr && *xdg != '\0')
        path = std::string(xdg) + "/Corlune/Corlune.conf";
    else if (home != nullptr)
        path = std::string(home) + "/.config/Corlune/Corlune.conf";
    std::string fileKey;
    if (!path.empty()) {
        std::ifstream in(path);
        std::string line;
        bool general = true;
        while (std::getline(in, line)) {
            const std::string t = trim(line);
            if (t.starts_with('['))
                general = t == "[General]";
            const auto eq = t.find('=');
            if (!general || eq == std::string::npos)
                continue;
            const std::string key = trim(std::string_view(t).substr(0, eq));
            const std::string value = trim(std::string_view(t).substr(eq + 1));
            if (key == "AccessKey")
                fileKey = value;
            else if (key == "GeoconvHost" && !value.empty())
                s.hostSetting = value;
        }
    }
    const char* env = std::getenv("CORLUNE_AK");
    s.accessKey = env != nullptr && *env != '\0' ? env : fileKey;
    if (s.accessKey.empty())
        return std::unexpected(
            std::string("--online needs the service's key: set CORLUNE_AK or AccessKey in " +
                        (path.empty() ? std::string("the settings file") : path)));
    if (!parseHostSetting(s.hostSetting))
        return std::unexpected("GeoconvHost is not a host or host:port: " +
                               formats::quoted(s.hostSetting));
    return s;
}

} // namespace corlune::cli
