#include "engine_harness.h"
#include "kit/testEngine.h"

#include <optional>
#include <string>

namespace fcreplay {
namespace {

using enginetest::LoadedModule;
using enginetest::runTicks;
using enginetest::soloModule;

constexpr uint8_t endMarker = 0x49;

// The tick in which the first row is read, by the start step's speed byte.
TEST(Sequencer, FirstRowIsReadInTickSpeed) {
  struct Case {
    uint8_t speedByte;
    uint8_t speed;
  };
  for (Case c : {Case{1, 1}, Case{3, 3}, Case{0, 3}, Case{6, 6}}) {
    SCOPED_TRACE(int(c.speedByte));
    LoadedModule mod(soloModule(kit::Variant::smod, {}, c.speedByte));
    ASSERT_TRUE(mod.loaded);
    EXPECT_EQ(E().speed, c.speed);
    for (int t = 1; t <= c.speed; ++t) {
      E().fcTick();
      EXPECT_EQ(E().channels[0].patternPos, t == c.speed ? 2 : 0) << "tick " << t;
    }
    runTicks(c.speed);
    EXPECT_EQ(E().channels[3].patternPos, 4);
  }
}

// A later speed byte of 0 keeps the speed in force; the rows of the step
// after a speed change follow the new speed from the step change on.
TEST(Sequencer, StepSpeedByteZeroKeepsTheSpeed) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::smod;
  m.steps = {{{}, 2}, {{}, 0}, {{}, 5}};
  m.patterns = {{}};
  LoadedModule mod(m);
  ASSERT_TRUE(mod.loaded);
  runTicks(64); // the 32 rows of step 0
  EXPECT_EQ(E().channels[0].trackPos, 0);
  EXPECT_EQ(E().channels[0].patternPos, 64);
  runTicks(2);
  EXPECT_EQ(E().channels[0].trackPos, 13);
  EXPECT_EQ(E().speed, 2);
  runTicks(63);
  EXPECT_EQ(E().channels[0].trackPos, 13);
  E().fcTick(); // tick 130: step 2
  EXPECT_EQ(E().channels[0].trackPos, 26);
  EXPECT_EQ(E().speed, 5);
  EXPECT_EQ(E().speedCount, 5);
  EXPECT_EQ(E().channels[0].patternPos, 2);
  runTicks(4);
  EXPECT_EQ(E().channels[0].patternPos, 2);
  E().fcTick();
  EXPECT_EQ(E().channels[0].patternPos, 4);
}

// Steps whose pattern ends after one row (FC14 end marker in row 1): with
// speed 1 every tick from the second on moves to the next step.
kit::ModuleDesc oneRowSteps(size_t stepCount) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  for (size_t s = 0; s < stepCount; ++s) {
    kit::TrackStep step;
    for (auto &c : step.columns)
      c = {0, int8_t(10 * s + 1), int8_t(-int(s))};
    step.speed = 1;
    m.steps.push_back(step);
  }
  m.patterns = {{{0, 0}, {endMarker, 0}}};
  return m;
}

TEST(Sequencer, AfterTheLastStepPlayContinuesWithStepZero) {
  struct Case {
    std::string name;
    size_t builtSteps;
    std::optional<uint32_t> trackLength;
    uint32_t startStep;
    std::vector<uint16_t> stepsByTick; // step played after ticks 1, 2, ...
  };
  const Case cases[] = {
      {"three steps", 3, {}, 0, {0, 1, 2, 0, 1, 2, 0}},
      {"start at the last step", 3, {}, 2, {2, 0, 1, 2, 0}},
      {"start at step 1", 3, {}, 1, {1, 2, 0, 1}},
      {"length 27: two steps", 3, 27, 0, {0, 1, 0, 1}},
      {"length 25: one step", 3, 25, 0, {0, 0, 0}},
      {"length 12: step 0 over and over", 3, 12, 0, {0, 0, 0}},
      {"length 0", 3, 0, 0, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kit::ModuleDesc m = oneRowSteps(c.builtSteps);
    m.overrides.trackTableLength = c.trackLength;
    LoadedModule mod(m, c.startStep);
    ASSERT_TRUE(mod.loaded);
    for (size_t t = 0; t < c.stepsByTick.size(); ++t) {
      E().fcTick();
      const uint16_t s = c.stepsByTick[t];
      for (const fcChannel &ch : E().channels) {
        ASSERT_EQ(ch.trackPos, 13 * s) << "tick " << t + 1;
        EXPECT_EQ(ch.transpose, int8_t(10 * s + 1));
        EXPECT_EQ(ch.soundTranspose, int8_t(-int(s)));
        EXPECT_EQ(ch.patternPos, 2);
      }
    }
  }
}

// trackPos is 16 bits: step 5041 (offset 65533) is the last reachable one;
// past it, and from a start step beyond it, play goes on at step 0.
TEST(Sequencer, TrackTablesBeyondSixteenBitsContinueAtStepZero) {
  kit::ModuleDesc m = oneRowSteps(1);
  m.steps.resize(5045, m.steps[0]);
  m.steps[5041].columns[0].transpose = 77;
  m.steps[5041].speed = 2;
  m.steps[5042].columns[0].transpose = 55;

  struct Case {
    uint32_t startStep;
    uint16_t trackPos;
    int8_t transpose;
  };
  for (Case c : {Case{5041, 65533, 77}, Case{5042, 0, 1}, Case{0xFFFFFFFF, 0, 1}}) {
    SCOPED_TRACE(c.startStep);
    LoadedModule mod(m, c.startStep);
    ASSERT_TRUE(mod.loaded);
    EXPECT_EQ(E().channels[0].trackPos, c.trackPos);
    EXPECT_EQ(E().channels[0].transpose, c.transpose);
  }

  LoadedModule mod(m, 5041);
  ASSERT_TRUE(mod.loaded);
  EXPECT_EQ(E().speed, 2);
  runTicks(4); // row 0 in tick 2, the end marker in tick 4
  for (const fcChannel &ch : E().channels) {
    EXPECT_EQ(ch.trackPos, 0);
    EXPECT_EQ(ch.patternPos, 2);
  }
  EXPECT_EQ(E().channels[0].transpose, 1);
}

// Pattern 0: a note, the FC14 end marker, a note; step 1 plays pattern 2.
TEST(Sequencer, EndMarkerEndsTheFc14PatternAndIsANoteInSmod) {
  struct Case {
    kit::Variant variant;
    uint8_t note;
    uint16_t trackPos;
    uint16_t patternPos;
  };
  for (Case c : {Case{kit::Variant::fc14, 36, 13, 2}, Case{kit::Variant::smod, 0x49, 0, 4}}) {
    kit::ModuleDesc m;
    m.variant = c.variant;
    m.steps = {{{}, 1}, {{{{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}}, 0}};
    m.patterns = {{{12, 0}, {endMarker, 0}, {24, 0}}, {}, {{36, 0}}};
    LoadedModule mod(m);
    ASSERT_TRUE(mod.loaded);
    E().fcTick();
    EXPECT_EQ(E().channels[0].note, 12);
    E().fcTick();
    EXPECT_EQ(E().channels[0].note, c.note);
    EXPECT_EQ(E().channels[0].trackPos, c.trackPos);
    EXPECT_EQ(E().channels[0].patternPos, c.patternPos);
  }
}

TEST(Sequencer, Fc14PatternStartingWithTheEndMarkerPlaysNoRow) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{}, 1}, {{{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}}, 0}};
  m.patterns = {{{endMarker, 0}, {12, 0}}, {{0x85, 0}}};
  LoadedModule mod(m);
  ASSERT_TRUE(mod.loaded);
  // Engine start sits on step 0; the first row read finds the marker at once.
  E().fcTick();
  EXPECT_EQ(E().channels[0].trackPos, 13);
  EXPECT_EQ(E().channels[0].note, 5); // 0x85: bit 7 ignored
  EXPECT_EQ(E().channels[0].patternPos, 2);
}

// Channels whose patterns end at different rows drift apart in the track
// table; the channel whose step change completes a round of four takes the
// speed, from byte 12 behind its own column: for channel 3 that is byte 8 (the
// sound transpose of column 2) of the step after its new one.
TEST(Sequencer, SpeedByteTakenByTheChannelCompletingTheRound) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  const kit::TrackStep step{{{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}}, 0};
  m.steps = {step, step, step, step};
  m.steps[0].speed = 1;
  m.steps[2].columns[2].soundTranspose = 7; // byte 8 of step 2
  m.steps[2].speed = 9;
  m.patterns = {{{0, 0}, {endMarker, 0}}, {{0, 0}, {0, 0}, {endMarker, 0}}};
  LoadedModule mod(m);
  ASSERT_TRUE(mod.loaded);
  runTicks(2); // channel 0 moves to step 1 and takes its speed byte 0
  EXPECT_EQ(E().stepChannelCount, 1);
  EXPECT_EQ(E().speed, 1);
  E().fcTick(); // channel 0 to step 2, then channels 1-3 to step 1
  EXPECT_EQ(E().channels[0].trackPos, 26);
  EXPECT_EQ(E().channels[3].trackPos, 13);
  EXPECT_EQ(E().stepChannelCount, 1);
  EXPECT_EQ(E().speed, 7);
  EXPECT_EQ(E().speedCount, 7);
}

// Volume sequence 0: speed 3, frequency sequence 1, vibrato 2/3/4; frequency
// sequences 0 and 1.
kit::ModuleDesc instrumentModule(uint8_t info, int8_t soundTranspose, size_t freqSeqCount) {
  kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{24, info}}, 1);
  m.steps[0].columns[0].soundTranspose = soundTranspose;
  m.volSeqs = {
      {.speed = 3, .freqSeq = 1, .vibSpeed = 2, .vibDepth = 3, .vibDelay = 4, .data = {50, 0xE1}}};
  m.freqSeqs.assign(freqSeqCount, {0x11, 0xE1});
  return m;
}

TEST(Sequencer, NoteStartLoadsTheInstrumentOrFallsBackToSilence) {
  struct Case {
    std::string name;
    uint8_t info;
    int8_t soundTranspose;
    size_t freqSeqCount;
    bool instrument; // volume sequence 0 rather than the silent one
    int freqSeq;     // -1: the silent frequency sequence
  };
  const Case cases[] = {
      {"sequence 0", 0, 0, 2, true, 1},
      {"transposed onto 0", 0x3F, 1, 2, true, 1},
      {"transposed below 0 onto 0", 2, -2, 2, true, 1},
      {"portamento bits ignored", 0xC0, 0, 2, true, 1},
      {"frequency sequence missing", 0, 0, 1, true, -1},
      {"volume sequence 1 missing", 1, 0, 2, false, 0},
      {"transposed onto 63", 0, -1, 2, false, 0},
      {"missing, no frequency sequences", 5, 0, 0, false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModule mod(instrumentModule(c.info, c.soundTranspose, c.freqSeqCount));
    ASSERT_TRUE(mod.loaded);
    const uint32_t silent = mod.size() - 8;
    E().fcNextRow(E().channels[0]);
    const fcChannel &ch = E().channels[0];
    EXPECT_EQ(ch.note, 24);
    EXPECT_EQ(ch.volSeq, int32_t(c.instrument ? mod.layout.volSeqs + 5 : silent + 5));
    EXPECT_EQ(ch.envSpeed, c.instrument ? 3 : 1);
    EXPECT_EQ(ch.envCount, ch.envSpeed);
    EXPECT_EQ(ch.vibSpeed, c.instrument ? 2 : 0);
    EXPECT_EQ(ch.vibDepth, c.instrument ? 3 : 0);
    EXPECT_EQ(ch.vibValue, ch.vibDepth);
    EXPECT_EQ(ch.vibDelay, c.instrument ? 4 : 0);
    EXPECT_EQ(ch.vibFlags, 0x40);
    EXPECT_EQ(ch.freqSeq,
              c.freqSeq < 0 ? int32_t(silent + 1) : int32_t(mod.layout.freqSeqs + 64 * c.freqSeq));
    EXPECT_EQ(ch.freqSeqPos, 0);
    EXPECT_EQ(ch.patternPos, 2);
  }
}

// The silent fallback plays volume entries 0, 0 and an end.
TEST(Sequencer, MissingVolumeSequencePlaysSilence) {
  LoadedModule mod(instrumentModule(9, 0, 1));
  ASSERT_TRUE(mod.loaded);
  for (int t = 0; t < 5; ++t) {
    E().fcTick();
    EXPECT_EQ(E().channels[0].volume, 0);
    EXPECT_EQ(E().channels[0].seqNote, 0x11);
  }
  EXPECT_EQ(E().channels[0].volSeqPos, 2);
}

// A note start stops the voice but does not start it: only a frequency
// sequence that selects a sound in the tick does.
TEST(Sequencer, NoteStartAloneDoesNotStartTheVoice) {
  struct Case {
    std::vector<uint8_t> freqSeq;
    bool started;
  };
  for (const Case &c : {Case{{0x0C, 0xE1}, false}, Case{{0xE2, 10, 0, 0xE1}, true}}) {
    kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{24, 0}}, 1);
    m.freqSeqs = {c.freqSeq};
    m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
    m.waveforms = {kit::squareWave(32)};
    LoadedModule mod(m);
    ASSERT_TRUE(mod.loaded);
    E().voices[0].playing = 1; // as if a sound were running
    E().fcTick();
    EXPECT_EQ(E().voices[0].playing, c.started ? 1 : 0);
    EXPECT_EQ(E().triggerMask, c.started ? 1 : 0);
    // Without a selection the voice keeps the region it had.
    EXPECT_EQ(E().voices[0].position, c.started ? mod.at(mod.layout.waveOffset[0]) : mod.at(0));
    EXPECT_EQ(E().channels[0].seqNote, c.started ? 0 : 12);
  }
}

// Info byte bits: 0x80 takes the next row's info byte, 0x40 clears, a note
// start clears; in the last row the next row's info byte lies behind the
// pattern.
TEST(Sequencer, PortamentoParameterFromTheInfoBits) {
  kit::Pattern p(32);
  p[0] = {24, 0xC0}; // both bits: 0x80 wins, parameter from row 1
  p[1] = {0, 0x05};  // no bit: unchanged
  p[2] = {0, 0x07};  // no bit: unchanged
  p[3] = {0, 0x40};  // off
  p[4] = {0, 0x80};  // on, from row 5
  p[5] = {24, 0x01}; // a note start clears it
  p[6] = {0, 0x80};  // on again
  p[7] = {0, 0x2A};
  p[31] = {0, 0x80}; // last row: pattern 1's row 0 info byte, low six bits
  kit::ModuleDesc m = soloModule(kit::Variant::fc14, p, 1);
  m.patterns[1] = {{0, 0x6B}};
  m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
  LoadedModule mod(m);
  ASSERT_TRUE(mod.loaded);
  const uint8_t expected[8] = {5, 5, 5, 0, 1, 0, 0x2A, 0x2A};
  for (int row = 0; row < 8; ++row) {
    E().fcNextRow(E().channels[0]);
    EXPECT_EQ(E().channels[0].portaParam, expected[row]) << "row " << row;
  }
  for (int row = 8; row < 32; ++row)
    E().fcNextRow(E().channels[0]);
  EXPECT_EQ(E().channels[0].portaParam, 0x2B);
}

// A sound selected in tick T hands its repeat region to the voice in tick T+1.
TEST(Sequencer, RepeatRegionReachesTheVoiceOneTickLater) {
  kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{24, 0}}, 1);
  m.freqSeqs = {{0xE2, 0, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
  m.samples[0].data = kit::sawWave(64);
  m.samples[0].repeatOffset = 8;
  m.samples[0].repeatLength = 4;
  LoadedModule mod(m);
  ASSERT_TRUE(mod.loaded);
  const uint8_t *sample = mod.at(mod.layout.sampleOffset[0]);

  E().fcTick();
  EXPECT_EQ(E().channels[0].repeatDelay, 2);
  EXPECT_EQ(E().voices[0].playing, 1);
  EXPECT_EQ(E().voices[0].position, sample);
  EXPECT_EQ(E().voices[0].end, sample + 64);
  EXPECT_EQ(E().voices[0].repeatStart, sample);
  EXPECT_EQ(E().voices[0].repeatBytes, 64u);

  E().fcTick();
  EXPECT_EQ(E().channels[0].repeatDelay, 0);
  EXPECT_EQ(E().voices[0].position, sample); // the playing voice keeps its region
  EXPECT_EQ(E().voices[0].end, sample + 64);
  EXPECT_EQ(E().voices[0].repeatStart, sample + 8);
  EXPECT_EQ(E().voices[0].repeatBytes, 8u);
}

// The toggles of portamento and bend turn in every tick for every channel.
TEST(Sequencer, TogglesTurnInEveryTickForEveryChannel) {
  LoadedModule mod(soloModule(kit::Variant::fc14, {{24, 0}}, 1));
  ASSERT_TRUE(mod.loaded);
  for (int t = 1; t <= 5; ++t) {
    E().fcTick();
    for (const fcChannel &ch : E().channels) {
      EXPECT_EQ(ch.portaToggle, t % 2 ? 0xFF : 0x00);
      EXPECT_EQ(ch.bendToggle, t % 2 ? 0xFF : 0x00);
      EXPECT_EQ(ch.volSlideToggle, 0);
    }
  }
}

} // namespace
} // namespace fcreplay
