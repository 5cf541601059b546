// Checks of what the program wrote to standard output.
#include "cli/standardOutput.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/terminal.h"

namespace fcreplay::cli {

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

// The terminal is restored, SIGPIPE's default action is set and the signal unblocked, then raised,
// so the process ends as killed by SIGPIPE. _exit gives the matching status if raise returns.
void endByBrokenPipe() {
  restoreTerminal();
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

int checkStandardOutput(int status) {
  // errno is cleared first, so a failure that sets no errno reports "write error".
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = flushed ? 0 : errno;
  if (flushed && !std::ferror(stdout))
    return status;
  if (error == EPIPE)
    endByBrokenPipe();
  std::fprintf(stderr, "fcreplay: cannot write to standard output: %s\n",
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}

} // namespace fcreplay::cli
