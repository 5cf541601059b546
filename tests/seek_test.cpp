// Seeks from the player's checkpoints land bit for bit where a continuous
// render is, in every render model; far or impossible targets and long
// searches come back with their documented result; the module's details,
// steps and damage may be read beside a rendering thread.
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
#include "kit/moduleBuilder.h"

using namespace fcreplay;

namespace {

std::vector<uint8_t> demoSong() {
  std::ifstream in(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/dawnpatrol.fc",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<int16_t> renderFrames(Player &player, size_t frames) {
  std::vector<int16_t> pcm(2 * frames);
  EXPECT_EQ(player.render(pcm.data(), frames), frames);
  return pcm;
}

// `steps` track steps, each the same pattern of one note, at speed 1.
std::vector<uint8_t> longTrackTable(size_t steps) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::smod;
  for (size_t s = 0; s < steps; ++s)
    m.steps.push_back({{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, uint8_t(s == 0 ? 1 : 0)});
  kit::Pattern p(32);
  p[0] = {kit::note("C-2"), 0};
  m.patterns = {p};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 0xE1}}};
  return kit::build(m);
}

struct ModelCase {
  const char *label;
  RenderModel model;
  bool led;
};

// The song's first 75 seconds rendered in one go, then seeks to points in
// random order, before, on and after checkpoints (every 10 s), each followed
// by a render compared with the same stretch of the continuous one. The
// model is changed between cases on the same player, so the checkpoints of
// one model must not serve another.
TEST(Seek, FromCheckpointsTheSoundIsTheContinuousRender) {
  const std::vector<uint8_t> song = demoSong();
  Player seeking;
  ASSERT_TRUE(seeking.load(song.data(), song.size()));
  for (const ModelCase &c :
       {ModelCase{"exact", RenderModel::exact, false}, ModelCase{"a500", RenderModel::a500, false},
        ModelCase{"a1200+led", RenderModel::a1200, true},
        ModelCase{"exact again", RenderModel::exact, false}}) {
    SCOPED_TRACE(c.label);
    Player continuous;
    ASSERT_TRUE(continuous.load(song.data(), song.size()));
    continuous.setRenderModel(c.model);
    continuous.setLedFilter(c.led);
    const size_t total = 75 * sampleRate;
    const std::vector<int16_t> whole = renderFrames(continuous, total);

    seeking.setRenderModel(c.model);
    seeking.setLedFilter(c.led);
    const uint64_t second = sampleRate;
    for (uint64_t at : {70 * second, 20 * second, 20 * second - 1, 20 * second + 1, 0 * second,
                        65 * second + 12345, 10 * second, 45 * second - 700, 70 * second}) {
      SCOPED_TRACE(at);
      ASSERT_TRUE(seeking.seekFrame(at));
      EXPECT_EQ(seeking.position().frames, at);
      const size_t n = 3000;
      const std::vector<int16_t> got = renderFrames(seeking, n);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + 2 * at))
          << "the sound after the seek differs from the continuous render";
    }
  }
}

// Renders lay checkpoints as they play the song from its start, and only
// then: after a render that was disturbed at 12 s (another mute mask, model
// or rate until 22 s, past a checkpoint's time; a start or jump elsewhere)
// and went on to 45 s, seeks to points before, in and after the disturbance
// land where a clean continuous render is.
TEST(Seek, RendersLayCheckpointsOnlyWhileTheyPlayTheSongFromItsStart) {
  struct Case {
    const char *label;
    RenderModel model;
    void (*disturb)(Player &);
    void (*undo)(Player &); // 10 s later
  };
  const Case cases[] = {
      {"undisturbed", RenderModel::exact, [](Player &) {}, [](Player &) {}},
      {"undisturbed a500", RenderModel::a500, [](Player &) {}, [](Player &) {}},
      {"a channel muted", RenderModel::a500, [](Player &p) { p.setMuteMask(0x2); },
       [](Player &p) { p.setMuteMask(0); }},
      {"a500, then exact for a while", RenderModel::a500,
       [](Player &p) { p.setRenderModel(RenderModel::exact); },
       [](Player &p) { p.setRenderModel(RenderModel::a500); }},
      {"exact, then a1200 for a while", RenderModel::exact,
       [](Player &p) { p.setRenderModel(RenderModel::a1200); },
       [](Player &p) { p.setRenderModel(RenderModel::exact); }},
      {"another rate", RenderModel::exact, [](Player &p) { ASSERT_TRUE(p.setSampleRate(48000)); },
       [](Player &p) { ASSERT_TRUE(p.setSampleRate(sampleRate)); }},
      {"a restart at step 1", RenderModel::exact, [](Player &p) { ASSERT_TRUE(p.restart(1)); },
       [](Player &) {}},
      {"a jump to step 2", RenderModel::exact, [](Player &p) { ASSERT_TRUE(p.jumpToStep(2)); },
       [](Player &) {}},
  };
  const std::vector<uint8_t> song = demoSong();
  const uint64_t second = sampleRate;
  // The clean renders, one per model.
  std::vector<int16_t> whole[3];
  for (const RenderModel model : {RenderModel::exact, RenderModel::a500}) {
    Player continuous;
    ASSERT_TRUE(continuous.load(song.data(), song.size()));
    continuous.setRenderModel(model);
    whole[int(model)] = renderFrames(continuous, 46 * second);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Player player;
    ASSERT_TRUE(player.load(song.data(), song.size()));
    player.setRenderModel(c.model);
    std::vector<int16_t> block(2 * 4410);
    for (uint64_t at = 0; at < 45 * second; at += 4410) {
      if (at == 12 * second)
        c.disturb(player);
      if (at == 22 * second)
        c.undo(player);
      player.render(block.data(), 4410);
    }
    for (uint64_t at : {8 * second, 12 * second, 15 * second + 17, 20 * second + 5, 30 * second,
                        40 * second + 3}) {
      SCOPED_TRACE(at);
      ASSERT_TRUE(player.seekFrame(at));
      const std::vector<int16_t> got = renderFrames(player, 2000);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), whole[int(c.model)].begin() + 2 * at))
          << "the sound after the seek differs from the continuous render";
    }
  }
}

TEST(Seek, AMuteChangeDropsTheCheckpoints) {
  const std::vector<uint8_t> song = demoSong();
  Player continuous, seeking;
  ASSERT_TRUE(continuous.load(song.data(), song.size()));
  ASSERT_TRUE(seeking.load(song.data(), song.size()));
  continuous.setRenderModel(RenderModel::a500);
  seeking.setRenderModel(RenderModel::a500);
  ASSERT_TRUE(seeking.seekFrame(30 * sampleRate)); // checkpoints with nothing muted
  continuous.setMuteMask(0x5);
  seeking.setMuteMask(0x5);
  const std::vector<int16_t> whole = renderFrames(continuous, 31 * sampleRate);
  ASSERT_TRUE(seeking.seekFrame(25 * sampleRate));
  const std::vector<int16_t> got = renderFrames(seeking, sampleRate);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + 2 * 25 * sampleRate));
}

TEST(Seek, FarAndImpossibleTargetsComeBackWithTheirResult) {
  const std::vector<uint8_t> song = demoSong();
  Player player;
  ASSERT_TRUE(player.load(song.data(), song.size()));
  // Beyond the 24 hours a seek reaches: refused, the song where it was.
  ASSERT_TRUE(player.seekFrame(5 * sampleRate));
  const Result far = player.seekFrame(UINT64_MAX);
  EXPECT_EQ(far.status, Status::outOfRange) << far.message;
  EXPECT_EQ(player.position().frames, 5 * sampleRate);
  // With a repeat count the seek stops at the end of the song.
  player.setRepeatCount(0);
  const SongLength once = player.duration();
  ASSERT_TRUE(once.ends);
  ASSERT_TRUE(player.seekFrame(once.frames + 10 * sampleRate));
  EXPECT_TRUE(player.ended());
  EXPECT_EQ(player.position().frames, once.frames);
  int16_t pcm[2 * 16];
  EXPECT_EQ(player.render(pcm, 16), 0u);
}

// 6,000 track steps at speed 1: steps from 5042 on lie beyond the reach of
// the 16-bit track position, the others take hours to reach.
TEST(Seek, SearchesStopAtTheirCapWhateverTheModule) {
  const std::vector<uint8_t> module = longTrackTable(6000);
  Player player;
  ASSERT_TRUE(player.load(module.data(), module.size()));
  ASSERT_EQ(player.trackSteps(), 6000u);
  for (uint32_t step : {5042u, 5999u}) {
    const Result r = player.seekStep(step);
    EXPECT_EQ(r.status, Status::outOfRange) << step << ": " << r.message;
  }
  EXPECT_TRUE(player.seekStep(100));
  EXPECT_EQ(player.position().trackStep, 100u);

  // The cap bounds the whole search, however many passes are asked for.
  const std::vector<uint8_t> song = demoSong();
  ASSERT_TRUE(player.load(song.data(), song.size()));
  const SongLength one = player.duration(1);
  ASSERT_TRUE(one.ends);
  for (uint32_t passes : {10000u, UINT32_MAX}) {
    const SongLength many = player.duration(passes, 3600);
    EXPECT_FALSE(many.ends) << passes;
  }
  // No pass at all ends at once; it is not an endless song.
  for (const SongLength none : {player.duration(0), player.durationFromStart(0)}) {
    EXPECT_TRUE(none.ends);
    EXPECT_EQ(none.ticks, 0u);
    EXPECT_EQ(none.frames, 0u);
  }
  const SongLength ten = player.duration(10, 3600);
  EXPECT_TRUE(ten.ends);
  EXPECT_FALSE(player.duration(2, uint32_t(one.seconds())).ends);
  // A cap too large for 32-bit ticks counts as 24 hours.
  const SongLength capped = player.duration(UINT32_MAX, UINT32_MAX);
  EXPECT_FALSE(capped.ends);
}

// A first seek on a fresh player moves the song on without mixing; the
// sound from there is the continuous render's, bit for bit, in every model
// (the band-limited ones settle their filters on the way), at several rates,
// with checkpoints kept or none (budget 0).
TEST(Seek, ColdSeeksLandWhereAContinuousRenderIs) {
  std::ifstream in(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/tidepool.smod",
                   std::ios::binary);
  const std::vector<uint8_t> song{std::istreambuf_iterator<char>(in), {}};
  for (const ModelCase &c :
       {ModelCase{"exact", RenderModel::exact, false}, ModelCase{"a500", RenderModel::a500, false},
        ModelCase{"a1200+led", RenderModel::a1200, true}}) {
    for (const uint32_t rate : {44100u, 48000u, 22050u}) {
      SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(rate));
      Player continuous;
      ASSERT_TRUE(continuous.setSampleRate(rate));
      ASSERT_TRUE(continuous.load(song.data(), song.size()));
      continuous.setRenderModel(c.model);
      continuous.setLedFilter(c.led);
      const uint64_t total = 23 * uint64_t(rate);
      const std::vector<int16_t> whole = renderFrames(continuous, total);
      for (const uint64_t at : {uint64_t(rate) / 3, 11 * uint64_t(rate) + 517, total - 2000}) {
        for (const size_t budget : {size_t{0}, defaultCheckpointBudget}) {
          SCOPED_TRACE(std::to_string(at) + ", budget " + std::to_string(budget));
          Player cold;
          ASSERT_TRUE(cold.setSampleRate(rate));
          ASSERT_TRUE(cold.load(song.data(), song.size()));
          ASSERT_TRUE(cold.setCheckpointBudget(budget));
          cold.setRenderModel(c.model);
          cold.setLedFilter(c.led);
          ASSERT_TRUE(cold.seekFrame(at));
          EXPECT_EQ(cold.position().frames, at);
          const std::vector<int16_t> got = renderFrames(cold, 2000);
          ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + 2 * at))
              << "the sound after the seek differs from the continuous render";
        }
      }
    }
  }
}

// A seek in slices ends where seekFrame does, with the same sound after it;
// while it is pending, renders render nothing and the position stays where
// it was; each slice moves at most its share of song time (a tick at
// least); a restart drops it; a target beyond reach is refused up front.
TEST(Seek, ASlicedSeekEndsWhereSeekFrameDoes) {
  const std::vector<uint8_t> song = demoSong();
  for (const RenderModel model : {RenderModel::exact, RenderModel::a500}) {
    SCOPED_TRACE(renderModelName(model));
    Player whole, sliced;
    for (Player *p : {&whole, &sliced}) {
      ASSERT_TRUE(p->load(song.data(), song.size()));
      p->setRenderModel(model);
    }
    std::vector<int16_t> first = renderFrames(sliced, 1000);
    (void)first;
    const uint64_t target = 95 * uint64_t(sampleRate) + 4321;
    ASSERT_TRUE(whole.seekFrame(target));
    EXPECT_TRUE(sliced.seekContinue(1)) << "nothing pending";
    ASSERT_TRUE(sliced.seekBegin(target));
    EXPECT_TRUE(sliced.seekPending());
    int16_t pcm[2 * 64];
    size_t slices = 0;
    while (!sliced.seekContinue(10 * sampleRate)) {
      ++slices;
      EXPECT_EQ(sliced.render(pcm, 64), 0u);
      EXPECT_EQ(sliced.position().frames, 1000u) << "the position before the seek";
    }
    EXPECT_GE(slices, 9u);
    EXPECT_FALSE(sliced.seekPending());
    EXPECT_EQ(sliced.position().frames, target);
    EXPECT_EQ(sliced.position().ticks, whole.position().ticks);
    EXPECT_EQ(renderFrames(sliced, 3000), renderFrames(whole, 3000));

    // Tiny slices move a tick at a time.
    ASSERT_TRUE(sliced.seekBegin(3 * uint64_t(sampleRate)));
    size_t ticks = 0;
    while (!sliced.seekContinue(1))
      ++ticks;
    EXPECT_GE(ticks, 3u * 50 - 2);
    ASSERT_TRUE(whole.seekFrame(3 * uint64_t(sampleRate)));
    EXPECT_EQ(renderFrames(sliced, 3000), renderFrames(whole, 3000));

    // A restart drops a pending seek; a target beyond reach changes nothing.
    ASSERT_TRUE(sliced.seekBegin(60 * uint64_t(sampleRate)));
    ASSERT_TRUE(sliced.restart(0));
    EXPECT_FALSE(sliced.seekPending());
    EXPECT_EQ(sliced.render(pcm, 64), 64u);
    const Result far = sliced.seekBegin(uint64_t(25) * 3600 * sampleRate);
    EXPECT_EQ(far.status, Status::outOfRange) << far.message;
    EXPECT_FALSE(sliced.seekPending());
    EXPECT_EQ(sliced.render(pcm, 64), 64u);
  }
  Player empty;
  EXPECT_EQ(empty.seekBegin(0).status, Status::notLoaded);
  EXPECT_TRUE(empty.seekContinue(100));
}

// The C calls of the sliced seek and of the memory: results, messages in
// fcreplay_last_error, and the same sound as the C++ calls.
TEST(Seek, TheCApiSeeksInSlicesAndSetsTheBudget) {
  const std::vector<uint8_t> song = demoSong();
  fcreplay_player *c = fcreplay_create_from_memory(song.data(), song.size(), nullptr);
  ASSERT_NE(c, nullptr);
  Player cpp;
  ASSERT_TRUE(cpp.load(song.data(), song.size()));
  EXPECT_EQ(fcreplay_get_checkpoint_budget(c), size_t{FCREPLAY_DEFAULT_CHECKPOINT_BUDGET});
  EXPECT_EQ(fcreplay_set_checkpoint_budget(c, 100000), FCREPLAY_OK);
  EXPECT_EQ(fcreplay_get_checkpoint_budget(c), 100000u);
  const size_t before = fcreplay_memory_use(c);
  EXPECT_EQ(fcreplay_reserve_checkpoints(c), FCREPLAY_OK);
  EXPECT_EQ(fcreplay_reserve_stems(c), FCREPLAY_OK);
  EXPECT_GT(fcreplay_memory_use(c), before + 100000 / 2);
  EXPECT_LE(fcreplay_memory_use(c), before + 100000 + (size_t{160} << 10));

  EXPECT_EQ(fcreplay_seek_continue(c, 100), 1) << "nothing pending";
  ASSERT_EQ(fcreplay_seek_begin(c, 30 * 44100 + 7), FCREPLAY_OK);
  int result = 0, calls = 0;
  while ((result = fcreplay_seek_continue(c, 44100)) == 0)
    ++calls;
  EXPECT_EQ(result, 1);
  EXPECT_GE(calls, 20);
  ASSERT_TRUE(cpp.seekFrame(30 * 44100 + 7));
  std::vector<int16_t> a(2 * 2000), b(2 * 2000);
  EXPECT_EQ(fcreplay_render(c, a.data(), 2000), 2000u);
  EXPECT_EQ(cpp.render(b.data(), 2000), 2000u);
  EXPECT_EQ(a, b);

  EXPECT_EQ(fcreplay_seek_begin(c, uint64_t(25) * 3600 * 44100), FCREPLAY_ERROR_OUT_OF_RANGE);
  EXPECT_NE(std::string(fcreplay_last_error(c)).find("24 hours"), std::string::npos)
      << fcreplay_last_error(c);
  EXPECT_EQ(fcreplay_seek_begin(nullptr, 0), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_seek_continue(nullptr, 0), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_set_checkpoint_budget(nullptr, 0), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_reserve_checkpoints(nullptr), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_reserve_stems(nullptr), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_get_checkpoint_budget(nullptr), 0u);
  EXPECT_EQ(fcreplay_memory_use(nullptr), 0u);
  fcreplay_destroy(c);
}

// The module's details, track steps and damage, and position and channel
// state, read in a loop while another thread renders: the render is the
// solo one.
TEST(LibraryLive, GettersBesideTheRenderingThread) {
  std::vector<uint8_t> song = demoSong();
  song.resize(song.size() - 200); // a little damage to report
  Player solo, player;
  ASSERT_TRUE(solo.load(song.data(), song.size()));
  ASSERT_TRUE(player.load(song.data(), song.size()));
  const size_t frames = 10 * sampleRate;
  const std::vector<int16_t> expected = renderFrames(solo, frames);
  const ModuleDetails details = player.details();
  const std::vector<Damage> damage = player.damage();
  ASSERT_FALSE(damage.empty());

  std::atomic<bool> done{false};
  std::vector<int16_t> got(2 * frames);
  std::thread audio([&] {
    for (size_t at = 0; at < frames; at += 441)
      player.render(got.data() + 2 * at, std::min<size_t>(441, frames - at));
    done = true;
  });
  size_t reads = 0;
  while (!done || reads == 0) {
    const ModuleDetails d = player.details();
    EXPECT_EQ(d.trackSteps, details.trackSteps);
    EXPECT_EQ(d.waveformsInUse, details.waveformsInUse);
    EXPECT_EQ(player.trackSteps(), details.trackSteps);
    EXPECT_EQ(player.damage().size(), damage.size());
    (void)player.position();
    (void)player.channel(reads % 4);
    ++reads;
  }
  audio.join();
  EXPECT_EQ(got, expected);
}

} // namespace
