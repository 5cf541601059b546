#include "engine_harness.h"
#include "kit/testEngine.h"

#include <string>

namespace fcreplay {
namespace {

using enginetest::LoadedModule;
using enginetest::runTicks;
using enginetest::soloModule;

// One note in tick 1 with volume sequence 0 (the case) and a frequency
// sequence that selects nothing. Volume sequence 1 follows, so that jump
// targets 0 to 4 (positions 59 to 63) read its head: 33, 44, 55, 66, 77.
kit::ModuleDesc envelopeModule(uint8_t envSpeed, std::vector<uint8_t> data,
                               kit::Variant variant = kit::Variant::fc14, uint8_t speed = 1) {
  kit::ModuleDesc m = soloModule(variant, {{24, 0}}, speed);
  m.volSeqs = {
      {.speed = envSpeed, .freqSeq = 0, .data = std::move(data)},
      {.speed = 33, .freqSeq = 44, .vibSpeed = 55, .vibDepth = 66, .vibDelay = 77, .data = {0xE1}}};
  m.freqSeqs = {{0, 0xE1}};
  return m;
}

TEST(VolumeSequence, EnvelopeEntriesTickByTick) {
  struct Case {
    std::string name;
    uint8_t envSpeed;
    std::vector<uint8_t> data;
    uint8_t volumes[8]; // after ticks 1 to 8; the note starts in tick 1
  };
  const Case cases[] = {
      {"speed 2", 2, {40, 30, 0xE1}, {0, 40, 40, 30, 30, 30, 30, 30}},
      {"speed 1", 1, {40, 30, 0xE1}, {40, 30, 30, 30, 30, 30, 30, 30}},
      {"E8 0 speed 1", 1, {0xE8, 0, 50}, {50, 50, 50, 50, 50, 50, 50, 50}},
      {"E8 0 speed 3", 3, {0xE8, 0, 50}, {0, 0, 0, 0, 50, 50, 50, 50}},
      {"E8 5 speed 1", 1, {30, 0xE8, 5, 20}, {30, 30, 30, 30, 30, 30, 20, 20}},
      {"jump", 1, {10, 20, 30, 0xE0, 6}, {10, 20, 30, 20, 30, 20, 30, 20}},
      {"jump target 0", 1, {0xE0, 0}, {33, 44, 55, 66, 77, 77, 77, 77}},
      {"jump target 4", 1, {0xE0, 4}, {77, 77, 77, 77, 77, 77, 77, 77}},
      {"plain volume 100", 1, {100, 0xE1}, {100, 100, 100, 100, 100, 100, 100, 100}},
      {"slide up stops at 64", 1, {60, 0xEA, 10, 5}, {60, 64, 64, 64, 64, 64, 64, 64}},
      {"slide down stops at 0", 1, {5, 0xEA, 0xF6, 5}, {5, 0, 0, 0, 0, 0, 0, 0}},
      {"slide from 100", 1, {100, 0xEA, 10, 5}, {100, 64, 64, 64, 64, 64, 64, 64}},
      {"slide from 120 wraps to 0", 1, {120, 0xEA, 10, 5}, {120, 0, 0, 0, 0, 0, 0, 0}},
      {"slide holds the envelope", 1, {10, 0xEA, 2, 3, 50}, {10, 12, 12, 14, 14, 16, 50, 50}},
      // Time 0: the immediate call acts, so the time wraps to 255.
      {"slide time 0 acting", 1, {20, 0xEA, 1, 0, 60}, {20, 21, 21, 22, 22, 23, 23, 24}},
      // Time 0 on the toggle's idle phase: no slide at all.
      {"slide time 0 idle", 1, {20, 0xEA, 1, 1, 0xEA, 1, 0, 30}, {20, 21, 21, 30, 30, 30, 30, 30}},
      {"long chain of zero sustains",
       1,
       {0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0,
        0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0,
        0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 0xE8, 0, 45},
       {45, 45, 45, 45, 45, 45, 45, 45}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModule mod(envelopeModule(c.envSpeed, c.data));
    ASSERT_TRUE(mod.loaded);
    for (int t = 0; t < 8; ++t) {
      E().fcTick();
      EXPECT_EQ(E().channels[0].volume, c.volumes[t]) << "tick " << t + 1;
    }
  }
}

// Volumes above 64 are stored as they are; the voice hears them as 64, and
// values of 128 and more (negative as signed bytes) as well.
TEST(VolumeSequence, VoiceHearsLargeVolumesAsSixtyFour) {
  for (uint8_t v : {64, 65, 100, 127, 128, 200, 255}) {
    LoadedModule mod(envelopeModule(1, {v, 0xE1}));
    ASSERT_TRUE(mod.loaded);
    E().fcTick();
    EXPECT_EQ(E().channels[0].volume, v);
    EXPECT_EQ(E().voices[0].volume, uint16_t(int16_t(int8_t(v))));
    EXPECT_EQ(E().voices[0].mixVolume, 64);
  }
}

// Envelope speed 0 reads an entry every 256 ticks. (Speed 255 keeps the
// pattern from starting the note again.)
TEST(VolumeSequence, EnvelopeSpeedZeroActsAs256) {
  LoadedModule mod(envelopeModule(0, {10, 20}, kit::Variant::fc14, 255));
  ASSERT_TRUE(mod.loaded);
  runTicks(255); // the note starts in tick 255
  ASSERT_EQ(E().channels[0].note, 24);
  runTicks(254);
  EXPECT_EQ(E().channels[0].volume, 0);
  E().fcTick();
  EXPECT_EQ(E().channels[0].volume, 10);
  runTicks(255);
  EXPECT_EQ(E().channels[0].volume, 10);
  E().fcTick();
  EXPECT_EQ(E().channels[0].volume, 20);
}

// Envelopes that would loop without end in one step stop after 64 commands as
// on an end: the volume holds and the pitch part still runs.
TEST(VolumeSequence, EndlessJumpCyclesStopAtTheLimit) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"jump to itself", {33, 0xE0, 6}},
      {"jumps in a circle", {33, 0xE0, 8, 0xE0, 6}},
      {"zero sustain and jump back", {33, 0xE8, 0, 0xE0, 6}},
      {"zero sustains and jumps", {33, 0xE8, 0, 0xE0, 10, 0xE8, 0, 0xE0, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModule mod(envelopeModule(1, c.data));
    ASSERT_TRUE(mod.loaded);
    E().fcTick();
    ASSERT_EQ(E().channels[0].volume, 33);
    for (int t = 2; t <= 4; ++t) {
      E().channels[0].period = 0;
      E().fcTick();
      EXPECT_EQ(E().channels[0].volume, 33);
      EXPECT_EQ(E().channels[0].volSustain, 0);
      EXPECT_EQ(E().channels[0].period, 428);
    }
  }
}

// Pitch computation, driven directly on a channel after a module start.
class Pitch : public ::testing::Test {
protected:
  void load(kit::Variant variant) {
    mod = std::make_unique<LoadedModule>(envelopeModule(1, {0xE1}, variant));
    ASSERT_TRUE(mod->loaded);
  }
  void SetUp() override { load(kit::Variant::fc14); }

  fcChannel &ch = E().channels[0];
  std::unique_ptr<LoadedModule> mod;
};

TEST_F(Pitch, NoteIndexAndPeriodTable) {
  struct Case {
    int8_t seqNote;
    uint8_t note;
    int8_t transpose;
    uint16_t period;
  };
  const Case cases[] = {
      {int8_t(0x85), 30, 5, 1280}, // fixed note: index 5
      {-1, 0, 0, 143},             // fixed note 127
      {int8_t(0x80), 50, 9, 1712}, // fixed note 0
      {12, 120, 0, 1356},          // index wraps to 4
      {3, 0, -5, 151},             // index -2 wraps to 126
      {0, 24, -12, 856},
      {0, 46, 0, 120},
      {0, 47, 0, 113},
      {0, 48, 0, 113},
      {0, 59, 0, 113},
      {0, 60, 0, 3424},
      {0, 61, 0, 3232},
      {0, 71, 0, 1812},
      {0, 72, 0, 3424}, // 6848, clamped
      {0, 83, 0, 3424}, // 3624, clamped
      {0, 84, 0, 1712},
      {0, 127, 0, 143},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.seqNote) << " " << int(c.note) << " " << int(c.transpose));
    ch.seqNote = c.seqNote;
    ch.note = c.note;
    ch.transpose = c.transpose;
    E().fcVolStep(ch);
    EXPECT_EQ(ch.period, c.period);
  }
  for (int i = 0; i < 44; ++i)
    EXPECT_EQ(periodTable[84 + i], periodTable[i]) << i;
}

TEST_F(Pitch, VibratoRuns) {
  struct Case {
    std::string name;
    uint8_t note, depth, speed;
    std::vector<int> values;       // v per step
    std::vector<uint16_t> periods; // per step
  };
  const Case cases[] = {
      // Turns only on overshoot; at index 30 the offset v - 4 counts four times.
      {"depth 4 speed 3",
       30,
       4,
       3,
       {1, 0, 3, 6, 8, 5, 2, 0, 3},
       {290, 286, 298, 310, 318, 306, 294, 286, 298}},
      // Reaching 0 or 2 x depth exactly does not turn.
      {"depth 3 speed 3",
       48,
       3,
       3,
       {0, 0, 3, 6, 6, 3, 0, 0},
       {113, 113, 113, 116, 116, 113, 113, 113}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ch.note = c.note;
    ch.vibDepth = ch.vibValue = c.depth;
    ch.vibSpeed = c.speed;
    ch.vibFlags = 0x40;
    ch.vibDelay = 0;
    for (size_t i = 0; i < c.values.size(); ++i) {
      E().fcVolStep(ch);
      EXPECT_EQ(ch.vibValue, c.values[i]) << "step " << i;
      EXPECT_EQ(ch.period, c.periods[i]) << "step " << i;
    }
  }
}

TEST_F(Pitch, VibratoDirectionBit) {
  ch.note = 30;
  ch.vibDepth = ch.vibValue = 4;
  ch.vibSpeed = 3;
  ch.vibFlags = 0x40;
  const uint8_t flags[8] = {0x40, 0x60, 0x60, 0x60, 0x40, 0x40, 0x40, 0x60};
  for (uint8_t f : flags) {
    E().fcVolStep(ch);
    EXPECT_EQ(ch.vibFlags, f);
  }
}

// The offset doubles while 2 x index + 160, raised by 24 per doubling, stays
// below 256.
TEST_F(Pitch, VibratoOffsetScalesByOctave) {
  struct Case {
    uint8_t index;
    int factor;
  };
  for (Case c : {Case{0, 16}, Case{11, 16}, Case{12, 8}, Case{23, 8}, Case{24, 4}, Case{35, 4},
                 Case{36, 2}, Case{47, 2}, Case{48, 1}, Case{59, 1}, Case{100, 1}}) {
    SCOPED_TRACE(int(c.index));
    ch.note = c.index;
    ch.vibDepth = ch.vibValue = 10;
    ch.vibSpeed = 5;
    ch.vibFlags = 0x20; // rising: v = 15, offset +5
    E().fcVolStep(ch);
    EXPECT_EQ(ch.period, periodTable[c.index] + 5 * c.factor);
  }
}

TEST_F(Pitch, VibratoDelayLeavesTheFirstTicksAlone) {
  ch.note = 30;
  ch.vibDepth = ch.vibValue = 4;
  ch.vibSpeed = 3;
  ch.vibFlags = 0x40;
  ch.vibDelay = 3;
  for (int t = 0; t < 3; ++t) {
    E().fcVolStep(ch);
    EXPECT_EQ(ch.period, 302);
    EXPECT_EQ(ch.vibValue, 4);
    EXPECT_EQ(ch.vibDelay, 2 - t);
  }
  E().fcVolStep(ch);
  EXPECT_EQ(ch.vibValue, 1);
  EXPECT_EQ(ch.period, 290);
}

// Depths above 127: vibValue keeps the low 8 bits of v, the offset uses all.
TEST_F(Pitch, VibratoDepthAbove127) {
  ch.note = 48;
  ch.vibDepth = ch.vibValue = 200;
  ch.vibSpeed = 100;
  ch.vibFlags = 0x20;
  E().fcVolStep(ch);
  EXPECT_EQ(ch.vibValue, 44); // 300
  EXPECT_EQ(ch.period, 213);  // 113 + 100
  E().fcVolStep(ch);
  EXPECT_EQ(ch.vibValue, 144);
  EXPECT_EQ(ch.period, 113); // 113 - 56, clamped
}

TEST_F(Pitch, PeriodClamp) {
  struct Case {
    uint8_t note;
    int16_t pitchOffset;
    uint16_t period;
  };
  for (Case c : {Case{48, -63, 113}, Case{48, -1, 113}, Case{48, 0, 113}, Case{48, 1, 114},
                 Case{60, 1576, 3424}, Case{60, 1, 3424}, Case{60, -1, 3423}, Case{0, -32768, 113},
                 Case{0, 32767, 3424}}) {
    SCOPED_TRACE(testing::Message() << int(c.note) << " " << c.pitchOffset);
    ch.note = c.note;
    ch.pitchOffset = c.pitchOffset;
    E().fcVolStep(ch);
    EXPECT_EQ(ch.period, c.period);
  }
}

TEST_F(Pitch, PitchOffsetWrapsAtSixteenBits) {
  load(kit::Variant::smod);
  ch.note = 24;
  ch.portaParam = 33;
  ch.pitchOffset = 32767;
  E().fcVolStep(ch);
  EXPECT_EQ(ch.pitchOffset, -32768);
  EXPECT_EQ(ch.period, 113);
}

// Portamento from the pattern: the note in row 0 turns it on with the next
// row's info byte as the parameter. SMOD acts every tick, FC14 every second.
TEST(Portamento, RateByParameterAndFormat) {
  struct Case {
    kit::Variant variant;
    uint8_t param;
    int16_t offsets[4];
  };
  const Case cases[] = {
      {kit::Variant::fc14, 2, {-2, -2, -4, -4}},      {kit::Variant::smod, 2, {-2, -4, -6, -8}},
      {kit::Variant::fc14, 33, {1, 1, 2, 2}},         {kit::Variant::smod, 33, {1, 2, 3, 4}},
      {kit::Variant::fc14, 32, {0, 0, 0, 0}},         {kit::Variant::smod, 32, {0, 0, 0, 0}},
      {kit::Variant::smod, 1, {-1, -2, -3, -4}},      {kit::Variant::smod, 63, {31, 62, 93, 124}},
      {kit::Variant::fc14, 31, {-31, -31, -62, -62}}, {kit::Variant::smod, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.variant == kit::Variant::smod ? "SMOD " : "FC14 ") << int(c.param));
    kit::ModuleDesc m = soloModule(c.variant, {{24, 0x80}, {0, c.param}}, 1);
    m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
    m.freqSeqs = {{0, 0xE1}};
    LoadedModule mod(m);
    ASSERT_TRUE(mod.loaded);
    for (int t = 0; t < 4; ++t) {
      E().fcTick();
      EXPECT_EQ(E().channels[0].portaParam, c.param);
      EXPECT_EQ(E().channels[0].pitchOffset, c.offsets[t]) << "tick " << t + 1;
      EXPECT_EQ(E().channels[0].period, 428 + c.offsets[t]);
      EXPECT_EQ(E().voices[0].mixPeriod, 428 + c.offsets[t]);
    }
  }
}

// A bend set in one note goes on after the next note start, from offset 0.
// Bend steps happen in the odd ticks.
TEST(PitchBend, CarriesOnAcrossANoteStart) {
  kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{24, 1}, {}, {24, 0}}, 1);
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 0xE1}},
               {.speed = 1, .freqSeq = 1, .data = {64, 0xE1}}};
  m.freqSeqs = {{0, 0xE1}, {0xEA, 3, 4, 0, 0xE1}};
  LoadedModule mod(m);
  ASSERT_TRUE(mod.loaded);
  const int16_t offsets[9] = {-3, -3, -3, -3, -6, -6, -9, -9, -9};
  const uint8_t times[9] = {3, 3, 2, 2, 1, 1, 0, 0, 0};
  for (int t = 0; t < 9; ++t) {
    E().fcTick();
    EXPECT_EQ(E().channels[0].pitchOffset, offsets[t]) << "tick " << t + 1;
    EXPECT_EQ(E().channels[0].bendTime, times[t]) << "tick " << t + 1;
    EXPECT_EQ(E().channels[0].period, 428 + offsets[t]);
  }
}

TEST_F(Pitch, NegativeBendSpeedLowersThePitch) {
  ch.note = 24;
  ch.bendSpeed = -2;
  ch.bendTime = 2;
  const int16_t offsets[5] = {2, 2, 4, 4, 4};
  for (int16_t o : offsets) {
    E().fcVolStep(ch);
    EXPECT_EQ(ch.pitchOffset, o);
    EXPECT_EQ(ch.period, 428 + o);
  }
}

} // namespace
} // namespace fcreplay
