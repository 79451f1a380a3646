#include "MapPage.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>

namespace corlune {

namespace {

// A jump to an anchor of the same document is no leaving.
bool sameDocument(const QUrl& a, const QUrl& b) {
    return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

// `text` as a JavaScript string literal: JSON's, so quotes, backslashes and line breaks stay data.
QString scriptString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Web addresses only: a page's link to a local file, a network share or a custom handler would
// have the system run whatever it associates with that scheme.
void openInSystemBrowser(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}

} // namespace

MapPage::MapPage(QObject* parent)
    : QWebEnginePage(parent) {
    connect(this, &QWebEnginePage::newWindowRequested, this, &MapPage::openNewWindowOutside);
}

bool MapPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type != NavigationTypeLinkClicked || !isMainFrame || sameDocument(url, this->url()))
        return true;
    openInSystemBrowser(url);
    return false;
}

// Not opening the request in a page leaves the view without a new window.
void MapPage::openNewWindowOutside(QWebEngineNewWindowRequest& request) {
    if (request.isUserInitiated())
        openInSystemBrowser(request.requestedUrl());
}

void MapPage::javaScriptAlert(const QUrl&, const QString& message) {
    handDialogToPage(message);
}

bool MapPage::javaScriptConfirm(const QUrl&, const QString& message) {
    handDialogToPage(message);
    return false;
}

bool MapPage::javaScriptPrompt(const QUrl&, const QString& message, const QString&, QString*) {
    handDialogToPage(message);
    return false;
}

// The renderer waits for the dialog's answer, so the event is queued and reaches the page once
// the dialog has returned. It is raised from the tool's own world: the page's scripts see the
// event, not the script that raised it.
void MapPage::handDialogToPage(const QString& message) {
    runJavaScript(QStringLiteral("document.dispatchEvent(new CustomEvent('corlune-script-dialog', "
                                 "{ detail: ") +
                      scriptString(message) + QStringLiteral(" }));"),
                  QWebEngineScript::ApplicationWorld);
}

} // namespace corlune
