// Band-limited step (BLEP) table for the band-limited render models.
//
// A voice's output is a staircase: a level held for a whole period, then a
// jump. Sampled as it is at 44100 Hz, the jumps fold everything above
// 22050 Hz back into the audible band. Each jump is instead drawn as the
// step response S of a low-pass kernel, sampled at the jump's exact
// sub-frame position. The mixer keeps the plain staircase in integers and
// adds, around every jump, the residual S(t) - u(t) (the band-limited step
// minus the hard one), which is zero outside `taps` frames.
//
// The kernel is a Kaiser-windowed sinc:
//   h(t) = sinc(2 fc t) * I0(beta * sqrt(1 - (2t / taps)^2)) / I0(beta),  |t| <= taps / 2
// with t in output frames, fc = `cutoff` (cycles per frame) and
// sinc(x) = sin(pi x) / (pi x). S is its integral from -taps / 2, scaled so
// that S(taps / 2) = 1. Kaiser's design rule for a stopband of A dB,
// beta = 0.1102 (A - 8.7) and a transition of (A - 7.95) / (2.285 * taps)
// radians per frame, puts the stopband, for A = 80, from the Nyquist
// frequency up and the -6 dB point at 0.4215 × 44100 ≈ 18.6 kHz.
//
// The kernel is symmetric, so the band-limited output lags the voices by
// `delay` frames: a jump at time tau shows its half-way point at frame
// tau + delay.
#pragma once

#include <array>
#include <cstdint>

namespace fcreplay::blep {

inline constexpr uint32_t taps = 32;            // frames that one jump touches
inline constexpr uint32_t phases = 64;          // sub-frame positions tabulated
inline constexpr uint32_t delay = taps / 2 - 1; // lag of the output, frames
inline constexpr double stopbandDb = 80.0;      // A of the design rule
inline constexpr double beta = 0.1102 * (stopbandDb - 8.7);
inline constexpr double cutoff =
    0.5 - (stopbandDb - 7.95) / (2.285 * taps) / (2 * 3.14159265358979323846) / 2;

// Residuals for a jump at phase phi (0 <= phi < 1) within output frame i:
// frame i + k (k = 0 .. taps - 1, counted in the lagged output) gets
//   value[k] + f * slope[k]  for phi = (p + f) / phases, row p, 0 <= f < 1,
// and the hard step itself lands at frame i + taps / 2.
struct row {
  alignas(16) float value[taps];
  alignas(16) float slope[taps];
};

struct table {
  std::array<row, phases> rows;
};

// The table the mixer uses: the output of buildTable() written out once by
// tools/bleptable (bandLimitedStepTable.cpp) and compiled in as constants,
// so that no player computes it and every platform has the same bits. A
// test checks it against buildTable().
extern const table stepTable;

// Computes the table from the formula above (a few milliseconds).
table buildTable();

// The normalised step response S(t), t in frames from the jump (0 for
// t <= -taps / 2, 1 for t >= taps / 2); what the table samples.
double stepResponse(double t);

} // namespace fcreplay::blep
