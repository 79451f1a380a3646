// The live device over a long run: epochs (RMC and GGA) on a pseudo-terminal (the serial port)
// into the running window with the offline plane open, written by a thread of their own at the
// rate asked for, up to 5,000 epochs (10,000 sentences) a second. Once a minute: the memory of
// this process and of the web engine's processes, the page's updates a second, and the keys
// typed into a field that arrived (16 a minute, posted to the window's event queue as the
// window system would). The track holds the last 10,000 fixes, so memory should stop growing
// once it is full. After the input stops: how long until the page and the fields show the last
// fix, and the CPU time the window and the engine spend in the 5 s after that.
//
//   bench_feed_soak [minutes] [hz]     (needs a display; default 60 minutes at 10 Hz)
#include "FeedBench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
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

// CPU time of a process in seconds, from /proc; 0 when it has gone.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime, the 14th and 15th fields of stat(5), counted from the state (the 3rd).
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(::sysconf(_SC_CLK_TCK));
}

double engineMiB() {
    double total = 0;
    for (const qint64 pid : descendants())
        total += rssMiB(pid);
    return total;
}

double allCpuSeconds() {
    double total = cpuSeconds(::getpid());
    for (const qint64 pid : descendants())
        total += cpuSeconds(pid);
    return total;
}

// Keys as the window system hands them over: posted to the focused field's queue, one press
// and release every 50 ms.
void typeKeys(QLineEdit* field, const QString& keys) {
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QTimer::singleShot(int(i) * 50, field, [field, key = keys.mid(i, 1)] {
            const int code = Qt::Key_A + (key[0].unicode() - 'a');
            QCoreApplication::postEvent(field,
                                        new QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier, key));
            QCoreApplication::postEvent(
                field, new QKeyEvent(QEvent::KeyRelease, code, Qt::NoModifier, key));
        });
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int hz = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 5000) : 10;

    feedbench::PtyWindow window;
    if (!window.ok())
        return 1;
    const feedbench::Pty& pty = window.pty();
    TForm1& form = window.form();
    feedbench::showWindow(form);
    QWebEnginePage* page = feedbench::openPlane(form);
    // The page counts the updates it is given.
    feedbench::run(page, "window.benchUpdates = 0; var f = window.corluneFeed, u = f.update;"
                         "f.update = function (x) { ++window.benchUpdates; return u(x); }; true");
    auto* keysField = form.findChild<QLineEdit*>("Edit3");
    keysField->clear();
    keysField->setFocus();

    std::printf("%d min at %d Hz (%d sentences/s); the track is full after %.0f s\n", minutes, hz,
                2 * hz, 10000.0 / hz);
    std::printf("%7s %9s %7s %10s %11s %11s %11s\n", "minute", "epochs", "track", "updates/s",
                "window MiB", "engine MiB", "keys");
    std::atomic<bool> stop = false;
    std::atomic<bool> stopped = false;
    std::atomic<int> written = 0;
    std::thread writer([&] {
        const auto done = qScopeGuard([&] { stopped = true; });
        const auto begin = std::chrono::steady_clock::now();
        while (!stop) {
            const auto elapsed = std::chrono::steady_clock::now() - begin;
            const auto due = int(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * hz / 1000);
            QByteArray bytes;
            for (int n = written; n < due; ++n)
                bytes += feedbench::epoch(n);
            if (!bytes.isEmpty() && !pty.write(bytes))
                return;
            written = std::max(int(written), due);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QElapsedTimer clock;
    clock.start();
    const QString keys = QStringLiteral("abcdefghijklmnop");
    int typed = 0;
    double updatesBefore = 0, firstFullWindow = 0, firstFullEngine = 0, lastWindow = 0,
           lastEngine = 0;
    const double startWindow = rssMiB(::getpid());
    const double startEngine = engineMiB();
    for (int minute = 1; minute <= minutes; ++minute) {
        typeKeys(keysField, keys);
        typed += int(keys.size());
        feedbench::wait(int(std::max<qint64>(1, qint64(minute) * 60000 - clock.elapsed())));
        const auto answer =
            feedbench::run(page, "[window.corluneFeed.trackLength(), window.benchUpdates]")
                .toList();
        const int track = answer.value(0).toInt();
        const double updates = answer.value(1).toDouble();
        const double engine = engineMiB();
        const double window = rssMiB(::getpid());
        std::printf("%7d %9d %7d %10.1f %11.1f %11.1f %5lld/%-5d\n", minute, int(written), track,
                    (updates - updatesBefore) / 60.0, window, engine,
                    qlonglong(keysField->text().size()), typed);
        std::fflush(stdout);
        updatesBefore = updates;
        if (track >= 10000 && firstFullWindow == 0) {
            firstFullWindow = window;
            firstFullEngine = engine;
        }
        lastWindow = window;
        lastEngine = engine;
    }
    // The writer may wait on a full terminal buffer, which only this thread empties.
    stop = true;
    while (!stopped)
        feedbench::wait(10);
    writer.join();

    // The last fix on the fields and on the page.
    QElapsedTimer catchUp;
    catchUp.start();
    auto* gpsLat = form.findChild<QLineEdit*>("Edit5");
    auto* baiduLat = form.findChild<QLineEdit*>("Edit2");
    const double lastLat = 22.5413 + (written - 1) * 2 / 111320.0;
    while (std::abs(gpsLat->text().toDouble() - lastLat) > 2e-6 ||
           feedbench::run(page, "document.getElementById('weidutemp').textContent").toString() !=
               baiduLat->text())
        feedbench::wait(50);
    const qint64 caughtUpMs = catchUp.elapsed();
    const double cpuBefore = allCpuSeconds();
    feedbench::wait(5000);
    const double cpuAfter = allCpuSeconds();

    std::printf("window %.1f -> %.1f MiB, engine %.1f -> %.1f MiB\n", startWindow, lastWindow,
                startEngine, lastEngine);
    if (firstFullWindow > 0)
        std::printf("since the track was full: window %+.1f MiB, engine %+.1f MiB\n",
                    lastWindow - firstFullWindow, lastEngine - firstFullEngine);
    else
        std::printf("the track never filled: run longer than %.0f s\n", 10000.0 / hz);
    std::printf("keys arrived %lld of %d typed\n", qlonglong(keysField->text().size()), typed);
    std::printf("after the input stopped: the last fix shown in %lld ms; then %.2f CPU cores "
                "over 5 s (window and engine)\n",
                caughtUpMs, (cpuAfter - cpuBefore) / 5.0);
    return 0;
}
