#include "MapPageConfig.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace corlune {

QString mapPageConfigScript(const MapPageConfig& config) {
    const QJsonObject values{
        {QStringLiteral("pagePath"), config.pagePath},
        {QStringLiteral("scriptUrl"), config.scriptUrl},
        {QStringLiteral("accessKey"), config.accessKey},
    };
    const QString json = QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
    // The check runs before any script of the document, so the page cannot fake its location
    // to a later check; a path that does not decode is simply not the map page.
    return QStringLiteral(R"JS((function () {
  'use strict';
  var config = )JS") +
           json + QStringLiteral(R"JS(;
  var onMapPage = false;
  try {
    onMapPage = location.protocol === 'file:' &&
        decodeURIComponent(location.pathname) === config.pagePath;
  } catch (e) {
    onMapPage = false;
  }
  if (!onMapPage)
    return;
  Object.defineProperty(window, 'corluneMapConfig', {
    value: Object.freeze({ scriptUrl: config.scriptUrl, accessKey: config.accessKey })
  });
})();
)JS");
}

} // namespace corlune
