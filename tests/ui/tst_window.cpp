// The main window as built from its stored layout, shown on the real (virtual) screen.
#include "Placement.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <memory>

using namespace corlune;

class Window : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    template <class T = QWidget> T* control(const char* name) {
        auto* w = form->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    void showAndActivate() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Without a window manager nothing activates the window but the application itself.
        QApplication::setActiveWindow(form.get());
        QTRY_VERIFY(form->isActiveWindow());
    }

private slots:
    void init() {
        AppSettings s = defaultSettings();
        s.homePageUrl = QStringLiteral("http://www.xicen.com");
        s.cloudPageUrl = QStringLiteral("http://www.xicen.com/yunfuwu.html");
        form = std::make_unique<TForm1>(s);
    }
    void cleanup() { form.reset(); }

    void controlTree_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("SpeedButton2") << "SpeedButton2"
                                      << "Panel1" << QRect(896, 16, 105, 41) << "退出";
        QTest::newRow("Label8") << "Label8"
                                << "Panel1" << QRect(1024, 16, 91, 13) << "深圳溪岑官网：";
        QTest::newRow("Label10") << "Label10"
                                 << "Panel1" << QRect(1024, 60, 78, 13) << "溪岑云服务：";
        QTest::newRow("GroupBox3") << "GroupBox3"
                                   << "Panel1" << QRect(16, 8, 455, 100) << "百度经纬度转换";
        QTest::newRow("SpeedButton3") << "SpeedButton3"
                                      << "GroupBox3" << QRect(204, 40, 55, 31) << "=>";
        QTest::newRow("GroupBox1") << "GroupBox1"
                                   << "GroupBox3" << QRect(9, 19, 188, 71) << "北斗/GPS经纬度";
        QTest::newRow("Label5") << "Label5"
                                << "GroupBox1" << QRect(8, 22, 26, 13) << "经度";
        QTest::newRow("Label6") << "Label6"
                                << "GroupBox1" << QRect(8, 43, 26, 13) << "纬度";
        QTest::newRow("Edit4") << "Edit4"
                               << "GroupBox1" << QRect(48, 18, 132, 21) << "113.804955";
        QTest::newRow("Edit5") << "Edit5"
                               << "GroupBox1" << QRect(48, 42, 132, 21) << "22.677628";
        QTest::newRow("GroupBox2") << "GroupBox2"
                                   << "GroupBox3" << QRect(265, 21, 184, 71) << "百度经纬度";
        QTest::newRow("Label1") << "Label1"
                                << "GroupBox2" << QRect(15, 23, 26, 13) << "经度";
        QTest::newRow("Label2") << "Label2"
                                << "GroupBox2" << QRect(15, 48, 26, 13) << "纬度";
        QTest::newRow("Edit1") << "Edit1"
                               << "GroupBox2" << QRect(52, 21, 123, 21) << "113.816596";
        QTest::newRow("Edit2") << "Edit2"
                               << "GroupBox2" << QRect(52, 43, 123, 21) << "22.680435";
        QTest::newRow("GroupBox4")
            << "GroupBox4"
            << "Panel1" << QRect(488, 8, 387, 102) << "定位(定位点可拖动获取经纬度)";
        QTest::newRow("Label3") << "Label3"
                                << "GroupBox4" << QRect(16, 26, 26, 13) << "设备";
        QTest::newRow("Label4") << "Label4"
                                << "GroupBox4" << QRect(16, 51, 26, 13) << "经度";
        QTest::newRow("Label7") << "Label7"
                                << "GroupBox4" << QRect(16, 72, 26, 13) << "纬度";
        QTest::newRow("SpeedButton1") << "SpeedButton1"
                                      << "GroupBox4" << QRect(240, 16, 113, 41) << "定位";
        QTest::newRow("Edit3") << "Edit3"
                               << "GroupBox4" << QRect(65, 24, 144, 21) << "1号设备";
        QTest::newRow("Edit6") << "Edit6"
                               << "GroupBox4" << QRect(64, 48, 145, 21) << "113.828596";
        QTest::newRow("Edit7") << "Edit7"
                               << "GroupBox4" << QRect(64, 72, 145, 21) << "22.682435";
        QTest::newRow("CheckBox1")
            << "CheckBox1"
            << "GroupBox4" << QRect(238, 72, 137, 17) << "实时获取当前经纬度";
    }
    void controlTree() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        auto* w = form->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        QString shown;
        if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            shown = e->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            shown = g->title();
        QCOMPARE(shown, text);
        QCOMPARE(w->font().pixelSize(), 13);
    }

    void windowSettings() {
        QCOMPARE(form->windowTitle(), QString("CorluneV1.2"));
        QCOMPARE(form->size(), QSize(1337, 641));
        QCOMPARE(form->font().families().mid(0, 3),
                 (QStringList{"宋体", "SimSun", "AR PL UMing CN"}));
        QCOMPARE(form->font().pixelSize(), 13);
        QVERIFY(control<QCheckBox>("CheckBox1")->isChecked());
        for (const char* b : {"SpeedButton1", "SpeedButton2", "SpeedButton3"})
            QCOMPARE(control(b)->focusPolicy(), Qt::NoFocus);
        auto* timer = form->findChild<QTimer*>("Timer1");
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
    }

    void linkLabelsLookLikeLinks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QPoint>("pos");
        QTest::newRow("Label9") << "Label9"
                                << "http://www.xicen.com" << QPoint(1040, 32);
        QTest::newRow("Label11") << "Label11"
                                 << "http://www.xicen.com/yunfuwu.html" << QPoint(1040, 80);
    }
    void linkLabelsLookLikeLinks() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QPoint, pos);
        auto* label = form->findChild<QLabel*>(name);
        QVERIFY(label);
        label->ensurePolished();
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->pos(), pos);
        // sized to its text, as a label without a fixed width is
        QCOMPARE(label->width(), label->sizeHint().width());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!label->font().underline());
    }

    void statusLineEmptyAndAcrossTheWindow() {
        showAndActivate();
        auto* bar = control<QStatusBar>("StatusBar1");
        QVERIFY(bar->currentMessage().isEmpty());
        QCOMPARE(bar->height(), 19);
        QCOMPARE(bar->width(), form->width() - 2); // inside the panel's one-pixel bevel
        QCOMPARE(bar->mapTo(form.get(), QPoint(0, bar->height())).y(), form->height() - 1);
        QVERIFY(!bar->isSizeGripEnabled());
        QCOMPARE(bar->font(), QApplication::font(bar));
    }

    void browserCoversThePanel() {
        showAndActivate();
        auto* panel = control("Panel2");
        auto* browser = control("WebBrowser1");
        auto* bar = control("StatusBar1");
        QCOMPARE(browser->geometry(), QRect(1, 1, panel->width() - 2, panel->height() - 2 - 19));
        QCOMPARE(bar->geometry().top(), browser->geometry().bottom() + 1);
        QCOMPARE(control("Panel1")->geometry(), QRect(0, 0, 1337, 121));
        QCOMPARE(panel->geometry(), QRect(0, 121, 1337, 520));
    }

    void startsWithEdit4FocusedAndSelected() {
        showAndActivate();
        auto* edit4 = control<QLineEdit>("Edit4");
        QCOMPARE(QApplication::focusWidget(), edit4);
        QCOMPARE(edit4->selectedText(), QString("113.804955"));
        QTest::keyClick(edit4, Qt::Key_7);
        QCOMPARE(edit4->text(), QString("7"));
    }

    void tabOrder() {
        showAndActivate();
        const QStringList expected{"Edit5", "Edit1",     "Edit2",       "Edit3", "Edit6",
                                   "Edit7", "CheckBox1", "WebBrowser1", "Edit4"};
        QStringList visited;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, expected);
        QStringList back;
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            back << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(back, (QStringList{"WebBrowser1", "CheckBox1"}));
    }

    void tabIntoAnEditSelectsItsText() {
        showAndActivate();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(control<QLineEdit>("Edit5")->selectedText(), QString("22.677628"));
    }

    void resizeMovesOnlyTheAlignedParts_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(1700, 900);
        QTest::newRow("narrow cuts the right-hand controls off") << QSize(600, 400);
    }
    void resizeMovesOnlyTheAlignedParts() {
        QFETCH(QSize, size);
        showAndActivate();
        const QStringList fixed{"GroupBox3", "GroupBox4", "SpeedButton2", "Label8", "Label9",
                                "Label10",   "Label11",   "Edit4",        "Edit6",  "CheckBox1"};
        QMap<QString, QRect> before;
        for (const QString& n : fixed)
            before[n] = form->findChild<QWidget*>(n)->geometry();
        form->resize(size);
        QTRY_COMPARE(form->size(), size);
        QTRY_COMPARE(control("Panel1")->geometry(), QRect(0, 0, size.width(), 121));
        for (const QString& n : fixed)
            QCOMPARE(form->findChild<QWidget*>(n)->geometry(), before[n]);
        auto* panel = control("Panel2");
        QCOMPARE(panel->geometry(), QRect(0, 121, size.width(), size.height() - 121));
        QCOMPARE(control("WebBrowser1")->size(),
                 QSize(size.width() - 2, size.height() - 121 - 2 - 19));
        QCOMPARE(control("StatusBar1")->width(), size.width() - 2);
    }

    // A screen reader names each field after the label beside it, not after its group's caption
    // (which is what Qt falls back to for a field without a labelling buddy).
    void fieldsAreNamedByTheirLabels_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        QTest::newRow("GPS longitude") << "Edit4"
                                       << "Label5"
                                       << "经度";
        QTest::newRow("GPS latitude") << "Edit5"
                                      << "Label6"
                                      << "纬度";
        QTest::newRow("Baidu longitude") << "Edit1"
                                         << "Label1"
                                         << "经度";
        QTest::newRow("Baidu latitude") << "Edit2"
                                        << "Label2"
                                        << "纬度";
        QTest::newRow("device") << "Edit3"
                                << "Label3"
                                << "设备";
        QTest::newRow("locate longitude") << "Edit6"
                                          << "Label4"
                                          << "经度";
        QTest::newRow("locate latitude") << "Edit7"
                                         << "Label7"
                                         << "纬度";
    }
    void fieldsAreNamedByTheirLabels() {
        QFETCH(QString, field);
        QFETCH(QString, label);
        QFETCH(QString, name);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto* edit = control<QLineEdit>(field.toLatin1().constData());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Name), name);

        // The name comes from the label beside the field, which the interface reports among its
        // labels (the group box is reported too, as the field's context).
        auto* labelWidget = control<QLabel>(label.toLatin1().constData());
        QCOMPARE(labelWidget->text(), name);
        const auto labels = iface->relations(QAccessible::Label);
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](const auto& rel) { return rel.first->object() == labelWidget; }));
    }

    void centredOnTheRealScreen() {
        showAndActivate();
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QTRY_COMPARE(form->frameGeometry().topLeft(),
                     centredTopLeft(screen, form->frameGeometry().size()));
        QVERIFY(form->frameGeometry().topLeft() != QPoint(255, 187));
    }

    void exitClosesWithoutAQuestion() {
        showAndActivate();
        QTest::mouseClick(control("SpeedButton2"), Qt::LeftButton);
        QVERIFY(!form->isVisible());
        QVERIFY(QApplication::activeModalWidget() == nullptr); // no question asked
    }
};

CORLUNE_TEST_MAIN(Window)
#include "tst_window.moc"
