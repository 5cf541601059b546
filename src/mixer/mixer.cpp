// Render loop and stereo mixer: mixes the voices into 16-bit frames in runs
// that end at tick boundaries and runs the tick routine at each boundary.
#include "mixer/mixer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mixer/voice.h"
#include "mixer/voiceStep.h"

namespace fcreplay {

namespace {

using voicestep::addressOf;
using voicestep::pointerAt;

// Only the voices that exist are mixed, whatever voiceCount says.
inline uint32_t mixedVoices(const fcMixer &mixer) {
  return std::min<uint32_t>(mixer.voiceCount, voiceTotal);
}

inline int32_t contribution(int byte, int32_t volume) {
  return (int32_t{ampTable[byte]} * volume) >> 6;
}

// Adds (or, for the voice that clears the channel, stores) a contribution in
// 16 bits, wrapping without saturation.
template <bool Clear> inline void put(int16_t &sample, int32_t value) {
  if constexpr (Clear) {
    sample = static_cast<int16_t>(value);
  } else {
    sample = static_cast<int16_t>(sample + value);
  }
}

// One frame of one voice by the plain rule; sample is the frame's sample on
// the voice's channel.
template <bool Clear> inline void mixOneFrame(mixVoice &voice, int16_t &sample, int32_t volume) {
  const int byte = voicestep::advance(voice);
  if (byte >= 0) {
    put<Clear>(sample, contribution(byte, volume));
  } else if constexpr (Clear) {
    sample = 0;
  }
}

template <bool Clear> void mixVoicePlain(mixVoice &voice, int16_t *lane, uint32_t frameCount) {
  for (uint32_t frame = 0; frame < frameCount; ++frame) {
    mixOneFrame<Clear>(voice, lane[2 * frame], voice.mixVolume);
  }
}

inline void clearLane(int16_t *lane, uint32_t frameCount) {
  for (uint32_t frame = 0; frame < frameCount; ++frame) {
    lane[2 * frame] = 0;
  }
}

// Number of frames, at most limit, that the voice can advance from pos without
// its position reaching end. After k frames the position is
// pos + (fraction + k * totalStep) / 65536, so the end is reached at the first
// k with fraction + k * totalStep >= distance * 65536.
// Needs pos < end, fraction < 65536 and totalStep < 2^32.
inline uint32_t framesBeforeEnd(uintptr_t pos, uintptr_t end, uint32_t fraction, uint64_t totalStep,
                                uint32_t limit) {
  if (totalStep == 0) {
    return limit;
  }
  // A shorter distance only shortens the run, so capping keeps the sum in range.
  const uint64_t distance = std::min<uint64_t>(end - pos, uint64_t{1} << 40);
  const uint64_t needed = (distance << 16) - fraction;
  const uint64_t framesToEnd = (needed + totalStep - 1) / totalStep;
  return static_cast<uint32_t>(std::min<uint64_t>(framesToEnd - 1, limit));
}

// Run loop over frames in which the position stays inside the current region:
// no end check, no call, the position derived from one 64-bit accumulator.
template <bool Clear>
inline void mixRun(int16_t *lane, const uint8_t *base, uint64_t &accumulator, uint64_t totalStep,
                   uint32_t frameCount, const int16_t *levels) {
  uint64_t acc = accumulator;
  const int16_t *const stop = lane + 2 * size_t{frameCount};
#pragma GCC unroll 4
  for (int16_t *sample = lane; sample != stop; sample += 2) {
    acc += totalStep;
    put<Clear>(*sample, levels[base[acc >> 16]]);
  }
  accumulator = acc;
}

// Calls shorter than this are mixed frame by frame.
constexpr uint32_t shortRun = 32;

// Whether the run arithmetic holds for the voice: it assumes less than 65536
// bytes per frame, which every period gives.
inline bool runsApply(const mixVoice &voice) {
  return voice.step <= 0xFFFFu && voice.stepFraction <= 0xFFFFu;
}

inline uint64_t totalStepOf(const mixVoice &voice) {
  return (uint64_t{voice.step} << 16) + voice.stepFraction;
}

// Each byte's contribution at one volume, kept to 16 bits: the sums wrap at
// 16 bits, so adding these gives the same result.
inline void buildLevels(int16_t (&levels)[256], int32_t volume) {
  for (int byte = 0; byte < 256; ++byte) {
    levels[byte] = static_cast<int16_t>(contribution(byte, volume));
  }
}

// Writes back a voice's position and fraction from a run accumulator.
inline void settle(mixVoice &voice, uintptr_t pos, uint64_t acc) {
  voice.position = pointerAt(pos + (acc >> 16));
  voice.fraction = static_cast<uint32_t>(acc & 0xFFFFu);
}

// Passes shorter than this many frames make computed runs a poor deal: each
// costs a division and a plain frame. A voice looping such a region is mixed
// with a per-frame end check instead.
constexpr uint64_t shortPassFrames = 24;

// Whether the voice loops a region it passes through in a few frames, and is
// in such a region now or about to enter it.
inline bool inShortLoop(const mixVoice &voice, uint64_t totalStep) {
  if (voice.loopEnabled == 0 || totalStep == 0) {
    return false;
  }
  const uint64_t shortSpan = shortPassFrames * totalStep; // in 1/65536 byte
  const auto isShort = [shortSpan](uintptr_t from, uintptr_t to) {
    return to - from < (uint64_t{1} << 40) && ((to - from) << 16) < shortSpan;
  };
  const uintptr_t repeatStart = addressOf(voice.repeatStart);
  const uintptr_t repeatEnd = addressOf(voice.repeatEnd);
  if (repeatEnd <= repeatStart || !isShort(repeatStart, repeatEnd)) {
    return false;
  }
  const uintptr_t pos = addressOf(voice.position);
  const uintptr_t end = addressOf(voice.end);
  return pos >= end || isShort(pos, end);
}

// The plain rule for one voice over frameCount frames, with the voice's state
// in locals and contributions from its level table. Needs a fraction and a
// step fraction below 65536, so that a frame carries at most one byte. When
// Audible is false nothing is written: the voice is at volume 0 and, if it
// clears the channel, the channel is already cleared.
template <bool Clear, bool Audible>
void mixChecked(mixVoice &voice, int16_t *lane, uint32_t frameCount, const int16_t *levels) {
  uintptr_t pos = addressOf(voice.position);
  uintptr_t end = addressOf(voice.end);
  uint32_t fraction = voice.fraction;
  const uint32_t stepFraction = voice.stepFraction;
  const uintptr_t step = voice.step;
  const uintptr_t repeatStart = addressOf(voice.repeatStart);
  const uintptr_t repeatEnd = addressOf(voice.repeatEnd);
  const bool loop = voice.loopEnabled != 0;
  const int16_t *const stop = lane + 2 * size_t{frameCount};
  for (int16_t *sample = lane; sample != stop; sample += 2) {
    fraction += stepFraction;
    pos += step + (fraction >> 16);
    fraction &= 0xFFFFu;
    if (pos >= end) {
      if (loop) {
        pos = repeatStart;
        end = repeatEnd;
      }
      if (pos >= end) {
        if constexpr (Clear && Audible) {
          *sample = 0;
        }
        continue;
      }
    }
    if constexpr (Audible) {
      put<Clear>(*sample, levels[*pointerAt(pos)]);
    }
  }
  voice.position = pointerAt(pos);
  voice.end = pointerAt(end);
  voice.fraction = fraction;
}

// Mixes one voice over frameCount frames with the same result and end state as
// mixVoicePlain. Inside a region it mixes whole runs; only the frame that
// reaches the region's end goes through voiceNextSample. A voice at volume 0
// adds nothing, so its runs only advance its position; a voice past the end
// of a region it does not loop is silent for the rest of the call and is
// advanced in one step.
template <bool Clear> void mixVoiceFast(mixVoice &voice, int16_t *lane, uint32_t frameCount) {
  if (frameCount < shortRun || !runsApply(voice)) {
    // Short calls do not repay the level table.
    mixVoicePlain<Clear>(voice, lane, frameCount);
    return;
  }
  const int32_t volume = voice.mixVolume;
  const uint64_t totalStep = totalStepOf(voice);
  if (Clear && volume == 0) {
    clearLane(lane, frameCount);
  }
  int16_t levels[256];
  if (volume != 0) {
    buildLevels(levels, volume);
  }
  uint32_t frame = 0;
  if (frameCount > 0 && voice.fraction > 0xFFFFu) {
    // Out-of-range fraction: the plain rule folds it back below 65536.
    mixOneFrame<Clear>(voice, lane[0], volume);
    frame = 1;
  }
  while (frame < frameCount) {
    if (inShortLoop(voice, totalStep)) {
      if (volume == 0) {
        mixChecked<Clear, false>(voice, lane + 2 * frame, frameCount - frame, levels);
      } else {
        mixChecked<Clear, true>(voice, lane + 2 * frame, frameCount - frame, levels);
      }
      break;
    }
    const uintptr_t pos = addressOf(voice.position);
    const uintptr_t end = addressOf(voice.end);
    if (pos < end) {
      const uint32_t run = framesBeforeEnd(pos, end, voice.fraction, totalStep, frameCount - frame);
      if (run > 0) {
        uint64_t acc = voice.fraction;
        if (volume == 0) {
          acc += uint64_t{run} * totalStep;
        } else {
          mixRun<Clear>(lane + 2 * frame, voice.position, acc, totalStep, run, levels);
        }
        settle(voice, pos, acc);
        frame += run;
        if (frame == frameCount) {
          break;
        }
      }
    } else if (voice.loopEnabled == 0) {
      // Past the end with no loop: no sample on any further frame, as the
      // position only moves on.
      settle(voice, pos, voice.fraction + uint64_t{frameCount - frame} * totalStep);
      if constexpr (Clear) {
        clearLane(lane + 2 * frame, frameCount - frame);
      }
      break;
    }
    // The frame that reaches the end of the region (or starts beyond it).
    if (volume == 0) {
      voicestep::advance(voice);
    } else {
      mixOneFrame<Clear>(voice, lane[2 * frame], volume);
    }
    ++frame;
  }
}

// Run loop for two voices on the same channel: one store per frame for both.
template <bool Clear>
inline void mixPairRun(int16_t *lane, uint32_t frameCount, const uint8_t *baseA, uint64_t &accA,
                       uint64_t stepA, const int16_t *levelsA, const uint8_t *baseB, uint64_t &accB,
                       uint64_t stepB, const int16_t *levelsB) {
  uint64_t a = accA;
  uint64_t b = accB;
  const int16_t *const stop = lane + 2 * size_t{frameCount};
#pragma GCC unroll 2
  for (int16_t *sample = lane; sample != stop; sample += 2) {
    a += stepA;
    b += stepB;
    put<Clear>(*sample, int32_t{levelsA[baseA[a >> 16]]} + levelsB[baseB[b >> 16]]);
  }
  accA = a;
  accB = b;
}

// Frames before the voice's region ends, at most limit; 0 when the next frame
// needs the plain rule (the region's last frame, or a looping voice beyond
// its end); noRun when the voice is beyond the end of a region it does not
// loop.
constexpr uint32_t noRun = 0xFFFFFFFFu;
inline uint32_t runAhead(const mixVoice &voice, uint32_t limit) {
  const uintptr_t pos = addressOf(voice.position);
  const uintptr_t end = addressOf(voice.end);
  if (pos < end) {
    return framesBeforeEnd(pos, end, voice.fraction, totalStepOf(voice), limit);
  }
  return voice.loopEnabled == 0 ? noRun : 0;
}

// Mixes voice a and then voice b (a clearing the channel when Clear) with the
// same result as mixing them one after the other. The two voices are
// independent and 16-bit sums do not depend on their order, so both are
// stepped side by side: while both are inside their regions they share one
// run loop; a frame at which either region ends goes through the plain rule
// for both. Voices that do not sound all the time are mixed one by one.
template <bool Clear>
void mixPairFast(mixVoice &a, mixVoice &b, int16_t *lane, uint32_t frameCount) {
  const int32_t volumeA = a.mixVolume;
  const int32_t volumeB = b.mixVolume;
  if (frameCount < shortRun || volumeA == 0 || volumeB == 0 || !runsApply(a) || !runsApply(b) ||
      a.fraction > 0xFFFFu || b.fraction > 0xFFFFu) {
    mixVoiceFast<Clear>(a, lane, frameCount);
    mixVoiceFast<false>(b, lane, frameCount);
    return;
  }
  int16_t levelsA[256];
  int16_t levelsB[256];
  buildLevels(levelsA, volumeA);
  buildLevels(levelsB, volumeB);
  const uint64_t stepA = totalStepOf(a);
  const uint64_t stepB = totalStepOf(b);
  uint32_t frame = 0;
  uint32_t runA = runAhead(a, frameCount);
  uint32_t runB = runAhead(b, frameCount);
  while (frame < frameCount) {
    if (runA == noRun || runB == noRun || inShortLoop(a, stepA) || inShortLoop(b, stepB)) {
      // One voice has run out for good or loops a short region: finish the
      // call voice by voice.
      mixVoiceFast<Clear>(a, lane + 2 * frame, frameCount - frame);
      mixVoiceFast<false>(b, lane + 2 * frame, frameCount - frame);
      return;
    }
    const uint32_t run = std::min({runA, runB, frameCount - frame});
    if (run > 0) {
      const uintptr_t posA = addressOf(a.position);
      const uintptr_t posB = addressOf(b.position);
      uint64_t accA = a.fraction;
      uint64_t accB = b.fraction;
      mixPairRun<Clear>(lane + 2 * frame, run, a.position, accA, stepA, levelsA, b.position, accB,
                        stepB, levelsB);
      settle(a, posA, accA);
      settle(b, posB, accB);
      frame += run;
      runA -= run;
      runB -= run;
      if (frame == frameCount) {
        break;
      }
    }
    // A frame that ends a region (or starts beyond one) for at least one of
    // the voices. A voice with frames to spare takes it inside its region and
    // keeps its count; the other one has its count taken afresh.
    mixOneFrame<Clear>(a, lane[2 * frame], volumeA);
    mixOneFrame<false>(b, lane[2 * frame], volumeB);
    ++frame;
    const uint32_t limit = frameCount - frame;
    runA = runA > 0 ? runA - 1 : runAhead(a, limit);
    runB = runB > 0 ? runB - 1 : runAhead(b, limit);
  }
}

// Mixes the voices first, first + 2, ... below count into one channel, two
// at a time, the first pair clearing the channel.
void mixChannel(mixVoice *voices, uint32_t first, uint32_t count, int16_t *lane,
                uint32_t frameCount) {
  uint32_t i = first;
  if (i + 2 < count) {
    mixPairFast<true>(voices[i], voices[i + 2], lane, frameCount);
    i += 4;
  } else if (i < count) {
    mixVoiceFast<true>(voices[i], lane, frameCount);
    i += 2;
  }
  for (; i + 2 < count; i += 4) {
    mixPairFast<false>(voices[i], voices[i + 2], lane, frameCount);
  }
  if (i < count) {
    mixVoiceFast<false>(voices[i], lane, frameCount);
  }
}

} // namespace

void tickTimingInit(fcMixer &mixer, uint32_t rate) {
  mixer.tickFrames = static_cast<uint16_t>(rate / 50);
  mixer.tickFractionStep = ((rate % 50) * 65536u) / 50;
  mixer.tickFraction = 0;
}

void mixerInit(fcMixer &mixer) {
  mixer.voiceCount = 8;
  mixer.mixRoutine = mixStereo;
  for (mixVoice &voice : mixer.voices) {
    voiceReset(voice);
  }
  tickTimingInit(mixer);
}

void mixerRender(fcMixer &mixer, void *output, uint32_t byteCount) {
  if (output == nullptr) {
    return; // no block to fill
  }
  uint32_t frames = byteCount / 4;
  if (reinterpret_cast<uintptr_t>(output) % alignof(int16_t) != 0) {
    // The mix routines write whole 16-bit samples, so a misaligned block is
    // rendered through an aligned scratch block. Slicing a request on frame
    // boundaries changes neither the frames nor the tick positions.
    int16_t scratch[2 * 1024];
    auto *bytes = static_cast<uint8_t *>(output);
    while (frames > 0) {
      const uint32_t part = std::min<uint32_t>(frames, 1024);
      mixerRender(mixer, scratch, 4 * part);
      std::memcpy(bytes, scratch, 4 * part);
      bytes += 4 * part;
      frames -= part;
    }
    return;
  }
  auto *samples = static_cast<int16_t *>(output);
  uint32_t &framesLeft = mixer.framesLeft;
  while (frames > 0) {
    if (framesLeft > frames) {
      samples = mixer.mixRoutine(mixer, samples, frames);
      framesLeft -= frames;
      frames = 0;
    } else if (framesLeft > 0) {
      samples = mixer.mixRoutine(mixer, samples, framesLeft);
      frames -= framesLeft;
      framesLeft = 0;
    }
    if (framesLeft == 0) {
      // Tick boundary. Without a tick routine (no module was initialised)
      // the call is skipped and the voices go on being mixed as they are.
      if (mixer.tickRoutine != nullptr) {
        mixer.tickRoutine(mixer);
      }
      mixer.tickFraction += mixer.tickFractionStep;
      framesLeft = uint32_t{mixer.tickFrames} + (mixer.tickFraction > 0xFFFFu ? 1u : 0u);
      mixer.tickFraction &= 0xFFFFu;
      const uint32_t count = mixedVoices(mixer);
      for (uint32_t i = 0; i < count; ++i) {
        mixVoice &voice = mixer.voices[i];
        if (voice.mixPeriod != voice.stepPeriod) {
          voice.stepPeriod = voice.mixPeriod;
          voiceComputeStep(voice, voice.mixPeriod);
        }
      }
    }
  }
}

void fillCallback(fcMixer &mixer, void *output, uint32_t byteCount) {
  mixerRender(mixer, output, byteCount);
}

int16_t *mixStereo(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  if (frameCount == 0) {
    return output;
  }
  const uint32_t count = mixedVoices(mixer);
  mixChannel(mixer.voices, 1, count, output + 1, frameCount); // right: voices 1, 3, 5, ...
  mixChannel(mixer.voices, 0, count, output, frameCount);     // left: voices 0, 2, 4, ...
  return output + 2 * size_t{frameCount};
}

int16_t *mixStereoReference(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  if (frameCount == 0) {
    return output;
  }
  mixVoice *voices = mixer.voices;
  const uint32_t count = mixedVoices(mixer);
  for (uint32_t i = 1; i < count; i += 2) {
    if (i == 1) {
      mixVoicePlain<true>(voices[i], output + 1, frameCount);
    } else {
      mixVoicePlain<false>(voices[i], output + 1, frameCount);
    }
  }
  for (uint32_t i = 0; i < count; i += 2) {
    if (i == 0) {
      mixVoicePlain<true>(voices[i], output, frameCount);
    } else {
      mixVoicePlain<false>(voices[i], output, frameCount);
    }
  }
  return output + 2 * size_t{frameCount};
}

} // namespace fcreplay
