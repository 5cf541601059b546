// Benchmarks of the whole program's work: loading a module, one engine tick,
// whole-song rendering of the demo songs through the Player, and one fill
// step of the sound output over the simulated back end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "output/output.h"
#include "replay/engine.h"
#include "simulated/simulatedBackend.h"

namespace {

using namespace fcreplay;

std::vector<uint8_t> readSong(const char *name) {
  const std::string path = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<uint8_t> &dawnpatrol() {
  static const std::vector<uint8_t> bytes = readSong("dawnpatrol.fc");
  return bytes;
}

const std::vector<uint8_t> &tidepool() {
  static const std::vector<uint8_t> bytes = readSong("tidepool.smod");
  return bytes;
}

// Loading: the bytes copied in, recognised, the directory read, the engine
// started and the song's damage check made.
void BM_ModuleLoad(benchmark::State &state) {
  const std::vector<uint8_t> &bytes = dawnpatrol();
  for (auto _ : state) {
    Player player;
    Result result = player.load(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(result);
    if (!result)
      state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_ModuleLoad)->Unit(benchmark::kMicrosecond);

// One tick of the replay engine on the FC14 demo song, whose four channels
// all play: rows, frequency and volume sequences and the voice updates. The
// song loops, so the ticks go on for ever.
void BM_EngineTick(benchmark::State &state) {
  std::vector<uint8_t> image = dawnpatrol();
  image.resize(image.size() + 8, 0);
  auto engine = std::make_unique<fcEngine>();
  if (!engine->fcOpen(image.data(), uint32_t(image.size()), 0)) {
    state.SkipWithError("fcOpen failed");
    return;
  }
  for (auto _ : state) {
    engine->fcTick();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EngineTick);

// A whole song to memory through the Player: 60 s of song per iteration, in
// blocks of 8192 frames as the program renders to a file.
void renderSong(benchmark::State &state, const std::vector<uint8_t> &bytes) {
  constexpr uint64_t seconds = 60;
  constexpr uint64_t total = seconds * sampleRate;
  std::vector<int16_t> block(2 * 8192);
  for (auto _ : state) {
    Player player;
    if (!player.load(bytes.data(), bytes.size())) {
      state.SkipWithError("load failed");
      return;
    }
    for (uint64_t done = 0; done < total;) {
      const size_t want = size_t(std::min<uint64_t>(8192, total - done));
      done += player.render(block.data(), want);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_RenderSong_dawnpatrol(benchmark::State &state) { renderSong(state, dawnpatrol()); }
void BM_RenderSong_tidepool(benchmark::State &state) { renderSong(state, tidepool()); }
BENCHMARK(BM_RenderSong_dawnpatrol)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSong_tidepool)->Unit(benchmark::kMillisecond);

// One fill step of the sound output: the play position moves on by 50 ms of
// sound, the step locks that much of the ring and the Player renders into it.
Player *fillPlayer = nullptr;
void playerFill(void *destination, uint32_t byteCount) {
  fillPlayer->render(static_cast<int16_t *>(destination), byteCount / 4);
}

void BM_OutputFillStep(benchmark::State &state) {
  Player player;
  if (!player.load(dawnpatrol().data(), dawnpatrol().size())) {
    state.SkipWithError("load failed");
    return;
  }
  fillPlayer = &player;
  simulatedBackend sim;
  audioStream stream{&sim};
  if (sim.createRing(streamFormat, ringBytes) != 0) {
    state.SkipWithError("no ring");
    return;
  }
  stream.fillFunction = playerFill;
  constexpr uint32_t stepBytes = 4 * 2205; // 50 ms
  uint32_t play = 0;
  for (auto _ : state) {
    play = (play + stepBytes) % ringBytes;
    sim.setPlayPosition(play);
    benchmark::DoNotOptimize(stream.fill());
    // The simulated back end keeps a log of its calls; keep it short.
    sim.clearCalls();
  }
  stream.fillFunction = nullptr;
  fillPlayer = nullptr;
}
BENCHMARK(BM_OutputFillStep)->Unit(benchmark::kMicrosecond);

} // namespace
