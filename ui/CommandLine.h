#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <variant>

namespace corlune {

/// What the window's command line asks for.
struct CommandLine {
    std::optional<QString> feed;             // --feed: wins over DeviceFeed; empty turns it off
    std::optional<ReferencePoint> reference; // --reference
    QStringList files;                       // track files, opened as a drop of them is
};

/// What the program prints instead of opening the window: help or version (exit code 0, on
/// standard output) or what is wrong with the command line (exit code 2, on standard error).
struct CommandLineAnswer {
    QString text;
    int exitCode = 0;
};

inline constexpr int kExitUsage = 2;

/// Reads the program's arguments, the first being the program itself as it was started. Qt's own
/// options (-platform, -style, ...) are unknown here: QApplication takes them out of its
/// arguments() before this reads them. `--feed=` and `--feed ADDRESS` as often as given, the last
/// winning; `--reference LON,LAT[,SYSTEM]` (readReferencePoint); every other argument a file.
std::variant<CommandLine, CommandLineAnswer> readCommandLine(const QStringList& arguments);

/// "LON,LAT" or "LON,LAT,SYSTEM": two decimal numbers (as "=>" reads them) and wgs84 (when left
/// out), gcj02 or bd09 in any case, blanks allowed around each part, the position within the
/// system's range. Fails with the reason, in English, quoting the text.
std::expected<ReferencePoint, QString> readReferencePoint(const QString& text);

/// `settings` with what the command line chose over them.
AppSettings withCommandLine(AppSettings settings, const CommandLine& line);

} // namespace corlune
