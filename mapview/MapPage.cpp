#include "MapPage.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

namespace corlune {

namespace {

// A jump to an anchor of the same document is no leaving.
bool sameDocument(const QUrl& a, const QUrl& b) {
    return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

} // namespace

MapPage::MapPage(QObject* parent)
    : QWebEnginePage(parent) {
    connect(this, &QWebEnginePage::newWindowRequested, this, &MapPage::openNewWindowOutside);
}

bool MapPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type != NavigationTypeLinkClicked || !isMainFrame || sameDocument(url, this->url()))
        return true;
    QDesktopServices::openUrl(url);
    return false;
}

// Not opening the request in a page leaves the view without a new window.
void MapPage::openNewWindowOutside(QWebEngineNewWindowRequest& request) {
    if (request.isUserInitiated())
        QDesktopServices::openUrl(request.requestedUrl());
}

} // namespace corlune
