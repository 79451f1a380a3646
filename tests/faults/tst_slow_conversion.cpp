// "=>" against a name lookup that answers late and a server that never answers, in the real
// window: the request keeps its time limits whatever the resolver does, the window stays live
// while it is under way (its timer ticks), and a second click takes no second request. The
// lookup is delayed by the preloaded resolver stand-in (DelayedResolver.cpp).
#include "FaultServer.h"
#include "ModalCloser.h"
#include "TestMain.h"
#include "TransferOutcome.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Far beyond the 5 s connect and 15 s request limits, far short of the delayed lookup.
constexpr int reportBoundMs = 20000;

} // namespace

class SlowConversion : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    void makeForm(const QString& host) {
        corlune::AppSettings s = corlune::defaultSettings();
        s.geoconvHost = host;
        s.accessKey = QStringLiteral("Key0123456789abcdefABCDEF0123456");
        form = std::make_unique<TForm1>(s);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->findChild<QLineEdit*>("Edit1")->setText(QStringLiteral("old x"));
    }
    QPushButton* convertButton() { return form->findChild<QPushButton*>("SpeedButton3"); }

    // Clicks "=>" twice, the second time while the first request is under way, and waits for
    // the failure report: the time-out's, shown after the window's timer has ticked meanwhile.
    void verifyTimeoutReportedWhileLive() {
        QSignalSpy timer(form->findChild<QTimer*>("Timer1"), &QTimer::timeout);
        QString message;
        qsizetype ticks = -1;
        ModalCloser closer([&](QMessageBox* box) {
            message = box->text();
            ticks = timer.count();
        });
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(convertButton(), Qt::LeftButton);
        const bool endedInClick = closer.seen();
        if (!endedInClick)
            QTest::mouseClick(convertButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(closer.seen(), reportBoundMs);
        qInfo("failure report after %.1f s: \"%s\"", static_cast<double>(clock.elapsed()) / 1000,
              qPrintable(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
        QVERIFY2(!endedInClick, "the click waited for the request to end");
        QCOMPARE(message, QString::fromStdString(corlune::socketErrorMessage(10060)));
        QVERIFY2(ticks > 0, "the window's timer did not tick while the request was under way");
    }

private slots:
    void cleanup() { form.reset(); }

    // glibc waits 5 s per attempt and name server when none answers; here the lookup takes 25 s.
    void delayedLookupKeepsTheConnectLimit() {
        makeForm(QStringLiteral("geoconv.delayed.test"));
        verifyTimeoutReportedWhileLive();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(form->findChild<QLineEdit*>("Edit1")->text(), QString("old x"));
    }

    // A server that takes the request and never answers: the whole-request limit ends it.
    void silentServerKeepsTheRequestLimit() {
        std::atomic<int> connections = 0;
        FaultServer server([&](FaultServer::Connection& c, std::size_t) {
            ++connections;
            if (c.readRequest())
                c.pause(60s);
        });
        makeForm(QString::fromStdString(server.hostSetting()));
        verifyTimeoutReportedWhileLive();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(server.waitForFinished(1));
        QCOMPARE(connections.load(), 1);
    }
};

CORLUNE_TEST_MAIN(SlowConversion)
#include "tst_slow_conversion.moc"
