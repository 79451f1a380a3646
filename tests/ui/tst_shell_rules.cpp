// The pure rules of the shell: title, full stop, placement, settings.
#include "AppTitle.h"
#include "Dialogs.h"
#include "Placement.h"
#include "Settings.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>

using namespace corlune;

class ShellRules : public QObject {
    Q_OBJECT
private slots:
    void title_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("lower-case name keeps its first letter") << "/opt/corlune/corlune"
                                                                << "corlune";
        QTest::newRow("all but the first letter lower-cased") << "/opt/x/CORLUNE"
                                                              << "Corlune";
        // Cutting at the last "." would give "Corlune.v2".
        QTest::newRow("cut at the first dot, not the last") << "/opt/x/Corlune.v2.exe"
                                                            << "Corlune";
        QTest::newRow("folder with dots is not part of the name") << "/opt/a.b/Tool"
                                                                  << "Tool";
        QTest::newRow("name that starts with a dot") << "/opt/x/.hidden"
                                                     << "";
        QTest::newRow("non-ASCII letters lower-cased too") << "/opt/x/ÄÖÜ"
                                                           << "Äöü";
        QTest::newRow("no folder") << "MyTool.bin"
                                   << "Mytool";
    }
    void title() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(applicationTitle(path), title);
    }

    void fullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty stays empty") << ""
                                           << "";
        QTest::newRow("letter gets a stop") << "HTTP/1.1 404 Not Found"
                                            << "HTTP/1.1 404 Not Found.";
        QTest::newRow("ending in a stop keeps one") << "Connection refused."
                                                    << "Connection refused.";
        // ")" (41) and a blank (32) lie below "." (46).
        QTest::newRow("closing parenthesis below the stop") << "x (1)"
                                                            << "x (1)";
        QTest::newRow("trailing blank below the stop") << "x "
                                                       << "x ";
        QTest::newRow("slash above the stop") << "a/"
                                              << "a/.";
        QTest::newRow("digit above the stop") << "Socket Error # 10061"
                                              << "Socket Error # 10061.";
        QTest::newRow("apostrophe below the stop") << "'' is not a valid floating point value"
                                                   << "'' is not a valid floating point value.";
        QTest::newRow("quote mark ending") << "'2.2}'"
                                           << "'2.2}'";
        QTest::newRow("Chinese text gets a stop") << "无法连接"
                                                  << "无法连接.";
        QTest::newRow("line break at the end") << "Socket Error # 1\r\n"
                                               << "Socket Error # 1\r\n";
    }
    void fullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(withFullStop(message), shown);
    }

    void centring_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("full HD") << QSize(1920, 1080) << QSize(1345, 675) << QPoint(287, 202);
        QTest::newRow("odd difference rounds down")
            << QSize(1366, 768) << QSize(1345, 675) << QPoint(10, 46);
        QTest::newRow("narrower screen clamps left")
            << QSize(1280, 1024) << QSize(1345, 675) << QPoint(0, 174);
        QTest::newRow("lower screen clamps top")
            << QSize(1600, 600) << QSize(1345, 675) << QPoint(127, 0);
        QTest::newRow("smaller both ways") << QSize(800, 600) << QSize(1345, 675) << QPoint(0, 0);
        QTest::newRow("exact fit") << QSize(1345, 675) << QSize(1345, 675) << QPoint(0, 0);
    }
    void centring() {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(QPoint, topLeft);
        QCOMPARE(centredTopLeft(screen, window), topLeft);
    }

    void settingsDefaultsWithoutFile() {
        QTemporaryDir dir;
        const AppSettings s = loadSettings(dir.filePath("absent.conf"));
        QCOMPARE(s.geoconvHost, QString("api.map.baidu.com"));
        QVERIFY(s.accessKey.isEmpty());
        QVERIFY(s.mapAccessKey.isEmpty());
        QVERIFY(s.homePageUrl.startsWith("http://"));
        QCOMPARE(QUrl(s.cloudPageUrl).host(), QUrl(s.homePageUrl).host());
        QCOMPARE(QUrl(s.cloudPageUrl).path(), QString("/yunfuwu.html"));
        QVERIFY(s.mapScriptUrl.startsWith("https://"));
    }

    void settingsFileOverridesDefaults() {
        QTemporaryDir dir;
        const QString path = dir.filePath("Corlune.conf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nAccessKey=abcDEF0123456789abcDEF0123456789\n"
                   "GeoconvHost=127.0.0.1:8080\nHomePageUrl=http://example.test\n");
        file.close();
        const AppSettings s = loadSettings(path);
        QCOMPARE(s.accessKey, QString("abcDEF0123456789abcDEF0123456789"));
        QCOMPARE(s.geoconvHost, QString("127.0.0.1:8080"));
        QCOMPARE(s.homePageUrl, QString("http://example.test"));
        QCOMPARE(s.cloudPageUrl, defaultSettings().cloudPageUrl);
    }

    void settingsPathFollowsXdgConfigHome() {
        // CTest points XDG_CONFIG_HOME at a folder of this test's own.
        const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(!xdg.isEmpty());
        QCOMPARE(settingsFilePath(), xdg + "/Corlune/Corlune.conf");
    }
};

CORLUNE_TEST_MAIN(ShellRules)
#include "tst_shell_rules.moc"
