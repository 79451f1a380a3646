#pragma once

#include <QString>

namespace corlune {

/// What the tool takes from its settings file. Loaded once at start-up.
struct AppSettings {
    QString accessKey;    // server key of the conversion service; never shown or logged
    QString geoconvHost;  // host, or host:port, of the conversion service
    QString homePageUrl;  // caption of the home-page link, and what it opens
    QString cloudPageUrl; // caption of the cloud-service link, and what it opens
    QString mapAccessKey; // browser key for the map script of the map page
    QString mapScriptUrl; // where the map page loads its map script from
    QString deviceFeed;   // live device source (serial:, tcp://, gpsd://, nmea-file:); empty: off
};

/// The values used when the settings file has no entry for a key.
AppSettings defaultSettings();

/// $XDG_CONFIG_HOME/Corlune/Corlune.conf (or ~/.config/... when the variable is unset).
QString settingsFilePath();

/// Reads the settings file; keys it lacks keep their defaults. A missing file is no error.
AppSettings loadSettings(const QString& path = settingsFilePath());

} // namespace corlune
