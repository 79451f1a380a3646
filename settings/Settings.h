#pragma once

#include "Datum.h"

#include <QString>

#include <optional>

// The settings file, $XDG_CONFIG_HOME/Corlune/Corlune.conf, read one way for the window and for
// corlune-convert: through QSettings' INI format, so that a value reads as Qt writes it (quotes,
// escapes, UTF-8). QtCore only; no widgets, no application object needed. Nothing here writes the
// file.
namespace corlune {

/// A point the fixes are measured against, as it was given: its system and the position in it.
struct ReferencePoint {
    geodesy::Datum system = geodesy::Datum::Wgs84;
    geodesy::Position position; // x longitude, y latitude, degrees
};

/// What the tool takes from its settings file, and the command line's choices over it.
struct AppSettings {
    QString accessKey;    // server key of the conversion service; never shown or logged
    QString geoconvHost;  // host, or host:port, of the conversion service
    QString homePageUrl;  // caption of the home-page link, and what it opens
    QString cloudPageUrl; // caption of the cloud-service link, and what it opens
    QString mapAccessKey; // browser key for the map script of the map page
    QString mapScriptUrl; // where the map page loads its map script from
    QString deviceFeed;   // live device source (serial:, tcp://, gpsd://, nmea-file:); empty: off
    std::optional<ReferencePoint> reference; // --reference; none when not given
    // The file these were read from: the JT/T 808 listener reads its own keys there when a
    // jt808:// device is asked for, and keeps its key file beside it. Empty: settingsFilePath().
    QString settingsFile;
};

/// The values used when the settings file has no entry for a key.
AppSettings defaultSettings();

/// $XDG_CONFIG_HOME/Corlune/Corlune.conf (or ~/.config/... when the variable is unset).
QString settingsFilePath();

/// Reads the settings file; keys it lacks keep their defaults. A missing file is no error. A value
/// that the file holds as a list (a comma outside quotes) is its items joined by commas.
AppSettings loadSettings(const QString& path = settingsFilePath());

} // namespace corlune
