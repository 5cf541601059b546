// The demo songs in examples/music are kept as text, their source, and as
// module files; the files must be exactly what the texts build.
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/moduleBuilder.h"
#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "module/module.h"
#include "replay/channel.h"
#include "replay/engine.h"
#include "text/moduleText.h"

namespace fcreplay {
namespace {

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Song {
  std::string file;            // the module file in examples/music; its text adds ".txt"
  std::vector<uint8_t> module; // as committed
};

const std::vector<Song> &allSongs() {
  static const std::vector<Song> songs = [] {
    std::vector<Song> list;
    for (const char *file : {"dawnpatrol.fc", "tidepool.smod"}) {
      const std::string bytes =
          readFile(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + file);
      list.push_back({file, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    return list;
  }();
  return songs;
}

// The parts of a module that the checks below look at, read back from its
// bytes: the track table, the patterns and the sequences.
kit::ModuleDesc describe(const std::vector<uint8_t> &b) {
  auto field = [&](size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           b.at(at + 3);
  };
  kit::ModuleDesc m;
  m.variant = b.at(0) == 'F' ? kit::Variant::fc14 : kit::Variant::smod;
  const size_t tracks = m.variant == kit::Variant::fc14 ? 180 : 100;
  for (size_t s = 0; s < field(4) / 13; ++s) {
    kit::TrackStep step;
    for (size_t j = 0; j < 4; ++j)
      step.columns[j] = {b.at(tracks + 13 * s + 3 * j), int8_t(b.at(tracks + 13 * s + 3 * j + 1)),
                         int8_t(b.at(tracks + 13 * s + 3 * j + 2))};
    step.speed = b.at(tracks + 13 * s + 12);
    m.steps.push_back(step);
  }
  for (size_t p = 0; p < field(12) / 64; ++p) {
    kit::Pattern pattern;
    for (size_t r = 0; r < 32; ++r)
      pattern.push_back({b.at(field(8) + 64 * p + 2 * r), b.at(field(8) + 64 * p + 2 * r + 1)});
    m.patterns.push_back(pattern);
  }
  for (size_t f = 0; f < field(20) / 64; ++f)
    m.freqSeqs.emplace_back(b.begin() + field(16) + 64 * f, b.begin() + field(16) + 64 * (f + 1));
  for (size_t v = 0; v < field(28) / 64; ++v) {
    const size_t at = field(24) + 64 * v;
    m.volSeqs.push_back({.speed = b.at(at),
                         .freqSeq = b.at(at + 1),
                         .vibSpeed = b.at(at + 2),
                         .vibDepth = b.at(at + 3),
                         .vibDelay = b.at(at + 4),
                         .data = std::vector<uint8_t>(b.begin() + at + 5, b.begin() + at + 64)});
  }
  return m;
}

TEST(DemoSongs, CommittedModulesMatchTheirTexts) {
  for (const Song &song : allSongs()) {
    SCOPED_TRACE(song.file);
    ASSERT_FALSE(song.module.empty()) << "missing module file";
    const std::string source =
        readFile(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + song.file + ".txt");
    ASSERT_FALSE(source.empty()) << "missing text";
    const text::BuildResult built = text::buildModule(source);
    ASSERT_TRUE(built.ok) << text::describe(built.error);
    ASSERT_EQ(built.bytes.size(), song.module.size())
        << "rebuild with: fcreplay --build " << song.file << ".txt -o " << song.file << " -f";
    for (size_t i = 0; i < built.bytes.size(); ++i)
      ASSERT_EQ(built.bytes[i], song.module[i]) << "first difference at byte " << i;
  }
}

// Rows that channel `c` plays in a step: up to an FC14 end marker, else 32.
size_t rowsPlayed(const kit::ModuleDesc &m, const kit::Pattern &p) {
  if (m.variant == kit::Variant::fc14)
    for (size_t r = 0; r < p.size(); ++r)
      if (p[r].note == 0x49)
        return r;
  return 32;
}

TEST(DemoSongs, LastThirtyToNinetySecondsWithAllChannelsInStep) {
  for (const Song &song : allSongs()) {
    SCOPED_TRACE(song.file);
    kit::ModuleDesc m = describe(song.module);
    ASSERT_FALSE(m.steps.empty());
    ASSERT_NE(m.steps[0].speed, 0);
    uint32_t ticks = 0, speed = m.steps[0].speed;
    for (size_t s = 0; s < m.steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      if (m.steps[s].speed)
        speed = m.steps[s].speed;
      size_t rows = rowsPlayed(m, m.patterns.at(m.steps[s].columns[0].pattern));
      for (const kit::Column &c : m.steps[s].columns)
        EXPECT_EQ(rowsPlayed(m, m.patterns.at(c.pattern)), rows);
      ticks += uint32_t(rows) * speed;
    }
    // The song loops from its last step to step 0, which restores the speed.
    EXPECT_GE(ticks, 30u * 50);
    EXPECT_LE(ticks, 90u * 50);
  }
}

// Transpose bytes that frequency sequence `f` can yield (fixed notes left
// out), following 0xE7 jumps.
void transposeBytes(const kit::ModuleDesc &m, size_t f, std::vector<int> &out, int depth = 0) {
  ASSERT_LT(f, m.freqSeqs.size());
  ASSERT_LT(depth, 4) << "0xE7 chain";
  const std::vector<uint8_t> &seq = m.freqSeqs[f];
  for (size_t i = 0; i < seq.size();) {
    uint8_t b = seq[i];
    if (b == 0xE1)
      return;
    if (b == 0xE7) {
      transposeBytes(m, seq.at(i + 1), out, depth + 1);
      return;
    }
    if (b == 0xE0 || b == 0xE2 || b == 0xE4 || b == 0xE8)
      i += 2;
    else if (b == 0xE3 || b == 0xE9 || b == 0xEA)
      i += 3;
    else {
      if (b < 0x80)
        out.push_back(b);
      ++i;
    }
  }
}

// Note indices above 47 play the top period or a clamped low one: every note
// with its step transpose and its frequency sequence's transposes must stay
// inside 0-47.
TEST(DemoSongs, NotesStayInsideTheFourOctaves) {
  for (const Song &song : allSongs()) {
    SCOPED_TRACE(song.file);
    kit::ModuleDesc m = describe(song.module);
    for (const kit::TrackStep &step : m.steps)
      for (const kit::Column &c : step.columns) {
        const kit::Pattern &p = m.patterns.at(c.pattern);
        for (size_t r = 0; r < rowsPlayed(m, p) && r < p.size(); ++r) {
          if (p[r].note == 0)
            continue;
          size_t v = size_t(((p[r].info & 0x3F) + c.soundTranspose) & 0x3F);
          ASSERT_LT(v, m.volSeqs.size()) << "pattern " << int(c.pattern) << " row " << r;
          std::vector<int> transposes;
          transposeBytes(m, m.volSeqs[v].freqSeq, transposes);
          for (int t : transposes) {
            int index = (p[r].note & 0x7F) + c.transpose + t;
            EXPECT_GE(index, 0) << "pattern " << int(c.pattern) << " row " << r;
            EXPECT_LE(index, 47) << "pattern " << int(c.pattern) << " row " << r;
          }
        }
      }
  }
}

// Plays every song for one and a half passes through the engine and the
// mixer, a tick at a time: the four channels wrap to step 0 together, once
// per pass of the expected length; no second of either side is silent; every
// channel is heard.
TEST(DemoSongs, PlayAndLoopToTheStartTogether) {
  for (const Song &song : allSongs()) {
    SCOPED_TRACE(song.file);
    kit::ModuleDesc m = describe(song.module);
    uint32_t passTicks = 0, speed = m.steps[0].speed;
    for (const kit::TrackStep &step : m.steps) {
      speed = step.speed ? step.speed : speed;
      passTicks += uint32_t(rowsPlayed(m, m.patterns.at(step.columns[0].pattern))) * speed;
    }
    static std::vector<uint8_t> image; // the voices read it while playing
    image = kit::withSpare(song.module);
    mixerInit(E());
    ASSERT_TRUE(E().fcOpen(image.data(), uint32_t(image.size()), 0));
    // Count the ticks: where in a render call the ticks fall depends on
    // where the previous render left off.
    static uint32_t ticks;
    ticks = 0;
    E().tickRoutine = [](fcMixer &) {
      ++ticks;
      E().fcTick();
    };

    std::vector<int16_t> frames(882 * 2); // one tick of stereo frames
    std::vector<uint32_t> wraps;
    std::array<bool, 4> heard{};
    double energy[2] = {0, 0};
    uint16_t lastTrackPos = E().channels[0].trackPos;
    for (uint32_t call = 1; ticks < passTicks * 3 / 2; ++call) {
      mixerRender(E(), frames.data(), uint32_t(frames.size() * 2));
      for (size_t i = 0; i < frames.size(); ++i)
        energy[i % 2] += double(frames[i]) * frames[i];
      for (size_t j = 0; j < 4; ++j)
        heard[j] = heard[j] || E().channels[j].volume > 0;
      if (E().channels[0].trackPos == 0 && lastTrackPos != 0) {
        wraps.push_back(ticks);
        for (const fcChannel &c : E().channels)
          EXPECT_EQ(c.trackPos, 0) << "tick " << ticks;
      }
      lastTrackPos = E().channels[0].trackPos;
      if (call % 50 == 0) { // one second
        for (double &e : energy) {
          EXPECT_GT(e / (882.0 * 50), 300.0 * 300.0) << "quiet second before tick " << ticks;
          e = 0;
        }
      }
    }
    // The first row is read in tick `speed`; step 0 comes again one pass
    // later.
    ASSERT_EQ(wraps.size(), 1u);
    EXPECT_EQ(wraps[0], passTicks + m.steps[0].speed);
    for (size_t j = 0; j < 4; ++j)
      EXPECT_TRUE(heard[j]) << "channel " << j;
  }
}

} // namespace
} // namespace fcreplay
