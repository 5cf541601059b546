// The output thread's facility: start one thread running a procedure, pause
// between fill steps, wait for the thread's end. On Windows the thread is a
// Win32 thread (CreateThread, Sleep, WaitForSingleObject, CloseHandle); on
// other systems a std::thread.
#pragma once

#include <chrono>
#include <string>

#ifndef _WIN32
#include <thread>
#endif

namespace fcreplay {

class audioStream;

class outputThread {
public:
  using procedureFn = void (*)(audioStream *);

  outputThread() = default;
  // A thread still running is waited for.
  ~outputThread() { join(); }
  outputThread(const outputThread &) = delete;
  outputThread &operator=(const outputThread &) = delete;

  // Starts procedure(stream) on a new thread. False, with the reason in
  // `why`, when the system cannot start one or a thread is already held.
  bool start(procedureFn procedure, audioStream *stream, std::string &why);
  // True from a successful start until join.
  bool joinable() const;
  // Waits until the thread has ended and releases it; nothing when there is
  // no thread.
  void join();

  // Pauses the calling thread.
  static void pause(std::chrono::milliseconds duration);

private:
#ifdef _WIN32
  void *handle = nullptr; // the thread's HANDLE
  procedureFn procedure_ = nullptr;
  audioStream *stream_ = nullptr;
  static unsigned long __stdcall entry(void *self);
#else
  std::thread thread;
#endif
};

} // namespace fcreplay
