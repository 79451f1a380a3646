// The map page as a receiver tester uses it, in the real window and a real view: the offline
// plane zoomed with the wheel about the pointer, panned by a drag of its background and fitted
// again; the sky plot and signal bars of a real receiver's log replayed; the track parted where
// the fixes stopped; the console of the lines received. Screenshots go to $CORLUNE_SHOTS when set.
#include "FeedPageScript.h"
#include "FormDriver.h"
#include "NmeaEpochs.h"
#include "NmeaSentence.h"
#include "TestMain.h"

#include <QFile>
#include <QSet>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWheelEvent>

#include <cmath>

using namespace corlune;

namespace {

QVariant js(QWebEnginePage* page, const QString& script) {
    return webtest::value(page, script, QWebEngineScript::MainWorld);
}

void shoot(FormDriver& driver, const char* name) {
    const auto folder = qEnvironmentVariable("CORLUNE_SHOTS");
    if (!folder.isEmpty())
        driver.form().grab().save(folder + QLatin1Char('/') + QLatin1String(name) + ".png");
}

// Each "PDOP p · VDOP v" the log's GSA sentences give, as the line writes it. The line stands
// at whichever epoch the replay has reached, and the receiver's dilutions change from one to the
// next, so the line's pair must be one of these, both from one sentence.
QSet<QString> dilutionPairsOf(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> pairs;
    while (!file.atEnd()) {
        const auto fields = QString::fromLatin1(file.readLine()).split(QLatin1Char(','));
        if (fields.size() < 18 || !fields[0].endsWith(QLatin1String("GSA")))
            continue;
        pairs.insert(QStringLiteral("PDOP %1 · VDOP %2")
                         .arg(QString::number(fields[15].toDouble(), 'f', 1),
                              QString::number(fields[17].toDouble(), 'f', 1)));
    }
    return pairs;
}

// What the plane shows: its scale in degrees per pixel and the degrees under a point of the
// view, read from the drawing's own description of its view.
struct PlaneView {
    double scale = 0;
    double lng = 0;
    double lat = 0;
};
PlaneView planeAt(QWebEnginePage* page, QPoint at) {
    const auto list = js(page, QStringLiteral(R"JS((function () {
        var plane = document.getElementById('plane'), box = plane.getBoundingClientRect();
        var c = plane.getAttribute('data-centre').split(',').map(Number);
        var s = Number(plane.getAttribute('data-degrees-per-pixel'));
        return [s, c[0] + (%1 - box.left - box.width / 2) * s,
                c[1] - (%2 - box.top - box.height / 2) * s];
    })())JS")
                                   .arg(at.x())
                                   .arg(at.y()))
                          .toList();
    return {list.value(0).toDouble(), list.value(1).toDouble(), list.value(2).toDouble()};
}

// Notches of a mouse wheel (120 eighths of a degree each), away from the user (zooming in)
// for `notches` above 0. Each is sent once the page has drawn the one before, since the engine
// folds wheel events that come faster into one; once the plane is as far in or out as it zooms,
// the rest are left out. False if a notch did not zoom.
bool wheel(QWebEngineView* view, QPoint at, int notches) {
    QWidget* target = webtest::inputWidget(view);
    QTest::mouseMove(target, at);
    const auto plane = [&](const char* attribute) {
        return js(view->page(), QStringLiteral("document.getElementById('plane')"
                                               ".getAttribute('%1')")
                                    .arg(QLatin1String(attribute)))
            .toString();
    };
    const QString limit = notches > 0 ? QStringLiteral("in") : QStringLiteral("out");
    for (int i = 0; i < std::abs(notches); ++i) {
        if (plane("data-zoom-limit") == limit)
            return true;
        const auto before = plane("data-degrees-per-pixel");
        // A busy engine may drop an input event that comes before its view is ready for it:
        // a notch that has not zoomed after 10 s is sent again, three times at most.
        bool zoomed = false;
        for (int attempt = 0; attempt < 3 && !zoomed; ++attempt) {
            QWheelEvent event(at, target->mapToGlobal(at), QPoint(),
                              QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(target, &event);
            zoomed =
                webtest::waitFor([&] { return plane("data-degrees-per-pixel") != before; }, 10000);
        }
        if (!zoomed) {
            qWarning("notch %d of %d did not zoom from %s", i + 1, notches, qPrintable(before));
            return false;
        }
    }
    return true;
}

// No two of the grid's labels and the scale's text cover each other.
bool labelsApart(QWebEnginePage* page) {
    return js(page, QStringLiteral(R"JS((function () {
        var boxes = Array.from(document.querySelectorAll('#plane .axis-label, #gridScale'),
                               function (e) { return e.getBoundingClientRect(); });
        for (var i = 0; i < boxes.length; ++i)
            for (var k = i + 1; k < boxes.length; ++k) {
                var a = boxes[i], b = boxes[k];
                if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
                    return false;
            }
        return boxes.length > 2;
    })())JS"))
        .toBool();
}

// The grid's labels that do not name the line they stand by, as the plane's view has it: a
// longitude 3 pixels right of its line at the bottom, a latitude 3 pixels above its line at the
// left edge; and the lines that stand where the view has none. Empty when the grid is right.
QStringList gridFaults(QWebEnginePage* page) {
    return js(page, QStringLiteral(R"JS((function () {
        var plane = document.getElementById('plane'), box = plane.getBoundingClientRect();
        var c = plane.getAttribute('data-centre').split(',').map(Number);
        var s = Number(plane.getAttribute('data-degrees-per-pixel'));
        var xOf = function (lng) { return box.width / 2 + (lng - c[0]) / s; };
        var yOf = function (lat) { return box.height / 2 - (lat - c[1]) / s; };
        var faults = [], xs = [], ys = [];
        document.querySelectorAll('#plane .grid').forEach(function (line) {
            var x1 = Number(line.getAttribute('x1')), y1 = Number(line.getAttribute('y1'));
            if (x1 === Number(line.getAttribute('x2')))
                xs.push(x1);
            else
                ys.push(y1);
        });
        var near = function (list, v) {
            return list.some(function (w) { return Math.abs(w - v) < 0.5; });
        };
        document.querySelectorAll('#plane .axis-label').forEach(function (label) {
            var text = label.textContent, value = parseFloat(text);
            var x = Number(label.getAttribute('x')), y = Number(label.getAttribute('y'));
            var line = /[EW]$/.test(text) ? xOf(text.endsWith('W') ? -value : value)
                                          : yOf(text.endsWith('S') ? -value : value);
            var ok = /[EW]$/.test(text) ? Math.abs(x - 3 - line) < 0.5 && near(xs, line)
                                        : Math.abs(y + 3 - line) < 0.5 && near(ys, line);
            if (!ok)
                faults.push(text + ' at ' + x + ',' + y + ' for a line at ' + line);
        });
        xs.concat(ys).forEach(function (v, i) {
            if (v < -0.5 || v > (i < xs.length ? box.width : box.height) + 0.5)
                faults.push('a line at ' + v + ' beyond the plane');
        });
        return faults;
    })())JS"))
        .toStringList();
}

// Whether the device's marker is drawn: its display, and its dot's box within the plane.
QString markerShown(QWebEnginePage* page) {
    return js(page, QStringLiteral("(function () { var m = document.getElementById('marker');"
                                   " var p = document.getElementById('plane')"
                                   ".getBoundingClientRect(), d = m.querySelector('.marker-dot')"
                                   ".getBoundingClientRect(); return m.getAttribute('display')"
                                   " + ' ' + (d.width > 0 && d.left >= p.left && d.right <="
                                   " p.right && d.top >= p.top && d.bottom <= p.bottom); })()"))
        .toString();
}

// What the page's sky plot and bars show once its worker drew the newest sky (the canvases
// are the worker's), kept as `window.drawn` for the checks below; false when no drawing came.
bool readDrawing(QWebEnginePage* page) {
    js(page, "window.drawn = null; window.corluneFeed.drawing().then(function (d) {"
             " window.drawn = d; }); true");
    return webtest::waitFor([&] { return js(page, "window.drawn !== null").toBool(); });
}

// What a drawing shows, for the checks of the sky and the bars: `pixels(image)` gives the
// colour at a point in CSS pixels, `near` compares one with a system's colour (a mark's edges
// are smoothed), `strays` names the first pixel in a saturated colour (the systems' colours;
// the rings, scales and figures are grey) that `belongs` does not claim.
constexpr const char* kCanvasHelpers = R"JS(
    var COLOURS = { gps: [30, 111, 217], beidou: [215, 38, 30], glonass: [46, 157, 74],
                    galileo: [224, 138, 0], qzss: [142, 68, 173], navic: [121, 85, 72],
                    other: [136, 136, 136] };
    var ratio = window.devicePixelRatio || 1;
    function pixels(image) {
        var data = image.data;
        return function (x, y) {
            var i = (Math.floor(y * ratio) * image.width + Math.floor(x * ratio)) * 4;
            return [data[i], data[i + 1], data[i + 2], data[i + 3]];
        };
    }
    function near(p, colour, alpha) {
        return Math.abs(p[0] - colour[0]) < 60 && Math.abs(p[1] - colour[1]) < 60 &&
               Math.abs(p[2] - colour[2]) < 60 && Math.abs(p[3] - alpha) < 40;
    }
    function strays(image, belongs) {
        var data = image.data;
        for (var i = 0; i < data.length; i += 4) {
            var high = Math.max(data[i], data[i + 1], data[i + 2]);
            var low = Math.min(data[i], data[i + 1], data[i + 2]);
            var x = (i / 4 % image.width + 0.5) / ratio;
            var y = (Math.floor(i / 4 / image.width) + 0.5) / ratio;
            if (data[i + 3] > 60 && high - low > 60 && !belongs(x, y))
                return x.toFixed(1) + ',' + y.toFixed(1);
        }
        return '';
    })JS";

// The sky plot as drawn: [the marks drawn wrong, the satellites with a place, the first stray
// pixel, the marks that others hide, the marks seen]. Each satellite is drawn where it stands:
// r = 100 (90 - el) / 90 pixels from the plot's middle, north up, east right; its ring in its
// system's colour, filled with it when used, white when not, seen where no other satellite's
// mark may cover it. And nothing else is in a system's colour: no mark left of one gone or moved.
QVariantList skyDrawn(QWebEnginePage* page) {
    if (!readDrawing(page))
        return {QStringLiteral("no drawing came")};
    return js(page, QStringLiteral(R"JS((function () {
        %1
        var canvas = window.drawn.images.skyPlot, wrong = [], hidden = 0, seen = [];
        var at = pixels(canvas);
        var sats = window.drawn.sky.filter(function (s) {
            return s.elevation !== null && s.azimuth !== null;
        }).map(function (s) {
            var r = 100 * (90 - s.elevation) / 90, a = s.azimuth * Math.PI / 180;
            return { s: s, x: 112 + r * Math.sin(a), y: 112 - r * Math.cos(a) };
        });
        sats.forEach(function (p) {
            function clear(dx, dy) {
                return sats.every(function (o) {
                    return o === p || Math.hypot(p.x + dx - o.x, p.y + dy - o.y) > 7.5;
                });
            }
            // The ring across its top, foot and sides; the fill above and below the number.
            var colour = COLOURS[p.s.system], ring = [], fill = [];
            [[0, -1], [0, 1], [-1, 0], [1, 0]].forEach(function (d) {
                if (clear(6 * d[0], 6 * d[1]))
                    ring.push([5, 6, 7].some(function (r) {
                        return near(at(p.x + r * d[0], p.y + r * d[1]), colour, 255);
                    }));
            });
            [[0, -4], [0, 4.5]].forEach(function (d) {
                if (clear(d[0], d[1]))
                    fill.push(near(at(p.x + d[0], p.y + d[1]),
                                   p.s.used ? colour : [255, 255, 255], 255));
            });
            if (ring.length === 0 || fill.length === 0)
                return ++hidden;
            seen.push(p.s.system + ':' + p.s.id);
            if (ring.indexOf(false) >= 0 || fill.indexOf(false) >= 0)
                wrong.push(p.s.system + ':' + p.s.id + ' at ' + p.x.toFixed(1) + ',' +
                           p.y.toFixed(1));
        });
        var stray = strays(canvas, function (x, y) {
            return sats.some(function (p) { return Math.hypot(x - p.x, y - p.y) < 8; });
        });
        return [wrong.join(' '), sats.length, stray, hidden, seen.join(' ')];
    })())JS")
                        .arg(QLatin1String(kCanvasHelpers)))
        .toList();
}

// The bars as drawn: [the bars drawn wrong, the bars drawn, the first stray pixel]. Each bar is
// as tall as its C/N0 (55 dB-Hz is full, 32 pixels), at the place the page gives it, in its
// system's colour, faded where unused; none for an untracked satellite, and nothing in a
// system's colour outside the bars.
QVariantList barsDrawn(QWebEnginePage* page) {
    if (!readDrawing(page))
        return {QStringLiteral("no drawing came")};
    return js(page, QStringLiteral(R"JS((function () {
        %1
        var canvas = window.drawn.images.signalBars, wrong = [], drawn = [];
        var at = pixels(canvas), places = window.drawn.bars;
        window.drawn.sky.forEach(function (s) {
            var key = s.system + ':' + s.id, place = places[key];
            if (!place)
                return wrong.push(key + ' has no place');
            if (s.snr === null) {
                if (at(place.x + 5, place.base - 1)[3] !== 0)
                    wrong.push(key + ' untracked but drawn');
                return;
            }
            var h = Math.min(1, s.snr / 55) * 32, colour = COLOURS[s.system];
            var alpha = s.used ? 255 : 89;
            if (!near(at(place.x + 5, place.base - 1), colour, alpha) ||
                (h >= 3 && !near(at(place.x + 5, place.base - h + 1), colour, alpha)))
                wrong.push(key + ' ' + s.snr);
            drawn.push([place.x, place.base - h, place.base]);
        });
        var stray = strays(canvas, function (x, y) {
            return drawn.some(function (d) {
                return x >= d[0] && x < d[0] + 10 && y >= d[1] - 0.5 && y < d[2]; });
        });
        return [wrong.join(' '), drawn.length, stray];
    })())JS")
                        .arg(QLatin1String(kCanvasHelpers)))
        .toList();
}

constexpr double kLat = nmeatest::kStartLatitude;
constexpr double kLon = nmeatest::kStartLongitude;

// An epoch at `second`, `eastMetres` east of the start, with or without a fix.
QByteArray epoch(int second, double eastMetres, bool fix = true) {
    return nmeatest::rmcAndGga(nmeatest::timeInMinute("1201", second), kLat,
                               kLon + eastMetres / nmeatest::kMetresPerDegreeEast, fix);
}

// The window shown and "车1" located on the plane (no key is set, so the page is offline).
bool openPlane(FormDriver& driver) {
    return driver.exposed() &&
           driver.locate(QStringLiteral("车1"), QStringLiteral("113.95"),
                         QStringLiteral("22.54")) &&
           webtest::waitFor([&] { return webtest::pageState(driver.page()) == "offline"; });
}

} // namespace

class ReceiverPageTest : public QObject {
    Q_OBJECT
private slots:
    void planeZoomsPansAndFits() {
        FormDriver driver;
        QVERIFY(openPlane(driver));
        QWebEnginePage* page = driver.page();
        // A dropped file's line, about 1 km across, fitted to the plane.
        FileShape line;
        for (int i = 0; i <= 200; ++i)
            line.rings.resize(1), line.rings[0].emplace_back(113.95 + i * 5e-5, 22.54 + i * 2e-5);
        QCOMPARE(js(page, trackFileScript(QStringLiteral("a.gpx"), {line})).toInt(), 201);
        const auto box = js(page, "(function () { var r = document.getElementById('plane')"
                                  ".getBoundingClientRect(); return [r.left, r.top, r.width,"
                                  " r.height]; })()")
                             .toList();
        const QPoint topLeft(box[0].toInt(), box[1].toInt());
        const QSize size(box[2].toInt(), box[3].toInt());
        QTRY_VERIFY(planeAt(page, topLeft).scale > 0);
        const PlaneView fitted =
            planeAt(page, topLeft + QPoint(size.width() / 2, size.height() / 2));
        QVERIFY(labelsApart(page));

        // The wheel zooms about the pointer: what was under it stays under it.
        const QPoint pointer = topLeft + QPoint(size.width() * 3 / 4, size.height() / 3);
        const PlaneView before = planeAt(page, pointer);
        QVERIFY(wheel(driver.view(), pointer, 3));
        QTRY_VERIFY(planeAt(page, pointer).scale < before.scale / 1.5);
        PlaneView after = planeAt(page, pointer);
        QVERIFY2(std::abs(after.lng - before.lng) < 2 * before.scale &&
                     std::abs(after.lat - before.lat) < 2 * before.scale,
                 qPrintable(QStringLiteral("%1,%2 became %3,%4")
                                .arg(before.lng, 0, 'f', 8)
                                .arg(before.lat, 0, 'f', 8)
                                .arg(after.lng, 0, 'f', 8)
                                .arg(after.lat, 0, 'f', 8)));

        // Down to centimetres a grid step, the labels with the decimals that tell them apart.
        QVERIFY(wheel(driver.view(), pointer, 60));
        QTRY_VERIFY(js(page, "document.getElementById('gridScale').textContent")
                        .toString()
                        .endsWith(QStringLiteral(" cm")));
        const auto labels = js(page, "Array.from(document.querySelectorAll('#plane .axis-label'),"
                                     " function (e) { return e.textContent; })")
                                .toStringList();
        QVERIFY(!labels.isEmpty());
        for (const auto& label : labels)
            QVERIFY2(label.section(QLatin1Char('.'), 1).length() >= 8, qPrintable(label));
        QVERIFY(labelsApart(page));
        after = planeAt(page, pointer);
        QVERIFY(std::abs(after.lng - before.lng) < 2 * before.scale);
        shoot(driver, "plane-centimetres");
        // And out to kilometres.
        QVERIFY(wheel(driver.view(), pointer, -70));
        QTRY_VERIFY(js(page, "document.getElementById('gridScale').textContent")
                        .toString()
                        .endsWith(QStringLiteral(" km")));
        QVERIFY(labelsApart(page));

        // A drag of the background pans: the view follows the pointer.
        const QPoint from = topLeft + QPoint(size.width() / 4, size.height() * 3 / 4);
        const PlaneView grabbed = planeAt(page, from);
        webtest::drag(driver.view(), from, from + QPoint(120, -60));
        QTRY_VERIFY(std::abs(planeAt(page, from + QPoint(120, -60)).lng - grabbed.lng) <
                    2 * grabbed.scale);
        QVERIFY(std::abs(planeAt(page, from + QPoint(120, -60)).lat - grabbed.lat) <
                2 * grabbed.scale);

        // "适合轨迹" brings the file back as it was fitted; so does F after another move.
        const auto button = webtest::centreOf(page, QStringLiteral("#planeFit"));
        QVERIFY(button);
        webtest::click(driver.view(), *button);
        const QPoint middle = topLeft + QPoint(size.width() / 2, size.height() / 2);
        QTRY_VERIFY(std::abs(planeAt(page, middle).scale - fitted.scale) < fitted.scale * 1e-6);
        QVERIFY(std::abs(planeAt(page, middle).lng - fitted.lng) < fitted.scale);
        QVERIFY(wheel(driver.view(), pointer, 4));
        QTRY_VERIFY(planeAt(page, middle).scale < fitted.scale / 2);
        QTest::keyClick(webtest::inputWidget(driver.view()), Qt::Key_F);
        QTRY_VERIFY(std::abs(planeAt(page, middle).scale - fitted.scale) < fitted.scale * 1e-6);

        // The marker is still dragged, not the plane, and its new place is published.
        auto marker = webtest::centreOf(page, QStringLiteral("#marker .marker-dot"));
        QVERIFY(marker);
        QVERIFY(wheel(driver.view(), *marker + QPoint(0, 22), 2));
        marker = webtest::centreOf(page, QStringLiteral("#marker .marker-dot"));
        QVERIFY(marker);
        const PlaneView still = planeAt(page, middle);
        const QPoint dropAt = *marker + QPoint(-80, 40);
        webtest::drag(driver.view(), *marker, dropAt);
        QTRY_VERIFY(!webtest::text(page, "jingdutemp").isEmpty());
        QCOMPARE(planeAt(page, middle).lng, still.lng);
        // The dot stands 22 pixels above the marker's point.
        const PlaneView dropped = planeAt(page, dropAt + QPoint(0, 22));
        QVERIFY(std::abs(webtest::text(page, "jingdutemp").toDouble() - dropped.lng) <
                3 * still.scale + 1e-6);
        QVERIFY(std::abs(webtest::text(page, "weidutemp").toDouble() - dropped.lat) <
                3 * still.scale + 1e-6);
    }

    // The terminals' markers stand where they are in the plane's view: once the list under the
    // plane has made it shorter (the plane is laid out again for it), and as the wheel zooms
    // it; one that the zoom puts beyond the plane's edges is not drawn until it comes back.
    void terminalsFollowTheView() {
        FormDriver driver;
        QVERIFY(openPlane(driver));
        QWebEnginePage* page = driver.page();
        // Two terminals, 2 and 150 pixels east of the plane's middle as it opens.
        js(page, "window.corluneFleet.update({ now: Date.now(), device: '', rows: ["
                 "['A1', '粤B1', true, Date.now(), 1, 0, 1000, 1000, 1000, '', 113.9502, 22.54,"
                 " true], ['B2', '粤B2', true, Date.now(), 1, 0, 1000, 1000, 1000, '', 113.965,"
                 " 22.54, true]] }); true");
        // Each marker's display, and where a shown one stands off its place in the view.
        const auto markers = [&] {
            return js(page, QStringLiteral(R"JS((function () {
                var plane = document.getElementById('plane'), box = plane.getBoundingClientRect();
                var c = plane.getAttribute('data-centre').split(',').map(Number);
                var s = Number(plane.getAttribute('data-degrees-per-pixel'));
                var at = { A1: 113.9502, B2: 113.965 };
                var marks = document.querySelectorAll('#fleet g');
                return Array.prototype.map.call(marks, function (g) {
                    var n = g.getAttribute('data-number'), x = box.width / 2 + (at[n] - c[0]) / s;
                    var t = /translate\(([-\d.e]+),([-\d.e]+)\)/.exec(g.getAttribute('transform'));
                    var y = box.height / 2 - (22.54 - c[1]) / s;
                    var off = t && (Math.abs(Number(t[1]) - x) > 0.5 ||
                                    Math.abs(Number(t[2]) - y) > 0.5);
                    return n + ' ' + g.getAttribute('display') +
                           (g.getAttribute('display') === 'inline' && off ? ' misplaced' : '');
                }).join(', ');
            })())JS"))
                .toString();
        };
        QTRY_COMPARE(markers(), QStringLiteral("A1 inline, B2 inline"));
        const auto box = js(page, "(function () { var r = document.getElementById('plane')"
                                  ".getBoundingClientRect(); return [r.left + r.width / 2,"
                                  " r.top + r.height / 2]; })()")
                             .toList();
        const QPoint middle(box[0].toInt(), box[1].toInt());
        wheel(driver.view(), middle, 8);
        QTRY_COMPARE(markers(), QStringLiteral("A1 inline, B2 none"));
        wheel(driver.view(), middle, -8);
        QTRY_COMPARE(markers(), QStringLiteral("A1 inline, B2 inline"));
    }

    // After every zoom and pan the grid's labels name the lines they stand by, though their
    // lines and labels are kept from frame to frame; the marker is not drawn while the view
    // has left it, and is drawn again where it stands once the view comes back to it.
    void planeGridAndMarkerFollowTheView() {
        FormDriver driver;
        QVERIFY(openPlane(driver));
        QWebEnginePage* page = driver.page();
        const auto box = js(page, "(function () { var r = document.getElementById('plane')"
                                  ".getBoundingClientRect(); return [r.left, r.top, r.width,"
                                  " r.height]; })()")
                             .toList();
        const QPoint topLeft(box[0].toInt(), box[1].toInt());
        const QSize size(box[2].toInt(), box[3].toInt());
        QTRY_VERIFY(planeAt(page, topLeft).scale > 0);
        QCOMPARE(gridFaults(page), QStringList());
        QCOMPARE(markerShown(page), QStringLiteral("inline true"));

        // Zoomed in far from the marker, through several steps of the grid: the marker is left
        // behind, the grid's labels are those of the view that the zoom ended at.
        const QPoint corner = topLeft + QPoint(size.width() - 40, 40);
        QVERIFY(wheel(driver.view(), corner, 12));
        QTRY_COMPARE(markerShown(page), QStringLiteral("none false"));
        QTRY_COMPARE(js(page, "document.getElementById('planeTracks').style.transform"),
                     QVariant(QString()));
        QCOMPARE(gridFaults(page), QStringList());
        QVERIFY(labelsApart(page));
        shoot(driver, "plane-zoomed-away");

        // A drag: the labels follow it.
        const QPoint from = topLeft + QPoint(size.width() / 2, size.height() / 2);
        webtest::drag(driver.view(), from, from + QPoint(-150, 70));
        QTRY_COMPARE(js(page, "document.getElementById('planeTracks').style.transform"),
                     QVariant(QString()));
        QCOMPARE(gridFaults(page), QStringList());

        // Out again and back to the marker with F: it is drawn where it stands.
        QVERIFY(wheel(driver.view(), corner, -12));
        QTest::keyClick(webtest::inputWidget(driver.view()), Qt::Key_F);
        QTRY_COMPARE(markerShown(page), QStringLiteral("inline true"));
        // The dot stands 22 pixels above the marker's point, the device's given place, once the
        // wheel's last steps and the fit have been drawn (the marker may show before the fit).
        const auto atGivenPlace = [&] {
            const auto dot = webtest::centreOf(page, QStringLiteral("#marker .marker-dot"));
            if (!dot)
                return false;
            const PlaneView at = planeAt(page, *dot + QPoint(0, 22));
            return std::abs(at.lng - 113.95) < 3 * at.scale &&
                   std::abs(at.lat - 22.54) < 3 * at.scale;
        };
        QTRY_VERIFY(atGivenPlace());
        QTRY_COMPARE(js(page, "document.getElementById('planeTracks').style.transform"),
                     QVariant(QString()));
        QCOMPARE(gridFaults(page), QStringList());
        QCOMPARE(markerShown(page), QStringLiteral("inline true"));
    }

    // The F9P log replayed: the sky plot has each satellite of its GSV at its elevation and
    // azimuth, filled where its GSA uses it; the bars its C/N0; the line the receiver's
    // dilutions, altitude and GST deviations; the console its last lines, bounded.
    void skyPlotAndSignalsOfAReplayedLog() {
        auto settings = defaultSettings();
        settings.deviceFeed =
            QStringLiteral("nmea-file:" CORLUNE_FORMATS_FIXTURES "/ublox-zed-f9p-nmea.log?speed=4");
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(driver.locate(QStringLiteral("F9P"), QStringLiteral("170.5"),
                              QStringLiteral("-45.87")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE(webtest::pageState(page), QStringLiteral("offline"));
        const auto count = [&](const char* filter) {
            return js(page, QStringLiteral("window.corluneFeed.sky().filter(function (s) {"
                                           " return %1; }).length")
                                .arg(QLatin1String(filter)))
                .toInt();
        };
        QTRY_VERIFY_WITH_TIMEOUT(count("s.system === 'beidou' && s.used") >= 6, 30000);
        QCOMPARE(count("s.system === 'gps'"), 12);
        QCOMPARE(count("s.system === 'beidou'"), 10);
        QCOMPARE(count("s.system === 'glonass'"), 10);
        QCOMPARE(count("s.system === 'galileo'"), 9);
        QVERIFY(count("s.system === 'gps' && s.used") >= 6);
        // GPS 21, high in the south-west and used; GPS 5, low in the east, in no GSA.
        const auto gps21 = js(page, "JSON.stringify(window.corluneFeed.sky().filter(function (s) {"
                                    " return s.system === 'gps' && s.id === 21; })[0])")
                               .toString();
        QVERIFY2(gps21.contains(QStringLiteral("\"used\":true")), qPrintable(gps21));
        QVERIFY(count("s.system === 'gps' && s.id === 5 && !s.used && s.azimuth === 110") == 1);
        // Each satellite drawn where it stands, GPS 21 and GPS 5 among those seen whole; each
        // bar as its C/N0.
        const auto sky = skyDrawn(page);
        QVERIFY2(sky.value(0).toString().isEmpty(), qPrintable(sky.value(0).toString()));
        QVERIFY(sky.value(1).toInt() > 15);
        QCOMPARE(sky.value(2).toString(), QString());
        QVERIFY2(sky.value(3).toInt() < 3, qPrintable(sky.value(3).toString()));
        const auto seen = sky.value(4).toString().split(QLatin1Char(' '));
        QVERIFY(seen.contains(QStringLiteral("gps:21")) && seen.contains(QStringLiteral("gps:5")));
        const auto bars = barsDrawn(page);
        QVERIFY2(bars.value(0).toString().isEmpty(), qPrintable(bars.value(0).toString()));
        QVERIFY(bars.value(1).toInt() > 15);
        QCOMPARE(bars.value(2).toString(), QString());

        QTRY_VERIFY(webtest::text(page, "feedSummary").contains(QStringLiteral("σ 纬 2.30 m")));
        const auto summary = webtest::text(page, "feedSummary");
        for (const char* part : {"海拔 14.", "速度 0.", "北斗 6/10"})
            QVERIFY2(summary.contains(QString::fromUtf8(part)), qPrintable(summary));
        const auto pairs =
            dilutionPairsOf(QStringLiteral(CORLUNE_FORMATS_FIXTURES "/ublox-zed-f9p-nmea.log"));
        QVERIFY(pairs.size() > 1);
        const QRegularExpression shownPair(QStringLiteral("PDOP \\d+\\.\\d · VDOP \\d+\\.\\d"));
        const auto shown = shownPair.match(summary).captured();
        QVERIFY2(pairs.contains(shown), qPrintable(summary));

        // The console: collapsed at first, its lines kept all the same and bounded.
        QTRY_VERIFY(js(page, "window.corluneFeed.console().length").toInt() == 100);
        QCOMPARE(js(page, "document.getElementById('consolePanel').open").toBool(), false);
        QVERIFY(js(page, "window.corluneFeed.console().every(function (l) {"
                         " return l.verdict === 'good' && l.text.charAt(0) === '$'; })")
                    .toBool());
        js(page, "document.getElementById('consolePanel').open = true");
        QTRY_VERIFY(js(page, "document.getElementById('consoleLines').textContent")
                        .toString()
                        .contains(QStringLiteral("$GNGGA")));
        // Opened, it shows the lines kept, each with its verdict, and follows the newest as
        // the replay goes on: the last line stands in the box's view. The lines that came
        // since the page's last frame are kept but not yet shown; those shown before them are
        // the box's last, and the box as long as what is kept.
        const auto consoleShown = [&](bool another) {
            return js(page, QStringLiteral(R"JS((function () {
                // The box's view: within its borders, above its scroll bar.
                var element = document.getElementById('consoleLines');
                var rect = element.getBoundingClientRect();
                var box = { top: rect.top + element.clientTop,
                            bottom: rect.top + element.clientTop + element.clientHeight };
                var lines = document.querySelectorAll('#consoleLines > * > *');
                var kept = window.corluneFeed.console();
                var shown = kept.length - window.corluneFeed.consoleWaiting();
                if (lines.length !== kept.length || shown <= 0)
                    return 'shown ' + lines.length + ' of ' + kept.length + ', ' + shown +
                           ' of them drawn';
                for (var i = 0; i < shown; ++i) {
                    var line = lines[lines.length - shown + i];
                    if (line.textContent !== '✓ ' + kept[i].text || line.title !== '校验正确')
                        return 'line ' + i + ': ' + line.textContent;
                }
                var last = lines[lines.length - 1], at = last.getBoundingClientRect();
                if (%1 && window.lastShownLine === last)
                    return 'the same last line';
                if (!(at.top >= box.top && at.bottom <= box.bottom + 1))
                    return 'last line at ' + at.top + '-' + at.bottom + ', box ' + box.top + '-' +
                           box.bottom;
                return 'ok';
            })())JS")
                                .arg(QLatin1String(another ? "true" : "false")))
                .toString();
        };
        QTRY_COMPARE(consoleShown(false), QStringLiteral("ok"));
        // Newer lines come and are shown: the box's last line is another.
        js(page, "(function () { var shown = document.querySelectorAll('#consoleLines > * > *');"
                 " window.lastShownLine = shown[shown.length - 1]; return true; })()");
        QTRY_COMPARE(consoleShown(true), QStringLiteral("ok"));
        QTest::qWait(500);
        shoot(driver, "sky-and-console");
    }

    // A new sky is drawn only where it changed (a mark moved, came, went or was taken into the
    // fix; a bar's C/N0 or its use): the plot and the bars show each new sky whole, with nothing
    // left of the one before, also where a moved mark overlaps one that stayed.
    void skyAndBarsDrawnAgainWhereTheyChanged() {
        FormDriver driver;
        QVERIFY(openPlane(driver));
        QWebEnginePage* page = driver.page();
        // [system, id, elevation, azimuth, C/N0, used]; GPS 3 and 北斗 3 overlap.
        const char* skies[] = {
            "[['gps',1,30,40,40,true],['gps',2,60,100,38,true],['gps',3,20,200,35,false],"
            "['gps',4,45,300,30,false],['beidou',1,70,10,42,true],['beidou',2,15,80,25,true],"
            "['beidou',3,21,202,33,true],['beidou',4,50,250,28,false],"
            "['glonass',1,35,140,36,true],['galileo',1,55,330,31,true]]",
            // GPS 1 moved, GPS 3 moved over 北斗 3, GPS 4 taken into the fix, 北斗 2 gone,
            // Galileo 2 come: the bars' rows change too.
            "[['gps',1,36,40,40,true],['gps',2,60,100,38,true],['gps',3,22,199,35,false],"
            "['gps',4,45,300,30,true],['beidou',1,70,10,42,true],"
            "['beidou',3,21,202,33,true],['beidou',4,50,250,28,false],"
            "['glonass',1,35,140,36,true],['galileo',1,55,330,31,true],"
            "['galileo',2,10,170,22,false]]",
            // The same satellites: GPS 2 fainter, 北斗 1 untracked, 北斗 4 used, GPS 1 moved by
            // less than a pixel.
            "[['gps',1,36.2,40,40,true],['gps',2,60,100,20,true],['gps',3,22,199,35,false],"
            "['gps',4,45,300,30,true],['beidou',1,70,10,null,true],"
            "['beidou',3,21,202,33,true],['beidou',4,50,250,28,true],"
            "['glonass',1,35,140,36,true],['galileo',1,55,330,31,true],"
            "['galileo',2,10,170,22,false]]",
        };
        for (const char* sky : skies) {
            const auto expected = QStringLiteral("JSON.stringify(%1.map(function (s) {"
                                                 " return [s[0], s[1], s[4]]; }))")
                                      .arg(QLatin1String(sky));
            js(page, QStringLiteral("window.corluneFeed.update({ hasFix: false, points: [],"
                                    " summary: '', status: '', sky: %1 }); true")
                         .arg(QLatin1String(sky)));
            QTRY_COMPARE(js(page, "JSON.stringify(window.corluneFeed.sky().map(function (s) {"
                                  " return [s.system, s.id, s.snr]; }))"),
                         js(page, expected));
            const auto drawn = skyDrawn(page);
            QVERIFY2(drawn.value(0).toString().isEmpty(), qPrintable(drawn.value(0).toString()));
            QCOMPARE(drawn.value(1).toInt(), 10);
            QVERIFY2(drawn.value(2).toString().isEmpty(), qPrintable(drawn.value(2).toString()));
            QVERIFY2(drawn.value(3).toInt() <= 2, qPrintable(drawn.value(4).toString()));
            const auto bars = barsDrawn(page);
            QVERIFY2(bars.value(0).toString().isEmpty(), qPrintable(bars.value(0).toString()));
            QVERIFY2(bars.value(2).toString().isEmpty(), qPrintable(bars.value(2).toString()));
        }
    }

    // An engine that cannot start the sky's drawing: the panel says so, and the rest of the
    // update (the device's line) still comes.
    void skyThatCannotBeDrawnSaysSo() {
        FormDriver driver;
        QVERIFY(openPlane(driver));
        QWebEnginePage* page = driver.page();
        js(page, "window.Worker = function () { throw new Error('没有工作线程'); };"
                 " window.corluneFeed.update({ hasFix: false, points: [], summary: '无定位',"
                 " status: '', sky: [['gps',1,30,40,40,true]] }); true");
        QCOMPARE(webtest::text(page, "skyLegend"),
                 QStringLiteral("无法绘制卫星天空图和信号强度（没有工作线程）"));
        QCOMPARE(js(page, "document.getElementById('skyPanel').hidden").toBool(), false);
        QVERIFY2(webtest::text(page, "feedSummary").contains(QStringLiteral("无定位")),
                 qPrintable(webtest::text(page, "feedSummary")));
        QCOMPARE(js(page, "window.corluneFeed.sky().length").toInt(), 1);
    }

    // Once the page is open, its line says the feed's state; the status line does not keep what
    // it said before the page (it went stale: "已连接 …，等待数据" while the fixes came), and a
    // message of another's stays.
    void statusLineLeavesTheFeedToThePage() {
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress::LocalHost, 0));
        auto settings = defaultSettings();
        const QString source = QStringLiteral("tcp://127.0.0.1:%1").arg(receiver.serverPort());
        settings.deviceFeed = source;
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        auto* bar = driver.form().findChild<QStatusBar*>("StatusBar1");
        QVERIFY(bar);
        QTRY_VERIFY(receiver.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(receiver.nextPendingConnection());
        QTRY_COMPARE(bar->currentMessage(),
                     "实时设备 已连接 " + source + "，等待数据（已收 0 字节）");
        QVERIFY(driver.locate(QStringLiteral("车3"), QStringLiteral("113.95"),
                              QStringLiteral("22.54")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE(webtest::pageState(page), QStringLiteral("offline"));
        peer->write(epoch(0, 0));
        peer->write(epoch(1, 30));
        const QString length = QStringLiteral("window.corluneFeed.trackLength()");
        QTRY_COMPARE(js(page, length).toInt(), 2);
        QTRY_COMPARE(bar->currentMessage(), QString());
        bar->showMessage(QStringLiteral("别的消息"));
        peer->write(epoch(2, 60));
        QTRY_COMPARE(js(page, length).toInt(), 3);
        QCOMPARE(bar->currentMessage(), QStringLiteral("别的消息"));
    }

    // The fixes stop twice: a no-fix epoch, then the receiver goes away and comes back. The
    // track is three lines, not one across the jumps; a line with a wrong checksum is shown so.
    void trackPartsWhereTheFixesStopped() {
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress::LocalHost, 0));
        auto settings = defaultSettings();
        settings.deviceFeed = QStringLiteral("tcp://127.0.0.1:%1").arg(receiver.serverPort());
        FormDriver driver(settings);
        QVERIFY(driver.exposed());
        QVERIFY(driver.locate(QStringLiteral("车2"), QStringLiteral("113.95"),
                              QStringLiteral("22.54")));
        QWebEnginePage* page = driver.page();
        QTRY_COMPARE(webtest::pageState(page), QStringLiteral("offline"));
        QTRY_VERIFY(receiver.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(receiver.nextPendingConnection());
        for (int s = 0; s < 3; ++s)
            peer->write(epoch(s, s * 30.0));
        peer->write(epoch(3, 0, false));
        for (int s = 4; s < 7; ++s)
            peer->write(epoch(s, 300 + s * 30.0));
        peer->write("$GNGGA,120107.00,2232.47800,N,11357.06600,E,1,09,0.8,30.0,M,-3.1,M,,*00\r\n");
        const QString runs = QStringLiteral("window.corluneFeed.trackRuns().join(' ')");
        QTRY_COMPARE(js(page, runs).toString(), QStringLiteral("3 3"));
        QTRY_VERIFY(js(page, "window.corluneFeed.console().some(function (l) {"
                             " return l.verdict === 'checksum' && l.text.indexOf('*00') > 0; })")
                        .toBool());
        peer->close();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingConnections(), 20000);
        peer.reset(receiver.nextPendingConnection());
        for (int s = 10; s < 12; ++s)
            peer->write(epoch(s, 900 + s * 30.0));
        QTRY_COMPARE(js(page, runs).toString(), QStringLiteral("3 3 2"));
        // On the plane: a polyline a run, the last one the growing #track.
        const auto drawn = js(page, "[document.querySelectorAll('#trackRuns polyline').length,"
                                    " document.getElementById('track').points.numberOfItems]"
                                    ".join(' ')")
                               .toString();
        QCOMPARE(drawn, QStringLiteral("2 2"));
        js(page, "document.getElementById('consolePanel').open = true");
        QTest::qWait(300);
        shoot(driver, "track-gaps");
    }
};

CORLUNE_TEST_MAIN(ReceiverPageTest)
#include "tst_receiver_page.moc"
