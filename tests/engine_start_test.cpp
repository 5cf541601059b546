#include "engine_harness.h"
#include "kit/testEngine.h"

namespace fcreplay {
namespace {

using enginetest::LoadedModule;
using enginetest::runTicks;

// Track table: step 0 and a start step 1 whose columns and speed differ.
kit::ModuleDesc twoStepModule(kit::Variant variant) {
  kit::ModuleDesc m;
  m.variant = variant;
  m.steps = {
      {{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 4},
      {{{{2, -3, 5}, {1, 4, -1}, {0, 127, -128}, {2, -128, 63}}}, 6},
  };
  m.patterns.resize(3);
  return m;
}

TEST(EngineStart, ChannelsVoicesAndPlayStateFromTheStartStep) {
  for (kit::Variant variant : {kit::Variant::smod, kit::Variant::fc14}) {
    // The voices beyond the four channels are left as they were (this engine
    // may have served other tests in the same process before).
    E().voices[4].loopEnabled = 0;
    LoadedModule mod(twoStepModule(variant), 1);
    ASSERT_TRUE(mod.loaded);
    const uint32_t trackStart = variant == kit::Variant::smod ? 100 : 180;
    const uint32_t silent = mod.size() - 8;
    const int8_t transposes[4] = {-3, 4, 127, -128};
    const int8_t soundTransposes[4] = {5, -1, -128, 63};
    const uint32_t patternNumbers[4] = {2, 1, 0, 2};

    EXPECT_TRUE(E().playing);
    EXPECT_EQ(E().tickRoutine, &fcEngineTick);
    EXPECT_EQ(E().speed, 6);
    EXPECT_EQ(E().speedCount, 6);
    EXPECT_EQ(E().stepChannelCount, 4);
    EXPECT_EQ(E().triggerMask, 0);
    for (uint32_t j = 0; j < 4; ++j) {
      SCOPED_TRACE(j);
      const fcChannel &ch = E().channels[j];
      EXPECT_EQ(ch.voice, &E().voices[j]);
      EXPECT_EQ(ch.triggerBit, 1u << j);
      EXPECT_EQ(ch.trackBase, int32_t(trackStart + 3 * j));
      EXPECT_EQ(ch.trackEnd, int32_t(trackStart + 3 * j + 26));
      EXPECT_EQ(ch.trackPos, 13);
      EXPECT_EQ(ch.patternStart, int32_t(mod.layout.patterns + 64 * patternNumbers[j]));
      EXPECT_EQ(ch.patternPos, 0);
      EXPECT_EQ(ch.transpose, transposes[j]);
      EXPECT_EQ(ch.soundTranspose, soundTransposes[j]);
      EXPECT_EQ(ch.volSeq, int32_t(silent));
      EXPECT_EQ(ch.freqSeq, int32_t(silent + 1));
      EXPECT_EQ(ch.envSpeed, 1);
      EXPECT_EQ(ch.envCount, 1);
      EXPECT_EQ(ch.seqNote, 0);
      EXPECT_EQ(ch.volume, 0);
      EXPECT_EQ(ch.pitchOffset, 0);
      EXPECT_EQ(ch.repeatDelay, 0);

      // The voice is reset onto the image's first word, stopped and silent.
      const mixVoice &v = E().voices[j];
      EXPECT_EQ(v.playing, 0);
      EXPECT_EQ(v.loopEnabled, 1);
      EXPECT_EQ(v.position, mod.at(0));
      EXPECT_EQ(v.end, mod.at(2));
      EXPECT_EQ(v.repeatStart, mod.at(0));
      EXPECT_EQ(v.mixVolume, 0);
      EXPECT_EQ(v.stepPeriod, 0);
      EXPECT_EQ(v.step, 0u);
      EXPECT_EQ(v.stepFraction, 0u);
    }
    EXPECT_EQ(E().voices[4].loopEnabled, 0);
  }
}

// Before the first row every channel runs the silent sequence: the volume
// entries 1, 0, 0, 0, 0, 0, 0 and an end; six transpose bytes 0 and an end.
TEST(EngineStart, SilentSequenceBeforeTheFirstRow) {
  kit::ModuleDesc m = twoStepModule(kit::Variant::fc14);
  m.steps[0].speed = 20;
  LoadedModule mod(m);
  ASSERT_TRUE(mod.loaded);
  const uint8_t volumes[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint16_t freqPositions[10] = {1, 2, 3, 4, 5, 6, 6, 6, 6, 6};
  const uint16_t volPositions[10] = {1, 2, 3, 4, 5, 6, 7, 7, 7, 7};
  for (int t = 0; t < 10; ++t) {
    SCOPED_TRACE(t + 1);
    E().fcTick();
    for (uint32_t j = 0; j < 4; ++j) {
      const fcChannel &ch = E().channels[j];
      EXPECT_EQ(ch.volume, volumes[t]);
      EXPECT_EQ(ch.seqNote, 0);
      EXPECT_EQ(ch.freqSeqPos, freqPositions[t]);
      EXPECT_EQ(ch.volSeqPos, volPositions[t]);
      EXPECT_EQ(ch.patternPos, 0);
      EXPECT_EQ(ch.period, 1712); // note 0, transpose 0
      EXPECT_EQ(E().voices[j].mixVolume, volumes[t]);
      EXPECT_EQ(E().voices[j].mixPeriod, 1712);
      EXPECT_EQ(E().voices[j].playing, 0);
    }
    EXPECT_EQ(E().triggerMask, 0);
  }
}

TEST(EngineStart, TickDoesNothingWhileNotPlaying) {
  LoadedModule mod(twoStepModule(kit::Variant::smod));
  ASSERT_TRUE(mod.loaded);
  E().playing = false;
  runTicks(5);
  EXPECT_EQ(E().speedCount, 4);
  EXPECT_EQ(E().channels[0].volume, 0);
  EXPECT_EQ(E().channels[0].freqSeqPos, 0);
  EXPECT_EQ(E().voices[0].stepPeriod, 0);
}

// The sound fields of an earlier run must not reach the voice after a new
// start: a pending repeat region would point into the old image.
TEST(EngineStart, SecondStartForgetsThePendingRepeatRegion) {
  kit::ModuleDesc m = enginetest::soloModule(kit::Variant::fc14, {{24, 0}}, 1);
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
  m.waveforms = {kit::squareWave(32)};
  {
    LoadedModule first(m);
    ASSERT_TRUE(first.loaded);
    E().fcTick();
    ASSERT_EQ(E().channels[0].repeatDelay, 2);
  }
  LoadedModule second(m);
  ASSERT_TRUE(second.loaded);
  EXPECT_EQ(E().channels[0].repeatDelay, 0);
  EXPECT_EQ(E().channels[0].sampleStart, nullptr);
}

} // namespace
} // namespace fcreplay
