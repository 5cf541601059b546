// The band-limited mixer on voices set up by hand: its output against the
// formula it draws (the analogue stage applied to band-limited steps at the
// instants the periods give), the order in which a voice plays its bytes,
// silent voices keeping their place, and independence from how the frames
// are sliced.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mixer/bandLimitedStep.h"
#include "mixer/paulaMixer.h"
#include "mixer/voice.h"

namespace fcreplay {
namespace {

// Cycles of the PAL clock per output frame.
constexpr double cyclesPerFrame = 3546895.0 / 44100.0;

// A band-limited mixer with its own voices (voice 0 left, voice 1 right).
struct Rig {
  std::unique_ptr<paulaMixer> mixer = std::make_unique<paulaMixer>();
  std::array<mixVoice, 2> voices{};
  std::array<paulaClock, 2> clocks{};

  Rig(analogModel model, bool led) {
    paulaMixerReset(*mixer, clocks);
    paulaMixerSetup(*mixer, model, led);
    for (mixVoice &voice : voices)
      voiceReset(voice);
  }

  // Appends frameCount frames to `out`.
  void render(std::vector<int16_t> &out, uint32_t frameCount) {
    const size_t at = out.size();
    out.resize(at + 2 * size_t{frameCount});
    int16_t *end = paulaMix(*mixer, voices, clocks, out.data() + at, frameCount);
    ASSERT_EQ(end, out.data() + out.size());
  }
};

// Starts a voice on `bytes` (an even count), looping it whole unless `loop`
// is false.
void play(mixVoice &voice, const std::vector<int8_t> &bytes, uint16_t period, uint16_t volume,
          bool loop = true) {
  voiceStop(voice);
  voice.start = reinterpret_cast<const uint8_t *>(bytes.data());
  voice.length = static_cast<uint16_t>(bytes.size() / 2);
  voice.loopEnabled = loop ? 1 : 0;
  voiceStart(voice);
  voice.period = period;
  voice.volume = volume;
  voiceUpdate(voice);
}

int16_t roundLikeTheMixer(double y) {
  const double clamped = std::clamp(y, -32768.0, 32767.0);
  return static_cast<int16_t>(static_cast<int32_t>(clamped + 32768.5) - 32768);
}

// A level change of the staircase: `delta` at `time` frames.
struct Jump {
  double time;
  int32_t delta;
};

// What the mixer draws for one side: the sum of band-limited steps, lagged
// by blep::delay, through a fresh analogue stage, rounded.
std::vector<int16_t> drawn(const std::vector<Jump> &jumps, size_t frames, analogModel model,
                           bool led) {
  analogStage stage;
  analogStageSetup(stage, model, led);
  analogStageClear(stage);
  std::vector<double> x(2 * frames, 0.0);
  for (size_t n = 0; n < frames; ++n)
    for (const Jump &j : jumps)
      x[2 * n] += j.delta * blep::stepResponse(double(n) - blep::delay - j.time);
  analogStageRun(stage, x.data(), uint32_t(frames));
  std::vector<int16_t> out(frames);
  for (size_t n = 0; n < frames; ++n)
    out[n] = roundLikeTheMixer(x[2 * n]);
  return out;
}

TEST(PaulaMixer, OutputIsTheAnalogueStageAppliedToBandLimitedSteps) {
  // One voice on the left loops eight bytes; at two "ticks" its volume and
  // then its period change. Each byte lasts exactly period clock cycles; a
  // new period takes effect when the byte in play ends; a new volume at the
  // tick's instant.
  const std::vector<int8_t> bytes{10, -50, 100, 3, 3, -128, 127, 0};
  struct Run {
    uint32_t frames;
    int volume; // set before the run, -1 to keep
    int period; // likewise
  };
  const Run runs[] = {{1, -1, -1},   {7, -1, -1},  {300, -1, -1},   {500, -1, -1},
                      {882, 20, -1}, {37, -1, -1}, {1000, -1, 457}, {1500, 64, -1}};
  for (analogModel model : {analogModel::a500, analogModel::a1200}) {
    Rig rig(model, model == analogModel::a500);
    play(rig.voices[0], bytes, 1000, 64);
    std::vector<int16_t> out;
    for (const Run &run : runs) {
      if (run.volume >= 0)
        rig.voices[0].volume = uint16_t(run.volume);
      if (run.period >= 0)
        rig.voices[0].period = uint16_t(run.period);
      voiceUpdate(rig.voices[0]);
      rig.render(out, run.frames);
    }

    // The same, worked out from the periods on the PAL clock.
    std::vector<Jump> jumps;
    int volume = 64, period = 1000, level = bytes[0] * 64;
    size_t index = 0;
    double boundary = period / cyclesPerFrame; // end of the first byte
    jumps.push_back({0.0, level});
    double start = 0.0;
    for (const Run &run : runs) {
      if (run.volume >= 0) {
        jumps.push_back({start, bytes[index] * run.volume - level});
        volume = run.volume;
        level = bytes[index] * volume;
      }
      if (run.period >= 0)
        period = run.period;
      const double end = start + run.frames;
      for (; boundary < end; boundary += period / cyclesPerFrame) {
        index = (index + 1) % bytes.size();
        jumps.push_back({boundary, bytes[index] * volume - level});
        level = bytes[index] * volume;
      }
      start = end;
    }
    const std::vector<int16_t> expected =
        drawn(jumps, out.size() / 2, model, model == analogModel::a500);
    int worst = 0;
    for (size_t n = 0; n < expected.size(); ++n) {
      worst = std::max(worst, std::abs(out[2 * n] - expected[n]));
      ASSERT_NEAR(out[2 * n], expected[n], 1) << "frame " << n;
      ASSERT_EQ(out[2 * n + 1], 0) << "frame " << n;
    }
    std::printf("[ paula    ] %s: largest difference from the formula %d\n",
                model == analogModel::a500 ? "a500+led" : "a1200", worst);
  }
}

TEST(PaulaMixer, PlaysTheRegionThenTheRepeatRegionOrFallsSilent) {
  // Period 3000: a byte lasts 37.3 frames, so the middle of every byte is
  // clear of the band-limited steps around it and shows the byte × volume.
  const std::vector<int8_t> first{11, 22, 33, 44, 55, 66};
  const std::vector<int8_t> repeat{-1, -2, -3, -4};
  struct Case {
    const char *name;
    bool loop;
    bool newRepeat; // a voiceLoad of `repeat` while the voice plays
    std::vector<int8_t> heard;
  };
  const Case cases[] = {
      {"loops its region", true, false, {11, 22, 33, 44, 55, 66, 11, 22, 33, 44, 55, 66, 11}},
      {"goes on with the latched repeat region",
       true,
       true,
       {11, 22, 33, 44, 55, 66, -1, -2, -3, -4, -1, -2, -3}},
      {"falls silent without loop", false, false, {11, 22, 33, 44, 55, 66, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(analogModel::a1200, false);
    mixVoice &voice = rig.voices[0];
    play(voice, first, 3000, 10, c.loop);
    if (c.newRepeat) {
      voice.start = reinterpret_cast<const uint8_t *>(repeat.data());
      voice.length = 2;
      voiceLoad(voice); // playing: only the repeat region changes
    }
    std::vector<int16_t> out;
    rig.render(out, 600);
    const double byteFrames = 3000 / cyclesPerFrame;
    for (size_t k = 0; k < c.heard.size(); ++k) {
      const auto frame = size_t((k + 0.5) * byteFrames + blep::delay);
      EXPECT_NEAR(out[2 * frame], c.heard[k] * 10, 1) << "byte " << k;
    }
  }
}

TEST(PaulaMixer, PeriodZeroHoldsTheByteAndShortPeriodsPlayAs113) {
  const std::vector<int8_t> bytes{90, -90, 45, -45};
  Rig hold(analogModel::a1200, false);
  play(hold.voices[0], bytes, 0, 64);
  std::vector<int16_t> out;
  hold.render(out, 3000);
  for (size_t n = 100; n < 3000; ++n)
    ASSERT_EQ(out[2 * n], 90 * 64) << n;

  Rig fast(analogModel::a500, false);
  Rig floor(analogModel::a500, false);
  play(fast.voices[0], bytes, 40, 64);
  play(floor.voices[0], bytes, paulaMinPeriod, 64);
  std::vector<int16_t> a, b;
  fast.render(a, 5000);
  floor.render(b, 5000);
  EXPECT_EQ(a, b);
}

TEST(PaulaMixer, ASilentVoiceKeepsItsPlace) {
  // Two voices play the same bytes at the same period; the right one at
  // volume 0, which the mixer moves on without drawing a step. Its position
  // stays the audible one's, through the region's end and many passes of a
  // short repeat region, and once it is turned up it sounds the same.
  std::vector<int8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = int8_t(i * 29 % 200 - 100);
  for (uint16_t period : {113, 300, 1234}) {
    SCOPED_TRACE(period);
    Rig rig(analogModel::a1200, false);
    play(rig.voices[0], bytes, period, 64);
    play(rig.voices[1], bytes, period, 0);
    for (mixVoice &voice : rig.voices) {
      voice.start = reinterpret_cast<const uint8_t *>(bytes.data() + 30);
      voice.length = 3; // repeat region: the last 6 bytes
      voiceLoad(voice);
    }
    std::vector<int16_t> out;
    for (uint32_t frames : {1u, 13u, 700u, 882u, 5000u, 3u}) {
      rig.render(out, frames);
      ASSERT_EQ(rig.voices[1].position, rig.voices[0].position);
      ASSERT_EQ(rig.voices[1].end, rig.voices[0].end);
      ASSERT_EQ(rig.clocks[1].frames, rig.clocks[0].frames);
      ASSERT_EQ(rig.clocks[1].units, rig.clocks[0].units);
    }
    rig.voices[1].volume = 64;
    voiceUpdate(rig.voices[1]);
    out.clear();
    rig.render(out, 2000);
    for (size_t n = blep::taps; n < 2000; ++n)
      ASSERT_EQ(out[2 * n], out[2 * n + 1]) << n;
  }
}

TEST(PaulaMixer, SlicingTheFramesChangesNothing) {
  // Without ticks in between, one call of 20000 frames (split into passes
  // inside) and calls of random sizes give the same frames, bit for bit.
  std::vector<int8_t> left(64), right(18);
  for (size_t i = 0; i < left.size(); ++i)
    left[i] = int8_t(std::lround(100 * std::sin(i * 0.3)));
  for (size_t i = 0; i < right.size(); ++i)
    right[i] = int8_t(i % 3 ? 77 : -100);
  const auto setUp = [&](Rig &rig) {
    play(rig.voices[0], left, 215, 50);
    play(rig.voices[1], right, 131, 64);
  };
  Rig whole(analogModel::a500, true);
  Rig sliced(analogModel::a500, true);
  setUp(whole);
  setUp(sliced);
  std::vector<int16_t> a, b;
  whole.render(a, 20000);
  std::mt19937 random(7);
  while (b.size() < a.size()) {
    const uint32_t rest = uint32_t((a.size() - b.size()) / 2);
    sliced.render(b, std::min<uint32_t>(rest, random() % 1500 + 1));
  }
  EXPECT_EQ(a, b);
}

TEST(PaulaMixer, ResetSilencesAndNothingIsWrittenBeyondTheFrames) {
  const std::vector<int8_t> bytes{100, -100};
  Rig rig(analogModel::a1200, false);
  play(rig.voices[0], bytes, 200, 64);
  std::vector<int16_t> out;
  rig.render(out, 500);
  paulaMixerReset(*rig.mixer, rig.clocks);
  for (mixVoice &voice : rig.voices)
    voiceReset(voice);
  std::vector<int16_t> block(2 * 1000 + 2, 0x5555);
  paulaMix(*rig.mixer, rig.voices, rig.clocks, block.data(), 1000);
  for (size_t i = 0; i < 2000; ++i)
    ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[2000], 0x5555);
  EXPECT_EQ(block[2001], 0x5555);
}

TEST(PaulaMixer, TheAvx2AndScalarPathsGiveTheSameBits) {
  // Four voices on noise, each with a change at almost every byte, through
  // passes of random lengths between which periods (113 up), volumes and
  // regions change at random, at the lowest, the usual and the highest rate:
  // both paths must give the same frames and the same pending residuals, to
  // the last bit.
  if (!paulaMixerHasAvx2())
    GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(23);
  std::vector<int8_t> noise(10240); // regions start below 6000 and end before 10000
  for (int8_t &byte : noise)
    byte = int8_t(random());
  for (const uint32_t rate : {8000u, 44100u, 192000u}) {
    struct Side {
      std::unique_ptr<paulaMixer> mixer = std::make_unique<paulaMixer>();
      std::array<mixVoice, 4> voices{};
      std::array<paulaClock, 4> clocks{};
      std::vector<int16_t> out;
    };
    Side paths[2];
    for (int k = 0; k < 2; ++k) {
      paths[k].mixer->scalarOnly = k == 0;
      paulaMixerReset(*paths[k].mixer, paths[k].clocks);
      paulaMixerSetup(*paths[k].mixer, analogModel::a1200, true);
      paulaMixerSetRate(*paths[k].mixer, paths[k].clocks, rate);
      for (mixVoice &voice : paths[k].voices)
        voiceReset(voice);
    }
    for (int pass = 0; pass < 60; ++pass) {
      const uint32_t j = random() % 4;
      const size_t at = random() % 6000;
      const std::vector<int8_t> region(noise.begin() + at,
                                       noise.begin() + at + 2 + random() % 2000 * 2);
      const auto period = uint16_t(random() % 4 == 0 ? 0 : 100 + random() % 900);
      const auto volume = uint16_t(random() % 65);
      const uint32_t frames = 1 + random() % 3000;
      for (Side &side : paths) {
        // Both sides get the same bytes (copied into the noise's storage
        // first, so that the pointers stay valid).
        play(side.voices[j], noise, period, volume, true);
        side.voices[j].start = reinterpret_cast<const uint8_t *>(noise.data() + at);
        side.voices[j].length = uint16_t(region.size() / 2);
        voiceStop(side.voices[j]);
        voiceStart(side.voices[j]);
        const size_t before = side.out.size();
        side.out.resize(before + 2 * size_t{frames});
        paulaMix(*side.mixer, side.voices, side.clocks, side.out.data() + before, frames);
      }
      ASSERT_EQ(paths[0].out, paths[1].out) << rate << " Hz, pass " << pass;
      ASSERT_EQ(0, std::memcmp(paths[0].mixer->residual, paths[1].mixer->residual,
                               sizeof paths[0].mixer->residual))
          << rate << " Hz, pass " << pass;
    }
  }
}

TEST(BandLimitedStep, TableSamplesTheStepResponse) {
  // Every tabulated residual, and the interpolation half-way between two
  // phases, against the step response integrated afresh.
  const blep::table &table = blep::stepTable;
  double worstTabulated = 0.0, worstBetween = 0.0;
  for (uint32_t p = 0; p < blep::phases; ++p) {
    for (uint32_t k = 0; k < blep::taps; ++k) {
      const double hard = k >= blep::taps / 2 ? 1.0 : 0.0;
      const double t = double(k) - blep::taps / 2.0 + 1.0 - double(p) / blep::phases;
      worstTabulated = std::max(worstTabulated,
                                std::abs(table.rows[p].value[k] - (blep::stepResponse(t) - hard)));
      const double mid = t - 0.5 / blep::phases;
      const double interpolated = table.rows[p].value[k] + 0.5 * table.rows[p].slope[k];
      worstBetween =
          std::max(worstBetween, std::abs(interpolated - (blep::stepResponse(mid) - hard)));
    }
  }
  EXPECT_LT(worstTabulated, 1e-6);
  EXPECT_LT(worstBetween, 1e-4);
  std::printf("[ blep     ] table error %.2e, interpolation error %.2e\n", worstTabulated,
              worstBetween);
  EXPECT_DOUBLE_EQ(blep::stepResponse(0.0), 0.5);
  EXPECT_EQ(blep::stepResponse(-20.0), 0.0);
  EXPECT_EQ(blep::stepResponse(20.0), 1.0);
}

// The compiled-in table is what the formula gives today (regenerated with
// tools/bleptable when the formula changes). Within a float's last bits, as
// another C library may round the sines and exponentials differently.
TEST(BandLimitedStep, CompiledTableIsTheFormulasTable) {
  const auto built = std::make_unique<blep::table>(blep::buildTable());
  float worst = 0.0f;
  for (uint32_t p = 0; p < blep::phases; ++p) {
    for (uint32_t k = 0; k < blep::taps; ++k) {
      worst = std::max(worst, std::abs(built->rows[p].value[k] - blep::stepTable.rows[p].value[k]));
      worst = std::max(worst, std::abs(built->rows[p].slope[k] - blep::stepTable.rows[p].slope[k]));
    }
  }
  EXPECT_LE(worst, 0x1p-22f);
}

} // namespace
} // namespace fcreplay
