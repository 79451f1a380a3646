#include "WebBrowserHost.h"

#include "MapPage.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

Q_LOGGING_CATEGORY(lcMapView, "corlune.mapview")

const QString kConfigScriptName = QStringLiteral("corlune-map-config");

} // namespace

// Shared with the callbacks the engine holds, which may outlive the host or the page they
// were asked of.
struct WebBrowserHost::ReadState {
    quint64 generation = 0; // changes whenever the document an answer would belong to is gone
    bool inFlight = false;
    bool rendererAlive = true;
    bool closed = false;
    int pending = 0;
    // The address last asked for. Until its document commits, the one it replaces still answers,
    // under the new generation: the answer's own address tells them apart.
    QUrl address;
};

// Lives as long as the engine keeps a callback, answered or not.
class WebBrowserHost::PendingReading {
public:
    explicit PendingReading(std::shared_ptr<ReadState> state)
        : state_(std::move(state)) {
        ++state_->pending;
    }
    ~PendingReading() { --state_->pending; }
    PendingReading(const PendingReading&) = delete;
    PendingReading& operator=(const PendingReading&) = delete;

private:
    std::shared_ptr<ReadState> state_;
};

WebBrowserHost::WebBrowserHost(QWidget* parent)
    : QWidget(parent)
    , reads_(std::make_shared<ReadState>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// Callbacks the engine cancels while the view goes down must not reach a half-destroyed owner.
WebBrowserHost::~WebBrowserHost() {
    reads_->closed = true;
    delete view_;
}

void WebBrowserHost::setMapPageConfig(const corlune::MapPageConfig& config) {
    config_ = config;
    if (view_)
        installMapPageConfig();
}

void WebBrowserHost::installMapPageConfig() {
    QWebEngineScriptCollection& scripts = view_->page()->scripts();
    for (const QWebEngineScript& old : scripts.find(kConfigScriptName))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(kConfigScriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(corlune::mapPageConfigScript(config_));
    scripts.insert(script);
}

QWebEngineView* WebBrowserHost::ensureView() {
    if (view_)
        return view_;
    view_ = new QWebEngineView(this);
    attachNewPage();
    // A file dropped on the map is the window's to read as a track; the engine would open it
    // in the view instead, in place of the map.
    view_->setAcceptDrops(false);
    layout()->addWidget(view_);
    // In place and visible before the first load, so the page is laid out once at its size.
    layout()->activate();
    view_->show();
    // The host stays the tab stop of the window's focus chain; the page takes the keys.
    setFocusProxy(view_);
    emit viewCreated(view_);
    return view_;
}

// The view deletes the page it had, a child of its own, as it takes the new one.
void WebBrowserHost::attachNewPage() {
    auto* page = new corlune::MapPage(view_);
    // The local page loads its map script from the network; other local files stay out of reach.
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // The engine would hand a link of a scheme it does not know to the system by itself.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    connect(page, &QWebEnginePage::loadStarted, this, &WebBrowserHost::forgetPendingReading);
    connect(page, &QWebEnginePage::loadFinished, this, &WebBrowserHost::pageLoadFinished);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            &WebBrowserHost::pageRendererGone);
    view_->setPage(page);
    installMapPageConfig();
}

std::expected<void, QString> WebBrowserHost::navigate(const QUrl& url) {
    if (!url.isValid())
        return std::unexpected(QStringLiteral("Invalid address: ") + url.errorString());
    try {
        ensureView();
        navigation_ = Navigation{url, !reads_->rendererAlive, false};
        startLoad();
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(QString::fromLocal8Bit(e.what()));
    }
}

void WebBrowserHost::startLoad() {
    forgetPendingReading();
    reads_->rendererAlive = true;
    reads_->address = navigation_->url;
    navigation_->settingsCheck = 0;
    view_->load(navigation_->url);
}

void WebBrowserHost::pageLoadFinished(bool ok) {
    // The page the second try replaces may still report the first one's end.
    if (retryPending_)
        return;
    if (!ok && navigation_ && navigation_->afterDeath && !navigation_->retried) {
        retryOnFreshPage();
        return;
    }
    if (ok && navigation_ && navigation_->afterDeath && !navigation_->settingsResent) {
        checkSettingsArrived();
        return;
    }
    finishNavigation(ok);
}

void WebBrowserHost::finishNavigation(bool ok) {
    navigation_.reset();
    emit pageLoaded(ok);
}

// The page's settings come with its document, from a script that the engine hands to the
// frame's renderer. Under load, the first document of a renderer started after the last one
// died has been seen to come without it: the page then says that no key is set. Such a page
// is loaded once more with its settings given anew; a page that has them is done.
void WebBrowserHost::checkSettingsArrived() {
    const quint64 check = ++lastSettingsCheck_;
    navigation_->settingsCheck = check;
    view_->page()->runJavaScript(
        QStringLiteral("window.corluneMapConfig !== undefined"), QWebEngineScript::MainWorld,
        [this, reads = reads_, check](const QVariant& arrived) {
            if (reads->closed || !navigation_ || navigation_->settingsCheck != check ||
                retryPending_)
                return;
            navigation_->settingsCheck = 0;
            if (arrived.toBool()) {
                finishNavigation(true);
                return;
            }
            qCInfo(lcMapView, "the page loaded after its renderer's death came without its "
                              "settings; loading it once more");
            navigation_->settingsResent = true;
            try {
                installMapPageConfig();
                startLoad();
            } catch (const std::exception&) {
                finishNavigation(false);
            }
        });
}

// Outside the engine's signal, which comes from the page that the second try deletes.
void WebBrowserHost::retryOnFreshPage() {
    retryPending_ = true;
    navigation_->retried = true;
    QTimer::singleShot(0, this, [this] {
        retryPending_ = false;
        if (!navigation_)
            return;
        try {
            attachNewPage();
            startLoad();
        } catch (const std::exception&) {
            navigation_.reset();
            emit pageLoaded(false);
        }
    });
}

// A new document, or none: whatever was asked of the old one no longer counts, and an answer
// that was lost with it must not hold back the next reading.
void WebBrowserHost::forgetPendingReading() {
    ++reads_->generation;
    reads_->inFlight = false;
}

// A dead renderer may never answer; nothing more is asked of it until the next page. A load it
// was running gets its second try at once: the engine would report it failed, or never.
void WebBrowserHost::pageRendererGone() {
    forgetPendingReading();
    reads_->rendererAlive = false;
    if (!navigation_ || retryPending_)
        return;
    navigation_->afterDeath = true;
    if (!navigation_->retried) {
        retryOnFreshPage();
    } else if (navigation_->settingsCheck) {
        // The loaded page that was being asked for its settings is gone with its renderer.
        finishNavigation(false);
    }
}

void WebBrowserHost::readPosition(ReadingHandler handler) {
    ReadState& state = *reads_;
    if (!view_ || !state.rendererAlive || state.inFlight || state.closed)
        return;
    state.inFlight = true;
    auto pending = std::make_shared<PendingReading>(reads_);
    view_->page()->runJavaScript(corlune::positionReadScript(), QWebEngineScript::ApplicationWorld,
                                 [this, reads = reads_, generation = state.generation, pending,
                                  handler = std::move(handler)](const QVariant& result) {
                                     if (reads->closed || reads->generation != generation)
                                         return;
                                     reads->inFlight = false;
                                     if (!corlune::answersFromDocument(result, reads->address))
                                         return;
                                     try {
                                         handler(corlune::pageReadingFromScriptResult(result));
                                     } catch (...) {
                                         // The reading ends here, silently; the next one starts
                                         // afresh.
                                     }
                                     emit positionReadingAnswered();
                                 });
}

int WebBrowserHost::pendingReadings() const {
    return reads_->pending;
}
