// The lock that guards what a rendering thread publishes for other threads.
// It is std::mutex, except in a build for a platform without threads
// (FCREPLAY_SINGLE_THREAD, the WebAssembly build), where there is no second
// thread to keep out and the lock does nothing.
#pragma once

#ifndef FCREPLAY_SINGLE_THREAD
#include <mutex>
#endif

namespace fcreplay {

#ifdef FCREPLAY_SINGLE_THREAD
struct ThreadLock {};
struct ThreadLockGuard {
  explicit ThreadLockGuard(ThreadLock &) {}
};
#else
using ThreadLock = std::mutex;
using ThreadLockGuard = std::lock_guard<std::mutex>;
#endif

} // namespace fcreplay
