// The live read-back in the real window: pages in the real view, the real timer, real fields.
#include "FormDriver.h"
#include "ModalCloser.h"
#include "TestMain.h"

#include <csignal>

using namespace corlune;

namespace {

QUrl fixture(const QString& name) {
    return QUrl::fromLocalFile(QStringLiteral(CORLUNE_FIXTURES "/") + name);
}

} // namespace

class ReadBackTest : public QObject {
    Q_OBJECT
private:
    /// Opens `url` in the window's view and waits for the load and then for `answers` readings.
    bool show(FormDriver& driver, const QUrl& url, int answers = 2) {
        std::unique_ptr<QSignalSpy> loaded;
        if (driver.view())
            loaded = std::make_unique<QSignalSpy>(driver.view(), &QWebEngineView::loadFinished);
        if (!driver.host()->navigate(url))
            return false;
        if (!loaded)
            loaded = std::make_unique<QSignalSpy>(driver.view(), &QWebEngineView::loadFinished);
        if (loaded->isEmpty() && !loaded->wait(webtest::kLoadTimeoutMs))
            return false;
        return waitForAnswers(driver, answers);
    }

    bool waitForAnswers(FormDriver& driver, int answers) {
        QSignalSpy answered(driver.host(), &WebBrowserHost::positionReadingAnswered);
        return webtest::waitFor([&] { return answered.size() >= answers; });
    }

    bool waitForTicks(FormDriver& driver, int ticks) {
        QSignalSpy ticked(driver.timer(), &QTimer::timeout);
        return webtest::waitFor([&] { return ticked.size() >= ticks; });
    }

private slots:
    void initTestCase() { QVERIFY(driver_.exposed()); }

    void pageToFields_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("longitude"); // what the fields hold afterwards
        QTest::addColumn<QString>("latitude");
        QTest::newRow("both published") << "both.html"
                                        << "113.9"
                                        << "22.7";
        QTest::newRow("longitude empty") << "longitude-empty.html"
                                         << "1.5"
                                         << "2.5";
        QTest::newRow("latitude empty") << "latitude-empty.html"
                                        << "113.9"
                                        << "";
        QTest::newRow("latitude element missing") << "latitude-missing.html"
                                                  << "1.5"
                                                  << "2.5";
        QTest::newRow("longitude element missing") << "longitude-missing.html"
                                                   << "1.5"
                                                   << "2.5";
        QTest::newRow("two with the id: the first") << "two-longitudes.html"
                                                    << "113.1"
                                                    << "22.7";
        // The first element whose id or name is the identifier, as the document's own
        // collection finds it; getElementById would take the later element with the id.
        QTest::newRow("found by name") << "by-name.html"
                                       << "113.5"
                                       << "22.5";
        QTest::newRow("blanks around the number kept") << "blanks-kept.html"
                                                       << "  113.9 "
                                                       << "22.7   ";
        // An element under the identifier that is no HTML element has no inner text to read.
        QTest::newRow("not an HTML element") << "not-html-element.html"
                                             << "1.5"
                                             << "2.5";
        QTest::newRow("text document") << "text-document.txt"
                                       << "1.5"
                                       << "2.5";
        // Holds HTML elements with the identifiers, but is no HTML document.
        QTest::newRow("SVG document") << "svg-document.svg"
                                      << "1.5"
                                      << "2.5";
        QTest::newRow("XHTML document") << "xhtml-document.xhtml"
                                        << "113.9"
                                        << "22.7";
    }
    void pageToFields() {
        QFETCH(QString, page);
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        driver_.setFields(QStringLiteral("1号设备"), QStringLiteral("1.5"), QStringLiteral("2.5"));
        QVERIFY(show(driver_, fixture(page)));
        QTRY_COMPARE(driver_.field("Edit6")->text(), longitude);
        QTRY_COMPARE(driver_.field("Edit7")->text(), latitude);
        // Still so after further readings: nothing is undone or added later.
        QVERIFY(waitForAnswers(driver_, 2));
        QCOMPARE(driver_.field("Edit6")->text(), longitude);
        QCOMPARE(driver_.field("Edit7")->text(), latitude);
    }

    // The view is made by the first "定位", not by a tick.
    void noPageYet() {
        FormDriver fresh;
        fresh.setFields(QStringLiteral("1号设备"), QStringLiteral("1.5"), QStringLiteral("2.5"));
        QVERIFY(waitForTicks(fresh, 2));
        QVERIFY(!fresh.view());
        QCOMPARE(fresh.field("Edit6")->text(), QStringLiteral("1.5"));
        QCOMPARE(fresh.field("Edit7")->text(), QStringLiteral("2.5"));
    }

    void untickedBoxKeepsTypedText() {
        QVERIFY(show(driver_, fixture("both.html")));
        QTRY_COMPARE(driver_.field("Edit6")->text(), QStringLiteral("113.9"));
        driver_.liveBox()->setChecked(false);
        QLineEdit* longitude = driver_.field("Edit6");
        longitude->setFocus();
        longitude->selectAll();
        QTest::keyClicks(longitude, QStringLiteral("120.5"));
        QVERIFY(waitForTicks(driver_, 3));
        QCOMPARE(longitude->text(), QStringLiteral("120.5"));
        driver_.liveBox()->setChecked(true);
        QTRY_COMPARE(longitude->text(), QStringLiteral("113.9"));
    }

    void fieldHoldingTheValueKeepsItsSelection() {
        QVERIFY(show(driver_, fixture("both.html")));
        QTRY_COMPARE(driver_.field("Edit6")->text(), QStringLiteral("113.9"));
        QLineEdit* longitude = driver_.field("Edit6");
        longitude->setFocus();
        longitude->setSelection(2, 3);
        driver_.field("Edit7")->setText(QStringLiteral("0"));
        QTRY_COMPARE(driver_.field("Edit7")->text(), QStringLiteral("22.7"));
        QVERIFY(waitForAnswers(driver_, 2));
        QCOMPARE(longitude->selectedText(), QStringLiteral("3.9"));
        QCOMPARE(longitude->selectionStart(), 2);
    }

    // The box stays ticked behind the warning, whose own loop goes on delivering ticks.
    void ticksGoOnBehindTheWarning() {
        QVERIFY(show(driver_, fixture("both.html")));
        QTRY_COMPARE(driver_.field("Edit6")->text(), QStringLiteral("113.9"));
        driver_.setFields(QStringLiteral("1号设备"), QString(), QStringLiteral("2.5"));
        bool followedBehindTheBox = false;
        QString text;
        ModalCloser closer([&](QMessageBox* box) {
            text = box->text();
            followedBehindTheBox = QTest::qWaitFor(
                [&] { return driver_.field("Edit6")->text() == QStringLiteral("113.9"); }, 10000);
        });
        QTest::mouseClick(driver_.locateButton(), Qt::LeftButton);
        QVERIFY(closer.seen());
        QCOMPARE(text, QStringLiteral("经纬度等值不能为空！"));
        QVERIFY(followedBehindTheBox);
        QCOMPARE(driver_.field("Edit7")->text(), QStringLiteral("22.7"));
    }

    // An answer that comes back after the next page was asked for belongs to the old page.
    void answerForAReplacedPageIsDropped() {
        FormDriver driver;
        driver.setFields(QStringLiteral("1号设备"), QStringLiteral("1.5"), QStringLiteral("2.5"));
        QVERIFY(show(driver, fixture("both.html")));
        QTRY_COMPARE(driver.field("Edit6")->text(), QStringLiteral("113.9"));
        // Held, the renderer answers nothing until it is let go.
        QVERIFY(driver.signalRenderer(SIGSTOP));
        QVERIFY(waitForTicks(driver, 2));
        QCOMPARE(driver.host()->pendingReadings(), 1);
        driver.setFields(QStringLiteral("1号设备"), QStringLiteral("5"), QStringLiteral("6"));
        QSignalSpy loaded(driver.view(), &QWebEngineView::loadFinished);
        QVERIFY(driver.host()->navigate(fixture("longitude-empty.html")));
        QVERIFY(driver.signalRenderer(SIGCONT));
        QVERIFY(loaded.wait(webtest::kLoadTimeoutMs));
        QVERIFY(waitForAnswers(driver, 2));
        QCOMPARE(driver.field("Edit6")->text(), QStringLiteral("5"));
        QCOMPARE(driver.field("Edit7")->text(), QStringLiteral("6"));
    }

    // A renderer that dies with a reading unanswered may never answer it; the next "定位"
    // brings the read-back back, here with the marker dragged on the offline plane.
    void readBackResumesAfterTheRendererDied() {
        FormDriver driver;
        driver.setFields(QStringLiteral("1号设备"), QStringLiteral("1.5"), QStringLiteral("2.5"));
        QVERIFY(show(driver, fixture("both.html")));
        QTRY_COMPARE(driver.field("Edit6")->text(), QStringLiteral("113.9"));
        QVERIFY(driver.signalRenderer(SIGSTOP));
        QVERIFY(waitForTicks(driver, 2));
        QCOMPARE(driver.host()->pendingReadings(), 1);
        QVERIFY(driver.killRenderer());

        driver.setFields(QStringLiteral("1号设备"), QStringLiteral("113.8"),
                         QStringLiteral("22.6"));
        QVERIFY(waitForTicks(driver, 2));
        QCOMPARE(driver.field("Edit6")->text(), QStringLiteral("113.8"));
        QVERIFY(driver.locate());
        QVERIFY(driver.waitForPageState("offline"));
        const auto marker = webtest::centreOf(driver.page(), "#marker .marker-dot");
        QVERIFY(marker);
        webtest::drag(driver.view(), *marker, *marker + QPoint(-80, -40));
        WEBTEST_TRY_VERIFY(!webtest::text(driver.page(), "jingdutemp").isEmpty());
        QTRY_COMPARE(driver.field("Edit6")->text(), webtest::text(driver.page(), "jingdutemp"));
        QCOMPARE(driver.field("Edit7")->text(), webtest::text(driver.page(), "weidutemp"));
        // The reading lost with the dead renderer is the only one left over.
        QVERIFY(driver.host()->pendingReadings() <= 2);
    }

    // Drag, the fields follow, and the next "定位" hands the dragged position back to the page.
    void dragToFieldsAndBack() {
        FormDriver driver;
        QVERIFY(driver.locate(QStringLiteral("1号设备"), QStringLiteral("113.828596"),
                              QStringLiteral("22.682435")));
        QVERIFY(driver.waitForPageState("offline"));
        QVERIFY(waitForAnswers(driver, 1));
        // Nothing published yet: the fields keep what was typed.
        QCOMPARE(driver.field("Edit6")->text(), QStringLiteral("113.828596"));
        const auto marker = webtest::centreOf(driver.page(), "#marker .marker-dot");
        QVERIFY(marker);
        webtest::drag(driver.view(), *marker, *marker + QPoint(150, 90));
        WEBTEST_TRY_VERIFY(driver.field("Edit6")->text() != QStringLiteral("113.828596"));
        const QString longitude = driver.field("Edit6")->text();
        const QString latitude = driver.field("Edit7")->text();
        QCOMPARE(longitude, webtest::text(driver.page(), "jingdutemp"));
        QCOMPARE(latitude, webtest::text(driver.page(), "weidutemp"));
        QVERIFY(longitude.toDouble() > 113.828596);
        QVERIFY(latitude.toDouble() < 22.682435);

        QVERIFY(driver.locate());
        QVERIFY(driver.waitForPageState("offline"));
        QCOMPARE(webtest::text(driver.page(), "givenJin"), longitude);
        QCOMPARE(webtest::text(driver.page(), "givenWei"), latitude);
    }

private:
    FormDriver driver_;
};

CORLUNE_TEST_MAIN(ReadBackTest)
#include "tst_readback.moc"
