// The band-limited render models ("a500", "a1200"): Paula's output rendered
// as the hardware makes it and filtered by the machine's analogue stage.
//
// Each voice's output is a zero-order hold: Paula puts out one sample byte
// for exactly `period` cycles of the 3546895 Hz PAL clock, then the next. The
// mixer follows every voice's byte boundaries on that clock (paulaClock) and
// draws each change of a voice's level (sample byte × volume), wherever it
// falls between two output frames, as a band-limited step (bandLimitedStep.h).
// Changes that the engine makes at a tick (a new region, a new volume) are
// steps at the tick's instant, the first instant of the run that follows it.
// The sum of each side's voices (even voices left, odd right) then goes
// through the analogue stage (analogStage.h) in floating point, and the
// result is rounded and clipped to 16 bits.
//
// The voices' region bookkeeping is the exact mixer's (voice.h): a voice
// plays its region byte by byte, at the end of it goes on with the repeat
// region when it loops or falls silent when it does not, and takes the
// engine's voiceLoad, voiceStart and voiceStop as the exact mixer does. What
// differs is the rate. The exact mixer advances a voice by a step per output
// frame computed from a clock quotient truncated to 80 (3546895 / 44100 =
// 80.43), so every pitch is 0.53 % low and a byte lasts a whole number of
// frames on one frame and one more on another. Here a byte lasts exactly
// `period` clock cycles, and a new period, as on the hardware, takes effect
// when the byte being played ends. Paula's DMA fetches at most a word per
// scan line, so periods below 113 (which the replay engine never sets) are
// played as 113; a period of 0 holds the byte, as in the exact mixer.
//
// Any output rate from 8000 to 192000 frames per second is rendered
// natively: the clocks count time in units of the rate (paulaClock.h), and
// the band-limited step and the analogue stage are designed for it. The
// step's cut-off is the same fraction of the rate at every rate (18.6 kHz at
// 44100 Hz, 20.2 kHz at 48000 Hz, 40 kHz at 96000 Hz): its stop band always
// begins at half the rate, where folding would begin.
//
// The output lags the exact mixer's by blep::delay (15) frames, the centre of
// the band-limited step. The engine's ticks stay where they are: this mixer
// is called for the same runs of frames between ticks as mixStereo, writes
// the same number of frames and keeps no frames back.
#pragma once

#include <cstdint>
#include <span>

#include "mixer/analogStage.h"
#include "mixer/bandLimitedStep.h"
#include "mixer/paulaClock.h"
#include "mixer/voice.h"

namespace fcreplay {

// Lowest period played; see above.
inline constexpr uint16_t paulaMinPeriod = 113;

// Frames rendered per pass; longer calls are split.
inline constexpr uint32_t paulaBlockFrames = 1024;

struct paulaMixer {
  analogStage stage;
  // Band-limited steps waiting to be heard, per side (0 left, 1 right),
  // for the frames of the next pass and the blep::taps frames after it:
  // the residuals of the steps (floating point) and the hard steps
  // themselves (integers, so the staircase carries no rounding).
  alignas(32) float residual[2][paulaBlockFrames + blep::taps] = {};
  int32_t steps[2][paulaBlockFrames + blep::taps] = {};
  // The staircase's level on each side before the first frame of the next
  // pass.
  int32_t level[2] = {};
  // Output frames per second.
  uint32_t rate = stageDefaultRate;
  // When set, each pass also writes its frames here as floats, the analogue
  // stage's output / 32768 before rounding and clipping, and moves the
  // pointer on past them.
  float *floatOut = nullptr;
  // The level changes are added with AVX2 where the processor has it, else
  // with the portable scalar code; both give the same output to the last
  // bit. True: always the scalar code (for comparing the two).
  bool scalarOnly = false;
};

// Whether this processor takes the AVX2 path.
bool paulaMixerHasAvx2();

// Silence: empties the pending steps and the filters' memory and stops
// every clock, whose levels become 0. Call it before a song starts. The rate
// stays.
void paulaMixerReset(paulaMixer &mixer, std::span<paulaClock> clocks);

// Chooses the analogue stage. May be called between any two renders.
void paulaMixerSetup(paulaMixer &mixer, analogModel model, bool led);

// Renders at `rate` frames per second (clamped to 8000-192000) from the next
// frame on. May be called between any two renders: every clock's next byte
// boundary keeps its time (rounded once to the nearest unit of the new
// rate), the filters are designed anew and keep their memory, and the steps
// still pending are heard at the same frames of the new rate, so the sound
// goes on.
void paulaMixerSetRate(paulaMixer &mixer, std::span<paulaClock> clocks, uint32_t rate);

// Mixes frameCount frames of the given voices (voice j with clocks[j]; even
// voices left, odd right) into output, overwriting it, and returns
// output + 2 × frameCount. Like mixStereo, it is called only for runs of
// frames between two ticks.
// With `voiceMask`, only the voices whose bit is set are heard and run; the
// others are left as they are (a channel's stem).
int16_t *paulaMix(paulaMixer &mixer, std::span<mixVoice> voices, std::span<paulaClock> clocks,
                  int16_t *output, uint32_t frameCount, uint32_t voiceMask = 0xFFFFFFFFu);

// Moves the voices and their clocks on by frameCount frames without mixing:
// every voice ends on the byte, and every clock on the boundary and level,
// that paulaMix would leave. The steps, the staircase and the filters are
// left behind; paulaMixerSettle brings them up to the voices before the next
// paulaMix.
void paulaSkip(std::span<mixVoice> voices, std::span<paulaClock> clocks, uint32_t frameCount,
               uint32_t rate);

// Sets the mixer's memory to what it holds after the voices of `voiceMask`
// have held their clocks' levels for ever: no steps pending, the staircase at
// the sum of the levels on each side, the filters at rest on it. What the
// true past would have left beyond that (the tails of the last steps, the
// filters' ringing) dies out within the settling time below, so a mixer
// settled that long before a frame renders that frame as one that has run
// all along.
void paulaMixerSettle(paulaMixer &mixer, std::span<const paulaClock> clocks,
                      uint32_t voiceMask = 0xFFFFFFFFu);

// Gives `to` on side `side` what `whole` holds there beyond what the mixers
// `others` hold: the staircase, the pending steps and the filters' memory.
// With `to` and `others` each settled on a share of the voices (stems), the
// parts then add up to the whole from the next frame on, and `to` carries
// the whole's past until it dies out (paulaSettleFrames).
void paulaMixerTakeRest(paulaMixer &to, const paulaMixer &whole,
                        std::span<const paulaMixer *const> others, int side);

// Gives `to` on side `side` what `from` holds there: the staircase, the
// pending steps and the filters' memory (the filters' design is `to`'s own).
void takeSide(paulaMixer &to, const paulaMixer &from, int side);

// Frames a settled mixer takes to render as one that has run all along: 10
// ms, far beyond the 32 frames of the steps and the filters' time constants
// (the slowest, the LED filter's, is 0.07 ms), so that the difference lies
// below the doubles' precision.
inline uint32_t paulaSettleFrames(uint32_t rate) { return rate / 100; }

} // namespace fcreplay
