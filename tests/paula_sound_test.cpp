// The band-limited render models on built modules played by the replay
// engine through the render loop, the model chosen with mixerSetModel:
// aliasing measured by FFT against the exact mix, pitch measured from zero
// crossings, and the ticks and frames the render loop hands out.
#include "engine_harness.h"

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/fourier.h"
#include "mixer/renderModel.h"

namespace fcreplay {
namespace {

using enginetest::LoadedModule;
using enginetest::soloModule;

struct Model {
  mixModel model;
  bool led;
  std::string name() const {
    return std::string(model == mixModel::a500 ? "a500" : "a1200") + (led ? "+led" : "");
  }
};

// Channel 0 holds a note on waveform 0 for half a minute (speed 40: the
// first row is read in tick 40, the pattern lasts 1280 ticks); the other
// channels are silent after the first tick.
kit::ModuleDesc heldNote(uint8_t note, std::vector<int8_t> waveform) {
  kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{note, 0}}, 40);
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
  m.waveforms = {std::move(waveform)};
  for (kit::Sample &s : m.samples)
    s.repeatLength = 0;
  return m;
}

// Renders `seconds` of the module through mixerRender in requests of
// `request` bytes, exactly or with a band-limited model. Counts the ticks.
struct Rendered {
  std::vector<int16_t> frames;
  uint32_t ticks = 0;
};

uint32_t tickCount = 0;
void countedTick(fcMixer &mixer) {
  ++tickCount;
  fcEngineTick(mixer);
}

Rendered render(const kit::ModuleDesc &desc, std::optional<Model> model, uint32_t frameCount,
                uint32_t request = 16384, uint32_t rate = 44100) {
  LoadedModule mod{desc};
  EXPECT_TRUE(mod.loaded);
  E().framesLeft = 0; // mixerInit leaves the tick clock alone
  tickTimingInit(E(), rate);
  paulaMixerSetRate(E().paula, E().clocks, rate);
  if (model)
    mixerSetModel(E(), model->model, model->led);
  tickCount = 0;
  E().tickRoutine = countedTick;
  Rendered out;
  out.frames.resize(2 * size_t{frameCount});
  auto *bytes = reinterpret_cast<uint8_t *>(out.frames.data());
  for (uint32_t done = 0; done < 4 * frameCount; done += request)
    mixerRender(E(), bytes + done, std::min(request, 4 * frameCount - done));
  out.ticks = tickCount;
  mixerSetModel(E(), mixModel::exact, false);
  E().tickRoutine = nullptr;
  tickTimingInit(E());
  paulaMixerSetRate(E().paula, E().clocks, 44100);
  return out;
}

std::vector<double> leftChannel(const std::vector<int16_t> &frames, size_t from, size_t count) {
  std::vector<double> x(count);
  for (size_t i = 0; i < count; ++i)
    x[i] = frames[2 * (from + i)];
  return x;
}

// Energy away from the harmonics of f0 (and from 0 Hz), relative to all
// energy, in dB.
double aliasDb(const std::vector<double> &x, double f0, uint32_t rate = 44100) {
  const std::vector<double> power = kit::powerSpectrum(x);
  const double binHz = double(rate) / double(x.size());
  constexpr double halfWidth = 6; // bins; the window's main lobe is 4
  std::vector<bool> harmonic(power.size(), false);
  for (double f = 0.0; f < double(rate) / 2 + halfWidth * binHz; f += f0) {
    const double centre = f / binHz;
    for (auto k = size_t(std::max(0.0, std::ceil(centre - halfWidth)));
         k < power.size() && double(k) <= centre + halfWidth; ++k)
      harmonic[k] = true;
  }
  double all = 0.0, alias = 0.0;
  for (size_t k = 0; k < power.size(); ++k) {
    all += power[k];
    if (!harmonic[k])
      alias += power[k];
  }
  return 10.0 * std::log10(alias / all);
}

class PaulaSound : public ::testing::Test {
protected:
  void TearDown() override {
    E().framesLeft = 0;
    E().mixRoutine = mixStereo;
    E().tickRoutine = nullptr;
  }
};

TEST_F(PaulaSound, BandLimitedModelsAliasAtLeast40DbLessThanTheExactMix) {
  struct Case {
    size_t bytes;
    uint8_t note; // period table index
  };
  // Square waves near the top of the period table: 113 is index 47, 143 is
  // index 43.
  const Case cases[] = {{8, 47}, {16, 47}, {16, 43}, {32, 47}};
  // At each rate the exact mix steps by the clock quotient for that rate.
  const std::pair<uint32_t, Model> where[] = {{44100, Model{mixModel::a1200, false}},
                                              {48000, Model{mixModel::a500, false}},
                                              {48000, Model{mixModel::a1200, false}},
                                              {96000, Model{mixModel::a1200, false}}};
  constexpr size_t fftSize = 1 << 16;
  for (const auto &[rate, model] : where) {
    const size_t from = 2 * size_t{rate}; // well after the note's start in tick 40
    for (const Case &c : cases) {
      const uint16_t period = periodTable[c.note];
      SCOPED_TRACE(::testing::Message() << model.name() << " at " << rate << " Hz, " << c.bytes
                                        << "-byte square at period " << period);
      const kit::ModuleDesc desc = heldNote(c.note, kit::squareWave(c.bytes));
      const Rendered exact = render(desc, std::nullopt, uint32_t(from + fftSize), 16384, rate);
      // The exact mix's pitch: its step per frame, from the truncated clock
      // quotient.
      const uint32_t quotient = 3546895u / rate;
      const double exactStep =
          double(quotient / period) + double(((quotient % period) * 65536u) / period) / 65536.0;
      const double exactDb = aliasDb(leftChannel(exact.frames, from, fftSize),
                                     double(rate) * exactStep / double(c.bytes), rate);
      const Rendered limited = render(desc, model, uint32_t(from + fftSize), 16384, rate);
      const double limitedDb = aliasDb(leftChannel(limited.frames, from, fftSize),
                                       3546895.0 / period / double(c.bytes), rate);
      EXPECT_LE(limitedDb, exactDb - 40.0);
      std::printf("[ alias    ] %-5s %6u Hz, %2zu-byte square, period %u: exact %.1f dB, "
                  "band-limited %.1f dB, margin %.1f dB\n",
                  model.name().c_str(), rate, c.bytes, period, exactDb, limitedDb,
                  exactDb - limitedDb);
    }
  }
}

// Frequency of the left channel from its rising zero crossings (linear
// interpolation between frames, least-squares line through their times).
double zeroCrossingFrequency(const std::vector<int16_t> &frames, size_t from, size_t to,
                             uint32_t rate = 44100) {
  std::vector<double> times;
  for (size_t n = from + 1; n < to; ++n) {
    const double a = frames[2 * (n - 1)];
    const double b = frames[2 * n];
    if (a < 0 && b >= 0)
      times.push_back(double(n - 1) + a / (a - b));
  }
  const double count = double(times.size());
  double sumI = 0, sumT = 0, sumII = 0, sumIT = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    sumI += double(i);
    sumT += times[i];
    sumII += double(i) * double(i);
    sumIT += double(i) * times[i];
  }
  const double framesPerCycle = (count * sumIT - sumI * sumT) / (count * sumII - sumI * sumI);
  return double(rate) / framesPerCycle;
}

TEST_F(PaulaSound, ALongSquareWaveHasThePitchThePeriodGives) {
  // Period 428 (index 24) on a 64-byte square: 3546895 / (428 × 64) Hz.
  const kit::ModuleDesc desc = heldNote(24, kit::squareWave(64));
  const double expected = 3546895.0 / (428.0 * 64.0);
  const size_t from = 2 * 44100, to = 22 * 44100;
  for (const Model model :
       {Model{mixModel::a1200, false}, Model{mixModel::a500, false}, Model{mixModel::a500, true}}) {
    const Rendered out = render(desc, model, uint32_t(to));
    const double ppm = (zeroCrossingFrequency(out.frames, from, to) / expected - 1.0) * 1e6;
    EXPECT_LT(std::abs(ppm), 2.0) << model.name();
    std::printf("[ pitch    ] %-9s %.4f ppm from %.6f Hz\n", model.name().c_str(), ppm, expected);
  }
  const Rendered exact = render(desc, std::nullopt, uint32_t(to));
  std::printf("[ pitch    ] exact mix: %.1f ppm (the truncated clock quotient)\n",
              (zeroCrossingFrequency(exact.frames, from, to) / expected - 1.0) * 1e6);
}

TEST_F(PaulaSound, ASquareWaveHasThePitchThePeriodGivesAtEveryRate) {
  // As above, in frames of each output rate: the byte boundaries stay on the
  // PAL clock whatever the rate and the model.
  const kit::ModuleDesc desc = heldNote(24, kit::squareWave(64));
  const double expected = 3546895.0 / (428.0 * 64.0);
  std::vector<std::pair<uint32_t, Model>> where;
  for (const uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u})
    where.push_back({rate, Model{mixModel::a1200, false}});
  where.push_back({48000, Model{mixModel::a500, false}});
  where.push_back({96000, Model{mixModel::a1200, true}});
  for (const auto &[rate, model] : where) {
    const size_t from = 2 * size_t{rate}, to = 12 * size_t{rate};
    const Rendered out = render(desc, model, uint32_t(to), 16384, rate);
    const double ppm = (zeroCrossingFrequency(out.frames, from, to, rate) / expected - 1.0) * 1e6;
    EXPECT_LT(std::abs(ppm), 50.0) << model.name() << " at " << rate << " Hz";
    std::printf("[ pitch    ] %-9s at %6u Hz: %.4f ppm from %.6f Hz\n", model.name().c_str(), rate,
                ppm, expected);
  }
}

TEST_F(PaulaSound, ARateChangeKeepsThePitchAndMakesNoClick) {
  // A low square wave through the A500's filter, whose steepest slope is well
  // known; halfway the rate goes from 44100 to 48000 Hz and back at 96000
  // frames. No frame-to-frame jump near the changes is larger than the
  // largest one elsewhere (in frames of the rate in force), and the pitch
  // after each change is the period's.
  const kit::ModuleDesc desc = heldNote(24, kit::squareWave(64));
  const double expected = 3546895.0 / (428.0 * 64.0);
  LoadedModule mod{desc};
  ASSERT_TRUE(mod.loaded);
  E().framesLeft = 0;
  mixerSetModel(E(), mixModel::a500, false);
  struct Stretch {
    uint32_t rate;
    uint32_t frames;
  };
  const Stretch stretches[] = {{44100, 3 * 44100}, {48000, 3 * 48000}, {96000, 3 * 96000}};
  std::vector<std::vector<int16_t>> parts;
  for (const Stretch &s : stretches) {
    // The render loop's requests end on a tick boundary here: the rate is
    // changed between two ticks, as the player does.
    tickTimingInit(E(), s.rate);
    paulaMixerSetRate(E().paula, E().clocks, s.rate);
    std::vector<int16_t> frames(2 * size_t{s.frames});
    mixerRender(E(), frames.data(), 4 * s.frames);
    parts.push_back(std::move(frames));
  }
  mixerSetModel(E(), mixModel::exact, false);
  tickTimingInit(E());
  paulaMixerSetRate(E().paula, E().clocks, 44100);
  for (size_t k = 0; k < parts.size(); ++k) {
    const uint32_t rate = stretches[k].rate;
    const std::vector<int16_t> &part = parts[k];
    // The steepest slope in the steady part, scaled to this rate.
    int largest = 0;
    for (size_t n = size_t{rate} + 1; n < part.size() / 2; ++n)
      largest = std::max(largest, std::abs(part[2 * n] - part[2 * n - 2]));
    if (k > 0) {
      const std::vector<int16_t> &before = parts[k - 1];
      int jump = std::abs(part[0] - before[before.size() - 2]);
      for (size_t n = 1; n < 64; ++n)
        jump = std::max(jump, std::abs(part[2 * n] - part[2 * n - 2]));
      // The old rate's slope is steeper per frame when the rate goes up.
      EXPECT_LE(jump, std::max(largest, int(largest * double(stretches[k - 1].rate) / rate) + 1))
          << "change to " << rate;
      std::printf("[ change   ] to %6u Hz: largest step %d at the change, %d after it\n", rate,
                  jump, largest);
    }
    const double ppm =
        (zeroCrossingFrequency(part, rate, part.size() / 2, rate) / expected - 1.0) * 1e6;
    EXPECT_LT(std::abs(ppm), 50.0) << rate;
    std::printf("[ change   ] %6u Hz: %.4f ppm\n", rate, ppm);
  }
}

TEST_F(PaulaSound, TicksAndFramesAreTheExactMixersWhateverTheRequests) {
  // A melody with volume and period changes on every tick; requests of
  // random sizes (whole frames and not) cross the ticks at any frame.
  kit::ModuleDesc m = soloModule(kit::Variant::fc14,
                                 {{kit::note("C-3"), 0},
                                  {},
                                  {kit::note("E-3"), 0},
                                  {},
                                  {kit::note("G-2"), 0},
                                  {kit::note("C-4"), 0}},
                                 3);
  m.freqSeqs = {{0xE2, 10, 0, 3, 7, 0xE0, 1}};
  m.volSeqs = {{.speed = 1, .vibSpeed = 3, .vibDepth = 4, .data = {64, 50, 40, 30, 45, 0xE1}}};
  m.waveforms = {kit::sawWave(32)};
  const uint32_t frames = 10 * 44100 + 123;
  const Model model{mixModel::a500, true};
  const Rendered whole = render(m, model, frames, 4 * frames);
  const Rendered exact = render(m, std::nullopt, frames, 4 * frames);
  EXPECT_EQ(whole.ticks, exact.ticks);

  LoadedModule mod{m};
  E().framesLeft = 0;
  mixerSetModel(E(), model.model, model.led);
  tickCount = 0;
  E().tickRoutine = countedTick;
  std::vector<int16_t> sliced(2 * size_t{frames} + 2, 0x7777);
  auto *bytes = reinterpret_cast<uint8_t *>(sliced.data());
  std::mt19937 random(11);
  uint32_t done = 0;
  while (done < 4 * frames) {
    const uint32_t size = std::min<uint32_t>(4 * frames - done, random() % 9000);
    mixerRender(E(), bytes + done, size);
    done += size & ~3u; // a part frame at the end of a request is not written
    if (size % 4 != 0) {
      ASSERT_EQ(sliced[done / 2], 0x7777); // ... and the next request writes it
    }
  }
  EXPECT_EQ(tickCount, exact.ticks);
  EXPECT_EQ(sliced[2 * frames], 0x7777);
  sliced.resize(2 * size_t{frames});
  EXPECT_EQ(sliced, whole.frames);
}

} // namespace
} // namespace fcreplay
