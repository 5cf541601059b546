// Software model of one Amiga audio channel: region bookkeeping, period to
// step conversion and the per-frame stepping through sample bytes.
#include "mixer/voice.h"

#include "mixer/voiceStep.h"

#include <algorithm>
#include <cstdint>

namespace fcreplay {

const uint8_t silenceByte = 0;

namespace {

using voicestep::addressOf;
using voicestep::pointerAt;

// A region of length 0 words is one byte long, not 65536 words.
inline uint32_t regionSize(uint16_t lengthWords) {
  uint32_t bytes = 2u * uint32_t{lengthWords};
  return bytes == 0 ? 1u : bytes;
}

} // namespace

void voiceLoad(mixVoice &voice) {
  voiceCatchUp(voice); // the frames owed ran in the region and loop as they were
  if (voice.playing == 0) {
    voice.position = voice.start;
    voice.regionBytes = regionSize(voice.length);
    voice.end = pointerAt(addressOf(voice.position) + voice.regionBytes);
  }
  voice.repeatStart = voice.start;
  voice.repeatBytes = regionSize(voice.length);
  voice.repeatEnd = pointerAt(addressOf(voice.repeatStart) + voice.repeatBytes);
}

void voiceStart(mixVoice &voice) {
  voiceLoad(voice);
  voice.playing = 1;
}

void voiceStop(mixVoice &voice) { voice.playing = 0; }

void voiceComputeStep(mixVoice &voice, uint16_t period, uint32_t rate) {
  voiceCatchUp(voice); // the frames owed ran at the old step
  if (period == 0) {
    voice.step = 0;
    voice.stepFraction = 0;
    return;
  }
  // The clock quotient is truncated before the period divides it, so every
  // pitch runs slightly low (80 instead of 80.43 at 44100 Hz; 443 instead of
  // 443.36 at 8000 Hz, 18 instead of 18.47 at 192000 Hz).
  // (At the model's own rate the quotient is a constant, not a division.)
  const uint32_t quotient =
      rate == defaultOutputRate ? amigaClock / defaultOutputRate : amigaClock / rate;
  voice.step = quotient / period;
  voice.stepFraction = ((quotient % period) * 65536u) / period;
}

void voiceUpdate(mixVoice &voice, uint32_t rate) {
  if (voice.period != voice.stepPeriod) {
    voice.mixPeriod = voice.period;
    voice.stepPeriod = voice.period;
    voiceComputeStep(voice, voice.period, rate);
  }
  voice.mixVolume = voice.volume > 64 ? uint16_t{64} : voice.volume;
}

int voiceNextSample(mixVoice &voice) { return voicestep::advance(voice); }

namespace {

// `frames` frames of a voice at the start of its repeat region with fraction
// `fraction` < totalStep < 65536, as whole passes through the region and a
// part of one: each pass ends in the frame that reaches the end, which puts
// the voice back at the start with the excess as its fraction (below one
// byte), so excess' = (excess - regionUnits) mod totalStep and m passes take
// (m × regionUnits + excess_m - excess_0) / totalStep frames. Returns the
// place in the region after them, in units of 1/65536 byte from its start.
uint64_t loopPasses(uint64_t regionUnits, uint64_t totalStep, uint64_t fraction, uint64_t frames) {
  // Every remainder below fits 32 bits, and so do the region and the
  // frames' advance in all but freak cases: 32-bit divisions are cheaper.
  const auto step = uint32_t(totalStep);
  const auto start = uint32_t(fraction);
  const uint64_t budget = frames * totalStep + start; // units from the start of excess_0
  const bool narrow = regionUnits <= 0xFFFFFFFFu && budget <= 0xFFFFFFFFu;
  const auto turn = narrow ? uint32_t(regionUnits) % step : uint32_t(regionUnits % step);
  // m passes fit when m × regionUnits + excess_m <= budget; the excess lies
  // below the step, so m is the bound below or one less.
  uint64_t passes = narrow ? uint32_t(budget) / uint32_t(regionUnits) : budget / regionUnits;
  const uint32_t wrapped = passes < step ? uint32_t(passes) : uint32_t(passes % step);
  const uint32_t back = wrapped * turn % step; // below 2^32: both below 65536
  uint32_t end = start >= back ? start - back : start + step - back;
  if (passes > 0 && passes * regionUnits + end > budget)
    --passes; // one pass fewer: end + turn, mod the step, is not needed
  // The frames left after the passes advance the voice from excess_m by
  // budget - (m × regionUnits + excess_m) units: it ends budget - m ×
  // regionUnits units into the region.
  return budget - passes * regionUnits;
}

} // namespace

void voiceSkip(mixVoice &voice, uint64_t frames) {
  using voicestep::addressOf;
  using voicestep::pointerAt;
  // An out-of-range fraction is folded back by the plain rule first.
  while (frames > 0 && voice.fraction > 0xFFFFu) {
    voicestep::advance(voice);
    --frames;
  }
  const uint64_t totalStep = (uint64_t{voice.step} << 16) + voice.stepFraction;
  while (frames > 0) {
    const uintptr_t position = addressOf(voice.position);
    const uintptr_t end = addressOf(voice.end);
    uint64_t fraction = voice.fraction;
    if (position >= end) {
      if (voice.loopEnabled == 0) {
        // Past the end with no loop: the position only moves on.
        const uint64_t acc = fraction + frames * totalStep;
        voice.position = pointerAt(position + uintptr_t(acc >> 16));
        voice.fraction = uint32_t(acc & 0xFFFFu);
        return;
      }
      // The next frame takes the repeat region, dropping the overshoot.
      voice.fraction = uint32_t((fraction + totalStep) & 0xFFFFu);
      voice.position = voice.repeatStart;
      voice.end = voice.repeatEnd;
      --frames;
      continue;
    }
    if (totalStep == 0)
      return; // holds its byte for ever
    const uint64_t bytes0 = std::min<uint64_t>(end - position, uint64_t{1} << 40);
    if (const uint64_t acc = fraction + frames * totalStep; acc < (bytes0 << 16)) {
      // The region does not end within the frames: most often so.
      voice.position = pointerAt(position + uintptr_t(acc >> 16));
      voice.fraction = uint32_t(acc & 0xFFFFu);
      return;
    }
    const uint64_t regionUnits = bytes0 << 16;
    const bool inLoop = voice.loopEnabled != 0 && position == addressOf(voice.repeatStart) &&
                        end == addressOf(voice.repeatEnd);
    if (inLoop && totalStep >= regionUnits) {
      // Every frame ends a pass and starts the next at the region's start.
      voice.fraction = uint32_t((fraction + frames * voice.stepFraction) & 0xFFFFu);
      return;
    }
    // Whole passes at once where there are several in the frames.
    if (inLoop && totalStep < 0x10000u && fraction < totalStep &&
        frames * totalStep > 4 * regionUnits) {
      const uint64_t at = loopPasses(regionUnits, totalStep, fraction, frames);
      voice.position = pointerAt(position + uintptr_t(at >> 16));
      voice.fraction = uint32_t(at & 0xFFFFu);
      return;
    }
    // Frames until the one that reaches the end of the region.
    const uint64_t ahead = regionUnits - voice.fraction + totalStep - 1;
    const uint64_t toEnd = ahead <= 0xFFFFFFFFu && totalStep <= 0xFFFFFFFFu
                               ? uint32_t(ahead) / uint32_t(totalStep)
                               : ahead / totalStep;
    if (toEnd > frames) {
      const uint64_t acc = voice.fraction + frames * totalStep;
      voice.position = pointerAt(position + uintptr_t(acc >> 16));
      voice.fraction = uint32_t(acc & 0xFFFFu);
      return;
    }
    const uint64_t acc = voice.fraction + toEnd * totalStep;
    voice.fraction = uint32_t(acc & 0xFFFFu);
    frames -= toEnd;
    if (voice.loopEnabled != 0) {
      voice.position = voice.repeatStart;
      voice.end = voice.repeatEnd;
    } else {
      voice.position = pointerAt(position + uintptr_t(acc >> 16));
    }
  }
}

void voiceReset(mixVoice &voice) {
  voice.position = &silenceByte;
  voice.end = &silenceByte + 1;
  voice.repeatStart = &silenceByte;
  voice.repeatEnd = &silenceByte + 1;
  voice.regionBytes = 1;
  voice.stepPeriod = 0;
  voice.step = 0;
  voice.stepFraction = 0;
  voice.fraction = 0;
  voice.owedFrames = 0;
  voice.mixVolume = 0;
  voiceStop(voice);
}

} // namespace fcreplay
