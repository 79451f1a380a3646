#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineView;

// The window's place for the map. The web engine costs more to start than the whole rest of
// the window, so the view inside is only created when the first page is to be shown.
class WebBrowserHost : public QWidget {
    Q_OBJECT
public:
    explicit WebBrowserHost(QWidget* parent = nullptr);
    ~WebBrowserHost() override;

    /// Loads `url` into the view, creating the view on first use.
    void navigate(const QUrl& url);

    /// The view, or nullptr while no page has been asked for.
    QWebEngineView* view() const { return view_; }

signals:
    void viewCreated(QWebEngineView* view);

private:
    QWebEngineView* ensureView();

    QWebEngineView* view_ = nullptr;
};
