// Designs the analogue stage's biquads from the component values and runs
// them.
#include "mixer/analogStage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fcreplay {

namespace {

constexpr double pi = 3.14159265358979323846;

// A quadratic in phi, C0 (1 - phi) + C1 phi + 4 C2 phi (1 - phi).
struct phiQuadratic {
  double c0, c1, c2;
};

// The real polynomial c[0] + c[1] z^-1 + c[2] z^-2 whose squared magnitude
// on the unit circle is q, with its roots inside the circle:
// c0 + c1 + c2 = sqrt C0, c0 - c1 + c2 = ±sqrt C1, c0 c2 = -C2 / 4.
// Of the two signs, the one for which c0 and c2 come out real.
void factor(const phiQuadratic &q, double (&c)[3]) {
  const double w = std::sqrt(std::max(0.0, q.c0));
  double best = -1.0;
  for (const double sign : {1.0, -1.0}) {
    const double v = sign * std::sqrt(std::max(0.0, q.c1));
    const double outer = (w + v) / 2.0; // c0 + c2
    const double disc = outer * outer + q.c2;
    if (disc < best)
      continue;
    best = disc;
    const double root = std::sqrt(std::max(0.0, disc));
    c[0] = (outer + root) / 2.0; // the larger root: |c2 / c0| <= 1
    c[2] = outer - c[0];
    c[1] = (w - v) / 2.0;
    if (disc >= 0.0)
      return;
  }
}

// Solves the 5 × 5 system m x = rhs (rhs in column 5) by Gauss-Jordan
// elimination with partial pivoting; the solution replaces column 5.
void solve(double (&m)[5][6]) {
  for (int i = 0; i < 5; ++i) {
    int pivot = i;
    for (int r = i + 1; r < 5; ++r)
      if (std::abs(m[r][i]) > std::abs(m[pivot][i]))
        pivot = r;
    for (int k = 0; k < 6; ++k)
      std::swap(m[i][k], m[pivot][k]);
    for (int r = 0; r < 5; ++r) {
      if (r == i)
        continue;
      const double f = m[r][i] / m[i][i];
      for (int k = i; k < 6; ++k)
        m[r][k] -= f * m[i][k];
    }
  }
  for (int i = 0; i < 5; ++i)
    m[i][5] /= m[i][i];
}

// The biquad whose magnitude equals `magnitude` at the match frequencies.
// Unknowns: the numerator's B0, B1, B2 and the denominator's A1, A2 (A0 = 1);
// at each frequency B(phi) - G A(phi) = 0, G the squared target magnitude.
template <typename Magnitude>
biquadCoefficients matchMagnitude(const Magnitude &magnitude, uint32_t rate) {
  const matchSet match = stageMatchFrequencies(rate);
  double m[5][6];
  for (int i = 0; i < 5; ++i) {
    const double f = match.frequency[i];
    const double s = std::sin(pi * f / double(rate));
    const double phi = s * s;
    const double g = magnitude(f) * magnitude(f);
    const double cross = 4.0 * phi * (1.0 - phi);
    m[i][0] = 1.0 - phi;
    m[i][1] = phi;
    m[i][2] = cross;
    m[i][3] = -g * phi;
    m[i][4] = -g * cross;
    m[i][5] = g * (1.0 - phi);
  }
  solve(m);
  double b[3];
  double a[3];
  factor({m[0][5], m[1][5], m[2][5]}, b);
  factor({1.0, m[3][5], m[4][5]}, a);
  biquadCoefficients c;
  c.b0 = b[0] / a[0];
  c.b1 = b[1] / a[0];
  c.b2 = b[2] / a[0];
  c.a1 = a[1] / a[0];
  c.a2 = a[2] / a[0];
  return c;
}

} // namespace

matchSet stageMatchFrequencies(uint32_t rate) {
  if (rate > stageDefaultRate)
    return {{0.0, 4000.0, 8000.0, 13000.0, 20000.0}};
  matchSet set = {{0.0, 3000.0, 6000.0, 10000.0, 15000.0}};
  if (rate < stageDefaultRate)
    for (double &f : set.frequency)
      f = f * double(rate) / double(stageDefaultRate);
  return set;
}

double rcMagnitude(double resistance, double capacitance, double frequency) {
  const double x = 2.0 * pi * frequency * resistance * capacitance;
  return 1.0 / std::sqrt(1.0 + x * x);
}

double butterworthMagnitude(double cutoff, double frequency) {
  const double x = frequency / cutoff;
  return 1.0 / std::sqrt(1.0 + x * x * x * x);
}

biquadCoefficients designRcLowPass(double resistance, double capacitance, uint32_t rate) {
  return matchMagnitude([=](double f) { return rcMagnitude(resistance, capacitance, f); }, rate);
}

biquadCoefficients designButterworthLowPass(double cutoff, uint32_t rate) {
  return matchMagnitude([=](double f) { return butterworthMagnitude(cutoff, f); }, rate);
}

void analogStageSetup(analogStage &stage, analogModel model, bool led) {
  if (model == analogModel::a500)
    stage.fixed = designRcLowPass(a500Resistance, a500Capacitance, stage.rate);
  else
    stage.fixed = designRcLowPass(a1200Resistance, a1200Capacitance, stage.rate);
  stage.ledFilter = designButterworthLowPass(ledCutoff, stage.rate);
  if (led && !stage.led) {
    // Steady state for a constant input equal to the fixed filter's output
    // (the LED filter passes 0 Hz at gain 1).
    for (int side = 0; side < 2; ++side) {
      const double level = stage.fixedOutput[side];
      stage.ledState.x1[side] = stage.ledState.x2[side] = level;
      stage.ledState.y1[side] = stage.ledState.y2[side] = level;
    }
  }
  stage.model = model;
  stage.led = led;
}

void analogStageSetRate(analogStage &stage, uint32_t rate) {
  stage.rate = std::clamp(rate, stageLowestRate, stageHighestRate);
  analogStageSetup(stage, stage.model, stage.led); // the memory stays as it is
}

void analogStageClear(analogStage &stage) {
  stage.fixedState = {};
  stage.ledState = {};
  stage.fixedOutput[0] = 0.0;
  stage.fixedOutput[1] = 0.0;
}

void analogStageRun(analogStage &stage, double *frames, uint32_t count) {
  analogStageRunWith(
      stage, count,
      [frames](uint32_t i, double(&x)[2]) {
        x[0] = frames[2 * i];
        x[1] = frames[2 * i + 1];
      },
      [frames](uint32_t i, const double(&y)[2]) {
        frames[2 * i] = y[0];
        frames[2 * i + 1] = y[1];
      });
}

} // namespace fcreplay
