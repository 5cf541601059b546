// Batch conversion: every module of the list rendered to its own file in a
// folder, by several worker threads with a player each.
#pragma once

#include <string>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

// True when -o names a folder: it ends with '/' or is an existing folder.
bool isBatchOutput(const std::string &output);

// Renders each of `paths` to FOLDER/NAME.EXT (one pass each unless -t or -l).
// Returns 0 when every module was written, 1 otherwise.
int renderBatch(const std::vector<std::string> &paths, const Options &options);

} // namespace fcreplay::cli
