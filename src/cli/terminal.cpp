// Terminal mode, key decoding and stop signals for the player.
#include "cli/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace fcreplay::cli {

namespace {

volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t savedValid = 0;
struct termios savedMode;
struct sigaction oldInt, oldTerm, oldHup;

// The write end of the current KeyInput's wake-up pipe; -1 when none.
volatile std::sig_atomic_t wakeFd = -1;

void onStopSignal(int) {
  stopFlag = 1;
  KeyInput::wake();
}

} // namespace

void restoreTerminal() {
  if (savedValid) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    savedValid = 0;
  }
}

bool KeyInput::stopSignalled() { return stopFlag != 0; }

void KeyInput::wake() {
  const int fd = wakeFd;
  if (fd >= 0) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
  }
}

KeyInput::KeyInput(bool keyboard) {
  stopFlag = 0;
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    wakeFd = wakeWrite_;
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  sigaction(SIGHUP, &action, &oldHup);

  terminal_ = keyboard && isatty(STDIN_FILENO) != 0;
  inputOpen_ = keyboard;
  if (terminal_ && tcgetattr(STDIN_FILENO, &savedMode) == 0) {
    struct termios raw = savedMode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    savedValid = 1;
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
  wakeFd = -1;
  if (wakeRead_ >= 0) {
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }
}

Key KeyInput::poll(int milliseconds) {
  struct pollfd fds[2]{};
  fds[0].fd = wakeRead_;
  fds[0].events = POLLIN;
  fds[1].fd = inputOpen_ ? STDIN_FILENO : -1; // a negative fd is left out
  fds[1].events = POLLIN;
  if (wakeRead_ < 0 && !inputOpen_) {
    // No pipe (out of descriptors): nap as the caller asked, if briefly.
    usleep(static_cast<useconds_t>(milliseconds < 0 ? 10 : milliseconds) * 1000);
    return Key::none;
  }
  if (wakeRead_ < 0 && milliseconds < 0)
    milliseconds = 10; // nothing could wake the poll: look again soon
  int ready = ::poll(fds, 2, milliseconds);
  if (ready <= 0)
    return Key::none;
  if (fds[0].revents & POLLIN) {
    char drain[64];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
  if (!inputOpen_ || fds[1].revents == 0)
    return Key::none;
  struct pollfd &in = fds[1];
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
    default:
      break;
    }
  }
  return Key::none;
}

} // namespace fcreplay::cli
