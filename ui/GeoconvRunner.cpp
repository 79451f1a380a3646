#include "GeoconvRunner.h"

#include <QMetaObject>

#include <exception>

GeoconvRunner::GeoconvRunner(QObject* parent)
    : QObject(parent) {}

GeoconvRunner::~GeoconvRunner() {
    client_.abandon();
}

bool GeoconvRunner::start(corlune::GeoconvService service, std::string longitude,
                          std::string latitude, OutcomeHandler handler) {
    if (busy_)
        return false;
    // The thread of the previous request has delivered its outcome and is ending or gone.
    if (worker_.joinable())
        worker_.join();
    worker_ = std::jthread([this, service = std::move(service), longitude = std::move(longitude),
                            latitude = std::move(latitude), handler = std::move(handler)] {
        corlune::GeoconvOutcome outcome;
        try {
            outcome = corlune::runGeoconvCommand(client_, service, longitude, latitude);
        } catch (const std::exception& e) {
            outcome = {};
            outcome.failure = e.what();
        }
        // Queued to this object: dropped with it when the runner goes first.
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome), handler] { deliver(outcome, handler); },
            Qt::QueuedConnection);
    });
    busy_ = true;
    return true;
}

void GeoconvRunner::deliver(const corlune::GeoconvOutcome& outcome, const OutcomeHandler& handler) {
    busy_ = false;
    try {
        handler(outcome);
    } catch (...) {
        // The handler reports its own failures; nothing more can be done with this one here.
    }
    emit finished();
}
