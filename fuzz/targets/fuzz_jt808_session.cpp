/*
 * Makes the libFuzzer entry point that aborts whenever jt808SessionViolation reports a broken
 * property.
 */
#include "FuzzTarget.h"

CORLUNE_FUZZ_TARGET(jt808SessionViolation)
