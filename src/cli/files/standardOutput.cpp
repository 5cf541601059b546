// Checks of what the program wrote to standard output.
#include "cli/files/standardOutput.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/common/terminal.h"

namespace fcreplay::cli {

#ifdef _WIN32
// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with
// EPIPE (or EINVAL), and the program ends with the status a POSIX shell
// would report for the signal.
void ignoreBrokenPipe() {}

void endByBrokenPipe() {
  restoreTerminal();
  std::_Exit(128 + 13);
}
#else
void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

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
#endif

int checkStandardOutput(int status) {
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
