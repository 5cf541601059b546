// Stems: the four channels rendered beside the mix in one pass. Over both
// demo songs and the builder modules that cover every command, at several
// settings in every render model: the mix is render()'s, the four 16-bit
// channels add up to it exactly where it does not clip, each channel is the
// channel played alone (the others muted) within a unit, and the float
// channels add up to the float mix (exactly in the exact model).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpusModules.h"
#include "fcreplay/fcreplay.h"
#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

using namespace fcreplay;

namespace {

const std::string musicDir = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/";

struct Setting {
  RenderModel model;
  bool led;
  int stereo;
  int volume;
  uint32_t rate;
};

const Setting settings[] = {
    {RenderModel::exact, false, 100, 100, 44100}, {RenderModel::exact, false, 60, 100, 44100},
    {RenderModel::exact, false, 100, 37, 48000},  {RenderModel::exact, false, 0, 150, 22050},
    {RenderModel::a500, false, 100, 100, 44100},  {RenderModel::a500, true, 70, 80, 48000},
    {RenderModel::a1200, false, 100, 100, 96000}, {RenderModel::a1200, true, 100, 100, 44100},
};

struct Song {
  std::string name;
  std::vector<uint8_t> bytes;
  uint64_t seconds;
};

std::vector<Song> songs() {
  std::vector<Song> out;
  for (const char *file : {"dawnpatrol.fc", "tidepool.smod"}) {
    FILE *f = std::fopen((musicDir + file).c_str(), "rb");
    std::vector<uint8_t> bytes;
    if (f != nullptr) {
      for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(uint8_t(c));
      std::fclose(f);
    }
    out.push_back({file, bytes, 8});
  }
  for (const auto &[name, desc] : fuzz::corpusModules())
    out.push_back({name, kit::build(desc), 4});
  return out;
}

bool prepare(Player &player, const Song &song, const Setting &s, unsigned mute = 0) {
  if (!player.setSampleRate(s.rate) || !player.load(song.bytes.data(), song.bytes.size()))
    return false;
  player.setRenderModel(s.model);
  player.setLedFilter(s.led);
  player.setStereo(s.stereo);
  player.setVolume(s.volume);
  player.setMuteMask(mute);
  return true;
}

std::string describe(const Song &song, const Setting &s) {
  return song.name + " " + renderModelName(s.model) + (s.led ? "+led" : "") + " stereo " +
         std::to_string(s.stereo) + " volume " + std::to_string(s.volume) + " " +
         std::to_string(s.rate) + " Hz";
}

} // namespace

TEST(Stems, AddUpToTheMixAndMatchEachChannelPlayedAlone) {
  int played = 0;
  for (const Song &song : songs()) {
    for (const Setting &s : settings) {
      SCOPED_TRACE(describe(song, s));
      Player player;
      if (!prepare(player, song, s))
        continue;
      ++played;
      const size_t frames = size_t(song.seconds * s.rate);
      std::vector<int16_t> mix(2 * frames);
      std::vector<std::vector<int16_t>> stems(4, std::vector<int16_t>(2 * frames));
      int16_t *const out[4] = {stems[0].data(), stems[1].data(), stems[2].data(), stems[3].data()};
      // Calls of uneven lengths, so that runs end anywhere in a tick.
      size_t done = 0;
      for (size_t call = 0; done < frames; ++call) {
        const size_t want = std::min(frames - done, size_t(700 + 613 * (call % 5)));
        int16_t *const at[4] = {out[0] + 2 * done, out[1] + 2 * done, out[2] + 2 * done,
                                out[3] + 2 * done};
        const size_t got = player.renderStems(mix.data() + 2 * done, at, want);
        ASSERT_EQ(got, want);
        done += got;
      }
      // The mix is render()'s.
      Player plain;
      ASSERT_TRUE(prepare(plain, song, s));
      std::vector<int16_t> expected(2 * frames);
      ASSERT_EQ(plain.render(expected.data(), frames), frames);
      ASSERT_TRUE(mix == expected) << "the mix differs from render()";
      // The four add up to it where it does not clip.
      size_t unclipped = 0;
      for (size_t i = 0; i < 2 * frames; ++i) {
        if (mix[i] == INT16_MAX || mix[i] == INT16_MIN)
          continue;
        ++unclipped;
        const int32_t sum = stems[0][i] + stems[1][i] + stems[2][i] + stems[3][i];
        ASSERT_EQ(sum, mix[i]) << "sample " << i;
      }
      EXPECT_GT(unclipped, frames);
      // Each channel is the channel played alone, within a unit (exactly in
      // the exact model at stereo 100 and volume 100, where nothing rounds).
      const bool plainSettings =
          s.model == RenderModel::exact && s.stereo == 100 && s.volume == 100;
      for (unsigned j = 0; j < 4; ++j) {
        Player alone;
        ASSERT_TRUE(prepare(alone, song, s, 0xFu & ~(1u << j)));
        std::vector<int16_t> solo(2 * frames);
        ASSERT_EQ(alone.render(solo.data(), frames), frames);
        int worst = 0;
        for (size_t i = 0; i < 2 * frames; ++i)
          worst = std::max(worst, std::abs(solo[i] - stems[j][i]));
        EXPECT_LE(worst, plainSettings ? 0 : s.stereo == 100 ? 1 : 2) << "channel " << j + 1;
      }
    }
  }
  EXPECT_EQ(played, int(songs().size() * std::size(settings))) << "every song loads";
}

TEST(Stems, FloatStemsAddUpToTheFloatMix) {
  for (const Song &song : songs()) {
    for (const Setting &s : settings) {
      SCOPED_TRACE(describe(song, s));
      Player player;
      if (!prepare(player, song, s))
        continue;
      const size_t frames = size_t(std::min<uint64_t>(song.seconds, 3) * s.rate);
      std::vector<float> mix(2 * frames);
      std::vector<std::vector<float>> stems(4, std::vector<float>(2 * frames));
      float *const out[4] = {stems[0].data(), stems[1].data(), stems[2].data(), stems[3].data()};
      ASSERT_EQ(player.renderStems(mix.data(), out, frames), frames);
      Player plain;
      ASSERT_TRUE(prepare(plain, song, s));
      std::vector<float> expected(2 * frames);
      ASSERT_EQ(plain.render(expected.data(), frames), frames);
      ASSERT_TRUE(mix == expected) << "the float mix differs from render()";
      const bool exact = s.model == RenderModel::exact;
      double worst = 0;
      for (size_t i = 0; i < 2 * frames; ++i) {
        const double sum = double(stems[0][i]) + stems[1][i] + stems[2][i] + stems[3][i];
        if (exact && std::fabs(mix[i]) >= 32767.0f / 32768.0f)
          continue; // a clipped sample
        worst = std::max(worst, std::fabs(sum - double(mix[i])));
      }
      EXPECT_LE(worst, exact ? 0.0 : 1e-5);
    }
  }
}

TEST(Stems, TheCApiRendersTheSameStemsAndRefusesMissingBuffers) {
  const std::vector<Song> all = songs();
  const Song &song = all.front();
  fcreplay_player *c = fcreplay_create_from_memory(song.bytes.data(), song.bytes.size(), nullptr);
  ASSERT_NE(c, nullptr);
  Player player;
  ASSERT_TRUE(player.load(song.bytes.data(), song.bytes.size()));
  constexpr size_t frames = 5000;
  std::vector<int16_t> mixC(2 * frames), mixCpp(2 * frames);
  std::vector<std::vector<int16_t>> a(4, std::vector<int16_t>(2 * frames)),
      b(4, std::vector<int16_t>(2 * frames));
  int16_t *const outC[4] = {a[0].data(), a[1].data(), a[2].data(), a[3].data()};
  int16_t *const outCpp[4] = {b[0].data(), b[1].data(), b[2].data(), b[3].data()};
  EXPECT_EQ(fcreplay_render_stems(c, mixC.data(), outC, frames), frames);
  EXPECT_EQ(player.renderStems(mixCpp.data(), outCpp, frames), frames);
  EXPECT_TRUE(mixC == mixCpp);
  EXPECT_TRUE(a == b);
  int16_t *const missing[4] = {a[0].data(), nullptr, a[2].data(), a[3].data()};
  EXPECT_EQ(fcreplay_render_stems(c, mixC.data(), missing, frames), 0u);
  EXPECT_EQ(fcreplay_render_stems(c, nullptr, outC, frames), 0u);
  EXPECT_EQ(fcreplay_render_stems(nullptr, mixC.data(), outC, frames), 0u);
  std::vector<float> floatMix(2 * frames);
  std::vector<std::vector<float>> f(4, std::vector<float>(2 * frames));
  float *const outF[4] = {f[0].data(), f[1].data(), f[2].data(), f[3].data()};
  EXPECT_EQ(fcreplay_render_stems_float(c, floatMix.data(), outF, frames), frames);
  fcreplay_destroy(c);
}

namespace {

// A way to arrive somewhere in the song before the stems begin; `at` is
// applied alike to the player that renders the stems and to the players of
// each channel alone.
struct StartingPoint {
  const char *label;
  void (*at)(Player &player);
};

void renderFor(Player &player, uint64_t frames) {
  std::vector<int16_t> pcm(2 * 4096);
  while (frames > 0) {
    const size_t n = size_t(std::min<uint64_t>(frames, 4096));
    ASSERT_EQ(player.render(pcm.data(), n), n);
    frames -= n;
  }
}

const StartingPoint startingPoints[] = {
    {"the song's start", [](Player &) {}},
    {"a seek", [](Player &p) { ASSERT_TRUE(p.seekFrame(p.sampleRate() + 321)); }},
    {"a sliced seek",
     [](Player &p) {
       ASSERT_TRUE(p.seekBegin(2 * uint64_t(p.sampleRate()) - 77));
       while (!p.seekContinue(5000)) {
       }
     }},
    {"a seek to a step", [](Player &p) { ASSERT_TRUE(p.seekStep(1)); }},
    {"a restart",
     [](Player &p) {
       renderFor(p, 30000);
       ASSERT_TRUE(p.restart(1));
     }},
    {"a jump",
     [](Player &p) {
       renderFor(p, 30000);
       ASSERT_TRUE(p.jumpToStep(2));
     }},
    {"a plain render", [](Player &p) { renderFor(p, p.sampleRate() / 3 + 17); }},
    {"a model change",
     [](Player &p) {
       const RenderModel wanted = p.renderModel();
       p.setRenderModel(wanted == RenderModel::exact ? RenderModel::a500 : RenderModel::exact);
       renderFor(p, 20000);
       p.setRenderModel(wanted);
     }},
    {"a rate change",
     [](Player &p) {
       renderFor(p, 20000);
       ASSERT_TRUE(p.setSampleRate(p.sampleRate() == 44100 ? 48000 : 44100));
     }},
};

} // namespace

// From every starting point, in every model: the four 16-bit channels add
// up to the mix from the first frame where it does not clip, and each is the
// channel played alone (the others muted, arrived at the same way) within a
// unit once the settling time (10 ms) has passed: no offset, whatever the
// band-limited mixer's past.
TEST(Stems, RightFromEveryStartingPointInEveryModel) {
  const Setting models[] = {
      {RenderModel::exact, false, 100, 100, 44100},
      {RenderModel::a500, false, 100, 100, 44100},
      {RenderModel::a500, false, 100, 100, 48000},
      {RenderModel::a1200, true, 100, 100, 44100},
  };
  const std::vector<Song> all = songs();
  for (const Song &song : {all[0], all[1]}) {
    for (const Setting &s : models) {
      for (const StartingPoint &start : startingPoints) {
        SCOPED_TRACE(describe(song, s) + ", after " + start.label);
        Player player;
        ASSERT_TRUE(prepare(player, song, s));
        start.at(player);
        const size_t frames = player.sampleRate() / 2;
        std::vector<int16_t> mix(2 * frames);
        std::vector<std::vector<int16_t>> stems(4, std::vector<int16_t>(2 * frames));
        size_t done = 0;
        for (size_t call = 0; done < frames; ++call) {
          const size_t want = std::min(frames - done, size_t(500 + 613 * (call % 3)));
          int16_t *const at[4] = {&stems[0][2 * done], &stems[1][2 * done], &stems[2][2 * done],
                                  &stems[3][2 * done]};
          ASSERT_EQ(player.renderStems(&mix[2 * done], at, want), want);
          done += want;
        }
        for (size_t i = 0; i < 2 * frames; ++i) {
          if (mix[i] == INT16_MAX || mix[i] == INT16_MIN)
            continue;
          ASSERT_EQ(stems[0][i] + stems[1][i] + stems[2][i] + stems[3][i], mix[i])
              << "sample " << i;
        }
        const size_t settled = 2 * size_t(player.sampleRate() / 100);
        for (unsigned j = 0; j < 4; ++j) {
          Player alone;
          ASSERT_TRUE(prepare(alone, song, s, 0xFu & ~(1u << j)));
          start.at(alone);
          std::vector<int16_t> solo(2 * frames);
          ASSERT_EQ(alone.render(solo.data(), frames), frames);
          int worst = 0;
          size_t where = 0;
          for (size_t i = settled; i < 2 * frames; ++i)
            if (std::abs(solo[i] - stems[j][i]) > worst) {
              worst = std::abs(solo[i] - stems[j][i]);
              where = i;
            }
          EXPECT_LE(worst, s.model == RenderModel::exact ? 0 : 1)
              << "channel " << j + 1 << " at sample " << where;
        }
        // The float channels, begun at the same point, add up to the float
        // mix within float rounding.
        Player floats;
        ASSERT_TRUE(prepare(floats, song, s));
        start.at(floats);
        constexpr size_t n = 3000;
        std::vector<float> floatMix(2 * n);
        std::vector<std::vector<float>> f(4, std::vector<float>(2 * n));
        float *const fOut[4] = {f[0].data(), f[1].data(), f[2].data(), f[3].data()};
        ASSERT_EQ(floats.renderStems(floatMix.data(), fOut, n), n);
        double worstFloat = 0;
        for (size_t i = 0; i < 2 * n; ++i)
          worstFloat = std::max(worstFloat, std::fabs(double(f[0][i]) + f[1][i] + f[2][i] +
                                                      f[3][i] - double(floatMix[i])));
        EXPECT_LE(worstFloat, 1e-5);
      }
    }
  }
}
