/*
 * Makes the libFuzzer entry point that aborts whenever utf8Violation reports a broken property.
 */
#include "FuzzTarget.h"

CORLUNE_FUZZ_TARGET(utf8Violation)
