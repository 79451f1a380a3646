// The JT/T 808 listener on loopback with a crowd of terminals of our own: each connects,
// registers (2013 layout), authenticates with the code it was given and then reports once a
// second (0x0200 with three items). The listener runs on a thread of its own, the terminals on
// this one over non-blocking sockets and epoll.
//
//   bench_tracker_listener [terminals] [seconds]     (default 5000 terminals, 60 s)
//
// Prints: every report answered or not, reply latency p50/p99/max (report written to its
// 0x8001 read), the listener thread's CPU over the reporting phase, and RSS per terminal (the
// process's growth over the connected crowd, over the terminal count; the bench's own
// per-terminal state, about 200 bytes, is inside the figure).
#include "Jt808Listener.h"
#include "TerminalCrowd.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    if (terminals <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_tracker_listener [terminals] [seconds]\n");
        return 2;
    }

    const long rssStart = crowd::rssKiB();
    corlune::feed::Jt808Config config;
    config.authKey = QByteArray(32, '\x5a');
    config.limits.maxConnections = terminals + 16;
    QThread thread;
    auto* listener = new corlune::feed::Jt808Listener(config);
    listener->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, listener, &QObject::deleteLater);
    thread.start();
    quint16 port = 0;
    clockid_t listenerClock{};
    QMetaObject::invokeMethod(
        listener,
        [&] {
            if (listener->listen(QStringLiteral("127.0.0.1"), 0))
                port = listener->port();
            pthread_getcpuclockid(pthread_self(), &listenerClock);
        },
        Qt::BlockingQueuedConnection);
    if (port == 0) {
        std::fprintf(stderr, "the listener did not start\n");
        return 1;
    }

    double cpuStart = 0;
    long rssCrowd = 0;
    crowd::Phases phases;
    phases.reportingStarted = [&] {
        cpuStart = crowd::threadCpuSeconds(listenerClock);
        rssCrowd = crowd::rssKiB();
    };
    const auto r = crowd::run(port, terminals, seconds, phases);
    if (!r.ok)
        return 1;
    const double cpu = crowd::threadCpuSeconds(listenerClock) - cpuStart;
    const double wall = double(std::min(r.end, r.reportingEnd) - r.reportingStart) / 1e9;
    const long rssEnd = crowd::rssKiB();

    std::printf("%d terminals on loopback, %d s of reports, one a second each\n", terminals,
                seconds);
    std::printf("  registered and authenticated: %d (%d failed) in %.2f s\n", r.authenticated,
                r.failed, r.joinSeconds);
    std::printf(
        "  reports sent %lld, answered %lld, unanswered %lld, answered with an error %lld\n",
        r.sent, r.answered, r.sent - r.answered, r.refusedReplies);
    std::printf("  reply latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                crowd::percentileMs(r.latenciesUs, 0.50), crowd::percentileMs(r.latenciesUs, 0.99),
                r.latenciesUs.empty() ? 0.0 : r.latenciesUs.back() / 1000.0);
    std::printf(
        "  listener thread CPU: %.1f %% of one core over the reporting phase (%.1f s of %.1f s)\n",
        100 * cpu / wall, cpu, wall);
    std::printf(
        "  RSS: %ld MiB at start, %ld MiB with the crowd authenticated, %ld MiB at the end: "
        "%.1f KiB per terminal connected, %.1f KiB at the end (tracks of %d points)\n",
        rssStart / 1024, rssCrowd / 1024, rssEnd / 1024, double(rssCrowd - rssStart) / terminals,
        double(rssEnd - rssStart) / terminals, seconds);

    thread.quit();
    thread.wait();
    return r.sent == r.answered && r.failed == 0 ? 0 : 1;
}
