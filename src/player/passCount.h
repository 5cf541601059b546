// Counting song passes while the engine runs: a channel wraps in the tick in
// which its pattern ends and its new track step is step 0; a pass ends when the
// last of the four channels has wrapped once more.
#pragma once

#include <cstdint>

#include "replay/engine.h"

namespace fcreplay {

struct PassCount {
  uint32_t wraps[channelCount] = {};
  uint32_t passes = 0; // the smallest of wraps
  uint32_t ticks = 0;
};

// Runs one engine tick and updates `count`.
void countedTick(fcEngine &engine, PassCount &count);

// The most ticks a search runs: 24 hours of song time.
inline constexpr uint32_t maxSearchTicks = 24 * 3600 * 50;

struct TickSearch {
  bool found = false;
  uint32_t ticks = 0; // ticks run up to and including the tick searched for
};

// Runs `engine` (started, tick routine unused) tick by tick without mixing
// until `done(count)` holds after a tick or more than `capTicks` ticks have run
// in all,
// whatever the passes: the whole search is bounded. The count of ticks stays
// within 32 bits.
template <typename Done> TickSearch runTicks(fcEngine &engine, uint64_t capTicks, Done done) {
  PassCount count;
  const uint32_t cap = uint32_t(capTicks < maxSearchTicks ? capTicks : maxSearchTicks);
  while (count.ticks <= cap) {
    countedTick(engine, count);
    if (done(count))
      return {true, count.ticks};
  }
  return {};
}

} // namespace fcreplay
