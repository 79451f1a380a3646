#pragma once

#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <memory>
#include <optional>

// Helpers for tests that drive a real web view: waiting for loads, asking the page in its own
// world or in an isolated one, and moving the real mouse over the widget that takes the input.
namespace webtest {

inline constexpr int kLoadTimeoutMs = 30000;

/// Lets the engine give the page WebGL on Xvfb's software GL, which is on Chromium's blocklist:
/// the stand-in of the map script needs it, as the map script does. Read when the engine
/// starts, with the first view, so this is called before.
inline void allowSoftwareWebGl() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.append(" --ignore-gpu-blocklist").trimmed());
}

/// Runs `script` and waits for its answer; nullopt when none came in time.
inline std::optional<QVariant> run(QWebEnginePage* page, const QString& script,
                                   quint32 world = QWebEngineScript::ApplicationWorld,
                                   int timeoutMs = 10000) {
    // The engine may answer after the wait gave up: the callback then must not reach into this
    // frame, so what it writes lives as long as the callback does.
    struct Shared {
        std::optional<QVariant> answer;
        QEventLoop* loop = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    shared->loop = &loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // A page that goes (the view replaced it) answers nothing.
    QObject::connect(page, &QObject::destroyed, &loop, &QEventLoop::quit);
    page->runJavaScript(script, world, [shared](const QVariant& value) {
        shared->answer = value;
        if (shared->loop)
            shared->loop->quit();
    });
    if (!shared->answer)
        loop.exec();
    shared->loop = nullptr;
    return shared->answer;
}

/// Waits until `done` holds, for at most `timeoutMs`, the event loop running freely meanwhile.
/// QTest's waits (qWait, qWaitFor, QTRY_*) sleep 10 ms between rounds of events, and the web
/// engine's work on this thread, tasks that each post the next, then moves one task a round: a
/// page that loads in half a second takes several.
template <typename Predicate> bool waitFor(Predicate done, int timeoutMs = kLoadTimeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(20);
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

/// QTRY_VERIFY for what the web engine brings about: waits with waitFor(), up to the load timeout.
#define WEBTEST_TRY_VERIFY(expr) QVERIFY2(webtest::waitFor([&] { return bool(expr); }), #expr)

inline QVariant value(QWebEnginePage* page, const QString& script,
                      quint32 world = QWebEngineScript::ApplicationWorld) {
    return run(page, script, world).value_or(QVariant());
}

inline QString text(QWebEnginePage* page, const QString& elementId) {
    return value(page, QStringLiteral("(function(){var e=document.getElementById('%1');"
                                      "return e?e.textContent:'<absent>';})()")
                           .arg(elementId))
        .toString();
}

/// The map page's state: "offline", "online", "loading", "invalid", or empty (also when no
/// answer came within `timeoutMs`).
inline QString pageState(QWebEnginePage* page, int timeoutMs = 10000) {
    return run(page, QStringLiteral("document.documentElement.getAttribute('data-state')||''"),
               QWebEngineScript::ApplicationWorld, timeoutMs)
        .value_or(QVariant())
        .toString();
}

/// Centre of the first element matching `selector`, in the view's coordinates.
inline std::optional<QPoint> centreOf(QWebEnginePage* page, const QString& selector) {
    const QVariant box =
        value(page, QStringLiteral("(function(){var e=document.querySelector(%1);"
                                   "if(!e)return null;var r=e.getBoundingClientRect();"
                                   "return [r.left+r.width/2,r.top+r.height/2];})()")
                        .arg(QStringLiteral("'") + selector + QStringLiteral("'")));
    const QVariantList xy = box.toList();
    if (xy.size() != 2)
        return std::nullopt;
    return QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
}

/// The widget that receives the view's mouse and key events.
inline QWidget* inputWidget(QWebEngineView* view) {
    return view->focusProxy() ? view->focusProxy() : view;
}

/// Presses the left button at `from`, moves in steps to `to` and releases there.
inline void drag(QWebEngineView* view, QPoint from, QPoint to) {
    QWidget* target = inputWidget(view);
    QTest::mouseMove(target, from);
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        QTest::mouseMove(target, from + (to - from) * i / steps, 15);
        QTest::qWait(15);
    }
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to, 15);
}

inline void click(QWebEngineView* view, QPoint at) {
    QWidget* target = inputWidget(view);
    QTest::mouseMove(target, at);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at, 15);
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace webtest
