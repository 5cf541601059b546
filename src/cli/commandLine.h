// The program's command line: GNU-style options anywhere, "--" ends them, the
// other arguments are the modules ("-" is standard input).
#pragma once

#include <string>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

struct ParseResult {
  Options options;
  std::string error;              // not empty: a usage error, to be reported with status 2
  std::vector<std::string> notes; // options that will do nothing, one line each
};

ParseResult parseOptions(int argc, char **argv);

} // namespace fcreplay::cli
