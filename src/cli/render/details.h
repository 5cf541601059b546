// --info and --json: a module's details (its layout, length, loop and
// loudness as the options play it), collected once and printed as text or as
// one JSON line; with --trace, the ticks of one pass beside them.
#pragma once

#include <string>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

// Loads each of `paths` into the program's player and prints its details;
// with --trace (one module only) traces one pass of it. Returns the exit
// status: 0, or that of the last module that failed.
int showDetails(const std::vector<std::string> &paths, const Options &options);

} // namespace fcreplay::cli
