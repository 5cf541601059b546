// Throughput of the render models end to end: the demo songs played by the
// replay engine through the render loop for one minute, in the exact mix and
// in the band-limited models; and a hard case for the band-limited mixer,
// four voices changing level at every byte at the shortest period.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mixer/mixer.h"
#include "mixer/paulaMixer.h"
#include "mixer/voice.h"
#include "replay/engine.h"

namespace {

using namespace fcreplay;

constexpr uint32_t renderSeconds = 60;
constexpr uint32_t requestBytes = 16384;

enum class Model { exact, a500, a500Led, a1200 };
const char *const modelNames[] = {"exact", "a500", "a500+led", "a1200"};
const char *const songNames[] = {"dawnpatrol.fc", "tidepool.smod"};

// The band-limited mixer as the render loop's mix routine.
struct PaulaRoute {
  std::unique_ptr<paulaMixer> mixer = std::make_unique<paulaMixer>();
  std::array<paulaClock, voiceTotal> clocks{};
};
PaulaRoute *activeRoute = nullptr;

int16_t *paulaRun(int16_t *output, uint32_t frameCount) {
  return paulaMix(*activeRoute->mixer, std::span(voices, voiceCount), activeRoute->clocks, output,
                  frameCount);
}

void useModel(PaulaRoute &route, Model model) {
  paulaMixerReset(*route.mixer, route.clocks);
  if (model == Model::exact) {
    mixRoutine = mixStereo;
    return;
  }
  paulaMixerSetup(*route.mixer, model == Model::a1200 ? analogModel::a1200 : analogModel::a500,
                  model == Model::a500Led);
  activeRoute = &route;
  mixRoutine = paulaRun;
}

std::vector<uint8_t> readSong(const char *name) {
  std::ifstream in(std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/" + name, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  image.resize(image.size() + 8, 0); // the spare bytes of a loaded file
  return image;
}

void renderMinute(fcMixer &mixer, std::vector<uint8_t> &block) {
  const uint64_t totalBytes = uint64_t{44100} * renderSeconds * 4;
  for (uint64_t done = 0; done < totalBytes; done += requestBytes) {
    mixerRender(mixer, block.data(),
                static_cast<uint32_t>(std::min<uint64_t>(requestBytes, totalBytes - done)));
    benchmark::DoNotOptimize(block.data());
  }
  benchmark::ClobberMemory();
}

void report(benchmark::State &state, Model model, const char *what) {
  state.counters["x_realtime"] = benchmark::Counter(
      double(renderSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(what) + " " + modelNames[int(model)]);
}

// One minute of a demo song from a fresh start, engine included.
void BM_SongMinute(benchmark::State &state) {
  const char *song = songNames[state.range(0)];
  const auto model = static_cast<Model>(state.range(1));
  const std::vector<uint8_t> pristine = readSong(song);
  std::vector<uint8_t> image;
  std::vector<uint8_t> block(requestBytes);
  PaulaRoute route;
  auto engine = std::make_unique<fcEngine>();
  for (auto _ : state) {
    state.PauseTiming();
    image = pristine;
    std::destroy_at(engine.get());
    std::construct_at(engine.get());
    if (!engine->fcOpen(image.data(), uint32_t(image.size()), 0)) {
      state.SkipWithError("not a module");
      break;
    }
    useModel(*engine, route, model);
    state.ResumeTiming();
    renderMinute(*engine, block);
  }
  report(state, model, song);
}
BENCHMARK(BM_SongMinute)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// Four voices on noise at period 113: a level change at almost every byte,
// 31388 bytes per second per voice, with no engine behind them.
void BM_NoiseAtShortestPeriod(benchmark::State &state) {
  const auto model = static_cast<Model>(state.range(0));
  std::vector<uint8_t> noise(4096);
  uint32_t seed = 1;
  for (uint8_t &byte : noise) {
    seed = seed * 1664525u + 1013904223u;
    byte = uint8_t(seed >> 24);
  }
  std::vector<uint8_t> block(requestBytes);
  PaulaRoute route;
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
    useModel(*engine, route, model);
    state.ResumeTiming();
    renderMinute(*engine, block);
  }
  report(state, model, "noise");
}
BENCHMARK(BM_NoiseAtShortestPeriod)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
