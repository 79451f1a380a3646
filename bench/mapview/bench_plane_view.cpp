// The offline plane's zoom and pan with a long track, in the running window: a dropped file's
// line of 100,000 points (a walk of about 20 km) and a live track of 10,000, then a wheel step
// (alternately in and out, 30 steps each way) or a pan step of 6 pixels in every animation frame,
// as a wheel or a drag gives them. Each frame is measured three ways:
//  - the redraw: the time of the page's own animation callbacks in the frame;
//  - the main thread's frame: from the frame's first callback until the engine has done the
//    frame's style, layout and paint (a message posted at the frame's end runs then): the work
//    of the frame on the page's thread, whatever the display's pace;
//  - the frame interval, from one frame's start to the next. The engine's frames keep the
//    display's pace (about 16.7 ms here, as the still frames show); a frame whose raster and
//    composition on the software GL did not fit in one interval shows as one of twice that or
//    more, counted as late (over 1.5 times the still frames' median).
//
// With the walk, the terminals' markers (50 by default) stand over its area, moved with the view.
//
//   bench_plane_view [frames] [terminals]   (needs a display; default 120 frames of each, 50)
#include "../feed/FeedBench.h"
#include "Settings.h"
#include "Unit1.h"
#include "WebBrowserHost.h"

#include "FeedPageScript.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

using feedbench::run;
using feedbench::wait;

// Runs `frames` frames of the page's own loop; `step` is a script run at the end of each
// (it is given the frame's number k), the plane's redraw follows it in the next frame. `late`
// is the interval past which a frame counts as late (0: none counted).
QString framesScript(int frames, const char* step, double late = 0) {
    return QStringLiteral(R"JS((function () {
        window.benchResult = null;
        function done(result) {
            window.requestAnimationFrame = window.benchFrame;
            window.benchResult = result;
        }
        // The page's own animation callbacks, timed one by one: the redraw of each frame; the
        // first of them starts the frame's time on the main thread.
        var work = 0, start = 0;
        window.benchFrame = window.benchFrame || window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = function (callback) {
            return window.benchFrame(function (ts) {
                var t0 = performance.now();
                if (!start)
                    start = t0;
                callback(ts);
                work += performance.now() - t0;
            });
        };
        // A message posted in a frame's callback is taken once the frame's style, layout and
        // paint are done.
        var channel = new MessageChannel(), frameStart = 0;
        var plane = document.getElementById('plane'), box = plane.getBoundingClientRect();
        var x = box.left + box.width * 0.6, y = box.top + box.height * 0.4;
        var redraw = [], main = [], frame = [], last = 0, k = 0;
        channel.port1.onmessage = function () { main.push(performance.now() - frameStart); };
        function tick(ts) {
            var now = performance.now();
            if (k > 0) {
                redraw.push(work);
                frame.push(ts - last);
            }
            frameStart = start || now;
            work = 0;
            start = 0;
            last = ts;
            if (k === %1) {
                var sorted = function (a) { return a.slice().sort(function (p, q) { return p - q; }); };
                var r = sorted(redraw), f = sorted(frame), m = sorted(main.slice(1));
                var at = function (a, p) { return a[Math.min(a.length - 1, Math.floor(p * a.length))]; };
                var late = %3 > 0 ? f.filter(function (v) { return v > %3; }).length : 0;
                done([at(r, 0.5), at(r, 0.95), r[r.length - 1], at(m, 0.5), at(m, 0.95),
                      m[m.length - 1], at(f, 0.5), at(f, 0.95), f[f.length - 1], late, f.length,
                      plane.getAttribute('data-degrees-per-pixel'),
                      plane.getAttribute('data-centre')]);
                return;
            }
            %2;
            ++k;
            channel.port2.postMessage(0);
            window.benchFrame(tick);
        }
        window.benchFrame(tick);
        return true;
    })())JS")
        .arg(frames)
        .arg(QLatin1String(step))
        .arg(late);
}

// The frames' figures once the page's loop has run them.
QVariantList measure(QWebEnginePage* page, const QString& frames) {
    run(page, frames);
    QVariant result;
    while ((result = run(page, "window.benchResult")).isNull())
        wait(100);
    return result.toList();
}

void report(const char* what, const QVariantList& r) {
    std::printf("%s: redraw median %.2f ms, p95 %.2f ms, max %.2f ms; main thread per frame "
                "median %.2f ms, p95 %.2f ms, max %.2f ms; frame interval median %.2f ms, p95 "
                "%.2f ms, max %.2f ms, late %d of %d (view %s deg/px at %s)\n",
                what, r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble(),
                r.value(3).toDouble(), r.value(4).toDouble(), r.value(5).toDouble(),
                r.value(6).toDouble(), r.value(7).toDouble(), r.value(8).toDouble(),
                r.value(9).toInt(), r.value(10).toInt(), qPrintable(r.value(11).toString()),
                qPrintable(r.value(12).toString()));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, atoi(argv[1])) : 120;
    const int terminals = argc > 2 ? std::max(0, atoi(argv[2])) : 50;

    TForm1 form(corlune::defaultSettings());
    feedbench::showWindow(form);
    QWebEnginePage* page = feedbench::openPlane(form);

    // A walk of 100,000 steps of about 20 cm, with a drift, so that the line fills the plane.
    corlune::FileShape line;
    line.rings.resize(1);
    std::mt19937 random(27);
    std::normal_distribution<double> step(0, 2e-6);
    double lng = 113.95, lat = 22.54;
    for (int i = 0; i < 100000; ++i) {
        lng += step(random) + 1e-6;
        lat += step(random) + 4e-7;
        line.rings[0].emplace_back(lng, lat);
    }
    const int drawn =
        run(page, corlune::trackFileScript(QStringLiteral("walk.gpx"), {line})).toInt();
    run(page, R"JS((function () {
        var pts = [];
        for (var i = 0; i < 10000; ++i) pts.push([113.95 + i * 1e-5, 22.54 + i * 4e-6]);
        return window.corluneFeed.setTrack({ points: pts, next: pts.length });
    })())JS");
    // With `terminals` JT/T 808 terminals' markers on the plane, spread over the walk's area,
    // which the gesture's frames move with the view.
    run(page, QStringLiteral(R"JS((function () {
        var rows = [];
        for (var i = 0; i < %1; ++i)
            rows.push(['9' + i, 'B' + i, true, Date.now(), 1, 0, 1000, 1000, 1000, '',
                       113.95 + (i % 10) * 0.01, 22.54 + Math.floor(i / 10) * 0.004, true]);
        return window.corluneFleet.update({ now: Date.now(), device: '', rows: rows });
    })())JS")
                  .arg(terminals));
    wait(1000);
    std::printf("file track %d points, live track %s points, %s terminals\n", drawn,
                qPrintable(run(page, "String(window.corluneFeed.trackLength())").toString()),
                qPrintable(run(page, "String(window.corluneFleet.count())").toString()));

    // The same frames with nothing changed: the floor that the machine and the engine set, and
    // the display's interval.
    const auto still = measure(page, framesScript(frames, "0"));
    report("still (nothing changed)", still);
    const double late = 1.5 * still.value(6).toDouble();
    const QString wheel = framesScript(
        2 * (frames / 2),
        "plane.dispatchEvent(new WheelEvent('wheel', { deltaY: (Math.floor(k / 30) % 2 ? 60 : -60),"
        " clientX: x, clientY: y, bubbles: true, cancelable: true }))",
        late);
    report("zoom (one wheel step a frame)", measure(page, wheel));
    run(page, "document.getElementById('planeFit').click()");
    wait(500);
    report("zoom after fit", measure(page, wheel));

    // A drag of the background: the mouse's pointer, pressed once, moved a step each frame.
    run(page, R"JS((function () {
        var plane = document.getElementById('plane'), box = plane.getBoundingClientRect();
        window.benchPan = { x: box.left + 30, y: box.top + box.height - 30 };
        plane.dispatchEvent(new PointerEvent('pointerdown', { pointerId: 1, button: 0,
            clientX: benchPan.x, clientY: benchPan.y, bubbles: true, cancelable: true,
            pointerType: 'mouse', isPrimary: true }));
        return true;
    })())JS");
    const QString pan =
        framesScript(frames,
                     "plane.dispatchEvent(new PointerEvent('pointermove', { pointerId: 1,"
                     " clientX: benchPan.x + (k % 60 < 30 ? k % 30 : 30 - k % 30) * 6,"
                     " clientY: benchPan.y - (k % 60 < 30 ? k % 30 : 30 - k % 30) * 3,"
                     " bubbles: true, pointerType: 'mouse', isPrimary: true }))",
                     late);
    report("pan (one step a frame)", measure(page, pan));
    return 0;
}
