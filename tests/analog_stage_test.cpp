// The analogue stage of the band-limited render models: magnitude responses
// measured from the impulse response of the running filters at every output
// rate, against the analogue prototypes from the component values; and
// switching the LED filter on, or the rate, without a thump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "mixer/analogStage.h"

namespace fcreplay {
namespace {

struct StageCase {
  const char *name;
  analogModel model;
  bool led;
};

const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000};

// The band over which a stage at `rate` follows its prototype: to 15 kHz at
// 44100 Hz and the same fraction of the rate below it; to 20 kHz above it.
double topFrequency(uint32_t rate) {
  return rate > 44100 ? 20000.0 : 15000.0 * double(rate) / 44100.0;
}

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
std::vector<double> impulseResponse(const StageCase &c, uint32_t rate) {
  analogStage stage;
  analogStageSetRate(stage, rate);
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

double measuredMagnitude(const std::vector<double> &h, double f, uint32_t rate) {
  std::complex<double> sum = 0.0;
  const double w = -2.0 * std::acos(-1.0) * f / double(rate);
  for (size_t n = 0; n < h.size(); ++n)
    sum += h[n] * std::polar(1.0, w * double(n));
  return std::abs(sum);
}

class AnalogStageResponse : public ::testing::TestWithParam<StageCase> {};

TEST_P(AnalogStageResponse, MatchesTheAnaloguePrototypeWithinHalfADecibel) {
  const StageCase &c = GetParam();
  for (const uint32_t rate : rates) {
    const std::vector<double> h = impulseResponse(c, rate);
    const double top = topFrequency(rate);
    const double frequencies[] = {20,    50,    100,   200,   500,   1000,  2000,  3000,
                                  3300,  4000,  4421,  5000,  6000,  8000,  10000, 11025,
                                  12000, 13000, 14000, 15000, 16000, 18000, 20000};
    double worst = 0.0;
    for (double f : frequencies) {
      if (f > top)
        break;
      const double error =
          20.0 * std::log10(measuredMagnitude(h, f, rate) / prototypeMagnitude(c, f));
      EXPECT_LT(std::abs(error), 0.5) << c.name << " at " << f << " Hz, " << rate << " Hz";
      worst = std::max(worst, std::abs(error));
    }
    // Finer sweep: the error between the table's frequencies, up to the top.
    for (double f = 20.0; f < top * 1.02; f *= 1.02) {
      const double at = std::min(f, top);
      worst = std::max(worst, std::abs(20.0 * std::log10(measuredMagnitude(h, at, rate) /
                                                         prototypeMagnitude(c, at))));
    }
    EXPECT_LT(worst, 0.5) << c.name << " at " << rate << " Hz";
    std::printf("[ stage    ] %-10s %6u Hz: largest deviation 20 Hz-%.0f Hz: %.4f dB\n", c.name,
                rate, top, worst);
  }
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
  for (const uint32_t rate : rates) {
    for (analogModel model : {analogModel::a500, analogModel::a1200}) {
      for (bool led : {false, true}) {
        analogStage stage;
        analogStageSetRate(stage, rate);
        analogStageSetup(stage, model, led);
        std::vector<double> frames(2 * 4000);
        for (size_t n = 0; n < frames.size(); ++n)
          frames[n] = n % 2 ? 12345.0 : -6789.0;
        analogStageRun(stage, frames.data(), 4000);
        EXPECT_NEAR(frames[2 * 3999], -6789.0, 1e-6) << int(model) << " led " << led << " " << rate;
        EXPECT_NEAR(frames[2 * 3999 + 1], 12345.0, 1e-6)
            << int(model) << " led " << led << " " << rate;
      }
    }
  }
}

TEST(AnalogStage, ARateChangeAtASteadyLevelMakesNoThump) {
  for (const bool led : {false, true}) {
    analogStage stage;
    analogStageSetup(stage, analogModel::a500, led);
    std::vector<double> frames(2 * 2000, 5000.0);
    analogStageRun(stage, frames.data(), 2000);
    for (const uint32_t rate : {48000u, 8000u, 192000u, 44100u}) {
      analogStageSetRate(stage, rate);
      std::fill(frames.begin(), frames.end(), 5000.0);
      analogStageRun(stage, frames.data(), 100);
      for (int n = 0; n < 200; ++n)
        ASSERT_NEAR(frames[n], 5000.0, 1e-6) << n << " after the change to " << rate;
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
  // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2, at every rate
  // of the range.
  for (uint32_t rate = stageLowestRate; rate <= stageHighestRate; rate += 997) {
    for (const biquadCoefficients &c : {designRcLowPass(a500Resistance, a500Capacitance, rate),
                                        designRcLowPass(a1200Resistance, a1200Capacitance, rate),
                                        designButterworthLowPass(ledCutoff, rate)}) {
      EXPECT_LT(std::abs(c.a2), 1.0) << rate;
      EXPECT_LT(std::abs(c.a1), 1.0 + c.a2) << rate;
    }
  }
}

} // namespace
} // namespace fcreplay
