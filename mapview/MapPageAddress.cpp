#include "MapPageAddress.h"

#include <QDir>

namespace corlune {

namespace {

// QUrl's own query setters leave "+", "=" and "&" as they are or decode them again; building
// the query from fully encoded parts and setting it strictly keeps every escape.
QString encodedValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QString mapPagePath(const QString& executableFolder) {
    return QDir(executableFolder).filePath(QStringLiteral("bdmap.html"));
}

QUrl mapPageAddress(const QString& executableFolder, const QString& deviceName,
                    const QString& longitude, const QString& latitude) {
    QUrl url = QUrl::fromLocalFile(mapPagePath(executableFolder));
    url.setQuery(QStringLiteral("Carno=") + encodedValue(deviceName) + QStringLiteral("&Jin=") +
                     encodedValue(longitude) + QStringLiteral("&Wei=") + encodedValue(latitude),
                 QUrl::StrictMode);
    return url;
}

} // namespace corlune
