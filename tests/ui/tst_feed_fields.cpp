// The live device in the real window without a map page: its state on the status line, the
// converter's fields held while the user types into them, and "保存轨迹…" through the real
// dialogs. The receiver is a loopback TCP peer sending NMEA; the widgets are driven by QTest.
#include "DeviceFeedPresenter.h"
#include "NmeaEpochs.h"
#include "NmeaSentence.h"
#include "OfflineCommand.h"
#include "TestMain.h"
#include "TrackFile.h"
#include "TrackSaveSteps.h"
#include "TrackSaving.h"
#include "Unit1.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace corlune;

namespace {

constexpr double kLat = nmeatest::kStartLatitude;
constexpr double kLon = nmeatest::kStartLongitude;

QByteArray epoch(int second, double northMetres) {
    return nmeatest::rmcAndGga(nmeatest::timeInMinute("1200", second),
                               kLat + northMetres / nmeatest::kMetresPerDegreeNorth, kLon) +
           nmeatest::gpsDilutions();
}

} // namespace

class FeedFieldsTest : public QObject {
    Q_OBJECT

    QTcpServer receiver_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<QTcpSocket> peer_;

    QLineEdit* field(const char* name) { return form_->findChild<QLineEdit*>(name); }
    QString statusLine() { return form_->findChild<QStatusBar*>()->currentMessage(); }
    QString source() const {
        return QStringLiteral("tcp://127.0.0.1:%1").arg(receiver_.serverPort());
    }

    // Epochs up to `last`, and the feed has read them.
    bool send(int first, int last) {
        for (int s = first; s <= last; ++s)
            peer_->write(epoch(s, s * 10.0));
        const int wanted = (12 * 3600 + last) * 1000;
        return QTest::qWaitFor(
            [&] {
                const auto& latest = form_->deviceFeed()->feed().latest();
                return latest && latest->fix.utcMillis == wanted;
            },
            10000);
    }

private slots:
    void init() {
        QVERIFY(receiver_.listen(QHostAddress::LocalHost, 0));
        auto settings = defaultSettings();
        settings.deviceFeed = source();
        form_ = std::make_unique<TForm1>(settings);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->activateWindow();
        QTRY_VERIFY(form_->isActiveWindow());
    }
    void cleanup() {
        peer_.reset();
        form_.reset();
        receiver_.close();
    }

    // What the fields do is said on the status line: connecting, connected without a word from
    // the receiver (with the bytes), then fixing, and the loss.
    void statusLineSaysTheFeedsState() {
        QTRY_VERIFY(receiver_.hasPendingConnections());
        peer_.reset(receiver_.nextPendingConnection());
        QTRY_COMPARE(statusLine(), "实时设备 已连接 " + source() + "，等待数据（已收 0 字节）");
        QVERIFY(send(0, 1));
        QTRY_COMPARE(statusLine(), "实时设备 " + source() + "：3D，经纬度随设备的定位更新");
        QTRY_COMPARE(field("Edit4")->text(), QStringLiteral("113.951100"));
        peer_->close();
        QTRY_VERIFY2(statusLine().startsWith("实时设备 设备断开，5 秒后重连"),
                     qPrintable(statusLine()));
    }

    // Typing into a GPS field holds the feed off the four fields: Tab to the other field,
    // "=>" on the typed position and the next fixes leave them as the user has them; the
    // focus leaving them lets the fields follow the latest fix again.
    void typedValueIsHeldUntilTheFocusLeaves() {
        QTRY_VERIFY(receiver_.hasPendingConnections());
        peer_.reset(receiver_.nextPendingConnection());
        QVERIFY(send(0, 1));
        QTRY_COMPARE(field("Edit4")->text(), QStringLiteral("113.951100"));
        QLineEdit* longitude = field("Edit4");
        QLineEdit* latitude = field("Edit5");
        QTest::mouseClick(longitude, Qt::LeftButton);
        QTRY_VERIFY(longitude->hasFocus());
        longitude->selectAll();
        QTest::keyClicks(longitude, "116.404");
        QTest::keyClick(longitude, Qt::Key_Tab);
        QTRY_VERIFY(latitude->hasFocus());
        QTest::keyClicks(latitude, "39.915"); // Tab selected the whole text: typing replaces it
        QVERIFY(form_->deviceFeed()->holdsFields());
        QTRY_VERIFY2(statusLine().contains("暂停写入经纬度"), qPrintable(statusLine()));

        QVERIFY(send(2, 4));
        QTRY_VERIFY(!form_->deviceFeed()->fieldsPending());
        QCOMPARE(longitude->text(), QStringLiteral("116.404"));
        QCOMPARE(latitude->text(), QStringLiteral("39.915"));

        // "=>" converts what was typed, and the result stays as the fixes keep coming.
        const auto converted = convertOffline("116.404", "39.915");
        QVERIFY(converted);
        const auto baiduLongitude = QString::fromStdString(converted->longitude);
        QTest::mouseClick(form_->findChild<QPushButton*>("SpeedButton3"), Qt::LeftButton);
        QTRY_COMPARE(field("Edit1")->text(), baiduLongitude);
        QCOMPARE(field("Edit2")->text(), QString::fromStdString(converted->latitude));
        QVERIFY(send(5, 6));
        QTRY_VERIFY(!form_->deviceFeed()->fieldsPending());
        QCOMPARE(field("Edit1")->text(), baiduLongitude);
        QCOMPARE(longitude->text(), QStringLiteral("116.404"));
        // Into the Baidu field to copy the result: still held.
        QTest::mouseClick(field("Edit1"), Qt::LeftButton);
        QTRY_VERIFY(field("Edit1")->hasFocus());
        QVERIFY(form_->deviceFeed()->holdsFields());

        // Out of the converter's fields: the latest fix, at once.
        QTest::mouseClick(field("Edit3"), Qt::LeftButton);
        QTRY_VERIFY(!form_->deviceFeed()->holdsFields());
        QTRY_COMPARE(longitude->text(), QStringLiteral("113.951100"));
        QVERIFY(latitude->text().toDouble() > kLat + 55 / 111320.0);
        QTRY_VERIFY(!statusLine().contains("暂停写入经纬度"));
        // And the feed writes again.
        QVERIFY(send(7, 8));
        QTRY_VERIFY(latitude->text().toDouble() > kLat + 75 / 111320.0);
    }

    // The locate fields' menu and Ctrl+S save the live track through the real dialogs: GPX in
    // WGS-84 and the raw log, each read back by the project's readers.
    void savesTheLiveTrack() {
        QTRY_VERIFY(receiver_.hasPendingConnections());
        peer_.reset(receiver_.nextPendingConnection());
        QVERIFY(send(0, 5));
        QTemporaryDir dir;

        // The entry is on the locate fields' menu.
        QTest::mouseClick(field("Edit6"), Qt::LeftButton);
        QMetaObject::invokeMethod(
            field("Edit6"),
            [this] {
                emit field("Edit6")->customContextMenuRequested(field("Edit6")->rect().center());
            },
            Qt::QueuedConnection);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* entry = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == TrackSaver::entryText())
                entry = action;
        QVERIFY(entry);
        const QString gpx = dir.filePath("live.gpx");
        {
            ModalSteps steps({choose("实时设备（6 个定位）", "GPX", false), fileName(gpx)});
            entry->trigger();
            menu->hide();
            QTRY_VERIFY(steps.done());
            QTRY_VERIFY2(statusLine().startsWith("已保存轨迹：" + gpx), qPrintable(statusLine()));
        }
        const auto read =
            formats::readTrackFile(gpx.toStdString(), [](std::span<formats::Point>, auto&) {});
        QVERIFY2(read, read ? "" : read.error().message.c_str());
        QCOMPARE(read->points.size(), std::size_t(6));
        QCOMPARE(read->points.front().x, std::round(kLon * 60 * 1e5) / 60 / 1e5);

        // Ctrl+S, the raw log: the receiver's bytes as they came. Without a window manager
        // nothing gives the window back its activation once the dialogs have closed.
        form_->activateWindow();
        QTRY_VERIFY(form_->isActiveWindow());
        const QString raw = dir.filePath("live.nmea");
        {
            ModalSteps steps({choose("实时设备", "NMEA", false), fileName(raw)});
            QTest::keyClick(field("Edit3"), Qt::Key_S, Qt::ControlModifier);
            QTRY_VERIFY(steps.done());
            QTRY_VERIFY2(statusLine().startsWith("已保存轨迹：" + raw), qPrintable(statusLine()));
        }
        QFile saved(raw);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QByteArray sent;
        for (int s = 0; s <= 5; ++s)
            sent += epoch(s, s * 10.0);
        QCOMPARE(saved.readAll(), sent);
        const auto log =
            formats::readTrackFile(raw.toStdString(), [](std::span<formats::Point>, auto&) {});
        QVERIFY2(log, log ? "" : log.error().message.c_str());
        QCOMPARE(log->points.size(), std::size_t(6));

        // Cancelled in the file dialog: nothing written, nothing said.
        const QString before = statusLine();
        {
            ModalSteps steps({choose("实时设备", "KML", true),
                              [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); }});
            form_->trackSaver().save();
            QTRY_VERIFY(steps.done());
        }
        QCOMPARE(statusLine(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }
};

CORLUNE_TEST_MAIN(FeedFieldsTest)
#include "tst_feed_fields.moc"
