// A track file named on the command line, opened by the real window as a drop of it is: drawn on
// the map page, or refused with the drop's warning.
#include "CommandLine.h"
#include "FixtureFile.h"
#include "FormDriver.h"
#include "ModalCloser.h"
#include "TestMain.h"

#include <QDir>
#include <QStatusBar>
#include <QTemporaryDir>

using namespace corlune;

class FileArgumentTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Runs the real command-line reader. If the result holds anything other than a CommandLine,
    // the list holds one marker entry instead of the files. The checks then see that marker rather
    // than an empty list.
    static QStringList filesOf(const QStringList& arguments) {
        const auto read = readCommandLine(arguments);
        const auto* line = std::get_if<CommandLine>(&read);
        return line ? line->files : QStringList{QStringLiteral("<not read>")};
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        writeFixture(dir_, "walk.gpx",
                     "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n"
                     "<trkpt lat=\"22.5413\" lon=\"113.9511\"/>\n"
                     "<trkpt lat=\"22.5441\" lon=\"113.9562\"/>\n"
                     "<trkpt lat=\"22.5398\" lon=\"113.9603\"/>\n"
                     "</trkseg></trk></gpx>\n");
    }

    // Named relative to the folder the program was started in, as a shell gives it.
    void fileIsDrawn() {
        const QString started = QDir::currentPath();
        // The working folder is switched so that the relative name "walk.gpx" resolves the way a
        // shell would give it.
        QVERIFY(QDir::setCurrent(dir_.path()));
        const QStringList files = filesOf({"Corlune", "walk.gpx"});
        FormDriver driver;
        QVERIFY(driver.exposed());
        driver.form().openTrackFiles(files);
        // The folder is restored before the wait below. This means openTrackFiles must resolve the
        // relative path during the call itself, not later while the page loads.
        QVERIFY(QDir::setCurrent(started));
        // Polls the page until the script reports 3 points, the three trkpt entries of the
        // fixture. It reports -1 while window.corluneFile does not exist yet, and the poll fails
        // if there is still no page.
        QTRY_VERIFY_WITH_TIMEOUT(
            driver.page() &&
                webtest::value(driver.page(),
                               "String(window.corluneFile ? window.corluneFile.trackLength() : -1)",
                               QWebEngineScript::MainWorld)
                        .toString() == QStringLiteral("3"),
            webtest::kLoadTimeoutMs);
        const QString line = webtest::text(driver.page(), "fileSummary");
        QVERIFY2(line.contains("walk.gpx") && line.contains(QStringLiteral("3 个点")),
                 qPrintable(line));
        QVERIFY(driver.form().findChild<QStatusBar*>()->currentMessage().contains(
            QStringLiteral("已显示轨迹文件")));
    }

    void refusedAsADropIs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("warning");
        // The same file named twice still counts as two files and is refused.
        QTest::newRow("two files")
            << QStringList{"Corlune", dir_.filePath("walk.gpx"), dir_.filePath("walk.gpx")}
            << QStringLiteral("一次只能拖入一个文件（GPX、KML、GeoJSON、CSV 或 NMEA 日志）。");
        // The expected warning carries the folder's own path, filled in through arg().
        QTest::newRow("a folder")
            << QStringList{"Corlune", dir_.path()}
            << QStringLiteral(
                   "拖入的是文件夹：%1\n请拖入一个GPX、KML、GeoJSON、CSV 或 NMEA 日志文件。")
                   .arg(dir_.path());
    }
    void refusedAsADropIs() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, warning);
        FormDriver driver;
        QVERIFY(driver.exposed());
        QString said;
        ModalCloser closer([&](QMessageBox* box) { said = box->text(); });
        driver.form().openTrackFiles(filesOf(arguments));
        // Confirms that a warning box was shown and closed before its text is compared.
        QVERIFY(closer.seen());
        QCOMPARE(said, warning);
        // A refused argument must leave the window without a map view.
        QVERIFY(!driver.view());
    }
};

CORLUNE_TEST_MAIN(FileArgumentTest)
#include "tst_file_argument.moc"
