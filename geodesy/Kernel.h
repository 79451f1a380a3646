#pragma once

#include "OfflineConversion.h"

// The published steps without range checks or region test, for the engine's own use: callers
// have checked the position already.
namespace corlune::kernel {

/// The GCJ-02 polynomial shift of a WGS-84 position, with extraM metres added to both offsets.
LonLat shiftToGcj02(double lonDeg, double latDeg, double extraM);

/// The GCJ-02 to BD-09 step.
LonLat toBd09(LonLat gcj);

} // namespace corlune::kernel
