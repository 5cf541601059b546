// Usage mistakes and their messages.
#include "cli/common/usage.h"

#include <cstdio>

#include "cli/common/safeText.h"

namespace fcreplay::cli {

// Status 2 marks a usage mistake; terminalText is applied to the whole message before it is
// printed.
int usageError(const std::string &message) {
  std::fprintf(stderr, "fcreplay: %s\nTry 'fcreplay --help' for more information.\n",
               terminalText(message).c_str());
  return 2;
}

int reportStartStep(const std::string &path, const std::string &why, bool only) {
  // A lone module's bad start step becomes one usage message, path and reason joined, with status
  // 2.
  if (only)
    return usageError(path + ": " + why);
  std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
  return 1;
}

} // namespace fcreplay::cli
