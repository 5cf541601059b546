// Band-limited rendering of the voices on the PAL clock, and the analogue
// stage after them.
#include "mixer/paulaMixer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) &&       \
    !defined(_WIN32)
#define FCREPLAY_X86_PATHS 1
#include <immintrin.h>
#endif

#include "mixer/voiceStep.h"

namespace fcreplay {

namespace {

using voicestep::addressOf;
using voicestep::pointerAt;

// The level a voice puts out now: its byte × its volume, 0 past the end of a
// region that it does not loop.
inline int32_t heldLevel(const mixVoice &voice) {
  if (addressOf(voice.position) >= addressOf(voice.end))
    return 0;
  return int32_t{static_cast<int8_t>(*voice.position)} * int32_t{voice.mixVolume};
}

inline uint16_t playedPeriod(uint16_t period) {
  return period == 0 ? 0 : std::max(period, paulaMinPeriod);
}

// Moves the voice on by `count` bytes at once. One move goes to the next
// byte of the region; at the end of the region to the first of the repeat
// region when the voice loops. A voice past the end of a region that it does
// not loop stays there, silent.
void skipBytes(mixVoice &voice, uint64_t count) {
  uintptr_t position = addressOf(voice.position);
  uintptr_t end = addressOf(voice.end);
  if (position >= end && voice.loopEnabled == 0)
    return;
  while (count > 0) {
    if (position < end) {
      const uint64_t inside = end - position - 1; // moves that stay in the region
      if (count <= inside) {
        position += count;
        break;
      }
      count -= inside + 1;
      position = end;
    } else {
      --count;
    }
    if (voice.loopEnabled == 0)
      break; // past the end: silent, the position stays
    position = addressOf(voice.repeatStart);
    end = addressOf(voice.repeatEnd);
    if (position >= end)
      break; // an empty repeat region: silent for good
    // Whole passes through the repeat region come back to its start.
    count %= end - position;
  }
  voice.position = pointerAt(position);
  voice.end = pointerAt(end);
}

// Brings the clock's one-period step, whole frames plus units, up to
// `period`.
inline void setStepPeriod(paulaClock &clock, uint16_t period, uint32_t unitsPerCycle) {
  if (clock.stepPeriod != period) {
    const uint64_t units = uint64_t{period} * unitsPerCycle;
    clock.stepPeriod = period;
    clock.stepFrames = static_cast<uint32_t>(units / unitsPerFrame);
    clock.stepUnits = static_cast<uint32_t>(units % unitsPerFrame);
  }
}

// The row of the table and the position between it and the next for a
// level change `units` into its frame. units < unitsPerFrame, so row <
// phases: with the factor rounded to float, (unitsPerFrame - 1) × phases /
// unitsPerFrame stays 1.4e-5 below it.
struct stepPhase {
  uint32_t row;
  float within;
};
inline stepPhase phaseOf(uint32_t units) {
  constexpr float phasesPerUnit = float(blep::phases) / float(unitsPerFrame);
  const float phase = float(units) * phasesPerUnit;
  const auto row = static_cast<uint32_t>(phase);
  return {row, phase - float(row)};
}

// Adds a level change of `delta` at `units` into frame `frame` of the pass to
// one side: the hard step at frame + taps / 2 (the lag) and the residual of
// the band-limited step around it, interpolated between two tabulated phases:
//   residual[frame + k] += delta × (value[k] + within × slope[k]).
// Every path computes each of these sums with the same two products and two
// additions in this order, so their output is the same to the last bit.
struct scalarSteps {
  const blep::table &table;
  float *residual;
  int32_t *steps;

  void add(uint32_t frame, uint32_t units, int32_t delta) {
    const stepPhase p = phaseOf(units);
    const float *__restrict value = table.rows[p.row].value;
    const float *__restrict slope = table.rows[p.row].slope;
    const float height = float(delta);
    float *__restrict out = residual + frame;
    for (uint32_t k = 0; k < blep::taps; ++k)
      out[k] += height * (value[k] + p.within * slope[k]);
    steps[frame + blep::taps / 2] += delta;
  }
  void finish() {}
};

#ifdef FCREPLAY_X86_PATHS
#define FCREPLAY_AVX2 __attribute__((target("avx2"))) inline
// The AVX2 form adds a change's 32 residuals as five vectors of 8 frames
// from the 8-frame boundary at or before it. Every read and write of the
// residuals is then one of the same aligned vectors, so each reads what the
// change before it wrote straight from the store buffer; the unaligned
// additions of 32 frames from the change itself overlap the previous change's
// in part, and such reads must wait for its writes to reach the cache.
// The table's row is read moved down by the frames between the boundary and
// the change instead (unaligned): lane l of vector j takes tap 8 j - s + l,
// s = frame mod 8. The first and last vectors reach s lanes before the row
// and 8 - s after it; masked loads read them as 0 (and never touch the memory
// there), so those lanes add 0 × height, as lanes outside the step must.
// Holding the five vectors under the latest change in registers from one
// change to the next (read when first covered, written when passed) was
// measured no faster: the store buffer hands each change what the one before
// it wrote quickly enough. Queuing a voice's changes and adding them in a
// loop of their own was slower: the additions then no longer overlap the
// voice's byte loop.
struct avx2Steps {
  const blep::table &table;
  float *residual;
  int32_t *steps;

  // Lanes at and after s: ones from index 8 - s on.
  static constexpr int32_t laneMasks[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};

  static FCREPLAY_AVX2 __m256 interpolate(__m256 value, __m256 slope, __m256 within) {
    return _mm256_add_ps(value, _mm256_mul_ps(within, slope));
  }
  static FCREPLAY_AVX2 void accumulate(float *at, __m256 height, __m256 add) {
    _mm256_store_ps(at, _mm256_add_ps(_mm256_load_ps(at), _mm256_mul_ps(height, add)));
  }
  FCREPLAY_AVX2 void add(uint32_t frame, uint32_t units, int32_t delta) {
    float *at = residual + (frame & ~7u);
    const stepPhase p = phaseOf(units);
    const uint32_t shift = frame & 7u;
    // Tap 0 of the row in lane s of vector 0: the addresses start s floats
    // before the row's (computed as integers, since they may lie before the
    // table).
    const auto before = [shift](const float *taps) {
      return reinterpret_cast<const float *>(reinterpret_cast<uintptr_t>(taps) -
                                             shift * sizeof(float));
    };
    const float *value = before(table.rows[p.row].value);
    const float *slope = before(table.rows[p.row].slope);
    const __m256 within = _mm256_set1_ps(p.within);
    const __m256 height = _mm256_set1_ps(float(delta));
    const __m256i upper =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(laneMasks + 8 - shift));
    const __m256i lower = _mm256_xor_si256(upper, _mm256_set1_epi32(-1));
    accumulate(
        at, height,
        interpolate(_mm256_maskload_ps(value, upper), _mm256_maskload_ps(slope, upper), within));
    accumulate(at + 8, height,
               interpolate(_mm256_loadu_ps(value + 8), _mm256_loadu_ps(slope + 8), within));
    accumulate(at + 16, height,
               interpolate(_mm256_loadu_ps(value + 16), _mm256_loadu_ps(slope + 16), within));
    accumulate(at + 24, height,
               interpolate(_mm256_loadu_ps(value + 24), _mm256_loadu_ps(slope + 24), within));
    accumulate(at + 32, height,
               interpolate(_mm256_maskload_ps(value + 32, lower),
                           _mm256_maskload_ps(slope + 32, lower), within));
    steps[frame + blep::taps / 2] += delta;
  }
  void finish() {}
};
#undef FCREPLAY_AVX2
#endif

// Runs one voice through `frames` frames of the pass, adding its level
// changes with `Steps` (scalarSteps or avx2Steps).
template <typename Steps>
inline void runVoiceWith(Steps &out, mixVoice &voice, paulaClock &clock, uint32_t frames,
                         uint32_t unitsPerCycle) {
  // Whatever the engine changed at the tick is heard from the pass's first
  // instant.
  const int32_t now = heldLevel(voice);
  if (now != clock.level) {
    out.add(0, 0, now - clock.level);
    clock.level = now;
  }
  const uint16_t period = playedPeriod(voice.mixPeriod);
  if (!clock.running) {
    if (period == 0)
      return;
    // The byte in play lasts a whole period from the pass's start.
    setStepPeriod(clock, period, unitsPerCycle);
    clock.running = true;
    clock.frames = clock.stepFrames;
    clock.units = clock.stepUnits;
  }
  const bool silent = voice.mixVolume == 0 ||
                      (addressOf(voice.position) >= addressOf(voice.end) && voice.loopEnabled == 0);
  if (silent && period != 0) {
    // The level stays 0 whatever the bytes: count the byte boundaries in
    // the pass and move the position on at once.
    const uint64_t passUnits = uint64_t{frames} * unitsPerFrame;
    const uint64_t next = uint64_t{clock.frames} * unitsPerFrame + clock.units;
    if (next < passUnits) {
      const uint64_t step = uint64_t{period} * unitsPerCycle;
      const uint64_t count = (passUnits - 1 - next) / step + 1;
      skipBytes(voice, count);
      const uint64_t after = next + count * step - passUnits;
      clock.frames = static_cast<uint32_t>(after / unitsPerFrame);
      clock.units = static_cast<uint32_t>(after % unitsPerFrame);
    } else {
      clock.frames -= frames;
    }
    return;
  }
  // The voice's and the clock's state is kept in locals through the loop:
  // as far as the compiler knows, the stores to the step buffers might
  // change them otherwise, and it would reload them for every byte.
  uintptr_t position = addressOf(voice.position);
  uintptr_t end = addressOf(voice.end);
  const uintptr_t repeatStart = addressOf(voice.repeatStart);
  const uintptr_t repeatEnd = addressOf(voice.repeatEnd);
  const bool loop = voice.loopEnabled != 0;
  const int32_t volume = voice.mixVolume;
  int32_t held = clock.level;
  uint32_t at = clock.frames;
  uint32_t units = clock.units;
  if (period != 0)
    setStepPeriod(clock, period, unitsPerCycle);
  const uint32_t stepFrames = clock.stepFrames;
  const uint32_t stepUnits = clock.stepUnits;
  bool running = true;
  while (at < frames) {
    // The next byte (see skipBytes) and its level; most often simply the
    // next one in the region.
    int32_t level;
    if (position + 1 < end) {
      ++position;
      level = int32_t{static_cast<int8_t>(*pointerAt(position))} * volume;
    } else {
      if (position < end || loop) {
        ++position;
        if (position >= end && loop) {
          position = repeatStart;
          end = repeatEnd;
        }
      }
      level = position < end ? int32_t{static_cast<int8_t>(*pointerAt(position))} * volume : 0;
    }
    if (level != held) {
      out.add(at, units, level - held);
      held = level;
    }
    if (period == 0) {
      running = false; // holds this byte until the period is set again
      break;
    }
    // The carry into the next frame without a branch, which could not be
    // foretold.
    units += stepUnits;
    const uint32_t carry = units >= unitsPerFrame ? 1u : 0u;
    units -= carry * unitsPerFrame;
    at += stepFrames + carry;
  }
  voice.position = pointerAt(position);
  voice.end = pointerAt(end);
  clock.level = held;
  clock.running = running;
  clock.frames = running ? at - frames : 0;
  clock.units = running ? units : 0;
}

void runVoiceScalar(const blep::table &table, float *residual, int32_t *steps, mixVoice &voice,
                    paulaClock &clock, uint32_t frames, uint32_t unitsPerCycle) {
  scalarSteps out{table, residual, steps};
  runVoiceWith(out, voice, clock, frames, unitsPerCycle);
  out.finish();
}

#ifdef FCREPLAY_X86_PATHS
// Flattened: the voice's loop and the window's additions become one
// function, so that the window stays in registers.
__attribute__((target("avx2"), flatten)) void
runVoiceAvx2(const blep::table &table, float *residual, int32_t *steps, mixVoice &voice,
             paulaClock &clock, uint32_t frames, uint32_t unitsPerCycle) {
  avx2Steps out{table, residual, steps};
  runVoiceWith(out, voice, clock, frames, unitsPerCycle);
  out.finish();
}

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

// Rounds a frame's two samples half up and clips them to 16 bits, both at
// once where SSE2 is at hand. After the lower bound the sum is not negative,
// so the conversion's truncation is a floor. The upper bound comes from the
// saturating pack: a sum beyond the 32-bit range (+inf included) converts to
// 0x80000000, which less 32768 is a large positive number, so it saturates
// to 32767 as well.
inline void toFrame(const double (&y)[2], int16_t *out) {
#if defined(__SSE2__)
  // max takes the bound for a NaN, as the scalar form does.
  const __m128d clamped = _mm_max_pd(_mm_loadu_pd(y), _mm_set1_pd(-32768.0));
  const __m128i whole = _mm_sub_epi32(_mm_cvttpd_epi32(_mm_add_pd(clamped, _mm_set1_pd(32768.5))),
                                      _mm_set1_epi32(32768));
  const int32_t both = _mm_cvtsi128_si32(_mm_packs_epi32(whole, whole));
  std::memcpy(out, &both, sizeof both);
#else
  for (int side = 0; side < 2; ++side) {
    double value = !(y[side] >= -32768.0) ? -32768.0 : y[side]; // NaN: the bound
    value = value > 32767.0 ? 32767.0 : value;
    out[side] = static_cast<int16_t>(static_cast<int32_t>(value + 32768.5) - 32768);
  }
#endif
}

void mixPass(paulaMixer &mixer, std::span<mixVoice> voices, std::span<paulaClock> clocks,
             int16_t *output, uint32_t frames, uint32_t voiceMask) {
  const blep::table &table = blep::stepTable;
  auto run = runVoiceScalar;
#ifdef FCREPLAY_X86_PATHS
  if (!mixer.scalarOnly && hasAvx2())
    run = runVoiceAvx2;
#endif
  for (size_t j = 0; j < voices.size(); ++j) {
    if (((voiceMask >> (j & 31)) & 1u) == 0)
      continue;
    const size_t side = j & 1;
    run(table, mixer.residual[side], mixer.steps[side], voices[j], clocks[j], frames, mixer.rate);
  }
  // The staircase plus the residuals, through the analogue stage, rounded
  // and clipped: one loop over the frames.
  int32_t level[2] = {mixer.level[0], mixer.level[1]};
  const float *residualLeft = mixer.residual[0];
  const float *residualRight = mixer.residual[1];
  const int32_t *stepsLeft = mixer.steps[0];
  const int32_t *stepsRight = mixer.steps[1];
  const auto source = [&](uint32_t i, double(&x)[2]) {
    level[0] += stepsLeft[i];
    level[1] += stepsRight[i];
    x[0] = double(level[0]) + double(residualLeft[i]);
    x[1] = double(level[1]) + double(residualRight[i]);
  };
  if (float *floats = mixer.floatOut) {
    analogStageRunWith(mixer.stage, frames, source,
                       [output, floats](uint32_t i, const double(&y)[2]) {
                         toFrame(y, output + 2 * i);
                         floats[2 * i] = float(y[0] * (1.0 / 32768.0));
                         floats[2 * i + 1] = float(y[1] * (1.0 / 32768.0));
                       });
    mixer.floatOut = floats + 2 * size_t{frames};
  } else {
    analogStageRunWith(mixer.stage, frames, source,
                       [output](uint32_t i, const double(&y)[2]) { toFrame(y, output + 2 * i); });
  }
  mixer.level[0] = level[0];
  mixer.level[1] = level[1];
  // What lies beyond the pass moves to the front; the rest is cleared.
  for (int side = 0; side < 2; ++side) {
    std::memmove(mixer.residual[side], mixer.residual[side] + frames, blep::taps * sizeof(float));
    std::memset(mixer.residual[side] + blep::taps, 0, frames * sizeof(float));
    std::memmove(mixer.steps[side], mixer.steps[side] + frames, blep::taps * sizeof(int32_t));
    std::memset(mixer.steps[side] + blep::taps, 0, frames * sizeof(int32_t));
  }
}

} // namespace

void paulaMixerReset(paulaMixer &mixer, std::span<paulaClock> clocks) {
  std::memset(mixer.residual, 0, sizeof mixer.residual);
  std::memset(mixer.steps, 0, sizeof mixer.steps);
  mixer.level[0] = 0;
  mixer.level[1] = 0;
  analogStageClear(mixer.stage);
  for (paulaClock &clock : clocks)
    clock = paulaClock{};
}

void paulaMixerSetup(paulaMixer &mixer, analogModel model, bool led) {
  analogStageSetup(mixer.stage, model, led);
}

bool paulaMixerHasAvx2() {
#ifdef FCREPLAY_X86_PATHS
  return hasAvx2();
#else
  return false;
#endif
}

void paulaMixerSetRate(paulaMixer &mixer, std::span<paulaClock> clocks, uint32_t rate) {
  rate = std::clamp(rate, stageLowestRate, stageHighestRate);
  if (rate == mixer.rate)
    return;
  for (paulaClock &clock : clocks) {
    if (clock.running) {
      // The time to the next byte boundary, in units of the new rate: below
      // 65536 cycles, so the products stay far inside 64 bits.
      const uint64_t old = uint64_t{clock.frames} * unitsPerFrame + clock.units;
      const uint64_t now = (old * rate + mixer.rate / 2) / mixer.rate;
      clock.frames = static_cast<uint32_t>(now / unitsPerFrame);
      clock.units = static_cast<uint32_t>(now % unitsPerFrame);
    }
    clock.stepPeriod = 0;
    clock.stepFrames = 0;
    clock.stepUnits = 0;
  }
  mixer.rate = rate;
  analogStageSetRate(mixer.stage, rate);
}

namespace {

// One voice of paulaSkip: the effect of runVoiceWith on the voice and its
// clock, without the level changes.
void skipVoice(mixVoice &voice, paulaClock &clock, uint32_t frames, uint32_t unitsPerCycle) {
  const uint16_t period = playedPeriod(voice.mixPeriod);
  if (!clock.running) {
    if (period == 0) {
      clock.level = heldLevel(voice);
      return;
    }
    setStepPeriod(clock, period, unitsPerCycle);
    clock.running = true;
    clock.frames = clock.stepFrames;
    clock.units = clock.stepUnits;
  }
  if (clock.frames >= frames) {
    clock.frames -= frames; // no byte boundary in the run
  } else if (period == 0) {
    // The byte that begins at the next boundary is held.
    skipBytes(voice, 1);
    clock.running = false;
    clock.frames = 0;
    clock.units = 0;
  } else {
    const uint64_t passUnits = uint64_t{frames} * unitsPerFrame;
    const uint64_t next = uint64_t{clock.frames} * unitsPerFrame + clock.units;
    const uint64_t step = uint64_t{period} * unitsPerCycle;
    const uint64_t count = (passUnits - 1 - next) / step + 1;
    skipBytes(voice, count);
    const uint64_t after = next + count * step - passUnits;
    clock.frames = static_cast<uint32_t>(after / unitsPerFrame);
    clock.units = static_cast<uint32_t>(after % unitsPerFrame);
  }
  clock.level = heldLevel(voice);
}

// The gain of a biquad at 0 Hz.
double restingGain(const biquadCoefficients &c) {
  return (c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
}

} // namespace

void paulaSkip(std::span<mixVoice> voices, std::span<paulaClock> clocks, uint32_t frameCount,
               uint32_t rate) {
  const size_t count = std::min(voices.size(), clocks.size());
  for (size_t j = 0; j < count; ++j)
    skipVoice(voices[j], clocks[j], frameCount, rate);
}

void paulaMixerSettle(paulaMixer &mixer, std::span<const paulaClock> clocks, uint32_t voiceMask) {
  std::memset(mixer.residual, 0, sizeof mixer.residual);
  std::memset(mixer.steps, 0, sizeof mixer.steps);
  int32_t level[2] = {0, 0};
  for (size_t j = 0; j < clocks.size(); ++j)
    if ((voiceMask >> (j & 31)) & 1u)
      level[j & 1] += clocks[j].level;
  analogStage &stage = mixer.stage;
  const double fixedGain = restingGain(stage.fixed);
  const double ledGain = restingGain(stage.ledFilter);
  for (int side = 0; side < 2; ++side) {
    mixer.level[side] = level[side];
    const double in = double(level[side]);
    const double fixedOut = in * fixedGain;
    stage.fixedState.x1[side] = stage.fixedState.x2[side] = in;
    stage.fixedState.y1[side] = stage.fixedState.y2[side] = fixedOut;
    stage.fixedOutput[side] = fixedOut;
    stage.ledState.x1[side] = stage.ledState.x2[side] = fixedOut;
    stage.ledState.y1[side] = stage.ledState.y2[side] = fixedOut * ledGain;
  }
}

void paulaMixerTakeRest(paulaMixer &to, const paulaMixer &whole,
                        std::span<const paulaMixer *const> others, int side) {
  int32_t level = whole.level[side];
  for (const paulaMixer *other : others)
    level -= other->level[side];
  to.level[side] = level;
  for (uint32_t k = 0; k < blep::taps; ++k) {
    float residual = whole.residual[side][k];
    int32_t step = whole.steps[side][k];
    for (const paulaMixer *other : others) {
      residual -= other->residual[side][k];
      step -= other->steps[side][k];
    }
    to.residual[side][k] = residual;
    to.steps[side][k] = step;
  }
  const auto restOf = [&](biquadState analogStage::*state, double(biquadState::*field)[2]) {
    double value = (whole.stage.*state.*field)[side];
    for (const paulaMixer *other : others)
      value -= (other->stage.*state.*field)[side];
    (to.stage.*state.*field)[side] = value;
  };
  for (biquadState analogStage::*state : {&analogStage::fixedState, &analogStage::ledState})
    for (double(biquadState::*field)[2] :
         {&biquadState::x1, &biquadState::x2, &biquadState::y1, &biquadState::y2})
      restOf(state, field);
  double fixedOutput = whole.stage.fixedOutput[side];
  for (const paulaMixer *other : others)
    fixedOutput -= other->stage.fixedOutput[side];
  to.stage.fixedOutput[side] = fixedOutput;
}

void takeSide(paulaMixer &to, const paulaMixer &from, int side) {
  to.level[side] = from.level[side];
  std::memcpy(to.residual[side], from.residual[side], sizeof to.residual[side]);
  std::memcpy(to.steps[side], from.steps[side], sizeof to.steps[side]);
  for (biquadState analogStage::*state : {&analogStage::fixedState, &analogStage::ledState}) {
    biquadState &into = to.stage.*state;
    const biquadState &of = from.stage.*state;
    into.x1[side] = of.x1[side];
    into.x2[side] = of.x2[side];
    into.y1[side] = of.y1[side];
    into.y2[side] = of.y2[side];
  }
  to.stage.fixedOutput[side] = from.stage.fixedOutput[side];
}

int16_t *paulaMix(paulaMixer &mixer, std::span<mixVoice> voices, std::span<paulaClock> clocks,
                  int16_t *output, uint32_t frameCount, uint32_t voiceMask) {
  voices = voices.first(std::min(voices.size(), clocks.size()));
  while (frameCount > 0) {
    const uint32_t frames = std::min(frameCount, paulaBlockFrames);
    mixPass(mixer, voices, clocks, output, frames, voiceMask);
    output += 2 * size_t{frames};
    frameCount -= frames;
  }
  return output;
}

} // namespace fcreplay
