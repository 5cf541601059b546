// Playback of one module or a list of them through the sound output, with the
// keys, the status line and the switch from one module to the next.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

// Plays `paths` in the given order. One module loops until stopped (unless -t
// or -l say otherwise); several play one pass each (unless -t or -l), and
// --loop-list starts the list again after the last. A module that cannot be
// loaded is reported in one line and skipped. Returns the exit status: 0, 1
// when any module failed or the sound output could not start, 2 for a start
// step beyond a single module's track table.
int playModules(const std::vector<std::string> &paths, const Options &options);

} // namespace fcreplay::cli
