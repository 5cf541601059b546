/*
 * Checks the module builder used by the tests. build lays out a description's sections in a fixed
 * order, writes header offsets and lengths that match the returned Layout, and encodes track
 * steps, patterns, sequences, samples, a sample pack and FC14 waveforms byte for byte. Further
 * tests place the sample data by hand, override header fields, pad an image with withSpare, and
 * parse note names. richModule supplies one description for both variants that includes each kind
 * of content, with waveforms only for FC14.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/moduleBuilder.h"

namespace fcreplay {
namespace {

namespace k = kit;

// The header's offsets, lengths and pack fields are big-endian, so they are read back byte by
// byte, most significant byte first.
uint32_t be32(const std::vector<uint8_t> &img, uint32_t at) {
  return uint32_t(img[at]) << 24 | uint32_t(img[at + 1]) << 16 | uint32_t(img[at + 2]) << 8 |
         img[at + 3];
}
uint16_t be16(const std::vector<uint8_t> &img, uint32_t at) {
  return uint16_t(img[at] << 8 | img[at + 1]);
}

// Two track steps and two patterns, where the second pattern fills only its first row. Two
// frequency sequences, one volume sequence, two plain samples with an empty one between them, and
// a two-entry pack in sample 3.
k::ModuleDesc richModule(k::Variant variant) {
  k::ModuleDesc m;
  m.variant = variant;
  m.steps = {{{{{0, 2, -3}, {1, 0, 0}, {0, -12, 1}, {1, 0, 0}}}, 6},
             {{{{1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}}}, 0}};
  m.patterns = {k::Pattern{{k::note("C-2"), 0x41}, {}, {0x80, 0x83}},
                k::Pattern{{k::note("A#3"), 1}}};
  m.freqSeqs = {{0xE2, 10, 0xE1}, {0x0C, 0xE1}};
  m.volSeqs = {{.speed = 2,
                .freqSeq = 1,
                .vibSpeed = 3,
                .vibDepth = 4,
                .vibDelay = 5,
                .data = {64, 32, 0xE1}}};
  m.samples[0].data = k::squareWave(10, 33);
  m.samples[0].repeatLength = 1;
  m.samples[2].data = {1, 2, 3}; // padded to 4 bytes
  m.samples[2].repeatOffset = 2;
  m.samples[2].repeatLength = 1;
  m.samples[3].pack = {{k::sawWave(8), 2, 3}, {{5, 6}, 0, 1}};
  if (variant == k::Variant::fc14)
    m.waveforms = {k::squareWave(32), {}, k::sawWave(6)};
  m.trailer = {0xAB, 0xCD};
  return m;
}

TEST(Builder, LayoutMatchesTheHeaderAndTheBytes) {
  for (k::Variant v : {k::Variant::smod, k::Variant::fc14}) {
    const bool fc14 = v == k::Variant::fc14;
    SCOPED_TRACE(fc14 ? "FC14" : "SMOD");
    const k::ModuleDesc m = richModule(v);
    k::Layout l;
    const std::vector<uint8_t> img = k::build(m, &l);

    EXPECT_EQ(std::string(img.begin(), img.begin() + 4), fc14 ? "FC14" : "SMOD");
    EXPECT_EQ(l.end, img.size());
    // The FC14 header is 80 bytes longer than the SMOD header. Those bytes, starting at offset
    // 100, hold one length per waveform (see the fc14 block below), so the track table starts at
    // 180 instead of 100.
    EXPECT_EQ(l.trackTable, fc14 ? 180u : 100u);
    // Offset and length pairs: 26 bytes of track table for two steps of 13 bytes, 128 for two
    // 64-byte patterns, 128 for two 64-byte frequency sequences, and 64 for the one volume
    // sequence.
    EXPECT_EQ(be32(img, 4), 26u);
    EXPECT_EQ(be32(img, 8), l.patterns);
    EXPECT_EQ(be32(img, 12), 128u);
    EXPECT_EQ(be32(img, 16), l.freqSeqs);
    EXPECT_EQ(be32(img, 20), 128u);
    EXPECT_EQ(be32(img, 24), l.volSeqs);
    EXPECT_EQ(be32(img, 28), 64u);
    EXPECT_EQ(be32(img, 32), l.sampleData);
    // SMOD has no waveforms, so the offset slot for wave data holds 0.
    EXPECT_EQ(be32(img, 36), fc14 ? l.waveData : 0u);

    // Sections in order, each where the layout says.
    EXPECT_EQ(l.patterns, l.trackTable + 26);
    EXPECT_EQ(l.freqSeqs, l.patterns + 128);
    EXPECT_EQ(l.volSeqs, l.freqSeqs + 128);
    EXPECT_EQ(l.sampleData, l.volSeqs + 64);
    // Each channel contributes three bytes, with negative values stored in two's complement (-3
    // gives 0xFD and -12 gives 0xF4), and the step's final value 6 ends it: 4×3+1 = 13 bytes.
    const std::vector<uint8_t> step0 = {0, 2, 0xFD, 1, 0, 0, 0, 0xF4, 1, 1, 0, 0, 6};
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + l.trackTable, img.begin() + l.trackTable + 13),
              step0);
    // Note numbers count 12 per octave from C-0 = 0, so C-2 is 24 and A#3 is 36+10 = 46.
    EXPECT_EQ(img[l.patterns], 24); // C-2
    EXPECT_EQ(img[l.patterns + 1], 0x41);
    EXPECT_EQ(img[l.patterns + 4], 0x80);
    // A pattern row is two bytes. Row 1 is empty, so its bytes are 0, and the 0x80 at +4 is row 2.
    // Rows with no entry are written as zeros up to the 64-byte pattern size.
    EXPECT_EQ(img[l.patterns + 63], 0);  // missing rows are empty
    EXPECT_EQ(img[l.patterns + 64], 46); // A#3
    EXPECT_EQ(img[l.freqSeqs + 1], 10);
    EXPECT_EQ(img[l.freqSeqs + 3], 0xE1); // padded with 0xE1
    EXPECT_EQ(img[l.freqSeqs + 64], 0x0C);
    // Five header bytes (speed, frequency sequence, vibrato speed, depth and delay) come first,
    // then the data, padded with 0xE1 like the frequency sequences.
    const std::vector<uint8_t> volHead = {2, 1, 3, 4, 5, 64, 32, 0xE1, 0xE1};
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + l.volSeqs, img.begin() + l.volSeqs + 9), volHead);

    // Samples and their descriptors; FC14 puts a spare word behind each
    // non-empty sample.
    const uint32_t gap = fc14 ? 2 : 0;
    EXPECT_EQ(l.sampleOffset[0], l.sampleData);
    // Sample 0 is a 10-byte square wave, so sample 1 starts 10 bytes later, plus FC14's spare
    // word.
    EXPECT_EQ(l.sampleOffset[1], l.sampleData + 10 + gap);
    EXPECT_EQ(l.sampleOffset[2], l.sampleOffset[1]); // sample 1 is empty
    EXPECT_EQ(l.sampleOffset[3], l.sampleOffset[2] + 4 + gap);
    EXPECT_EQ(img[l.sampleOffset[0]], 33);
    // The square wave runs from +33 in its first byte to -33 in its last.
    EXPECT_EQ(img[l.sampleOffset[0] + 9], uint8_t(-33));
    EXPECT_EQ(img[l.sampleOffset[2] + 2], 3);
    EXPECT_EQ(img[l.sampleOffset[2] + 3], 0);
    // Descriptors are 6 bytes each, starting at header offset 40: length, repeat offset and repeat
    // length, the lengths counted in words. Sample 0's 10 bytes give length 5. Sample 2, padded to
    // 4 bytes, gives length 2 at 52.
    EXPECT_EQ(be16(img, 40), 5);
    EXPECT_EQ(be16(img, 44), 1);
    EXPECT_EQ(be16(img, 46), 0); // sample 1: length 0
    EXPECT_EQ(be16(img, 52), 2);
    EXPECT_EQ(be16(img, 54), 2);
    EXPECT_EQ(be16(img, 56), 1);

    // The pack: tag, entries (offset into the data area, length, repeat),
    // then the data area.
    const uint32_t p = l.sampleOffset[3];
    // Pack entries are 16 bytes apart, and the data area starts 324 bytes in, that is the 4-byte
    // tag plus 20 entry slots. The second entry's offset 8 follows the first entry's 8 bytes of
    // saw wave, and its byte 5 sits at 324+8.
    EXPECT_EQ(std::string(img.begin() + p, img.begin() + p + 4), "SSMP");
    EXPECT_EQ(be32(img, p + 4), 0u);
    EXPECT_EQ(be16(img, p + 8), 4);
    EXPECT_EQ(be16(img, p + 10), 2);
    EXPECT_EQ(be16(img, p + 12), 3);
    EXPECT_EQ(be32(img, p + 20), 8u);
    EXPECT_EQ(be16(img, p + 24), 1);
    EXPECT_EQ(img[p + 324 + 8], 5);
    const uint32_t packBytes = 324 + 10;
    // The descriptor for sample 3 gives the whole pack's length in words: (324+10)/2 = 167.
    EXPECT_EQ(be16(img, 58), packBytes / 2);
    EXPECT_EQ(l.sampleOffset[4], p + packBytes + gap);
    for (uint32_t i = 5; i < 10; ++i)
      EXPECT_EQ(l.sampleOffset[i], l.sampleOffset[4]);
    // Samples 4 to 9 are empty, so they, and the wave data, all begin where the pack ends.
    EXPECT_EQ(l.waveData, l.sampleOffset[4]);

    if (fc14) {
      // FC14 waveform lengths are one byte each, in words: the 32-byte square gives 16, the empty
      // one 0, the 6-byte saw 3.
      EXPECT_EQ(img[100], 16);
      EXPECT_EQ(img[101], 0);
      EXPECT_EQ(img[102], 3);
      EXPECT_EQ(img[103], 0);
      EXPECT_EQ(l.waveOffset[0], l.waveData);
      EXPECT_EQ(l.waveOffset[1], l.waveData + 32);
      EXPECT_EQ(l.waveOffset[2], l.waveData + 32);
      // Unused waveform slots point just past the last waveform: 32+0+6 = 38 bytes into the wave
      // data.
      EXPECT_EQ(l.waveOffset[79], l.waveData + 38);
      EXPECT_EQ(img[l.waveOffset[2]], 0x80);
    }
    EXPECT_EQ(img[img.size() - 2], 0xAB);
    EXPECT_EQ(img[img.size() - 1], 0xCD);
  }
}

TEST(Builder, OverridesAndPlacement) {
  k::ModuleDesc m = richModule(k::Variant::fc14);
  // sampleDataAt moves the sample data to offset 1000. The bytes between the sequences and that
  // point are zeros, as the check on byte 999 shows.
  m.sampleDataAt = 1000;
  // Overrides change only the header bytes: the layout and the sample data stay at 1000, while the
  // header field reads 0x01020304.
  m.overrides.sampleDataOffset = 0x01020304;
  m.overrides.waveLengths[5] = 9;
  m.samples[1].lengthOverride = 0x7777;
  k::Layout l;
  const std::vector<uint8_t> img = k::build(m, &l);
  EXPECT_EQ(l.sampleData, 1000u);
  EXPECT_EQ(l.sampleOffset[0], 1000u);
  EXPECT_EQ(img[999], 0);
  EXPECT_EQ(be32(img, 32), 0x01020304u);
  // Waveform 5's length byte lives at header offset 100+5.
  EXPECT_EQ(img[105], 9);
  EXPECT_EQ(be16(img, 46), 0x7777);

  // A placement that would overlap the sequences is rejected with invalid_argument rather than
  // being moved.
  m.sampleDataAt = 10; // before the end of the sequences
  EXPECT_THROW(k::build(m), std::invalid_argument);
}

TEST(Builder, WithSpareAddsEightZeroBytes) {
  const std::vector<uint8_t> img = k::build(richModule(k::Variant::smod));
  const std::vector<uint8_t> spare = k::withSpare(img);
  ASSERT_EQ(spare.size(), img.size() + 8);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), spare.begin()));
  for (size_t i = img.size(); i < spare.size(); ++i)
    EXPECT_EQ(spare[i], 0);
}

// Names are a capital letter, '-' or '#', and one digit. B-9 is 9×12+11 = 119. An unknown letter,
// lowercase, a missing octave, a two-digit octave or a non-digit octave all throw.
TEST(Builder, NoteNames) {
  EXPECT_EQ(k::note("C-0"), 0);
  EXPECT_EQ(k::note("C-1"), 12);
  EXPECT_EQ(k::note("F#2"), 30);
  EXPECT_EQ(k::note("B-9"), 119);
  for (const char *bad : {"H-1", "C-", "C-10", "c-1", "C#x"})
    EXPECT_THROW(k::note(bad), std::invalid_argument) << bad;
}

} // namespace
} // namespace fcreplay
