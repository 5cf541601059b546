// The stereo width and output volume settings, applied to rendered frames.
#include "player/stereoVolume.h"

#include <algorithm>

namespace fcreplay {

namespace {

// Division rounding half away from zero.
int32_t divRound(int64_t value, int64_t divisor) {
  int64_t half = divisor / 2;
  return static_cast<int32_t>(value >= 0 ? (value + half) / divisor : (value - half) / divisor);
}

int16_t clip16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

} // namespace

void applyStereo(int16_t *frames, size_t frameCount, int percent) {
  for (size_t i = 0; i < frameCount; ++i) {
    int64_t left = frames[2 * i];
    int64_t right = frames[2 * i + 1];
    frames[2 * i] = clip16(divRound(left * (100 + percent) + right * (100 - percent), 200));
    frames[2 * i + 1] = clip16(divRound(right * (100 + percent) + left * (100 - percent), 200));
  }
}

void applyVolume(int16_t *frames, size_t frameCount, int percent) {
  for (size_t i = 0; i < 2 * frameCount; ++i)
    frames[i] = clip16(divRound(int64_t(frames[i]) * percent, 100));
}

} // namespace fcreplay
