#include "WebBrowserHost.h"

#include "MapPage.h"

#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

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
    auto* view = new QWebEngineView(this);
    auto* page = new corlune::MapPage(view);
    view->setPage(page);
    // The local page loads its map script from the network; other local files stay out of reach.
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // The engine would hand a link of a scheme it does not know to the system by itself.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    connect(page, &QWebEnginePage::loadStarted, this, &WebBrowserHost::forgetPendingReading);
    connect(page, &QWebEnginePage::loadFinished, this, &WebBrowserHost::pageLoaded);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            &WebBrowserHost::pageRendererGone);
    // A file dropped on the map is the window's to read as a track; the engine would open it
    // in the view instead, in place of the map.
    view->setAcceptDrops(false);
    view_ = view;
    installMapPageConfig();
    layout()->addWidget(view_);
    // In place and visible before the first load, so the page is laid out once at its size.
    layout()->activate();
    view_->show();
    // The host stays the tab stop of the window's focus chain; the page takes the keys.
    setFocusProxy(view_);
    emit viewCreated(view_);
    return view_;
}

std::expected<void, QString> WebBrowserHost::navigate(const QUrl& url) {
    if (!url.isValid())
        return std::unexpected(QStringLiteral("Invalid address: ") + url.errorString());
    try {
        QWebEngineView* view = ensureView();
        forgetPendingReading();
        reads_->rendererAlive = true;
        reads_->address = url;
        view->load(url);
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(QString::fromLocal8Bit(e.what()));
    }
}

// A new document, or none: whatever was asked of the old one no longer counts, and an answer
// that was lost with it must not hold back the next reading.
void WebBrowserHost::forgetPendingReading() {
    ++reads_->generation;
    reads_->inFlight = false;
}

// A dead renderer may never answer; nothing more is asked of it until the next page.
void WebBrowserHost::pageRendererGone() {
    forgetPendingReading();
    reads_->rendererAlive = false;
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
