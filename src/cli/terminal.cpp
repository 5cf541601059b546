// Terminal mode, key decoding and stop signals for the player.
#include "cli/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace fcreplay::cli {

namespace {

// The signal handler sets this flag and the polling loop reads it; volatile sig_atomic_t makes
// that exchange well defined.
volatile std::sig_atomic_t stopFlag = 0;
// Set only while savedMode holds a mode to restore. Clearing it after restoring makes a second
// restore do nothing.
volatile std::sig_atomic_t savedValid = 0;
struct termios savedMode;
struct sigaction oldInt, oldTerm, oldHup;

void onStopSignal(int) { stopFlag = 1; }

} // namespace

void restoreTerminal() {
  if (savedValid) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    savedValid = 0;
  }
}

bool KeyInput::stopSignalled() { return stopFlag != 0; }

// stopFlag is reset, so a signal caught under an earlier KeyInput does not stop this one. The
// previous handlers are saved for the destructor.
KeyInput::KeyInput(bool keyboard) {
  stopFlag = 0;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  sigaction(SIGHUP, &action, &oldHup);

  // inputOpen_ follows keyboard rather than the terminal test, so a pipe or file on standard input
  // is still read.
  terminal_ = keyboard && isatty(STDIN_FILENO) != 0;
  inputOpen_ = keyboard;
  if (terminal_ && tcgetattr(STDIN_FILENO, &savedMode) == 0) {
    struct termios raw = savedMode;
    // With VMIN and VTIME both 0, read returns at once with whatever bytes are waiting, possibly
    // none.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    savedValid = 1;
    // The static flag registers the exit handler only once per process, however many KeyInput
    // objects are made.
    static bool atExitSet = false;
    if (!atExitSet) {
      std::atexit(restoreTerminal);
      atExitSet = true;
    }
    modeChanged_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

KeyInput::~KeyInput() {
  restoreTerminal();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
}

Key KeyInput::poll(int milliseconds) {
  if (!inputOpen_) {
    // With no input, the wait still lasts the full time, so the caller's loop keeps its pace.
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return Key::none;
  }
  struct pollfd in {};
  in.fd = STDIN_FILENO;
  in.events = POLLIN;
  int ready = ::poll(&in, 1, milliseconds);
  if (ready <= 0)
    return Key::none;
  // An error or an invalid descriptor stops all further reads of the input.
  if (in.revents & (POLLERR | POLLNVAL)) {
    inputOpen_ = false;
    return Key::none;
  }
  unsigned char bytes[64];
  ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (count <= 0) {
    // End of the input (or an error): nothing more will come. A terminal
    // with VMIN 0 reads 0 bytes only when there was nothing to read.
    if (!terminal_ || count < 0)
      inputOpen_ = false;
    return Key::none;
  }
  // The first key recognised is returned, and the rest of the bytes from this read are dropped.
  for (ssize_t i = 0; i < count; ++i) {
    unsigned char c = bytes[i];
    if (!terminal_) {
      if (c == 0x1B)
        return Key::quit;
      continue;
    }
    if (c == 0x1B) {
      // Arrow keys arrive as ESC [ C / ESC [ D (or ESC O C / ESC O D) in one read.
      if (i + 2 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        unsigned char final = bytes[i + 2];
        i += 2;
        if (final == 'C')
          return Key::next;
        if (final == 'D')
          return Key::previous;
        continue;
      }
      return Key::quit;
    }
    switch (c) {
    case 'q':
    case 'Q':
      return Key::quit;
    case ' ':
      return Key::pause;
    case '+':
    case '=':
      return Key::louder;
    case '-':
    case '_':
      return Key::softer;
    case 'p':
    case 'P':
      return Key::patterns;
    default:
      break;
    }
  }
  return Key::none;
}

} // namespace fcreplay::cli
