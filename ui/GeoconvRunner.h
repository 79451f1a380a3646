#pragma once

#include "BackgroundJob.h"
#include "GeoconvCommand.h"
#include "HttpClient.h"

#include <QObject>

#include <functional>
#include <string>

// The window's conversion requests, each on a thread of its own so that the window stays live
// (repaints, ticks) while the service is slow; one at a time, through one HTTP client whose
// cookies last as long as the runner. The outcome comes back on the runner's thread.
class GeoconvRunner : public QObject {
    Q_OBJECT
public:
    using OutcomeHandler = std::function<void(const corlune::GeoconvOutcome&)>;

    explicit GeoconvRunner(QObject* parent = nullptr);
    // A request still under way is abandoned, and its thread waited for; its outcome is dropped.
    ~GeoconvRunner() override;
    GeoconvRunner(const GeoconvRunner&) = delete;
    GeoconvRunner& operator=(const GeoconvRunner&) = delete;

    /// Starts the "=>" request for the position given (texts as typed) and returns at once;
    /// `handler` gets its outcome later, on this object's thread, and then finished() is
    /// emitted. Nothing starts, and false comes back, while an earlier request is under way.
    bool start(corlune::GeoconvService service, std::string longitude, std::string latitude,
               OutcomeHandler handler);

    /// A request has started and its handler has not yet been called.
    bool busy() const { return job_.busy(); }

signals:
    /// The handler of a request has returned.
    void finished();

private:
    void deliver(const corlune::GeoconvOutcome& outcome, const OutcomeHandler& handler);

    corlune::HttpClient client_;       // used by one request's thread at a time
    corlune::BackgroundJob job_{this}; // last, so that it is joined before the client goes
};
