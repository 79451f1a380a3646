// GeoJSON documents: only position numbers and bbox numbers change; each kind of bad input is
// named with its line. The transform is a plain shift so the expected bytes can be read off.
#include "GeoJson.h"
#include "ShiftTransform.h"

#include <QTest>

using namespace corlune::formats;

namespace {

GeoJsonResult convert(const QByteArray& text, bool skipBad = false) {
    std::string document = text.toStdString();
    return convertGeoJson(document, shift, NumberStyle{1}, skipBad);
}

} // namespace

class GeoJsonDocuments : public QObject {
    Q_OBJECT
private slots:
    void everythingElseKept_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("point with elevation, id, properties")
            << QByteArray(R"({"type":"Feature","id":"a7","properties":{"n":1.25,"s":"x"},)"
                          "\"geometry\":{\"type\":\"Point\",\"coordinates\":[10, 20 ,  300.125]}}")
            << QByteArray(
                   R"({"type":"Feature","id":"a7","properties":{"n":1.25,"s":"x"},)"
                   "\"geometry\":{\"type\":\"Point\",\"coordinates\":[11.0, 22.0 ,  300.125]}}");
        // A foreign member named like a GeoJSON member is no geometry and stays as written.
        QTest::newRow("foreign members untouched")
            << QByteArray(R"({"type":"Feature","coordinates":[1,2],"x":{"geometry":)"
                          R"({"type":"Point","coordinates":[3,4]}},"properties":)"
                          R"({"coordinates":[5,6]},"geometry":null})")
            << QByteArray(R"({"type":"Feature","coordinates":[1,2],"x":{"geometry":)"
                          R"({"type":"Point","coordinates":[3,4]}},"properties":)"
                          R"({"coordinates":[5,6]},"geometry":null})");
        QTest::newRow("type after coordinates, spacing and newlines kept")
            << QByteArray(
                   "{ \"coordinates\" : [ [1e1,2E1],\n [3,4] ],\n \"type\": \"LineString\" }")
            << QByteArray("{ \"coordinates\" : [ [11.0,22.0],\n [4.0,6.0] ],\n \"type\": "
                          "\"LineString\" }");
        QTest::newRow("multi polygon")
            << QByteArray(R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,1],[0,0]]]]})")
            << QByteArray(
                   R"({"type":"MultiPolygon","coordinates":[[[[1.0,2.0],[2.0,2.0],[1.0,3.0],[1.0,2.0]]]]})");
        QTest::newRow("geometry collection and multi point")
            << QByteArray(R"({"type":"GeometryCollection","geometries":[{"type":"MultiPoint",)"
                          "\"coordinates\":[[0,0]]},{\"type\":\"MultiLineString\",\"coordinates\":["
                          "[[5,5]]]}]}")
            << QByteArray(R"({"type":"GeometryCollection","geometries":[{"type":"MultiPoint",)"
                          "\"coordinates\":[[1.0,2.0]]},{\"type\":\"MultiLineString\","
                          "\"coordinates\":[[[6.0,7.0]]]}]}");
        QTest::newRow("escaped strings and unicode kept")
            << QByteArray(
                   "{\"type\":\"Feature\",\"properties\":{\"名\":\"a\\\"b\\u00e9\"},\"geometry\":"
                   R"({"type":"Point","coordinates":[0,0]}})")
            << QByteArray(
                   "{\"type\":\"Feature\",\"properties\":{\"名\":\"a\\\"b\\u00e9\"},\"geometry\":"
                   R"({"type":"Point","coordinates":[1.0,2.0]}})");
        // Each bbox covers its own object's positions; the collection's covers them all; a
        // 3D box keeps its heights.
        QTest::newRow("bboxes recomputed at every level")
            << QByteArray(R"({"type":"FeatureCollection","bbox":[0,0,0,0],"features":[)"
                          R"({"type":"Feature","bbox":[9,9,9,9],"geometry":{"type":"LineString",)"
                          "\"coordinates\":[[0,0],[4,1]]}},"
                          R"({"type":"Feature","geometry":{"type":"Point","bbox":[0,0,-5,0,0,7],)"
                          "\"coordinates\":[-3,8,1]}}]}")
            << QByteArray(
                   R"({"type":"FeatureCollection","bbox":[-2.0,2.0,5.0,10.0],"features":[)"
                   R"({"type":"Feature","bbox":[1.0,2.0,5.0,3.0],"geometry":{"type":"LineString",)"
                   "\"coordinates\":[[1.0,2.0],[5.0,3.0]]}},"
                   R"({"type":"Feature","geometry":{"type":"Point","bbox":[-2.0,10.0,-5,-2.0,10.0,7],)"
                   "\"coordinates\":[-2.0,10.0,1]}}]}");
        QTest::newRow("bbox of a null geometry left alone")
            << QByteArray(
                   R"({"type":"Feature","bbox":[1,2,3,4],"geometry":null,"properties":null})")
            << QByteArray(
                   R"({"type":"Feature","bbox":[1,2,3,4],"geometry":null,"properties":null})");
        QTest::newRow("empty collection, byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[]}\n")
            << QByteArray("\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[]}\n");
    }
    void everythingElseKept() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        const auto result = convert(input);
        QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
        QCOMPARE(QByteArray::fromStdString(result.text), output);
    }

    // Each reason once, with the line of the offending text.
    void badInputNamed_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("reason");
        const QByteArray head = "{\"type\":\"FeatureCollection\",\"features\":[\n";
        auto feature = [](const char* geometry) {
            return QByteArray("{\"type\":\"Feature\",\"geometry\":") + geometry + "}";
        };
        QTest::newRow("not JSON") << QByteArray("{\"type\":") << 1 << QByteArray("ended early");
        QTest::newRow("not an object") << QByteArray("[1,2]") << 1 << QByteArray("is an object");
        QTest::newRow("one number")
            << head + feature("{\"type\":\"Point\",\"coordinates\":[1]}") + "]}" << 2
            << QByteArray("a position needs longitude and latitude: \"[1\"]");
        QTest::newRow("string in a position")
            << head + feature(R"({"type":"Point","coordinates":[1,"2"]})") + "]}" << 2
            << QByteArray("a position holds a non-number: \"\"2\"\"");
        QTest::newRow("nests too shallow")
            << head + feature(R"({"type":"Polygon","coordinates":[[1,2]]})") + "]}" << 2
            << QByteArray("coordinates nest too shallow for a Polygon");
        QTest::newRow("unknown type")
            << head + feature(R"({"type":"Circle","coordinates":[1,2]})") + "]}" << 2
            << QByteArray("unknown GeoJSON type \"Circle\"");
        QTest::newRow("no coordinates") << head + feature(R"({"type":"Point"})") + "]}" << 2
                                        << QByteArray("a Point without \"coordinates\"");
        QTest::newRow("bbox of 5")
            << head + "{\"type\":\"Feature\",\n\"bbox\":[1,2,3,4,5],\"geometry\":null}]}" << 3
            << QByteArray("a bbox has 4 or 6 numbers, not 5");
        QTest::newRow("refused, on the third line")
            << head + feature("null") + ",\n" +
                   feature(R"({"type":"Point","coordinates":[999,5]})") + "]}"
            << 3 << QByteArray("outside the range: \"999,5\"");
    }
    void badInputNamed() {
        QFETCH(QByteArray, input);
        QFETCH(int, line);
        QFETCH(QByteArray, reason);
        const auto result = convert(input);
        QCOMPARE(result.bad.size(), std::size_t(1));
        QCOMPARE(int(result.bad[0].line), line);
        QVERIFY2(QByteArray::fromStdString(result.bad[0].reason).contains(reason),
                 result.bad[0].reason.c_str());
    }

    // With --skip-bad a bad feature leaves the collection and what remains is still a list.
    void skippedFeaturesLeaveAValidList_data() {
        QTest::addColumn<QList<int>>("bad");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("first") << QList<int>{0} << QByteArray("[B, C]");
        QTest::newRow("middle") << QList<int>{1} << QByteArray("[A, C]");
        QTest::newRow("last") << QList<int>{2} << QByteArray("[A, B]");
        QTest::newRow("first two") << QList<int>{0, 1} << QByteArray("[C]");
        QTest::newRow("all") << QList<int>{0, 1, 2} << QByteArray("[]");
    }
    void skippedFeaturesLeaveAValidList() {
        QFETCH(QList<int>, bad);
        QFETCH(QByteArray, kept);
        QByteArray input = R"({"type":"FeatureCollection","features":[)";
        for (int i = 0; i < 3; ++i) {
            input += i ? ", " : "";
            input += "{\"type\":\"Feature\",\"properties\":\"" + QByteArray(1, char('A' + i)) +
                     "\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
                     (bad.contains(i) ? "999" : "0") + ",0]}}";
        }
        input += "]}";
        const auto result = convert(input, true);
        QCOMPARE(int(result.bad.size()), bad.size());
        QCOMPARE(result.records, std::uint64_t(3));
        // Reduce each kept feature to its letter to compare the list's shape.
        QByteArray text = QByteArray::fromStdString(result.text);
        for (char c : {'A', 'B', 'C'})
            text.replace("{\"type\":\"Feature\",\"properties\":\"" + QByteArray(1, c) +
                             "\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}}",
                         QByteArray(1, c));
        QCOMPARE(text, R"({"type":"FeatureCollection","features":)" + kept + "}");
    }

    // Features are converted on several threads; the output keeps their order.
    void manyFeaturesInOrder() {
        QByteArray input = R"({"type":"FeatureCollection","features":[)";
        QByteArray expected = input;
        for (int i = 0; i < 5000; ++i) {
            const QByteArray sep = i ? "," : "";
            input += sep + R"({"type":"Feature","id":)" + QByteArray::number(i) +
                     R"(,"geometry":{"type":"Point","coordinates":[)" +
                     QByteArray::number(i + 1000) + ",0]}}";
            expected += sep + R"({"type":"Feature","id":)" + QByteArray::number(i) +
                        R"(,"geometry":{"type":"Point","coordinates":[)" +
                        QByteArray::number(i + 1001) + ".0,2.0]}}";
        }
        input += "]}";
        expected += "]}";
        const auto result = convert(input);
        QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
        QCOMPARE(QByteArray::fromStdString(result.text), expected);
    }
};

QTEST_APPLESS_MAIN(GeoJsonDocuments)
#include "tst_geojson.moc"
