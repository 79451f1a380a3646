#pragma once

#include "Options.h"

#include <optional>
#include <string_view>

namespace corlune::cli {

// The format of a file from its name, else from its first bytes.
std::optional<FileFormat> formatFromName(std::string_view path);
FileFormat formatFromBytes(std::string_view head);

// The whole run: every input converted into the output. Returns the exit code; every message
// has been written to standard error.
int runConversion(const Options& options);

} // namespace corlune::cli
