// "=>" without an access key: the formula converts, and the service is never asked.
#include "LoopbackHttpServer.h"
#include "ModalCloser.h"
#include "OfflineCommand.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>

#include <memory>

using namespace corlune;

class OfflineCommand : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<TForm1> form;

    QLineEdit* edit(const char* name) { return form->findChild<QLineEdit*>(name); }
    QString status() { return form->findChild<QStatusBar*>("StatusBar1")->currentMessage(); }

    void makeForm(const QString& accessKey) {
        AppSettings s = defaultSettings();
        s.geoconvHost = QString::fromStdString(server->hostSetting());
        s.accessKey = accessKey;
        form = std::make_unique<TForm1>(s);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // Clicks "=>" and returns the text of the box it opened, if any, once a request that the
    // click started has ended.
    QString clickConvert() {
        QString shown;
        ModalCloser closer([&](QMessageBox* box) { shown = box->text(); });
        auto* runner = form->findChild<GeoconvRunner*>("IdHTTP1");
        QSignalSpy finished(runner, &GeoconvRunner::finished);
        QTest::mouseClick(form->findChild<QPushButton*>("SpeedButton3"), Qt::LeftButton);
        if (runner->busy() && !finished.wait(30000))
            qFatal("the conversion did not end");
        return shown;
    }

private slots:
    void init() { server = std::make_unique<LoopbackHttpServer>(); }
    void cleanup() {
        form.reset();
        server.reset();
    }

    void noKeyConvertsWithTheFormula_data() {
        QTest::addColumn<QString>("accessKey");
        QTest::newRow("unset") << "";
        QTest::newRow("only blanks") << "   ";
    }
    void noKeyConvertsWithTheFormula() {
        QFETCH(QString, accessKey);
        makeForm(accessKey);
        // The window's defaults are a pair the service itself answered.
        QCOMPARE(clickConvert(), QString());
        QCOMPARE(edit("Edit1")->text(), QString("113.816596"));
        QCOMPARE(edit("Edit2")->text(), QString("22.680435"));
        QCOMPARE(status(), QString::fromUtf8(kOfflineFormulaNotice));
        QCOMPARE(server->connectionCount(), std::size_t(0));
    }

    void aKeyGoesToTheService() {
        server->enqueue(LoopbackHttpServer::okJson(R"({"status":0,"result":[{"x":1,"y":2}]})"));
        makeForm(QStringLiteral("Key0123456789abcdefABCDEF0123456"));
        edit("Edit1")->clear();
        QCOMPARE(clickConvert(), QString());
        QCOMPARE(server->connectionCount(), std::size_t(1));
        QCOMPARE(edit("Edit1")->text(), QString("1.000000"));
        QVERIFY(status() != QString::fromUtf8(kOfflineFormulaNotice));
    }

    void sameChecksAsTheService_data() {
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("box");
        QTest::newRow("longitude empty") << ""
                                         << "22.6"
                                         << "请输入完整的经纬度！";
        QTest::newRow("latitude empty") << "113.8"
                                        << ""
                                        << "请输入完整的经纬度！";
        QTest::newRow("several points") << "1.2.3"
                                        << "22.6"
                                        << "'1.2.3' is not a valid floating point value.";
        QTest::newRow("latitude no number") << "113.8"
                                            << "x"
                                            << "'x' is not a valid floating point value.";
        QTest::newRow("blanks only") << " "
                                     << "22.6"
                                     << "' ' is not a valid floating point value.";
    }
    void sameChecksAsTheService() {
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        QFETCH(QString, box);
        makeForm(QString());
        edit("Edit4")->setText(longitude);
        edit("Edit5")->setText(latitude);
        QCOMPARE(clickConvert(), box);
        QCOMPARE(edit("Edit1")->text(), QString("113.816596")); // unchanged defaults
        QCOMPARE(edit("Edit2")->text(), QString("22.680435"));
        QVERIFY(status().isEmpty());
        QCOMPARE(server->connectionCount(), std::size_t(0));
    }

    // Baidu's regions: abroad the Baidu map is WGS-84 itself; Hong Kong takes GCJ-02 and BD-09,
    // GCJ-02 pulling it south of where BD-09 alone (+0.006 degrees) would.
    void baiduRegions_data() {
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("baiduLongitude"); // empty: only the latitude bound is checked
        QTest::addColumn<QString>("baiduLatitude");
        QTest::newRow("Osaka, unchanged") << "135.5023"
                                          << "34.6937"
                                          << "135.502300"
                                          << "34.693700";
        QTest::newRow("Paris, unchanged") << "2.3522"
                                          << "48.8566"
                                          << "2.352200"
                                          << "48.856600";
        QTest::newRow("Hong Kong, Kowloon Bay, both shifts") << "114.2094"
                                                             << "22.3233"
                                                             << ""
                                                             << "";
    }
    void baiduRegions() {
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        QFETCH(QString, baiduLongitude);
        QFETCH(QString, baiduLatitude);
        makeForm(QString());
        edit("Edit4")->setText(longitude);
        edit("Edit5")->setText(latitude);
        QCOMPARE(clickConvert(), QString());
        if (!baiduLongitude.isEmpty()) {
            QCOMPARE(edit("Edit1")->text(), baiduLongitude);
            QCOMPARE(edit("Edit2")->text(), baiduLatitude);
        } else {
            const double lon = edit("Edit1")->text().toDouble() - longitude.toDouble();
            const double lat = edit("Edit2")->text().toDouble() - latitude.toDouble();
            QVERIFY2(lon > 0.009 && lat > 0.0 && lat < 0.005,
                     qPrintable(edit("Edit1")->text() + ", " + edit("Edit2")->text()));
        }
    }
};

CORLUNE_TEST_MAIN(OfflineCommand)
#include "tst_offline_command.moc"
