// The right-click menus of the window's coordinate pairs, in the real window, through a real
// context-menu event and the real clipboard.
#include "CopyAsMenu.h"
#include "Datum.h"
#include "Settings.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>

#include <memory>

using namespace corlune;
using geodesy::Datum;

class CopyMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    QLineEdit* field(const char* name) {
        auto* w = form->findChild<QLineEdit*>(QLatin1String(name));
        if (!w)
            qFatal("no field %s", name);
        return w;
    }

    // Right-clicks the field, waits for its menu, records the entries and picks `entry` with the
    // keyboard (an empty entry closes the menu with Escape).
    QStringList rightClickAndPick(QLineEdit* target, const QString& entry) {
        const QPoint at = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        QMenu* menu = nullptr;
        const auto shownMenu = [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
                    menu = m;
            return menu != nullptr;
        };
        if (!QTest::qWaitFor(shownMenu, 5000))
            return {QStringLiteral("no menu")};
        QStringList seen;
        QAction* pick = nullptr;
        for (QAction* a : menu->actions()) {
            seen << (a->isSeparator() ? QStringLiteral("--") : QLatin1Char('|') + a->text());
            if (!entry.isEmpty() && a->text() == entry)
                pick = a;
        }
        const QPointer<QMenu> guard(menu);
        if (pick) {
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        // Closing deletes it.
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 5000))
            seen << QStringLiteral("menu left open");
        return seen;
    }

    QString statusText() { return form->findChild<QStatusBar*>()->currentMessage(); }

private slots:
    void init() {
        form = std::make_unique<TForm1>(defaultSettings());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void cleanup() { form.reset(); }

    // Each pair offers the other systems after the standard editing entries, on both fields.
    void entriesOfEachPair_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entries");
        const QStringList fromWgs{"复制为 BD-09", "复制为 GCJ-02"};
        const QStringList fromBd{"复制为 WGS-84", "复制为 GCJ-02"};
        QTest::newRow("GPS longitude") << "Edit4" << fromWgs;
        QTest::newRow("GPS latitude") << "Edit5" << fromWgs;
        QTest::newRow("Baidu longitude") << "Edit1" << fromBd;
        QTest::newRow("Baidu latitude") << "Edit2" << fromBd;
        // The locate fields' pair also saves the tracks shown, after a separator ("").
        const QStringList locate = fromBd + QStringList{"", "保存轨迹…"};
        QTest::newRow("locate longitude") << "Edit6" << locate;
        QTest::newRow("locate latitude") << "Edit7" << locate;
    }
    void entriesOfEachPair() {
        QFETCH(QString, name);
        QFETCH(QStringList, entries);
        const QStringList seen = rightClickAndPick(field(name.toLatin1().constData()), QString());
        QVERIFY2(seen.size() > entries.size() + 1, qPrintable(seen.join(QLatin1Char(' '))));
        // The standard entries are still there (no translation is loaded), and ours come last.
        for (const char* standard : {"&Copy\tCtrl+C", "&Paste\tCtrl+V", "Select All\tCtrl+A"})
            QVERIFY2(seen.contains(QLatin1Char('|') + QString::fromLatin1(standard)), standard);
        QVERIFY(!seen.contains(QStringLiteral("menu left open")));
        QStringList ours;
        for (const QString& s : seen.mid(seen.size() - entries.size()))
            ours << s.section(QLatin1Char('|'), 1);
        QCOMPARE(ours, entries);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // What each entry puts on the clipboard: the pair's position in the target system, six
    // decimals, "longitude,latitude". The GPS row is the service's own worked pair.
    void copiesTheOtherSystem_data() {
        QTest::addColumn<QString>("lonField"); // the field clicked, with the text `lon`
        QTest::addColumn<QString>("latField"); // the other field, with the text `lat`
        QTest::addColumn<QString>("lon");
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("GPS as BD-09") << "Edit4"
                                      << "Edit5"
                                      << "113.804955"
                                      << "22.677628"
                                      << "复制为 BD-09"
                                      << "113.816596,22.680435";
        // 113.804955, 22.677628 by the calibrated GCJ-02 step alone
        const auto gcj = geodesy::convert(Datum::Wgs84, Datum::Gcj02, geodesy::Model::Service,
                                          {113.804955, 22.677628});
        QTest::newRow("GPS as GCJ-02 from the latitude field")
            << "Edit5"
            << "Edit4"
            << "22.677628"
            << "113.804955"
            << "复制为 GCJ-02" << QString::asprintf("%.6f,%.6f", gcj->x, gcj->y);
        QTest::newRow("Baidu as WGS-84") << "Edit1"
                                         << "Edit2"
                                         << "113.816596"
                                         << "22.680435"
                                         << "复制为 WGS-84"
                                         << "113.804955,22.677628";
        QTest::newRow("locate as WGS-84") << "Edit6"
                                          << "Edit7"
                                          << "113.816596"
                                          << "22.680435"
                                          << "复制为 WGS-84"
                                          << "113.804955,22.677628";
        const auto bdGcj = geodesy::convert(Datum::Bd09, Datum::Gcj02, geodesy::Model::Service,
                                            {113.828596, 22.682435});
        QTest::newRow("locate as GCJ-02")
            << "Edit6"
            << "Edit7"
            << "113.828596"
            << "22.682435"
            << "复制为 GCJ-02" << QString::asprintf("%.6f,%.6f", bdGcj->x, bdGcj->y);
    }
    void copiesTheOtherSystem() {
        QFETCH(QString, lonField);
        QFETCH(QString, latField);
        QFETCH(QString, lon);
        QFETCH(QString, lat);
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        // The first field named is the one clicked; each gets its own text.
        QLineEdit* clicked = field(lonField.toLatin1().constData());
        clicked->setText(lon);
        field(latField.toLatin1().constData())->setText(lat);
        QVERIFY(!rightClickAndPick(clicked, entry).contains(QStringLiteral("menu left open")));
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    }

    // A pair that does not hold two numbers copies nothing and says so on the status line; so
    // does a position the engine refuses.
    void refusesWhatIsNoPosition_data() {
        QTest::addColumn<QString>("lon");
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("status");
        QTest::newRow("empty latitude") << "113.816596"
                                        << ""
                                        << "未复制：经度和纬度须为两个数字";
        QTest::newRow("word") << "east"
                              << "22.680435"
                              << "未复制：经度和纬度须为两个数字";
        QTest::newRow("two numbers in one field") << "113.816596,22.680435"
                                                  << "22.680435"
                                                  << "未复制：经度和纬度须为两个数字";
        QTest::newRow("beyond the globe")
            << "200"
            << "22.680435"
            << "未复制：Longitude 200 is outside -180.01 to 180.01 degrees";
    }
    void refusesWhatIsNoPosition() {
        QFETCH(QString, lon);
        QFETCH(QString, lat);
        QFETCH(QString, status);
        field("Edit1")->setText(lon);
        field("Edit2")->setText(lat);
        rightClickAndPick(field("Edit2"), QStringLiteral("复制为 WGS-84"));
        QCOMPARE(statusText(), status);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // The menu's paste reads the clipboard as Ctrl+V does in a GPS field: a pair fills both. In
    // the Baidu fields it stays the toolkit's plain paste.
    void menuPasteReadsAPosition_data() {
        QTest::addColumn<QString>("into");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("intoText");
        QTest::addColumn<QString>("otherText");
        QTest::newRow("GPS longitude") << "Edit4"
                                       << "Edit5"
                                       << "116.404"
                                       << "39.915";
        QTest::newRow("GPS latitude") << "Edit5"
                                      << "Edit4"
                                      << "39.915"
                                      << "116.404";
        QTest::newRow("Baidu longitude, plain paste") << "Edit1"
                                                      << "Edit2"
                                                      << "116.404,39.915"
                                                      << "";
    }
    void menuPasteReadsAPosition() {
        QFETCH(QString, into);
        QFETCH(QString, other);
        QFETCH(QString, intoText);
        QFETCH(QString, otherText);
        field(into.toLatin1().constData())->clear();
        field(other.toLatin1().constData())->clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("116.404,39.915"));
        const QStringList seen =
            rightClickAndPick(field(into.toLatin1().constData()), QStringLiteral("&Paste\tCtrl+V"));
        QVERIFY(!seen.contains(QStringLiteral("menu left open")));
        QCOMPARE(field(into.toLatin1().constData())->text(), intoText);
        QCOMPARE(field(other.toLatin1().constData())->text(), otherText);
    }
};

CORLUNE_TEST_MAIN(CopyMenuTest)
#include "tst_copy_menu.moc"
