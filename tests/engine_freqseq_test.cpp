#include "engine_harness.h"
#include "kit/testEngine.h"

#include <string>

namespace fcreplay {
namespace {

using enginetest::LoadedModule;
using enginetest::putBe32;
using enginetest::runTicks;
using enginetest::soloModule;

// Channel 0 plays two notes at speed 1. The first (tick 1) runs frequency
// sequence 1, which selects waveform 1 and yields transpose 9 at volume 40.
// The second (tick 2) runs the sequence under test, frequency sequence 0, with
// an envelope of speed 3 whose first volume is 64: a restarted envelope shows
// as volume 64 in tick 2, an untouched one keeps 40.
kit::ModuleDesc twoNoteModule(std::vector<std::vector<uint8_t>> freqSeqs) {
  kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{24, 1}, {24, 0}}, 1);
  m.volSeqs = {{.speed = 3, .freqSeq = 0, .data = {64, 0xE1}},
               {.speed = 1, .freqSeq = 1, .data = {40, 0xE1}}};
  freqSeqs.insert(freqSeqs.begin() + 1, {0xE2, 11, 9, 0xE1});
  m.freqSeqs = std::move(freqSeqs);
  m.waveforms = {kit::squareWave(32), kit::sawWave(32), kit::triangleWave(16)};
  return m;
}

uint32_t freqSeqAt(const LoadedModule &mod, uint32_t n) { return mod.layout.freqSeqs + 64 * n; }

struct FreqCase {
  std::string name;
  std::vector<uint8_t> bytes;
  int8_t seqNotes[4];                                        // after ticks 2, 3, 4, 5
  uint16_t freqSeqPos;                                       // after tick 5
  bool triggered;                                            // the voice is started in tick 2
  uint8_t volume;                                            // after tick 2
  std::function<void(const LoadedModule &)> check = nullptr; // after tick 2
};

TEST(FrequencySequence, CommandsAndTransposeBytesTickByTick) {
  const FreqCase cases[] = {
      {"E2 10 0 E1",
       {0xE2, 10, 0, 0xE1},
       {0, 0, 0, 0},
       3,
       true,
       64,
       [](const LoadedModule &mod) {
         const uint8_t *wave = mod.at(mod.layout.waveOffset[0]);
         EXPECT_EQ(E().channels[0].sampleStart, wave);
         EXPECT_EQ(E().voices[0].position, wave);
         EXPECT_EQ(E().voices[0].end, wave + 32);
         EXPECT_EQ(E().channels[0].repeatDelay, 2);
       }},
      // The byte after the slot is the transpose byte, whatever it is.
      {"E2 10 E1",
       {0xE2, 10, 0xE1},
       {-31, -31, -31, -31},
       3,
       true,
       64,
       [](const LoadedModule &) { EXPECT_EQ(E().channels[0].period, 808); }}, // index 97
      {"0 12 E0 0", {0, 12, 0xE0, 0}, {0, 12, 0, 12}, 2, false, 40},
      // The loop lands on a second 0xE0, which is a fixed note (index 96).
      {"E0 2 E0",
       {0xE0, 2, 0xE0},
       {-32, -32, -32, -32},
       3,
       false,
       40,
       [](const LoadedModule &) { EXPECT_EQ(E().channels[0].period, 856); }},
      {"E3 2 4 5 E1",
       {0xE3, 2, 4, 5, 0xE1},
       {9, 5, 5, 5},
       4,
       false,
       40,
       [](const LoadedModule &) {
         EXPECT_EQ(E().channels[0].vibSpeed, 2);
         EXPECT_EQ(E().channels[0].vibDepth, 4);
         EXPECT_EQ(E().channels[0].vibValue, 0);
         EXPECT_EQ(E().channels[0].vibFlags, 0x40 | 0x20);
       }},
      {"E8 3 7",
       {0xE8, 3, 7},
       {9, 9, 9, 7},
       3,
       false,
       40,
       [](const LoadedModule &) { EXPECT_EQ(E().channels[0].freqSustain, 2); }},
      {"E8 0 7", {0xE8, 0, 7}, {7, 7, 7, 7}, 3, false, 40},
      {"E7 2 first",
       {0xE7, 2},
       {0x11, 0x22, 0x22, 0x22},
       2,
       false,
       40,
       [](const LoadedModule &mod) {
         EXPECT_EQ(E().channels[0].freqSeq, int32_t(freqSeqAt(mod, 2)));
       }},
      // The jump target's first byte is a new step: its loop is recognised.
      {"E7 3 to a loop", {0xE7, 3}, {0x33, 0x33, 0x33, 0x33}, 3, false, 40},
      // Not a pack (slot 10 is no sample): stop and restart from the old
      // location, no envelope restart.
      {"E9 10 0",
       {0xE9, 10, 0, 0x15},
       {0x15, 0x15, 0x15, 0x15},
       4,
       true,
       40,
       [](const LoadedModule &mod) {
         EXPECT_EQ(E().voices[0].position, mod.at(mod.layout.waveOffset[1]));
         EXPECT_EQ(E().channels[0].sampleStart, mod.at(mod.layout.waveOffset[1]));
       }},
      {"E9 0 0 on a plain sample", {0xE9, 0, 0, 0x15}, {0x15, 0x15, 0x15, 0x15}, 4, true, 40},
      {"EA 5 3 12",
       {0xEA, 5, 3, 12},
       {12, 12, 12, 12},
       4,
       false,
       40,
       [](const LoadedModule &) {
         EXPECT_EQ(E().channels[0].bendSpeed, 5);
         EXPECT_EQ(E().channels[0].bendTime, 3); // the bend toggle does not act in tick 2
       }},
      {"EA -2 1 0",
       {0xEA, 0xFE, 1, 0},
       {0, 0, 0, 0},
       4,
       false,
       40,
       [](const LoadedModule &) { EXPECT_EQ(E().channels[0].bendSpeed, -2); }},
      // A new sound without a trigger: the stopped voice takes it at once.
      {"E4 12 3",
       {0xE4, 12, 3},
       {3, 3, 3, 3},
       3,
       false,
       40,
       [](const LoadedModule &mod) {
         const uint8_t *wave = mod.at(mod.layout.waveOffset[2]);
         EXPECT_EQ(E().channels[0].sampleStart, wave);
         EXPECT_EQ(E().voices[0].position, wave);
         EXPECT_EQ(E().voices[0].end, wave + 16);
         EXPECT_EQ(E().channels[0].repeatDelay, 2);
       }},
      {"E1", {0xE1}, {9, 9, 9, 9}, 0, false, 40},
      {"no commands", {0xE5, 0x80, 0xFF}, {-27, -128, -1, -1}, 3, false, 40},
  };
  for (const FreqCase &c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModule mod(twoNoteModule({c.bytes, {0x11, 0x22}, {0xE0, 2, 0x33}}));
    ASSERT_TRUE(mod.loaded);
    E().fcTick();
    ASSERT_EQ(E().channels[0].seqNote, 9);
    ASSERT_EQ(E().channels[0].volume, 40);
    ASSERT_EQ(E().voices[0].playing, 1);
    for (int t = 0; t < 4; ++t) {
      E().fcTick();
      EXPECT_EQ(E().channels[0].seqNote, c.seqNotes[t]) << "tick " << t + 2;
      if (t == 0) {
        EXPECT_EQ(E().voices[0].playing, c.triggered ? 1 : 0);
        EXPECT_EQ(E().triggerMask, c.triggered ? 1 : 0);
        EXPECT_EQ(E().channels[0].volume, c.volume);
        if (c.check)
          c.check(mod);
      }
    }
    EXPECT_EQ(E().channels[0].freqSeqPos, c.freqSeqPos);
  }
}

// Sequences that would run for ever within one step stop after 64 commands as
// on an end: the tick finishes, the transpose byte keeps its value, and the
// volume and pitch step still runs.
TEST(FrequencySequence, EndlessCommandCyclesStopAtTheLimit) {
  struct Case {
    std::string name;
    std::vector<std::vector<uint8_t>> seqs; // 0, then 2, 3, ...
  };
  const Case cases[] = {
      {"E7 to itself", {{0xE7, 0}}},
      {"jumps in a circle", {{0xE7, 2}, {0xE7, 3}, {0xE7, 0}}},
      {"loop and jump in a circle", {{0xE0, 3, 0x05, 0xE7, 0}}},
      {"jump to a loop back to the jump", {{0xE7, 2}, {0xE0, 3, 0x05, 0xE7, 2}}},
      {"E8 0 then a loop back", {{0xE8, 0, 0xE0, 0}}},
      {"E8 0 chains in a circle", {{0xE8, 0, 0xE8, 0, 0xE7, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModule mod(twoNoteModule(c.seqs));
    ASSERT_TRUE(mod.loaded);
    E().fcTick();
    for (int t = 2; t <= 4; ++t) {
      E().channels[0].period = 0;
      E().fcTick();
      EXPECT_EQ(E().channels[0].seqNote, 9);
      EXPECT_EQ(E().channels[0].freqSustain, 0);
      EXPECT_EQ(E().channels[0].period, periodTable[24 + 9]);
      EXPECT_EQ(E().voices[0].mixPeriod, periodTable[24 + 9]);
    }
    EXPECT_EQ(E().channels[0].volume, 64); // the envelope of speed 3 went on
  }
}

// 64 commands in one step are interpreted; the 65th stops the step where it
// stands, and the next step goes on from there.
TEST(FrequencySequence, CommandLimitIsSixtyFour) {
  std::vector<uint8_t> chain;
  for (int i = 0; i < 31; ++i)
    chain.insert(chain.end(), {0xE8, 0});
  std::vector<uint8_t> first = chain, second = chain;
  first.insert(first.end(), {0xE7, 2});
  second.insert(second.end(), {0xE7, 3});

  struct Case {
    std::vector<uint8_t> last;
    int8_t tick2;
    int8_t tick3;
    uint16_t posAfterTick2;
  };
  for (const Case &c : {Case{{7}, 7, 7, 1}, Case{{0xE8, 0, 7}, 9, 7, 0}}) {
    LoadedModule mod(twoNoteModule({first, second, c.last}));
    ASSERT_TRUE(mod.loaded);
    runTicks(2);
    EXPECT_EQ(E().channels[0].seqNote, c.tick2);
    EXPECT_EQ(E().channels[0].freqSeq, int32_t(freqSeqAt(mod, 3)));
    EXPECT_EQ(E().channels[0].freqSeqPos, c.posAfterTick2);
    E().fcTick();
    EXPECT_EQ(E().channels[0].seqNote, c.tick3);
  }
}

// Slots with no sample data select silence: the voice plays one zero byte,
// while the command's other effects (stop, trigger, envelope restart) stay.
TEST(FrequencySequence, SlotsWithoutSampleDataSelectSilence) {
  struct Case {
    std::string name;
    kit::Variant variant;
    uint8_t command;
    uint8_t slot;
    bool silent;
  };
  const Case cases[] = {
      {"E2 slot 200", kit::Variant::fc14, 0xE2, 200, true},
      {"E2 slot 90", kit::Variant::fc14, 0xE2, 90, true},
      {"E4 slot 255", kit::Variant::fc14, 0xE4, 255, true},
      {"E2 SMOD slot 60", kit::Variant::smod, 0xE2, 60, true},
      {"E2 SMOD slot 57", kit::Variant::smod, 0xE2, 57, true},
      {"E4 SMOD slot 89", kit::Variant::smod, 0xE4, 89, true},
      {"E2 SMOD slot 56", kit::Variant::smod, 0xE2, 56, false},
      {"E2 FC14 slot 89", kit::Variant::fc14, 0xE2, 89, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kit::ModuleDesc m = soloModule(c.variant, {{24, 0}}, 1);
    m.volSeqs = {{.speed = 3, .data = {64, 0xE1}}};
    m.freqSeqs = {{c.command, c.slot, 0x02, 0xE1}};
    if (c.variant == kit::Variant::fc14)
      m.waveforms.assign(80, kit::sineWave(16));
    LoadedModule mod(m);
    ASSERT_TRUE(mod.loaded);
    E().fcTick();
    const fcChannel &ch = E().channels[0];
    const bool restart = c.command == 0xE2;
    EXPECT_EQ(ch.seqNote, 2);
    EXPECT_EQ(ch.freqSeqPos, 3);
    EXPECT_EQ(ch.repeatDelay, 2);
    EXPECT_EQ(E().voices[0].playing, restart ? 1 : 0);
    EXPECT_EQ(ch.volume, restart ? 64 : 0);
    if (c.silent) {
      EXPECT_EQ(ch.sampleStart, silentRegion);
      EXPECT_EQ(E().voices[0].position, silentRegion);
      EXPECT_EQ(E().voices[0].end, silentRegion + 1);
    } else {
      EXPECT_EQ(ch.sampleStart, E().sampleSlots[c.slot].address);
      EXPECT_NE(ch.sampleStart, silentRegion);
      EXPECT_EQ(E().voices[0].position, E().sampleSlots[c.slot].address);
    }
    E().fcTick();
    EXPECT_EQ(E().voices[0].repeatStart, c.silent ? silentRegion : E().sampleSlots[c.slot].address);
    if (c.silent) {
      EXPECT_EQ(E().voices[0].repeatBytes, 1u);
    }
  }
}

// Sample 2 is a pack: entry 0 an 8-byte one-shot, entry 1 a 32-byte sound
// looping from byte 4 for 8 words.
kit::ModuleDesc packModule(uint8_t entry) {
  kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{24, 0}}, 1);
  m.volSeqs = {{.speed = 3, .data = {64, 0xE1}}};
  m.freqSeqs = {{0xE9, 2, entry, 0x05, 0xE1}};
  m.samples[0].data = kit::squareWave(16);
  m.samples[2].pack = {{kit::sawWave(8), 0, 1}, {kit::noise(32), 4, 8}};
  m.samples[3].data = kit::triangleWave(16);
  return m;
}

uint32_t packEntry(const kit::Layout &layout, uint32_t k) {
  return layout.sampleOffset[2] + 4 + 16 * k;
}

TEST(FrequencySequence, PackSubSampleSelectsRestartsAndTriggers) {
  LoadedModule mod(packModule(1));
  ASSERT_TRUE(mod.loaded);
  const uint8_t *sub = mod.at(mod.layout.sampleOffset[2] + 324 + 8);
  E().fcTick();
  const fcChannel &ch = E().channels[0];
  EXPECT_EQ(ch.sampleStart, sub);
  EXPECT_EQ(ch.repeatOffset, 4);
  EXPECT_EQ(ch.repeatLength, 8);
  EXPECT_EQ(ch.repeatDelay, 2);
  EXPECT_EQ(ch.volume, 64); // envelope restarted
  EXPECT_EQ(ch.seqNote, 5);
  EXPECT_EQ(ch.freqSeqPos, 4);
  EXPECT_EQ(E().voices[0].playing, 1);
  EXPECT_EQ(E().voices[0].position, sub);
  EXPECT_EQ(E().voices[0].end, sub + 32);
  E().fcTick();
  EXPECT_EQ(E().voices[0].repeatStart, sub + 4);
  EXPECT_EQ(E().voices[0].repeatBytes, 16u);
}

TEST(FrequencySequence, PackOneShotSilencesItsRepeatWord) {
  LoadedModule mod(packModule(0));
  ASSERT_TRUE(mod.loaded);
  const uint32_t d = mod.layout.sampleOffset[2] + 324;
  ASSERT_NE(mod.image[d], 0);
  ASSERT_NE(mod.image[d + 1], 0);
  std::vector<uint8_t> before = mod.image;
  E().fcTick();
  EXPECT_EQ(mod.image[d], 0);
  EXPECT_EQ(mod.image[d + 1], 0);
  before[d] = before[d + 1] = 0;
  EXPECT_EQ(mod.image, before);
  EXPECT_EQ(E().voices[0].position, mod.at(d));
  EXPECT_EQ(E().voices[0].end, mod.at(d + 8));
}

// Pack entries pointing outside the image never make the voice read outside
// it and never write outside it.
TEST(FrequencySequence, PackEntriesOutsideTheImage) {
  struct Case {
    std::string name;
    // Offset of the sub-sample from the data area, as a function of the
    // pack's start b and the image size.
    std::function<uint32_t(uint32_t b, uint32_t size)> offset;
    uint16_t length;
    uint16_t repeatOffset;
    uint16_t repeatLength;
  };
  const Case cases[] = {
      {"start far outside", [](uint32_t, uint32_t) { return 0x7FFFFFF0u; }, 16, 0, 8},
      {"start just past the end", [](uint32_t b, uint32_t size) { return size - b - 324; }, 4, 0,
       1},
      {"length past the end", [](uint32_t b, uint32_t size) { return size - 10 - b - 324; }, 16, 0,
       16},
      {"repeat past the end", [](uint32_t b, uint32_t size) { return size - 40 - b - 324; }, 8, 200,
       4},
      {"one-shot word far outside", [](uint32_t b, uint32_t size) { return size - 40 - b - 324; },
       8, 0xFFFF, 1},
      {"offset wrapping into the directory", [](uint32_t, uint32_t) { return 0xFFFFFF00u; }, 8, 0,
       8},
      {"offset wrapping below the image", [](uint32_t b, uint32_t) { return 0u - b - 400; }, 8, 0,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t d = 0;
    LoadedModule mod(packModule(1), 0, [&](std::vector<uint8_t> &image, const kit::Layout &l) {
      const uint32_t b = l.sampleOffset[2];
      const uint32_t e = packEntry(l, 1);
      d = b + 324 + c.offset(b, uint32_t(image.size()));
      putBe32(image, e, c.offset(b, uint32_t(image.size())));
      enginetest::putBe16(image, e + 4, c.length);
      enginetest::putBe16(image, e + 6, c.repeatOffset);
      enginetest::putBe16(image, e + 8, c.repeatLength);
    });
    ASSERT_TRUE(mod.loaded);
    const std::vector<uint8_t> before = mod.image;
    runTicks(2);
    const uint8_t *begin = mod.at(0), *end = mod.at(mod.size());
    auto inside = [&](const uint8_t *p, const uint8_t *q) {
      return (p >= begin && q <= end && p < q) || (p == silentRegion && q == silentRegion + 1);
    };
    const mixVoice &v = E().voices[0];
    EXPECT_TRUE(inside(v.position, v.end));
    EXPECT_TRUE(inside(v.repeatStart, v.repeatEnd));
    EXPECT_EQ(v.playing, 1);
    if (d < mod.size()) {
      EXPECT_EQ(E().channels[0].sampleStart, mod.at(d));
      EXPECT_EQ(v.position, mod.at(d));
    } else {
      EXPECT_EQ(E().channels[0].sampleStart, silentRegion);
    }
    // Only a one-shot word inside the image may change.
    for (uint32_t i = 0; i < mod.size(); ++i) {
      if (c.repeatLength == 1 && (i == d + c.repeatOffset || i == d + c.repeatOffset + 1))
        continue;
      ASSERT_EQ(mod.image[i], before[i]) << "byte " << i;
    }
  }
}

} // namespace
} // namespace fcreplay
