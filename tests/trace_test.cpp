// Looking at a song as it plays: the sequence positions that the player
// reports per channel, the per-tick trace of --trace, and the pattern view.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/play/patternView.h"
#include "cli/render/tickTrace.h"
#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

namespace fs = std::filesystem;
using namespace fcreplay;

namespace {

// Channel 1 plays C-2 with volume sequence 1 (frequency sequence 1) at row 0;
// the other channels stay on the silent sequence. Speed 1: row 0 in tick 1.
std::vector<uint8_t> oneNote() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}}, 1}};
  m.patterns = {{{kit::note("C-2"), 1}, {}, {kit::note("E-2"), 0x80 | 1}, {0, 33}}, {}};
  m.freqSeqs = {{0xE1}, {0xE2, 10, 0, 12, 7, 0xE0, 3}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {0xE1}},
               {.speed = 1, .freqSeq = 1, .data = {64, 60, 50, 40, 0xE1}}};
  m.waveforms = {kit::squareWave(32)};
  return kit::build(m);
}

// Renders so that each call runs one tick: one frame, then a tick's frames.
void nextTick(Player &player, bool first) {
  std::vector<int16_t> frames(2 * framesPerTick);
  player.render(frames.data(), first ? 1 : framesPerTick);
}

TEST(PlayerSequences, ChannelsReportTheirSequencesAndPositions) {
  const std::vector<uint8_t> module = oneNote();
  Player player;
  ASSERT_TRUE(player.load(module.data(), module.size()));
  struct Expect {
    int freqSeq, freqPos, volSeq, volPos;
  };
  // Tick 1: the note starts; sound 10 with transpose 0 (3 bytes) and the
  // first volume. Then transpose 12; in tick 3 the next note starts the
  // sequences again; then 12, 7, the loop back to 12 and 7 again while the
  // envelope stays on its end.
  const Expect expected[] = {{1, 3, 1, 1}, {1, 4, 1, 2}, {1, 3, 1, 1}, {1, 4, 1, 2},
                             {1, 5, 1, 3}, {1, 4, 1, 4}, {1, 5, 1, 4}};
  for (size_t t = 0; t < std::size(expected); ++t) {
    SCOPED_TRACE("tick " + std::to_string(t + 1));
    nextTick(player, t == 0);
    ASSERT_EQ(player.position().ticks, t + 1);
    const ChannelState c = player.channel(0);
    EXPECT_EQ(c.freqSeq, expected[t].freqSeq);
    EXPECT_EQ(c.freqSeqPos, expected[t].freqPos);
    EXPECT_EQ(c.volSeq, expected[t].volSeq);
    EXPECT_EQ(c.volSeqPos, expected[t].volPos);
    // The silent sequence is not one of the module's.
    EXPECT_EQ(player.channel(1).freqSeq, -1);
    EXPECT_EQ(player.channel(1).volSeq, -1);
  }
}

TEST(TickTrace, OneObjectPerTickWithEveryChannel) {
  const std::vector<uint8_t> module = oneNote();
  Player player;
  ASSERT_TRUE(player.load(module.data(), module.size()));
  player.setMuteMask(0x8);
  nextTick(player, true);
  const std::string line = cli::TickTrace::line(player);
  EXPECT_EQ(line.rfind("{\"tick\":1,\"step\":0,\"row\":0,\"speed\":1,\"pass\":0,\"channels\":[", 0),
            0u)
      << line;
  EXPECT_NE(line.find("{\"step\":0,\"row\":0,\"note\":24,\"period\":428,\"volume\":64,\"sound\":10,"
                      "\"instrument\":1,\"freqSeq\":1,\"freqPos\":3,\"volSeq\":1,\"volPos\":1,"
                      "\"muted\":false}"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"muted\":true}]}"), std::string::npos) << line;
  size_t channels = 0;
  for (size_t at = 0; (at = line.find("{\"step\"", at)) != std::string::npos; ++at)
    ++channels;
  EXPECT_EQ(channels, 4u);
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const fs::path &dir, const std::string &arguments) {
  const std::string command = "cd '" + dir.string() + "' && '" + std::string(FCREPLAY_BINARY) +
                              "' " + arguments + " >out 2>err </dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The ticks of a trace, in order.
std::vector<int> ticks(const std::string &trace) {
  std::vector<int> list;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.rfind("{\"tick\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}');
    list.push_back(std::stoi(line.substr(8)));
  }
  return list;
}

TEST(TickTrace, RenderAndInfo) {
  const fs::path dir = fs::temp_directory_path() / ("fcreplay-trace-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string song = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/tidepool.smod";
  // A traced render is the same sound, with every tick in the trace.
  ASSERT_EQ(run(dir, "-q -t 2 -o plain.wav '" + song + "'"), 0);
  ASSERT_EQ(run(dir, "-q -t 2 -o traced.wav --trace=trace.jsonl '" + song + "'"), 0)
      << readFile(dir / "err");
  EXPECT_EQ(readFile(dir / "plain.wav"), readFile(dir / "traced.wav"));
  std::vector<int> rendered = ticks(readFile(dir / "trace.jsonl"));
  ASSERT_GE(rendered.size(), 100u);
  for (size_t i = 0; i < rendered.size(); ++i)
    ASSERT_EQ(rendered[i], int(i + 1));
  // An existing trace is kept without -f.
  EXPECT_EQ(run(dir, "-q -t 1 -o other.wav --trace=trace.jsonl '" + song + "'"), 1);
  EXPECT_NE(readFile(dir / "err").find("trace.jsonl exists; use -f"), std::string::npos);
  EXPECT_EQ(ticks(readFile(dir / "trace.jsonl")).size(), rendered.size());
  // --info --trace: the ticks of one pass, on standard error.
  ASSERT_EQ(run(dir, "--json --trace '" + song + "'"), 0);
  const std::string info = readFile(dir / "out");
  const size_t at = info.find("\"ticks\":");
  ASSERT_NE(at, std::string::npos) << info;
  const std::vector<int> pass = ticks(readFile(dir / "err"));
  EXPECT_EQ(pass.size(), size_t(std::stoi(info.substr(at + 8))));
  // Not while playing.
  EXPECT_EQ(run(dir, "--trace '" + song + "'"), 2);
  fs::remove_all(dir);
}

TEST(PatternView, RowsAroundThePlayingOneSizedToTheTerminal) {
  const std::vector<uint8_t> module = oneNote();
  Player player;
  ASSERT_TRUE(player.load(module.data(), module.size()));
  player.setMuteMask(0x4);
  for (int t = 0; t < 3; ++t) // rows 0, 1 and 2 are read in ticks 1 to 3
    nextTick(player, t == 0);
  ASSERT_EQ(player.position().row, 2);
  const std::vector<std::string> lines = cli::patternView(player, 12, 80);
  // Heading, then 9 rows: 10 lines for a terminal of 12 (status line below).
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_NE(lines[0].find("|1: pat 0 +0"), std::string::npos) << lines[0];
  // The playing row (row 2, E-2 with portamento) in the middle, highlighted.
  const std::string &playing = lines[1 + 4];
  EXPECT_EQ(playing.rfind("\033[7m  2 | E-2 01 P", 0), 0u) << playing;
  EXPECT_NE(lines[1 + 2].find("  0 | C-2 01"), std::string::npos) << lines[3];
  // Channel 3 is muted: its cells are dim.
  EXPECT_NE(lines[1].find("\033[2m|"), std::string::npos);
  // Too small a terminal: no view, the status line alone.
  EXPECT_TRUE(cli::patternView(player, cli::patternViewRows - 1, 80).empty());
  EXPECT_TRUE(cli::patternView(player, 30, cli::patternViewColumns - 1).empty());
  EXPECT_EQ(cli::patternView(player, 200, 200).size(), 32u); // at most 31 rows and a heading
}

} // namespace
