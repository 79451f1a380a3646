#pragma once

// What the live device's benchmarks share: waiting on the event loop, asking the page, and the
// epochs a receiver would send, written to a pseudo-terminal that stands in for the serial port.
#include "../../tests/support/NmeaEpochs.h"
#include "NmeaSentence.h"
#include "Settings.h"
#include "Unit1.h"
#include "WebBrowserHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace feedbench {

// The value below which a share `p` of `v` lies (nearest rank); 0 for none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

inline void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline QVariant run(QWebEnginePage* page, const QString& script) {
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

// Epoch n of a receiver creeping north from Shenzhen, 2 m a tenth of a second: RMC and GGA.
inline QByteArray epoch(int n) {
    return nmeatest::rmcAndGga(nmeatest::timeOfTenths(12 * 36000 + n % 36000),
                               nmeatest::kStartLatitude + n * 2 / nmeatest::kMetresPerDegreeNorth,
                               nmeatest::kStartLongitude);
}

// A raw pseudo-terminal pair: the window opens the slave's name as its serial port, the bench
// writes the receiver's bytes to the master.
class Pty {
public:
    Pty() {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        name_ = QString::fromLocal8Bit(name);
    }
    ~Pty() {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0; }
    QString feedAddress() const { return QStringLiteral("serial:%1?baud=115200").arg(name_); }
    bool write(const QByteArray& bytes) const {
        return ::write(master_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString name_;
};

// The window, its device a receiver behind a pseudo-terminal of its own; made only once the
// terminal is open, and ended before it.
class PtyWindow {
public:
    PtyWindow() {
        if (!pty_.ok())
            return;
        auto settings = corlune::defaultSettings();
        settings.deviceFeed = pty_.feedAddress();
        form_ = std::make_unique<TForm1>(settings);
    }

    bool ok() const { return form_ != nullptr; }
    const Pty& pty() const { return pty_; }
    TForm1& form() const { return *form_; }

private:
    Pty pty_;
    std::unique_ptr<TForm1> form_;
};

// Shows the window and waits until it is on the screen.
inline void showWindow(TForm1& form) {
    form.show();
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// Clicks "定位" near the device named `device` and waits for the offline plane; the page it shows.
inline QWebEnginePage* openPlane(TForm1& form, const QString& device = QStringLiteral("bench")) {
    form.findChild<QLineEdit*>("Edit3")->setText(device);
    form.findChild<QLineEdit*>("Edit6")->setText("113.95");
    form.findChild<QLineEdit*>("Edit7")->setText("22.54");
    form.findChild<QPushButton*>("SpeedButton1")->click();
    auto* host = form.findChild<WebBrowserHost*>("WebBrowser1");
    QWebEnginePage* page = nullptr;
    while (!page || run(page, "document.documentElement.getAttribute('data-state')") != "offline") {
        wait(50);
        page = host->view() ? host->view()->page() : nullptr;
    }
    return page;
}

} // namespace feedbench
