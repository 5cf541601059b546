// The analogue stage of the band-limited render models: magnitude responses
// measured from the impulse response of the running filters, against the
// analogue prototypes from the component values; and switching the LED
// filter on without a thump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "mixer/analogStage.h"

namespace fcreplay {
namespace {

constexpr double rate = 44100.0;

struct StageCase {
  const char *name;
  analogModel model;
  bool led;
};

double prototypeMagnitude(const StageCase &c, double f) {
  double m = c.model == analogModel::a500 ? rcMagnitude(a500Resistance, a500Capacitance, f)
                                          : rcMagnitude(a1200Resistance, a1200Capacitance, f);
  if (c.led)
    m *= butterworthMagnitude(ledCutoff, f);
  return m;
}

// The stage's response to a unit impulse on the left side, long enough for
// it to have died away (the slowest pole, the LED filter's, decays by e in
// about 3 frames).
std::vector<double> impulseResponse(const StageCase &c) {
  analogStage stage;
  analogStageSetup(stage, c.model, c.led);
  analogStageClear(stage);
  std::vector<double> frames(2 * 4096, 0.0);
  frames[0] = 1.0;
  analogStageRun(stage, frames.data(), 4096);
  std::vector<double> h(4096);
  for (size_t n = 0; n < h.size(); ++n) {
    h[n] = frames[2 * n];
    EXPECT_EQ(frames[2 * n + 1], 0.0); // nothing crosses to the right
  }
  return h;
}

double measuredMagnitude(const std::vector<double> &h, double f) {
  std::complex<double> sum = 0.0;
  const double w = -2.0 * std::acos(-1.0) * f / rate;
  for (size_t n = 0; n < h.size(); ++n)
    sum += h[n] * std::polar(1.0, w * double(n));
  return std::abs(sum);
}

class AnalogStageResponse : public ::testing::TestWithParam<StageCase> {};

TEST_P(AnalogStageResponse, MatchesTheAnaloguePrototypeWithinHalfADecibel) {
  const StageCase &c = GetParam();
  const std::vector<double> h = impulseResponse(c);
  const double frequencies[] = {20,   50,   100,  200,  500,   1000,  2000,  3000,  3300,  4000,
                                4421, 5000, 6000, 8000, 10000, 11025, 12000, 13000, 14000, 15000};
  double worst = 0.0;
  for (double f : frequencies) {
    const double error = 20.0 * std::log10(measuredMagnitude(h, f) / prototypeMagnitude(c, f));
    EXPECT_LT(std::abs(error), 0.5) << c.name << " at " << f << " Hz";
    worst = std::max(worst, std::abs(error));
  }
  // Finer sweep: the error between the table's frequencies.
  for (double f = 20.0; f <= 15000.0; f *= 1.02)
    worst = std::max(
        worst, std::abs(20.0 * std::log10(measuredMagnitude(h, f) / prototypeMagnitude(c, f))));
  EXPECT_LT(worst, 0.5) << c.name;
  std::printf("[ stage    ] %-10s largest deviation 20 Hz-15 kHz: %.4f dB\n", c.name, worst);
}

INSTANTIATE_TEST_SUITE_P(Models, AnalogStageResponse,
                         ::testing::Values(StageCase{"a500", analogModel::a500, false},
                                           StageCase{"a500+led", analogModel::a500, true},
                                           StageCase{"a1200", analogModel::a1200, false},
                                           StageCase{"a1200+led", analogModel::a1200, true}),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (ch == '+')
                               ch = '_';
                           return name;
                         });

TEST(AnalogStage, PassesADcLevelUnchanged) {
  for (analogModel model : {analogModel::a500, analogModel::a1200}) {
    for (bool led : {false, true}) {
      analogStage stage;
      analogStageSetup(stage, model, led);
      std::vector<double> frames(2 * 2000);
      for (size_t n = 0; n < frames.size(); ++n)
        frames[n] = n % 2 ? 12345.0 : -6789.0;
      analogStageRun(stage, frames.data(), 2000);
      EXPECT_NEAR(frames[2 * 1999], -6789.0, 1e-6) << int(model) << " led " << led;
      EXPECT_NEAR(frames[2 * 1999 + 1], 12345.0, 1e-6) << int(model) << " led " << led;
    }
  }
}

TEST(AnalogStage, SwitchingTheLedFilterOnAtASteadyLevelMakesNoThump) {
  analogStage stage;
  analogStageSetup(stage, analogModel::a500, false);
  std::vector<double> frames(2 * 2000, -8000.0);
  analogStageRun(stage, frames.data(), 2000);
  analogStageSetup(stage, analogModel::a500, true);
  std::fill(frames.begin(), frames.end(), -8000.0);
  analogStageRun(stage, frames.data(), 100);
  for (int n = 0; n < 200; ++n)
    ASSERT_NEAR(frames[n], -8000.0, 1e-6) << n;
}

TEST(AnalogStage, DigitalStagesAreStable) {
  // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
  for (const biquadCoefficients &c : {designRcLowPass(a500Resistance, a500Capacitance, rate),
                                      designRcLowPass(a1200Resistance, a1200Capacitance, rate),
                                      designButterworthLowPass(ledCutoff, rate)}) {
    EXPECT_LT(std::abs(c.a2), 1.0);
    EXPECT_LT(std::abs(c.a1), 1.0 + c.a2);
  }
}

} // namespace
} // namespace fcreplay
