// The output thread on Win32 threads or on std::thread.
#include "output/outputThread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <system_error>
#endif

namespace fcreplay {

#ifdef _WIN32

// Start routine of the Win32 thread: the parameter is the outputThread itself, so it runs the
// procedure and stream that start kept; the exit code 0 is never read.
unsigned long __stdcall outputThread::entry(void *self) {
  auto *thread = static_cast<outputThread *>(self);
  thread->procedure_(thread->stream_);
  return 0;
}

bool outputThread::start(procedureFn procedure, audioStream *stream, std::string &why) {
  // A second start while a handle is held is refused, so the running thread's handle is never
  // overwritten.
  if (handle != nullptr) {
    why = "the output thread is already running";
    return false;
  }
  // Stored before CreateThread because entry reads them on the new thread as soon as it runs.
  procedure_ = procedure;
  stream_ = stream;
  DWORD identifier = 0; // not kept
  handle = CreateThread(nullptr, 0, &outputThread::entry, this, 0, &identifier);
  if (handle == nullptr) {
    why = "CreateThread failed with error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

bool outputThread::joinable() const { return handle != nullptr; }

void outputThread::join() {
  if (handle == nullptr)
    return;
  // Waits without a time limit; clearing the handle afterwards makes joinable false and allows a
  // new start.
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  handle = nullptr;
}

void outputThread::pause(std::chrono::milliseconds duration) {
  Sleep(static_cast<DWORD>(duration.count()));
}

#else

bool outputThread::start(procedureFn procedure, audioStream *stream, std::string &why) {
  // Assigning to a std::thread that is still joinable would call std::terminate, so a held thread
  // is refused instead.
  if (thread.joinable()) {
    why = "the output thread is already running";
    return false;
  }
  try {
    // The std::thread constructor throws std::system_error when no thread can be started; start
    // reports that as false with the reason.
    thread = std::thread(procedure, stream);
  } catch (const std::system_error &e) {
    why = e.what();
    return false;
  }
  return true;
}

bool outputThread::joinable() const { return thread.joinable(); }

void outputThread::join() {
  if (thread.joinable())
    thread.join();
}

void outputThread::pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

#endif

} // namespace fcreplay
