// The keys while playing, as --help and the h key show them.
#pragma once

namespace fcreplay::cli {

// The keys while playing, one per line.
const char *keyHelpText();

} // namespace fcreplay::cli
