#include "WebBrowserHost.h"

#include <QVBoxLayout>
#include <QWebEngineView>

WebBrowserHost::WebBrowserHost(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

WebBrowserHost::~WebBrowserHost() = default;

QWebEngineView* WebBrowserHost::ensureView() {
    if (view_)
        return view_;
    view_ = new QWebEngineView(this);
    layout()->addWidget(view_);
    // The host stays the tab stop of the window's focus chain; the page takes the keys.
    setFocusProxy(view_);
    emit viewCreated(view_);
    return view_;
}

void WebBrowserHost::navigate(const QUrl& url) {
    ensureView()->load(url);
}
