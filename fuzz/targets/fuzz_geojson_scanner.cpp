/*
 * Makes the libFuzzer entry point that aborts whenever geoJsonScannerViolation reports a broken
 * property.
 */
#include "FuzzTarget.h"

CORLUNE_FUZZ_TARGET(geoJsonScannerViolation)
