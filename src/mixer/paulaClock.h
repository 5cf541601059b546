// Per-voice state of the band-limited render models: Paula's period counter,
// kept exactly on the PAL clock, and the level the voice last put into the
// output. One per voice, kept next to the voices (clock j belongs to voice j).
#pragma once

#include <cstdint>

namespace fcreplay {

// Time is counted in units of 1 / (3546895 × rate) s, rate the output rate
// in frames per second: a clock cycle of the PAL audio clock is `rate` units
// and an output frame 3546895 units, so every byte boundary falls on a whole
// number of units and no error builds up, at any rate.
inline constexpr uint32_t unitsPerFrame = 3546895; // the PAL audio clock in Hz

struct paulaClock {
  // Whether the period counter runs. It stops when the voice's period is 0
  // at a byte boundary (the voice then holds its byte) and starts again,
  // with a whole period, at the first render after the period becomes
  // non-zero.
  bool running = false;
  // Time from the first frame of the next render to the voice's next byte
  // boundary: `frames` whole frames plus `units` (below unitsPerFrame).
  uint32_t frames = 0;
  uint32_t units = 0;
  // The level the voice last put into the output: sample byte × volume.
  int32_t level = 0;
  // One period of `stepPeriod` cycles as whole frames plus units, worked out
  // when the period or the rate changes (0: not worked out).
  uint16_t stepPeriod = 0;
  uint32_t stepFrames = 0;
  uint32_t stepUnits = 0;
};

} // namespace fcreplay
