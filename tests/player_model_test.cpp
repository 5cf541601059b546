// The player's render models: the setting itself, ticks and frame counts as
// in the exact mix, mute, stereo and volume in every model, changes between
// renders, seeks, and players in different models side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <thread>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

using namespace fcreplay;

namespace {

// Four channels on square and saw waveforms with envelopes, three track
// steps at speed 3.
std::vector<uint8_t> busySong() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  for (uint8_t s = 0; s < 3; ++s)
    m.steps.push_back(
        {{{{0, int8_t(s), 0}, {1, 5, 0}, {0, 12, 1}, {1, -7, 1}}}, uint8_t(s == 0 ? 3 : 0)});
  kit::Pattern a(32), b(32);
  for (int r = 0; r < 32; r += 4)
    a[r] = {kit::note(r % 8 ? "C-3" : "G-2"), 0};
  for (int r = 2; r < 32; r += 6)
    b[r] = {kit::note("E-2"), 1};
  m.patterns = {a, b};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}, {0xE2, 11, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 50, 40, 30, 0xE1}},
               {.speed = 2, .freqSeq = 1, .data = {48, 44, 40, 0xE1}}};
  m.waveforms = {kit::squareWave(16), kit::sawWave(32)};
  return kit::build(m);
}

struct Setting {
  RenderModel model;
  bool led;
};

class PlayerModel : public ::testing::Test {
protected:
  // A player on the song with the given model and mix settings.
  Player make(Setting setting, unsigned mute = 0, int stereo = 100, int volume = 100) {
    Player player;
    EXPECT_TRUE(player.load(song.data(), song.size()));
    player.setRenderModel(setting.model);
    player.setLedFilter(setting.led);
    player.setMuteMask(mute);
    player.setStereo(stereo);
    player.setVolume(volume);
    return player;
  }
  static std::vector<int16_t> render(Player &player, size_t frames) {
    std::vector<int16_t> pcm(2 * frames);
    EXPECT_EQ(player.render(pcm.data(), frames), frames);
    return pcm;
  }
  std::vector<int16_t> render(Setting setting, size_t frames, unsigned mute = 0, int stereo = 100,
                              int volume = 100) {
    Player player = make(setting, mute, stereo, volume);
    return render(player, frames);
  }

  const std::vector<uint8_t> song = busySong();
  static constexpr Setting exact{RenderModel::exact, false};
  static constexpr Setting a500{RenderModel::a500, false};
  static constexpr Setting a500Led{RenderModel::a500, true};
  static constexpr Setting a1200{RenderModel::a1200, false};
};

TEST_F(PlayerModel, TheSettingDefaultsToExactAndOutlivesALoad) {
  Player player;
  EXPECT_EQ(player.renderModel(), RenderModel::exact);
  EXPECT_FALSE(player.ledFilter());
  player.setRenderModel(RenderModel::a1200);
  player.setLedFilter(true);
  player.setRenderModel(static_cast<RenderModel>(7)); // not a model: ignored
  EXPECT_EQ(player.renderModel(), RenderModel::a1200);
  ASSERT_TRUE(player.load(song.data(), song.size()));
  EXPECT_EQ(player.renderModel(), RenderModel::a1200);
  EXPECT_TRUE(player.ledFilter());
  EXPECT_EQ(render(player, 20000), render(Setting{RenderModel::a1200, true}, 20000));
  EXPECT_STREQ(renderModelName(RenderModel::exact), "exact");
  EXPECT_STREQ(renderModelName(RenderModel::a500), "a500");
  EXPECT_STREQ(renderModelName(RenderModel::a1200), "a1200");
}

TEST_F(PlayerModel, EveryModelHasTheExactMixsTicksAndFrames) {
  const std::vector<int16_t> reference = render(exact, 3 * 44100 + 17);
  Player plain = make(exact);
  render(plain, 3 * 44100 + 17);
  std::vector<std::vector<int16_t>> seen{reference};
  for (Setting setting : {a500, a500Led, a1200, Setting{RenderModel::a1200, true}}) {
    Player player = make(setting);
    std::vector<int16_t> pcm = render(player, 3 * 44100 + 17);
    EXPECT_EQ(player.position().ticks, plain.position().ticks);
    EXPECT_EQ(player.position().frames, plain.position().frames);
    EXPECT_EQ(player.position().trackStep, plain.position().trackStep);
    for (const auto &other : seen)
      EXPECT_NE(pcm, other) << "each model and filter sounds different";
    seen.push_back(pcm);
  }
  // The LED filter means nothing to the exact mix.
  EXPECT_EQ(render(Setting{RenderModel::exact, true}, 20000), render(exact, 20000));
}

TEST_F(PlayerModel, MuteStereoAndVolumeApplyInTheBandLimitedModels) {
  const size_t frames = 2 * 44100;
  const std::vector<int16_t> plain = render(a500Led, frames);
  const std::vector<int16_t> silent = render(a500Led, frames, 0xF);
  const std::vector<int16_t> rightMuted = render(a500Led, frames, 0b1010);
  const std::vector<int16_t> mono = render(a500Led, frames, 0, 0);
  const std::vector<int16_t> half = render(a500Led, frames, 0, 100, 50);
  for (size_t f = 0; f < frames; ++f) {
    const int l = plain[2 * f], r = plain[2 * f + 1];
    ASSERT_EQ(silent[2 * f], 0) << f;
    ASSERT_EQ(silent[2 * f + 1], 0) << f;
    // Channels 1 and 3 (from 0) are the right side; the left is untouched.
    ASSERT_EQ(rightMuted[2 * f], l) << f;
    ASSERT_EQ(rightMuted[2 * f + 1], 0) << f;
    ASSERT_EQ(mono[2 * f], mono[2 * f + 1]) << f;
    ASSERT_NEAR(mono[2 * f], (l + r) / 2.0, 0.5) << f;
    ASSERT_NEAR(half[2 * f], l / 2.0, 0.5) << f;
  }
}

TEST_F(PlayerModel, FloatOutputIsTheFiltersOutputBeforeRounding) {
  // The same frames as floats and as 16-bit samples, from two players with
  // the same settings. In the band-limited models the float is the unrounded
  // value the 16-bit sample is rounded (and, at volume 400, clipped) from; in
  // the exact model it is the sample / 32768.
  struct Case {
    Setting setting;
    int stereo, volume;
    // In 16-bit units: the 16-bit path roundings after the filters and the
    // stereo blend, each scaled by the volume after it, and after the volume.
    double slack;
  };
  const Case cases[] = {{a500Led, 100, 100, 0.5}, {a1200, 100, 100, 0.5}, {a500, 50, 150, 2.0},
                        {a1200, 100, 400, 2.5},   {exact, 100, 100, 0.0}, {exact, 60, 250, 0.0}};
  const size_t frames = 44100;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << renderModelName(c.setting.model) << " led " << c.setting.led << " stereo "
                 << c.stereo << " volume " << c.volume);
    Player shorts = make(c.setting, 0, c.stereo, c.volume);
    Player floats = make(c.setting, 0, c.stereo, c.volume);
    const std::vector<int16_t> pcm = render(shorts, frames);
    std::vector<float> out(2 * frames);
    ASSERT_EQ(floats.render(out.data(), frames), frames);
    size_t fractional = 0, beyond = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      const double scaled = double(out[i]) * 32768.0;
      const double clipped = std::clamp(scaled, -32768.0, 32767.0);
      ASSERT_LE(std::abs(clipped - pcm[i]), c.slack + 1e-3) << i << ": " << scaled;
      if (scaled != std::floor(scaled))
        ++fractional;
      if (std::abs(out[i]) > 1.0f)
        ++beyond;
      ASSERT_LE(std::abs(out[i]), 0.75f * float(c.volume) / 100.0f) << i;
    }
    if (c.setting.model == RenderModel::exact) {
      EXPECT_EQ(fractional, 0u);
    } else {
      EXPECT_GT(fractional, out.size() / 2) << "the float output looks rounded";
      if (c.volume == 400) {
        EXPECT_GT(beyond, 0u) << "the float output looks clipped";
      }
    }
  }
}

TEST_F(PlayerModel, ChangesBetweenRendersCarryTheSoundOn) {
  const size_t second = 44100, settle = 200;
  // a500 with the LED filter, then without: the fixed filter has run on the
  // same input all along, so from the change on the frames are a500's own.
  {
    Player player = make(a500Led);
    render(player, second);
    player.setLedFilter(false);
    const std::vector<int16_t> after = render(player, second);
    const std::vector<int16_t> whole = render(a500, 2 * second);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + 2 * second));
  }
  // a500, then a1200: the voices and their clocks go on; once the new filter
  // has settled the frames are a1200's own, within rounding.
  {
    Player player = make(a500);
    render(player, second);
    player.setRenderModel(RenderModel::a1200);
    const std::vector<int16_t> after = render(player, second);
    const std::vector<int16_t> whole = render(a1200, 2 * second);
    for (size_t i = 2 * settle; i < after.size(); ++i)
      ASSERT_NEAR(after[i], whole[2 * second + i], 1) << i / 2;
  }
  // exact, then a1200 and back: frames keep coming and ticks keep time.
  {
    Player player = make(exact);
    render(player, second);
    player.setRenderModel(RenderModel::a1200);
    render(player, second);
    player.setRenderModel(RenderModel::exact);
    render(player, second);
    Player plain = make(exact);
    render(plain, 3 * second);
    EXPECT_EQ(player.position().ticks, plain.position().ticks);
  }
}

TEST_F(PlayerModel, SeeksAndRestartsRenderInTheModel) {
  const size_t ahead = 100000, frames = 30000;
  Player player = make(a500Led);
  ASSERT_TRUE(player.seekFrame(ahead));
  const std::vector<int16_t> sought = render(player, frames);
  const std::vector<int16_t> whole = render(a500Led, ahead + frames);
  EXPECT_TRUE(std::equal(sought.begin(), sought.end(), whole.begin() + 2 * ahead));

  ASSERT_TRUE(player.restart(0));
  EXPECT_EQ(render(player, frames), render(a500Led, frames));
}

TEST_F(PlayerModel, PlayersInDifferentModelsRenderSideBySide) {
  const size_t frames = 5 * 44100;
  std::vector<std::vector<int16_t>> alone;
  const Setting settings[] = {a500, a1200, a500Led, exact};
  for (Setting setting : settings)
    alone.push_back(render(setting, frames));
  std::vector<std::vector<int16_t>> together(std::size(settings));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(settings); ++i)
    threads.emplace_back([&, i] {
      Player player = make(settings[i]);
      together[i].resize(2 * frames);
      for (size_t done = 0; done < frames; done += 1000)
        player.render(together[i].data() + 2 * done, std::min<size_t>(1000, frames - done));
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(together, alone);
}

} // namespace
