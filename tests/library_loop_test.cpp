// Loop points: the loop the player reports holds bit for bit in a render that
// runs on past it, for songs built to loop and the seed modules that cover
// every command; where the voices' fractions drift from pass to pass (the
// demo songs) no exact loop is claimed, and indeed the passes differ; a song
// whose channels drift against each other reports no exact loop within the
// bound and the right one beyond it; the C API gives the same.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpusModules.h"
#include "fcreplay/fcreplay.h"
#include "fcreplay/fcreplay.hpp"
#include "kit/loopingSong.h"
#include "kit/moduleBuilder.h"

using namespace fcreplay;

namespace {

const std::string musicDir = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/";

std::vector<uint8_t> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<int16_t> renderFrames(Player &player, uint64_t frames) {
  std::vector<int16_t> pcm(2 * frames);
  size_t done = 0;
  while (done < frames) {
    const size_t got = player.render(pcm.data() + 2 * done, std::min<size_t>(frames - done, 8192));
    if (got == 0)
      break;
    done += got;
  }
  pcm.resize(2 * done);
  return pcm;
}

// Frames [intro, intro + loop) come back unchanged in each of the next
// `repeats` loops. "" or where they first differ.
std::string loopHolds(const std::vector<int16_t> &pcm, uint64_t intro, uint64_t loop, int repeats) {
  for (int r = 1; r <= repeats; ++r) {
    const int16_t *first = pcm.data() + 2 * intro;
    const int16_t *again = pcm.data() + 2 * (intro + r * loop);
    for (uint64_t i = 0; i < 2 * loop; ++i)
      if (first[i] != again[i])
        return "loop " + std::to_string(r) + " differs at frame " +
               std::to_string(intro + r * loop + i / 2);
  }
  return "";
}

// The drifting song plays F-3, whose step's fraction comes back to the
// voice's after any number of ticks (see kit/loopingSong.h).
//
// One step; channel 0 plays a pattern ended by the FC14 marker after 31 rows,
// channels 1 to 3 one of 32 rows, each starting a note on row 0. Passes end
// with channel 1's wraps, so channel 0 sits one row further on at every pass
// end, and the count of channels that have changed step with it: the state
// comes back after 4 x 31 = 124 passes.
kit::ModuleDesc drifting() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}}, 1}};
  kit::Pattern shorter(31);
  shorter[0] = {kit::note("F-3"), 0};
  shorter.push_back({0x49, 0});
  kit::Pattern whole(32);
  whole[0] = {kit::note("F-3"), 0};
  m.patterns = {shorter, whole};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .data = {48, 0xE1}}};
  m.waveforms = {kit::squareWave(32)};
  return m;
}

} // namespace

TEST(LoopPoints, TheReportedLoopRepeatsBitForBit) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> songs = {
      {"tidepool.smod", readBytes(musicDir + "tidepool.smod")},
      {"dawnpatrol.fc", readBytes(musicDir + "dawnpatrol.fc")}};
  for (const auto &[name, desc] : fuzz::corpusModules())
    songs.emplace_back(name, kit::build(desc));
  for (const auto &[speed, rows] : {std::pair{1, 32}, {2, 16}, {3, 20}, {6, 24}})
    songs.emplace_back("looping " + std::to_string(speed) + "/" + std::to_string(rows),
                       kit::build(kit::loopingSong(uint8_t(speed), uint32_t(rows))));
  // The search runs at the player's rate and counts its frames. The looping
  // songs' notes bring the voices' fractions back at 22050, 44100 and
  // 88200 Hz; at 48000 Hz whatever loop is reported as exact must hold.
  const struct {
    uint32_t rate;
    bool loopingSongsExact;
  } rates[] = {{44100, true}, {88200, true}, {22050, true}, {48000, false}};
  for (const auto &r : rates) {
    int exact = 0;
    for (const auto &[name, bytes] : songs) {
      SCOPED_TRACE(name + " at " + std::to_string(r.rate) + " Hz");
      Player player;
      ASSERT_TRUE(player.setSampleRate(r.rate));
      ASSERT_TRUE(player.load(bytes.data(), bytes.size()));
      const SongLoop loop = player.loop();
      if (!loop.ends)
        continue; // no two passes end: nothing to loop
      EXPECT_GT(loop.loopFrames, 0u);
      EXPECT_GE(loop.loopPasses, 1u);
      if (name.rfind("looping", 0) == 0 && r.loopingSongsExact) {
        EXPECT_TRUE(loop.exact);
      }
      if (!loop.exact) {
        // The voices' fractions moved on: the second pass does not come back
        // bit for bit in the demo songs.
        if (name.find('.') != std::string::npos) {
          const std::vector<int16_t> pcm =
              renderFrames(player, loop.introFrames + 2 * loop.loopFrames);
          EXPECT_NE(loopHolds(pcm, loop.introFrames, loop.loopFrames, 1), "");
        }
        continue;
      }
      ++exact;
      // The loop's edges are pass boundaries of the song.
      const SongLength intro = player.duration(loop.introPasses);
      const SongLength through = player.duration(loop.introPasses + loop.loopPasses);
      EXPECT_EQ(loop.introFrames, loop.introPasses == 0 ? 0 : intro.frames);
      EXPECT_EQ(loop.introFrames + loop.loopFrames, through.frames);
      // Four passes or more: the intro and three loops.
      const std::vector<int16_t> pcm = renderFrames(player, loop.introFrames + 3 * loop.loopFrames);
      ASSERT_EQ(pcm.size(), 2 * (loop.introFrames + 3 * loop.loopFrames));
      EXPECT_EQ(loopHolds(pcm, loop.introFrames, loop.loopFrames, 2), "");
    }
    EXPECT_GE(exact, r.loopingSongsExact ? 4 : 0);
  }
}

TEST(LoopPoints, ADriftingSongHasNoExactLoopWithinTheBoundAndItsLoopBeyond) {
  const std::vector<uint8_t> bytes = kit::build(drifting());
  Player player;
  ASSERT_TRUE(player.load(bytes.data(), bytes.size()));
  const SongLength pass1 = player.duration(1), pass2 = player.duration(2);
  ASSERT_TRUE(pass2.ends);

  const SongLoop bounded = player.loop(16);
  EXPECT_TRUE(bounded.ends);
  EXPECT_FALSE(bounded.exact);
  // The pass-based loop: the second pass.
  EXPECT_EQ(bounded.introFrames, pass1.frames);
  EXPECT_EQ(bounded.loopFrames, pass2.frames - pass1.frames);

  const SongLoop found = player.loop(200);
  ASSERT_TRUE(found.exact);
  EXPECT_EQ(found.introPasses, 1u);
  EXPECT_EQ(found.loopPasses, 124u);
  const std::vector<int16_t> pcm = renderFrames(player, found.introFrames + 2 * found.loopFrames);
  EXPECT_EQ(loopHolds(pcm, found.introFrames, found.loopFrames, 1), "");
  // One pass short of the cycle is not a loop.
  EXPECT_NE(loopHolds(pcm, found.introFrames, found.loopFrames - (pass2.frames - pass1.frames), 1),
            "");

  // A cap in song time ends the search as well, with the same answer.
  const SongLoop capped = player.loop(1000, 60);
  EXPECT_FALSE(capped.exact);
  EXPECT_TRUE(capped.ends);
}

TEST(LoopPoints, TheSearchLeavesThePlayingSongAlone) {
  const std::vector<uint8_t> bytes = readBytes(musicDir + "dawnpatrol.fc");
  Player a, b;
  ASSERT_TRUE(a.load(bytes.data(), bytes.size()));
  ASSERT_TRUE(b.load(bytes.data(), bytes.size()));
  std::vector<int16_t> first = renderFrames(a, 100000);
  (void)a.loop();
  std::vector<int16_t> rest = renderFrames(a, 200000);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, renderFrames(b, 300000));
  EXPECT_TRUE(std::equal(a.fileBytes().begin(), a.fileBytes().end(), bytes.begin(), bytes.end()));
}

TEST(LoopPoints, TheCApiGivesTheSameLoop) {
  const std::vector<uint8_t> bytes = readBytes(musicDir + "tidepool.smod");
  Player player;
  ASSERT_TRUE(player.load(bytes.data(), bytes.size()));
  const SongLoop expected = player.loop();
  fcreplay_player *c = fcreplay_create_from_memory(bytes.data(), bytes.size(), nullptr);
  ASSERT_NE(c, nullptr);
  fcreplay_song_loop loop{};
  ASSERT_EQ(
      fcreplay_get_loop(c, 0, FCREPLAY_LOOP_SEARCH_PASSES, FCREPLAY_LOOP_SEARCH_SECONDS, &loop),
      FCREPLAY_OK);
  EXPECT_EQ(loop.exact, expected.exact ? 1 : 0);
  EXPECT_EQ(loop.intro_frames, expected.introFrames);
  EXPECT_EQ(loop.loop_frames, expected.loopFrames);
  EXPECT_EQ(fcreplay_get_loop(c, 2, 16, 60, &loop), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_get_loop(c, 0, 16, 60, nullptr), FCREPLAY_ERROR_INVALID_ARGUMENT);
  fcreplay_destroy(c);
}
