// Computes the band-limited step table from the kernel's formula: the
// windowed sinc is integrated with Simpson's rule on a grid of
// taps × phases × subdivisions intervals and sampled at every tabulated
// position.
#include "mixer/bandLimitedStep.h"

#include <cmath>

namespace fcreplay::blep {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double halfSpan = taps / 2.0;
// Simpson intervals per tabulated phase step.
constexpr uint32_t subdivisions = 8;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarterSquare = x * x / 4.0;
  for (int k = 1; k < 64; ++k) {
    term *= quarterSquare / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17)
      break;
  }
  return sum;
}

double kernel(double t) {
  if (std::abs(t) >= halfSpan)
    return 0.0;
  const double x = 2.0 * cutoff * t;
  const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
  const double r = t / halfSpan;
  const double window = besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
  return 2.0 * cutoff * sinc * window;
}

// Integral of the kernel over [a, b] by Simpson's rule on `intervals` pieces.
double integrate(double a, double b, uint32_t intervals) {
  const double h = (b - a) / intervals;
  double sum = 0.0;
  for (uint32_t m = 0; m < intervals; ++m) {
    const double left = a + m * h;
    sum += (kernel(left) + 4.0 * kernel(left + h / 2) + kernel(left + h)) * h / 6.0;
  }
  return sum;
}

// Integral of the kernel over [a, b] by 8-point Gauss-Legendre quadrature
// on `intervals` pieces; the rule that stepResponse uses, independent of the
// table's Simpson sums.
double integrateGauss(double a, double b, uint32_t intervals) {
  static constexpr double nodes[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                      0.9602898564975363};
  static constexpr double weights[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                        0.1012285362903763};
  const double h = (b - a) / intervals;
  double sum = 0.0;
  for (uint32_t m = 0; m < intervals; ++m) {
    const double centre = a + (m + 0.5) * h;
    for (int i = 0; i < 4; ++i)
      sum += weights[i] * (kernel(centre - nodes[i] * h / 2) + kernel(centre + nodes[i] * h / 2));
  }
  return sum * h / 2;
}

table build() {
  // S at t = -taps/2 + m / phases, m = 0 .. taps × phases.
  constexpr uint32_t points = taps * phases + 1;
  std::array<double, points> cumulative{};
  const double step = 1.0 / phases;
  for (uint32_t m = 1; m < points; ++m) {
    const double left = -halfSpan + (m - 1) * step;
    cumulative[m] = cumulative[m - 1] + integrate(left, left + step, subdivisions);
  }
  const double area = cumulative[points - 1];
  // Residual for frame k of a jump at phase phi: S(k - taps/2 + 1 - phi) - u,
  // u = 1 from frame taps/2 on, where the hard step lands. The argument is
  // a grid point: m = (k + 1) × phases - phi × phases.
  const auto residual = [&](uint32_t k, uint32_t phase) {
    const uint32_t m = (k + 1) * phases - phase;
    return cumulative[m] / area - (k >= taps / 2 ? 1.0 : 0.0);
  };
  table t{};
  for (uint32_t p = 0; p < phases; ++p) {
    for (uint32_t k = 0; k < taps; ++k) {
      const double here = residual(k, p);
      const double next = residual(k, p + 1);
      t.rows[p].value[k] = static_cast<float>(here);
      t.rows[p].slope[k] = static_cast<float>(next - here);
    }
  }
  return t;
}

} // namespace

table buildTable() { return build(); }

double stepResponse(double t) {
  if (t <= -halfSpan)
    return 0.0;
  if (t >= halfSpan)
    return 1.0;
  // The kernel is even: S(t) = 1/2 + the integral from 0 to t, over the whole.
  const double area = integrateGauss(-halfSpan, halfSpan, 2 * taps);
  const double span = std::abs(t);
  const auto intervals = static_cast<uint32_t>(std::ceil(span)) + 1;
  const double half = integrateGauss(0.0, span, intervals) / area;
  return t < 0 ? 0.5 - half : 0.5 + half;
}

} // namespace fcreplay::blep
