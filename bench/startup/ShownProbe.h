#pragma once

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

// Prints "shown <rss KiB>" once the window is exposed with `field` as its focus widget, then
// quits (without a window manager nothing activates the window, so focus is judged per window).
// The harness times the process from its start to this line.
inline void quitWhenShown(QWidget* window, QWidget* field) {
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [=] {
        if (!window->windowHandle() || !window->windowHandle()->isExposed())
            return;
        if (window->focusWidget() != field)
            return;
        poll->stop();
        long rssKiB = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    rssKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
        std::printf("shown %ld\n", rssKiB);
        std::fflush(stdout);
        QApplication::quit();
    });
    poll->start(1);
}
