#include "WebBrowserHost.h"

#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

// Commands the tool gives the page itself (the live device's marker and track) run in the
// page's own world, where its functions are.
void WebBrowserHost::runPageScript(const QString& script, ScriptHandler handler) {
    QWebEngineView* v = view();
    if (!v)
        return;
    v->page()->runJavaScript(script, QWebEngineScript::MainWorld,
                             [handler = std::move(handler)](const QVariant& result) {
                                 if (handler)
                                     handler(result);
                             });
}
