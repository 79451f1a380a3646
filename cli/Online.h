#pragma once

#include "GeoconvBatch.h"

#include <expected>
#include <string>

namespace corlune::cli {

// The key from CORLUNE_AK, else the settings file's AccessKey; the host from its GeoconvHost
// (see OnlineSettings).
std::expected<OnlineSettings, std::string> readOnlineSettings();

} // namespace corlune::cli
