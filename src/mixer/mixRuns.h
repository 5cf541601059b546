// The run machinery of the mixer, shared by its scalar and vectorised paths:
// one voice is mixed into one channel of interleaved stereo frames in runs
// inside its current region, with the frames that reach a region's end (and
// voices in short loops) stepped one by one. How a run is mixed is up to the
// Runs policy that mixVoiceFast is given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mixer/voice.h"
#include "mixer/voiceStep.h"

namespace fcreplay::mixruns {

using voicestep::addressOf;
using voicestep::pointerAt;

// Only the voices that exist are mixed, whatever voiceCount says.
inline uint32_t mixedVoices(const fcMixer &mixer) {
  return std::min<uint32_t>(mixer.voiceCount, voiceTotal);
}

// ampTable[byte] is the signed byte times 64, so (ampTable[byte] * volume) >> 6
// is exactly the signed byte times the volume: a multiply, no table.
inline int32_t contribution(int byte, int32_t volume) {
  return int32_t{static_cast<int8_t>(byte)} * volume;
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

// Stride: 2 for a channel of interleaved frames, 1 for a lane of its own.
template <bool Clear, size_t Stride = 2>
void mixVoicePlain(mixVoice &voice, int16_t *lane, uint32_t frameCount) {
  for (uint32_t frame = 0; frame < frameCount; ++frame) {
    mixOneFrame<Clear>(voice, lane[Stride * frame], voice.mixVolume);
  }
}

template <size_t Stride = 2> inline void clearLane(int16_t *lane, uint32_t frameCount) {
  for (uint32_t frame = 0; frame < frameCount; ++frame) {
    lane[Stride * frame] = 0;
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
template <bool Clear, size_t Stride = 2>
inline void mixRun(int16_t *lane, const uint8_t *base, uint64_t &accumulator, uint64_t totalStep,
                   uint32_t frameCount, int32_t volume) {
  uint64_t acc = accumulator;
  const int16_t *const stop = lane + Stride * size_t{frameCount};
#pragma GCC unroll 4
  for (int16_t *sample = lane; sample != stop; sample += Stride) {
    acc += totalStep;
    put<Clear>(*sample, contribution(base[acc >> 16], volume));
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
    const uint64_t span = to - from; // in 64 bits on a 32-bit machine too
    return span < (uint64_t{1} << 40) && (span << 16) < shortSpan;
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
// in locals. Needs a fraction and a
// step fraction below 65536, so that a frame carries at most one byte. When
// Audible is false nothing is written: the voice is at volume 0 and, if it
// clears the channel, the channel is already cleared.
template <bool Clear, bool Audible, size_t Stride = 2>
void mixChecked(mixVoice &voice, int16_t *lane, uint32_t frameCount, int32_t volume) {
  uintptr_t pos = addressOf(voice.position);
  uintptr_t end = addressOf(voice.end);
  uint32_t fraction = voice.fraction;
  const uint32_t stepFraction = voice.stepFraction;
  const uintptr_t step = voice.step;
  const uintptr_t repeatStart = addressOf(voice.repeatStart);
  const uintptr_t repeatEnd = addressOf(voice.repeatEnd);
  const bool loop = voice.loopEnabled != 0;
  const int16_t *const stop = lane + Stride * size_t{frameCount};
  for (int16_t *sample = lane; sample != stop; sample += Stride) {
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
      put<Clear>(*sample, contribution(*pointerAt(pos), volume));
    }
  }
  voice.position = pointerAt(pos);
  voice.end = pointerAt(end);
  voice.fraction = fraction;
}

// Whether the voice is inside the region it loops: it then plays that region
// over and over.
inline bool inLoop(const mixVoice &voice) {
  const uintptr_t pos = addressOf(voice.position);
  return voice.loopEnabled != 0 && voice.end == voice.repeatEnd &&
         pos >= addressOf(voice.repeatStart) && pos < addressOf(voice.repeatEnd);
}

// A voice in a short loop mixed frame by frame, as a Runs policy's shortLoop;
// loops are otherwise mixed run by run.
template <size_t Stride> struct checkedShortLoops {
  template <bool Clear>
  static void shortLoop(mixVoice &voice, int16_t *lane, uint32_t frameCount, int32_t volume) {
    mixChecked<Clear, true, Stride>(voice, lane, frameCount, volume);
  }
  static constexpr bool takesLoop(const mixVoice &, uint64_t) { return false; }
  template <bool Clear>
  static void loop(mixVoice &voice, int16_t *lane, uint32_t frameCount, int32_t volume) {
    mixChecked<Clear, true, Stride>(voice, lane, frameCount, volume);
  }
};

// The plain run loop as a Runs policy of mixVoiceFast. A policy's run mixes
// frameCount frames of a voice from base (its position) with the accumulator
// acc (its fraction), all of them inside the region that ends at end; its
// shortLoop mixes an audible voice that inShortLoop holds for to the end of
// the call; where its takesLoop holds for an audible voice, its loop mixes
// the voice to the end of the call.
struct scalarRuns : checkedShortLoops<2> {
  static constexpr size_t stride = 2;
  template <bool Clear>
  static void run(int16_t *lane, const uint8_t *base, const uint8_t *, uint64_t &acc,
                  uint64_t totalStep, uint32_t frameCount, int32_t volume) {
    mixRun<Clear>(lane, base, acc, totalStep, frameCount, volume);
  }
};

// Mixes one voice over frameCount frames with the same result and end state as
// mixVoicePlain. Inside a region it mixes whole runs; only the frame that
// reaches the region's end goes through voiceNextSample. A voice at volume 0
// adds nothing, so its runs only advance its position; a voice past the end
// of a region it does not loop is silent for the rest of the call and is
// advanced in one step.
template <bool Clear, typename Runs = scalarRuns>
void mixVoiceFast(mixVoice &voice, int16_t *lane, uint32_t frameCount) {
  constexpr size_t S = Runs::stride;
  if (frameCount < shortRun || !runsApply(voice)) {
    // Short calls do not repay the run set-up.
    mixVoicePlain<Clear, S>(voice, lane, frameCount);
    return;
  }
  const int32_t volume = voice.mixVolume;
  const uint64_t totalStep = totalStepOf(voice);
  if (Clear && volume == 0) {
    clearLane<S>(lane, frameCount);
  }
  uint32_t frame = 0;
  if (frameCount > 0 && voice.fraction > 0xFFFFu) {
    // Out-of-range fraction: the plain rule folds it back below 65536.
    mixOneFrame<Clear>(voice, lane[0], volume);
    frame = 1;
  }
  while (frame < frameCount) {
    if (volume != 0 && Runs::takesLoop(voice, totalStep)) {
      Runs::template loop<Clear>(voice, lane + S * frame, frameCount - frame, volume);
      break;
    }
    if (inShortLoop(voice, totalStep)) {
      if (volume == 0) {
        mixChecked<Clear, false, S>(voice, lane + S * frame, frameCount - frame, 0);
      } else {
        Runs::template shortLoop<Clear>(voice, lane + S * frame, frameCount - frame, volume);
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
          Runs::template run<Clear>(lane + S * frame, voice.position, voice.end, acc, totalStep,
                                    run, volume);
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
        clearLane<S>(lane + S * frame, frameCount - frame);
      }
      break;
    }
    // The frame that reaches the end of the region (or starts beyond it).
    if (volume == 0) {
      voicestep::advance(voice);
    } else {
      mixOneFrame<Clear>(voice, lane[S * frame], volume);
    }
    ++frame;
  }
}

} // namespace fcreplay::mixruns
