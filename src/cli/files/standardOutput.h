// Standard output's failures: a write that fails is reported and ends the
// program with status 1; a pipe whose reader has gone ends it quietly, by
// SIGPIPE, as other Unix tools end (the shell reports status 141).
#pragma once

namespace fcreplay::cli {

// SIGPIPE is ignored while the program runs, so that every failed write is
// seen where it happens and files are cleaned up first.
void ignoreBrokenPipe();

// Ends the process by SIGPIPE after restoring the terminal.
[[noreturn]] void endByBrokenPipe();

// Flushes standard output. Returns `status` when everything written reached
// it; otherwise reports the failure on standard error and returns 1, or ends
// the process quietly when the reader of a pipe has gone.
int checkStandardOutput(int status);

} // namespace fcreplay::cli
