// The module text form keeps every byte: --dump then --build gives back the
// module exactly, for the demo songs, for builder modules that use every
// command and every kind of pattern row, for the fuzz corpus and for damaged
// modules (truncated, overlapping, oddly placed sections).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "corpusModules.h"
#include "kit/moduleBuilder.h"
#include "text/moduleText.h"
#include "textFuzzTarget.h"

namespace fs = std::filesystem;
using namespace fcreplay;
using kit::note;

namespace {

std::vector<uint8_t> readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

uint32_t headerSize(const std::vector<uint8_t> &bytes) { return bytes[0] == 'F' ? 180 : 100; }

// Dumps and builds again; the bytes must come back. `structured`: the dump
// must show the module's sections (and not fall back to one raw block).
void expectRoundTrip(const std::vector<uint8_t> &bytes, bool structured = true) {
  ASSERT_TRUE(text::isModule(bytes));
  const std::string dumped = text::dumpModule(bytes);
  const text::BuildResult built = text::buildModule(dumped);
  ASSERT_TRUE(built.ok) << text::describe(built.error) << "\n" << dumped.substr(0, 4000);
  ASSERT_EQ(built.bytes.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(built.bytes[i], bytes[i]) << "first difference at byte " << i;
  // Every module long enough to hold its header has its track table shown
  // as such; the fallback form has none.
  if (bytes.size() >= headerSize(bytes)) {
    EXPECT_NE(dumped.find("\ntracks"), std::string::npos) << "fell back to raw bytes";
  }
  if (structured) {
    EXPECT_EQ(dumped.find("\nraw"), std::string::npos) << dumped.substr(0, 4000);
    EXPECT_EQ(dumped.find("\nheader"), std::string::npos) << dumped.substr(0, 4000);
  }
}

TEST(TextRoundTrip, DemoSongs) {
  const fs::path dir = fs::path(FCREPLAY_SOURCE_DIR) / "examples/music";
  int songs = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".fc" && ext != ".smod")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++songs;
    const std::vector<uint8_t> bytes = readFile(entry.path());
    expectRoundTrip(bytes, false);
    // The demo songs hold no bytes that their sections do not explain but
    // the 8 spare bytes at their end.
    const std::string dumped = text::dumpModule(bytes);
    EXPECT_EQ(dumped.find("\nheader"), std::string::npos);
    EXPECT_NE(dumped.find("\npatterns"), std::string::npos);
    EXPECT_NE(dumped.find("\nfreqseqs"), std::string::npos);
    EXPECT_NE(dumped.find("\nvolseqs"), std::string::npos);
  }
  EXPECT_GE(songs, 2);
}

TEST(TextRoundTrip, FuzzCorpusAndRegressions) {
  for (const auto &[name, desc] : fuzz::corpusModules()) {
    SCOPED_TRACE(name);
    expectRoundTrip(kit::build(desc));
  }
  for (const auto &entry :
       fs::directory_iterator(fs::path(FCREPLAY_SOURCE_DIR) / "fuzz/regressions")) {
    const std::vector<uint8_t> bytes = readFile(entry.path());
    if (!text::isModule(bytes))
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    expectRoundTrip(bytes, false);
  }
}

// Every frequency sequence command, every volume sequence command, fixed
// notes and command bytes where they are read as transposes, commands cut
// off by the end of the block, sequences without an end.
std::vector<std::vector<uint8_t>> everyFreqSeq() {
  std::vector<std::vector<uint8_t>> seqs = {
      {0xE2, 10, 5, 12, 0x7F, 0, 0xE0, 2},
      {0xE2, 10, 0xE1},                            // the E1 is a fixed note
      {0xE4, 11, 0xE0, 0xE3, 3, 5, 0xE8, 4, 0xE1}, // E0 read as a transpose
      {0xE9, 2, 1, 0xEA, 0xEA, 0xFE, 10, 0xE7, 0xE7, 1},
      {0x80, 0xE5, 0xE6, 0xEB, 0xFF, 0xDF, 0xE8, 0, 7, 0xE0, 70},
      {0xE7, 200},
      {0xE1, 0, 0, 0, 0xE1, 0xE1, 5}, // bytes after the end
  };
  std::vector<uint8_t> full(64, 7); // no end at all
  seqs.push_back(full);
  full[62] = 0xE2; // its transpose would be the next sequence's first byte
  full[63] = 12;
  seqs.push_back(full);
  full[62] = 0xE9; // arguments past the block
  full[63] = 0xE3;
  seqs.push_back(full);
  full[63] = 0xEA;
  seqs.push_back(full);
  std::vector<uint8_t> zeros(64, 0); // ends in zeros, not end commands
  zeros[3] = 0xE1;
  seqs.push_back(zeros);
  return seqs;
}

std::vector<kit::VolumeSequence> everyVolSeq() {
  std::vector<kit::VolumeSequence> seqs = {
      {.speed = 1, .freqSeq = 0, .data = {64, 60, 0xE8, 3, 50, 0xEA, 0xFE, 8, 40, 0xE1}},
      {.speed = 0,
       .freqSeq = 200,
       .vibSpeed = 255,
       .vibDepth = 255,
       .vibDelay = 255,
       .data = {0, 255, 100, 0xE9, 0xE2, 0xE0, 3}},                   // loop into the head
      {.speed = 0xE1, .freqSeq = 0xE1, .vibSpeed = 0xE1, .data = {}}, // head of end bytes
      {.speed = 2, .freqSeq = 1, .data = {30, 0xE0, 0xE1, 0xE8, 0xE1}},
  };
  kit::VolumeSequence full{.speed = 3, .freqSeq = 2, .data = {}};
  full.data.assign(59, 33);
  seqs.push_back(full);
  full.data[58] = 0xEA; // arguments past the block
  full.data[57] = 0xE8;
  seqs.push_back(full);
  full.data[58] = 0xE0;
  seqs.push_back(full);
  return seqs;
}

// Rows with every kind of note byte and every flag.
std::vector<kit::Pattern> everyPattern(bool fc14) {
  kit::Pattern a, b;
  for (int n = 1; n < 32; ++n)
    a.push_back({uint8_t(n * 4), uint8_t(n * 8)}); // instruments and flags
  a.push_back({0x80, 0xFF});
  for (int n = 96; n < 128; ++n)
    b.push_back({uint8_t(n | (n % 3 == 0 ? 0x80 : 0)), uint8_t(63 - (n & 63))});
  b[5] = {0x49, 0x41}; // END in FC14, C#6 in SMOD, with an info byte
  b[6] = {0xC9, 0x80};
  b[7] = {0, 0xC0};
  std::vector<kit::Pattern> patterns = {a, b, {}};
  if (fc14)
    patterns.push_back({{note("C-2"), 1}, {0x49, 0}});
  return patterns;
}

kit::ModuleDesc everyCommand(kit::Variant variant) {
  const bool fc14 = variant == kit::Variant::fc14;
  kit::ModuleDesc m;
  m.variant = variant;
  m.steps = {{{{{0, 0, 0}, {1, -128, 127}, {2, 12, -1}, {255, -12, 0}}}, 6},
             {{{{3, 5, 0}, {0, 0, 0}, {1, 7, 0}, {0, 0, 1}}}, 0},
             {{{{1, 1, 1}, {2, 2, 2}, {0, 3, 3}, {1, 4, 4}}}, 255}};
  m.patterns = everyPattern(fc14);
  m.freqSeqs = everyFreqSeq();
  m.volSeqs = everyVolSeq();
  m.samples[0].data = kit::noise(400, 7);
  m.samples[1].data = kit::sawWave(64);
  m.samples[1].repeatLength = 32;
  m.samples[1].repeatOffset = 2;
  m.samples[2].pack = {{kit::noise(100, 3), 0, 1}, {kit::sawWave(64), 4, 30}, {{}, 0, 0}};
  m.samples[4].repeatOffset = 9; // empty sample with a descriptor
  m.samples[4].repeatLength = 7;
  m.samples[5].data = std::vector<int8_t>(300, 0); // a run of zeros
  if (fc14) {
    m.waveforms = {kit::squareWave(32),
                   {},
                   kit::triangleWave(64),
                   kit::sineWave(510),
                   std::vector<int8_t>(64, -1)};
  }
  return m;
}

TEST(TextRoundTrip, BuilderModulesWithEveryCommand) {
  for (kit::Variant variant : {kit::Variant::fc14, kit::Variant::smod}) {
    SCOPED_TRACE(variant == kit::Variant::fc14 ? "FC14" : "SMOD");
    kit::Layout layout;
    std::vector<uint8_t> bytes = kit::build(everyCommand(variant), &layout);
    expectRoundTrip(bytes);
    // Extra bytes in a pack entry, bytes after the end of a sequence.
    bytes[layout.sampleOffset[2] + 4 + 16 * 1 + 12] = 0x5A;
    bytes[layout.sampleOffset[2] + 4 + 16 * 7 + 3] = 0x01; // an entry that no one uses
    expectRoundTrip(bytes);
    if (variant == kit::Variant::fc14) {
      // Gap bytes after a sample that are not zero.
      bytes[layout.sampleOffset[1] + 128] = 0x12;
      bytes[layout.sampleOffset[1] + 129] = 0x34;
      expectRoundTrip(bytes);
    }
  }
}

// A well-formed FC14 module to damage.
std::vector<uint8_t> sound(kit::Layout *layout = nullptr) {
  return kit::build(everyCommand(kit::Variant::fc14), layout);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(TextRoundTrip, DamagedModules) {
  kit::Layout l;
  const std::vector<uint8_t> good = sound(&l);
  const std::vector<uint8_t> smod = kit::build(everyCommand(kit::Variant::smod));
  struct Case {
    const char *name;
    std::function<std::vector<uint8_t>()> make;
  };
  const std::vector<Case> cases = {
      {"cut inside the sample data",
       [&] { return std::vector(good.begin(), good.begin() + l.sampleOffset[1] + 20); }},
      {"cut right after a sample, before its gap",
       [&] { return std::vector(good.begin(), good.begin() + l.sampleOffset[1] - 2); }},
      {"cut inside a gap",
       [&] { return std::vector(good.begin(), good.begin() + l.sampleOffset[1] - 1); }},
      {"cut inside the waveforms",
       [&] { return std::vector(good.begin(), good.begin() + l.waveOffset[3] + 7); }},
      {"cut inside the patterns",
       [&] { return std::vector(good.begin(), good.begin() + l.patterns + 100); }},
      {"cut inside the track table", [&] { return std::vector(good.begin(), good.begin() + 190); }},
      {"cut inside the header", [&] { return std::vector(good.begin(), good.begin() + 50); }},
      {"only the tag", [&] { return std::vector(good.begin(), good.begin() + 4); }},
      {"SMOD cut inside the header", [&] { return std::vector(smod.begin(), smod.begin() + 99); }},
      {"exactly the header", [&] { return std::vector(good.begin(), good.begin() + 180); }},
      {"track table length 27 (a byte past the steps)",
       [&] {
         auto b = good;
         put32(b, 4, 27);
         return b;
       }},
      {"track table length far past the end",
       [&] {
         auto b = good;
         put32(b, 4, 0xFFFFFF);
         return b;
       }},
      {"pattern offset inside the track table",
       [&] {
         auto b = good;
         put32(b, 8, 185);
         return b;
       }},
      {"odd pattern offset",
       [&] {
         auto b = good;
         put32(b, 8, get32(b, 8) + 1);
         return b;
       }},
      {"pattern length 0, patterns used",
       [&] {
         auto b = good;
         put32(b, 12, 0);
         return b;
       }},
      {"pattern length past the end",
       [&] {
         auto b = good;
         put32(b, 12, 0x7FFFFFFF);
         return b;
       }},
      {"sequence lengths not whole sequences",
       [&] {
         auto b = good;
         put32(b, 20, get32(b, 20) - 10);
         put32(b, 28, get32(b, 28) + 63);
         return b;
       }},
      {"frequency sequences overlapping the volume sequences",
       [&] {
         auto b = good;
         put32(b, 20, get32(b, 20) + 128);
         return b;
       }},
      {"every section at one offset",
       [&] {
         auto b = good;
         for (size_t f : {8, 16, 24, 32, 36})
           put32(b, f, 400);
         return b;
       }},
      {"sections past the end of the file",
       [&] {
         auto b = good;
         for (size_t f : {8, 16, 24, 32, 36})
           put32(b, f, 0xFFFFFF00);
         return b;
       }},
      {"sample data inside the volume sequences",
       [&] {
         auto b = good;
         put32(b, 32, l.volSeqs + 3);
         return b;
       }},
      {"waveforms overlapping the samples",
       [&] {
         auto b = good;
         put32(b, 36, l.sampleOffset[1]);
         return b;
       }},
      {"waveform lengths past the end",
       [&] {
         auto b = good;
         b[100 + 70] = 255;
         b[100 + 79] = 1;
         return b;
       }},
      {"sample lengths past the end",
       [&] {
         auto b = good;
         b[40 + 6 * 9] = 0x7F;
         return b;
       }},
      {"sample lengths in the middle too long",
       [&] {
         auto b = good;
         b[40 + 6 * 1 + 1] += 3;
         return b;
       }},
      {"patterns after the samples",
       [&] {
         auto b = good;
         put32(b, 8, l.waveData);
         return b;
       }},
      {"bytes after the last section",
       [&] {
         auto b = good;
         b.insert(b.end(), {1, 2, 3, 0xE1, 0, 0, 0x49});
         return b;
       }},
      {"a gap between the sections",
       [&] {
         auto b = good;
         put32(b, 32, get32(b, 32) + 2);
         put32(b, 36, get32(b, 36) + 2);
         b.insert(b.begin() + l.sampleData, {9, 9});
         return b;
       }},
      {"SMOD with a waveform offset",
       [&] {
         auto b = smod;
         put32(b, 36, 1234);
         return b;
       }},
      {"SMOD whose sections overlap",
       [&] {
         auto b = smod;
         put32(b, 16, get32(b, 8) + 32);
         return b;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectRoundTrip(c.make(), false);
  }
}

// Random damage to the demo songs and the corpus: header fields set to
// random or nearby values, bytes changed anywhere, the file cut or extended.
TEST(TextRoundTrip, RandomlyDamagedModules) {
  std::vector<std::vector<uint8_t>> sources = {sound(),
                                               kit::build(everyCommand(kit::Variant::smod))};
  for (const char *song : {"dawnpatrol.fc", "tidepool.smod"})
    sources.push_back(readFile(fs::path(FCREPLAY_SOURCE_DIR) / "examples/music" / song));
  std::mt19937 random(20240613);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
  for (int round = 0; round < 250; ++round) {
    std::vector<uint8_t> b = sources[size_t(round) % sources.size()];
    const int changes = 1 + int(pick(3));
    for (int c = 0; c < changes; ++c) {
      switch (pick(5)) {
      case 0: // a header field, anything
        put32(b, 4 + 4 * pick(9), uint32_t(random()) >> pick(32));
        break;
      case 1: // a header field, a little off
      {
        const size_t at = 4 + 4 * pick(9);
        put32(b, at, get32(b, at) + pick(200) - 100);
      } break;
      case 2: // a descriptor or waveform length byte
        b[40 + pick(140)] = uint8_t(random());
        break;
      case 3: // cut
        b.resize(5 + pick(uint32_t(b.size()) - 5));
        break;
      case 4: // extend
        b.resize(b.size() + pick(300), uint8_t(random()));
        break;
      }
      if (b.size() < 180)
        break;
    }
    b[4] = 0; // keep it a module
    SCOPED_TRACE("round " + std::to_string(round));
    expectRoundTrip(b, false);
    if (HasFatalFailure())
      return;
  }
}

// The text fuzz target's rules hold for its seeds: the demo texts, texts cut
// short or with a byte changed, and modules.
TEST(TextFuzzTarget, HoldsForItsSeeds) {
  const fs::path dir = fs::path(FCREPLAY_SOURCE_DIR) / "examples/music";
  for (const char *name : {"dawnpatrol.fc.txt", "tidepool.smod.txt", "dawnpatrol.fc"}) {
    const std::vector<uint8_t> bytes = readFile(dir / name);
    ASSERT_FALSE(bytes.empty()) << name;
    fuzzOneText(bytes.data(), bytes.size());
    for (size_t cut : {size_t(0), size_t(20), bytes.size() / 3, bytes.size() / 2})
      fuzzOneText(bytes.data(), cut);
    std::vector<uint8_t> changed = bytes;
    for (size_t at = 0; at < changed.size(); at += 997) {
      changed[at] ^= 0x5A;
      fuzzOneText(changed.data(), changed.size());
    }
  }
}

} // namespace
