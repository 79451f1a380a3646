// Under regional settings whose decimal separator is ",", the service's numbers (always written
// with ".") are still read, and the fields still show "." — the process's locale is never
// consulted. Runs with LC_ALL set to a German locale built for the test.
#include "DecimalNumber.h"
#include "LoopbackHttpServer.h"
#include "ModalCloser.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>

#include <clocale>

using namespace corlune;

class ConversionLocale : public QObject {
    Q_OBJECT
private slots:
    // Without the "," locale in force this test would prove nothing.
    void initTestCase() {
        QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        QCOMPARE(QLocale::system().decimalPoint(), QString(","));
        QLocale::setDefault(QLocale::system());
    }

    void numbersUseThePointAnyway_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written"); // empty: not a number
        QTest::newRow("point read") << QByteArray("113.81659613041") << QByteArray("113.816596");
        QTest::newRow("halfway") << QByteArray("-0.0000005") << QByteArray("-0.000001");
        QTest::newRow("large value written without grouping")
            << QByteArray("1234567.5") << QByteArray("1234567.500000");
        QTest::newRow("the locale's comma is no separator") << QByteArray("1,5") << QByteArray();
    }
    void numbersUseThePointAnyway() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        const auto result = formatCoordinateText(text.toStdString());
        QCOMPARE(result ? QByteArray::fromStdString(*result) : QByteArray(), written);
    }

    void conversionThroughTheWindow() {
        LoopbackHttpServer server;
        server.enqueue(LoopbackHttpServer::okJson(
            R"({"status":0,"result":[{"x":113.81659613041,"y":22.680435012345}]})"));
        AppSettings s = defaultSettings();
        s.geoconvHost = QString::fromStdString(server.hostSetting());
        s.accessKey = QStringLiteral("Key0123456789abcdefABCDEF0123456");
        TForm1 form(s);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* edit1 = form.findChild<QLineEdit*>("Edit1");
        auto* edit2 = form.findChild<QLineEdit*>("Edit2");
        edit1->setText("old x");
        edit2->setText("old y");
        QString report;
        ModalCloser closer([&](QMessageBox* box) { report = box->text(); });
        auto* runner = form.findChild<GeoconvRunner*>("IdHTTP1");
        QSignalSpy finished(runner, &GeoconvRunner::finished);
        QTest::mouseClick(form.findChild<QPushButton*>("SpeedButton3"), Qt::LeftButton);
        QVERIFY(finished.wait(30000));
        QVERIFY2(!closer.seen(), qPrintable(report));
        QCOMPARE(edit1->text(), QString("113.816596"));
        QCOMPARE(edit2->text(), QString("22.680435"));
    }
};

CORLUNE_TEST_MAIN(ConversionLocale)
#include "tst_conversion_locale.moc"
