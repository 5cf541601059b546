// Keyboard input while playing: the terminal in non-canonical mode without
// echo, polled every 10 ms, and SIGINT/SIGTERM as a request to stop. The
// terminal's mode is restored on every way out, and around a suspension
// (Ctrl-Z restores it, fg puts the player's mode back). (terminal.cpp on
// POSIX systems; terminalWindows.cpp on Windows, where the console input and
// Ctrl-C take their place.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/common/keyMap.h"

namespace fcreplay::cli {

class KeyInput {
public:
  // Installs the signal handlers; switches standard input to non-canonical
  // mode without echo when it is a terminal.
  // With `keyboard` false only the signals are taken (for a file render).
  explicit KeyInput(bool keyboard = true);
  // Restores the terminal and the signal handlers.
  ~KeyInput();
  KeyInput(const KeyInput &) = delete;
  KeyInput &operator=(const KeyInput &) = delete;

  // Waits up to `milliseconds` (for ever when negative) for input, a stop
  // signal, a continue or a wake(), and returns every key that has arrived,
  // in order (none when nothing came). On a terminal the keys are
  // those of keyHelpText(). From a pipe or file only the Escape byte counts
  // (it quits); the end of the input does not stop anything.
  std::vector<Key> poll(int milliseconds);

  // True once after the program was continued from a suspension (the screen
  // wants a redraw).
  static bool takeResumed();

  bool isTerminal() const { return terminal_; }
  // A stop was requested by SIGINT, SIGTERM or SIGHUP.
  static bool stopSignalled();
  // Ends the current or next poll() early; from any thread, and safe in a
  // signal handler.
  static void wake();

private:
  bool terminal_ = false;
  bool inputOpen_ = true;
  bool modeChanged_ = false;
  int wakeRead_ = -1; // the wake-up pipe
  int wakeWrite_ = -1;
};

// The width of the terminal that standard output goes to; 80 when unknown.
size_t terminalColumns();
// Its height; 24 when unknown.
size_t terminalRows();
// Whether the terminal takes the cursor movements that draw the pattern view
// above the status line: a POSIX terminal does, a Windows console once its
// virtual terminal processing is on (Windows 10 and later).
bool terminalDrawsViews();

// What ends a line redrawn in place (after "\r") that shows `shown`
// characters: it erases whatever a longer line before it left on the right.
// ESC [ K on a terminal; spaces up to the console's width on Windows, whose
// consoles need not understand the sequence.
std::string lineEnd(size_t shown);

// Restores the terminal mode saved by a KeyInput (also called from the
// signal handler and at exit).
void restoreTerminal();

} // namespace fcreplay::cli
