#pragma once

#include <QString>

namespace corlune {

/// The application's title, derived from the executable's path: the file name without its folder
/// and without everything from its first "." on, every character after the first lower-cased.
/// "C:/x/CORLUNE.v2.exe" gives "Corlune"; an empty name gives an empty title.
QString applicationTitle(const QString& executablePath);

} // namespace corlune
