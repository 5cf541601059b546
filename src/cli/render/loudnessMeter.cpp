// EBU R128 measurement through libebur128: K-weighted, gated integrated
// loudness, loudness range and the true peak (four times oversampled at
// 44100 Hz, twice at 96000 Hz), over stereo frames.
#include "cli/render/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace fcreplay::cli {

// Holds the libebur128 handle with the frame count and rate, which keeps ebur128.h out of the
// header.
struct LoudnessMeter::State {
  ebur128_state *meter = nullptr;
  uint64_t frames = 0;
  uint32_t rate = 0;
};

bool loudnessAvailable() { return true; }

LoudnessMeter::LoudnessMeter(uint32_t rate) : state_(std::make_unique<State>()) {
  state_->rate = rate;
  // A null handle from ebur128_init leaves ready() false, and every add and result then does
  // nothing beyond the counts.
  state_->meter = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
}

LoudnessMeter::~LoudnessMeter() {
  if (state_->meter != nullptr)
    ebur128_destroy(&state_->meter);
}

bool LoudnessMeter::ready() const { return state_->meter != nullptr; }

void LoudnessMeter::add(const int16_t *frames, size_t frameCount) {
  if (state_->meter == nullptr || frameCount == 0)
    return;
  ebur128_add_frames_short(state_->meter, frames, frameCount);
  // Counts only frames actually handed to the meter, so result's frames match what was measured.
  state_->frames += frameCount;
}

void LoudnessMeter::add(const float *frames, size_t frameCount) {
  if (state_->meter == nullptr || frameCount == 0)
    return;
  ebur128_add_frames_float(state_->meter, frames, frameCount);
  state_->frames += frameCount;
}

Loudness LoudnessMeter::result() const {
  Loudness out;
  out.frames = state_->frames;
  out.rate = state_->rate;
  ebur128_state *meter = state_->meter;
  if (meter == nullptr)
    return out;
  double value = 0;
  // Each value is kept only when the library succeeds with a finite number, so a render below the
  // gate leaves integrated empty and range at 0.
  if (ebur128_loudness_global(meter, &value) == EBUR128_SUCCESS && std::isfinite(value))
    out.integrated = value;
  if (ebur128_loudness_range(meter, &value) == EBUR128_SUCCESS && std::isfinite(value))
    out.range = value;
  // The reported true peak is the larger of the two channels' peaks.
  for (unsigned side = 0; side < 2; ++side)
    if (ebur128_true_peak(meter, side, &value) == EBUR128_SUCCESS)
      out.truePeak = std::max(out.truePeak, value);
  return out;
}

} // namespace fcreplay::cli
