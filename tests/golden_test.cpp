// Whole-song golden hashes: the SHA-256 of the raw PCM (16-bit little-endian
// stereo) that the library renders for both demo songs over two passes and for
// a set of built modules that between them use every pattern, sequence and
// sample feature, at the default settings and with every setting changed.
//
// The rendered PCM is the product: these hashes may only change when a change
// of the sound is intended. When one fails, the render differs from the one
// that was pinned.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "golden/goldenRender.h"
#include "kit/moduleBuilder.h"

using namespace fcreplay;
using namespace fcreplay::kit;

namespace {

std::string sha256(const std::vector<int16_t> &pcm) {
  // Hash the little-endian byte form so the figures hold on any host.
  std::vector<uint8_t> bytes;
  bytes.reserve(pcm.size() * 2);
  for (int16_t s : pcm) {
    bytes.push_back(uint8_t(uint16_t(s)));
    bytes.push_back(uint8_t(uint16_t(s) >> 8));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The seed of most modules below: two track steps with transposes and sound
// transposes, portamento on and off, vibrato, sustain, slide, loops.
ModuleDesc base(Variant v) {
  ModuleDesc m;
  m.variant = v;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {0, 12, 1}, {1, -12, 0}}}, 3},
             {{{{1, 5, 0}, {0, 0, 0}, {1, 7, 0}, {0, 0, 1}}}, 0}};
  m.patterns = {{{note("C-2"), 0}, {0, 0x80}, {0, 3}, {note("E-2"), 1}, {}, {note("G-2"), 0xC0}},
                {{note("A-1"), 1}, {}, {note("C-2"), 0x40}, {}, {note("E-3"), 0x81}, {0, 0x21}}};
  m.volSeqs = {{.speed = 1,
                .freqSeq = 0,
                .vibSpeed = 2,
                .vibDepth = 3,
                .vibDelay = 4,
                .data = {64, 60, 0xE8, 3, 50, 0xEA, 0xFE, 8, 40, 0xE1}},
               {.speed = 2, .freqSeq = 1, .data = {30, 40, 50, 0xE0, 7}}};
  m.freqSeqs = {{0xE2, 10, 0, 12, 7, 0xE0, 2},
                {0xE2, 0, 0, 0xE3, 3, 5, 0xEA, 2, 10, 0x85, 0xE8, 4, 0xE4, 11, 3, 0xE1}};
  m.samples[0].data = noise(400, 7);
  m.samples[0].repeatLength = 1;
  m.samples[1].data = sawWave(64);
  m.samples[1].repeatOffset = 0;
  m.samples[1].repeatLength = 32;
  if (v == Variant::fc14)
    m.waveforms = {squareWave(32), triangleWave(64), sineWave(16)};
  return m;
}

struct Case {
  const char *name;
  ModuleDesc (*module)();
  const char *hash; // of 20 s at the default settings
};

const Case cases[] = {
    {"smod-basic", [] { return base(Variant::smod); },
     "eb3689432e6723973d952a84f3a4cdfd3856ebe2be9b2d723e2c9f3e03fa1c7e"},
    {"fc14-basic", [] { return base(Variant::fc14); },
     "91fa8bc9315805f6fe3feec97d486366c91b7df06627df2f808b8246875de8ef"},
    {"fc14-pack",
     [] {
       // Sample pack entries selected by the pack command, an FC14 pattern end.
       ModuleDesc m = base(Variant::fc14);
       m.samples[2].pack = {{noise(100, 3), 0, 1}, {sawWave(64), 0, 32}, {squareWave(40), 8, 12}};
       m.freqSeqs.push_back({0xE9, 2, 1, 0, 0xE9, 2, 0, 5, 0xE9, 2, 2, 7, 0xE1});
       m.volSeqs.push_back({.speed = 1, .freqSeq = 2, .data = {64, 0xE1}});
       m.patterns.push_back({{note("C-2"), 2}, {}, {note("D-2"), 2}, {0x49, 0}});
       m.steps.push_back({{{{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}}, 2});
       return m;
     },
     "e703478c33a533d14378095991297d912ad3d1eaa9429f53fdeda3c85aac6649"},
    {"smod-jumps",
     [] {
       // Frequency sequence jumps and loops, a volume sequence jump.
       ModuleDesc m = base(Variant::smod);
       m.freqSeqs.push_back({0xE7, 0});
       m.freqSeqs.push_back({0xE8, 0, 0xE0, 0});
       m.volSeqs.push_back({.speed = 1, .freqSeq = 3, .data = {0xE0, 5}});
       m.patterns[0][2] = {note("D-2"), 2};
       return m;
     },
     "21bc907b40b7d5a301a61e4c2dee64c4cde5bc5cde9be4583e17431a2fc3e21c"},
    {"fc14-portamento",
     [] {
       // Portamento up and down at several speeds over whole patterns.
       ModuleDesc m = base(Variant::fc14);
       Pattern p(32);
       p[0] = {note("C-1"), 0};
       p[1] = {0, 0x80 | 0x05};
       p[8] = {note("C-3"), 0x80};
       p[9] = {0, 0x20 | 0x03};
       p[16] = {note("G-2"), 0x40};
       p[24] = {note("A-0"), 0x80};
       p[25] = {0, 0x3F};
       m.patterns.push_back(p);
       m.steps = {{{{{2, 0, 0}, {2, 3, 0}, {2, -5, 1}, {0, 0, 0}}}, 4}};
       return m;
     },
     "27d78d84c2386442913761bc993ffb5adef0dbc7688036de9c63eafc9f16ef0a"},
    {"fc14-vibrato",
     [] {
       // Vibrato with delays and depths, the vibrato command of the
       // frequency sequence, bends up and down.
       ModuleDesc m = base(Variant::fc14);
       m.volSeqs.push_back({.speed = 3,
                            .freqSeq = 2,
                            .vibSpeed = 5,
                            .vibDepth = 9,
                            .vibDelay = 0,
                            .data = {20, 30, 40, 50, 60, 64, 0xE8, 10, 30, 0xE1}});
       m.freqSeqs.push_back({0xE2, 12, 0, 0xE3, 7, 12, 0xEA, 0xF8, 20, 0xE8, 6, 0xEA, 4, 12, 0xE1});
       m.patterns.push_back({{note("E-2"), 2}, {}, {}, {}, {note("B-1"), 2}});
       m.steps.push_back({{{{2, 0, 0}, {2, 7, 0}, {2, 0, 0}, {2, -12, 0}}}, 5});
       return m;
     },
     "fa45eb1a0ebd9a84722172d35fdb303a165e2cfc8e17a8bb605c87a0a278b568"},
    {"smod-waveforms",
     [] {
       // The built-in waveforms, picked and changed by the sequences.
       ModuleDesc m = base(Variant::smod);
       m.freqSeqs.push_back({0xE2, 20, 0, 0xE4, 30, 12, 0xE4, 45, 0, 0xE4, 56, 7, 0xE0, 3});
       m.volSeqs.push_back({.speed = 2, .freqSeq = 2, .data = {64, 56, 48, 0xEA, 0x02, 6, 0xE1}});
       m.patterns.push_back({{note("C-3"), 2}, {}, {note("F-3"), 2}, {}, {note("A#3"), 2}});
       m.steps.push_back({{{{2, 0, 0}, {2, 12, 0}, {2, -12, 0}, {2, 0, 0}}}, 3});
       return m;
     },
     "fd3ba5882fadbdf40558b23a13fe29cf6301c7c98afb1e405787e7bbd667b88b"},
    {"fc14-extremes",
     [] {
       // Notes that transpose past both ends of the period table, and
       // sequence numbers the module does not have (the silent sequence).
       ModuleDesc m = base(Variant::fc14);
       m.patterns.push_back(
           {{note("B-5"), 0}, {}, {note("C-0"), 1}, {}, {note("G-4"), 40}, {}, {0x7F, 1}});
       m.steps = {{{{{2, 60, 0}, {2, -60, 0}, {2, 0, 50}, {2, 24, 1}}}, 2},
                  {{{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, 0}};
       return m;
     },
     "344a040ef0a3d9a89aebe7e807be27196dd7d1d6f04be0051dc23fde275e2a6d"},
    {"fc14-samples",
     [] {
       // Looping samples with repeat offsets inside them, one-shots, and a
       // sample of length 0 between others.
       ModuleDesc m = base(Variant::fc14);
       m.samples[2].data = sineWave(256, 100);
       m.samples[2].repeatOffset = 64;
       m.samples[2].repeatLength = 64;
       m.samples[4].data = triangleWave(120);
       m.samples[4].repeatLength = 1;
       m.freqSeqs.push_back({0xE2, 2, 0, 0xE1});
       m.freqSeqs.push_back({0xE2, 4, 0, 0xE1});
       m.volSeqs.push_back({.speed = 1, .freqSeq = 2, .data = {64, 0xE1}});
       m.volSeqs.push_back({.speed = 1, .freqSeq = 3, .data = {50, 0xE1}});
       m.patterns.push_back({{note("C-2"), 2}, {}, {}, {note("D-2"), 3}, {}, {note("E-1"), 2}});
       m.steps.push_back({{{{2, 0, 0}, {2, 5, 0}, {2, 0, 1}, {2, 12, 0}}}, 6});
       return m;
     },
     "6fd2cabcf630215fce7a0afa0014ff75a5c48b1b6216d0dbe4d164524b4aaeb0"},
    {"smod-speeds",
     [] {
       // Speed changes from step to step, speed bytes of 0 that keep the
       // speed in force, full 32-row patterns.
       ModuleDesc m = base(Variant::smod);
       Pattern full(32);
       for (int r = 0; r < 32; r += 3)
         full[r] = {uint8_t(note("C-1") + r), uint8_t(r % 2)};
       m.patterns.push_back(full);
       m.steps = {{{{{2, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 12, 1}}}, 2},
                  {{{{2, 3, 0}, {2, 7, 0}, {2, 0, 1}, {2, -5, 0}}}, 0},
                  {{{{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {1, 0, 0}}}, 7},
                  {{{{2, 1, 1}, {2, 2, 0}, {2, 3, 1}, {2, 4, 0}}}, 1}};
       return m;
     },
     "2ddb3d3c1ba33fe3a768adc40844c0db4031272a2fce491d53f544ead1e9b178"},
    {"fc14-sustains",
     [] {
       // Long sustains in both sequences, volume slides up and down, a
       // volume sequence that ends early and one that loops through a jump.
       ModuleDesc m = base(Variant::fc14);
       m.volSeqs.push_back({.speed = 1,
                            .freqSeq = 1,
                            .data = {10, 0xEA, 0x04, 12, 0xE8, 20, 0xEA, 0xFC, 15, 0xE0, 5}});
       m.volSeqs.push_back({.speed = 4, .freqSeq = 0, .data = {64, 0xE1}});
       m.patterns.push_back({{note("D-2"), 2}, {}, {}, {}, {}, {}, {}, {}, {note("A-2"), 3}});
       m.steps.push_back({{{{2, 0, 0}, {2, 0, 0}, {0, 0, 0}, {2, 0, 0}}}, 3});
       return m;
     },
     "f2ba01267ec6268dbb5e394da4ec8775dcf10cbfc9fb801192a87afd283c9713"},
    {"smod-trailer",
     [] {
       // Bytes after the last section: the silent sequence goes over them,
       // not over the music.
       ModuleDesc m = base(Variant::smod);
       m.trailer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
       return m;
     },
     "95b1a575155efd95758170b695a1d87e6e924210470c46e50b74e6451b41a19a"},
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

constexpr uint32_t caseFrames = 20 * 44100;

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, TwentySecondsAtDefaultSettings) {
  const Case &c = GetParam();
  std::vector<int16_t> pcm = golden::render(build(c.module()), {}, caseFrames);
  ASSERT_EQ(pcm.size(), 2u * caseFrames);
  EXPECT_EQ(sha256(pcm), c.hash) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Modules, Golden, ::testing::ValuesIn(cases), [](const auto &info) {
  std::string name = info.param.name;
  for (char &ch : name)
    if (ch == '-')
      ch = '_';
  return name;
});

TEST(GoldenSongs, TwoPassesOfEachDemoSong) {
  struct Song {
    const char *file;
    uint64_t frames;
    const char *hash;
  };
  const Song songs[] = {
      {"dawnpatrol.fc", 6270138,
       "d08b30784d7eea7968a1747e8b2ca42071ca820fc3d8114e5e7c29e132fc140c"},
      {"tidepool.smod", 5537196,
       "677886d218d24023eb579e8589053d11457806ec1ad4ee534c6e867e7affac9c"},
  };
  for (const Song &song : songs) {
    SCOPED_TRACE(song.file);
    std::vector<uint8_t> file =
        readFile(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + song.file);
    ASSERT_FALSE(file.empty());
    uint64_t frames = golden::passFrames(file, 2);
    EXPECT_EQ(frames, song.frames);
    std::vector<int16_t> pcm = golden::render(file, {}, frames);
    EXPECT_EQ(sha256(pcm), song.hash);
  }
}

TEST(GoldenSongs, StartStepMuteStereoAndVolume) {
  std::vector<uint8_t> file =
      readFile(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/dawnpatrol.fc");
  ASSERT_FALSE(file.empty());
  golden::Settings settings;
  settings.startStep = 3;
  settings.muteMask = 0x5;
  settings.stereo = 40;
  settings.volume = 170;
  std::vector<int16_t> pcm = golden::render(file, settings, 30 * 44100);
  EXPECT_EQ(sha256(pcm), "d2b7728a575da94b8482c1307a67774b26c1dffe89e79d46446fae0db6c40a43");
}

} // namespace
