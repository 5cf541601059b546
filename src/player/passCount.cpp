#include "player/passCount.h"

#include <algorithm>
#include <iterator>

namespace fcreplay {

void countedTick(fcEngine &engine, PassCount &count) {
  // The rows are read in this tick when the row counter runs out now.
  const bool rowTick = engine.playing && engine.speedCount == 1;
  bool patternEnds[channelCount] = {};
  if (rowTick)
    for (uint32_t j = 0; j < channelCount; ++j)
      patternEnds[j] = engine.patternEnded(engine.channels[j]);
  engine.fcTick();
  ++count.ticks;
  if (!rowTick)
    return;
  bool wrapped = false;
  for (uint32_t j = 0; j < channelCount; ++j) {
    // A step change adds 13 to trackPos; it lands on 0 only when the track
    // table is exhausted.
    if (patternEnds[j] && engine.channels[j].trackPos == 0) {
      ++count.wraps[j];
      wrapped = true;
    }
  }
  if (wrapped)
    count.passes = *std::min_element(std::begin(count.wraps), std::end(count.wraps));
}

} // namespace fcreplay
