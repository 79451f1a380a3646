// From the click on "定位" to the map page drawn (offline plane shown, marker draggable),
// against a bare program of this benchmark's own: a QWebEngineView created in a window of the
// map view's size, loading a minimal local page from a cold start; and a later "定位" against a
// bare reload of that page. A third side, the bare view loading the map page itself, tells the
// page's share from the tool's. Every side runs in fresh processes, in turn, round after round.
//
//   bench_map_locate [rounds] [later-clicks]              the comparison (needs a display)
//   bench_map_locate tool <later-clicks>                  one process of one side
//   bench_map_locate bare <later-clicks> <WxH> minimal|map
#include "MapPageAddress.h"
#include "PageDrawn.h"
#include "Settings.h"
#include "Unit1.h"
#include "WebBrowserHost.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

void waitExposed(QWidget* window) {
    while (!window->windowHandle() || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
}

void print(const char* what, const PageDrawn::Times& times) {
    std::printf("%s %.3f %.3f\n", what, times.loaded, times.drawn);
    std::fflush(stdout);
}

const QString kMapReady =
    QStringLiteral("document.documentElement.getAttribute('data-state') === 'offline' &&"
                   " !!document.querySelector('#marker .marker-dot')");
const QString kMinimalReady = QStringLiteral("!!document.getElementById('content')");

int runTool(int laterClicks) {
    TForm1 form(corlune::defaultSettings());
    form.show();
    waitExposed(&form);
    auto* host = form.findChild<WebBrowserHost*>(QStringLiteral("WebBrowser1"));
    auto* locate = form.findChild<QPushButton*>(QStringLiteral("SpeedButton1"));
    std::printf("size %dx%d\n", host->width(), host->height());

    // The click makes the view; its load finishes later, in the loop that waits for it.
    QElapsedTimer clock;
    clock.start();
    locate->click();
    PageDrawn drawn(host->view()->page(), kMapReady);
    const PageDrawn::Times first = drawn.waitFrom(clock);
    print("first", first);
    for (int i = 0; i < laterClicks; ++i) {
        clock.start();
        locate->click();
        print("later", drawn.waitFrom(clock));
    }
    return first.drawn >= 0 ? 0 : 1;
}

int runBare(int reloads, QSize size, bool mapPage) {
    QWidget window;
    window.resize(size);
    window.show();
    waitExposed(&window);
    const QString folder = QCoreApplication::applicationDirPath();
    const QUrl page =
        mapPage ? corlune::mapPageAddress(folder, QStringLiteral("1号设备"),
                                          QStringLiteral("113.828596"), QStringLiteral("22.682435"))
                : QUrl::fromLocalFile(folder + QStringLiteral("/minimal.html"));

    QElapsedTimer clock;
    clock.start();
    auto* view = new QWebEngineView(&window);
    view->resize(size);
    view->show();
    view->load(page);
    PageDrawn drawn(view->page(), mapPage ? kMapReady : kMinimalReady);
    const PageDrawn::Times first = drawn.waitFrom(clock);
    print("first", first);
    for (int i = 0; i < reloads; ++i) {
        clock.start();
        view->reload();
        print("later", drawn.waitFrom(clock));
    }
    return first.drawn >= 0 ? 0 : 1;
}

struct Side {
    QStringList arguments;
    std::vector<double> firstLoaded, first, later;
};

bool runChild(Side& side, QString* size = nullptr) {
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), side.arguments);
    if (!child.waitForFinished(180000) || child.exitCode() != 0)
        return false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts[0] == "size" && parts.size() == 2 && size)
            *size = QString::fromLatin1(parts[1]);
        if (parts.size() != 3)
            continue;
        if (parts[0] == "first") {
            side.firstLoaded.push_back(parts[1].toDouble());
            side.first.push_back(parts[2].toDouble());
        } else if (parts[0] == "later") {
            side.later.push_back(parts[2].toDouble());
        }
    }
    return true;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runComparison(int rounds, int later) {
    const QString laterText = QString::number(later);
    // An unmeasured run of each side first: it also tells the map view's size.
    Side tool{{"tool", laterText}, {}, {}, {}};
    QString size;
    if (!runChild(tool, &size) || size.isEmpty()) {
        std::fprintf(stderr, "the tool's side did not run\n");
        return 1;
    }
    tool = Side{{"tool", laterText}, {}, {}, {}};
    Side bare{{"bare", laterText, size, "minimal"}, {}, {}, {}};
    Side bareMap{{"bare", laterText, size, "map"}, {}, {}, {}};
    Side warm = bare;
    runChild(warm);
    warm = bareMap;
    runChild(warm);
    for (int i = 0; i < rounds; ++i) {
        for (Side* side : {&tool, &bare, &bareMap}) {
            if (!runChild(*side)) {
                std::fprintf(stderr, "%s failed in round %d\n",
                             qPrintable(side->arguments.join(' ')), i + 1);
                return 1;
            }
        }
    }
    std::printf("map view %s; %d rounds of fresh processes, %d later clicks or reloads each; "
                "medians, ms\n",
                qPrintable(size), rounds, later);
    std::printf("                                 first: loaded    drawn    later: drawn\n");
    const auto row = [](const char* name, const Side& s) {
        std::printf("%-32s %14.1f %8.1f %14.1f\n", name, median(s.firstLoaded), median(s.first),
                    median(s.later));
    };
    row("tool, click on \"定位\"", tool);
    row("bare view, minimal page", bare);
    row("bare view, the map page", bareMap);
    std::printf("tool / bare minimal: first %.2fx, later %.2fx\n",
                median(tool.first) / median(bare.first), median(tool.later) / median(bare.later));
    std::printf("tool / bare with the map page: first %.2fx, later %.2fx\n",
                median(tool.first) / median(bareMap.first),
                median(tool.later) / median(bareMap.later));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // As the tool's start-up does before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.value(0) == QLatin1String("tool")) {
        QApplication app(argc, argv);
        return runTool(args.value(1, "10").toInt());
    }
    if (args.value(0) == QLatin1String("bare")) {
        QApplication app(argc, argv);
        const QStringList wh = args.value(2, "600x400").split('x');
        return runBare(args.value(1, "10").toInt(), QSize(wh.value(0).toInt(), wh.value(1).toInt()),
                       args.value(3) == QLatin1String("map"));
    }
    QCoreApplication app(argc, argv);
    return runComparison(args.value(0, "15").toInt(), args.value(1, "10").toInt());
}
