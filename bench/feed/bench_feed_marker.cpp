// The live device's cost, end to end in the running window on the offline plane:
//  - latency: an epoch written to a pseudo-terminal (the serial port) at 10 Hz until the page's
//    marker has moved, as the page's own clock sees the move (Date.now(), the same clock as
//    this program's QDateTime::currentMSecsSinceEpoch) — median and 95th percentile;
//  - UI-thread time per fix: this thread's CPU time over the run, less the same span idle; with
//    the window hidden (the tool's own code alone), shown without a page (plus the toolkit's
//    repaint of the changed fields), and with the page (plus drawing the page's new frame);
//  - page time of one update with a full track of 10,000 points (median of 200), and of one
//    that also brings a changed sky and a received line, with the page's frame that shows the
//    line, with the console closed and open; the rendering that the frame leaves to the engine
//    (style and layout), forced and timed at the end of the frame; and the sky's drawing, which
//    the page's worker does beside the page's thread, as the worker's own clock times it.
// The rule that keeps the page's figures honest: what an update leaves to later is timed where
// it is done. The page shows the console in its next animation frame, so every animation
// callback it asks for is timed with the update that asked (the bench wraps the page's
// requestAnimationFrame), and so is the engine's rendering after them; a page that put its work
// off to a timer or an idle callback on its own thread would escape these figures, and must not.
//
//   bench_feed_marker [fixes]      (needs a display; default 300 fixes, 30 s)
#include "FeedBench.h"
#include "Unit1.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using feedbench::epoch;
using feedbench::percentile;
using feedbench::run;
using feedbench::wait;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int fixes = argc > 1 ? std::max(10, atoi(argv[1])) : 300;

    feedbench::PtyWindow window;
    if (!window.ok())
        return 1;
    const feedbench::Pty& pty = window.pty();
    TForm1& form = window.form();
    // The span idle, then the fixes without a page open. First with the window hidden, so that
    // nothing is painted: what the tool's own code costs (reading, the reader, the engine, the
    // fields); then shown, which adds the toolkit's repaint of the changed fields.
    wait(500);
    const double idleStart = threadCpuMs();
    wait(fixes * 100);
    const double idleMs = threadCpuMs() - idleStart;
    int epochAt = 100000;
    auto perFix = [&]() -> double {
        const double start = threadCpuMs();
        for (int i = 1; i <= fixes; ++i) {
            if (!pty.write(epoch(++epochAt)))
                return -1;
            wait(100);
        }
        return (threadCpuMs() - start - idleMs) / fixes;
    };
    std::printf("UI-thread CPU per fix, window hidden (the tool's own share): %.3f ms\n", perFix());
    feedbench::showWindow(form);
    wait(500);
    std::printf("UI-thread CPU per fix without a page open: %.3f ms\n", perFix());

    QWebEnginePage* page = feedbench::openPlane(form);
    // Let the first fix re-centre the plane before measuring.
    pty.write(epoch(0));
    wait(1000);
    // The page notes when its marker moves, by its own clock (the plane is new since the
    // first fix centred it).
    run(page,
        "window.benchMoves = []; window.benchLast = ''; new MutationObserver(function () {"
        "var t = document.getElementById('marker').getAttribute('transform');"
        "if (t !== window.benchLast) { window.benchLast = t; window.benchMoves.push(Date.now()); }"
        "}).observe(document.getElementById('marker'),"
        "{ attributes: true, attributeFilter: ['transform'] }); true");

    std::vector<qint64> written;
    const double busyStart = threadCpuMs();
    for (int i = 1; i <= fixes; ++i) {
        const auto bytes = epoch(i);
        written.push_back(QDateTime::currentMSecsSinceEpoch());
        if (!pty.write(bytes))
            return 1;
        wait(100);
    }
    wait(500);
    const double busyMs = threadCpuMs() - busyStart - 500.0 * idleMs / (fixes * 100.0);

    const auto moves = run(page, "window.benchMoves").toList();
    std::vector<double> latency;
    for (std::size_t i = 0; i < written.size() && i < std::size_t(moves.size()); ++i)
        latency.push_back(double(moves[qsizetype(i)].toLongLong() - written[i]));
    std::printf("fixes written %d, marker moves seen %lld\n", fixes, qlonglong(moves.size()));
    std::printf("latency pty -> marker moved: median %.1f ms, p95 %.1f ms\n",
                percentile(latency, 0.5), percentile(latency, 0.95));
    std::printf("UI-thread CPU per fix: %.3f ms (idle baseline %.3f ms per 100 ms)\n",
                (busyMs - idleMs) / fixes, idleMs / fixes);

    // A full track, then the page's time for one more update; then the same with a sky of 40
    // satellites in each update (made before the clock starts, as the tool's script brings it).
    const auto updates = [&](bool withSky) {
        const auto ms = run(page, QStringLiteral(R"JS((function () {
        var pts = [];
        for (var i = 0; i < 10000; ++i) pts.push([113.962 + i * 1e-6, 22.544 + i * 1e-6]);
        window.corluneFeed.setTrack({ points: pts, next: pts.length });
        var systems = ['gps', 'beidou', 'glonass', 'galileo'], times = [];
        for (var k = 0; k < 200; ++k) {
          var sky = null;
          if (%1) {
            sky = [];
            for (var j = 0; j < 40; ++j)
              sky.push([systems[j % 4], j + 1, (j * 7 + k) % 90, (j * 37) % 360, 20 + (j + k) % 30,
                        j % 3 !== 0]);
          }
          var t0 = performance.now(), p = [113.972 + k * 1e-6, 22.554];
          var update = { point: p, points: [p], firstPoint: 10000 + k, hasFix: true,
                         summary: '3D', status: '', fixAtMs: Date.now(), lastFixAtMs: Date.now() };
          if (sky)
            update.sky = sky;
          window.corluneFeed.update(update);
          times.push(performance.now() - t0);
        }
        var mean = times.reduce(function (a, b) { return a + b; }, 0) / times.length;
        times.sort(function (a, b) { return a - b; });
        return [times[100], times[190], window.corluneFeed.trackLength(), mean];
    })())JS")
                                      .arg(QLatin1String(withSky ? "true" : "false")))
                            .toList();
        std::printf("page time per update with a 10000-point track%s: median %.2f ms, p95 %.2f ms, "
                    "mean %.3f ms (track %d)\n",
                    withSky ? " and a sky of 40 satellites" : "", ms.value(0).toDouble(),
                    ms.value(1).toDouble(), ms.value(3).toDouble(), ms.value(2).toInt());
    };
    updates(false);
    updates(true);

    // The same with the receiver's sky in every update and a received line for the console;
    // each update in a frame of its own, as the tool's 10 Hz leave them, since the page shows
    // the line in its next animation frame: its page time is the update's own and that of the
    // page's frame callbacks after it. Once with no sky, the measure of the others (a fix, its
    // summary and a line, each update in its own frame); once with every one of 40 satellites of
    // four systems moved and its C/N0 changed, once with a third's C/N0 changed, one moved and one
    // taken into or out of the fix. The page's own callbacks leave the engine the style and layout
    // of what they changed, which it does after them in the same frame: forced right after them, so
    // that it is counted too ("its rendering"). The worker's drawings of these skies (fewer than
    // the updates when some came while it drew) are given apart.
    const auto sky = [&](const char* how, bool consoleOpen) {
        run(page, QStringLiteral(R"JS((function () {
        var systems = ['gps', 'beidou', 'glonass', 'galileo'], all = '%1' === 'all';
        document.getElementById('consolePanel').open = %2;
        function sky(k) {
          var list = [];
          for (var i = 0; i < 40; ++i) {
            var moves = all || i === 5, fades = all || i % 3 === 0;
            list.push([systems[i % 4], i + 1, (i * 7 + (moves ? k : 0)) % 90, (i * 37) % 360,
                       20 + (i + (fades ? k : 0)) % 30, i === 7 ? k % 2 === 0 : i % 3 !== 0]);
          }
          return list;
        }
        // The page's own animation callbacks, timed.
        var work = 0;
        window.benchFrame = window.benchFrame || window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = function (callback) {
          return window.benchFrame(function (ts) {
            var t0 = performance.now();
            callback(ts);
            work += performance.now() - t0;
          });
        };
        window.benchSky = null;
        var own = [], frame = [], total = [], rendering = [], whole = [], k = 0;
        var first = window.benchSkyFirst || 10200;
        function render() {
          var t0 = performance.now();
          document.body.getBoundingClientRect();
          return performance.now() - t0;
        }
        function step() {
          // The update made before the clock starts: its making is this program's work.
          var p = [113.982 + k * 1e-6, 22.564];
          var update = { point: p, points: [p], firstPoint: first + k, hasFix: true,
                         summary: '3D', status: '', fixAtMs: Date.now(), lastFixAtMs: Date.now(),
                         console: [['$GNGGA,120000.00,2232.478,N,11357.066,E,1,' + k + '*00',
                                    'checksum']],
                         firstConsoleLine: k };
          if ('%1' !== 'none')
            update.sky = sky(k);
          var t0 = performance.now();
          window.corluneFeed.update(update);
          var t1 = performance.now();
          work = 0;
          window.benchFrame(function () {
            var r = render();
            own.push(t1 - t0);
            frame.push(work);
            total.push(t1 - t0 + work);
            rendering.push(r);
            whole.push(t1 - t0 + work + r);
            if (++k < 200)
              return setTimeout(step, 0);
            window.benchSkyFirst = first + k;
            window.requestAnimationFrame = window.benchFrame;
            function at(a, p) {
              a.sort(function (x, y) { return x - y; });
              return a[Math.floor(p * a.length)];
            }
            function mean(a) { return a.reduce(function (x, y) { return x + y; }, 0) / a.length; }
            window.corluneFeed.drawing().then(function (drawing) {
              var drawn = drawing.times.slice(drawnBefore);
              window.benchSky = [at(own, 0.5), at(frame, 0.5), at(total, 0.5), at(total, 0.95),
                                 mean(total), window.corluneFeed.sky().length,
                                 at(rendering, 0.5), at(whole, 0.5), at(whole, 0.95),
                                 mean(whole), drawn.length, at(drawn, 0.5), at(drawn, 0.95)];
            });
          });
        }
        // Rendered once before, so that the first step's figures are its own; the drawings
        // the worker timed so far.
        var drawnBefore = 0;
        render();
        window.corluneFeed.drawing().then(function (drawing) {
          drawnBefore = drawing.times.length;
          step();
        });
        return true;
    })())JS")
                      .arg(QLatin1String(how), QLatin1String(consoleOpen ? "true" : "false")));
        QVariant result;
        while ((result = run(page, "window.benchSky")).isNull())
            wait(100);
        const auto r = result.toList();
        std::printf("page time per update with %s and a line received%s: update %.2f ms, its "
                    "frame %.2f ms, both median %.2f ms, p95 %.2f ms, mean %.3f ms (sky %d); "
                    "its rendering %.2f ms, with it median %.2f ms, p95 %.2f ms, mean %.3f ms; "
                    "drawn beside the page %d times, median %.2f ms, p95 %.2f ms\n",
                    how == std::string("all")    ? "every satellite of the sky changed (40)"
                    : how == std::string("none") ? "no sky (the same frames)"
                                                 : "some of the sky changed (40 satellites)",
                    consoleOpen ? ", console open" : "", r.value(0).toDouble(),
                    r.value(1).toDouble(), r.value(2).toDouble(), r.value(3).toDouble(),
                    r.value(4).toDouble(), r.value(5).toInt(), r.value(6).toDouble(),
                    r.value(7).toDouble(), r.value(8).toDouble(), r.value(9).toDouble(),
                    r.value(10).toInt(), r.value(11).toDouble(), r.value(12).toDouble());
    };
    sky("none", false);
    sky("all", false);
    sky("some", false);
    sky("some", true);
    return 0;
}
