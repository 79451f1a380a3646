// The map page's side of the live device and of a dropped file, in the real window and view:
// the info line names what its published pair is, and the file shown is saved through the real
// dialogs as it was read (WGS-84) or as the map draws it (BD-09), read back by the project's own
// readers.
#include "Datum.h"
#include "DeviceFeedPresenter.h"
#include "FormDriver.h"
#include "NmeaSentence.h"
#include "TestMain.h"
#include "TrackFile.h"
#include "TrackSaveSteps.h"
#include "TrackSaving.h"

#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace corlune;

namespace {

// A waypoint and a track of two segments, in Shenzhen.
const QByteArray kGpx =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\">\n"
    "<wpt lat=\"22.5413\" lon=\"113.9511\"><name>井</name></wpt>\n"
    "<trk><name>t</name><trkseg><trkpt lat=\"22.5413\" lon=\"113.9511\"/>"
    "<trkpt lat=\"22.5441\" lon=\"113.9562\"/></trkseg>\n"
    "<trkseg><trkpt lat=\"22.5420\" lon=\"113.9570\"/><trkpt lat=\"22.5410\" "
    "lon=\"113.9590\"/><trkpt lat=\"22.5398\" lon=\"113.9603\"/></trkseg></trk>\n</gpx>\n";
const QList<QList<QPointF>> kSegments{
    {{113.9511, 22.5413}, {113.9562, 22.5441}},
    {{113.9570, 22.5420}, {113.9590, 22.5410}, {113.9603, 22.5398}}};

QPointF toBd09(const QPointF& wgs84) {
    const auto out = geodesy::convert(geodesy::Datum::Wgs84, geodesy::Datum::Bd09,
                                      geodesy::Model::Service, {wgs84.x(), wgs84.y()});
    return out ? QPointF(out->x, out->y) : QPointF(qQNaN(), qQNaN());
}

QList<QList<QPointF>> linesOf(const QString& path) {
    const auto read =
        formats::readTrackFile(path.toStdString(), [](std::span<formats::Point>, auto&) {});
    QList<QList<QPointF>> out;
    if (!read)
        qWarning("%s", read.error().message.c_str());
    else
        for (const auto& shape : read->shapes) {
            auto& line = out.emplace_back();
            for (const auto& p : shape.rings.front())
                line.append(QPointF(p.x, p.y));
        }
    return out;
}

bool near(const QList<QList<QPointF>>& got, const QList<QList<QPointF>>& want) {
    if (got.size() != want.size())
        return false;
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (got[i].size() != want[i].size())
            return false;
        for (qsizetype k = 0; k < got[i].size(); ++k)
            if (std::abs(got[i][k].x() - want[i][k].x()) > 1e-8 ||
                std::abs(got[i][k].y() - want[i][k].y()) > 1e-8)
                return false;
    }
    return true;
}

QByteArray epoch(int second) {
    using formats::nmeaWithChecksum;
    const auto time =
        QStringLiteral("1200%1.00").arg(second, 2, 10, QLatin1Char('0')).toStdString();
    const std::string where = "2232.47800,N,11357.06600,E";
    return QByteArray::fromStdString(
        nmeaWithChecksum("GNRMC," + time + ",A," + where + ",0.1,,161226,,,A") + "\r\n" +
        nmeaWithChecksum("GNGGA," + time + "," + where + ",1,09,0.8,30.0,M,-3.1,M,,") + "\r\n");
}

} // namespace

class TrackSaveTest : public QObject {
    Q_OBJECT
private slots:
    // The pair a live fix publishes is no drag's: the line says what it is, and that the pair
    // of the page's address is where it was opened.
    void infoLineNamesTheLivePair() {
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress::LocalHost, 0));
        auto settings = defaultSettings();
        settings.deviceFeed = QStringLiteral("tcp://127.0.0.1:%1").arg(receiver.serverPort());
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(
            driver.locate(QStringLiteral("车1"), QStringLiteral("113.8"), QStringLiteral("22.6")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE(webtest::pageState(page), QStringLiteral("offline"));
        QCOMPARE(webtest::text(page, "publishedWhen"), QStringLiteral("拖动后："));
        QCOMPARE(webtest::text(page, "givenWhen"), QString());

        QTRY_VERIFY(receiver.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(receiver.nextPendingConnection());
        peer->write(epoch(0));
        QTRY_VERIFY(!webtest::text(page, "jingdutemp").isEmpty());
        QCOMPARE(webtest::text(page, "publishedWhen"), QStringLiteral("实时定位："));
        QCOMPARE(webtest::text(page, "givenWhen"), QStringLiteral("打开时"));
        QCOMPARE(webtest::text(page, "givenJin"), QStringLiteral("113.8"));
        // The published pair is still only the number the read-back copies.
        QCOMPARE(webtest::text(page, "jingdutemp"), driver.field("Edit1")->text());
    }

    // A dropped file's track, its lines as segments (the waypoint is no part of it), as read and
    // as drawn.
    void savesTheShownFile_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("bd09");
        QTest::newRow("GeoJSON, WGS-84") << "GeoJSON" << false;
        QTest::newRow("KML, BD-09") << "KML" << true;
        QTest::newRow("GPX, WGS-84") << "GPX" << false;
    }
    void savesTheShownFile() {
        QFETCH(QString, format);
        QFETCH(bool, bd09);
        QTemporaryDir dir;
        const QString path = dir.filePath("walk.gpx");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kGpx);
        }
        FormDriver driver;
        QVERIFY(driver.exposed());
        auto* status = driver.form().findChild<QStatusBar*>();
        driver.form().openTrackFiles({path});
        QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().startsWith("已显示轨迹文件"),
                                 webtest::kLoadTimeoutMs);

        const QString saved = dir.filePath("saved." + format.toLower());
        ModalSteps steps({choose("轨迹文件 walk.gpx（6 个点）", format, bd09), fileName(saved)});
        driver.form().trackSaver().save();
        QTRY_VERIFY(steps.done());
        QTRY_VERIFY2(status->currentMessage().startsWith("已保存轨迹：" + saved),
                     qPrintable(status->currentMessage()));
        QVERIFY2(status->currentMessage().contains(bd09 ? "BD-09，5 个点" : "WGS-84，5 个点"),
                 qPrintable(status->currentMessage()));
        auto want = kSegments;
        if (bd09)
            for (auto& line : want)
                for (auto& p : line)
                    p = toBd09(p);
        QVERIFY(near(linesOf(saved), want));
    }
};

CORLUNE_TEST_MAIN(TrackSaveTest)
#include "tst_track_save.moc"
