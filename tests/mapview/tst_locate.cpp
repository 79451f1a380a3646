// "定位": when it warns instead, that every click loads the page anew, and what it reports.
#include "FormDriver.h"
#include "ModalCloser.h"
#include "TestMain.h"

#include <QFile>

using namespace corlune;

class LocateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(driver_.exposed()); }

    // A warning before any page has been shown must not start the web engine either.
    void warningBeforeAnyPage() {
        FormDriver fresh;
        fresh.setFields(QStringLiteral("1号设备"), QString(), QStringLiteral("22.6"));
        QString text;
        ModalCloser closer([&](QMessageBox* box) { text = box->text(); });
        QTest::mouseClick(fresh.locateButton(), Qt::LeftButton);
        QVERIFY(closer.seen());
        QCOMPARE(text, QStringLiteral("经纬度等值不能为空！"));
        QVERIFY(!fresh.view());
    }

    void emptyPositionWarns_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<bool>("warns");
        QTest::newRow("longitude empty") << "1号设备"
                                         << ""
                                         << "22.6" << true;
        QTest::newRow("latitude empty") << "1号设备"
                                        << "113.8"
                                        << "" << true;
        QTest::newRow("both empty") << "1号设备"
                                    << ""
                                    << "" << true;
        QTest::newRow("all three empty") << ""
                                         << ""
                                         << "" << true;
        // The device name is not tested, and a blank is not empty.
        QTest::newRow("device name empty") << ""
                                           << "113.8"
                                           << "22.6" << false;
        QTest::newRow("blank longitude") << "1号设备"
                                         << " "
                                         << "22.6" << false;
        QTest::newRow("blank latitude") << "1号设备"
                                        << "113.8"
                                        << " " << false;
    }
    void emptyPositionWarns() {
        QFETCH(QString, device);
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        QFETCH(bool, warns);
        QVERIFY(driver_.locate(QStringLiteral("before"), QStringLiteral("113.8"),
                               QStringLiteral("22.6")));
        QWebEnginePage* page = driver_.page();
        const QUrl before = page->url();
        QVERIFY(webtest::run(page, "window.earlierPage = true", QWebEngineScript::MainWorld));

        driver_.setFields(device, longitude, latitude);
        QSignalSpy started(page, &QWebEnginePage::loadStarted);
        QString text;
        ModalCloser closer([&](QMessageBox* box) { text = box->text(); });
        QTest::mouseClick(driver_.locateButton(), Qt::LeftButton);
        if (!warns) {
            QVERIFY(!closer.seen());
            QTRY_COMPARE(started.size(), 1);
            QTRY_COMPARE(webtest::text(page, "givenCarno"), device);
            QCOMPARE(webtest::text(page, "givenJin"), longitude);
            return;
        }
        QVERIFY(closer.seen());
        QCOMPARE(text, QStringLiteral("经纬度等值不能为空！"));
        QTest::qWait(300);
        QCOMPARE(started.size(), 0);
        QCOMPARE(page->url(), before);
        QCOMPARE(webtest::value(page, "window.earlierPage === true", QWebEngineScript::MainWorld),
                 QVariant(true));
        QCOMPARE(driver_.field("Edit3")->text(), device);
        QCOMPARE(driver_.field("Edit6")->text(), longitude);
        QCOMPARE(driver_.field("Edit7")->text(), latitude);
    }

    // The same address again is loaded again: the new page has forgotten the dragged marker.
    void secondClickLoadsThePageAnew() {
        QVERIFY(driver_.locate(QStringLiteral("1号设备"), QStringLiteral("113.8"),
                               QStringLiteral("22.6")));
        QVERIFY(driver_.waitForPageState("offline"));
        QWebEnginePage* page = driver_.page();
        const QUrl first = page->url();
        QVERIFY(webtest::run(page,
                             "window.earlierPage = true;"
                             "document.getElementById('jingdutemp').textContent = '1';",
                             QWebEngineScript::MainWorld));
        QVERIFY(driver_.locate());
        QVERIFY(driver_.waitForPageState("offline"));
        QCOMPARE(page->url(), first);
        QCOMPARE(webtest::value(page, "typeof window.earlierPage", QWebEngineScript::MainWorld),
                 QVariant("undefined"));
        QCOMPARE(webtest::text(page, "jingdutemp"), QString());
    }

    // The tool does not look for the file; the view shows what it shows and nothing is reported.
    void missingPageIsNotReported() {
        const QString page = QCoreApplication::applicationDirPath() + "/bdmap.html";
        const QString aside = page + ".aside";
        QVERIFY(QFile::rename(page, aside));
        const bool loaded = driver_.locate(QStringLiteral("1号设备"), QStringLiteral("113.8"),
                                           QStringLiteral("22.6"));
        const QString dialog = driver_.unexpectedDialog();
        QVERIFY(QFile::rename(aside, page));
        QVERIFY(loaded);
        QCOMPARE(dialog, QString());
    }

    void invalidAddressFailsTheNavigation() {
        WebBrowserHost host;
        const auto navigated = host.navigate(QUrl(QStringLiteral("http://[::1")));
        QVERIFY(!navigated);
        QVERIFY(!navigated.error().isEmpty());
        QVERIFY(!host.view());
    }

private:
    FormDriver driver_;
};

CORLUNE_TEST_MAIN(LocateTest)
#include "tst_locate.moc"
