// The two link labels open exactly their captions with the desktop's handler.
#include "TestMain.h"
#include "Unit1.h"

#include <QDesktopServices>
#include <QLabel>
#include <QStatusBar>

#include <memory>

using namespace corlune;

// Stands where the system's browser would be: records what it was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class WebLinks : public QObject {
    Q_OBJECT

    UrlRecorder recorder;

    static std::unique_ptr<TForm1> shownForm(const AppSettings& s) {
        auto form = std::make_unique<TForm1>(s);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qFatal("window not exposed");
        return form;
    }

private slots:
    void init() {
        recorder.opened.clear();
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        QDesktopServices::setUrlHandler("https", &recorder, "open");
    }
    void cleanup() {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }

    void clickOpensTheCaption_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QString>("expected");
        QTest::newRow("home page") << "Label9"
                                   << "http://www.xicen.com"
                                   << "http://www.xicen.com/yunfuwu.html"
                                   << "http://www.xicen.com";
        QTest::newRow("cloud page") << "Label11"
                                    << "http://www.xicen.com"
                                    << "http://www.xicen.com/yunfuwu.html"
                                    << "http://www.xicen.com/yunfuwu.html";
        // The settings decide; nothing of the default address is built into the handler.
        QTest::newRow("home page from settings") << "Label9"
                                                 << "https://maker.test/a?b=1"
                                                 << "http://maker.test/yunfuwu.html"
                                                 << "https://maker.test/a?b=1";
    }
    void clickOpensTheCaption() {
        QFETCH(QString, label);
        QFETCH(QString, home);
        QFETCH(QString, cloud);
        QFETCH(QString, expected);
        AppSettings s = defaultSettings();
        s.homePageUrl = home;
        s.cloudPageUrl = cloud;
        auto form = shownForm(s);
        auto* link = form->findChild<QLabel*>(label);
        QCOMPARE(link->text(), expected);
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(expected)});
        QCOMPARE(recorder.opened.first().toString(), link->text());
        QTest::mouseClick(link, Qt::LeftButton); // every click opens it again
        QCOMPARE(recorder.opened.size(), 2);
    }

    void headingsDoNothing() {
        auto form = shownForm(defaultSettings());
        for (const char* heading : {"Label8", "Label10"})
            QTest::mouseClick(form->findChild<QLabel*>(heading), Qt::LeftButton);
        QVERIFY(recorder.opened.isEmpty());
    }

    void rightClickOpensNothing() {
        auto form = shownForm(defaultSettings());
        QTest::mouseClick(form->findChild<QLabel*>("Label9"), Qt::RightButton);
        QVERIFY(recorder.opened.isEmpty());
    }

    void failedOpenChangesNothing() {
        // An empty address cannot be opened by any handler.
        AppSettings s = defaultSettings();
        s.homePageUrl.clear();
        auto form = shownForm(s);
        auto* bar = form->findChild<QStatusBar*>("StatusBar1");
        auto* link = form->findChild<QLabel*>("Label9");
        QTest::mouseClick(link, Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(recorder.opened.isEmpty());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(bar->currentMessage().isEmpty());
        QVERIFY(form->isVisible());
    }

    // A setting that looks like HTML still shows as typed: no markup taken, nothing hidden.
    void captionShownAsPlainText_data() {
        QTest::addColumn<QString>("setting");
        QTest::newRow("bold markup") << "<b>http://maker.test</b>";
        QTest::newRow("image and link") << "<img src=\"x.png\"><a href=\"http://other.test\">x</a>";
    }
    void captionShownAsPlainText() {
        QFETCH(QString, setting);
        AppSettings s = defaultSettings();
        s.homePageUrl = setting;
        s.cloudPageUrl = setting;
        auto form = shownForm(s);
        for (const char* name : {"Label9", "Label11"}) {
            auto* link = form->findChild<QLabel*>(name);
            QCOMPARE(link->text(), setting);
            // Rich text would leave the tags out of the drawn line, and so out of its width.
            const int typedWidth = QFontMetrics(link->font()).horizontalAdvance(setting);
            QVERIFY2(link->sizeHint().width() >= typedWidth, name);
        }
    }
};

CORLUNE_TEST_MAIN(WebLinks)
#include "tst_web_links.moc"
