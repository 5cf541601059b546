// The stereo width and output volume settings, applied to rendered frames.
#include "player/stereoVolume.h"

#include <algorithm>

namespace fcreplay {

namespace {

// Division rounding half away from zero.
int32_t divRound(int64_t value, int64_t divisor) {
  // C++ division truncates toward zero, so moving the value half a divisor away from zero first
  // rounds halves outward: 250 / 100 gives (250 + 50) / 100 = 3, and -250 gives (-250 - 50) / 100
  // = -3.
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
    // Both weights share the divisor 200. With percent 100 this is left * 200 / 200, the left side
    // unchanged; with percent 0 it is (left + right) * 100 / 200, the rounded mean. The int64
    // products keep the sum from overflowing before clipping.
    frames[2 * i] = clip16(divRound(left * (100 + percent) + right * (100 - percent), 200));
    frames[2 * i + 1] = clip16(divRound(right * (100 + percent) + left * (100 - percent), 200));
  }
}

void applyVolume(int16_t *frames, size_t frameCount, int percent) {
  // Frames are interleaved left/right pairs, so the loop visits 2 x frameCount samples.
  for (size_t i = 0; i < 2 * frameCount; ++i)
    frames[i] = clip16(divRound(int64_t(frames[i]) * percent, 100));
}

void applyStereo(float *frames, size_t frameCount, int percent) {
  // The two weights always add up to 1, matching the integer blend without its rounding and
  // clipping.
  const double same = (100.0 + percent) / 200.0;
  const double other = (100.0 - percent) / 200.0;
  for (size_t i = 0; i < frameCount; ++i) {
    const double left = frames[2 * i];
    const double right = frames[2 * i + 1];
    frames[2 * i] = float(left * same + right * other);
    frames[2 * i + 1] = float(right * same + left * other);
  }
}

void applyVolume(float *frames, size_t frameCount, int percent) {
  const double gain = percent / 100.0;
  for (size_t i = 0; i < 2 * frameCount; ++i)
    frames[i] = float(frames[i] * gain);
}

} // namespace fcreplay
