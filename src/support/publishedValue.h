// A value that one thread publishes and other threads read without ever
// making the publishing thread wait: a sequence counter in front of a copy
// held in atomic words. The writer marks the copy as changing (odd count),
// stores the words and marks it done (even count); a reader copies the
// words and keeps the copy only if the count was even and unchanged around
// it, else copies again. The writer never waits; a reader waits at most for
// one store of the words.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace fcreplay {

template <typename T> class PublishedValue {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr size_t wordCount = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

public:
  PublishedValue() { store(T{}); }

  // Only one thread stores.
  void store(const T &value) {
    uint64_t words[wordCount] = {};
    std::memcpy(words, &value, sizeof(T));
    const uint32_t count = sequence_.load(std::memory_order_relaxed);
    sequence_.store(count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < wordCount; ++i)
      words_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(count + 2, std::memory_order_release);
  }

  // Any thread, at any time.
  T load() const {
    uint64_t words[wordCount];
    for (;;) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if (before & 1u)
        continue; // a store is under way
      for (size_t i = 0; i < wordCount; ++i)
        words[i] = words_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before)
        break;
    }
    T value;
    std::memcpy(&value, words, sizeof(T));
    return value;
  }

private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint64_t> words_[wordCount];
};

} // namespace fcreplay
