// The map page's address, judged by what the real page reads back from its own query.
#include "FormDriver.h"
#include "MapPageAddress.h"
#include "TestMain.h"

#include <QDir>
#include <QTemporaryDir>

using namespace corlune;

class MapAddressTest : public QObject {
    Q_OBJECT
private slots:
    // The parameters come in their order and each one whole, however many delimiters it holds.
    void queryKeepsOrderAndValues() {
        const QString device = QStringLiteral("a&Wei=9#x");
        const QUrl url = mapPageAddress(QStringLiteral("/opt/tool"), device, QStringLiteral("1"),
                                        QStringLiteral("2"));
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), QStringLiteral("/opt/tool/bdmap.html"));
        QVERIFY(url.fragment().isNull());
        const QStringList parts = url.query(QUrl::FullyEncoded).split(u'&');
        QCOMPARE(parts.size(), 3);
        QVERIFY(parts[0].startsWith(QLatin1String("Carno=")));
        QCOMPARE(parts[1], QStringLiteral("Jin=1"));
        QCOMPARE(parts[2], QStringLiteral("Wei=2"));
        QCOMPARE(QUrl::fromPercentEncoding(parts[0].mid(6).toLatin1()), device);
    }

    void pageReadsValuesAsTyped_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::newRow("default texts") << "1号设备"
                                       << "113.828596"
                                       << "22.682435";
        // Unescaped, "&" would end the value and "Jin=" would override the longitude.
        QTest::newRow("ampersand and equals") << "a&Jin=1&b="
                                              << "113.8"
                                              << "22.6";
        // Unescaped, "#" would start the fragment and take the rest of the address with it.
        QTest::newRow("hash") << "#7 车"
                              << "113.8"
                              << "22.6";
        // "+" would come back as a blank, "%41" as "A".
        QTest::newRow("plus and percent") << "50%+1 %41%zz"
                                          << "113.8"
                                          << "22.6";
        QTest::newRow("backslash kept") << "C:\\车队\\1/2"
                                        << "113.8"
                                        << "22.6";
        QTest::newRow("blanks kept") << "  two  blanks "
                                     << "113.8"
                                     << "22.6";
        QTest::newRow("question mark") << "a?b"
                                       << "113.8?"
                                       << "22.6";
        QTest::newRow("empty device name") << ""
                                           << "113.8"
                                           << "22.6";
        QTest::newRow("blank longitude") << "车"
                                         << " "
                                         << "22.6";
        QTest::newRow("Chinese in the position") << "车"
                                                 << "东经113.8"
                                                 << "北纬22.6";
        QTest::newRow("outside the basic plane") << "车😀"
                                                 << "113.8"
                                                 << "22.6";
        // Noncharacters are whole text: Qt's own query decoding refuses them, the page does not.
        QTest::newRow("noncharacters") << QString::fromUtf8("车\xEF\xBF\xBF\xEF\xB7\x90") << "113.8"
                                       << QString::fromUtf8("22.6\xEF\xBF\xBE");
    }
    void pageReadsValuesAsTyped() {
        QFETCH(QString, device);
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        QVERIFY(driver_.locate(device, longitude, latitude));
        QWebEnginePage* page = driver_.page();
        QCOMPARE(page->url().toLocalFile(), QCoreApplication::applicationDirPath() + "/bdmap.html");
        QCOMPARE(webtest::text(page, "givenCarno"), device);
        QCOMPARE(webtest::text(page, "givenJin"), longitude);
        QCOMPARE(webtest::text(page, "givenWei"), latitude);
    }

    // "#", "%" and blanks in the folder belong to the path, not to the query or a fragment.
    void oddExecutableFolder() {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString folder = base.filePath(QStringLiteral("工具 #1 %41 &x=y?"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/bdmap.html",
                            folder + "/bdmap.html"));
        WebBrowserHost host;
        host.resize(400, 300);
        host.show();
        const QUrl url = mapPageAddress(folder, QStringLiteral("d&1"), QStringLiteral("113.8"),
                                        QStringLiteral("22.6"));
        QVERIFY(host.navigate(url));
        QSignalSpy loaded(host.view(), &QWebEngineView::loadFinished);
        QVERIFY(loaded.wait(webtest::kLoadTimeoutMs));
        QVERIFY(loaded.first().first().toBool());
        QWebEnginePage* page = host.view()->page();
        QCOMPARE(page->url().toLocalFile(), folder + "/bdmap.html");
        QCOMPARE(webtest::text(page, "givenCarno"), QStringLiteral("d&1"));
        QCOMPARE(webtest::text(page, "givenJin"), QStringLiteral("113.8"));
        QCOMPARE(webtest::text(page, "givenWei"), QStringLiteral("22.6"));
    }

private:
    FormDriver driver_;
};

CORLUNE_TEST_MAIN(MapAddressTest)
#include "tst_map_address.moc"
