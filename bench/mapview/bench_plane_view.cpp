// The offline plane's zoom and pan with a long track, in the running window: a dropped file's
// line of 100,000 points (a walk of about 20 km) and a live track of 10,000, then a wheel step
// (alternately in and out, 30 steps each way) or a pan step of 6 pixels in every animation frame,
// as a wheel or a drag gives them. Each frame is measured twice: the page's redraw (the time of
// the page's own animation callbacks in the frame) and the frame itself (from one frame's start to
// the next, with the frame rate unlimited, so that it is the work of the frame, not the display's
// pace: script, style, layout, paint and raster of the software GL).
//
//   bench_plane_view [frames]      (needs a display; default 120 frames of each)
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

// Runs `frames` frames of the page's own loop; `step` is a script run at the start of each
// (it is given the frame's number k), the plane's redraw follows it in the next frame.
QString framesScript(int frames, const char* step) {
    return QStringLiteral(R"JS((function () {
        window.benchResult = null;
        function done(result) {
            window.requestAnimationFrame = window.benchFrame;
            window.benchResult = result;
        }
        // The page's own animation callbacks, timed one by one: the redraw of each frame.
        var work = 0;
        window.benchFrame = window.benchFrame || window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = function (callback) {
            return window.benchFrame(function (ts) {
                var t0 = performance.now();
                callback(ts);
                work += performance.now() - t0;
            });
        };
        var plane = document.getElementById('plane'), box = plane.getBoundingClientRect();
        var x = box.left + box.width * 0.6, y = box.top + box.height * 0.4;
        var redraw = [], frame = [], last = 0, k = 0;
        function tick(ts) {
            if (k > 0) {
                redraw.push(work);
                frame.push(ts - last);
            }
            work = 0;
            last = ts;
            if (k === %1) {
                var sorted = function (a) { return a.slice().sort(function (p, q) { return p - q; }); };
                var r = sorted(redraw), f = sorted(frame);
                var at = function (a, p) { return a[Math.min(a.length - 1, Math.floor(p * a.length))]; };
                done([at(r, 0.5), at(r, 0.95), r[r.length - 1], at(f, 0.5), at(f, 0.95),
                      f[f.length - 1], plane.getAttribute('data-degrees-per-pixel'),
                      plane.getAttribute('data-centre')]);
                return;
            }
            %2;
            ++k;
            window.benchFrame(tick);
        }
        window.benchFrame(tick);
        return true;
    })())JS")
        .arg(frames)
        .arg(QLatin1String(step));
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
    std::printf("%s: redraw median %.2f ms, p95 %.2f ms, max %.2f ms; frame median %.2f ms, "
                "p95 %.2f ms, max %.2f ms (view %s deg/px at %s)\n",
                what, r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble(),
                r.value(3).toDouble(), r.value(4).toDouble(), r.value(5).toDouble(),
                qPrintable(r.value(6).toString()), qPrintable(r.value(7).toString()));
}

} // namespace

int main(int argc, char* argv[]) {
    // The frames as fast as the page can make them: the display's pace would hide the work.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            flags.append(" --disable-gpu-vsync --disable-frame-rate-limit").trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, atoi(argv[1])) : 120;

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
    wait(1000);
    std::printf("file track %d points, live track %s points\n", drawn,
                qPrintable(run(page, "String(window.corluneFeed.trackLength())").toString()));

    // The same frames with nothing changed: the floor that the machine and the engine set.
    report("still (nothing changed)", measure(page, framesScript(frames, "0")));
    const QString wheel = framesScript(
        2 * (frames / 2),
        "plane.dispatchEvent(new WheelEvent('wheel', { deltaY: (Math.floor(k / 30) % 2 ? 60 : -60),"
        " clientX: x, clientY: y, bubbles: true, cancelable: true }))");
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
        framesScript(frames, "plane.dispatchEvent(new PointerEvent('pointermove', { pointerId: 1,"
                             " clientX: benchPan.x + (k % 60 < 30 ? k % 30 : 30 - k % 30) * 6,"
                             " clientY: benchPan.y - (k % 60 < 30 ? k % 30 : 30 - k % 30) * 3,"
                             " bubbles: true, pointerType: 'mouse', isPrimary: true }))");
    report("pan (one step a frame)", measure(page, pan));
    return 0;
}
