#pragma once

#include <QWebEnginePage>

namespace corlune {

/// The page object of the map view. The view is only for the map: a link that would lead away
/// from it, in place or in a new window, is handed to the system's browser, and the view stays.
class MapPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit MapPage(QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

    // The tool keeps no log, and a console line may quote the map script's address with its key.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

private:
    void openNewWindowOutside(QWebEngineNewWindowRequest& request);
};

} // namespace corlune
