// Throughput of the render models end to end: the demo songs loaded into a
// player and rendered for one minute, in the exact mix and in the
// band-limited models, at 44100 and 48000 Hz; a hard case for the
// band-limited mixer, four voices changing level at every byte at the
// shortest period; and the analogue stage alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "mixer/analogStage.h"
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
                            {RenderModel::a1200, false, "a1200"},
                            {RenderModel::a1200, true, "a1200+led"}};
const char *const songNames[] = {"dawnpatrol.fc", "tidepool.smod"};

std::vector<uint8_t> readSong(const char *name) {
  std::ifstream in(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void report(benchmark::State &state, const std::string &label, double seconds = renderSeconds) {
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(label);
}

// One minute of a demo song from a fresh load, through the public player,
// at range(2) frames per second.
void BM_SongMinute(benchmark::State &state) {
  const char *song = songNames[state.range(0)];
  const Setting &setting = settings[state.range(1)];
  const auto rate = uint32_t(state.range(2));
  const std::vector<uint8_t> file = readSong(song);
  std::vector<int16_t> block(2 * requestFrames);
  Player player;
  player.setRenderModel(setting.model);
  player.setLedFilter(setting.led);
  if (!player.setSampleRate(rate)) {
    state.SkipWithError("rate refused");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!player.load(file.data(), file.size())) {
      state.SkipWithError("not a module");
      break;
    }
    state.ResumeTiming();
    for (uint64_t done = 0; done < uint64_t{rate} * renderSeconds; done += requestFrames)
      player.render(block.data(), requestFrames);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  report(state, std::string(song) + " " + setting.name + " " + std::to_string(rate));
}
BENCHMARK(BM_SongMinute)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}, {44100, 48000}})
    ->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_NoiseAtShortestPeriod)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The analogue stage alone on one minute of noise at 44100 Hz, in blocks of
// 1024 frames: the fixed filter (range(0) 0: A500, 1: A1200), with the LED
// filter when range(1) is 1.
void BM_AnalogStageMinute(benchmark::State &state) {
  constexpr uint32_t blockFrames = 1024;
  std::vector<double> noise(2 * blockFrames);
  uint32_t seed = 1;
  for (double &sample : noise) {
    seed = seed * 1664525u + 1013904223u;
    sample = double(int32_t(seed) >> 16);
  }
  std::vector<double> block(noise.size());
  analogStage stage;
  analogStageSetup(stage, state.range(0) == 0 ? analogModel::a500 : analogModel::a1200,
                   state.range(1) != 0);
  for (auto _ : state) {
    for (uint32_t done = 0; done < 44100 * renderSeconds; done += blockFrames) {
      block = noise;
      analogStageRun(stage, block.data(), blockFrames);
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  report(state,
         std::string(state.range(0) == 0 ? "a500" : "a1200") + (state.range(1) != 0 ? "+led" : ""));
}
BENCHMARK(BM_AnalogStageMinute)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
