// Seeks anywhere in an hour of song time (the demo song looping), once the
// checkpoints are in place: laid by one seek to the hour's end, or by an
// hour of rendering as a player plays. The time of one seek in each render
// model. Goals: under 5 ms in the exact model, under 50 ms in a500.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace {

using namespace fcreplay;

// A player per model and way, its checkpoints laid by one seek to the
// hour's end, or by rendering the hour.
Player &hourLongPlayer(RenderModel model, bool rendered) {
  static std::unique_ptr<Player> players[2][3];
  std::unique_ptr<Player> &player = players[rendered][int(model)];
  if (!player) {
    const std::string path = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/dawnpatrol.fc";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> song{std::istreambuf_iterator<char>(in), {}};
    player = std::make_unique<Player>();
    if (!player->load(song.data(), song.size()))
      throw std::runtime_error("cannot load " + path);
    player->setRenderModel(model);
    if (rendered) {
      std::vector<int16_t> block(2 * 44100);
      for (int second = 0; second < 3600; ++second)
        player->render(block.data(), 44100);
    } else {
      player->seekFrame(uint64_t(3600) * sampleRate);
    }
  }
  return *player;
}

void BM_SeekInAnHour(benchmark::State &state) {
  const RenderModel model = RenderModel(state.range(0));
  const bool rendered = state.range(1) != 0;
  Player &player = hourLongPlayer(model, rendered);
  uint64_t x = 12345;
  for (auto _ : state) {
    // Any frame of the hour, in no order.
    x = x * 6364136223846793005u + 1442695040888963407u;
    const uint64_t frame = (x >> 20) % (uint64_t(3600) * sampleRate);
    benchmark::DoNotOptimize(player.seekFrame(frame));
  }
  state.SetLabel(std::string(renderModelName(model)) +
                 (rendered ? ", after an hour of rendering" : ", after a seek to the end"));
}
BENCHMARK(BM_SeekInAnHour)
    ->Args({int(RenderModel::exact), 0})
    ->Args({int(RenderModel::a500), 0})
    ->Args({int(RenderModel::exact), 1})
    ->Args({int(RenderModel::a500), 1})
    ->Unit(benchmark::kMillisecond);

// The first seek of a fresh player, which has no checkpoint yet: to 60,
// 600, 1800 and 3599 s of song time. Goals: at most 20 ms in the exact model
// and 60 ms in a500 anywhere in the first hour.
void BM_ColdSeek(benchmark::State &state) {
  const RenderModel model = RenderModel(state.range(0));
  const uint64_t seconds = uint64_t(state.range(1));
  const std::string path = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/dawnpatrol.fc";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> song{std::istreambuf_iterator<char>(in), {}};
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<Player>();
    if (!player->load(song.data(), song.size()))
      throw std::runtime_error("cannot load " + path);
    player->setRenderModel(model);
    state.ResumeTiming();
    benchmark::DoNotOptimize(player->seekFrame(seconds * sampleRate));
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
  state.SetLabel(std::string(renderModelName(model)) + ", to " + std::to_string(seconds) + " s");
}
BENCHMARK(BM_ColdSeek)
    ->ArgsProduct({{int(RenderModel::exact), int(RenderModel::a500)}, {60, 600, 1800, 3599}})
    ->Unit(benchmark::kMillisecond);

} // namespace
