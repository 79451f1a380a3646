#pragma once

#include "MapPageConfig.h"
#include "PositionReading.h"

#include <QUrl>
#include <QWidget>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QWebEngineView;

// The window's place for the map. The web engine costs more to start than the whole rest of
// the window, so the view inside is only created when the first page is to be shown.
class WebBrowserHost : public QWidget {
    Q_OBJECT
public:
    using ReadingHandler = std::function<void(const corlune::PageReading&)>;

    explicit WebBrowserHost(QWidget* parent = nullptr);
    ~WebBrowserHost() override;

    /// What the map page is told besides its address. Takes effect with the next document.
    void setMapPageConfig(const corlune::MapPageConfig& config);

    /// Loads `url` into the view, creating the view on first use. Returns once the load has
    /// started; fails, with the reason, when the address is not valid or no view can be made.
    ///
    /// A load whose renderer dies while it runs, or that fails while the renderer that showed
    /// the page before it is dead, is tried once more, on a fresh page of the same view; only
    /// the outcome of that second try is reported by pageLoaded(). A load after a renderer's
    /// death that the page's settings did not reach is loaded once more, the settings given
    /// anew, before it counts as loaded.
    std::expected<void, QString> navigate(const QUrl& url);

    /// Asks the current page for its published position and returns at once; `handler` gets the
    /// reading later, on this thread. Nothing is asked while no page has been opened, while the
    /// page's renderer is gone, or while an earlier reading is unanswered. An answer is dropped
    /// when the page has been replaced meanwhile, and when it comes from a document at another
    /// address than the one last opened (the page it replaces, until the new one commits); an
    /// exception out of `handler` ends there.
    void readPosition(ReadingHandler handler);

    /// Readings handed to the engine whose callbacks the engine still holds.
    int pendingReadings() const;

    using ScriptHandler = std::function<void(const QVariant&)>;
    /// Runs `script` in the current page's own world and returns at once; `handler` gets its
    /// answer later. Nothing runs while no page has been opened.
    void runPageScript(const QString& script, ScriptHandler handler = {});

    /// The view, or nullptr while no page has been asked for. Its page may be replaced by a
    /// fresh one when a load is tried again (see navigate()): ask the view for it each time.
    QWebEngineView* view() const { return view_; }

signals:
    void viewCreated(QWebEngineView* view);
    /// The document last asked for has loaded, or failed to (`ok` false), its second try
    /// included. A load that the next one cut short ends too, unsuccessfully.
    void pageLoaded(bool ok);
    /// A reading was answered and handed to its handler.
    void positionReadingAnswered();

private:
    struct ReadState;
    class PendingReading;

    // The load last asked for, until its outcome has been reported.
    struct Navigation {
        QUrl url;
        bool afterDeath = false; // a renderer died before it began, or while it ran
        bool retried = false;
        bool settingsResent = false;
        quint64 settingsCheck = 0; // the check of the page's settings awaited, if any
    };

    QWebEngineView* ensureView();
    void attachNewPage();
    void installMapPageConfig();
    void startLoad();
    void pageLoadFinished(bool ok);
    void checkSettingsArrived();
    void finishNavigation(bool ok);
    void forgetPendingReading();
    void pageRendererGone();
    void retryOnFreshPage();

    QWebEngineView* view_ = nullptr;
    corlune::MapPageConfig config_;
    std::shared_ptr<ReadState> reads_;
    std::optional<Navigation> navigation_;
    bool retryPending_ = false;
    quint64 lastSettingsCheck_ = 0;
};
