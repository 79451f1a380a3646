#pragma once

#include <QString>

namespace corlune {

/// What the map page is told by the tool rather than by its address: the map script and its key.
struct MapPageConfig {
    QString pagePath;  // local path of the map page; no other document gets the values
    QString scriptUrl; // address of the map script
    QString accessKey; // browser key of the map script; empty when none is set
};

/// Script source run at the creation of every main-frame document. On the map page only (a file
/// document whose decoded path is `config.pagePath`) it defines the frozen, read-only object
/// `window.corluneMapConfig` = {scriptUrl, accessKey}; elsewhere it does nothing. The values
/// travel as JSON string literals, so quotes, backslashes and line breaks in them stay data.
QString mapPageConfigScript(const MapPageConfig& config);

} // namespace corlune
