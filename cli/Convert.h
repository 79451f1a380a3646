#pragma once

#include "Options.h"

namespace corlune::cli {

using formats::formatFromBytes;
using formats::formatFromName;

// The whole run: every input converted into the output. Returns the exit code; every message
// has been written to standard error.
int runConversion(const Options& options);

} // namespace corlune::cli
