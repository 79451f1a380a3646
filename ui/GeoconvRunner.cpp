#include "GeoconvRunner.h"

#include <exception>

GeoconvRunner::GeoconvRunner(QObject* parent)
    : QObject(parent) {}

GeoconvRunner::~GeoconvRunner() {
    client_.abandon();
}

bool GeoconvRunner::start(corlune::GeoconvService service, std::string longitude,
                          std::string latitude, OutcomeHandler handler) {
    return job_.start(
        [this, service = std::move(service), longitude = std::move(longitude),
         latitude = std::move(latitude)] {
            corlune::GeoconvOutcome outcome;
            try {
                outcome = corlune::runGeoconvCommand(client_, service, longitude, latitude);
            } catch (const std::exception& e) {
                outcome = {};
                outcome.failure = e.what();
            }
            return outcome;
        },
        [this, handler = std::move(handler)](const corlune::GeoconvOutcome& outcome) {
            deliver(outcome, handler);
        });
}

void GeoconvRunner::deliver(const corlune::GeoconvOutcome& outcome, const OutcomeHandler& handler) {
    try {
        handler(outcome);
    } catch (...) {
        // The handler reports its own failures; nothing more can be done with this one here.
    }
    emit finished();
}
