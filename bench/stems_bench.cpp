// The stems render beside the plain one: 20 s of dawnpatrol per iteration in
// blocks of 1024 frames (an oscilloscope's pace), in every render model, as
// render() (Arg 0) and as renderStems() (Arg 1), 16-bit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace {

using namespace fcreplay;

// Reads the song one byte at a time; if the file cannot be opened the vector comes back empty.
std::vector<uint8_t> songBytes() {
  std::vector<uint8_t> bytes;
  const std::string path = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/dawnpatrol.fc";
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;)
      bytes.push_back(uint8_t(c));
    std::fclose(f);
  }
  return bytes;
}

void renderWithModel(benchmark::State &state, RenderModel model) {
  // Static, so the file is read once per process and shared by all three models' benchmarks.
  static const std::vector<uint8_t> bytes = songBytes();
  constexpr size_t block = 1024;
  constexpr uint64_t seconds = 20;
  // Counted at 44100 frames per second: 882000 frames, so 861 full blocks of 1024 and a last
  // request of 336 frames.
  constexpr uint64_t total = seconds * 44100;
  const bool stems = state.range(0) != 0;
  // Each buffer holds two int16 values per frame of the block, for the mix and for each of the
  // four stems.
  std::vector<int16_t> mix(2 * block), channels[4];
  for (auto &channel : channels)
    channel.resize(2 * block);
  int16_t *const out[4] = {channels[0].data(), channels[1].data(), channels[2].data(),
                           channels[3].data()};
  for (auto _ : state) {
    Player player;
    if (!player.load(bytes.data(), bytes.size())) {
      state.SkipWithError("load failed");
      return;
    }
    player.setRenderModel(model);
    // done moves on by the frame count each call returns, not by the count asked for.
    for (uint64_t done = 0; done < total;) {
      const size_t want = size_t(std::min<uint64_t>(block, total - done));
      done += stems ? player.renderStems(mix.data(), out, want) : player.render(mix.data(), want);
      benchmark::DoNotOptimize(mix.data());
    }
  }
  // A rate counter: 20 s of sound per iteration divided by the time taken gives seconds of sound
  // per second.
  state.counters["x_realtime"] =
      benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Stems_exact(benchmark::State &state) { renderWithModel(state, RenderModel::exact); }
void BM_Stems_a500(benchmark::State &state) { renderWithModel(state, RenderModel::a500); }
void BM_Stems_a1200(benchmark::State &state) { renderWithModel(state, RenderModel::a1200); }
BENCHMARK(BM_Stems_exact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stems_a500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stems_a1200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
