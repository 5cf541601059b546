/*
 * Tests how fcOpen recognises a module image, prepares it in place and fills the sample directory.
 * It covers the tag check, the silent sequence written over the last eight bytes, the header
 * fields, the clearing of the first word of one-shot samples, the waveform entries and the cutting
 * of regions to the image. It also covers big-endian reads and the built-in SMOD waveform set.
 * Images come from the kit builder and are wrapped in Guarded, which surrounds them with guard
 * bytes and checks those after each open. expectDirectoryInside checks every directory entry after
 * a successful open, and the FcInit fixture unbinds both views after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/moduleBuilder.h"
#include "kit/testEngine.h"
#include "module/format.h"
#include "module/module.h"
#include "module/smodWaveforms.h"
#include "replay/engine.h"

namespace fcreplay {
namespace {

namespace k = kit;

// A module image with guard bytes on both sides, so that any write outside
// the image shows.
class Guarded {
public:
  static constexpr size_t guard = 32;
  static constexpr uint8_t guardByte = 0xEE;

  // buf_ holds guard bytes, the image, then guard bytes, so the image starts at offset guard and
  // the trailing guard starts at guard + size_.
  explicit Guarded(const std::vector<uint8_t> &image) : size_(uint32_t(image.size())) {
    buf_.assign(guard, guardByte);
    buf_.insert(buf_.end(), image.begin(), image.end());
    buf_.insert(buf_.end(), guard, guardByte);
  }

  // Opens the image in place and checks the guards even when fcOpen refuses it, since a refused
  // image must not be written around either.
  bool init(uint32_t startStep = 0) {
    const bool ok = E().fcOpen(data(), size_, startStep);
    expectGuardsIntact();
    return ok;
  }

  void expectGuardsIntact() const {
    for (size_t i = 0; i < guard; ++i) {
      // guard - i counts back from the image, so the byte just before it reports 1.
      EXPECT_EQ(buf_[i], guardByte) << "byte written " << guard - i << " before the image";
      EXPECT_EQ(buf_[guard + size_ + i], guardByte) << "byte written " << i << " past the image";
    }
  }

  uint8_t *data() { return buf_.data() + guard; }
  uint32_t size() const { return size_; }
  // Index 0 is the first image byte, not the first guard byte.
  uint8_t &operator[](size_t i) { return buf_[guard + i]; }

private:
  uint32_t size_;
  std::vector<uint8_t> buf_;
};

k::ModuleDesc smallModule(k::Variant variant) {
  k::ModuleDesc m;
  m.variant = variant;
  m.steps = {{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 6}};
  m.patterns = {k::Pattern{{k::note("C-2"), 0}}};
  m.freqSeqs = {{0xE2, 10, 0xE1}};
  m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
  // Clearing every repeatLength to 0 means no sample is one-shot (repeat length 1) unless a test
  // sets it.
  for (k::Sample &s : m.samples)
    s.repeatLength = 0;
  return m;
}

// smodWaveformData viewed as bytes, for comparing addresses with sample slots.
const uint8_t *builtinStart() { return reinterpret_cast<const uint8_t *>(smodWaveformData); }

// Every directory entry either is empty (SMOD 57-89), is silentRegion, lies
// in the built-in waveform set, or plays only bytes inside the image: its
// region and its repeat region each cover max(2 * words, 1) bytes.
void expectDirectoryInside(const uint8_t *image, uint32_t size) {
  for (uint32_t n = 0; n < slotCount; ++n) {
    SCOPED_TRACE(testing::Message() << "entry " << n);
    const sampleSlot &s = E().sampleSlots[n];
    if (s.address == nullptr) {
      EXPECT_TRUE(E().moduleInfo.isSmod && n >= 57);
      EXPECT_EQ(s.length + s.repeatOffset + s.repeatLength, 0);
      continue;
    }
    if (s.address == silentRegion) {
      EXPECT_EQ(s.length + s.repeatOffset + s.repeatLength, 0);
      continue;
    }
    const uint8_t *base = image;
    uint64_t limit = size;
    // Entries that point into the built-in set are checked against its size instead of the
    // image's, and must be slots 10-56 of an SMOD module.
    if (s.address >= builtinStart() && s.address < builtinStart() + smodWaveformBytes) {
      EXPECT_TRUE(E().moduleInfo.isSmod && n >= 10 && n < 57);
      base = builtinStart();
      limit = smodWaveformBytes;
    }
    ASSERT_GE(s.address, base);
    ASSERT_LT(s.address, base + limit);
    // Widened to 64 bits so that offset + 2 * length cannot wrap and hide an entry that runs past
    // the end.
    const uint64_t off = uint64_t(s.address - base);
    EXPECT_LE(off + std::max<uint64_t>(2 * uint64_t(s.length), 1), limit);
    EXPECT_LE(off + s.repeatOffset + std::max<uint64_t>(2 * uint64_t(s.repeatLength), 1), limit);
  }
}

// The views are left unbound after each test, so that no test leaves them
// pointing at a released image.
class FcInit : public ::testing::Test {
protected:
  void TearDown() override {
    E().moduleBytes.setBuffer(nullptr, 0);
    E().moduleSigned.setBuffer(nullptr, 0);
  }
};

// --- Recognition -----------------------------------------------------------

TEST_F(FcInit, RecognisesTheTagFollowedByZero) {
  struct Case {
    const char *name;
    std::string head; // bytes 0-4
    bool smod, fc14;
  };
  // Bytes 0-3 must hold one of the two tags and byte 4 must be zero; a tag one byte late, a near
  // tag or a nonzero fifth byte are refused.
  const Case cases[] = {
      {"SMOD", std::string("SMOD\0", 5), true, false},
      {"FC14", std::string("FC14\0", 5), false, true},
      {"SMOD then 1", std::string("SMOD\x01", 5), false, false},
      {"FC14 then 0x80", std::string("FC14\x80", 5), false, false},
      {"lower case", std::string("smod\0", 5), false, false},
      {"SMOE", std::string("SMOE\0", 5), false, false},
      {"FC13", std::string("FC13\0", 5), false, false},
      {"FC14 shifted", std::string("\0FC14", 5), false, false},
      {"zeros", std::string(5, '\0'), false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same valid FC14 image with only its first five bytes replaced, so
    // any refusal comes from the head alone.
    std::vector<uint8_t> image = k::withSpare(k::build(smallModule(k::Variant::fc14)));
    std::copy(c.head.begin(), c.head.end(), image.begin());
    const std::vector<uint8_t> before = image;
    Guarded g(image);

    // Sentinels: a refused image must leave the play state and the module
    // information (apart from the flags) alone.
    E().stepChannelCount = 99;
    E().moduleInfo.patternDataStart = 0x12345678;
    const bool ok = g.init();
    EXPECT_EQ(ok, c.smod || c.fc14);
    EXPECT_EQ(E().moduleInfo.isSmod, c.smod);
    EXPECT_EQ(E().moduleInfo.isFc14, c.fc14);
    // Both views are bound to the image whether or not it is accepted.
    EXPECT_EQ(E().moduleBytes.getStart(), g.data());
    EXPECT_EQ(E().moduleBytes.getSize(), g.size());
    EXPECT_EQ(reinterpret_cast<uint8_t *>(E().moduleSigned.getStart()), g.data());
    if (ok) {
      EXPECT_EQ(E().stepChannelCount, 4);
      EXPECT_NE(E().moduleInfo.patternDataStart, 0x12345678u);
    } else {
      EXPECT_EQ(E().stepChannelCount, 99);
      EXPECT_EQ(E().moduleInfo.patternDataStart, 0x12345678u);
      // A refused image is left byte for byte as it was, with no silent sequence written.
      EXPECT_TRUE(std::equal(before.begin(), before.end(), g.data()));
    }
  }
}

TEST_F(FcInit, EmptyImageIsNotRecognised) {
  uint8_t byte = 0x53;
  // A zero size is refused before anything is bound: moduleBytes keeps a null start and the byte
  // is not written.
  EXPECT_FALSE(E().fcOpen(&byte, 0, 0));
  EXPECT_FALSE(E().moduleInfo.isSmod || E().moduleInfo.isFc14);
  EXPECT_EQ(E().moduleBytes.getStart(), nullptr);
  EXPECT_EQ(byte, 0x53);
}

// Images of 4 to 7 bytes can carry a tag but not the silent sequence: they
// are refused and nothing around them is written. Eight bytes are enough.
TEST_F(FcInit, ImagesTooShortForTheSilentSequenceAreRefused) {
  for (const char *tag : {"SMOD", "FC14"}) {
    // Sizes 1-3 hold only part of the tag, since only size bytes are copied. At 8 bytes the silent
    // sequence covers the whole image, tag included, so silentSeqPos is 0.
    for (uint32_t size = 1; size <= 8; ++size) {
      SCOPED_TRACE(testing::Message() << tag << " size " << size);
      std::vector<uint8_t> image(size, 0);
      std::memcpy(image.data(), tag, std::min<uint32_t>(size, 4));
      Guarded g(image);
      const bool ok = g.init();
      EXPECT_EQ(ok, size == 8);
      EXPECT_EQ(E().moduleInfo.isSmod, ok && tag[0] == 'S');
      EXPECT_EQ(E().moduleInfo.isFc14, ok && tag[0] == 'F');
      if (ok) {
        EXPECT_EQ(E().moduleInfo.silentSeqPos, 0u);
        EXPECT_TRUE(std::equal(silentSequence, silentSequence + 8, g.data()));
        expectDirectoryInside(g.data(), g.size());
      } else {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), g.data()));
      }
      // The fallback byte that out-of-range reads return is still 0 after the open.
      EXPECT_EQ(E().moduleBytes.fallback, 0);
    }
  }
}

// --- Image preparation -------------------------------------------------------

TEST_F(FcInit, WritesTheSilentSequenceOverTheLastEightBytes) {
  for (k::Variant v : {k::Variant::smod, k::Variant::fc14}) {
    k::ModuleDesc m = smallModule(v);
    // A 12-byte trailer: its last eight bytes (values 5 to 12) are overwritten, so the byte before
    // them is trailer value 4.
    m.trailer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<uint8_t> image = k::build(m);
    Guarded g(image);
    ASSERT_TRUE(g.init());
    const uint32_t pos = g.size() - 8;
    EXPECT_EQ(E().moduleInfo.silentSeqPos, pos);
    const uint8_t expected[8] = {0x01, 0, 0, 0, 0, 0, 0, 0xE1};
    for (uint32_t i = 0; i < 8; ++i)
      EXPECT_EQ(g[pos + i], expected[i]) << i;
    EXPECT_EQ(g[pos - 1], 4); // the trailer byte before is kept
  }
}

TEST_F(FcInit, ModuleInformationFromTheHeader) {
  for (k::Variant v : {k::Variant::smod, k::Variant::fc14}) {
    k::ModuleDesc m = smallModule(v);
    m.freqSeqs.resize(3, {0xE1});
    m.volSeqs.resize(2);
    // Counts are lengths divided by 64, rounded down: 3 * 64 + 63 gives 3, and 2 * 64 + 1 gives 2.
    m.overrides.freqSeqLength = 3 * 64 + 63; // the remainder is discarded
    m.overrides.volSeqLength = 2 * 64 + 1;
    m.overrides.patternLength = 0xFFFFFFFF; // not used
    k::Layout layout;
    Guarded g(k::withSpare(k::build(m, &layout)));
    ASSERT_TRUE(g.init());
    EXPECT_EQ(E().moduleInfo.isSmod, v == k::Variant::smod);
    EXPECT_EQ(E().moduleInfo.isFc14, v == k::Variant::fc14);
    EXPECT_EQ(E().moduleInfo.trackTableStart, v == k::Variant::smod ? 100u : 180u);
    EXPECT_EQ(E().moduleInfo.trackTableStart, layout.trackTable);
    EXPECT_EQ(E().moduleInfo.patternDataStart, layout.patterns);
    EXPECT_EQ(E().moduleInfo.freqSeqStart, layout.freqSeqs);
    EXPECT_EQ(E().moduleInfo.freqSeqCount, 3u);
    EXPECT_EQ(E().moduleInfo.volSeqStart, layout.volSeqs);
    EXPECT_EQ(E().moduleInfo.volSeqCount, 2u);
    EXPECT_EQ(E().moduleInfo.silentSeqPos, g.size() - 8);
    // The play state was reset before the header was read, and the engine
    // start that ends a successful fcInit leaves the engine running.
    EXPECT_TRUE(E().playing);
    EXPECT_EQ(E().triggerMask, 0);
    EXPECT_EQ(E().stepChannelCount, 4);
  }
}

TEST_F(FcInit, HeaderFieldsReadFullThirtyTwoBits) {
  k::ModuleDesc m = smallModule(k::Variant::fc14);
  // Offsets and lengths with high bits set must come through as full unsigned 32-bit values:
  // 0xFFFFFFFF / 64 is 67108863, and 0x00010040 / 64 is 1025.
  m.overrides.freqSeqOffset = 0x80000001;
  m.overrides.freqSeqLength = 0xFFFFFFFF;
  m.overrides.volSeqOffset = 0xFEDCBA98;
  m.overrides.volSeqLength = 0x00010040;
  Guarded g(k::withSpare(k::build(m)));
  ASSERT_TRUE(g.init());
  EXPECT_EQ(E().moduleInfo.freqSeqStart, 0x80000001u);
  EXPECT_EQ(E().moduleInfo.freqSeqCount, 0xFFFFFFFFu / 64);
  EXPECT_EQ(E().moduleInfo.volSeqStart, 0xFEDCBA98u);
  EXPECT_EQ(E().moduleInfo.volSeqCount, 0x00010040u / 64);
  // The header offsets point far outside the image, yet the open succeeds and every directory
  // entry stays in bounds.
  expectDirectoryInside(g.data(), g.size());
}

TEST(ReadBe, BigEndianThroughTheView) {
  uint8_t bytes[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  E().moduleBytes.setBuffer(bytes, 6);
  // Big-endian: the first byte becomes the high byte of the value.
  EXPECT_EQ(E().readBe16(0), 0x1234);
  EXPECT_EQ(E().readBe16(4), 0x9ABC);
  EXPECT_EQ(E().readBe32(0), 0x12345678u);
  EXPECT_EQ(E().readBe32(2), 0x56789ABCu);
  // Bytes outside the image read 0.
  EXPECT_EQ(E().readBe16(5), 0xBC00);
  EXPECT_EQ(E().readBe32(4), 0x9ABC0000u);
  EXPECT_EQ(E().readBe32(6), 0u);
  // An offset at 2^31 also reads 0 rather than wrapping back into the buffer.
  EXPECT_EQ(E().readBe32(0x80000000u), 0u);
  EXPECT_EQ(E().moduleBytes.fallback, 0);
  // Unbinds the view by hand, because this test does not use the FcInit fixture.
  E().moduleBytes.setBuffer(nullptr, 0);
}

// A one-shot SMOD sample (repeat length 1) starts with a cleared word; any
// other repeat length keeps it. The word is the one at the running offset,
// so an empty one-shot sample clears the first word of the next sample.
TEST_F(FcInit, SmodOneShotSamplesStartWithASilentWord) {
  struct Case {
    uint16_t bytes;
    uint16_t repeatLength;
    bool cleared;
  };
  // The samples lie back to back in case order. Case 3 is empty with repeat length 1, so the word
  // it clears is the first word of case 4, whose own repeat length 4 would not clear it. Case 6
  // holds one word, which is cleared entirely.
  const Case cases[] = {
      {8, 1, true},    {8, 0, false}, {8, 2, false},
      {0, 1, false},   {8, 4, true}, // cleared by the empty sample before it
      {8, 257, false}, {2, 1, true},
  };
  k::ModuleDesc m = smallModule(k::Variant::smod);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each sample is filled with its own value 0x30 + i, so a cleared word reads 0 and an
    // untouched one reads that value.
    m.samples[i].data.assign(cases[i].bytes, int8_t(0x30 + i));
    m.samples[i].repeatLength = cases[i].repeatLength;
  }
  m.trailer.assign(600, 0x55); // room for every repeat region
  k::Layout layout;
  Guarded g(k::withSpare(k::build(m, &layout)));
  ASSERT_TRUE(g.init());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "sample " << i);
    const uint32_t at = layout.sampleOffset[i];
    EXPECT_EQ(E().sampleSlots[i].address, g.data() + at);
    // length counts words: 8 bytes give 4.
    EXPECT_EQ(E().sampleSlots[i].length, cases[i].bytes / 2);
    EXPECT_EQ(E().sampleSlots[i].repeatLength, cases[i].repeatLength);
    if (cases[i].bytes == 0)
      continue;
    const uint8_t value = uint8_t(0x30 + i);
    EXPECT_EQ(g[at], cases[i].cleared ? 0 : value);
    EXPECT_EQ(g[at + 1], cases[i].cleared ? 0 : value);
    // Only the first word is cleared; the third byte keeps its value.
    if (cases[i].bytes > 2) {
      EXPECT_EQ(g[at + 2], value);
    }
  }
  // SMOD samples lie back to back: the word behind the last one-shot sample
  // is not touched.
  EXPECT_EQ(g[layout.waveData], 0x55);
}

// FC14: sample data at 400, samples 0 and 1 of 100 words. Sample 1 starts at
// 602; a one-shot sample 0 clears 600-601 unless 600-603 read "SSMP".
TEST_F(FcInit, Fc14OneShotClearsTheWordBehindTheSample) {
  struct Case {
    const char *name;
    uint16_t repeatLength;
    uint8_t at600[4]; // written before fcInit
    uint8_t expect600[2];
  };
  // Only the exact four bytes SSMP at 600 stop the clear; SSMQ, or the tag starting one byte
  // early, still clears 600-601.
  const Case cases[] = {
      {"one-shot", 1, {0x11, 0x22, 0x33, 0x44}, {0, 0}},
      {"looped", 2, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22}},
      {"no repeat", 0, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22}},
      {"pack tag", 1, {'S', 'S', 'M', 'P'}, {'S', 'S'}},
      {"almost a pack tag", 1, {'S', 'S', 'M', 'Q'}, {0, 0}},
      {"tag shifted", 1, {'S', 'M', 'P', 0}, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    k::ModuleDesc m = smallModule(k::Variant::fc14);
    m.sampleDataAt = 400;
    // 200 bytes starting at 400 end at 599, leaving 600-601 before sample 1 at 602.
    m.samples[0].data = k::squareWave(200, 50);
    m.samples[0].repeatLength = c.repeatLength;
    m.samples[1].data = k::squareWave(200, 60);
    k::Layout layout;
    std::vector<uint8_t> image = k::withSpare(k::build(m, &layout));
    ASSERT_EQ(layout.sampleOffset[1], 602u);
    // Written after building, over the two bytes before sample 1 and its first two bytes.
    std::copy(c.at600, c.at600 + 4, image.begin() + 600);
    Guarded g(image);
    ASSERT_TRUE(g.init());
    EXPECT_EQ(E().sampleSlots[0].address, g.data() + 400);
    EXPECT_EQ(E().sampleSlots[1].address, g.data() + 602);
    EXPECT_EQ(E().sampleSlots[1].length, 100);
    EXPECT_EQ(g[600], c.expect600[0]);
    EXPECT_EQ(g[601], c.expect600[1]);
    // 602-603 belong to sample 1 and are never cleared, so the clear covers exactly two bytes.
    EXPECT_EQ(g[602], c.at600[2]);
    EXPECT_EQ(g[603], c.at600[3]);
    EXPECT_EQ(g[400], 50); // unlike SMOD, the sample's own first word stays
    EXPECT_EQ(g[401], 50);
    EXPECT_EQ(g[599], uint8_t(-50));
  }
}

// An empty FC14 sample takes no bytes and no gap, so its "word behind" is the
// first word of the next sample: a pack there keeps its tag, ordinary sample
// data loses its first word.
TEST_F(FcInit, Fc14EmptyOneShotSampleBeforeAPackOrASample) {
  for (bool pack : {true, false}) {
    SCOPED_TRACE(pack ? "pack" : "sample");
    k::ModuleDesc m = smallModule(k::Variant::fc14);
    m.samples[0].repeatLength = 1; // empty
    if (pack)
      m.samples[1].pack = {{k::squareWave(32)}, {k::sawWave(16)}};
    else
      m.samples[1].data = k::squareWave(32, 40);
    k::Layout layout;
    Guarded g(k::withSpare(k::build(m, &layout)));
    ASSERT_TRUE(g.init());
    const uint32_t at = layout.sampleOffset[1];
    // The empty sample has the same offset as sample 1, so its one-shot clear lands on sample 1's
    // first word.
    ASSERT_EQ(layout.sampleOffset[0], at);
    EXPECT_EQ(E().sampleSlots[0].address, g.data() + at);
    EXPECT_EQ(E().sampleSlots[0].length, 0);
    EXPECT_EQ(E().sampleSlots[1].address, g.data() + at);
    if (pack) {
      EXPECT_EQ(std::string(g.data() + at, g.data() + at + 4), "SSMP");
    } else {
      EXPECT_EQ(g[at], 0);
      EXPECT_EQ(g[at + 1], 0);
      EXPECT_EQ(g[at + 2], 40);
    }
  }
}

// --- Waveform directory --------------------------------------------------------

TEST_F(FcInit, SmodWaveformEntriesUseTheBuiltInSet) {
  // Fill the directory first, so that the empty SMOD entries must be cleared.
  {
    // An FC14 module with 80 waveforms fills the slots up to 89. Its Guarded image is released
    // when this block ends, and the SMOD open below binds the views again.
    k::ModuleDesc f = smallModule(k::Variant::fc14);
    f.waveforms.assign(80, k::squareWave(8));
    Guarded g(k::withSpare(k::build(f)));
    ASSERT_TRUE(g.init());
    ASSERT_NE(E().sampleSlots[89].address, nullptr);
  }
  Guarded g(k::withSpare(k::build(smallModule(k::Variant::smod))));
  ASSERT_TRUE(g.init());
  // Slots 10-56 map to built-in entries 0-46, each repeating over its whole waveform.
  for (uint32_t n = 10; n < 57; ++n) {
    SCOPED_TRACE(n);
    const smodWaveformEntry &e = smodWaveformDirectory[n - 10];
    EXPECT_EQ(E().sampleSlots[n].address, builtinStart() + e.offset);
    EXPECT_EQ(E().sampleSlots[n].length, e.length);
    EXPECT_EQ(E().sampleSlots[n].repeatOffset, 0);
    EXPECT_EQ(E().sampleSlots[n].repeatLength, e.length);
  }
  EXPECT_EQ(E().sampleSlots[10].address, builtinStart());
  // Slot 42 is entry 32 and slot 56 is entry 46, the last, whose offsets the built-in tests also
  // pin.
  EXPECT_EQ(E().sampleSlots[42].address, builtinStart() + 1024);
  EXPECT_EQ(E().sampleSlots[56].address, builtinStart() + 1296);
  EXPECT_EQ(E().sampleSlots[56].length, 24);
  for (uint32_t n = 57; n < 90; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(E().sampleSlots[n].address, nullptr);
    EXPECT_EQ(E().sampleSlots[n].length, 0);
    EXPECT_EQ(E().sampleSlots[n].repeatOffset, 0);
    EXPECT_EQ(E().sampleSlots[n].repeatLength, 0);
  }
  expectDirectoryInside(g.data(), g.size());
}

TEST_F(FcInit, Fc14WaveformEntriesFollowTheLengthBytes) {
  k::ModuleDesc m = smallModule(k::Variant::fc14);
  m.waveforms = {k::squareWave(32), {}, k::sawWave(16), k::sineWave(510)};
  k::Layout layout;
  Guarded g(k::withSpare(k::build(m, &layout)));
  ASSERT_TRUE(g.init());
  // The words are the waveform byte counts halved: 32, 0, 16 and 510 bytes give 16, 0, 8 and 255.
  const uint16_t words[4] = {16, 0, 8, 255};
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(E().sampleSlots[10 + n].address, g.data() + layout.waveOffset[n]);
    EXPECT_EQ(E().sampleSlots[10 + n].length, words[n]);
    EXPECT_EQ(E().sampleSlots[10 + n].repeatOffset, 0);
    EXPECT_EQ(E().sampleSlots[10 + n].repeatLength, words[n]);
  }
  // The empty waveform sits at the address of the next one.
  EXPECT_EQ(E().sampleSlots[11].address, E().sampleSlots[12].address);
  // Slot 12 lies 32 bytes past slot 10 because slot 11 takes no bytes.
  EXPECT_EQ(E().sampleSlots[12].address, E().sampleSlots[10].address + 32);
  // Waveforms 4-79 are empty and sit where the waveform data ends.
  const uint8_t *end = E().sampleSlots[13].address + 510;
  for (uint32_t n = 14; n < 90; ++n) {
    EXPECT_EQ(E().sampleSlots[n].address, end) << n;
    EXPECT_EQ(E().sampleSlots[n].length, 0) << n;
  }
  expectDirectoryInside(g.data(), g.size());
}

// --- Regions outside the image -------------------------------------------------

TEST(ImageRegion, CutsRegionsToTheImage) {
  std::vector<uint8_t> image(100);
  E().moduleBytes.setBuffer(image.data(), 100);
  struct Case {
    uint32_t offset;
    uint16_t length, repeatOffset, repeatLength;
    bool silent;
    uint16_t wantLength, wantRepeatOffset, wantRepeatLength;
  };
  // Lengths count words, and room counts bytes from the offset to the end of the 100-byte image.
  // For {50, 30, 40, 10}, 50 bytes of room give 25 words; the repeat starts at 90 with 10 bytes of
  // room, giving 5 words. With offset 51 the rooms are 49 and 9 bytes, rounded down to 24 and 4
  // words. A repeat starting at or past the end is zeroed.
  const Case cases[] = {
      {0, 10, 4, 3, false, 10, 4, 3},                // inside: unchanged
      {80, 10, 0, 10, false, 10, 0, 10},             // ends exactly at the end
      {0, 0, 99, 0, false, 0, 99, 0},                // one byte at 99
      {90, 10, 0, 10, false, 5, 0, 5},               // cut
      {99, 4, 0, 4, false, 0, 0, 0},                 // one byte of room
      {50, 10, 60, 2, false, 10, 0, 0},              // repeat starts past the end
      {50, 10, 50, 2, false, 10, 0, 0},              // repeat starts at the end
      {50, 30, 40, 10, false, 25, 40, 5},            // both cut
      {51, 30, 40, 10, false, 24, 40, 4},            // odd room rounds down
      {50, 0xFFFF, 0xFFFF, 0xFFFF, false, 25, 0, 0}, // no 16-bit wrap
      {100, 1, 0, 1, true, 0, 0, 0},                 // starts at the end
      {0x80000000u, 1, 0, 1, true, 0, 0, 0},
      {0xFFFFFFFFu, 0xFFFF, 0, 0xFFFF, true, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.offset << " " << c.length << " " << c.repeatOffset << " " << c.repeatLength);
    const sampleSlot s = E().imageRegion(c.offset, c.length, c.repeatOffset, c.repeatLength);
    // A cut region keeps its own address; only a start at or past the image end switches to
    // silentRegion.
    EXPECT_EQ(s.address, c.silent ? silentRegion : image.data() + c.offset);
    EXPECT_EQ(s.length, c.wantLength);
    EXPECT_EQ(s.repeatOffset, c.wantRepeatOffset);
    EXPECT_EQ(s.repeatLength, c.wantRepeatLength);
  }
  E().moduleBytes.setBuffer(nullptr, 0);
  // With no image bound, any region is silent.
  EXPECT_EQ(E().imageRegion(0, 1, 0, 1).address, silentRegion);
}

// Modules whose offsets or lengths reach past the image end: every entry of
// the directory stays inside the image (or is silentRegion), the image is
// never written outside, and the zeros written past the end leave the
// stand-by byte at 0.
TEST_F(FcInit, RegionsPastTheEndStayInsideTheImage) {
  struct Case {
    const char *name;
    k::Variant variant;
    void (*craft)(k::ModuleDesc &);
  };
  // Each case pushes one offset or length past the end. Here Guarded wraps k::build's output as it
  // stands, without the k::withSpare step other tests use.
  const Case cases[] = {
      {"sample length past the end", k::Variant::fc14,
       [](k::ModuleDesc &m) {
         m.samples[0].data = k::squareWave(16);
         m.samples[0].lengthOverride = 60000;
         m.samples[0].repeatLength = 1;
       }},
      {"smod sample length past the end", k::Variant::smod,
       [](k::ModuleDesc &m) {
         m.samples[2].data = k::squareWave(16);
         m.samples[2].lengthOverride = 0xFFFF;
         m.samples[2].repeatOffset = 0xFFFE;
         m.samples[2].repeatLength = 0xFFFF;
         m.samples[3].data = k::squareWave(16);
         m.samples[3].repeatLength = 1;
       }},
      {"sample data offset past the end", k::Variant::smod,
       [](k::ModuleDesc &m) {
         m.samples[0].data = k::squareWave(16);
         m.samples[0].repeatLength = 1;
         m.overrides.sampleDataOffset = 0x00100000;
       }},
      {"sample data offset wraps", k::Variant::fc14,
       [](k::ModuleDesc &m) {
         m.samples[0].data = k::squareWave(16);
         m.samples[0].lengthOverride = 0x10;
         m.samples[0].repeatLength = 1;
         m.samples[1].data = k::squareWave(16);
         // Adding sample offsets to 0xFFFFFFF0 overflows 32 bits, so a sum that wraps would land
         // back near the image start; the directory must still stay in bounds.
         m.overrides.sampleDataOffset = 0xFFFFFFF0u;
       }},
      {"waveform data offset past the end", k::Variant::fc14,
       [](k::ModuleDesc &m) {
         m.waveforms = {k::squareWave(32), k::sawWave(32)};
         m.overrides.waveDataOffset = 0x7FFFFFF0;
       }},
      {"waveform lengths past the end", k::Variant::fc14,
       [](k::ModuleDesc &m) {
         m.waveforms = {k::squareWave(32)};
         for (auto &w : m.overrides.waveLengths)
           w = 255;
       }},
      {"repeat offset past the end", k::Variant::fc14,
       [](k::ModuleDesc &m) {
         m.samples[4].data = k::squareWave(64);
         m.samples[4].repeatOffset = 40000;
         m.samples[4].repeatLength = 8;
       }},
      {"repeat length past the end", k::Variant::smod,
       [](k::ModuleDesc &m) {
         m.samples[9].data = k::squareWave(64);
         m.samples[9].repeatOffset = 32;
         m.samples[9].repeatLength = 30000;
       }},
      {"every sample one-shot and long", k::Variant::fc14,
       [](k::ModuleDesc &m) {
         // Every sample is one-shot with an overlong length, so every first-word clear and every
         // cut happens in one image.
         for (k::Sample &s : m.samples) {
           s.data = k::squareWave(4);
           s.lengthOverride = 0x8000;
           s.repeatLength = 1;
         }
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    k::ModuleDesc m = smallModule(c.variant);
    c.craft(m);
    Guarded g(k::build(m));
    ASSERT_TRUE(g.init());
    expectDirectoryInside(g.data(), g.size());
    EXPECT_EQ(E().moduleBytes.fallback, 0);
  }
}

TEST_F(FcInit, RegionsAreCutNotRefused) {
  k::ModuleDesc m = smallModule(k::Variant::fc14);
  m.samples[0].data = k::squareWave(16);
  m.samples[0].lengthOverride = 1000;
  m.samples[0].repeatOffset = 4;
  m.samples[0].repeatLength = 1000;
  m.waveforms = {k::squareWave(32)};
  m.overrides.waveLengths[1] = 200; // waveform 1 would run past the end
  k::Layout layout;
  Guarded g(k::build(m, &layout));
  ASSERT_TRUE(g.init());
  const uint32_t s0 = layout.sampleOffset[0];
  EXPECT_EQ(E().sampleSlots[0].address, g.data() + s0);
  // The length is cut to the whole words between the sample and the image end; the repeat, 4 bytes
  // further on, is cut to the words left after that point.
  EXPECT_EQ(E().sampleSlots[0].length, (g.size() - s0) / 2);
  EXPECT_EQ(E().sampleSlots[0].repeatOffset, 4);
  EXPECT_EQ(E().sampleSlots[0].repeatLength, (g.size() - s0 - 4) / 2);
  // Waveform 0 ends at the image end; waveform 1 starts there.
  EXPECT_EQ(E().sampleSlots[10].length, 16);
  // Waveform 1 starts exactly at the image end, so it becomes silentRegion with length 0 rather
  // than a cut region.
  EXPECT_EQ(E().sampleSlots[11].address, silentRegion);
  EXPECT_EQ(E().sampleSlots[11].length, 0);
}

// --- Built-in waveform set -----------------------------------------------------

// The set as its rules describe it, built independently of the table.
std::vector<std::vector<uint8_t>> describedWaveforms() {
  // Entries 0-15 start from w0 and copy the first n bytes of run over bytes 16 onward. Entries
  // 16-29 are 32-byte pulses with n bytes of 0x81, and 30-31 use n bytes of 0x80. Entries 32-38
  // are 16-byte pulses with 40 - n low bytes, 8 down to 2. Entry 39 repeats 38, and 46 is 40
  // followed by 41.
  const std::vector<uint8_t> w0 = {0xc0, 0xc0, 0xd0, 0xd8, 0xe0, 0xe8, 0xf0, 0xf8, 0x00, 0xf8, 0xf0,
                                   0xe8, 0xe0, 0xd8, 0xd0, 0xc8, 0x3f, 0x37, 0x2f, 0x27, 0x1f, 0x17,
                                   0x0f, 0x07, 0xff, 0x07, 0x0f, 0x17, 0x1f, 0x27, 0x2f, 0x37};
  const uint8_t run[15] = {0xc0, 0xb8, 0xb0, 0xa8, 0xa0, 0x98, 0x90, 0x88,
                           0x80, 0x88, 0x90, 0x98, 0xa0, 0xa8, 0xb0};
  std::vector<std::vector<uint8_t>> w;
  for (int n = 0; n < 16; ++n) {
    std::vector<uint8_t> v = w0;
    std::copy(run, run + n, v.begin() + 16);
    w.push_back(v);
  }
  // Fills total bytes with 0x7f, then overwrites the first low bytes with lowByte.
  auto pulse = [](int low, uint8_t lowByte, int total) {
    std::vector<uint8_t> v(total, 0x7f);
    std::fill(v.begin(), v.begin() + low, lowByte);
    return v;
  };
  for (int n = 16; n < 30; ++n)
    w.push_back(pulse(n, 0x81, 32));
  for (int n = 30; n < 32; ++n)
    w.push_back(pulse(n, 0x80, 32));
  for (int n = 32; n < 39; ++n)
    w.push_back(pulse(40 - n, 0x80, 16));
  w.push_back(w[38]);
  // w40 is 0x80 twice, then 0x80 + 8 * i for i = 2 to 30, wrapping past 0xff, then 0x7f: 32 bytes
  // in all. w41 uses steps of 16 up to i = 15: 16 bytes.
  std::vector<uint8_t> w40 = {0x80, 0x80}, w41 = {0x80, 0x80};
  for (int i = 2; i <= 30; ++i)
    w40.push_back(uint8_t(0x80 + 8 * i));
  w40.push_back(0x7f);
  for (int i = 2; i <= 15; ++i)
    w41.push_back(uint8_t(0x80 + 16 * i));
  w.push_back(w40);
  w.push_back(w41);
  w.push_back({0x45, 0x45, 0x79, 0x7d, 0x7a, 0x77, 0x70, 0x66, 0x61, 0x58, 0x53,
               0x4d, 0x2c, 0x20, 0x18, 0x12, 0x04, 0xdb, 0xd3, 0xcd, 0xc6, 0xbc,
               0xb5, 0xae, 0xa8, 0xa3, 0x9d, 0x99, 0x93, 0x8e, 0x8b, 0x8a});
  w.push_back({0x45, 0x45, 0x79, 0x7d, 0x7a, 0x77, 0x70, 0x66, 0x5b, 0x4b, 0x43,
               0x37, 0x2c, 0x20, 0x18, 0x12, 0x04, 0xf8, 0xe8, 0xdb, 0xcf, 0xc6,
               0xbe, 0xb0, 0xa8, 0xa4, 0x9e, 0x9a, 0x95, 0x94, 0x8d, 0x83});
  const std::vector<uint8_t> w44 = {0x00, 0x00, 0x40, 0x60, 0x7f, 0x60, 0x40, 0x20,
                                    0x00, 0xe0, 0xc0, 0xa0, 0x80, 0xa0, 0xc0, 0xe0};
  w.push_back(w44);
  w.push_back(w44);
  std::vector<uint8_t> w46 = w40;
  w46.insert(w46.end(), w41.begin(), w41.end());
  w.push_back(w46);
  return w;
}

std::vector<uint8_t> builtin(uint32_t n) {
  const smodWaveformEntry &e = smodWaveformDirectory[n];
  // Copies 2 * length bytes from the entry's offset, since length counts words.
  return std::vector<uint8_t>(builtinStart() + e.offset, builtinStart() + e.offset + 2 * e.length);
}

TEST(SmodWaveforms, DirectoryAndBytesFollowTheRules) {
  const auto described = describedWaveforms();
  ASSERT_EQ(described.size(), 47u);
  // offset adds up the byte sizes, which checks that the entries are packed back to back from 0
  // with no gaps.
  uint32_t offset = 0;
  for (uint32_t n = 0; n < 47; ++n) {
    SCOPED_TRACE(n);
    const smodWaveformEntry &e = smodWaveformDirectory[n];
    EXPECT_EQ(e.offset, offset);
    EXPECT_EQ(2u * e.length, described[n].size());
    EXPECT_EQ(e.repeatOffset, 0);
    EXPECT_EQ(e.repeatLength, e.length);
    EXPECT_EQ(builtin(n), described[n]);
    offset += 2 * e.length;
  }
  EXPECT_EQ(offset, smodWaveformBytes);
  // The 47 waveforms together take 1344 bytes.
  EXPECT_EQ(smodWaveformBytes, 1344u);
}

TEST(SmodWaveforms, SpotChecks) {
  using B = std::vector<uint8_t>;
  // Literal values, checked apart from describedWaveforms, so a mistake shared by the rules and
  // the table still shows.
  EXPECT_EQ(builtin(0), (B{0xc0, 0xc0, 0xd0, 0xd8, 0xe0, 0xe8, 0xf0, 0xf8, 0x00, 0xf8, 0xf0,
                           0xe8, 0xe0, 0xd8, 0xd0, 0xc8, 0x3f, 0x37, 0x2f, 0x27, 0x1f, 0x17,
                           0x0f, 0x07, 0xff, 0x07, 0x0f, 0x17, 0x1f, 0x27, 0x2f, 0x37}));
  const B w1 = builtin(1), w15 = builtin(15);
  // Waveform 1 has one byte of run at 16 (0xc0 where w0 has 0x3f), while bytes 15, 17 and 18 keep
  // w0's values.
  EXPECT_EQ(B(w1.begin() + 15, w1.begin() + 19), (B{0xc8, 0xc0, 0x37, 0x2f}));
  // Waveform 15 takes 15 bytes of run over 16-30, so byte 24 is run[8], 0x80, and byte 31 keeps
  // w0's 0x37.
  EXPECT_EQ(B(w15.end() - 3, w15.end()), (B{0xa8, 0xb0, 0x37}));
  EXPECT_EQ(w15[24], 0x80);
  B w16(16, 0x81);
  w16.resize(32, 0x7f);
  EXPECT_EQ(builtin(16), w16);
  B w30(30, 0x80);
  w30.resize(32, 0x7f);
  EXPECT_EQ(builtin(30), w30);
  B w32(8, 0x80);
  w32.resize(16, 0x7f);
  EXPECT_EQ(builtin(32), w32);
  EXPECT_EQ(builtin(38), builtin(39));
  EXPECT_EQ(builtin(38)[1], 0x80);
  EXPECT_EQ(builtin(38)[2], 0x7f);
  const B w40 = builtin(40), w41 = builtin(41);
  EXPECT_EQ(B(w40.begin(), w40.begin() + 5), (B{0x80, 0x80, 0x90, 0x98, 0xa0}));
  EXPECT_EQ(B(w40.end() - 3, w40.end()), (B{0x68, 0x70, 0x7f}));
  EXPECT_EQ(B(w41.begin(), w41.begin() + 4), (B{0x80, 0x80, 0xa0, 0xb0}));
  EXPECT_EQ(B(w41.end() - 2, w41.end()), (B{0x60, 0x70}));
  EXPECT_EQ(builtin(44), (B{0x00, 0x00, 0x40, 0x60, 0x7f, 0x60, 0x40, 0x20, 0x00, 0xe0, 0xc0, 0xa0,
                            0x80, 0xa0, 0xc0, 0xe0}));
  EXPECT_EQ(builtin(44), builtin(45));
  B w46 = w40;
  w46.insert(w46.end(), w41.begin(), w41.end());
  EXPECT_EQ(builtin(46), w46);
  // Entry 46 has its own bytes after the others rather than sharing entry 40's offset.
  EXPECT_NE(smodWaveformDirectory[46].offset, smodWaveformDirectory[40].offset);
  EXPECT_EQ(smodWaveformDirectory[32].offset, 1024);
  EXPECT_EQ(smodWaveformDirectory[46].offset, 1296);
  EXPECT_EQ(smodWaveformData[0], int8_t(-64));
}

} // namespace
} // namespace fcreplay
