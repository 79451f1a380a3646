// What the read-back makes of the page's answer, and whether it copies anything.
#include "PositionReading.h"
#include "TestMain.h"

#include <QVariantMap>

using namespace corlune;

namespace {

using Doc = PageReading::Document;

QVariantMap found(const QString& text) {
    return {{"found", true}, {"text", text}};
}
QVariantMap missing() {
    return {{"found", false}};
}
QVariantMap html(const QVariant& latitude, const QVariant& longitude) {
    return {{"document", "html"}, {"weidutemp", latitude}, {"jingdutemp", longitude}};
}

} // namespace

class PositionReadingTest : public QObject {
    Q_OBJECT
private slots:
    void decision_data() {
        QTest::addColumn<int>("document");
        QTest::addColumn<QVariant>("latitude"); // invalid: no element
        QTest::addColumn<QVariant>("longitude");
        QTest::addColumn<bool>("copies");
        QTest::addColumn<QString>("toLongitude");
        QTest::addColumn<QString>("toLatitude");
        const QVariant none;
        QTest::newRow("both published")
            << int(Doc::Html) << QVariant("22.7") << QVariant("113.9") << true << "113.9"
            << "22.7";
        QTest::newRow("no document")
            << int(Doc::Unavailable) << QVariant("22.7") << QVariant("113.9") << false << ""
            << "";
        QTest::newRow("not an HTML document")
            << int(Doc::NotHtml) << QVariant("22.7") << QVariant("113.9") << false << ""
            << "";
        QTest::newRow("latitude element missing")
            << int(Doc::Html) << none << QVariant("113.9") << false << ""
            << "";
        QTest::newRow("longitude element missing")
            << int(Doc::Html) << QVariant("22.7") << none << false << ""
            << "";
        // Only the longitude is tested for an empty text.
        QTest::newRow("longitude empty")
            << int(Doc::Html) << QVariant("22.7") << QVariant("") << false << ""
            << "";
        QTest::newRow("latitude empty is copied")
            << int(Doc::Html) << QVariant("") << QVariant("113.9") << true << "113.9"
            << "";
        // A blank is a character: the longitude is not empty and nothing is trimmed.
        QTest::newRow("blank longitude")
            << int(Doc::Html) << QVariant(" 22.7\t") << QVariant(" ") << true << " "
            << " 22.7\t";
        QTest::newRow("texts are not numbers") << int(Doc::Html) << QVariant("北纬22.7°")
                                               << QVariant("东经113.9°") << true << "东经113.9°"
                                               << "北纬22.7°";
    }
    void decision() {
        QFETCH(int, document);
        QFETCH(QVariant, latitude);
        QFETCH(QVariant, longitude);
        QFETCH(bool, copies);
        const auto text = [](const QVariant& v) {
            return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        const PageReading reading{Doc(document), text(latitude), text(longitude)};
        const auto copy = positionToCopy(reading);
        QCOMPARE(copy.has_value(), copies);
        if (copies) {
            QFETCH(QString, toLongitude);
            QFETCH(QString, toLatitude);
            QCOMPARE(copy->longitude, toLongitude);
            QCOMPARE(copy->latitude, toLatitude);
        }
    }

    void scriptAnswer_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<int>("document");
        QTest::addColumn<QVariant>("latitude");
        QTest::addColumn<QVariant>("longitude");
        const QVariant none;
        QTest::newRow("both elements") << QVariant(html(found("22.7"), found("113.9")))
                                       << int(Doc::Html) << QVariant("22.7") << QVariant("113.9");
        QTest::newRow("explicitly absent") << QVariant(html(missing(), found("113.9")))
                                           << int(Doc::Html) << none << QVariant("113.9");
        QTest::newRow("empty text is a text") << QVariant(html(found(""), found("")))
                                              << int(Doc::Html) << QVariant("") << QVariant("");
        QTest::newRow("other document")
            << QVariant(QVariantMap{{"document", "other"}}) << int(Doc::NotHtml) << none << none;
        // The engine answers an empty value when the page went away before the script ran.
        QTest::newRow("empty answer") << QVariant() << int(Doc::Unavailable) << none << none;
        QTest::newRow("unavailable") << QVariant(QVariantMap{{"document", "unavailable"}})
                                     << int(Doc::Unavailable) << none << none;
        // A text that is not a string must not turn into "" or "0" and be copied.
        QTest::newRow("text of another type")
            << QVariant(html(found("22.7"), QVariantMap{{"found", true}, {"text", 113.9}}))
            << int(Doc::Unavailable) << none << none;
        QTest::newRow("found without text")
            << QVariant(html(found("22.7"), QVariantMap{{"found", true}})) << int(Doc::Unavailable)
            << none << none;
        QTest::newRow("element entry missing")
            << QVariant(QVariantMap{{"document", "html"}, {"jingdutemp", found("113.9")}})
            << int(Doc::Unavailable) << none << none;
        QTest::newRow("not an object") << QVariant("html") << int(Doc::Unavailable) << none << none;
    }
    void scriptAnswer() {
        QFETCH(QVariant, answer);
        QFETCH(int, document);
        QFETCH(QVariant, latitude);
        QFETCH(QVariant, longitude);
        const PageReading reading = pageReadingFromScriptResult(answer);
        QCOMPARE(int(reading.document), document);
        QCOMPARE(reading.latitude.has_value(), latitude.isValid());
        QCOMPARE(reading.longitude.has_value(), longitude.isValid());
        if (latitude.isValid())
            QCOMPARE(*reading.latitude, latitude.toString());
        if (longitude.isValid())
            QCOMPARE(*reading.longitude, longitude.toString());
    }

    // Whether an answer comes from the document last opened, by the address it names.
    void answerOfDocument_data() {
        QTest::addColumn<QVariant>("href"); // invalid: the answer names none
        QTest::addColumn<bool>("same");
        const QString opened =
            QStringLiteral("file:///opt/corlune/bdmap.html?Carno=%E8%BD%A6&Jin=1");
        QTest::newRow("the same address") << QVariant(opened) << true;
        QTest::newRow("an anchor within it") << QVariant(opened + "#marker") << true;
        QTest::newRow("escapes written otherwise")
            << QVariant(QStringLiteral("file:///opt/corlune/bdmap.html?Carno=车&Jin=1")) << true;
        // The page being replaced, until the new one commits.
        QTest::newRow("another query")
            << QVariant(QStringLiteral("file:///opt/corlune/bdmap.html?Carno=%E8%BD%A6&Jin=2"))
            << false;
        QTest::newRow("about:blank") << QVariant(QStringLiteral("about:blank")) << false;
        QTest::newRow("no address") << QVariant() << false;
        QTest::newRow("not a text") << QVariant(5) << false;
    }
    void answerOfDocument() {
        QFETCH(QVariant, href);
        QFETCH(bool, same);
        QVariantMap answer{{QStringLiteral("document"), QStringLiteral("html")}};
        if (href.isValid())
            answer.insert(QStringLiteral("href"), href);
        const QUrl opened(QStringLiteral("file:///opt/corlune/bdmap.html?Carno=%E8%BD%A6&Jin=1"));
        QCOMPARE(answersFromDocument(answer, opened), same);
    }
};

CORLUNE_TEST_MAIN(PositionReadingTest)
#include "tst_position_reading.moc"
