// The settings file as both programs read it: what QSettings writes, in all its quoting and
// escaping, reads back as the text that was written.
#include "Settings.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

using namespace corlune;

class SettingsFile : public QObject {
    Q_OBJECT
private slots:
    void writtenByQSettingsReadsBack_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("written");
        QTest::addColumn<QString>("read");
        const auto row = [](const char* name, const char* key, const QVariant& written,
                            const QString& read) {
            QTest::newRow(name) << QString::fromLatin1(key) << written << read;
        };
        row("plain key", "AccessKey", QString("abcDEF0123456789"), "abcDEF0123456789");
        // Written quoted; the quotes are QSettings' own, not the value's.
        row("spaces kept", "AccessKey", QString("  key with spaces "), "  key with spaces ");
        row("quotes and backslashes", "AccessKey", QString("a\"b\\c\\\\d"), "a\"b\\c\\\\d");
        row("semicolon, equals, hash", "GeoconvHost", QString("h;x=1#y"), "h;x=1#y");
        row("tab and line break", "HomePageUrl", QString("a\tb\nc"), "a\tb\nc");
        row("Unicode", "HomePageUrl", QString("http://例子.测试/路径?名=值"),
            "http://例子.测试/路径?名=值");
        row("beyond the BMP", "CloudPageUrl", QString("x\U0001F600y"), "x\U0001F600y");
        row("comma inside a text", "MapScriptUrl", QString("https://h/api?v=4.0&a=1,2"),
            "https://h/api?v=4.0&a=1,2");
        row("empty text", "GeoconvHost", QString(""), "");
        // A list comes back whole, its items joined by commas: a hand-written value with a comma
        // and no quotes is such a list.
        row("comma list", "DeviceFeed", QStringList{"tcp://h:1", "x"}, "tcp://h:1,x");
        row("list of one", "MapAccessKey", QStringList{"only"}, "only");
    }
    void writtenByQSettingsReadsBack() {
        QFETCH(QString, key);
        QFETCH(QVariant, written);
        QFETCH(QString, read);
        QTemporaryDir dir;
        const QString path = dir.filePath("Corlune.conf");
        {
            QSettings file(path, QSettings::IniFormat);
            file.setValue(key, written);
        }
        const AppSettings s = loadSettings(path);
        const QString* got = key == "AccessKey"      ? &s.accessKey
                             : key == "GeoconvHost"  ? &s.geoconvHost
                             : key == "HomePageUrl"  ? &s.homePageUrl
                             : key == "CloudPageUrl" ? &s.cloudPageUrl
                             : key == "MapAccessKey" ? &s.mapAccessKey
                             : key == "MapScriptUrl" ? &s.mapScriptUrl
                                                     : &s.deviceFeed;
        QCOMPARE(*got, read);
    }
};

QTEST_GUILESS_MAIN(SettingsFile)
#include "tst_settings_file.moc"
