// The analogue stage behind Paula, modelled per output side after the voices
// are summed: a fixed one-pole RC low-pass and the switchable "LED" filter.
//
//   A500:  RC 360 ohm, 0.1 uF      -> 1 / (2 pi R C) ≈ 4421 Hz, 6 dB/octave
//   A1200: RC 680 ohm, 6800 pF     -> 1 / (2 pi R C) ≈ 34419 Hz, 6 dB/octave
//   LED:   two-pole Butterworth low-pass at 3300 Hz (Q = 1/sqrt 2), 12 dB/octave,
//          the same on both machines; off unless asked for.
//
// Digital design, by magnitude matching: with phi = sin^2(w / 2) (w in
// radians per frame), any real polynomial c0 + c1 z^-1 + c2 z^-2 has
//   |C(e^jw)|^2 = C0 (1 - phi) + C1 phi + 4 C2 phi (1 - phi),
//   C0 = (c0 + c1 + c2)^2, C1 = (c0 - c1 + c2)^2, C2 = -4 c0 c2,
// so a biquad's squared magnitude is a ratio of two such quadratics in phi
// with five free values (the denominator's C0 taken as 1). Requiring it to
// equal the analogue prototype's squared magnitude at the five frequencies
// `stageMatchFrequencies(rate)` gives five linear equations for them. Each quadratic is
// then factored back into a real polynomial, choosing the roots inside the
// unit circle: the filter is stable and minimum-phase, like the analogue
// one. (The one-pole RC stages get two poles and two zeros as well; the fit
// uses them all.)
//
// The match frequencies depend on the output rate. At 44100 Hz they are 0,
// 3, 6, 10 and 15 kHz, and between them the magnitude stays within 0.02 dB
// of the prototype's from 20 Hz to 15 kHz for every stage. Below 44100 Hz
// they are the same fractions of the rate (at 22050 Hz: up to 7.5 kHz), so
// the stage follows the prototype to 34 % of the rate. Above it they spread
// up to 20 kHz (0, 4, 8, 13, 20 kHz), so that at 96 and 192 kHz the stage
// follows the prototype over the whole audible band.
//
// The bilinear transform is not used: it puts a zero of every low-pass at
// half the output rate, so at 44100 Hz even pre-warped designs miss the
// analogue response at 15 kHz by 4 dB (RC at 4.4 kHz) and 9 dB (LED), and an
// RC corner above 22050 Hz (A1200) cannot be pre-warped at all.
#pragma once

#include <cstdint>

namespace fcreplay {

enum class analogModel : uint8_t { a500, a1200 };

inline constexpr double a500Resistance = 360.0;      // ohm
inline constexpr double a500Capacitance = 0.1e-6;    // farad
inline constexpr double a1200Resistance = 680.0;     // ohm
inline constexpr double a1200Capacitance = 6800e-12; // farad
inline constexpr double ledCutoff = 3300.0;          // Hz
// Output rates the stage is designed for (frames per second).
inline constexpr uint32_t stageLowestRate = 8000;
inline constexpr uint32_t stageDefaultRate = 44100;
inline constexpr uint32_t stageHighestRate = 192000;

// Where the digital stages equal the analogue prototypes exactly (Hz), at
// the output rate `rate`; see above.
struct matchSet {
  double frequency[5];
};
matchSet stageMatchFrequencies(uint32_t rate);

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct biquadCoefficients {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Magnitude responses of the analogue prototypes at `frequency` Hz.
double rcMagnitude(double resistance, double capacitance, double frequency);
double butterworthMagnitude(double cutoff, double frequency);

// The digital stages at `rate` frames per second (8000 to 192000).
biquadCoefficients designRcLowPass(double resistance, double capacitance, uint32_t rate);
biquadCoefficients designButterworthLowPass(double cutoff, uint32_t rate);

// Direct form I state of one biquad, per side (0 left, 1 right): the last
// two inputs and outputs. The stage computes
//   y = (b0 x + b1 x1 + b2 x2 - a2 y2) - a1 y1,
// so that only one product and one subtraction lie on the path from one
// output to the next.
struct biquadState {
  alignas(16) double x1[2] = {};
  alignas(16) double x2[2] = {};
  alignas(16) double y1[2] = {};
  alignas(16) double y2[2] = {};
};

// The whole stage for both sides: the fixed RC filter, then the LED filter
// when it is on.
struct analogStage {
  uint32_t rate = stageDefaultRate;
  analogModel model = analogModel::a1200;
  bool led = false;
  biquadCoefficients fixed;
  biquadCoefficients ledFilter;
  biquadState fixedState;
  biquadState ledState;
  // The fixed filter's latest output on each side.
  alignas(16) double fixedOutput[2] = {};
};

// Sets the model and the LED filter, for output at the stage's rate. The
// fixed filter keeps its state across a change of model. The LED
// filter, when it is switched on, starts as if it had always been on with
// the fixed filter's present output at its input, so switching it makes no
// thump.
void analogStageSetup(analogStage &stage, analogModel model, bool led);

// Designs the filters anew for output at `rate` frames per second (clamped
// to 8000-192000). Their memory is kept, so the sound goes on.
void analogStageSetRate(analogStage &stage, uint32_t rate);

// Clears the filters' memory (silence before the next sample).
void analogStageClear(analogStage &stage);

// Filters `count` frames in place: frames[2 i] is frame i's left sample,
// frames[2 i + 1] its right one.
void analogStageRun(analogStage &stage, double *frames, uint32_t count);

namespace analogDetail {

// One biquad on both sides, its state held in locals; the two sides are
// independent lanes of the same arithmetic.
//
// The direct form's one product and one subtraction per frame on the path
// from an output to the next set the stage's pace. Computing y[n] from
// y[n-2] and y[n-3] instead (two chains side by side) was measured: one
// biquad about a quarter faster, the fixed and the LED filter together no
// faster (the extra products then fill the processor), a few percent of a
// whole render, for output that differs by rounding. The direct form stays.
struct stereoBiquad {
  double b0, b1, b2, a1, a2;
  double x1[2], x2[2], y1[2], y2[2];

  stereoBiquad(const biquadCoefficients &c, const biquadState &state)
      : b0(c.b0), b1(c.b1), b2(c.b2), a1(c.a1), a2(c.a2), x1{state.x1[0], state.x1[1]},
        x2{state.x2[0], state.x2[1]}, y1{state.y1[0], state.y1[1]}, y2{state.y2[0], state.y2[1]} {}

  void step(double (&x)[2]) {
    for (int side = 0; side < 2; ++side) {
      const double feed = b0 * x[side] + b1 * x1[side] + b2 * x2[side] - a2 * y2[side];
      const double y = feed - a1 * y1[side];
      x2[side] = x1[side];
      x1[side] = x[side];
      y2[side] = y1[side];
      y1[side] = y;
      x[side] = y;
    }
  }

  void save(biquadState &state) const {
    for (int side = 0; side < 2; ++side) {
      state.x1[side] = x1[side];
      state.x2[side] = x2[side];
      state.y1[side] = y1[side];
      state.y2[side] = y2[side];
    }
  }
};

template <bool Led, typename Source, typename Sink>
void run(analogStage &stage, uint32_t count, Source &source, Sink &sink) {
  stereoBiquad fixed(stage.fixed, stage.fixedState);
  stereoBiquad led(stage.ledFilter, stage.ledState);
  double fixedOutput[2] = {stage.fixedOutput[0], stage.fixedOutput[1]};
  for (uint32_t i = 0; i < count; ++i) {
    double x[2];
    source(i, x);
    fixed.step(x);
    fixedOutput[0] = x[0];
    fixedOutput[1] = x[1];
    if constexpr (Led)
      led.step(x);
    sink(i, x);
  }
  stage.fixedOutput[0] = fixedOutput[0];
  stage.fixedOutput[1] = fixedOutput[1];
  fixed.save(stage.fixedState);
  if constexpr (Led)
    led.save(stage.ledState);
}

} // namespace analogDetail

// Filters `count` frames taken one by one from source(i, x) (x: left, right)
// and hands each result to sink(i, y), in one loop with the filters' state in
// locals.
template <typename Source, typename Sink>
void analogStageRunWith(analogStage &stage, uint32_t count, Source source, Sink sink) {
  if (stage.led)
    analogDetail::run<true>(stage, count, source, sink);
  else
    analogDetail::run<false>(stage, count, source, sink);
}

} // namespace fcreplay
