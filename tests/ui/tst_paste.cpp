// A paste into the GPS fields: the text read as one coordinate or a pair (the pure reader), and the
// real window's fields filled by Ctrl+V with the real clipboard.
#include "PastedPosition.h"
#include "TestMain.h"
#include "Unit1.h"

#include <QClipboard>
#include <QLineEdit>
#include <QStatusBar>

#include <memory>

using namespace corlune;

namespace {

// "lon|lat" for a pair, "lon|lat|swapped" when the latitude came first, "=value" for one value,
// "<text>" for text pasted as it is, "!message" for a refusal.
QString describe(const std::expected<PasteReading, QString>& reading) {
    if (!reading)
        return QLatin1Char('!') + reading.error();
    if (const auto* value = std::get_if<PastedValue>(&*reading))
        return QLatin1Char('=') + value->text;
    if (std::holds_alternative<PastedText>(*reading))
        return QStringLiteral("<text>");
    const auto& pair = std::get<PastedPair>(*reading);
    return pair.longitude + QLatin1Char('|') + pair.latitude +
           (pair.latitudeFirst ? QStringLiteral("|swapped") : QString());
}

} // namespace

class PasteTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    QLineEdit* field(const char* name) {
        auto* w = form->findChild<QLineEdit*>(QLatin1String(name));
        if (!w)
            qFatal("no field %s", name);
        return w;
    }
    QString statusText() { return form->findChild<QStatusBar*>()->currentMessage(); }

private slots:
    void reads_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("field"); // 0 longitude, 1 latitude
        QTest::addColumn<QString>("read");
        QTest::newRow("the tool's own copy") << "116.404,39.915" << 0 << "116.404|39.915";
        QTest::newRow("blank after the comma") << "116.404, 39.915" << 1 << "116.404|39.915";
        QTest::newRow("two spreadsheet cells") << "116.404\t39.915\r\n" << 0 << "116.404|39.915";
        QTest::newRow("full-width comma") << "116.404，39.915" << 0 << "116.404|39.915";
        QTest::newRow("full-width digits") << "１１６.４０４,３９.９１５" << 0 << "116.404|39.915";
        QTest::newRow("digits kept exactly")
            << "113.8049550,22.6776280" << 0 << "113.8049550|22.6776280";
        QTest::newRow("plus dropped, minus kept")
            << "+151.2093;-33.8688" << 0 << "151.2093|-33.8688";
        // Only latitude first puts both in range.
        QTest::newRow("latitude first by range")
            << "39.915,116.404" << 0 << "116.404|39.915|swapped";
        // Both orders lie in range: longitude first, as the tool writes it.
        QTest::newRow("both orders in range") << "22.5,39.9" << 0 << "22.5|39.9";
        QTest::newRow("letters after") << "22.67N 113.8E" << 0 << "113.8|22.67|swapped";
        QTest::newRow("letters before, lower case") << "e113.8 n22.67" << 0 << "113.8|22.67";
        QTest::newRow("south and west negative")
            << "33.8688S,70.6693W" << 0 << "-70.6693|-33.8688|swapped";
        QTest::newRow("one letter decides") << "39.9 116.4E" << 0 << "116.4|39.9|swapped";
        QTest::newRow("degrees minutes seconds")
            << "116°24'14.4\"E, 39°54'54\"N" << 0 << "116.404|39.915";
        QTest::newRow("primes, latitude first")
            << "39°54′54″N 116°24′14.4″E" << 0 << "116.404|39.915|swapped";
        QTest::newRow("Chinese marks and words")
            << "北纬39度54分54秒 东经116度24分14.4秒" << 0 << "116.404|39.915|swapped";
        QTest::newRow("blanks inside the marks")
            << "116° 24' 14.4\" E 39° 54' 54\" N" << 0 << "116.404|39.915";
        QTest::newRow("degrees and decimal minutes")
            << "116°24.24'E 39°54.9'N" << 0 << "116.404|39.915";
        QTest::newRow("degree mark alone") << "116.404° 39.915°" << 0 << "116.404|39.915";
        QTest::newRow("ordinal mark as degree") << "116º24'14.4\"" << 0 << "=116.404";
        QTest::newRow("two apostrophes as seconds") << "39°54'54''N" << 1 << "=39.915";
        QTest::newRow("one plain value") << "113.804955" << 0 << "=113.804955";
        QTest::newRow("one value with its letter") << "22.67N" << 1 << "=22.67";
        QTest::newRow("one western value") << "70.6693W" << 0 << "=-70.6693";
        QTest::newRow("one value, other field's letter")
            << "22.67N" << 0 << "!未粘贴：“22.67N”是纬度，请粘贴到纬度框";
        QTest::newRow("one value, longitude in the latitude field")
            << "113.8E" << 1 << "!未粘贴：“113.8E”是经度，请粘贴到经度框";
        QTest::newRow("in range in neither order")
            << "200,100" << 0 << "!未粘贴：“200,100”不在经度 -180～180、纬度 -90～90 之内";
        QTest::newRow("letters out of range")
            << "95N,116E" << 0 << "!未粘贴：“95N,116E”不在经度 -180～180、纬度 -90～90 之内";
        QTest::newRow("two latitudes") << "22N,39N" << 0 << "!未粘贴：“22N,39N”的两个数同为纬度";
        QTest::newRow("words") << "-22.5 abc" << 0 << "<text>";
        QTest::newRow("empty") << "" << 0 << "<text>";
        QTest::newRow("three numbers") << "116.4,39.9,50" << 0 << "<text>";
        QTest::newRow("two commas in a row") << "116.4,,39.9" << 0 << "<text>";
        QTest::newRow("trailing comma") << "116.4,39.9," << 0 << "<text>";
        QTest::newRow("minutes of 60") << "116°60'E" << 0 << "<text>";
        QTest::newRow("seconds of 60") << "116°24'60\"E" << 0 << "<text>";
        QTest::newRow("decimal degrees with minutes") << "116.5°24'" << 0 << "<text>";
        QTest::newRow("sign and letter") << "-22.67N" << 1 << "<text>";
        QTest::newRow("a point alone") << "." << 0 << "<text>";
    }
    void reads() {
        QFETCH(QString, text);
        QFETCH(int, field);
        QFETCH(QString, read);
        QCOMPARE(describe(readPastedPosition(text, field == 0 ? Axis::Longitude : Axis::Latitude)),
                 read);
    }

    void init() {
        form = std::make_unique<TForm1>(defaultSettings());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QApplication::setActiveWindow(form.get());
        QTRY_VERIFY(form->isActiveWindow());
    }
    void cleanup() { form.reset(); }

    // Ctrl+V and Shift+Insert into either GPS field, with the clipboard holding the text.
    void pasteFillsTheFields_data() {
        QTest::addColumn<QString>("into");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("status");
        QTest::newRow("pair into the longitude")
            << "Edit4" << QKeySequence(QKeySequence::Paste) << "116.404,39.915"
            << "116.404"
            << "39.915"
            << "已粘贴：经度 116.404、纬度 39.915";
        QTest::newRow("pair into the latitude, Shift+Insert")
            << "Edit5" << QKeySequence(Qt::ShiftModifier | Qt::Key_Insert) << "116.404 39.915"
            << "116.404"
            << "39.915"
            << "已粘贴：经度 116.404、纬度 39.915";
        QTest::newRow("latitude first")
            << "Edit4" << QKeySequence(QKeySequence::Paste) << "22.677628, 113.804955"
            << "113.804955"
            << "22.677628"
            << "已粘贴：纬度在前，已按经度 113.804955、纬度 22.677628 填入";
        QTest::newRow("degrees minutes seconds")
            << "Edit5" << QKeySequence(QKeySequence::Paste) << "116°24'14.4\"E 39°54'54\"N"
            << "116.404"
            << "39.915"
            << "已粘贴：经度 116.404、纬度 39.915";
    }
    void pasteFillsTheFields() {
        QFETCH(QString, into);
        QFETCH(QKeySequence, keys);
        QFETCH(QString, clipboard);
        QFETCH(QString, longitude);
        QFETCH(QString, latitude);
        QFETCH(QString, status);
        QLineEdit* target = field(into.toLatin1().constData());
        target->setFocus();
        QGuiApplication::clipboard()->setText(clipboard);
        QTest::keySequence(target, keys);
        QCOMPARE(field("Edit4")->text(), longitude);
        QCOMPARE(field("Edit5")->text(), latitude);
        QCOMPARE(statusText(), status);
        // A paste is an edit: undo in each field brings its text back.
        QTest::keySequence(field("Edit4"), QKeySequence::Undo);
        QCOMPARE(field("Edit4")->text(), QString("113.804955"));
    }

    // One value lands at the caret of the field pasted into, as a paste does.
    void oneValueAtTheCaret() {
        QLineEdit* lat = field("Edit5");
        lat->setFocus();
        lat->setText(QStringLiteral("22."));
        lat->end(false);
        QGuiApplication::clipboard()->setText(QStringLiteral("677628"));
        QTest::keySequence(lat, QKeySequence::Paste);
        QCOMPARE(lat->text(), QString("22.677628"));
        QGuiApplication::clipboard()->setText(QStringLiteral("39°54'54\"N"));
        lat->selectAll();
        QTest::keySequence(lat, QKeySequence::Paste);
        QCOMPARE(lat->text(), QString("39.915"));
        QCOMPARE(field("Edit4")->text(), QString("113.804955"));
    }

    // What cannot be used is said, and both fields keep their texts.
    void refusedPasteChangesNothing() {
        QLineEdit* lon = field("Edit4");
        lon->setFocus();
        QGuiApplication::clipboard()->setText(QStringLiteral("22.67N"));
        QTest::keySequence(lon, QKeySequence::Paste);
        QCOMPARE(lon->text(), QString("113.804955"));
        QCOMPARE(field("Edit5")->text(), QString("22.677628"));
        QCOMPARE(statusText(), QString("未粘贴：“22.67N”是纬度，请粘贴到纬度框"));
    }

    // The middle button pastes the X selection through the same reader.
    void middleButtonPastesTheSelection() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection())
            QSKIP("this display has no selection");
        clipboard->setText(QStringLiteral("116.404,39.915"), QClipboard::Selection);
        QTRY_COMPARE(clipboard->text(QClipboard::Selection), QString("116.404,39.915"));
        QLineEdit* lon = field("Edit4");
        QTest::mouseClick(lon, Qt::MiddleButton, Qt::NoModifier, lon->rect().center());
        QCOMPARE(lon->text(), QString("116.404"));
        QCOMPARE(field("Edit5")->text(), QString("39.915"));
    }
};

CORLUNE_TEST_MAIN(PasteTest)
#include "tst_paste.moc"
