// Telling modules from other files: the probe's answer for whole files and
// for their first bytes, the same rule as load's, modules with nothing to play
// refused, and every module that loads reaching the end of its song.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpusModules.h"
#include "fcreplay/fcreplay.h"
#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

using namespace fcreplay;

namespace {

const std::string musicDir = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/";

std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

// One step, one pattern with a note, one waveform: the smallest song that
// plays something.
kit::ModuleDesc smallSong(kit::Variant variant) {
  kit::ModuleDesc m;
  m.variant = variant;
  m.steps.push_back({{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 3});
  kit::Pattern p(32);
  p[0] = {kit::note("C-2"), 0};
  m.patterns = {p};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 0xE1}}};
  if (variant == kit::Variant::fc14)
    m.waveforms = {kit::squareWave(32)};
  return m;
}

// A WAV file: a RIFF header and a second of silence.
std::vector<uint8_t> waveFile() {
  std::vector<uint8_t> b = bytesOf("RIFF\x24\xb1\x02WAVEfmt ");
  b.resize(44 + 176400, 0);
  return b;
}

struct WholeFile {
  const char *label;
  std::vector<uint8_t> bytes;
  Variant variant;
  int confidence;
  Status load; // what load() says
};

std::vector<WholeFile> wholeFiles() {
  std::vector<WholeFile> files;
  files.push_back(
      {"tidepool.smod", readFile(musicDir + "tidepool.smod"), Variant::smod, 100, Status::ok});
  files.push_back(
      {"dawnpatrol.fc", readFile(musicDir + "dawnpatrol.fc"), Variant::fc14, 100, Status::ok});
  files.push_back(
      {"small SMOD", kit::build(smallSong(kit::Variant::smod)), Variant::smod, 100, Status::ok});
  files.push_back(
      {"small FC14", kit::build(smallSong(kit::Variant::fc14)), Variant::fc14, 100, Status::ok});
  files.push_back({"4-byte FC14", bytesOf("FC14"), Variant::none, 0, Status::noTrackStep});
  files.push_back({"tag and a zero byte", bytesOf(std::string("SMOD\0", 5)), Variant::none, 0,
                   Status::noTrackStep});
  files.push_back({"tag and a byte that is not 0", bytesOf("FC14xxxxxxxxxxxxxxxx"), Variant::none,
                   0, Status::notModule});
  files.push_back({"WAV file", waveFile(), Variant::none, 0, Status::notModule});
  files.push_back({"text", bytesOf("Tracks:\n1. Dawn\n"), Variant::none, 0, Status::notModule});
  files.push_back({"three bytes", bytesOf("FC1"), Variant::none, 0, Status::notModule});
  files.push_back({"empty", {}, Variant::none, 0, Status::notModule});
  {
    // A track table shorter than one step.
    kit::ModuleDesc m = smallSong(kit::Variant::fc14);
    m.overrides.trackTableLength = 12;
    files.push_back({"12-byte track table", kit::build(m), Variant::none, 0, Status::noTrackStep});
  }
  {
    // Every pattern the steps name starts past the end of the file.
    kit::ModuleDesc m = smallSong(kit::Variant::smod);
    m.overrides.patternOffset = 0x100000;
    files.push_back(
        {"patterns past the end", kit::build(m), Variant::none, 0, Status::noTrackStep});
  }
  {
    // The same, but a later step names a pattern that wraps round into the
    // file (32-bit place arithmetic, as the engine's).
    kit::ModuleDesc m = smallSong(kit::Variant::smod);
    m.steps.push_back({{{{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}}}, 0});
    m.overrides.patternOffset = uint32_t(0) - 4 * 64 + 100 + 26;
    files.push_back(
        {"a pattern that wraps into the file", kit::build(m), Variant::smod, 50, Status::ok});
  }
  {
    // Truncated in the sample data: damaged, but it plays.
    kit::ModuleDesc m = smallSong(kit::Variant::smod);
    m.samples[0].data = kit::squareWave(400);
    std::vector<uint8_t> b = kit::build(m);
    b.resize(b.size() - 100);
    files.push_back({"cut in its sample data", b, Variant::smod, 50, Status::ok});
  }
  return files;
}

TEST(Probe, WholeFilesAreRatedByTheRuleLoadApplies) {
  for (const WholeFile &f : wholeFiles()) {
    SCOPED_TRACE(f.label);
    const ProbeResult r = probe(f.bytes.data(), f.bytes.size(), f.bytes.size());
    EXPECT_EQ(r.variant, f.variant);
    EXPECT_EQ(r.confidence, f.confidence);
    Player player;
    const Result loaded = player.load(f.bytes.data(), f.bytes.size());
    EXPECT_EQ(loaded.status, f.load) << loaded.message;
    EXPECT_EQ(bool(r), bool(loaded)) << "probe and load disagree";
    if (f.load == Status::noTrackStep) {
      EXPECT_NE(loaded.message.find("holds no track step"), std::string::npos) << loaded.message;
    }
    // The C call gives the same answer.
    const fcreplay_probe_result c = fcreplay_probe(f.bytes.data(), f.bytes.size(), f.bytes.size());
    EXPECT_EQ(c.variant, int(r.variant));
    EXPECT_EQ(c.confidence, r.confidence);
    if (!f.bytes.empty()) {
      fcreplay_error error;
      fcreplay_player *cPlayer =
          fcreplay_create_from_memory(f.bytes.data(), f.bytes.size(), &error);
      EXPECT_EQ(error.code, int(f.load));
      fcreplay_destroy(cPlayer);
    }
  }
}

// A host that reads only the start of a file: fewer bytes never turn a
// module away (the probe of a file's first bytes is 0 only when the whole
// file's is), and the rating grows with what the bytes show.
TEST(Probe, TheFirstBytesNeverRefuseAModuleTheWholeFileIs) {
  for (const WholeFile &f : wholeFiles()) {
    SCOPED_TRACE(f.label);
    const int whole = probe(f.bytes.data(), f.bytes.size(), f.bytes.size()).confidence;
    for (size_t n : {size_t(0), size_t(3), size_t(4), size_t(5), size_t(8), size_t(99), size_t(100),
                     size_t(179), size_t(180), size_t(200), size_t(4096)}) {
      n = std::min(n, f.bytes.size());
      SCOPED_TRACE(n);
      for (uint64_t fileSize : {uint64_t(0), uint64_t(f.bytes.size())}) {
        const ProbeResult r = probe(f.bytes.data(), n, fileSize);
        if (whole > 0) {
          EXPECT_TRUE(r || n < 4) << "fileSize " << fileSize;
          EXPECT_LE(r.confidence, whole);
          if (r) {
            EXPECT_EQ(r.variant, probe(f.bytes.data(), f.bytes.size(), 0).variant);
          }
        } else if (fileSize != 0 && n == f.bytes.size()) {
          EXPECT_FALSE(r);
        }
      }
    }
  }
  // The tag alone, of a file whose size is unknown: low; the header read
  // without the file's size: medium.
  const std::vector<uint8_t> song = readFile(musicDir + "dawnpatrol.fc");
  EXPECT_EQ(probe(song.data(), 4, 0).confidence, 10);
  EXPECT_EQ(probe(song.data(), 179, 0).confidence, 10);
  EXPECT_EQ(probe(song.data(), 4096, 0).confidence, 50);
  EXPECT_EQ(probe(song.data(), 4096, song.size()).confidence, 100);
}

TEST(Probe, RefusesWhatNoPlayerTakes) {
  const std::vector<uint8_t> song = readFile(musicDir + "tidepool.smod");
  EXPECT_FALSE(probe(nullptr, 100, 100));
  EXPECT_FALSE(probe(song.data(), song.size(), uint64_t(maxModuleBytes) + 1))
      << "a file larger than any module";
  EXPECT_TRUE(probe(song.data(), song.size(), maxModuleBytes));
  EXPECT_EQ(fcreplay_probe(nullptr, 0, 0).confidence, 0);
}

TEST(Probe, ExtensionsAreTheUsualOnes) {
  std::vector<std::string> listed;
  for (const char *const *e = extensions(); *e != nullptr; ++e)
    listed.push_back(*e);
  EXPECT_EQ(listed, (std::vector<std::string>{"fc", "fc13", "fc14", "smod"}));
  EXPECT_EQ(fcreplay_extensions(), extensions());
}

// Malformed modules made from the fuzz corpus's seeds: cut at many points,
// and with header fields and track steps bent. Each is probed (the same
// answer as load's) and, when it loads, played once with repeat count 0: the
// song ends, no later than its duration says.
TEST(Probe, EveryModuleThatLoadsReachesTheEnd) {
  for (const auto &[name, desc] : fuzz::corpusModules()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> seed = kit::build(desc);
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t k = 0; k <= 8; ++k)
      inputs.push_back(std::vector<uint8_t>(seed.begin(), seed.begin() + seed.size() * k / 8));
    for (uint32_t at : {4u, 8u, 12u, 100u, 101u, 180u, 181u, 192u}) {
      for (uint8_t value : {uint8_t(0), uint8_t(0x49), uint8_t(0xFF)}) {
        std::vector<uint8_t> bent = seed;
        if (at < bent.size())
          bent[at] = value;
        inputs.push_back(bent);
      }
    }
    for (const std::vector<uint8_t> &input : inputs) {
      SCOPED_TRACE(input.size());
      Player player;
      const Result loaded = player.load(input.data(), input.size());
      ASSERT_EQ(bool(probe(input.data(), input.size(), input.size())), bool(loaded));
      if (!loaded)
        continue;
      const SongLength length = player.duration(1, 600);
      ASSERT_TRUE(length.ends) << "a song of these sizes ends within ten minutes";
      player.setRepeatCount(0);
      std::vector<int16_t> pcm(2 * 8192);
      uint64_t frames = 0;
      while (size_t got = player.render(pcm.data(), 8192)) {
        frames += got;
        ASSERT_LE(frames, length.frames) << "rendered past the duration";
      }
      EXPECT_TRUE(player.ended());
      EXPECT_EQ(frames, length.frames);
    }
  }
}

} // namespace
