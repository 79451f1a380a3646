// The live device over a long run: epochs at 10 Hz on a pseudo-terminal (the serial port) into
// the running window with the offline plane open, and the memory of this process and of the
// web engine's processes sampled once a minute. The track holds the last 10,000 fixes, so after
// 1,000 s at 10 Hz it is full and memory should stop growing.
//
//   bench_feed_soak [minutes] [hz]     (needs a display; default 60 minutes at 10 Hz)
#include "FeedBench.h"
#include "Settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unistd.h>

namespace {

// Resident memory of a process in MiB, from /proc; 0 when it has gone.
double rssMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

qint64 parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold blanks; the fields after its closing one do not.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(1).toLongLong();
}

// Every process below this one: the engine's zygote, renderer and GPU processes.
std::set<qint64> descendants() {
    std::set<qint64> found{::getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (isPid && !found.count(pid) && found.count(parentOf(pid))) {
                found.insert(pid);
                grew = true;
            }
        }
    }
    found.erase(::getpid());
    return found;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int hz = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 50) : 10;

    feedbench::Pty pty;
    if (!pty.ok())
        return 1;
    auto settings = corlune::defaultSettings();
    settings.deviceFeed = pty.feedAddress();
    TForm1 form(settings);
    feedbench::showWindow(form);
    QWebEnginePage* page = feedbench::openPlane(form);

    std::printf("%d min at %d Hz; the track is full after %d s\n", minutes, hz, 10000 / hz);
    std::printf("%8s %8s %10s %12s %12s\n", "minute", "fixes", "track", "window MiB", "engine MiB");
    QElapsedTimer clock;
    clock.start();
    int written = 0;
    double firstFullWindow = 0, firstFullEngine = 0, lastWindow = 0, lastEngine = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        while (clock.elapsed() < qint64(minute) * 60000) {
            if (!pty.write(feedbench::epoch(written++)))
                return 1;
            // Paced by the clock, not by sleeps, so the rate holds however long a round takes.
            const qint64 due = qint64(written) * 1000 / hz;
            feedbench::wait(int(std::max<qint64>(1, due - clock.elapsed())));
        }
        const int track =
            feedbench::run(page, "String(window.corluneFeed.trackLength())").toString().toInt();
        double engine = 0;
        for (const qint64 pid : descendants())
            engine += rssMiB(pid);
        const double window = rssMiB(::getpid());
        std::printf("%8d %8d %10d %12.1f %12.1f\n", minute, written, track, window, engine);
        std::fflush(stdout);
        if (track >= 10000 && firstFullWindow == 0) {
            firstFullWindow = window;
            firstFullEngine = engine;
        }
        lastWindow = window;
        lastEngine = engine;
    }
    if (firstFullWindow > 0)
        std::printf("since the track was full: window %+.1f MiB, engine %+.1f MiB\n",
                    lastWindow - firstFullWindow, lastEngine - firstFullEngine);
    else
        std::printf("the track never filled: run longer than %d s\n", 10000 / hz);
    return 0;
}
