// Qt's own Chinese words in the real window: the standard entries of the fields' menus, while the
// tool's two dialogs keep theirs.
#include "Application.h"
#include "Dialogs.h"
#include "ModalCloser.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <memory>

using namespace corlune;

class TranslationTest : public QObject {
    Q_OBJECT

    // The entries of the field's right-click menu, closed again with Escape.
    static QStringList menuEntries(QLineEdit* target) {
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
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                seen << a->text();
        const QPointer<QMenu> guard(menu);
        QTest::keyClick(menu, Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 5000))
            seen << QStringLiteral("menu left open");
        return seen;
    }

private slots:
    void initTestCase() {
        QVERIFY2(installQtTranslation(*qApp), "qtbase_zh_CN.qm not found (qt6-translations-l10n)");
    }

    void fieldMenusInChinese_data() {
        QTest::addColumn<QString>("field");
        for (const char* f : {"Edit4", "Edit5", "Edit1", "Edit2", "Edit3", "Edit6", "Edit7"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void fieldMenusInChinese() {
        QFETCH(QString, field);
        TForm1 form(defaultSettings());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QStringList seen = menuEntries(form.findChild<QLineEdit*>(field));
        const QString all = seen.join(QLatin1String(" | "));
        for (const char* entry : {"撤消(&U)\tCtrl+Z", "剪切(&T)\tCtrl+X", "复制(&C)\tCtrl+C",
                                  "粘贴(&P)\tCtrl+V", "删除", "全选\tCtrl+A"})
            QVERIFY2(seen.contains(QString::fromUtf8(entry)), qPrintable(all));
        for (const char* english : {"&Copy", "&Paste", "Select All"})
            QVERIFY2(!all.contains(QLatin1String(english)), qPrintable(all));
    }

    // The warning and the failure report keep their words under the translation.
    void dialogsKeepTheirWords() {
        QString caption;
        QStringList buttons;
        const auto inspect = [&](QMessageBox* box) {
            caption = box->windowTitle();
            buttons.clear();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
        };
        {
            ModalCloser closer(inspect);
            showWarning(nullptr, QStringLiteral("请输入完整的经纬度！"));
            QVERIFY(closer.seen());
        }
        QCOMPARE(caption, QString("Warning"));
        QCOMPARE(buttons, QStringList{"OK"});
        QCoreApplication::setApplicationName(QStringLiteral("Corlune"));
        {
            ModalCloser closer(inspect);
            showFailureReport(nullptr, QStringLiteral("HTTP/1.1 404 Not Found"));
            QVERIFY(closer.seen());
        }
        QCOMPARE(caption, QString("Corlune"));
        QCOMPARE(buttons, QStringList{"OK"});
    }
};

CORLUNE_TEST_MAIN(TranslationTest)
#include "tst_translation.moc"
