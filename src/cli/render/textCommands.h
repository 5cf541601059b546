// The program's --dump and --build: read a module or a text, write the other
// to a file or to standard output, following the program's output rules (an
// existing file is replaced only with -f; a failed run leaves nothing).
#pragma once

#include <string>

namespace fcreplay::cli {

struct CommandOptions {
  std::string input;  // a path, or "-" for standard input
  std::string output; // a path, "-" for standard output, "" for the default
  bool force = false; // replace an existing output file
};

// `fcreplay --dump MODULE [-o FILE]`: the text form to FILE or standard
// output. Returns the exit status (0, or 1 after a message on stderr).
int runDump(const CommandOptions &options);

// `fcreplay --build TEXT -o MODULE`. Returns the exit status.
int runBuild(const CommandOptions &options);

} // namespace fcreplay::cli
