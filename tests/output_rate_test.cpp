// Output rates from 8000 to 192000 Hz: the tick clock's frames per tick and
// its running remainder, a rate change keeping the song where it is, the
// voices' steps at the new rate, the player's and the C API's refusals, and
// durations and seeks in frames of the chosen rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.h"
#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"
#include "mixer/mixer.h"
#include "mixer/voice.h"

namespace {

using namespace fcreplay;

// The rates the tables run over: the common ones, the limits, and rates
// whose remainder modulo 50 is not a multiple of 25 (a 16.16 fraction of a
// frame per tick would drift there).
constexpr uint32_t tableRates[] = {8000,  11025,  22050, 44100, 48000,
                                   96000, 192000, 8001,  12345, 44101};

// A render loop that only counts: its mix routine writes nothing, its tick
// routine notes the frame at which each tick runs.
struct tickRecorder {
  std::unique_ptr<fcMixer> mixer = std::make_unique<fcMixer>();
  uint64_t frames = 0;
  std::vector<uint64_t> ticks; // frames rendered before each tick

  explicit tickRecorder(uint32_t rate) {
    mixerInit(*mixer);
    mixerSetRate(*mixer, rate);
    mixer->mixRoutine = [](fcMixer &m, int16_t *output, uint32_t frameCount) {
      static_cast<tickRecorder *>(m.tickContext)->frames += frameCount;
      return output + 2 * size_t{frameCount};
    };
    mixer->tickRoutine = [](fcMixer &m) {
      auto &self = *static_cast<tickRecorder *>(m.tickContext);
      self.ticks.push_back(self.frames);
    };
    mixer->tickContext = this;
  }
  // Renders `count` frames in calls of at most 997 frames.
  void render(uint64_t count) {
    static int16_t block[2 * 997];
    while (count > 0) {
      const auto part = static_cast<uint32_t>(std::min<uint64_t>(count, 997));
      mixerRender(*mixer, block, 4 * part);
      count -= part;
    }
  }
};

uint64_t ticksOf(uint64_t n, uint32_t rate) { return n * rate / 50; }

TEST(OutputRate, TicksStartAtTheExactFrameAtEveryRate) {
  struct Case {
    uint32_t rate;
    uint32_t shortTick, longTick; // frames
  };
  const Case cases[] = {
      {8000, 160, 160},  {11025, 220, 221},   {22050, 441, 441},    {44100, 882, 882},
      {48000, 960, 960}, {96000, 1920, 1920}, {192000, 3840, 3840}, {8001, 160, 161},
      {12345, 246, 247}, {44101, 882, 883},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    tickRecorder r(c.rate);
    constexpr uint64_t n = 20000; // 400 s of song time
    r.render(ticksOf(n, c.rate));
    // The tick at the last frame boundary has run as well.
    ASSERT_EQ(r.ticks.size(), n + 1);
    for (uint64_t k = 0; k <= n; ++k) {
      ASSERT_EQ(r.ticks[k], ticksOf(k, c.rate)) << "tick " << k + 1;
    }
    for (uint64_t k = 1; k <= n; ++k) {
      const uint64_t length = r.ticks[k] - r.ticks[k - 1];
      ASSERT_TRUE(length == c.shortTick || length == c.longTick) << "tick " << k << ": " << length;
    }
    EXPECT_EQ(mixerFramePosition(*r.mixer), ticksOf(n, c.rate));
  }
}

TEST(OutputRate, ARateChangeKeepsTheTicksRunAndTheShareOfTheCurrentTick) {
  struct Case {
    uint32_t from, to;
    uint64_t ticks;      // ticks of song time rendered before the change
    uint32_t intoTick;   // and frames of the next tick at the old rate
    uint64_t framesLeft; // of that tick at the new rate
  };
  const Case cases[] = {
      // 441 of 882 frames is half the tick: 480 of 960 left.
      {44100, 48000, 10, 441, 480},
      // Tick 11 at 11025 Hz: frames 2205..2425 (220); 110 done is half: at
      // 8000 Hz 160 long, 80 left.
      {11025, 8000, 10, 110, 80},
      // At 11025 the tick after 11 ticks is 221 frames long (2425..2646); 1
      // frame in 960 at 48000 Hz is 0.2 frames of it, so none is done.
      {48000, 11025, 11, 1, 221},
      // The last frame of a tick: at least one frame stays for the new rate.
      {192000, 8000, 5, 3839, 1},
      {44100, 44100, 7, 300, 582},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " Hz");
    tickRecorder r(c.from);
    r.render(ticksOf(c.ticks, c.from) + c.intoTick);
    ASSERT_EQ(r.ticks.size(), c.ticks + 1);
    mixerSetRate(*r.mixer, c.to);
    EXPECT_EQ(r.mixer->outputRate, c.to);
    EXPECT_EQ(r.mixer->ticksRun, c.ticks + 1);
    EXPECT_EQ(r.mixer->framesLeft, c.framesLeft);
    EXPECT_EQ(mixerFramePosition(*r.mixer), ticksOf(c.ticks + 1, c.to) - c.framesLeft);
    // From here the ticks follow the new rate as if it had been the rate
    // from the start: tick k + 1 at frame floor(k × rate / 50).
    const uint64_t before = r.frames;
    const uint64_t at = mixerFramePosition(*r.mixer);
    const size_t seen = r.ticks.size();
    r.render(ticksOf(c.ticks + 40, c.to) - at);
    ASSERT_EQ(r.ticks.size(), seen + 40);
    for (size_t k = 0; k < 40; ++k) {
      EXPECT_EQ(at + (r.ticks[seen + k] - before), ticksOf(c.ticks + 1 + k, c.to))
          << "tick " << c.ticks + 2 + k;
    }
  }
}

TEST(OutputRate, ARateChangeGivesTheVoicesStepsForTheNewRate) {
  struct Case {
    uint32_t rate;
    uint16_t period;
    uint32_t step, stepFraction;
  };
  const Case cases[] = {
      {8000, 428, 1, 15 * 65536 / 428},   // clock quotient 443
      {8000, 113, 3, 104 * 65536 / 113},  // 443 = 3 × 113 + 104
      {192000, 428, 0, 18 * 65536 / 428}, // clock quotient 18
      {192000, 1, 18, 0},
      {48000, 428, 0, 73 * 65536 / 428}, // clock quotient 73
      {44100, 428, 0, 12249},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, period " << c.period);
    auto mixer = std::make_unique<fcMixer>();
    mixerInit(*mixer);
    mixVoice &voice = mixer->voices[3];
    voice.period = c.period;
    voiceUpdate(voice, mixer->outputRate);
    voice.fraction = 0x1234;
    mixerSetRate(*mixer, c.rate);
    EXPECT_EQ(voice.step, c.step);
    EXPECT_EQ(voice.stepFraction, c.stepFraction);
    EXPECT_EQ(voice.fraction, 0x1234u); // the phase within the byte stays
    EXPECT_EQ(mixer->voices[0].step, 0u);
  }
}

// Four channels on square and saw waveforms, two track steps at speed 3.
std::vector<uint8_t> songFile() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  for (size_t s = 0; s < 2; ++s)
    m.steps.push_back(
        {{{{0, 0, 0}, {1, 5, 0}, {0, 12, 1}, {1, -7, 1}}}, s == 0 ? uint8_t(3) : uint8_t(0)});
  kit::Pattern a(32), b(32);
  for (int r = 0; r < 32; r += 4)
    a[r] = {kit::note(r % 8 ? "C-2" : "G-2"), 0};
  for (int r = 2; r < 32; r += 6)
    b[r] = {kit::note("E-2"), 1};
  m.patterns = {a, b};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}, {0xE2, 11, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 50, 40, 30, 0xE1}},
               {.speed = 2, .freqSeq = 1, .data = {48, 44, 40, 0xE1}}};
  m.waveforms = {kit::squareWave(32), kit::sawWave(64)};
  return kit::build(m);
}

void expectSamePlace(const Position &a, const Position &b) {
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.ticks, b.ticks);
  EXPECT_EQ(a.passes, b.passes);
  EXPECT_EQ(a.trackStep, b.trackStep);
  EXPECT_EQ(a.row, b.row);
  EXPECT_EQ(a.speed, b.speed);
}

TEST(OutputRate, APlayerSwitchedMidSongGoesOnAsOneThatRanAtTheNewRate) {
  const std::vector<uint8_t> file = songFile();
  for (uint32_t to : {48000u, 8000u, 11025u, 192000u}) {
    SCOPED_TRACE(testing::Message() << "to " << to << " Hz");
    Player switched;
    ASSERT_TRUE(switched.load(file.data(), file.size()));
    std::vector<int16_t> pcm(2 * 200000);
    // 37 ticks and 441 frames (half a tick) at 44100 Hz.
    ASSERT_EQ(switched.render(pcm.data(), 37 * 882 + 441), 37u * 882 + 441);
    const Position before = switched.position();
    ASSERT_TRUE(switched.setSampleRate(to));
    EXPECT_EQ(switched.sampleRate(), to);
    const Position after = switched.position();
    EXPECT_EQ(after.ticks, before.ticks);
    EXPECT_EQ(after.passes, before.passes);
    EXPECT_EQ(after.trackStep, before.trackStep);
    EXPECT_EQ(after.row, before.row);
    // 37 whole ticks and half of the 38th in frames of the new rate.
    EXPECT_EQ(after.frames, ticksOf(37, to) + (ticksOf(38, to) - ticksOf(37, to)) / 2);

    Player fresh;
    ASSERT_TRUE(fresh.setSampleRate(to));
    ASSERT_TRUE(fresh.load(file.data(), file.size()));
    ASSERT_EQ(fresh.render(pcm.data(), after.frames), after.frames);
    expectSamePlace(switched.position(), fresh.position());
    // Rendered on in the same calls, both meet every tick together.
    for (size_t call : {1u, 300u, 4000u, 12345u, 30000u}) {
      ASSERT_EQ(switched.render(pcm.data(), call), call);
      ASSERT_EQ(fresh.render(pcm.data(), call), call);
      expectSamePlace(switched.position(), fresh.position());
    }
  }
}

TEST(OutputRate, DurationsSeeksAndTheRepeatCountCountFramesOfTheRate) {
  const std::vector<uint8_t> file = songFile();
  Player player;
  ASSERT_TRUE(player.load(file.data(), file.size()));
  const SongLength at44 = player.duration();
  ASSERT_TRUE(at44.ends);
  EXPECT_EQ(at44.rate, 44100u);
  EXPECT_EQ(at44.frames, uint64_t(at44.ticks) * 882);
  for (uint32_t rate : tableRates) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    ASSERT_TRUE(player.setSampleRate(rate));
    const SongLength length = player.duration();
    EXPECT_EQ(length.ticks, at44.ticks);
    EXPECT_EQ(length.rate, rate);
    EXPECT_EQ(length.frames, ticksOf(length.ticks, rate));
    EXPECT_EQ(length.frames, framesOfTicks(length.ticks, rate));
    EXPECT_DOUBLE_EQ(length.seconds(), double(length.frames) / rate);

    // One pass from the start ends after exactly its frames.
    player.setRepeatCount(0);
    ASSERT_TRUE(player.restart(0));
    std::vector<int16_t> pcm(2 * 4096);
    uint64_t total = 0;
    while (size_t got = player.render(pcm.data(), 4096))
      total += got;
    EXPECT_EQ(total, length.frames);
    EXPECT_TRUE(player.ended());

    // A seek to one second lands at tick 51's share, in frames of the rate.
    player.setRepeatCount(-1);
    ASSERT_TRUE(player.seekFrame(rate));
    EXPECT_EQ(player.position().frames, rate);
    EXPECT_EQ(player.position().ticks, 51u);
  }
}

TEST(OutputRate, ASwitchHalfWayKeepsTheEndOfTheSongAtItsSongTime) {
  const std::vector<uint8_t> file = songFile();
  Player player;
  ASSERT_TRUE(player.load(file.data(), file.size()));
  player.setRepeatCount(0);
  const uint32_t ticks = player.duration().ticks;
  std::vector<int16_t> pcm(2 * 4096);
  ASSERT_EQ(player.render(pcm.data(), 1000), 1000u);
  ASSERT_TRUE(player.setSampleRate(22050));
  uint64_t last = 0;
  while (player.render(pcm.data(), 4096) > 0)
    last = player.position().frames;
  EXPECT_EQ(last, ticksOf(ticks, 22050));
  EXPECT_EQ(player.duration().frames, ticksOf(ticks, 22050));
}

TEST(OutputRate, RatesOutsideTheRangeAreRefusedAndChangeNothing) {
  const std::vector<uint8_t> file = songFile();
  for (bool withModule : {false, true}) {
    SCOPED_TRACE(withModule ? "with a module" : "without a module");
    Player player;
    if (withModule) {
      ASSERT_TRUE(player.load(file.data(), file.size()));
    }
    EXPECT_EQ(player.sampleRate(), defaultSampleRate);
    ASSERT_TRUE(player.setSampleRate(22050));
    for (uint32_t bad : {0u, 7999u, 192001u, 0xFFFFFFFFu}) {
      const Result r = player.setSampleRate(bad);
      EXPECT_EQ(r.status, Status::invalidArgument) << bad;
      EXPECT_EQ(r.message,
                "output rate " + std::to_string(bad) + " Hz is outside 8000 to 192000 Hz");
      EXPECT_EQ(player.sampleRate(), 22050u);
    }
    for (uint32_t good : {minSampleRate, maxSampleRate, defaultSampleRate}) {
      EXPECT_TRUE(player.setSampleRate(good)) << good;
      EXPECT_EQ(player.sampleRate(), good);
    }
  }
}

TEST(OutputRate, TheRateStaysWithThePlayerAcrossLoads) {
  const std::vector<uint8_t> file = songFile();
  Player player;
  ASSERT_TRUE(player.setSampleRate(96000));
  ASSERT_TRUE(player.load(file.data(), file.size()));
  ASSERT_TRUE(player.load(file.data(), file.size()));
  EXPECT_EQ(player.sampleRate(), 96000u);
  std::vector<int16_t> pcm(2 * 1920);
  ASSERT_EQ(player.render(pcm.data(), 1920), 1920u);
  // 1920 frames are one tick at 96000 Hz: the second one has run.
  EXPECT_EQ(player.position().ticks, 2u);
  EXPECT_EQ(player.duration().rate, 96000u);
}

TEST(OutputRate, TheCApiSetsAndRefusesRates) {
  const std::vector<uint8_t> file = songFile();
  fcreplay_player *player = fcreplay_create_from_memory(file.data(), file.size(), nullptr);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(fcreplay_get_sample_rate(player), uint32_t{FCREPLAY_DEFAULT_SAMPLE_RATE});
  EXPECT_EQ(fcreplay_set_sample_rate(player, FCREPLAY_MIN_SAMPLE_RATE - 1),
            FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_set_sample_rate(player, FCREPLAY_MAX_SAMPLE_RATE + 1),
            FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_get_sample_rate(player), 44100u);
  EXPECT_EQ(fcreplay_set_sample_rate(player, 48000), FCREPLAY_OK);
  EXPECT_EQ(fcreplay_get_sample_rate(player), 48000u);
  fcreplay_song_length length{};
  ASSERT_EQ(fcreplay_get_duration(player, 1, 3600, &length), FCREPLAY_OK);
  EXPECT_EQ(length.frames, ticksOf(length.ticks, 48000));
  EXPECT_DOUBLE_EQ(length.seconds, double(length.frames) / 48000);
  EXPECT_EQ(fcreplay_set_sample_rate(nullptr, 48000), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_get_sample_rate(nullptr), 0u);
  fcreplay_destroy(player);
}

} // namespace
