// The loop search: a second engine renders the song in the exact model at the
// player's output rate into scratch memory, one tick at a time. When a tick ends a pass, the replay
// state right after that tick, at the pass boundary, is compared with the
// states of the earlier boundaries. The first
// boundary state that comes back is the start of the loop (the song's state
// runs through an intro and then a cycle; the first repeat found closes the
// cycle at its start), and the frames between the two boundaries are one
// loop.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "player/passCount.h"
#include "player/playerImpl.h"
#include "player/replayState.h"

namespace fcreplay {

namespace {

struct Probe {
  PassCount count;
  bool passEnded = false;
};

// The engine tick with the pass count, as the player's own tick routine runs
// it (without the mute mask: the search hears every channel).
void probeTick(fcMixer &mixer) {
  auto &engine = static_cast<fcEngine &>(mixer);
  auto &probe = *static_cast<Probe *>(mixer.tickContext);
  const uint32_t before = probe.count.passes;
  countedTick(engine, probe.count);
  probe.passEnded = probe.count.passes != before;
}

struct Boundary {
  uint64_t frame = 0;
  std::vector<uint8_t> state;
};

SongLoop searchLoop(fcEngine *engine, const uint8_t *image, uint32_t rate, uint32_t maxPasses,
                    uint32_t capSeconds) {
  SongLoop loop;
  if (engine == nullptr)
    return loop;
  Probe probe;
  engine->tickRoutine = probeTick;
  engine->tickContext = &probe;
  // The voices' steps and the tick clock of the rate: a state that repeats at
  // one rate need not at another, since the voices' fractions differ.
  mixerSetRate(*engine, rate);
  const uint64_t capFrames = uint64_t(capSeconds) * rate;
  std::vector<Boundary> boundaries;
  std::vector<uint8_t> state;
  int16_t scratch[2 * 1024];
  // The render loop runs a tick when a render reaches the tick's boundary:
  // the first render runs tick 1 before its first frame, and from then on a
  // render of the frames left in the tick mixes them and runs the next tick
  // at its end. After such a render the engine stands right after a tick,
  // before any of its frames: the point the states are taken at.
  mixerRender(*engine, scratch, 4);
  uint64_t frames = 1;
  while (frames < capFrames && boundaries.size() < maxPasses) {
    for (uint32_t left = engine->framesLeft; left > 0;) {
      const uint32_t run = std::min<uint32_t>(left, 1024);
      mixerRender(*engine, scratch, 4 * run);
      frames += run;
      left -= run;
    }
    if (!probe.passEnded)
      continue;
    // The tick that ends a pass belongs to the next one: its first frame is
    // the boundary.
    probe.passEnded = false;
    captureReplayState(*engine, image, state);
    for (size_t n = 0; n < boundaries.size(); ++n)
      if (boundaries[n].state == state) {
        loop.ends = true;
        loop.exact = true;
        loop.introFrames = boundaries[n].frame;
        loop.loopFrames = frames - boundaries[n].frame;
        loop.introPasses = uint32_t(n + 1);
        loop.loopPasses = uint32_t(boundaries.size() - n);
        return loop;
      }
    boundaries.push_back({frames, state});
  }
  // No repetition within the bound: the second pass as the loop.
  if (boundaries.size() >= 2) {
    loop.ends = true;
    loop.introFrames = boundaries[0].frame;
    loop.loopFrames = boundaries[1].frame - boundaries[0].frame;
    loop.introPasses = 1;
    loop.loopPasses = 1;
  }
  return loop;
}

} // namespace

SongLoop Player::loop(uint32_t maxPasses, uint32_t capSeconds) const {
  if (!isLoaded())
    return {};
  const Impl::Shadow s(*impl, 0);
  return searchLoop(s.engine(), impl->image.data(), impl->rate, maxPasses, capSeconds);
}

SongLoop Player::loopFromStart(uint32_t maxPasses, uint32_t capSeconds) const {
  if (!isLoaded())
    return {};
  const Impl::Shadow s(*impl, impl->startStep);
  return searchLoop(s.engine(), impl->image.data(), impl->rate, maxPasses, capSeconds);
}

} // namespace fcreplay
