// The fcreplay program's door: runs one command line, returning its exit status.
#pragma once

namespace fcreplay::cli {

// The program's main; returns the exit status (0 ok, 1 load/output/file
// error, 2 usage error).
int run(int argc, char **argv);

} // namespace fcreplay::cli
