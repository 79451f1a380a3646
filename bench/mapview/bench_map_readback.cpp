// The read-back's cost on the UI thread and its calls left pending.
//
// (1) UI-thread time per tick: every event the UI thread handles from the tick until the
//     page's answer has been applied is timed (top-level QApplication::notify), so the tick
//     itself, the engine's delivery of the answer and the writing of the fields all count;
//     whatever else the engine does on the thread meanwhile counts too. Once with the fields
//     already holding the page's position (the usual tick), once with both to be written.
// (2) Calls pending over 10 minutes of ticks (600), driven 1 ms apart: with a live renderer,
//     with the renderer held (it answers nothing), and with the renderer killed halfway and
//     the page opened again by "定位".
//
//   bench_map_readback [ticks-for-(1), each way]     (run with a display)
#include "Settings.h"
#include "Unit1.h"
#include "WebBrowserHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace {

class MeteredApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!metering || depth_ > 0) {
            ++depth_;
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        current_.start();
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        busyNs += current_.nsecsElapsed();
        current_.invalidate();
        return handled;
    }

    /// Busy time so far, the event being handled right now included.
    qint64 busySoFarNs() const {
        return busyNs + (current_.isValid() ? current_.nsecsElapsed() : 0);
    }

    bool metering = false;
    qint64 busyNs = 0;

private:
    int depth_ = 0;
    QElapsedTimer current_;
};

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Condition> bool waitFor(Condition condition, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QVariant runInPage(QWebEnginePage* page, const QString& script) {
    QVariant answer;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& value) {
        answer = value;
        done = true;
    });
    waitFor([&] { return done; });
    return answer;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[size_t(p * double(values.size() - 1))];
}

struct Pending {
    int most = 0;
    int last = 0;
    int answers = 0;
};

// 600 ticks 1 ms apart, the way Timer1 delivers them; `halfway` runs after the 300th.
Pending simulateTenMinutes(TForm1& form, WebBrowserHost& host,
                           const std::function<void()>& halfway = {}) {
    Pending seen;
    QObject counter;
    QObject::connect(&host, &WebBrowserHost::positionReadingAnswered, &counter,
                     [&] { ++seen.answers; });
    for (int tick = 1; tick <= 600; ++tick) {
        QMetaObject::invokeMethod(&form, "Timer1Timer", Qt::DirectConnection);
        seen.most = std::max(seen.most, host.pendingReadings());
        if (tick == 300 && halfway)
            halfway();
        wait(1);
    }
    wait(500);
    seen.last = host.pendingReadings();
    return seen;
}

void report(const char* what, const Pending& p) {
    std::printf("%-46s pending at most %d, after the run %d, answers %d\n", what, p.most, p.last,
                p.answers);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    MeteredApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;

    TForm1 form(corlune::defaultSettings());
    form.show();
    waitFor([&] { return form.windowHandle() && form.windowHandle()->isExposed(); });
    auto* host = form.findChild<WebBrowserHost*>(QStringLiteral("WebBrowser1"));
    auto* locate = form.findChild<QPushButton*>(QStringLiteral("SpeedButton1"));
    auto* longitude = form.findChild<QLineEdit*>(QStringLiteral("Edit6"));
    auto* latitude = form.findChild<QLineEdit*>(QStringLiteral("Edit7"));
    // Only the benchmark's own ticks run.
    form.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();

    locate->click();
    QWebEnginePage* page = host->view()->page();
    if (!waitFor([&] {
            return runInPage(page, "document.documentElement.getAttribute('data-state')") ==
                   QVariant("offline");
        })) {
        std::fprintf(stderr, "the map page did not come up\n");
        return 1;
    }
    // What a drag leaves in the page.
    runInPage(page, "document.getElementById('weidutemp').textContent = '22.700000';"
                    "document.getElementById('jingdutemp').textContent = '113.900000';");

    // Each tick: the handler, the answer's delivery and the writing of the fields, up to the
    // moment the answer has been applied; then, separately, with whatever the UI thread does in
    // the 100 ms after it (the repaint of fields that changed).
    struct Costs {
        std::vector<double> handler, toAnswer, withRepaint;
    };
    const auto measureTicks = [&](const QString& longitudeBefore, const QString& latitudeBefore) {
        Costs costs;
        for (int i = 0; i < ticks; ++i) {
            longitude->setText(longitudeBefore);
            latitude->setText(latitudeBefore);
            wait(20);
            qint64 atAnswer = -1;
            QObject probe;
            QObject::connect(host, &WebBrowserHost::positionReadingAnswered, &probe,
                             [&] { atAnswer = app.busySoFarNs(); });
            app.busyNs = 0;
            app.metering = true;
            QElapsedTimer clock;
            clock.start();
            QMetaObject::invokeMethod(&form, "Timer1Timer", Qt::DirectConnection);
            const qint64 handlerNs = clock.nsecsElapsed();
            waitFor([&] { return atAnswer >= 0; });
            wait(100);
            app.metering = false;
            costs.handler.push_back(handlerNs / 1e6);
            costs.toAnswer.push_back((handlerNs + atAnswer) / 1e6);
            costs.withRepaint.push_back((handlerNs + app.busyNs) / 1e6);
            if (longitude->text() != QLatin1String("113.900000")) {
                std::fprintf(stderr, "tick %d: the answer was not applied\n", i);
                std::exit(1);
            }
        }
        return costs;
    };
    const auto print = [&](const char* what, const Costs& c) {
        std::printf("%s, %d ticks (medians; 95th percentile in brackets):\n", what, ticks);
        std::printf("  handler itself          %7.3f ms (%7.3f)\n", percentile(c.handler, 0.5),
                    percentile(c.handler, 0.95));
        std::printf("  tick to answer applied  %7.3f ms (%7.3f)\n", percentile(c.toAnswer, 0.5),
                    percentile(c.toAnswer, 0.95));
        std::printf("  with the 100 ms after   %7.3f ms (%7.3f)\n", percentile(c.withRepaint, 0.5),
                    percentile(c.withRepaint, 0.95));
    };
    print("fields already hold the page's position",
          measureTicks(QStringLiteral("113.900000"), QStringLiteral("22.700000")));
    print("both fields differ and are written",
          measureTicks(QStringLiteral("0"), QStringLiteral("0")));

    report("live renderer:", simulateTenMinutes(form, *host));

    const qint64 pid = page->renderProcessPid();
    ::kill(pid_t(pid), SIGSTOP);
    report("renderer held (answers nothing):", simulateTenMinutes(form, *host));
    ::kill(pid_t(pid), SIGCONT);
    wait(500);

    report("renderer killed halfway, then \"定位\":", simulateTenMinutes(form, *host, [&] {
               ::kill(pid_t(page->renderProcessPid()), SIGKILL);
               wait(300);
               locate->click();
           }));
    return 0;
}
