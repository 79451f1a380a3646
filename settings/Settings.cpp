#include "Settings.h"

#include <QSettings>
#include <QStandardPaths>

namespace corlune {

AppSettings defaultSettings() {
    AppSettings s;
    s.geoconvHost = QStringLiteral("api.map.baidu.com");
    s.homePageUrl = QStringLiteral("http://www.xicen.com");
    s.cloudPageUrl = QStringLiteral("http://www.xicen.com/yunfuwu.html");
    s.mapScriptUrl = QStringLiteral("https://api.map.baidu.com/api?v=4.0");
    return s;
}

QString settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corlune/Corlune.conf");
}

AppSettings loadSettings(const QString& path) {
    const QSettings file(path, QSettings::IniFormat);
    AppSettings s = defaultSettings();
    const auto read = [&file](const char* key, QString& into) {
        const QVariant value = file.value(QLatin1String(key), into);
        // A list's toString() is empty: a URL with an unquoted comma would be lost.
        into = value.typeId() == QMetaType::QStringList
                   ? value.toStringList().join(QLatin1Char(','))
                   : value.toString();
    };
    read("AccessKey", s.accessKey);
    read("GeoconvHost", s.geoconvHost);
    read("HomePageUrl", s.homePageUrl);
    read("CloudPageUrl", s.cloudPageUrl);
    read("MapAccessKey", s.mapAccessKey);
    read("MapScriptUrl", s.mapScriptUrl);
    read("DeviceFeed", s.deviceFeed);
    s.settingsFile = path;
    return s;
}

} // namespace corlune
