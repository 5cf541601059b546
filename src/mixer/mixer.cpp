// Render loop and stereo mixer: mixes the voices into 16-bit frames in runs
// that end at tick boundaries and runs the tick routine at each boundary.
#include "mixer/mixer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mixer/mixRuns.h"
#include "mixer/voice.h"
#include "mixer/voiceStep.h"

namespace fcreplay {

namespace {

using namespace mixruns;

// Run loop for two voices on the same channel: one store per frame for both.
template <bool Clear>
inline void mixPairRun(int16_t *lane, uint32_t frameCount, const uint8_t *baseA, uint64_t &accA,
                       uint64_t stepA, int32_t volumeA, const uint8_t *baseB, uint64_t &accB,
                       uint64_t stepB, int32_t volumeB) {
  uint64_t a = accA;
  uint64_t b = accB;
  const int16_t *const stop = lane + 2 * size_t{frameCount};
#pragma GCC unroll 2
  for (int16_t *sample = lane; sample != stop; sample += 2) {
    a += stepA;
    b += stepB;
    put<Clear>(*sample,
               contribution(baseA[a >> 16], volumeA) + contribution(baseB[b >> 16], volumeB));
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
      mixPairRun<Clear>(lane + 2 * frame, run, a.position, accA, stepA, volumeA, b.position, accB,
                        stepB, volumeB);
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
  mixer.outputRate = rate;
  mixer.tickFrames = static_cast<uint16_t>(rate / 50);
  mixer.tickRemainderStep = rate % 50;
  mixer.tickRemainder = 0;
}

void mixerInit(fcMixer &mixer) {
  mixer.voiceCount = 8;
  mixer.mixRoutine = mixStereo;
  for (mixVoice &voice : mixer.voices) {
    voiceReset(voice);
  }
  tickTimingInit(mixer);
}

namespace {

// The first frame of tick n (counted from 1) at `rate`.
uint64_t tickStart(uint64_t n, uint32_t rate) { return n == 0 ? 0 : (n - 1) * rate / 50; }

} // namespace

uint64_t mixerFramePosition(const fcMixer &mixer) {
  const uint64_t n = mixer.ticksRun;
  if (n == 0) {
    return 0;
  }
  const uint64_t length = tickStart(n + 1, mixer.outputRate) - tickStart(n, mixer.outputRate);
  return tickStart(n, mixer.outputRate) + (length - std::min<uint64_t>(mixer.framesLeft, length));
}

void mixerSetRate(fcMixer &mixer, uint32_t rate) {
  rate = std::clamp(rate, minOutputRate, maxOutputRate);
  const uint32_t oldRate = mixer.outputRate;
  const uint64_t n = mixer.ticksRun;
  tickTimingInit(mixer, rate);
  if (n > 0) {
    // The same share of the current tick, in frames of the new rate.
    const uint64_t oldLength = tickStart(n + 1, oldRate) - tickStart(n, oldRate);
    const uint64_t done = oldLength - std::min<uint64_t>(mixer.framesLeft, oldLength);
    const uint64_t newLength = tickStart(n + 1, rate) - tickStart(n, rate);
    mixer.framesLeft = static_cast<uint32_t>(newLength - done * newLength / oldLength);
    mixer.tickRemainder = static_cast<uint32_t>(n * mixer.tickRemainderStep % 50);
  }
  for (mixVoice &voice : mixer.voices) {
    voiceComputeStep(voice, voice.stepPeriod, rate);
  }
  // The band-limited models' clocks and filters follow the rate too.
  paulaMixerSetRate(mixer.paula, mixer.clocks, rate);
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
      mixerRunDueTick(mixer);
    }
  }
}

void mixerRunDueTick(fcMixer &mixer) {
  if (mixer.framesLeft != 0) {
    return;
  }
  // Tick boundary. Without a tick routine (no module was initialised) the
  // call is skipped and the voices go on being mixed as they are.
  if (mixer.tickRoutine != nullptr) {
    mixer.tickRoutine(mixer);
  }
  ++mixer.ticksRun;
  mixer.tickRemainder += mixer.tickRemainderStep;
  mixer.framesLeft = uint32_t{mixer.tickFrames} + (mixer.tickRemainder >= 50 ? 1u : 0u);
  mixer.tickRemainder %= 50;
  const uint32_t count = mixedVoices(mixer);
  for (uint32_t i = 0; i < count; ++i) {
    mixVoice &voice = mixer.voices[i];
    if (voice.mixPeriod != voice.stepPeriod) {
      voice.stepPeriod = voice.mixPeriod;
      voiceComputeStep(voice, voice.mixPeriod, mixer.outputRate);
    }
  }
}

void fillCallback(fcMixer &mixer, void *output, uint32_t byteCount) {
  mixerRender(mixer, output, byteCount);
}

int16_t *mixStereoScalar(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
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
