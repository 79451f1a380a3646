/*
 * Turns an executable's path into a title: folder and everything from the first dot dropped, all
 * but the first character lower-cased; only "/" separates folders.
 */
#include "AppTitle.h"

namespace corlune {

QString applicationTitle(const QString& executablePath) {
    QString name = executablePath;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

} // namespace corlune
