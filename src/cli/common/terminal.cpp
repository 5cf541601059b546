// Terminal mode, key decoding and stop signals for the player.
#include "cli/common/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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
volatile std::sig_atomic_t rawActive = 0;
volatile std::sig_atomic_t resumedFlag = 0;
struct termios savedMode;
struct termios rawMode;
struct sigaction oldInt, oldTerm, oldHup, oldTstp, oldCont;

// The write end of the current KeyInput's wake-up pipe; -1 when none.
volatile std::sig_atomic_t wakeFd = -1;

void onStopSignal(int) {
  stopFlag = 1;
  KeyInput::wake();
}

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Puts the player's mode back when the program owns the terminal.
void enterRaw() {
  if (savedValid && !rawActive && inForeground() && tcsetattr(STDIN_FILENO, TCSANOW, &rawMode) == 0)
    rawActive = 1;
}

// Ctrl-Z: the shell gets its terminal back as it lent it, then the program
// stops; on fg it carries on here, back in the player's mode.
void onSuspend(int) {
  const int saved = errno;
  if (savedValid && rawActive) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    rawActive = 0;
  }
  struct sigaction action {
  }, mine{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued.
  sigaction(SIGTSTP, &mine, nullptr);
  enterRaw();
  resumedFlag = 1;
  KeyInput::wake();
  errno = saved;
}

// A continue without a Ctrl-Z before it (kill -STOP, then -CONT).
void onContinue(int) {
  const int saved = errno;
  enterRaw();
  resumedFlag = 1;
  KeyInput::wake();
  errno = saved;
}

} // namespace

void restoreTerminal() {
  if (savedValid) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    savedValid = 0;
    rawActive = 0;
  }
}

size_t terminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

size_t terminalRows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
    return size.ws_row;
  return 24;
}

bool terminalDrawsViews() { return true; }

std::string lineEnd(size_t) { return "\033[K"; }

bool KeyInput::takeResumed() {
  if (!resumedFlag)
    return false;
  resumedFlag = 0;
  return true;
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
    rawMode = savedMode;
    rawMode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    rawMode.c_cc[VMIN] = 0;
    rawMode.c_cc[VTIME] = 0;
    static bool atExitSet = false;
    if (!atExitSet) {
      std::atexit(restoreTerminal);
      atExitSet = true;
    }
    struct sigaction suspend {};
    suspend.sa_handler = onSuspend;
    sigemptyset(&suspend.sa_mask);
    sigaction(SIGTSTP, &suspend, &oldTstp);
    suspend.sa_handler = onContinue;
    sigaction(SIGCONT, &suspend, &oldCont);
    savedValid = 1;
    modeChanged_ = tcsetattr(STDIN_FILENO, TCSANOW, &rawMode) == 0;
    rawActive = modeChanged_ ? 1 : 0;
  }
}

KeyInput::~KeyInput() {
  restoreTerminal();
  if (terminal_) {
    sigaction(SIGTSTP, &oldTstp, nullptr);
    sigaction(SIGCONT, &oldCont, nullptr);
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  wakeFd = -1;
  if (wakeRead_ >= 0) {
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }
}

namespace {

// Waits up to `milliseconds` for standard input (when `input` is open) or a
// wake-up, and empties the wake-up pipe. True when the input has something
// to read (bytes or its end); an input that cannot be polled is closed.
bool waitForInput(int wakeRead, bool &inputOpen, int milliseconds) {
  struct pollfd fds[2]{};
  fds[0].fd = wakeRead; // a negative descriptor is left out
  fds[0].events = POLLIN;
  fds[1].fd = inputOpen ? STDIN_FILENO : -1;
  fds[1].events = POLLIN;
  if (::poll(fds, 2, milliseconds) <= 0)
    return false;
  if (fds[0].revents & POLLIN) {
    char drain[64];
    while (::read(wakeRead, drain, sizeof drain) > 0) {
    }
  }
  if (!inputOpen || fds[1].revents == 0)
    return false;
  if (fds[1].revents & (POLLERR | POLLNVAL)) {
    inputOpen = false;
    return false;
  }
  return true;
}

// Everything that has arrived on standard input: keys typed quickly (or
// pasted) come in one read, and none of them may be lost. Closes the input
// at its end.
std::vector<unsigned char> readArrived(bool terminal, bool &inputOpen) {
  std::vector<unsigned char> bytes;
  unsigned char chunk[256];
  while (true) {
    ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      // End of the input (or an error): nothing more will come. A terminal
      // with VMIN 0 reads 0 bytes only when there was nothing to read.
      if (bytes.empty() && (!terminal || count < 0))
        inputOpen = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
    if (size_t(count) < sizeof chunk || !terminal)
      break;
  }
  return bytes;
}

// The key that ends an arrow key's escape sequence; none for another.
Key arrowKey(unsigned char final) {
  switch (final) {
  case 'A':
    return keyForArrow(Arrow::up);
  case 'B':
    return keyForArrow(Arrow::down);
  case 'C':
    return keyForArrow(Arrow::right);
  case 'D':
    return keyForArrow(Arrow::left);
  default:
    return Key::none;
  }
}

// A terminal's bytes as keys. Arrow keys arrive as ESC [ X or ESC O X,
// possibly with parameters (ESC [ 1 ; 5 C); a lone Escape quits; a sequence
// cut short ends what was read.
void decodeTerminal(const std::vector<unsigned char> &bytes, std::vector<Key> &keys) {
  const size_t count = bytes.size();
  for (size_t i = 0; i < count; ++i) {
    Key key = keyForCharacter(bytes[i]);
    if (bytes[i] == 0x1B) {
      if (i + 1 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        size_t k = i + 2;
        while (k < count && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';'))
          ++k;
        if (k >= count)
          return;
        key = arrowKey(bytes[k]);
        i = k;
      } else {
        key = Key::quit;
      }
    }
    if (key != Key::none)
      keys.push_back(key);
  }
}

} // namespace

std::vector<Key> KeyInput::poll(int milliseconds) {
  std::vector<Key> keys;
  if (wakeRead_ < 0 && milliseconds < 0)
    milliseconds = 10; // nothing could wake the poll: look again soon
  if (terminal_) {
    enterRaw(); // back in the foreground after a bg/fg without a stop signal
    // That needs a look now and then, as bg/fg sends no signal.
    if (milliseconds < 0 || milliseconds > 1000)
      milliseconds = 1000;
  }
  if (!waitForInput(wakeRead_, inputOpen_, milliseconds))
    return keys;
  const std::vector<unsigned char> bytes = readArrived(terminal_, inputOpen_);
  if (terminal_) {
    decodeTerminal(bytes, keys);
    return keys;
  }
  // From a pipe or a file only the Escape byte counts.
  for (unsigned char c : bytes)
    if (c == 0x1B)
      keys.push_back(Key::quit);
  return keys;
}

} // namespace fcreplay::cli
