#pragma once

#include "Accuracy.h"
#include "Datum.h"
#include "Options.h"

#include <expected>
#include <string>
#include <string_view>

namespace corlune::cli {

// --accuracy LON,LAT[,SYSTEM]: where the receiver really stood. SYSTEM is wgs84 (the default),
// gcj02, bd09 or bd09mc, in any case.
struct AccuracyReference {
    geodesy::Datum system = geodesy::Datum::Wgs84;
    geodesy::Position position;
};
std::expected<AccuracyReference, std::string> parseAccuracyReference(std::string_view text);

// The figures as printed: aligned lines for a person, or one JSON object with the keys count,
// invalid, mean_m, rms_m, cep50_m, cep95_m, drms2_m, max_m, bias_east_m, bias_north_m and
// within_15m (a fraction); figures without a fix are null.
std::string accuracyText(const geodesy::AccuracyFigures& figures, bool json);

// Reads every input as the conversion to WGS-84 would (bad records reported the same way) and
// prints the figures of its positions against the reference instead of converting: an NMEA
// log's receiver epochs, or the positions of any other format. Returns the exit code.
int runAccuracy(const Options& options);

} // namespace corlune::cli
