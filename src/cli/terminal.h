// Keyboard input while playing: the terminal in non-canonical mode without
// echo, polled every 10 ms, and SIGINT/SIGTERM as a request to stop. The
// terminal's mode is restored on every way out.
#pragma once

#include <cstdint>

namespace fcreplay::cli {

enum class Key { none, quit, pause, previous, next, louder, softer, patterns };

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

  // Waits up to `milliseconds` for input and returns the first key found
  // (Key::none when nothing came). On a terminal: Escape or q quits, space
  // pauses, the arrow keys move, + and - change the volume, p shows or hides
  // the pattern view. From a pipe or
  // file only the Escape byte counts (it quits); the end of the input does
  // not stop anything.
  Key poll(int milliseconds);

  bool isTerminal() const { return terminal_; }
  // A stop was requested by SIGINT, SIGTERM or SIGHUP.
  static bool stopSignalled();

private:
  bool terminal_ = false;
  bool inputOpen_ = true;
  bool modeChanged_ = false;
};

// Restores the terminal mode saved by a KeyInput (also called from the
// signal handler and at exit).
void restoreTerminal();

} // namespace fcreplay::cli
