// The key filter of the two GPS fields, driven with real key events into the real window.
#include "KeyFilter.h"
#include "ModalCloser.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using namespace corlune;

// init builds a fresh window for each test and cleanup destroys it, so text, focus and undo
// history never carry over from one test to the next.
class InputFilter : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    QLineEdit* edit(const QString& name) { return form->findChild<QLineEdit*>(name); }

    // An empty field with the focus, so the keys of a row land in it.
    QLineEdit* emptyFocusedField(const QString& name) {
        QLineEdit* field = edit(name);
        field->clear();
        field->setFocus();
        return field;
    }

    // Used for characters at 128 and above, which QTest::keyClick cannot take as a char. Only the
    // press event is sent.
    static void typeChar(QWidget* w, QChar c) {
        // A character that no Qt key code stands for arrives as text alone, as a keyboard layout
        // delivers it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }

private slots:
    void init() {
        form = std::make_unique<TForm1>(defaultSettings());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The tests wait until the window is active, so that the focus given to a field with
        // setFocus is the application's real focus widget. The Tab test reads that focus widget.
        QApplication::setActiveWindow(form.get());
        QTRY_VERIFY(form->isActiveWindow());
    }
    void cleanup() { form.reset(); }

    void typedKeys_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        // Every row is added once for Edit4 and once for Edit5. The field name fills the %s of the
        // row name.
        for (const char* f : {"Edit4", "Edit5"}) {
            const QString n = QString::fromLatin1(f);
            QTest::addRow("%s digits and point", f) << n << "113.804955"
                                                    << "113.804955";
            QTest::addRow("%s minus sign dropped", f) << n << "-22.5"
                                                      << "22.5";
            // "+1,5" keeps only the digits 1 and 5, giving "15".
            QTest::addRow("%s plus and comma dropped", f) << n << "+1,5"
                                                          << "15";
            QTest::addRow("%s blank dropped", f) << n << "1 2"
                                                 << "12";
            // The letter e is dropped like any other letter, even though it could be read as an
            // exponent. So "1e5aZ" becomes "15".
            QTest::addRow("%s letters dropped", f) << n << "1e5aZ"
                                                   << "15";
            // Only the character is judged, never the text: more points pass.
            QTest::addRow("%s several points pass", f) << n << "1.2.3"
                                                       << "1.2.3";
            // The full-width digits are not ASCII and are dropped. Only the plain 3 remains.
            QTest::addRow("%s full-width digits dropped", f) << n << "１２3"
                                                             << "3";
            QTest::addRow("%s Chinese dropped", f) << n << "经1"
                                                   << "1";
        }
    }
    void typedKeys() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QLineEdit* target = emptyFocusedField(field);
        for (QChar c : typed) {
            // Each ASCII character is sent through keyClick, which maps it to a key code. Any
            // other character is sent as text alone.
            if (c.unicode() < 128)
                QTest::keyClick(target, c.toLatin1());
            else
                typeChar(target, c);
        }
        QCOMPARE(target->text(), result);
    }

    void controlCharactersDropped_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void controlCharactersDropped() {
        QFETCH(int, key);
        QLineEdit* target = emptyFocusedField("Edit4");
        QTest::keyClicks(target, "12");
        // The spy is created after "12" has been typed, so it counts only the key under test.
        QSignalSpy returned(target, &QLineEdit::returnPressed);
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(target->text(), QString("12"));
        QCOMPARE(returned.count(), 0); // the field never saw the key
    }

    // Worked trace: "22.67" plus Backspace gives "22.6". Home then Delete removes the leading 2,
    // giving "2.6". Right moves past the 2, and typing 5 gives "25.6". End then 7 gives "25.67".
    void editingKeysStillEdit() {
        QLineEdit* target = emptyFocusedField("Edit5");
        QTest::keyClicks(target, "22.67");
        QTest::keyClick(target, Qt::Key_Backspace);
        QCOMPARE(target->text(), QString("22.6"));
        QTest::keyClick(target, Qt::Key_Home);
        QTest::keyClick(target, Qt::Key_Delete);
        QCOMPARE(target->text(), QString("2.6"));
        QTest::keyClick(target, Qt::Key_Right);
        QTest::keyClick(target, Qt::Key_5);
        QCOMPARE(target->text(), QString("25.6"));
        QTest::keyClick(target, Qt::Key_End);
        QTest::keyClick(target, Qt::Key_7);
        QCOMPARE(target->text(), QString("25.67"));
        // The five characters of "25.67" need exactly five Backspace presses.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(target, Qt::Key_Backspace);
        QVERIFY(target->text().isEmpty()); // Backspace can empty the field
    }

    void emptiedFieldMakesConvertWarn_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("Edit4") << "Edit4";
        QTest::newRow("Edit5") << "Edit5";
    }
    // The field keeps whatever text the window gave it at start. It is emptied with real Backspace
    // presses rather than clear(), so the filtered key path is what empties it.
    void emptiedFieldMakesConvertWarn() {
        QFETCH(QString, field);
        QLineEdit* target = edit(field);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_End);
        // If a Backspace ever removes nothing, the compare inside fails and ends the test, so this
        // loop cannot spin forever.
        while (!target->text().isEmpty()) {
            const int before = target->text().size();
            QTest::keyClick(target, Qt::Key_Backspace);
            QCOMPARE(target->text().size(), before - 1);
        }
        QString warning;
        ModalCloser closer([&](QMessageBox* box) { warning = box->text(); });
        // With one of the two fields empty, the "=>" button must show the warning about incomplete
        // coordinates.
        QTest::mouseClick(form->findChild<QPushButton*>("SpeedButton3"), Qt::LeftButton);
        QCOMPARE(warning, QString("请输入完整的经纬度！"));
    }

    void tabStillLeavesTheField() {
        QLineEdit* target = emptyFocusedField("Edit4");
        QTest::keyClick(target, Qt::Key_Tab);
        // Tab is not filtered away, and the tab order leads from the longitude field to the
        // latitude field.
        QCOMPARE(QApplication::focusWidget(), edit("Edit5"));
    }

    // Trace: select all gives "113.8", Copy puts it on the clipboard, Cut empties the field and
    // Undo brings it back. Then End followed by Paste appends a second copy, giving "113.8113.8".
    void editingShortcutsWork() {
        QLineEdit* target = emptyFocusedField("Edit4");
        QTest::keyClicks(target, "113.8");
        QTest::keySequence(target, QKeySequence::SelectAll);
        QCOMPARE(target->selectedText(), QString("113.8"));
        QTest::keySequence(target, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("113.8"));
        QTest::keySequence(target, QKeySequence::Cut);
        QVERIFY(target->text().isEmpty());
        QTest::keySequence(target, QKeySequence::Undo);
        QCOMPARE(target->text(), QString("113.8"));
        QTest::keyClick(target, Qt::Key_End);
        QTest::keySequence(target, QKeySequence::Paste);
        QCOMPARE(target->text(), QString("113.8113.8"));
    }

    // Pasting does not go through the key filter. The minus sign, the blank and the letters all
    // stay, even though typing would drop each of them.
    void pastedTextIsNotExamined() {
        QLineEdit* target = emptyFocusedField("Edit4");
        QGuiApplication::clipboard()->setText(QStringLiteral("-22.5 abc"));
        QTest::keySequence(target, QKeySequence::Paste);
        QCOMPARE(target->text(), QString("-22.5 abc"));
    }

    // These five fields accept exactly the characters that the two GPS fields drop.
    void otherFieldsHaveNoFilter_data() {
        QTest::addColumn<QString>("field");
        for (const char* f : {"Edit1", "Edit2", "Edit3", "Edit6", "Edit7"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void otherFieldsHaveNoFilter() {
        QFETCH(QString, field);
        QLineEdit* target = emptyFocusedField(field);
        QTest::keyClicks(target, "-a 1,+");
        QCOMPARE(target->text(), QString("-a 1,+"));
    }

    // A commit string is judged as a whole: "12a" leaves the field empty rather than keeping "12".
    void inputMethodCannotBypassTheFilter_data() {
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("result");
        QTest::newRow("full-width digits") << "１１３"
                                           << "";
        QTest::newRow("Chinese") << "经度"
                                 << "";
        QTest::newRow("mixed is refused whole") << "12a"
                                                << "";
        QTest::newRow("plain digits pass") << "12.5"
                                           << "12.5";
    }
    void inputMethodCannotBypassTheFilter() {
        QFETCH(QString, commit);
        QFETCH(QString, result);
        // Each row is checked on both GPS fields.
        for (const char* f : {"Edit4", "Edit5"}) {
            QLineEdit* target = emptyFocusedField(f);
            // Input methods are switched off on the field. The commit event is still sent
            // directly, to show that the filter refuses such text even when it arrives this way.
            QVERIFY(!target->testAttribute(Qt::WA_InputMethodEnabled));
            QInputMethodEvent event;
            event.setCommitString(commit);
            QApplication::sendEvent(target, &event);
            QCOMPARE(target->text(), result);
        }
    }
};

CORLUNE_TEST_MAIN(InputFilter)
#include "tst_input_filter.moc"
