// The demo songs in examples/music are kept both as builder descriptions and
// as module files; the files must be exactly what the descriptions build.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "songs.h"

namespace fcreplay {
namespace {

std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

TEST(DemoSongs, CommittedModulesMatchTheirDescriptions) {
  ASSERT_FALSE(music::allSongs().empty());
  for (const music::Song &song : music::allSongs()) {
    SCOPED_TRACE(song.file);
    std::vector<uint8_t> built = kit::build(song.compose());
    std::vector<uint8_t> committed =
        readFile(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + song.file);
    ASSERT_FALSE(committed.empty()) << "missing module file; run makesongs examples/music";
    ASSERT_EQ(built.size(), committed.size());
    for (size_t i = 0; i < built.size(); ++i)
      ASSERT_EQ(built[i], committed[i]) << "first difference at byte " << i;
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
  for (const music::Song &song : music::allSongs()) {
    SCOPED_TRACE(song.file);
    kit::ModuleDesc m = song.compose();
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
  for (const music::Song &song : music::allSongs()) {
    SCOPED_TRACE(song.file);
    kit::ModuleDesc m = song.compose();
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

} // namespace
} // namespace fcreplay
