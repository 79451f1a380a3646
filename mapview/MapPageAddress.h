#pragma once

#include <QString>
#include <QUrl>

namespace corlune {

/// Where the map page lies: "bdmap.html" in `executableFolder`.
QString mapPagePath(const QString& executableFolder);

/// The address of the map page for one device at one position: the page's file URL with the query
/// Carno=<deviceName>&Jin=<longitude>&Wei=<latitude>, in that order.
///
/// Every value is percent-encoded as UTF-8 except for letters, digits and "-._~", so each reaches
/// the page exactly as typed: "+", "&", "#", "%", "=", "?", blanks, "\" and non-ASCII characters
/// included. An empty value gives an empty parameter ("Carno=&Jin=..."). The folder may hold any
/// character ("#" and "%" too): it goes through QUrl::fromLocalFile, never into the query.
///
/// @param executableFolder absolute folder of the running executable, with or without a final "/"
/// @param deviceName       shown beside the marker; may be empty
/// @param longitude        as typed; not parsed here
/// @param latitude         as typed; not parsed here
QUrl mapPageAddress(const QString& executableFolder, const QString& deviceName,
                    const QString& longitude, const QString& latitude);

} // namespace corlune
