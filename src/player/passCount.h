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

struct TickSearch {
  bool found = false;
  uint32_t ticks = 0; // ticks run up to and including the tick searched for
};

// Runs `engine` (started, tick routine unused) tick by tick without mixing
// until `done(count)` holds after a tick or more than `capTicks` ticks have
// passed since the last pass end.
template <typename Done> TickSearch runTicks(fcEngine &engine, uint64_t capTicks, Done done) {
  PassCount count;
  uint32_t lastEnd = 0;
  while (count.ticks - lastEnd <= capTicks) {
    const uint32_t before = count.passes;
    countedTick(engine, count);
    if (done(count))
      return {true, count.ticks};
    if (count.passes != before)
      lastEnd = count.ticks;
  }
  return {};
}

} // namespace fcreplay
