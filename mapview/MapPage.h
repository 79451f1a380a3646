#pragma once

#include <QWebEnginePage>

namespace corlune {

/// The page object of the map view. The view is only for the map: a link that would lead away
/// from it, in place or in a new window, is handed to the system's browser, and the view stays.
///
/// The page's JavaScript dialogs never stand as boxes over the tool: each one's text is handed to
/// the page as the event "corlune-script-dialog" on its document (detail: the text), where the map
/// page shows it as a line. An alert is thereby answered, a question answered "no", a prompt
/// cancelled. The older map loaders report a refused key with alert().
class MapPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit MapPage(QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message,
                          const QString& defaultValue, QString* result) override;

    // The tool keeps no log, and a console line may quote the map script's address with its key.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

private:
    void openNewWindowOutside(QWebEngineNewWindowRequest& request);
    void handDialogToPage(const QString& message);
};

} // namespace corlune
