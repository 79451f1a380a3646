// The live device's cost, end to end in the running window on the offline plane:
//  - latency: an epoch written to a pseudo-terminal (the serial port) at 10 Hz until the page's
//    marker has moved, as the page's own clock sees the move (Date.now(), the same clock as
//    this program's QDateTime::currentMSecsSinceEpoch) — median and 95th percentile;
//  - UI-thread time per fix: this thread's CPU time over the run, less the same span idle;
//  - page time of one update with a full track of 10,000 points (median of 200).
//
//   bench_feed_marker [fixes]      (needs a display; default 300 fixes, 30 s)
#include "NmeaSentence.h"
#include "Settings.h"
#include "Unit1.h"
#include "WebBrowserHost.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QVariant run(QWebEnginePage* page, const QString& script) {
    QVariant answer;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& v) {
        answer = v;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return answer;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QByteArray epoch(int n) {
    using namespace corlune::formats;
    const double lat = 22.5413 + n * 2 / 111320.0;
    const auto la = formatNmeaCoordinate(lat, NmeaAxis::Latitude, 5);
    const auto lo = formatNmeaCoordinate(113.9511, NmeaAxis::Longitude, 5);
    const int tenths = n % 36000;
    char time[16];
    std::snprintf(time, sizeof time, "12%02d%02d.%d0", tenths / 600, tenths / 10 % 60, tenths % 10);
    const auto where = la.value + ",N," + lo.value + ",E";
    return QByteArray::fromStdString(
        nmeaWithChecksum(std::string("GNRMC,") + time + ",A," + where + ",0.1,,161226,,,A") +
        "\r\n" +
        nmeaWithChecksum(std::string("GNGGA,") + time + "," + where + ",1,09,0.8,30.0,M,-3.1,M,,") +
        "\r\n");
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int fixes = argc > 1 ? std::max(10, atoi(argv[1])) : 300;

    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return 1;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    auto settings = corlune::defaultSettings();
    settings.deviceFeed = QStringLiteral("serial:%1?baud=115200").arg(QString::fromLocal8Bit(name));
    TForm1 form(settings);
    form.show();
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // The span idle, then the fixes without a page open: the feed's and the window's own share.
    wait(500);
    const double idleStart = threadCpuMs();
    wait(fixes * 100);
    const double idleMs = threadCpuMs() - idleStart;
    {
        const double start = threadCpuMs();
        for (int i = 1; i <= fixes; ++i) {
            const auto bytes = epoch(100000 + i);
            if (::write(master, bytes.constData(), size_t(bytes.size())) != bytes.size())
                return 1;
            wait(100);
        }
        std::printf("UI-thread CPU per fix without a page open: %.3f ms\n",
                    (threadCpuMs() - start - idleMs) / fixes);
    }

    form.findChild<QLineEdit*>("Edit3")->setText("bench");
    form.findChild<QLineEdit*>("Edit6")->setText("113.95");
    form.findChild<QLineEdit*>("Edit7")->setText("22.54");
    form.findChild<QPushButton*>("SpeedButton1")->click();
    auto* host = form.findChild<WebBrowserHost*>("WebBrowser1");
    QWebEnginePage* page = nullptr;
    while (!page || run(page, "document.documentElement.getAttribute('data-state')") != "offline") {
        wait(50);
        page = host->view() ? host->view()->page() : nullptr;
    }
    // Let the first fix re-centre the plane before measuring.
    ::write(master, epoch(0).constData(), size_t(epoch(0).size()));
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
        if (::write(master, bytes.constData(), size_t(bytes.size())) != bytes.size())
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

    // A full track, then the page's time for one more update.
    const auto pageMs = run(page, R"JS((function () {
        var pts = [];
        for (var i = 0; i < 10000; ++i) pts.push([113.962 + i * 1e-6, 22.544 + i * 1e-6]);
        window.corluneFeed.setTrack(pts);
        var times = [];
        for (var k = 0; k < 200; ++k) {
          var t0 = performance.now();
          window.corluneFeed.update({ point: [113.972 + k * 1e-6, 22.554], newPoint: true,
                                      hasFix: true, summary: '3D', status: '',
                                      fixAtMs: Date.now(), lastFixAtMs: Date.now() });
          times.push(performance.now() - t0);
        }
        times.sort(function (a, b) { return a - b; });
        return [times[100], times[190], window.corluneFeed.trackLength()];
    })())JS")
                            .toList();
    std::printf("page time per update with a 10000-point track: median %.2f ms, p95 %.2f ms "
                "(track %d)\n",
                pageMs.value(0).toDouble(), pageMs.value(1).toDouble(), pageMs.value(2).toInt());
    ::close(slave);
    ::close(master);
    return 0;
}
