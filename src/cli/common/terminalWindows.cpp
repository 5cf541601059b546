// Keyboard input and stop requests of the Windows program: Escape polled with
// GetAsyncKeyState, the other keys read from the console input, Ctrl-C and
// closing the console window taken through a console control handler. The
// console's input mode is restored on every way out.
#include "cli/common/terminal.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace fcreplay::cli {

namespace {

std::atomic<bool> stopFlag{false};
// Set when the program has stopped its output after a close request.
std::atomic<bool> stopped{false};

HANDLE savedInput = INVALID_HANDLE_VALUE;
DWORD savedInputMode = 0;
std::atomic<bool> inputSaved{false};

// The auto-reset event that wake() sets and poll() waits on beside the input.
HANDLE wakeEvent() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

// Waits up to `milliseconds` (for ever when negative) for `input` (when not
// null) or a wake(); true when the input is ready.
bool waitForInput(HANDLE input, int milliseconds) {
  const DWORD timeout = milliseconds < 0 ? INFINITE : DWORD(milliseconds);
  const HANDLE event = wakeEvent();
  if (input == nullptr) {
    if (event != nullptr)
      WaitForSingleObject(event, timeout);
    else
      Sleep(timeout);
    return false;
  }
  if (event == nullptr)
    return WaitForSingleObject(input, timeout) == WAIT_OBJECT_0;
  const HANDLE handles[2] = {input, event};
  return WaitForMultipleObjects(2, handles, FALSE, timeout) == WAIT_OBJECT_0;
}

BOOL WINAPI onControl(DWORD type) {
  switch (type) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    stopFlag = true;
    KeyInput::wake();
    return TRUE;
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    // The process ends when this handler returns: give the main thread a
    // moment to stop the output first.
    stopFlag = true;
    KeyInput::wake();
    for (int waited = 0; waited < 2000 && !stopped; waited += 10)
      Sleep(10);
    return TRUE;
  default:
    return FALSE;
  }
}

// The key that a console key event stands for (the same keys as on a POSIX
// terminal, see keyHelpText).
Key keyOf(const KEY_EVENT_RECORD &event) {
  if (!event.bKeyDown)
    return Key::none;
  switch (event.wVirtualKeyCode) {
  case VK_ESCAPE:
    return Key::quit;
  case VK_LEFT:
    return keyForArrow(Arrow::left);
  case VK_RIGHT:
    return keyForArrow(Arrow::right);
  case VK_UP:
    return keyForArrow(Arrow::up);
  case VK_DOWN:
    return keyForArrow(Arrow::down);
  default:
    break;
  }
  if (event.uChar.UnicodeChar == 0x1B)
    return Key::quit;
  return keyForCharacter(event.uChar.UnicodeChar);
}

// Every key event that has arrived on the console: keys typed quickly (or
// pasted) must not be lost. Closes the input when it cannot be read.
void readConsoleKeys(HANDLE input, bool &inputOpen, std::vector<Key> &keys) {
  DWORD pending = 0;
  while (GetNumberOfConsoleInputEvents(input, &pending) && pending > 0) {
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!ReadConsoleInputW(input, records, 64, &count)) {
      inputOpen = false;
      return;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (records[i].EventType != KEY_EVENT)
        continue;
      const Key key = keyOf(records[i].Event.KeyEvent);
      for (WORD r = 0; key != Key::none && r < records[i].Event.KeyEvent.wRepeatCount; ++r)
        keys.push_back(key);
    }
  }
}

} // namespace

namespace {
// The console output's mode before terminalDrawsViews() turned virtual
// terminal processing on.
HANDLE savedOutput = INVALID_HANDLE_VALUE;
DWORD savedOutputMode = 0;
std::atomic<bool> outputSaved{false};
} // namespace

void restoreTerminal() {
  if (inputSaved.exchange(false))
    SetConsoleMode(savedInput, savedInputMode);
  if (outputSaved.exchange(false))
    SetConsoleMode(savedOutput, savedOutputMode);
}

size_t terminalRows() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
      info.srWindow.Bottom >= info.srWindow.Top)
    return size_t(info.srWindow.Bottom - info.srWindow.Top + 1);
  return 24;
}

bool terminalDrawsViews() {
  // Asked once: a console that refuses the mode keeps refusing it.
  static const bool draws = [] {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == INVALID_HANDLE_VALUE || output == nullptr || !GetConsoleMode(output, &mode))
      return false;
    constexpr DWORD virtualTerminal = 0x0004; // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    if (mode & virtualTerminal)
      return true;
    if (!SetConsoleMode(output, mode | virtualTerminal))
      return false;
    savedOutput = output;
    savedOutputMode = mode;
    outputSaved = true;
    return true;
  }();
  return draws;
}

size_t terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
      info.srWindow.Right >= info.srWindow.Left)
    return size_t(info.srWindow.Right - info.srWindow.Left + 1);
  return 80;
}

std::string lineEnd(size_t shown) {
  // The line is drawn at most one column short of the width, so that it
  // never wraps; the spaces go up to the same column, and "\r" brings the
  // cursor back to the start.
  const size_t columns = terminalColumns();
  const size_t end = columns > 1 ? columns - 1 : 0;
  return shown < end ? std::string(end - shown, ' ') + "\r" : std::string("\r");
}

// A console program is not suspended and continued as on a POSIX terminal.
bool KeyInput::takeResumed() { return false; }

bool KeyInput::stopSignalled() { return stopFlag; }

void KeyInput::wake() {
  if (const HANDLE event = wakeEvent())
    SetEvent(event);
}

KeyInput::KeyInput(bool keyboard) {
  stopFlag = false;
  stopped = false;
  SetConsoleCtrlHandler(onControl, TRUE);

  DWORD mode = 0;
  static bool atExitSet = false;
  if (!atExitSet) {
    std::atexit(restoreTerminal);
    atExitSet = true;
  }
  inputOpen_ = keyboard;
  if (!keyboard)
    return;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode)) {
    // Key events without line editing or echo; Ctrl-C still reaches the
    // control handler.
    terminal_ = true;
    savedInput = input;
    savedInputMode = mode;
    inputSaved = true;
    modeChanged_ = SetConsoleMode(input, (mode | ENABLE_PROCESSED_INPUT) &
                                             ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                    ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT)) != 0;
    FlushConsoleInputBuffer(input);
  } else if (input == INVALID_HANDLE_VALUE || input == nullptr) {
    inputOpen_ = false;
  }
}

KeyInput::~KeyInput() {
  restoreTerminal();
  stopped = true;
  SetConsoleCtrlHandler(onControl, FALSE);
}

std::vector<Key> KeyInput::poll(int milliseconds) {
  std::vector<Key> keys;
  // Escape is down at this moment, wherever the keyboard's focus is.
  if (GetAsyncKeyState(VK_ESCAPE) & 0x8000) {
    keys.push_back(Key::quit);
    return keys;
  }
  if (!inputOpen_) {
    waitForInput(nullptr, milliseconds);
    return keys;
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (terminal_) {
    if (!waitForInput(input, milliseconds))
      return keys;
    readConsoleKeys(input, inputOpen_, keys);
    return keys;
  }
  // A pipe or a file: only the Escape byte counts; the end of the input does
  // not stop anything.
  DWORD available = 0;
  if (GetFileType(input) == FILE_TYPE_PIPE) {
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
      inputOpen_ = false;
      return keys;
    }
    if (available == 0) {
      waitForInput(nullptr, milliseconds);
      return keys;
    }
  }
  unsigned char bytes[256];
  DWORD got = 0;
  const DWORD want = available != 0 && available < sizeof bytes ? available : sizeof bytes;
  if (!ReadFile(input, bytes, want, &got, nullptr) || got == 0) {
    inputOpen_ = false;
    return keys;
  }
  for (DWORD i = 0; i < got; ++i)
    if (bytes[i] == 0x1B)
      keys.push_back(Key::quit);
  return keys;
}

} // namespace fcreplay::cli
