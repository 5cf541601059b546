// The live calls beside a rendering thread: a reader hammers every one of
// them while renders (plain, float and stems, in every model) run, and sees
// only whole snapshots; the renders are those of a player left alone. Run
// under TSan by tools/test.sh --tsan.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fcreplay/fcreplay.h"
#include "fcreplay/fcreplay.hpp"

using namespace fcreplay;

namespace {

std::vector<uint8_t> demoSong() {
  std::ifstream in(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/tidepool.smod",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr size_t callFrames = 441;

// Renders `calls` calls of callFrames frames: plain, float and stems in turn.
std::vector<int16_t> renderCalls(Player &player, size_t calls) {
  std::vector<int16_t> out(2 * callFrames * calls);
  std::vector<float> floats(2 * callFrames);
  std::vector<int16_t> stems(4 * 2 * callFrames);
  int16_t *const stemOut[4] = {&stems[0], &stems[2 * callFrames], &stems[4 * callFrames],
                               &stems[6 * callFrames]};
  for (size_t c = 0; c < calls; ++c) {
    int16_t *at = &out[2 * callFrames * c];
    if (c % 3 == 0)
      player.render(at, callFrames);
    else if (c % 3 == 1)
      player.renderStems(at, stemOut, callFrames);
    else
      player.render(floats.data(), callFrames); // a float call; its frames are not compared
  }
  return out;
}

} // namespace

TEST(LibraryLive, EveryLiveCallBesideARenderSeesWholeSnapshots) {
  const std::vector<uint8_t> song = demoSong();
  for (const RenderModel model : {RenderModel::exact, RenderModel::a500, RenderModel::a1200}) {
    SCOPED_TRACE(renderModelName(model));
    Player solo, player;
    for (Player *p : {&solo, &player}) {
      ASSERT_TRUE(p->load(song.data(), song.size()));
      p->setRenderModel(model);
      p->setLedFilter(model == RenderModel::a1200);
    }
    const size_t calls = 3 * 50 * 2; // about 3 seconds
    const std::vector<int16_t> expected = renderCalls(solo, calls);
    const ModuleDetails details = player.details();

    std::atomic<bool> done{false};
    std::vector<int16_t> got;
    std::thread audio([&] {
      got = renderCalls(player, calls);
      done = true;
    });
    size_t reads = 0;
    uint64_t lastFrames = 0;
    while (!done.load() || reads == 0) {
      // Each snapshot is whole: published once per call, so its frames are
      // whole calls and its ticks those of its frames (a tick at the first
      // frame and at the end of a call that ends on a tick boundary).
      const Position p = player.position();
      ASSERT_EQ(p.frames % callFrames, 0u);
      ASSERT_GE(p.frames, lastFrames);
      if (p.frames > 0) {
        ASSERT_EQ(p.ticks, p.frames / framesPerTick + 1) << p.frames;
      }
      lastFrames = p.frames;
      const ChannelState c = player.channel(uint32_t(reads % 4));
      ASSERT_LE(c.volume, 64);
      EXPECT_EQ(player.details().trackSteps, details.trackSteps);
      EXPECT_EQ(player.trackSteps(), details.trackSteps);
      EXPECT_TRUE(player.damage().empty());
      // The settings, set to what they hold, so that the sound is the solo
      // one's.
      player.setMuteMask(player.muteMask());
      player.setStereo(player.stereo());
      player.setVolume(player.volume());
      player.setRenderModel(player.renderModel());
      player.setLedFilter(player.ledFilter());
      ++reads;
    }
    audio.join();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(got, expected);
  }
}
