#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

// "Drawn": the load has finished, the page's own readiness test holds, and the engine has gone
// through two animation frames since. The same test for the tool and for the bare program.
class PageDrawn {
public:
    struct Times {
        double loaded = -1; // load finished
        double drawn = -1;
    };

    PageDrawn(QWebEnginePage* page, QString readyTest)
        : page_(page)
        , readyTest_(std::move(readyTest)) {}

    /// Call right after starting a load: runs the event loop until the page is drawn and
    /// returns the milliseconds on `clock` then (-1: not within `timeoutMs`).
    Times waitFrom(const QElapsedTimer& clock, int timeoutMs = 60000) {
        QEventLoop loop;
        Times times;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        const auto connection = QObject::connect(page_, &QWebEnginePage::loadFinished, &loop, [&] {
            if (times.loaded < 0)
                times.loaded = clock.nsecsElapsed() / 1e6;
            probe(clock, times, loop);
        });
        loop.exec();
        QObject::disconnect(connection);
        return times;
    }

private:
    void probe(const QElapsedTimer& clock, Times& times, QEventLoop& loop) {
        const QString script =
            QStringLiteral("(function(){ if (!(%1)) return false; if (!window.drawnProbe) {"
                           " window.drawnProbe = 'waiting'; requestAnimationFrame(function () {"
                           " requestAnimationFrame(function () { window.drawnProbe = 'drawn'; });"
                           " }); } return window.drawnProbe === 'drawn'; })()")
                .arg(readyTest_);
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                             [this, &clock, &times, &loop](const QVariant& drawn) {
                                 if (drawn.toBool()) {
                                     times.drawn = clock.nsecsElapsed() / 1e6;
                                     loop.quit();
                                     return;
                                 }
                                 QTimer::singleShot(1, &loop, [this, &clock, &times, &loop] {
                                     probe(clock, times, loop);
                                 });
                             });
    }

    QWebEnginePage* page_;
    QString readyTest_;
};
