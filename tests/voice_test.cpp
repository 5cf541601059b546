// Voice model: period to step conversion, volume clamp, region loading and
// looping, and the per-frame stepping.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "mixer/voice.h"

namespace {

using namespace fcreplay;

class VoiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    mixerInit(E());
    E().tickRoutine = nullptr;
    E().framesLeft = 0;
    voice = mixVoice{};
    voiceReset(voice);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>(0x10 + i);
    }
  }

  // A stopped voice playing data[offset ...] with the given step, loop on.
  void load(uint32_t offset, uint16_t lengthWords, uint16_t period) {
    voice.start = data.data() + offset;
    voice.length = lengthWords;
    voice.period = period;
    voice.volume = 64;
    voice.loopEnabled = 1;
    voiceUpdate(voice);
    voiceStop(voice);
    voiceLoad(voice);
  }

  std::vector<int> next(int frames) {
    std::vector<int> out;
    for (int i = 0; i < frames; ++i) {
      out.push_back(voiceNextSample(voice));
    }
    return out;
  }

  int at(uint32_t offset) const { return data[offset]; }

  mixVoice voice;
  std::array<uint8_t, 64> data{};
};

TEST_F(VoiceTest, PeriodGivesStepAndFraction) {
  struct Case {
    uint32_t rate;
    uint16_t period;
    uint32_t step, stepFraction;
  };
  const Case cases[] = {
      {44100, 40, 2, 0},      {44100, 80, 1, 0},
      {44100, 1, 80, 0},      {44100, 81, 0, 64726}, // 80 * 65536 / 81, truncated
      {44100, 113, 0, 46397}, {44100, 428, 0, 12249},
      {44100, 3424, 0, 1531}, {44100, 0, 0, 0},
      {44100, 65535, 0, 80},  {22050, 428, 0, 24499}, // clock quotient 160
      {22050, 100, 1, 39321},                         // 160 = 1 * 100 + 60; 60 * 65536 / 100
      {8000, 428, 1, 2296}, // clock quotient 443 = 428 + 15; 15 * 65536 / 428
      {8000, 1, 443, 0},      {8000, 65535, 0, 443},
      {192000, 428, 0, 2756},                        // clock quotient 18; 18 * 65536 / 428
      {192000, 1, 18, 0},     {192000, 17, 1, 3855}, // 18 = 17 + 1; 65536 / 17
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " period " << c.period);
    mixVoice v{};
    v.stepPeriod = 7;
    v.step = 99;
    v.stepFraction = 99;
    v.period = c.period;
    voiceUpdate(v, c.rate);
    EXPECT_EQ(v.step, c.step);
    EXPECT_EQ(v.stepFraction, c.stepFraction);
    EXPECT_EQ(v.mixPeriod, c.period);
    EXPECT_EQ(v.stepPeriod, c.period);

    mixVoice w{};
    voiceComputeStep(w, c.period, c.rate);
    EXPECT_EQ(w.step, c.step);
    EXPECT_EQ(w.stepFraction, c.stepFraction);
  }
}

TEST_F(VoiceTest, VolumeIsClampedTo64) {
  const std::pair<uint16_t, uint16_t> cases[] = {{0, 0},   {1, 1},     {63, 63},    {64, 64},
                                                 {65, 64}, {1000, 64}, {32768, 64}, {65535, 64}};
  for (auto [volume, expected] : cases) {
    voice.volume = volume;
    voiceUpdate(voice);
    EXPECT_EQ(voice.mixVolume, expected) << "volume " << volume;
  }
}

TEST_F(VoiceTest, UnchangedPeriodRetakesOnlyTheVolume) {
  voice.period = 428;
  voice.volume = 10;
  voiceUpdate(voice);
  // Marks that a recomputation would overwrite.
  voice.step = 5;
  voice.stepFraction = 6;
  voice.mixPeriod = 7;
  voice.volume = 40;
  voiceUpdate(voice);
  EXPECT_EQ(voice.step, 5u);
  EXPECT_EQ(voice.stepFraction, 6u);
  EXPECT_EQ(voice.mixPeriod, 7u);
  EXPECT_EQ(voice.mixVolume, 40u);
}

TEST_F(VoiceTest, LoadTakesRegionsInWords) {
  struct Case {
    uint16_t length;
    uint32_t bytes;
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{16, 32}, Case{65535, 131070}}) {
    mixVoice v{};
    v.start = data.data();
    v.length = c.length;
    voiceLoad(v);
    EXPECT_EQ(v.position, data.data());
    EXPECT_EQ(v.regionBytes, c.bytes);
    EXPECT_EQ(v.end, data.data() + c.bytes);
    EXPECT_EQ(v.repeatStart, data.data());
    EXPECT_EQ(v.repeatBytes, c.bytes);
    EXPECT_EQ(v.repeatEnd, data.data() + c.bytes);
    EXPECT_EQ(v.playing, 0);
  }
}

TEST_F(VoiceTest, PositionAdvancesBeforeTheByteIsRead) {
  load(0, 4, 80); // one byte per frame
  EXPECT_EQ(next(3), (std::vector<int>{at(1), at(2), at(3)}));

  load(0, 4, 40); // two bytes per frame
  EXPECT_EQ(next(3), (std::vector<int>{at(2), at(4), at(6)}));

  // Half a byte per frame: the first frame stays on the first byte.
  load(0, 4, 160);
  EXPECT_EQ(voice.stepFraction, 32768u);
  EXPECT_EQ(next(4), (std::vector<int>{at(0), at(1), at(1), at(2)}));
}

TEST_F(VoiceTest, LoopDropsTheOvershootAndKeepsTheFraction) {
  // A 3-byte region played at 2 bytes per frame, repeat region 4 bytes on.
  load(0, 1, 40);
  voiceStart(voice);
  voice.end = data.data() + 3;
  voice.start = data.data() + 10;
  voice.length = 2;
  voiceLoad(voice);
  voice.fraction = 1234;
  EXPECT_EQ(next(4), (std::vector<int>{at(2), at(10), at(12), at(10)}));
  EXPECT_EQ(voice.fraction, 1234u);
}

TEST_F(VoiceTest, OneByteRegionRepeatsForEver) {
  load(5, 0, 80);
  voiceStart(voice);
  EXPECT_EQ(next(5), (std::vector<int>(5, at(5))));
  EXPECT_EQ(voice.end, data.data() + 6);
}

TEST_F(VoiceTest, RegionWithoutLoopRunsOutIntoSilence) {
  load(0, 1, 80);
  voice.loopEnabled = 0;
  EXPECT_EQ(next(4), (std::vector<int>{at(1), -1, -1, -1}));
  // The position keeps moving past the end, never reading there.
  EXPECT_EQ(voice.position, data.data() + 4);
  EXPECT_EQ(voice.end, data.data() + 2);
}

TEST_F(VoiceTest, LoadOnPlayingVoiceLatchesOnlyTheRepeatRegion) {
  load(0, 2, 80); // bytes 0..3
  voiceStart(voice);
  EXPECT_EQ(next(1), (std::vector<int>{at(1)}));
  voice.start = data.data() + 20;
  voice.length = 1;
  voiceLoad(voice);
  EXPECT_EQ(voice.position, data.data() + 1);
  EXPECT_EQ(voice.end, data.data() + 4);
  EXPECT_EQ(voice.repeatStart, data.data() + 20);
  EXPECT_EQ(voice.repeatEnd, data.data() + 22);
  // The current region plays out, then the new one from its first byte.
  EXPECT_EQ(next(5), (std::vector<int>{at(2), at(3), at(20), at(21), at(20)}));

  // voiceStart on a playing voice does not restart it either.
  voice.start = data.data() + 40;
  voice.length = 1;
  voiceStart(voice);
  EXPECT_EQ(next(1), (std::vector<int>{at(21)}));
  EXPECT_EQ(next(2), (std::vector<int>{at(40), at(41)}));
}

TEST_F(VoiceTest, StopDoesNotSilence) {
  load(0, 8, 80);
  voiceStart(voice);
  next(2);
  voiceStop(voice);
  EXPECT_EQ(voice.playing, 0);
  EXPECT_EQ(next(2), (std::vector<int>{at(3), at(4)}));
}

TEST_F(VoiceTest, StartAfterStopRestartsWithoutResettingStepOrFraction) {
  load(0, 8, 160);
  voiceStart(voice);
  next(3);
  const uint32_t fraction = voice.fraction;
  ASSERT_NE(fraction, 0u);
  voiceStop(voice);
  voice.start = data.data() + 30;
  voiceStart(voice);
  EXPECT_EQ(voice.playing, 1);
  EXPECT_EQ(voice.position, data.data() + 30);
  EXPECT_EQ(voice.fraction, fraction);
  EXPECT_EQ(voice.step, 0u);
  EXPECT_EQ(voice.stepFraction, 32768u);
  EXPECT_EQ(next(2), (std::vector<int>{at(31), at(31)}));
}

TEST_F(VoiceTest, PeriodZeroStandsStill) {
  load(7, 8, 80);
  next(2);
  voice.period = 0;
  voiceUpdate(voice);
  EXPECT_EQ(next(4), (std::vector<int>(4, at(9))));
}

TEST_F(VoiceTest, ResetVoiceYieldsZeroForEver) {
  for (uint8_t loop : {0, 1}) {
    mixVoice v{};
    v.start = data.data();
    v.length = 9;
    v.period = 300;
    v.volume = 50;
    v.mixPeriod = 301;
    v.repeatBytes = 77;
    v.loopEnabled = loop;
    v.playing = 1;
    v.step = 3;
    v.fraction = 5;
    voiceReset(v);
    EXPECT_EQ(v.playing, 0);
    EXPECT_EQ(v.mixVolume, 0);
    EXPECT_EQ(v.step, 0u);
    EXPECT_EQ(v.fraction, 0u);
    // Left as they were.
    EXPECT_EQ(v.start, data.data());
    EXPECT_EQ(v.length, 9);
    EXPECT_EQ(v.period, 300);
    EXPECT_EQ(v.volume, 50);
    EXPECT_EQ(v.mixPeriod, 301);
    EXPECT_EQ(v.repeatBytes, 77u);
    EXPECT_EQ(v.loopEnabled, loop);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(voiceNextSample(v), 0);
    }
    EXPECT_EQ(v.position, &silenceByte);
    EXPECT_EQ(v.end, &silenceByte + 1);
  }
}

TEST_F(VoiceTest, ZeroedVoiceReadsNothing) {
  // A constructed, never reset voice has no region; stepping it reads no
  // memory and yields no sample, with or without looping.
  for (uint8_t loop : {0, 1}) {
    mixVoice v{};
    v.loopEnabled = loop;
    v.step = 1;
    EXPECT_EQ(voiceNextSample(v), -1);
    EXPECT_EQ(voiceNextSample(v), -1);
  }
}

} // namespace

namespace {

// A skip of n frames leaves the voice exactly as n single frames do: over
// regions and repeat regions of many lengths (one byte up), with and without
// the loop, steps from 0 to several bytes a frame, any fraction (one out of
// range too), from inside a region, at its end and past it.
TEST(VoiceSkip, LeavesTheVoiceAsSingleFramesDo) {
  std::vector<uint8_t> bytes(1 << 16);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = uint8_t(i * 7);
  uint64_t x = 88172645463325252u;
  const auto next = [&x](uint64_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x % n;
  };
  const uint32_t lengths[] = {1, 2, 3, 4, 32, 64, 100, 1000, 20000};
  for (int trial = 0; trial < 20000; ++trial) {
    mixVoice voice{};
    voiceReset(voice);
    const uint32_t region = lengths[next(std::size(lengths))];
    const uint32_t repeat = lengths[next(std::size(lengths))];
    const uint8_t *base = bytes.data() + next(8000);
    voice.position = base + next(region + 3); // inside, at the end or past it
    voice.end = base + region;
    voice.repeatStart = bytes.data() + 30000 + next(1000);
    voice.repeatEnd = voice.repeatStart + repeat;
    voice.loopEnabled = next(4) != 0 ? 1 : 0;
    const uint32_t kind = uint32_t(next(4));
    voice.step = kind == 0 ? 0 : kind == 3 ? uint32_t(next(5)) : 0;
    voice.stepFraction = kind == 0 && next(2) ? 0 : uint32_t(next(65536));
    voice.fraction = next(50) == 0 ? 0x1FFFFu : uint32_t(next(65536));
    const uint64_t frames = next(3) == 0 ? next(8) : next(5000);
    mixVoice single = voice;
    for (uint64_t f = 0; f < frames; ++f)
      voiceNextSample(single);
    mixVoice skipped = voice;
    voiceSkip(skipped, frames);
    ASSERT_EQ(skipped.position, single.position)
        << "trial " << trial << " region " << region << " repeat " << repeat << " step "
        << voice.step << "+" << voice.stepFraction << " frames " << frames;
    ASSERT_EQ(skipped.end, single.end) << "trial " << trial;
    ASSERT_EQ(skipped.fraction, single.fraction) << "trial " << trial;
  }
}

} // namespace
