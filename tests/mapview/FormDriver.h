#pragma once

#include "Settings.h"
#include "Unit1.h"
#include "WebBrowserHost.h"
#include "WebTestKit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <csignal>
#include <memory>
#include <sys/types.h>

// The main window, shown, with the handles the map tests need: its fields, its "定位" button
// and the web view that the first click creates.
class FormDriver {
public:
    explicit FormDriver(const corlune::AppSettings& settings = corlune::defaultSettings())
        : form_(std::make_unique<TForm1>(settings)) {
        form_->show();
        exposed_ = QTest::qWaitForWindowExposed(form_.get());
    }

    /// Whether the window came up on the screen.
    bool exposed() const { return exposed_; }

    TForm1& form() { return *form_; }
    QLineEdit* field(const char* name) { return form_->findChild<QLineEdit*>(name); }
    QCheckBox* liveBox() { return form_->findChild<QCheckBox*>("CheckBox1"); }
    QPushButton* locateButton() { return form_->findChild<QPushButton*>("SpeedButton1"); }
    QTimer* timer() { return form_->findChild<QTimer*>("Timer1"); }
    WebBrowserHost* host() { return form_->findChild<WebBrowserHost*>("WebBrowser1"); }
    QWebEngineView* view() { return host()->view(); }
    QWebEnginePage* page() { return view() ? view()->page() : nullptr; }

    void setFields(const QString& device, const QString& longitude, const QString& latitude) {
        field("Edit3")->setText(device);
        field("Edit6")->setText(longitude);
        field("Edit7")->setText(latitude);
    }

    /// Clicks "定位"; false when no view came of it or a dialog came up instead (closed again;
    /// its text is in unexpectedDialog()).
    bool clickLocate() {
        unexpectedDialog_.clear();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                unexpectedDialog_ = box->text();
                box->done(QMessageBox::Ok);
            }
        });
        watch.start(50);
        QTest::mouseClick(locateButton(), Qt::LeftButton);
        return view() && unexpectedDialog_.isEmpty();
    }

    /// Clicks "定位" and waits until the window's view reports the outcome of the page it
    /// opens (after its second try, when the first one's renderer died).
    bool locate() {
        QSignalSpy loaded(host(), &WebBrowserHost::pageLoaded);
        if (!clickLocate())
            return false;
        if (loaded.isEmpty() && !loaded.wait(webtest::kLoadTimeoutMs))
            return false;
        lastLoadOk_ = loaded.first().first().toBool();
        return true;
    }

    /// Whether the page that the last locate() waited for loaded without error.
    bool lastLoadOk() const { return lastLoadOk_; }

    QString unexpectedDialog() const { return unexpectedDialog_; }

    bool locate(const QString& device, const QString& longitude, const QString& latitude) {
        setFields(device, longitude, latitude);
        return locate();
    }

    /// Waits until the map page has settled into `state` ("offline", "online", "invalid").
    bool waitForPageState(const QString& state, int timeoutMs = 20000) {
        // A question asked while a document commits may go unanswered: it is asked again.
        return webtest::waitFor([&] { return page() && webtest::pageState(page(), 1000) == state; },
                                timeoutMs);
    }

    /// Sends `signal` to the renderer process of the current page.
    bool signalRenderer(int signal) {
        const qint64 pid = page() ? page()->renderProcessPid() : 0;
        return pid > 0 && ::kill(static_cast<pid_t>(pid), signal) == 0;
    }

    /// Kills the current page's renderer and waits until the view has seen it die.
    bool killRenderer() {
        QWebEnginePage* current = page();
        if (!current)
            return false;
        QSignalSpy died(current, &QWebEnginePage::renderProcessTerminated);
        return signalRenderer(SIGKILL) && (!died.isEmpty() || died.wait(10000));
    }

private:
    std::unique_ptr<TForm1> form_;
    bool exposed_ = false;
    bool lastLoadOk_ = false;
    QString unexpectedDialog_;
};
