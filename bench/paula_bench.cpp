// Throughput of the render models end to end: the demo songs loaded into a
// player and rendered for one minute, in the exact mix and in the
// band-limited models; and a hard case for the band-limited mixer, four
// voices changing level at every byte at the shortest period.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "mixer/mixer.h"
#include "mixer/renderModel.h"
#include "replay/engine.h"

namespace {

using namespace fcreplay;

constexpr uint32_t renderSeconds = 60;
constexpr uint32_t requestFrames = 4096;

struct Setting {
  RenderModel model;
  bool led;
  const char *name;
};
const Setting settings[] = {{RenderModel::exact, false, "exact"},
                            {RenderModel::a500, false, "a500"},
                            {RenderModel::a500, true, "a500+led"},
                            {RenderModel::a1200, false, "a1200"}};
const char *const songNames[] = {"dawnpatrol.fc", "tidepool.smod"};

std::vector<uint8_t> readSong(const char *name) {
  std::ifstream in(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void report(benchmark::State &state, const std::string &label) {
  state.counters["x_realtime"] = benchmark::Counter(
      double(renderSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(label);
}

// One minute of a demo song from a fresh load, through the public player.
void BM_SongMinute(benchmark::State &state) {
  const char *song = songNames[state.range(0)];
  const Setting &setting = settings[state.range(1)];
  const std::vector<uint8_t> file = readSong(song);
  std::vector<int16_t> block(2 * requestFrames);
  Player player;
  player.setRenderModel(setting.model);
  player.setLedFilter(setting.led);
  for (auto _ : state) {
    state.PauseTiming();
    if (!player.load(file.data(), file.size())) {
      state.SkipWithError("not a module");
      break;
    }
    state.ResumeTiming();
    for (uint64_t done = 0; done < uint64_t{sampleRate} * renderSeconds; done += requestFrames)
      player.render(block.data(), requestFrames);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  report(state, std::string(song) + " " + setting.name);
}
BENCHMARK(BM_SongMinute)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// Four voices on noise at period 113: a level change at almost every byte,
// 31388 bytes per second per voice, with no engine behind them.
void BM_NoiseAtShortestPeriod(benchmark::State &state) {
  const Setting &setting = settings[state.range(0)];
  std::vector<uint8_t> noise(4096);
  uint32_t seed = 1;
  for (uint8_t &byte : noise) {
    seed = seed * 1664525u + 1013904223u;
    byte = uint8_t(seed >> 24);
  }
  std::vector<int16_t> block(2 * requestFrames);
  auto engine = std::make_unique<fcEngine>();
  for (auto _ : state) {
    state.PauseTiming();
    mixerInit(*engine);
    engine->framesLeft = 0;
    engine->tickRoutine = nullptr;
    for (uint32_t j = 0; j < 4; ++j) {
      mixVoice &voice = engine->voices[j];
      voice.loopEnabled = 1;
      voice.start = noise.data() + 1024 * j;
      voice.length = 512;
      voiceStart(voice);
      voice.period = paulaMinPeriod;
      voice.volume = 64;
      voiceUpdate(voice);
    }
    mixerSetModel(*engine,
                  setting.model == RenderModel::a500    ? mixModel::a500
                  : setting.model == RenderModel::a1200 ? mixModel::a1200
                                                        : mixModel::exact,
                  setting.led);
    state.ResumeTiming();
    for (uint64_t done = 0; done < uint64_t{sampleRate} * renderSeconds; done += requestFrames)
      mixerRender(*engine, block.data(), 4 * requestFrames);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  report(state, std::string("noise ") + setting.name);
}
BENCHMARK(BM_NoiseAtShortestPeriod)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
