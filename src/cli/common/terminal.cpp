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
  struct pollfd fds[2]{};
  fds[0].fd = wakeRead_; // a negative descriptor is left out
  fds[0].events = POLLIN;
  fds[1].fd = inputOpen_ ? STDIN_FILENO : -1;
  fds[1].events = POLLIN;
  int ready = ::poll(fds, 2, milliseconds);
  if (ready <= 0)
    return keys;
  if (fds[0].revents & POLLIN) {
    char drain[64];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
  if (!inputOpen_ || fds[1].revents == 0)
    return keys;
  struct pollfd &in = fds[1];
  if (in.revents & (POLLERR | POLLNVAL)) {
    inputOpen_ = false;
    return keys;
  }
  // Everything that has arrived: keys typed quickly (or pasted) come in one
  // read, and none of them may be lost.
  std::vector<unsigned char> bytes;
  unsigned char chunk[256];
  while (true) {
    ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      // End of the input (or an error): nothing more will come. A terminal
      // with VMIN 0 reads 0 bytes only when there was nothing to read.
      if (bytes.empty() && (!terminal_ || count < 0))
        inputOpen_ = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
    if (size_t(count) < sizeof chunk || !terminal_)
      break;
  }
  const size_t count = bytes.size();
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = bytes[i];
    if (!terminal_) {
      if (c == 0x1B)
        keys.push_back(Key::quit);
      continue;
    }
    if (c == 0x1B) {
      // Arrow keys arrive as ESC [ X or ESC O X, possibly with parameters
      // (ESC [ 1 ; 5 C); a lone Escape quits.
      if (i + 1 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        size_t k = i + 2;
        while (k < count && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';'))
          ++k;
        if (k >= count) {
          i = count;
          break;
        }
        switch (bytes[k]) {
        case 'A':
          keys.push_back(Key::seekForward);
          break;
        case 'B':
          keys.push_back(Key::seekBack);
          break;
        case 'C':
          keys.push_back(Key::next);
          break;
        case 'D':
          keys.push_back(Key::previous);
          break;
        default:
          break;
        }
        i = k;
        continue;
      }
      keys.push_back(Key::quit);
      continue;
    }
    switch (c) {
    case 'q':
    case 'Q':
      keys.push_back(Key::quit);
      break;
    case ' ':
      keys.push_back(Key::pause);
      break;
    case '+':
    case '=':
      keys.push_back(Key::louder);
      break;
    case '-':
    case '_':
      keys.push_back(Key::softer);
      break;
    case 'n':
    case '>':
      keys.push_back(Key::nextSong);
      break;
    case 'p':
    case '<':
      keys.push_back(Key::previousSong);
      break;
    case '1':
    case '2':
    case '3':
    case '4':
      keys.push_back(static_cast<Key>(static_cast<int>(Key::mute1) + (c - '1')));
      break;
    case 'h':
    case '?':
      keys.push_back(Key::help);
      break;
    case 'm':
    case 'M':
      keys.push_back(Key::model);
      break;
    case 'l':
    case 'L':
      keys.push_back(Key::led);
      break;
    case 'v':
    case 'V':
      keys.push_back(Key::patterns);
      break;
    default:
      break;
    }
  }
  return keys;
}

} // namespace fcreplay::cli
