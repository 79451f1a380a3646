// The window with JT/T 808 terminals: the running window listens on loopback (jt808://), the map
// page is open on the offline plane, and a crowd of terminals of our own (TerminalCrowd.h, on a
// thread of its own) registers, authenticates and reports once a second. One of them is the
// device, chosen by its number in "设备".
//
//   bench_tracker_window [terminals] [seconds]     (needs a display; default 5000, 60 s)
//
// Prints: the window's UI-thread CPU time per second of reports (mean, p95 and worst second),
// with the time of the same thread idle before the crowd came for comparison; reports answered;
// and what the page shows at the end (terminals known, rows in its list, the device's track).
#include "../feed/FeedBench.h"
#include "Settings.h"
#include "TerminalCrowd.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using feedbench::percentile;
using feedbench::run;
using feedbench::wait;

quint16 freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), n);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    if (terminals <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_tracker_window [terminals] [seconds]\n");
        return 2;
    }

    QTemporaryDir settingsDir;
    const quint16 port = freePort();
    auto settings = corlune::defaultSettings();
    settings.settingsFile = QDir(settingsDir.path()).filePath("Corlune.conf");
    settings.deviceFeed = QStringLiteral("jt808://127.0.0.1:%1").arg(port);
    TForm1 form(settings);
    feedbench::showWindow(form);
    // Terminal 0 is the device.
    QWebEnginePage* page = feedbench::openPlane(form, QStringLiteral("13000000000"));

    clockid_t uiClock{};
    pthread_getcpuclockid(pthread_self(), &uiClock);
    wait(1000);
    const double idleStart = crowd::threadCpuSeconds(uiClock);
    wait(5000);
    const double idleMsPerSecond = (crowd::threadCpuSeconds(uiClock) - idleStart) * 1000 / 5;

    std::mutex lock;
    std::vector<double> perSecondMs;
    double last = 0;
    crowd::Phases phases;
    phases.reportingStarted = [&] {
        std::lock_guard g(lock);
        last = crowd::threadCpuSeconds(uiClock);
    };
    phases.everySecond = [&] {
        const double now = crowd::threadCpuSeconds(uiClock);
        std::lock_guard g(lock);
        perSecondMs.push_back((now - last) * 1000);
        last = now;
    };
    crowd::Result result;
    std::atomic<bool> done = false;
    std::thread crowdThread([&] {
        result = crowd::run(port, terminals, seconds, phases);
        done = true;
    });
    while (!done)
        wait(100);
    crowdThread.join();
    wait(1500);

    // The page may still be busy with the last updates: asked for a while, not for ever.
    QString shown = QStringLiteral("no answer in 30 s");
    bool answered = false;
    page->runJavaScript("[window.corluneFleet.count(),"
                        "document.querySelectorAll('#fleet g').length,"
                        "document.querySelectorAll('#fleetList tr[data-number]').length,"
                        "window.corluneFeed.trackLength()].join(' ')",
                        QWebEngineScript::MainWorld, [&](const QVariant& v) {
                            shown = v.toString();
                            answered = true;
                        });
    for (int k = 0; k < 300 && !answered; ++k)
        wait(100);
    std::printf("%d terminals on loopback, %d s of reports, one a second each; the page open\n",
                terminals, seconds);
    std::printf("  registered and authenticated: %d (%d failed) in %.2f s\n", result.authenticated,
                result.failed, result.joinSeconds);
    std::printf("  reports sent %lld, answered %lld; reply latency p50 %.2f ms, p99 %.2f ms\n",
                result.sent, result.answered, crowd::percentileMs(result.latenciesUs, 0.50),
                crowd::percentileMs(result.latenciesUs, 0.99));
    double total = 0;
    for (double ms : perSecondMs)
        total += ms;
    std::printf("  window UI thread: %.1f ms/s mean, %.1f ms/s p95, %.1f ms/s worst second over "
                "%zu s (idle before: %.1f ms/s)\n",
                perSecondMs.empty() ? 0.0 : total / double(perSecondMs.size()),
                percentile(perSecondMs, 0.95), percentile(perSecondMs, 1.0), perSecondMs.size(),
                idleMsPerSecond);
    std::printf("  the page at the end: terminals known, markers, rows drawn, device track: %s\n",
                qPrintable(shown));
    return result.ok && result.sent == result.answered ? 0 : 1;
}
