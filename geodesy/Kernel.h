#pragma once

#include "OfflineConversion.h"

// The published steps without range checks or region test, for the engine's own use: callers
// have checked the position already.
namespace corlune::kernel {

/// The GCJ-02 polynomial shift of a WGS-84 position, with extraM metres added to both offsets.
LonLat shiftToGcj02(double lonDeg, double latDeg, double extraM);

/// The GCJ-02 to BD-09 step.
LonLat toBd09(LonLat gcj);

/// The WGS-84 position whose shiftToGcj02 is gcj, by fixed-point iteration from gcj itself: at
/// most 12 rounds, stopping after the round whose correction was within 1e-10 degrees.
LonLat fromGcj02(LonLat gcj, double extraM);

/// The GCJ-02 position whose toBd09 is bd, by the same iteration from bd less (0.0065, 0.006).
LonLat fromBd09(LonLat bd);

} // namespace corlune::kernel
