// A file dropped on the real window: its positions, converted to BD-09 by the datum engine, drawn
// as a track with its start and end marked and the view fitted to it, on the offline plane and on
// the online map (the stand-in map script); what cannot be drawn is said in a dialog.
#include "Datum.h"
#include "FixtureFile.h"
#include "FormDriver.h"
#include "MapScriptServer.h"
#include "ModalCloser.h"
#include "NmeaSentence.h"
#include "TestMain.h"

#include <QDir>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>

using namespace corlune;

namespace {

using Track = QList<QPointF>; // WGS-84, as the fixture writes it

// Three positions in Shenzhen, some hundreds of metres apart, not on a line.
const Track kTrack{{113.9511, 22.5413}, {113.9562, 22.5441}, {113.9603, 22.5398}};

// Converts a WGS-84 position to BD-09 with the service model, the datum the map pages draw in. A
// failed conversion gives NaN on both axes, and NaN fails every `near` check, so a failure can
// never pass as a point at the origin.
QPointF bd09(const QPointF& wgs84) {
    const auto out = geodesy::convert(geodesy::Datum::Wgs84, geodesy::Datum::Bd09,
                                      geodesy::Model::Service, {wgs84.x(), wgs84.y()});
    return out ? QPointF(out->x, out->y) : QPointF(qQNaN(), qQNaN());
}

// Fixed notation with six decimals, so 113.9511 is written as "113.951100" and never in exponent
// form. Every text fixture writes its coordinates through this.
QByteArray number(double v) {
    return QByteArray::number(v, 'f', 6);
}

// Builds one checksummed GNRMC sentence ending in CRLF. The time field is "1200" followed by
// second + 10, so second 0 gives "120010.00". Seconds from 0 to 89 keep that part two digits. Both
// minute fields carry five decimals.
QByteArray nmeaEpoch(int second, const QPointF& p) {
    const auto lat = formats::formatNmeaCoordinate(p.y(), formats::NmeaAxis::Latitude, 5);
    const auto lon = formats::formatNmeaCoordinate(p.x(), formats::NmeaAxis::Longitude, 5);
    // The hemispheres are fixed to N and E, so only northern, eastern positions come out right, as
    // the Shenzhen track is.
    return QByteArray::fromStdString(formats::nmeaWithChecksum(
               "GNRMC,1200" + QByteArray::number(second + 10).toStdString() + ".00,A," + lat.value +
               ",N," + lon.value + ",E,0.1,,161226,,,A")) +
           "\r\n";
}

// Writes the WGS-84 track `t` in the named format, each in its own axis order. GPX and CSV put
// latitude first. KML, GeoJSON and the pairs put longitude first. NMEA writes one sentence per
// point.
QByteArray fixture(const QString& format, const Track& t) {
    QByteArray out;
    if (format == "gpx") {
        out = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
        for (const auto& p : t)
            out += "<trkpt lat=\"" + number(p.y()) + "\" lon=\"" + number(p.x()) + "\"/>\n";
        out += "</trkseg></trk></gpx>\n";
    } else if (format == "kml") {
        out = "<kml><Placemark><LineString><coordinates>\n";
        for (const auto& p : t)
            out += number(p.x()) + "," + number(p.y()) + ",0\n";
        out += "</coordinates></LineString></Placemark></kml>\n";
    } else if (format == "geojson") {
        out = R"({"type":"Feature","properties":{"name":"t"},"geometry":{"type":"LineString",)"
              R"("coordinates":[)";
        // A comma goes before every coordinate pair but the first, so the array stays valid JSON.
        for (qsizetype i = 0; i < t.size(); ++i)
            out +=
                (i ? "," : "") + QByteArray("[") + number(t[i].x()) + "," + number(t[i].y()) + "]";
        out += "]}}";
    } else if (format == "csv") {
        // The second column is filled from y and the third from x, so the header's order has
        // latitude before longitude.
        out = "time,纬度,经度\n";
        for (qsizetype i = 0; i < t.size(); ++i)
            out += QByteArray::number(i) + "," + number(t[i].y()) + "," + number(t[i].x()) + "\n";
    } else if (format == "nmea") {
        // Point i becomes epoch second i, so consecutive sentences are one second apart.
        for (qsizetype i = 0; i < t.size(); ++i)
            out += nmeaEpoch(int(i), t[i]);
    } else if (format == "txt") {
        // Pairs as a coordinate tool writes them: no header, blanks between.
        for (const auto& p : t)
            out += number(p.x()) + "  " + number(p.y()) + "\n";
    }
    // An unknown format falls through all branches and gives an empty file.
    return out;
}

// Runs the script in the page's main world, where the page's own globals live, and returns its
// result as text. Callers therefore make their scripts return strings.
QString js(QWebEnginePage* page, const QString& script) {
    return webtest::value(page, script, QWebEngineScript::MainWorld).toString();
}

// Gives -1 until `window.corluneFile` exists. Polling with a TRY macro therefore waits for the
// page's file layer and then for the expected count. Text that is no number reads as 0.
int fileTrackLength(QWebEnginePage* page) {
    return js(page, "String(window.corluneFile ? window.corluneFile.trackLength() : -1)").toInt();
}

// What the plane drew, in its own pixels, with what it shows: "w h cLng cLat dpp | start | end |
// each track point".
struct PlaneDrawing {
    // The plane element's bounding box, in CSS pixels.
    QSizeF size;
    // The longitude and latitude read from the plane's data-centre attribute, which sits at the
    // middle of the box.
    QPointF centre;
    // One scale used for both axes; a zero here would send every pixelOf result to infinity.
    double degreesPerPixel = 0;
    // The translate offsets of the start and end markers, in plane pixels.
    QPointF start, end;
    // The polyline's points in the order they were drawn.
    QList<QPointF> track;
    // False only when the marker carries display="none".
    bool startShown = false, endShown = false;

    // A linear projection about the plane's middle, with y inverted because pixel y grows downward
    // while latitude grows northward. For an 800×600 plane centred on (114, 22.5) at 0.0001
    // degrees per pixel, (114.01, 22.51) lands at x = 400 + 100 = 500 and y = 300 − 100 = 200.
    QPointF pixelOf(const QPointF& lngLat) const {
        return {size.width() / 2 + (lngLat.x() - centre.x()) / degreesPerPixel,
                size.height() / 2 - (lngLat.y() - centre.y()) / degreesPerPixel};
    }
};

// Reads every figure in one script call, so they all come from the same moment of the drawing.
PlaneDrawing planeDrawing(QWebEnginePage* page) {
    // The transform must be exactly translate(x,y) with no space after the comma; any other form
    // reads as NaN. A missing polyline gives an empty track.
    const QVariantMap m = webtest::value(page, R"JS((function () {
        var plane = document.getElementById('plane'), r = plane.getBoundingClientRect();
        function at(id) {
            var e = document.getElementById(id);
            var t = /translate\(([-\d.e]+),([-\d.e]+)\)/.exec(e.getAttribute('transform') || '');
            return { x: t ? Number(t[1]) : NaN, y: t ? Number(t[2]) : NaN,
                     shown: e.getAttribute('display') !== 'none' };
        }
        var centre = plane.getAttribute('data-centre').split(',').map(Number);
        var line = document.querySelector('#fileShapes polyline');
        var points = line ? line.getAttribute('points').trim() : '';
        return { w: r.width, h: r.height, lng: centre[0], lat: centre[1],
                 dpp: Number(plane.getAttribute('data-degrees-per-pixel')),
                 start: at('fileStart'), end: at('fileEnd'),
                 track: points === '' ? [] : points.split(' ').map(function (p) {
                   return p.split(',').map(Number);
                 }) };
    })())JS",
                                         QWebEngineScript::MainWorld)
                              .toMap();
    PlaneDrawing d;
    d.size = QSizeF(m["w"].toDouble(), m["h"].toDouble());
    d.centre = QPointF(m["lng"].toDouble(), m["lat"].toDouble());
    d.degreesPerPixel = m["dpp"].toDouble();
    // Each marker comes back as a map holding x, y and shown.
    const QVariantMap s = m["start"].toMap(), e = m["end"].toMap();
    d.start = QPointF(s["x"].toDouble(), s["y"].toDouble());
    d.end = QPointF(e["x"].toDouble(), e["y"].toDouble());
    d.startShown = s["shown"].toBool();
    d.endShown = e["shown"].toBool();
    // Each polyline point arrives as a two-number list; a short list yields 0 for the missing
    // axis.
    for (const QVariant& p : m["track"].toList())
        d.track.append(QPointF(p.toList().value(0).toDouble(), p.toList().value(1).toDouble()));
    return d;
}

// The tolerance is checked per axis, so it is a square and not a circle. NaN on either axis fails
// the check.
bool near(const QPointF& a, const QPointF& b, double pixels) {
    return std::abs(a.x() - b.x()) <= pixels && std::abs(a.y() - b.y()) <= pixels;
}

// Prints a point to two decimals for failure messages.
QString shown(const QPointF& p) {
    return QStringLiteral("(%1, %2)").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2);
}

// What the page drew of a file's shapes, the same words for both planes: "points:N|names:A,B|
// lines:LEN,LEN|polygons:RINGS,RINGS|…". The plane's polygons are one even-odd path of closed
// rings; the online map's are one path that goes round each hole from the outline's first
// position and back (so that position comes once more for each ring), each ring also a line.
const QString kPlaneShapes = QStringLiteral(R"JS((function () {
    var layer = document.getElementById('fileShapes');
    var points = layer.querySelectorAll('.file-point');
    var names = Array.prototype.map.call(layer.querySelectorAll('.file-point text'),
                                         function (t) { return t.textContent; });
    var lines = Array.prototype.map.call(layer.querySelectorAll('polyline'), function (l) {
      return l.getAttribute('points').trim().split(' ').length;
    });
    var polygons = Array.prototype.map.call(layer.querySelectorAll('path'), function (p) {
      var closed = (p.getAttribute('d').match(/Z/g) || []).length;
      return closed + (getComputedStyle(p).fillRule === 'evenodd' ? '' : ' not even-odd');
    });
    return ['points:' + points.length, 'names:' + names.join(','), 'lines:' + lines.join(','),
            'polygons:' + polygons.join(',')].join('|');
})())JS");
// Reads what the served map script recorded. Recorded marker 0 and every removed overlay are left
// out, and markers whose text is 起点 or 终点 are skipped as track ends. Lines are told from polygon
// outlines by a stroke weight of 3. A polygon's ring count is the number of times its first
// position appears, minus one. For the KML polygon with one hole, the expected 2 needs that
// position three times. A stroked polygon gets " stroked" appended, so the expected strings demand
// unstroked fills.
const QString kOnlineShapes = QStringLiteral(R"JS((function () {
    var r = window.bmapStandIn.record;
    function kept(o) { return !o.removed; }
    var points = r.markers.slice(1).filter(kept).filter(function (m) {
      return !/^(起点|终点)$/.test(m.element.textContent);
    });
    var lines = r.polylines.filter(kept).filter(function (l) {
      return l.options.strokeWeight === 3;
    });
    var outlines = r.polylines.filter(kept).filter(function (l) {
      return l.options.strokeWeight !== 3;
    });
    var polygons = r.polygons.filter(kept).map(function (p) {
      var first = p.points[0];
      return p.points.filter(function (q) {
        return q.lng === first.lng && q.lat === first.lat;
      }).length - 1 + (p.options.strokeOpacity === 0 ? '' : ' stroked');
    });
    return ['points:' + points.length, 'names:' + points.map(function (m) {
              return m.element.textContent; }).join(','),
            'lines:' + lines.map(function (l) { return l.points.length; }).join(','),
            'polygons:' + polygons.join(',') + '|outlines:' + outlines.length].join('|');
})())JS");

// A KML of a named Point, a LineString and a Polygon with a hole, in Shenzhen.
QByteArray kmlShapes() {
    // The file holds 14 positions: 1 for the point, 3 for the line, and 5 each for the outer and
    // inner rings.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n"
           "<LookAt><longitude>113.95</longitude><latitude>22.54</latitude></LookAt>\n"
           "<Placemark><name>井口</name><Point><coordinates>113.9511,22.5413,0</coordinates>"
           "</Point></Placemark>\n"
           "<Placemark><name>路</name><LineString><coordinates>113.9530,22.5450 113.9562,22.5441 "
           "113.9603,22.5398</coordinates></LineString></Placemark>\n"
           "<Placemark><name>园</name><Polygon><outerBoundaryIs><LinearRing><coordinates>"
           "113.9480,22.5360 113.9560,22.5360 113.9560,22.5400 113.9480,22.5400 113.9480,22.5360"
           "</coordinates></LinearRing></outerBoundaryIs><innerBoundaryIs><LinearRing>"
           "<coordinates>113.9500,22.5370 113.9520,22.5370 113.9520,22.5385 113.9500,22.5385 "
           "113.9500,22.5370</coordinates></LinearRing></innerBoundaryIs></Polygon>"
           "</Placemark>\n</Document></kml>\n";
}

// Two named waypoints (one name with markup in it) and a track of two segments.
QByteArray gpxShapes() {
    // The name text "&lt;b&gt;" is parsed as XML into the literal "<b>". The expected names show
    // it as text, so the page must not treat it as markup. The file holds 7 positions: 2 waypoints
    // and 2 + 3 track points.
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\">\n"
           "<wpt lat=\"22.5413\" lon=\"113.9511\"><name>起 &lt;b&gt;</name></wpt>\n"
           "<wpt lat=\"22.5398\" lon=\"113.9603\"><name>乙</name></wpt>\n"
           "<trk><name>t</name><trkseg><trkpt lat=\"22.5413\" lon=\"113.9511\"/>"
           "<trkpt lat=\"22.5441\" lon=\"113.9562\"/></trkseg>\n"
           "<trkseg><trkpt lat=\"22.5420\" lon=\"113.9570\"/><trkpt lat=\"22.5410\" "
           "lon=\"113.9590\"/><trkpt lat=\"22.5398\" lon=\"113.9603\"/></trkseg></trk>\n"
           "</gpx>\n";
}

// Google Earth's recorded track.
QByteArray gxTrack() {
    // Three timed coordinates, space-separated and with an altitude, at the same places as kTrack.
    // The drawn first position is therefore kTrack's first.
    return "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
           "xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Placemark><gx:Track>\n"
           "<when>2026-12-17T10:00:00Z</when><when>2026-12-17T10:00:01Z</when>"
           "<when>2026-12-17T10:00:02Z</when>\n<gx:coord>113.9511 22.5413 10</gx:coord>\n"
           "<gx:coord>113.9562 22.5441 11</gx:coord>\n<gx:coord>113.9603 22.5398 12</gx:coord>\n"
           "</gx:Track></Placemark></kml>\n";
}

} // namespace

// Every test builds its own window through FormDriver. Only the fixture directory and the map
// script server are shared across tests.
class TrackDropTest : public QObject {
    Q_OBJECT
private slots:
    // The server must be running before any test asks it for an address. /bmap.js is answered with
    // the fixture script that records the overlays the page adds.
    void initTestCase() {
        webtest::allowSoftwareWebGl();
        QVERIFY(dir_.isValid());
        QVERIFY(mapScripts_.start());
        mapScripts_.route("/bmap.js",
                          {200, "application/javascript; charset=utf-8",
                           webtest::fileBytes(CORLUNE_FIXTURES "/bmap-standin.js"), false});
    }

    // With no page open, a drop opens the map page (offline here) and draws the file on it.
    void planeDrawsTheFile_data() {
        // Each row names a format that `fixture` knows, and the row's format is also the dropped
        // file's extension.
        QTest::addColumn<QString>("format");
        QTest::newRow("GPX") << "gpx";
        QTest::newRow("KML") << "kml";
        QTest::newRow("GeoJSON") << "geojson";
        QTest::newRow("CSV") << "csv";
        QTest::newRow("NMEA") << "nmea";
        QTest::newRow("pairs without a header, blanks between") << "txt";
    }
    // Drops the three-point track over the locate fields of a window with no page yet. The test
    // then checks the drawn track, its ends, the fit, the summary line and the status message.
    void planeDrawsTheFile() {
        QFETCH(QString, format);
        const QString path = write("walk." + format, fixture(format, kTrack));
        FormDriver driver;
        QVERIFY(driver.exposed());
        // No view exists before the drop, so the drop itself has to open the page.
        QVERIFY(!driver.view());
        dropOn(driver, {QUrl::fromLocalFile(path)}, fieldsPoint(driver));
        // Waits until a page exists and its file layer reports all three positions.
        WEBTEST_TRY_VERIFY(driver.page() && fileTrackLength(driver.page()) == kTrack.size());
        QWebEnginePage* page = driver.page();
        QCOMPARE(webtest::pageState(page), QStringLiteral("offline"));

        // Expected pixels come from the BD-09 of each WGS-84 point. The page must therefore draw
        // the converted positions, not the file's own numbers, to within half a pixel.
        const PlaneDrawing d = planeDrawing(page);
        QCOMPARE(d.track.size(), kTrack.size());
        QVERIFY(d.startShown && d.endShown);
        const QPointF first = d.pixelOf(bd09(kTrack.front()));
        const QPointF last = d.pixelOf(bd09(kTrack.back()));
        QVERIFY2(near(d.start, first, 0.5), qPrintable(shown(d.start) + " " + shown(first)));
        QVERIFY2(near(d.end, last, 0.5), qPrintable(shown(d.end) + " " + shown(last)));
        for (qsizetype i = 0; i < kTrack.size(); ++i) {
            const QPointF want = d.pixelOf(bd09(kTrack[i]));
            QVERIFY2(near(d.track[i], want, 0.5), qPrintable(shown(d.track[i]) + shown(want)));
            // Fitted: every point on the plane, none at its very edge.
            QVERIFY2(want.x() > 10 && want.x() < d.size.width() - 10 && want.y() > 10 &&
                         want.y() < d.size.height() - 10,
                     qPrintable(shown(want)));
        }
        // Fitted, not merely on the plane: the track spans most of one of its sides.
        const double spanX = std::abs(last.x() - first.x()), spanY = std::abs(first.y() - last.y());
        // Only the first and last points are measured. One of their spans must exceed a third of
        // that plane side, which rules out a track shrunk into the middle.
        QVERIFY(spanX > d.size.width() / 3 || spanY > d.size.height() / 3);

        // The summary must name the dropped file and its count of 3.
        const QString line = webtest::text(page, "fileSummary");
        QVERIFY2(line.contains("walk." + format) && line.contains(QStringLiteral("3 个点")),
                 qPrintable(line));
        // Assumes the window has a status bar; a missing one would crash here rather than fail.
        QVERIFY(driver.form().findChild<QStatusBar*>()->currentMessage().contains(
            QStringLiteral("已显示轨迹文件")));
    }

    // A drop over the map itself reaches the window too: the page stays the map and draws it.
    void dropOverTheMapIsTheWindows() {
        // Locating a position first opens the map page, so the drop below lands on an existing
        // view.
        FormDriver driver;
        QVERIFY(driver.exposed());
        QVERIFY(
            driver.locate(QStringLiteral("车1"), QStringLiteral("113.9"), QStringLiteral("22.5")));
        QTRY_COMPARE(webtest::pageState(driver.page()), QStringLiteral("offline"));
        // The address is kept so the drop can be shown not to navigate the view.
        const QUrl mapAddress = driver.page()->url();
        QWidget* view = webtest::inputWidget(driver.view());
        // The centre of the view's input widget, mapped into the form's coordinates, because
        // dropOn expects window coordinates.
        const QPoint overMap = view->mapTo(&driver.form(), view->rect().center());
        dropOn(driver, {QUrl::fromLocalFile(write("over.gpx", fixture("gpx", kTrack)))}, overMap);
        QTRY_COMPARE(fileTrackLength(driver.page()), int(kTrack.size()));
        // An unchanged address shows the drop was handled by the window and the page stayed the
        // map.
        QCOMPARE(driver.page()->url(), mapAddress);
    }

    // The online map: one polyline of the file, a marker at each end, the view set to hold the
    // track; a second file replaces the first.
    void onlineMapDrawsTheFile() {
        // Giving a map script address and a key makes the page load the served script and reach
        // the "online" state.
        auto settings = defaultSettings();
        settings.mapScriptUrl = mapScripts_.url("/bmap.js?v=4.0").toString();
        settings.mapAccessKey = QStringLiteral("test-browser-key");
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(
            driver.locate(QStringLiteral("车2"), QStringLiteral("113.9"), QStringLiteral("22.5")));
        QWebEnginePage* page = driver.page();
        // Loading the online map gets a longer, 20-second wait.
        QTRY_COMPARE_WITH_TIMEOUT(webtest::pageState(page), QStringLiteral("online"), 20000);

        dropOn(driver, {QUrl::fromLocalFile(write("one.kml", fixture("kml", kTrack)))},
               fieldsPoint(driver));
        QTRY_COMPARE(fileTrackLength(page), int(kTrack.size()));
        // Returns five fields joined by "|": the number of kept polylines, their points, each end
        // marker with its label, the viewport's points, and the centre. Recorded marker 0 is
        // skipped, as in kOnlineShapes.
        const QString drawing = QStringLiteral(R"JS((function () {
            var r = window.bmapStandIn.record;
            function p(x) { return x.lng.toFixed(6) + ',' + x.lat.toFixed(6); }
            var lines = r.polylines.filter(function (l) { return !l.removed; });
            var ends = r.markers.slice(1).filter(function (m) { return !m.removed; });
            return [lines.length, lines.map(function (l) { return l.points.map(p).join(' '); }),
                    ends.map(function (m) { return p(m.point) + ' ' + m.element.textContent; })
                        .join(' '),
                    r.viewport ? r.viewport.map(p).join(' ') : '', p(r.centre)].join('|');
        })())JS");
        // With one kept polyline, its points array holds a single string, so no extra separator
        // appears.
        QStringList parts = js(page, drawing).split('|');
        QCOMPARE(parts.size(), 5);
        // Formats with six decimals to compare exactly against the script's toFixed(6) strings.
        auto pair = [](const QPointF& p) {
            return QString::number(p.x(), 'f', 6) + "," + QString::number(p.y(), 'f', 6);
        };
        QStringList path;
        for (const auto& p : kTrack)
            path << pair(bd09(p));
        QCOMPARE(parts[0], QStringLiteral("1"));
        QCOMPARE(parts[1], path.join(' '));
        QCOMPARE(parts[2],
                 path.front() + QStringLiteral(" 起点 ") + path.back() + QStringLiteral(" 终点"));
        // The viewport must have been given exactly the track's BD-09 points.
        QCOMPARE(parts[3], path.join(' '));
        // The stand-in centres the view on the bounds it was given, as setViewport does.
        QVERIFY(parts[4] != QStringLiteral("113.900000,22.500000"));

        // A second file: the first one's overlays go.
        const Track other{{114.05, 22.55}, {114.06, 22.56}};
        // The CSV's points lie elsewhere, so its line and its ends are easy to tell from the
        // KML's.
        dropOn(driver, {QUrl::fromLocalFile(write("two.csv", fixture("csv", other)))},
               fieldsPoint(driver));
        QTRY_COMPARE(fileTrackLength(page), int(other.size()));
        // Waits for the line itself to change, since the count alone could match before the
        // overlays are replaced.
        WEBTEST_TRY_VERIFY(js(page, drawing).split('|').value(1) ==
                           pair(bd09(other[0])) + " " + pair(bd09(other[1])));
        parts = js(page, drawing).split('|');
        QCOMPARE(parts[0], QStringLiteral("1"));
        // Exactly one start marker remains, so the first file's end markers were removed.
        QCOMPARE(parts[2].count(QStringLiteral("起点")), 1);
    }

    // Each shape drawn as itself on both planes: points as markers with their names, each line
    // and segment apart, a polygon with its hole open; the first position where the file puts it.
    void shapesDrawnApart_data() {
        // One row per file and per plane, with the expected position count and shape summary.
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("positions");
        QTest::addColumn<QString>("plane");
        // The expected marker of the first point shape or, with no point shapes, of the track's
        // start.
        QTest::addColumn<QPointF>("first"); // WGS-84 of the first point shape, or of the track
        // One point named 井口, one 3-point line, and one polygon of 2 rings.
        const QString kml = QStringLiteral("points:1|names:井口|lines:3|polygons:2");
        // Each GPX segment becomes its own line, of 2 and 3 points, and the polygons field stays
        // empty.
        const QString gpx = QStringLiteral("points:2|names:起 <b>,乙|lines:2,3|polygons:");
        // The track is a line only, with no point shapes.
        const QString gx = QStringLiteral("points:0|names:|lines:3|polygons:");
        // The same three files run on the plane and then on the online map.
        for (const bool online : {false, true}) {
            const char* where = online ? "online map: " : "plane: ";
            QTest::newRow(QByteArray(where).append("KML point, line, polygon with a hole"))
                << online << "shapes.kml" << kmlShapes() << 14 << kml << QPointF(113.9511, 22.5413);
            QTest::newRow(QByteArray(where).append("GPX waypoints, track of two segments"))
                << online << "walk.gpx" << gpxShapes() << 7 << gpx << QPointF(113.9511, 22.5413);
            QTest::newRow(QByteArray(where).append("KML gx:Track"))
                << online << "earth.kml" << gxTrack() << 3 << gx << kTrack.front();
        }
    }
    // Draws the row's file on the chosen plane. It compares the shape summary, then where the
    // first point shape or track start was put.
    void shapesDrawnApart() {
        QFETCH(bool, online);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, positions);
        QFETCH(QString, plane);
        QFETCH(QPointF, first);
        auto settings = defaultSettings();
        if (online) {
            settings.mapScriptUrl = mapScripts_.url("/bmap.js?v=4.0").toString();
            settings.mapAccessKey = QStringLiteral("test-browser-key");
        }
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(
            driver.locate(QStringLiteral("车3"), QStringLiteral("113.9"), QStringLiteral("22.5")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE_WITH_TIMEOUT(webtest::pageState(page),
                                  online ? QStringLiteral("online") : QStringLiteral("offline"),
                                  20000);
        dropOn(driver, {QUrl::fromLocalFile(write(name, content))}, fieldsPoint(driver));
        // Large files are not involved, but the wait uses the shared load timeout since the online
        // page may still be settling.
        QTRY_COMPARE_WITH_TIMEOUT(fileTrackLength(page), positions, webtest::kLoadTimeoutMs);
        if (!online) {
            QCOMPARE(js(page, kPlaneShapes), plane);
            const QPointF want = planeDrawing(page).pixelOf(bd09(first));
            // Uses the first point marker or, when there is none (the gx:Track row), the start
            // marker.
            const QString at = js(page, R"JS((function () {
                var e = document.querySelector('#fileShapes .file-point') ||
                        document.getElementById('fileStart');
                return /translate\(([-\d.e]+),([-\d.e]+)\)/.exec(e.getAttribute('transform'))
                    .slice(1).join(',');
            })())JS");
            // Takes the two numbers of "x,y" apart.
            const QPointF got(at.section(',', 0, 0).toDouble(), at.section(',', 1, 1).toDouble());
            QVERIFY2(near(got, want, 0.5), qPrintable(shown(got) + " " + shown(want)));
        } else {
            // Each polygon's rings are drawn as lines too.
            const int rings = plane.section("polygons:", 1).split(',', Qt::SkipEmptyParts).isEmpty()
                                  ? 0
                                  : plane.section("polygons:", 1).toInt();
            // The online summary carries an extra outlines field that the plane's does not have.
            QCOMPARE(js(page, kOnlineShapes), plane + "|outlines:" + QString::number(rings));
            // Skips recorded marker 0 and removed markers. For the gx:Track row there are no point
            // shapes, so this is the start marker.
            const QString at = js(page, R"JS((function () {
                var r = window.bmapStandIn.record;
                var m = r.markers.slice(1).filter(function (m) { return !m.removed; })[0];
                return m.point.lng.toFixed(6) + ',' + m.point.lat.toFixed(6);
            })())JS");
            // The map is given BD-09, so the file's WGS-84 first position is converted before
            // comparing.
            const QPointF want = bd09(first);
            QCOMPARE(at,
                     QString::number(want.x(), 'f', 6) + "," + QString::number(want.y(), 'f', 6));
        }
    }

    // What the window cannot take says so, in its language, and opens no page.
    void refusedDrops_data() {
        // `what` picks the kind of URL list to drop, and `says` is text the dialog must contain.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("says");
        QTest::newRow("several files") << "two" << QStringLiteral("一次只能拖入一个文件");
        QTest::newRow("a folder") << "folder" << QStringLiteral("拖入的是文件夹");
        QTest::newRow("not on this machine") << "remote" << QStringLiteral("只能拖入本机上的文件");
        // Any file that is not a known position file is refused by name.
        QTest::newRow("not a position file") << "png" << QStringLiteral("不支持的文件：photo.png");
        // The workbook is recognised from its content and gets an extra line on how to convert it.
        QTest::newRow("an Excel workbook")
            << "xlsx"
            << QStringLiteral("不支持的文件：book.xlsx\n这是 Excel 工作簿：请在 Excel 中另存为 "
                              "CSV（UTF-8）后再拖入。");
        // The control byte is shown as its escape, not put into the dialog.
        QTest::newRow("binary data under a CSV's name")
            << "binary"
            << QStringLiteral(
                   "不支持的文件：dump.csv\n这是二进制数据，不是文本（偏移 3 处的字节 \\x1b）。");
    }
    // Builds one bad drop per row and checks the warning dialog it brings. It also checks that no
    // page opened.
    void refusedDrops() {
        QFETCH(QString, what);
        QFETCH(QString, says);
        QList<QUrl> urls;
        if (what == "two")
            urls = {QUrl::fromLocalFile(write("a.gpx", fixture("gpx", kTrack))),
                    QUrl::fromLocalFile(write("b.gpx", fixture("gpx", kTrack)))};
        else if (what == "folder")
            urls = {QUrl::fromLocalFile(dir_.path())};
        else if (what == "remote")
            urls = {QUrl("https://example.com/track.gpx")};
        else if (what == "xlsx")
            urls = {QUrl::fromLocalFile(
                write("book.xlsx", QByteArray("PK\x03\x04\x14\0\x06\0[Content_Types].xml", 27)))};
        else if (what == "binary")
            urls = {QUrl::fromLocalFile(write("dump.csv", QByteArray("lng\x1b[2J,lat\n1,2\n")))};
        else
            urls = {
                QUrl::fromLocalFile(write("photo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)))};
        // Each row gets a fresh window, so earlier drops cannot leave a page open.
        const Dialog said = dialogOfDrop(urls);
        QVERIFY2(said.text.contains(says), qPrintable(said.text));
        // Refusals are warnings, while unreadable files below are critical errors.
        QCOMPARE(said.icon, QMessageBox::Warning);
        QVERIFY(!said.pageOpened);
    }

    // A file that cannot be read: the failure report with the reader's FILE:LINE: reason.
    void unreadableFileGetsTheReport_data() {
        // `reason` is the text expected right after the path and its colon.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // after "PATH:"
        QTest::newRow("CSV with a latitude that is no number")
            << "bad.csv" << QByteArray("lng,lat\n113.9,22.5\n113.9,22,5\n113.9,x\n")
            << R"(4: latitude is not a number: "x")";
        QTest::newRow("GPX point without its longitude")
            << "bad.gpx"
            << QByteArray("<gpx>\n<trkpt lat=\"22.5\" lon=\"113.9\"/>\n<trkpt lat=\"1\"/>\n</gpx>")
            << QStringLiteral("3: a point without lon: ");
        QTest::newRow("NMEA line with a wrong checksum")
            << "bad.nmea"
            << nmeaEpoch(0, kTrack[0]) +
                   "$GNRMC,120011.00,A,2232.47800,N,11357.06600,E,0.1,,161226,,,A*00\r\n"
            << "2: ";
        QTest::newRow("a position outside the range")
            << "far.csv" << QByteArray("lng,lat\n190,22.5\n") << "2: ";
    }
    // The report must begin with the full path, so the reader's FILE part is the dropped path
    // itself.
    void unreadableFileGetsTheReport() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = write(name, content);
        const Dialog said = dialogOfDrop({QUrl::fromLocalFile(path)});
        QVERIFY2(said.text.startsWith(path + ":" + reason), qPrintable(said.text));
        QCOMPARE(said.icon, QMessageBox::Critical);
        QVERIFY(!said.pageOpened);
    }

private:
    struct Dialog {
        QString text; // empty: none came
        // Stays NoIcon when no dialog was seen.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Read only after the dialog is closed or the wait has run out.
        bool pageOpened = false;
    };
    // Drops `urls` on a fresh window and closes the dialog that it brings.
    static Dialog dialogOfDrop(const QList<QUrl>& urls) {
        // An unexposed window returns an empty Dialog, which fails every text check.
        Dialog said;
        FormDriver driver;
        if (!driver.exposed())
            return said;
        // The closer is set up before the drop, so a dialog opened during the drop's handling is
        // caught and closed.
        ModalCloser closer([&](QMessageBox* box) {
            said.text = box->text();
            said.icon = box->icon();
        });
        dropOn(driver, urls, fieldsPoint(driver));
        // Polls every 20 ms until the dialog is seen or the load timeout passes.
        QDeadlineTimer deadline(webtest::kLoadTimeoutMs);
        while (!closer.seen() && !deadline.hasExpired())
            QTest::qWait(20);
        said.pageOpened = driver.view() != nullptr;
        return said;
    }

    // Writes into the shared temporary directory and returns the file's path. Tests use distinct
    // names or overwrite the same fixture.
    QString write(const QString& name, const QByteArray& content) {
        return writeFixture(dir_, name, content);
    }

    // Over the locate fields, well away from the map.
    static QPoint fieldsPoint(FormDriver& driver) {
        // The centre of the Edit6 field in form coordinates, a spot where the map view cannot take
        // the drop.
        QWidget* field = driver.field("Edit6");
        return field->mapTo(&driver.form(), field->rect().center());
    }

    // A drag of `urls` into the window at `at` (the window's coordinates) and the drop there,
    // through the window's own routing of drag events to the widget under the point.
    static void dropOn(FormDriver& driver, const QList<QUrl>& urls, QPoint at) {
        // The MIME data lives on the stack. The sends below are synchronous, so it outlives every
        // event.
        QMimeData data;
        data.setUrls(urls);
        // Sending to the QWindow, not a widget, lets Qt route each event to the widget under `at`
        // as a real drag would.
        QWindow* window = driver.form().windowHandle();
        // Enter, move and drop are sent in that order, since a widget only gets the drop after it
        // has accepted the drag.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window, &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
    }

    // Holds every fixture written by the tests and is removed with the test object.
    QTemporaryDir dir_;
    // Serves the map script for the online tests; started in initTestCase.
    MapScriptServer mapScripts_;
};

// Builds the test's main function for this class.
CORLUNE_TEST_MAIN(TrackDropTest)
#include "tst_track_drop.moc"
