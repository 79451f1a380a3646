// The warning dialog and the failure report, opened for real and closed from their own loop.
#include "Dialogs.h"
#include "ModalCloser.h"
#include "TestMain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScreen>

using namespace corlune;

namespace {
// What the tests check of a message box, copied out while the box is still open so that the checks
// can run after it has closed.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QPoint centre;
};

// Button texts are kept in the order buttons() gives them. The centre is taken from
// frameGeometry(), which includes the window frame, so it can be compared with the screen's
// centre.
SeenBox inspect(QMessageBox* box) {
    SeenBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons())
        seen.buttons << b->text();
    seen.centre = box->frameGeometry().center();
    return seen;
}
} // namespace

class Dialogs : public QObject {
    Q_OBJECT
private slots:
    // The key travels as an int through the data column and is turned back into a Qt::Key when the
    // closer is built.
    void warningClosesWithEitherKey_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }
    void warningClosesWithEitherKey() {
        QFETCH(int, key);
        SeenBox seen;
        ModalCloser closer([&](QMessageBox* box) { seen = inspect(box); }, Qt::Key(key));
        showWarning(nullptr, QStringLiteral("请输入完整的经纬度！"));
        // seen() confirms that a box appeared at all. Without it, the compares below would only be
        // comparing the default values of SeenBox.
        QVERIFY(closer.seen());
        QCOMPARE(seen.caption, QString("Warning"));
        QCOMPARE(seen.text, QString("请输入完整的经纬度！"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.buttons, QStringList{"OK"});
    }

    void warningIsCentredOnTheScreen() {
        QWidget owner;
        owner.setGeometry(0, 0, 200, 100); // a parent off-centre must not pull the box along
        owner.show();
        SeenBox seen;
        ModalCloser closer([&](QMessageBox* box) { seen = inspect(box); });
        showWarning(&owner, QStringLiteral("经纬度等值不能为空！"));
        QVERIFY(closer.seen());
        // A tolerance of 2 on the Manhattan length allows for rounding. For example, a box centred
        // at 961,541 on a screen centred at 960,540 gives 1 + 1 = 2 and still passes.
        const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
        QVERIFY2((seen.centre - screenCentre).manhattanLength() <= 2,
                 qPrintable(QString("box centre %1,%2").arg(seen.centre.x()).arg(seen.centre.y())));
    }

    void failureReportUsesTitleAndFullStop() {
        // The caption is expected to equal the application name, so the name must be set before
        // the report is shown.
        QCoreApplication::setApplicationName(QStringLiteral("Corlune"));
        SeenBox seen;
        ModalCloser closer([&](QMessageBox* box) { seen = inspect(box); });
        showFailureReport(nullptr, QStringLiteral("HTTP/1.1 404 Not Found"));
        QVERIFY(closer.seen());
        QCOMPARE(seen.caption, QString("Corlune"));
        // The report adds a full stop to the text it is given.
        QCOMPARE(seen.text, QString("HTTP/1.1 404 Not Found."));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons.size(), 1);
    }

    // The timer ticks every 10 ms, and the box is closed only after 200 ms, so about 20 ticks are
    // possible. Requiring at least 5 shows that timers keep firing while the box's own loop runs.
    void timersTickWhileABoxIsOpen() {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        QTimer later; // close only after several ticks have had their chance
        ModalCloser* closer = nullptr;
        later.setSingleShot(true);
        // The closer is built inside the single-shot timeout and lives on the heap, so it outlives
        // the lambda. It is deleted after showWarning returns. If the timer never fired, the
        // pointer is still null and the delete does nothing.
        connect(&later, &QTimer::timeout, [&] { closer = new ModalCloser({}); });
        later.start(200);
        showWarning(nullptr, QStringLiteral("x"));
        delete closer;
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    }
};

CORLUNE_TEST_MAIN(Dialogs)
#include "tst_dialogs.moc"
