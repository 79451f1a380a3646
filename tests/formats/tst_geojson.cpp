// GeoJSON documents: only position numbers and bbox numbers change; each kind of bad input is
// named with its line. The transform is a plain shift so the expected bytes can be read off.
#include "GeoJson.h"
#include "ShiftTransform.h"

#include <QTest>

using namespace corlune::formats;

namespace {

// Every test converts through here, so the transform and number style are the same throughout. The
// expected outputs assume longitude gains 1 and latitude gains 2, written with one decimal:
// [10,20] becomes [11.0,22.0]. A third number, such as an elevation, is copied as written. By
// default nothing is skipped and the default run size is used.
GeoJsonResult convert(const QByteArray& text, bool skipBad = false,
                      std::size_t runBytes = kGeoJsonRunBytes) {
    // A named std::string holds the bytes for the whole convertGeoJson call.
    std::string document = text.toStdString();
    return convertGeoJson(document, shift, NumberStyle{1}, skipBad, runBytes);
}

// A collection is cut into runs as a stream is: whole in one run, and in runs so small that
// every feature, string and separator straddles a border.
const std::size_t kRunSizes[] = {kGeoJsonRunBytes, 1, 7};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table, and the slot of
// the same name reads each row of it with QFETCH.
class GeoJsonDocuments : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an input with its exact expected bytes. Everything apart from shifted x/y
    // numbers and recomputed bbox numbers must match the input byte for byte.
    void everythingElseKept_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        // Only the first two numbers of the position change. The odd spacing in " 20 ,  300.125"
        // and the elevation itself come out exactly as given.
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
        // Here the coordinates come before the type, so they are read before it is known whether
        // they fit a LineString. The exponent forms 1e1 and 2E1 are the numbers 10 and 20, giving
        // 11.0 and 22.0, and [3,4] becomes [4.0,6.0].
        QTest::newRow("type after coordinates, spacing and newlines kept")
            << QByteArray(
                   "{ \"coordinates\" : [ [1e1,2E1],\n [3,4] ],\n \"type\": \"LineString\" }")
            << QByteArray("{ \"coordinates\" : [ [11.0,22.0],\n [4.0,6.0] ],\n \"type\": "
                          "\"LineString\" }");
        // Positions four arrays deep are found and shifted. [0,0] gives [1.0,2.0], [1,0] gives
        // [2.0,2.0] and [0,1] gives [1.0,3.0].
        QTest::newRow("multi polygon")
            << QByteArray(R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,1],[0,0]]]]})")
            << QByteArray(
                   R"({"type":"MultiPolygon","coordinates":[[[[1.0,2.0],[2.0,2.0],[1.0,3.0],[1.0,2.0]]]]})");
        // Each member of "geometries" is converted by its own type. The MultiLineString's [5,5]
        // becomes [6.0,7.0].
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
        // In the row above, the collection box comes from the shifted positions: x runs from -2 to
        // 5 and y from 2 to 10, giving [-2.0,2.0,5.0,10.0]. The 3D box keeps its given heights of
        // -5 and 7 rather than the point's elevation of 1. A null geometry has no positions, so
        // this bbox is copied unchanged.
        QTest::newRow("bbox of a null geometry left alone")
            << QByteArray(
                   R"({"type":"Feature","bbox":[1,2,3,4],"geometry":null,"properties":null})")
            << QByteArray(
                   R"({"type":"Feature","bbox":[1,2,3,4],"geometry":null,"properties":null})");
        // Braces, brackets, commas and escaped quotes inside strings are no structure; a string
        // may end in an escaped backslash.
        QTest::newRow("structure characters inside strings")
            << QByteArray(
                   "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"id\":\"]}"
                   ",[{\","
                   "\"properties\":{\"a\\\"}\":\"x\\\"],{\\\\\",\"b\":\"\\\\\",\"[\":[{\"}\":\"]\"}"
                   "]},"
                   "\"geometry\":{\"type\":\"Point\",\"coordinates\":[0,0]}},"
                   "{\"type\":\"Feature\",\"properties\":\"\\\\\\\"\",\"geometry\":{\"type\":"
                   "\"Point\","
                   "\"coordinates\":[1,1]}}]}")
            << QByteArray(
                   "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"id\":\"]}"
                   ",[{\","
                   "\"properties\":{\"a\\\"}\":\"x\\\"],{\\\\\",\"b\":\"\\\\\",\"[\":[{\"}\":\"]\"}"
                   "]},"
                   "\"geometry\":{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}},"
                   "{\"type\":\"Feature\",\"properties\":\"\\\\\\\"\",\"geometry\":{\"type\":"
                   "\"Point\","
                   "\"coordinates\":[2.0,3.0]}}]}");
        // The collection's own members, before and after the features, pass as they are; a
        // "features" inside one of them is not the collection's.
        QTest::newRow("foreign members around the features, spacing kept")
            << QByteArray("{ \"type\" : \"FeatureCollection\", \"name\": {\"features\": [[1,2]]},\n"
                          "  \"features\" :\t[\n  {\"type\":\"Point\",\"coordinates\":[0,0]} ,\n"
                          "  {\"type\":\"Point\",\"coordinates\":[3,3]}\n  ] , \"crs\": null }\n")
            << QByteArray(
                   "{ \"type\" : \"FeatureCollection\", \"name\": {\"features\": [[1,2]]},\n"
                   "  \"features\" :\t[\n  {\"type\":\"Point\",\"coordinates\":[1.0,2.0]} ,\n"
                   "  {\"type\":\"Point\",\"coordinates\":[4.0,5.0]}\n  ] , \"crs\": null }\n");
        // After the features, the box is written once they are all known.
        QTest::newRow("collection bbox after the features")
            << QByteArray(
                   R"({"type":"FeatureCollection","features":[)"
                   "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[0,5]}},"
                   "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[3,1]}}]"
                   ","
                   "\"bbox\":[9,9,9,9]}")
            << QByteArray(R"({"type":"FeatureCollection","features":[)"
                          "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":["
                          "1.0,7.0]}},"
                          "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":["
                          "4.0,3.0]}}],"
                          "\"bbox\":[1.0,3.0,4.0,7.0]}");
        // Both the box and the type precede the features, yet the box written first depends on the
        // point after it. [0,5] shifts to (1,7), so the minimum and maximum are both that point,
        // giving [1.0,7.0,1.0,7.0].
        QTest::newRow("type and bbox after the features")
            << QByteArray(
                   "{\"bbox\":[9,9,9,9],\"features\":[{\"type\":\"Point\",\"coordinates\":[0,5]}],"
                   "\"type\":\"FeatureCollection\"}")
            << QByteArray("{\"bbox\":[1.0,7.0,1.0,7.0],\"features\":[{\"type\":\"Point\","
                          "\"coordinates\":[1.0,7.0]}],"
                          "\"type\":\"FeatureCollection\"}");
        // With no features there are no positions to measure, so the given bbox stays as written.
        QTest::newRow("collection without features")
            << QByteArray("{\"type\":\"FeatureCollection\",\"bbox\":[1,2,3,4]}")
            << QByteArray("{\"type\":\"FeatureCollection\",\"bbox\":[1,2,3,4]}");
        // The byte order mark and the trailing newline pass through. An empty features array
        // yields no positions.
        QTest::newRow("empty collection, byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[]}\n")
            << QByteArray("\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[]}\n");
    }
    // Every row must convert cleanly at every run size. On failure the first reason is shown, and
    // the text is compared whole.
    void everythingElseKept() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        // A run of 1 byte splits every token and every multi-byte character across runs. A run of
        // 7 bytes splits them at varying offsets.
        for (const std::size_t runBytes : kRunSizes) {
            const auto result = convert(input, false, runBytes);
            // The ternary keeps bad[0] from being read when the list is empty, because the message
            // argument is always evaluated.
            QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
            QCOMPARE(QByteArray::fromStdString(result.text), output);
        }
    }

    // Each reason once, with the line of the offending text.
    void badInputNamed_data() {
        // Each row holds an input, the 1-based line the fault must be reported on, and a piece of
        // text the reason must contain.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("reason");
        const QByteArray head = "{\"type\":\"FeatureCollection\",\"features\":[\n";
        // The lambda adds no newline, so a feature built with it lies entirely on the line where
        // it starts.
        auto feature = [](const char* geometry) {
            return QByteArray("{\"type\":\"Feature\",\"geometry\":") + geometry + "}";
        };
        // The text stops inside the object, which is reported as the document ending early.
        QTest::newRow("not JSON") << QByteArray("{\"type\":") << 1 << QByteArray("ended early");
        // A top-level value that is not an object is refused, and the reason says an object is
        // required.
        QTest::newRow("not an object") << QByteArray("[1,2]") << 1 << QByteArray("is an object");
        // A position needs at least two numbers. The reason quotes the offending text, here the
        // unclosed "[1".
        QTest::newRow("one number")
            << head + feature("{\"type\":\"Point\",\"coordinates\":[1]}") + "]}" << 2
            << QByteArray("a position needs longitude and latitude: \"[1\"]");
        // The quoted string "2" sits where a number must be, and it is echoed with its quotes.
        QTest::newRow("string in a position")
            << head + feature(R"({"type":"Point","coordinates":[1,"2"]})") + "]}" << 2
            << QByteArray("a position holds a non-number: \"\"2\"\"");
        // A Polygon's coordinates must reach positions three arrays down, as in [[[x,y]]]. [[1,2]]
        // stops one level short.
        QTest::newRow("nests too shallow")
            << head + feature(R"({"type":"Polygon","coordinates":[[1,2]]})") + "]}" << 2
            << QByteArray("coordinates nest too shallow for a Polygon");
        // The unrecognised type name is repeated in the reason.
        QTest::newRow("unknown type")
            << head + feature(R"({"type":"Circle","coordinates":[1,2]})") + "]}" << 2
            << QByteArray("unknown GeoJSON type \"Circle\"");
        // A Point whose coordinates member is absent is refused, not passed through unchanged.
        QTest::newRow("no coordinates") << head + feature(R"({"type":"Point"})") + "]}" << 2
                                        << QByteArray("a Point without \"coordinates\"");
        QTest::newRow("bbox of 5")
            << head + "{\"type\":\"Feature\",\n\"bbox\":[1,2,3,4,5],\"geometry\":null}]}" << 3
            << QByteArray("a bbox has 4 or 6 numbers, not 5");
        QTest::newRow("refused, on the third line")
            << head + feature("null") + ",\n" +
                   feature(R"({"type":"Point","coordinates":[999,5]})") + "]}"
            << 3 << QByteArray("outside the range: \"999,5\"");
        QByteArray lines = head;
        for (int i = 0; i < 30; ++i)
            lines += feature("{\"type\":\"Point\",\"coordinates\":[1,2]}") + ",\n";
        QTest::newRow("refused after thirty lines")
            << lines + feature(R"({"type":"Point","coordinates":[999,5]})") + "]}" << 32
            << QByteArray("outside the range");
        QTest::newRow("a feature that is no object")
            << head + feature("null") + ",\n7]}" << 3 << QByteArray("a feature must be an object");
        QTest::newRow("no comma between features")
            << head + feature("null") + "\n" + feature("null") + "]}" << 3
            << QByteArray("',' or ']' was expected after a feature");
        QTest::newRow("comma before the end")
            << head + feature("null") + ",\n]}" << 3 << QByteArray("a comma before the end");
        // A member the reader reads comes once: which of two counts is a guess, and the
        // collection would come out unconverted.
        QTest::newRow("second type in the collection's head")
            << "{\"type\":\"FeatureCollection\",\n\"type\":\"x\",\"features\":[" +
                   feature(R"({"type":"Point","coordinates":[0,0]})") + "]}"
            << 2 << QByteArray("\"type\" given twice in one object");
        // The duplicate type comes after the whole features array, so it can be caught only after
        // every feature has gone by.
        QTest::newRow("second type after the features")
            << head + feature(R"({"type":"Point","coordinates":[0,0]})") +
                   "],\n\"type\":\"FeatureCollection\"}"
            << 3 << QByteArray("\"type\" given twice in one object");
        QTest::newRow("second features array")
            << head + feature(R"({"type":"Point","coordinates":[0,0]})") + "],\n\"features\":[" +
                   feature(R"({"type":"Point","coordinates":[0,0]})") + "]}"
            << 3 << QByteArray("\"features\" given twice in one object");
        QTest::newRow("second bbox of the collection")
            << "{\"type\":\"FeatureCollection\",\"bbox\":[0,0,0,0],\"features\":[\n" +
                   feature(R"({"type":"Point","coordinates":[0,0]})") + "],\n\"bbox\":[0,0,0,0]}"
            << 3 << QByteArray("\"bbox\" given twice in one object");
        // Once the first type says Feature, a later type saying FeatureCollection is refused
        // rather than changing what the document is.
        QTest::newRow("a feature, then a collection")
            << QByteArray("{\"type\":\"Feature\",\"geometry\":null,\n\"type\":"
                          "\"FeatureCollection\",\"features\":[]}")
            << 2 << QByteArray("\"type\" given twice in one object");
        QTest::newRow("second geometry of a feature")
            << head + "{\"type\":\"Feature\",\"geometry\":null,\n\"geometry\":" +
                   R"({"type":"Point","coordinates":[0,0]}})" + "]}"
            << 3 << QByteArray("\"geometry\" given twice in one object");
        QTest::newRow("bracket that closes nothing")
            << head + "\n{\"type\":\"Feature\",\"geometry\":null]}]}" << 3
            << QByteArray("not valid GeoJSON");
    }
    // For every run size there must be exactly one bad record, with the expected line and reason.
    // No text may be produced: a refused document gives nothing, not a partial output.
    void badInputNamed() {
        QFETCH(QByteArray, input);
        QFETCH(int, line);
        QFETCH(QByteArray, reason);
        for (const std::size_t runBytes : kRunSizes) {
            const auto result = convert(input, false, runBytes);
            QCOMPARE(result.bad.size(), std::size_t(1));
            QCOMPARE(int(result.bad[0].line), line);
            QVERIFY2(QByteArray::fromStdString(result.bad[0].reason).contains(reason),
                     result.bad[0].reason.c_str());
            QVERIFY(result.text.empty());
        }
    }

    // Objects nested past the limit are refused with the line of the first one too deep, as a
    // document and as a feature of a collection (whose runs are read on other threads); each
    // level starts a line, so the object at depth d is on line d.
    void deepNestingRefused_data() {
        // The depth counts the collection and its feature when they are present, so it is the same
        // depth that is compared with kGeoJsonMaxDepth.
        QTest::addColumn<int>("depth"); // of the innermost object
        QTest::addColumn<bool>("inCollection");
        // Each depth is tried once as a bare document and once inside a collection.
        for (const bool inCollection : {false, true}) {
            const char* where = inCollection ? ", in a collection" : "";
            // At exactly the limit the document is accepted. One deeper, it is refused. 40,000
            // checks that a depth far past the limit still gets the same single fault and line.
            QTest::addRow("at the limit%s", where) << kGeoJsonMaxDepth << inCollection;
            QTest::addRow("one past%s", where) << kGeoJsonMaxDepth + 1 << inCollection;
            QTest::addRow("40,000 deep%s", where) << 40000 << inCollection;
        }
    }
    void deepNestingRefused() {
        QFETCH(int, depth);
        QFETCH(bool, inCollection);
        const int outer = inCollection ? 2 : 0; // the collection and its feature
        QByteArray input = inCollection ? "{\"type\":\"FeatureCollection\",\"features\":[\n"
                                          "{\"type\":\"Feature\",\"geometry\":\n"
                                        : "";
        for (int d = outer + 1; d < depth; ++d)
            input += "{\"type\":\"GeometryCollection\",\"geometries\":[\n";
        // The innermost Point is at the requested depth, and its [0,0] is the marker checked
        // below.
        input += R"({"type":"Point","coordinates":[0,0]})";
        // The loop closes each "geometries" array and its object, in the same count as they were
        // opened.
        for (int d = outer + 1; d < depth; ++d)
            input += "]}";
        // These close the feature, the features array and the collection, in that order.
        if (inCollection)
            input += "}]}";
        const bool refused = depth > kGeoJsonMaxDepth;
        // The default run size is used and skipping is off, so a refused depth must empty the
        // output.
        const auto result = convert(input);
        if (!refused) {
            QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
            // [0,0] shifted becomes [1.0,2.0], which shows the innermost Point was reached and
            // converted.
            QVERIFY(QByteArray::fromStdString(result.text).contains("[1.0,2.0]"));
            return;
        }
        QCOMPARE(result.bad.size(), std::size_t(1));
        // Even at 40,000 deep, the line is the first object past the limit, not the innermost one.
        QCOMPARE(int(result.bad[0].line), kGeoJsonMaxDepth + 1);
        QCOMPARE(QByteArray::fromStdString(result.bad[0].reason),
                 "GeoJSON objects nested more than " + QByteArray::number(kGeoJsonMaxDepth) +
                     " deep");
        QVERIFY(result.text.empty());
    }

    // With --skip-bad a bad feature leaves the collection and what remains is still a list.
    void skippedFeaturesLeaveAValidList_data() {
        // Each row holds the indices of the features given an out-of-range 999, and the list left
        // once each kept feature is reduced to its letter.
        QTest::addColumn<QList<int>>("bad");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("first") << QList<int>{0} << QByteArray("[B, C]");
        QTest::newRow("middle") << QList<int>{1} << QByteArray("[A, C]");
        QTest::newRow("last") << QList<int>{2} << QByteArray("[A, B]");
        QTest::newRow("first two") << QList<int>{0, 1} << QByteArray("[C]");
        QTest::newRow("last two") << QList<int>{1, 2} << QByteArray("[A]");
        QTest::newRow("first and last") << QList<int>{0, 2} << QByteArray("[B]");
        // When every feature is skipped, the array must still close as "[]", with no stray
        // separator.
        QTest::newRow("all") << QList<int>{0, 1, 2} << QByteArray("[]");
    }
    void skippedFeaturesLeaveAValidList() {
        QFETCH(QList<int>, bad);
        QFETCH(QByteArray, kept);
        // The features are joined with ", " before every one but the first. Dropping any of them
        // must therefore drop exactly one separator, with none left at either end.
        QByteArray input = R"({"type":"FeatureCollection","features":[)";
        for (int i = 0; i < 3; ++i) {
            input += i ? ", " : "";
            // The letter in properties identifies each feature. A bad one gets [999,0], and a good
            // one gets [0,0], which becomes [1.0,2.0].
            input += "{\"type\":\"Feature\",\"properties\":\"" + QByteArray(1, char('A' + i)) +
                     "\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
                     (bad.contains(i) ? "999" : "0") + ",0]}}";
        }
        input += "]}";
        for (const std::size_t runBytes : kRunSizes) {
            // With skipping on, a bad feature is reported and left out instead of ending the
            // document.
            const auto result = convert(input, true, runBytes);
            // There is one bad record per skipped feature.
            QCOMPARE(int(result.bad.size()), bad.size());
            // The record count includes skipped features, so it is 3 in every row.
            QCOMPARE(result.records, std::uint64_t(3));
            // Reduce each kept feature to its letter to compare the list's shape.
            QByteArray text = QByteArray::fromStdString(result.text);
            // Each converted feature is replaced with its letter, leaving only the list's
            // punctuation to compare.
            for (char c : {'A', 'B', 'C'})
                text.replace("{\"type\":\"Feature\",\"properties\":\"" + QByteArray(1, c) +
                                 "\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}}",
                             QByteArray(1, c));
            QCOMPARE(text, R"({"type":"FeatureCollection","features":)" + kept + "}");
        }
    }

    // With --skip-bad, the features left out before a fault that ends the document are named,
    // and the fault last, however the collection is cut into runs.
    void skipBadThenAFault() {
        const QByteArray input = "{\"type\":\"FeatureCollection\",\"features\":[7,\n"
                                 "{\"type\":\"Feature\",\"geometry\":null},\n"
                                 "{\"type\":\"Feature\",\"geometry\":null]}]}";
        for (const std::size_t runBytes : kRunSizes) {
            const auto result = convert(input, true, runBytes);
            // A bracket that closes nothing ends the document even with skipping on.
            QVERIFY(result.fatal);
            QCOMPARE(result.bad.size(), std::size_t(2));
            QCOMPARE(int(result.bad[0].line), 1);
            QVERIFY(QByteArray::fromStdString(result.bad[0].reason).contains("must be an object"));
            QCOMPARE(int(result.bad[1].line), 3);
            QVERIFY(QByteArray::fromStdString(result.bad[1].reason).contains("closes nothing"));
        }
    }

    // Features are converted on several threads; the output keeps their order.
    void manyFeaturesInOrder() {
        // The input and the expected text share the same head, and their features are built in
        // step.
        QByteArray input = R"({"type":"FeatureCollection","features":[)";
        QByteArray expected = input;
        // Each id i has longitude i+1000, which comes out as i+1001.0 with latitude 2.0. For
        // example, i=0 turns [1000,0] into [1001.0,2.0]. The ids show any reordering.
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
        // Runs of 1000 bytes hold only a handful of these features each, so the 5000 features are
        // spread over many runs that must be joined back in order.
        for (const std::size_t runBytes : {kGeoJsonRunBytes, std::size_t(1000)}) {
            const auto result = convert(input, false, runBytes);
            QVERIFY2(result.bad.empty(), result.bad.empty() ? "" : result.bad[0].reason.c_str());
            QCOMPARE(QByteArray::fromStdString(result.text), expected);
        }
    }

    // What a stream learns from a document's first bytes: whether it is a collection to take
    // apart, where its first feature begins, and whether its own bbox comes before them.
    void collectionHeadFound_data() {
        // Each row holds the bytes seen so far, whether no more bytes will come, the HeadFound
        // expected, the head text up to the first feature, and whether a bbox came before the
        // features.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<int>("found");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("bbox");
        // This tail follows every head and must not be counted as part of it.
        const QByteArray rest = "{\"type\":\"Feature\",\"geometry\":null}]}";
        // The head ends after the whitespace following '[', so the first feature begins exactly
        // where the head stops.
        QTest::newRow("type first")
            << "{\"type\":\"FeatureCollection\",\"features\": [ " + rest << false
            << int(HeadFound::Collection)
            << QByteArray("{\"type\":\"FeatureCollection\",\"features\": [ ") << false;
        // The bbox met before the features is kept and reported, so it can be rewritten once all
        // the features are known.
        QTest::newRow("bbox before the features")
            << "{\"type\":\"FeatureCollection\",\"bbox\":[1,2,3,4],\"features\":[" + rest << false
            << int(HeadFound::Collection)
            << QByteArray("{\"type\":\"FeatureCollection\",\"bbox\":[1,2,3,4],\"features\":[")
            << true;
        // The "features" key inside the foreign member x is not taken, and the "]" inside its
        // string closes nothing. The head runs on to the collection's own "features".
        QTest::newRow("features inside a foreign member first")
            << "{\"type\":\"FeatureCollection\",\"x\":{\"features\":[\"]\"]},\"features\":[" + rest
            << false << int(HeadFound::Collection)
            << QByteArray(
                   "{\"type\":\"FeatureCollection\",\"x\":{\"features\":[\"]\"]},\"features\":[")
            << false;
        QTest::newRow("escaped key")
            << "{\"type\":\"FeatureCollection\",\"feat\\u0075res\":[" + rest << false
            << int(HeadFound::Collection)
            << QByteArray("{\"type\":\"FeatureCollection\",\"feat\\u0075res\":[") << false;
        // When "features" comes before any type, the head cannot yet say whether this is a
        // collection, so it is reported as untyped along with its text.
        QTest::newRow("type after the features")
            << "{\"features\":[" + rest << false << int(HeadFound::Untyped)
            << QByteArray("{\"features\":[") << false;
        // A Feature says so before its end has come.
        QTest::newRow("a feature, known early")
            << QByteArray("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Poi") << false
            << int(HeadFound::Whole) << QByteArray() << false;
        // Because the first type is Feature, a "features" member is foreign and the whole document
        // is read as one.
        QTest::newRow("features as a foreign member of a feature")
            << QByteArray("{\"type\":\"Feature\",\"features\":[1],\"geometry\":null}") << true
            << int(HeadFound::Whole) << QByteArray() << false;
        // The bytes end inside a string and more are coming, so the answer is to wait for more.
        QTest::newRow("head not complete")
            << QByteArray("{\"type\":\"FeatureCollection\",\"name\":\"a \\\"long") << false
            << int(HeadFound::More) << QByteArray() << false;
        // A top-level array is no collection, so it is handed over whole; reading it then names it
        // as no object.
        QTest::newRow("a bare array")
            << QByteArray("[1,2]") << true << int(HeadFound::Whole) << QByteArray() << false;
        // The first "type" says what the document is; a second one in the head is a fault.
        QTest::newRow("second type in the head")
            << "{\"type\":\"FeatureCollection\",\n\"type\":\"Feature\",\"features\":[" + rest
            << false << int(HeadFound::Bad) << QByteArray() << false;
        QTest::newRow("bad bbox in the head")
            << "{\"type\":\"FeatureCollection\","
               "\n"
               "\"bbox\":[1,\"a\",3,4],\"features\":[" +
                   rest
            << false << int(HeadFound::Bad) << QByteArray() << false;
    }
    // The head text and bbox are checked only when a head was found. The fault line is checked
    // only for Bad.
    void collectionHeadFound() {
        QFETCH(QByteArray, text);
        QFETCH(bool, atEnd);
        QFETCH(int, found);
        QFETCH(QByteArray, head);
        QFETCH(bool, bbox);
        CollectionHead got;
        BadRecord bad;
        const std::string bytes = text.toStdString();
        // The enum is cast to int so it matches the int column that QCOMPARE compares it with.
        QCOMPARE(int(findCollectionHead(bytes, atEnd, got, bad)), found);
        if (found == int(HeadFound::Collection) || found == int(HeadFound::Untyped)) {
            QCOMPARE(QByteArray::fromStdString(got.text), head);
            QCOMPARE(!got.bbox.empty(), bbox);
        }
        // Both Bad rows have a newline before the offending member, so the fault line is 2.
        if (found == int(HeadFound::Bad))
            QCOMPARE(int(bad.line), 2);
    }
};

// QTEST_APPLESS_MAIN runs the slots without creating an application object, since these tests need
// no event loop.
QTEST_APPLESS_MAIN(GeoJsonDocuments)
#include "tst_geojson.moc"
