// The stereo width and output volume settings, applied to rendered frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fcreplay {

// Blends the two sides of each frame: `percent` 100 keeps them, 0 gives both
// the rounded mean. Rounds half away from zero and clips to 16 bits.
void applyStereo(int16_t *frames, size_t frameCount, int percent);

// Scales every sample by `percent`, rounding half away from zero and clipping
// to 16 bits.
void applyVolume(int16_t *frames, size_t frameCount, int percent);

// The same two on floats (1.0 for 32768), without rounding or clipping.
void applyStereo(float *frames, size_t frameCount, int percent);
void applyVolume(float *frames, size_t frameCount, int percent);

} // namespace fcreplay
