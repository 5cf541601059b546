// Render-loop throughput: one minute of output from four looping voices, with
// a tick routine that changes periods, volumes and regions the way the replay
// engine does.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "mixer/voice.h"

namespace {

using namespace fcreplay;

constexpr uint32_t renderSeconds = 60;
constexpr uint32_t requestBytes = 16384;

// Sample memory: a long decaying "instrument" followed by a few short
// single-cycle waveforms, all signed 8-bit.
struct sampleBank {
  std::vector<uint8_t> bytes;
  uint32_t instrument = 0, instrumentWords = 6000, instrumentLoop = 8000,
           instrumentLoopWords = 2000;
  std::array<uint32_t, 3> waveform{};
  std::array<uint16_t, 3> waveformWords{16, 32, 1};

  sampleBank() {
    bytes.resize(12000 + 256);
    for (uint32_t i = 0; i < 12000; ++i) {
      const double decay = std::exp(-double(i) / 6000.0);
      bytes[i] = static_cast<uint8_t>(static_cast<int8_t>(120.0 * decay * std::sin(i * 0.07)));
    }
    uint32_t at = 12000;
    for (size_t w = 0; w < waveform.size(); ++w) {
      waveform[w] = at;
      for (uint32_t i = 0; i < 2u * waveformWords[w]; ++i) {
        bytes[at + i] = static_cast<uint8_t>(static_cast<int8_t>((i * 37 % 200) - 100));
      }
      at += 2u * waveformWords[w];
    }
  }
};

const sampleBank &bank() {
  static const sampleBank instance;
  return instance;
}

uint32_t tickCount = 0;

void startNote(uint32_t channel) {
  mixVoice &voice = E().voices[channel];
  const sampleBank &b = bank();
  voiceStop(voice);
  if (channel == 0 || channel == 3) {
    voice.start = b.bytes.data() + b.instrument;
    voice.length = static_cast<uint16_t>(b.instrumentWords);
  } else {
    const uint32_t w = (tickCount / 6 + channel) % b.waveform.size();
    voice.start = b.bytes.data() + b.waveform[w];
    voice.length = b.waveformWords[w];
  }
  voiceLoad(voice);
  voiceStart(voice);
}

// Stands in for the engine: a new note on one channel every six ticks, the
// instrument's repeat part handed over a tick later, and a vibrato-like
// period and a volume slide on every tick.
void benchTick(fcMixer &) {
  static constexpr std::array<uint16_t, 8> notes{428, 381, 339, 320, 285, 254, 226, 214};
  const sampleBank &b = bank();
  if (tickCount % 6 == 0) {
    startNote((tickCount / 6) % 4);
  }
  if (tickCount % 6 == 1) {
    mixVoice &voice = E().voices[(tickCount / 6) % 4];
    if (voice.start == b.bytes.data() + b.instrument) {
      voice.start = b.bytes.data() + b.instrumentLoop;
      voice.length = static_cast<uint16_t>(b.instrumentLoopWords);
      voiceLoad(voice);
    }
  }
  for (uint32_t channel = 0; channel < 4; ++channel) {
    mixVoice &voice = E().voices[channel];
    const uint16_t base = notes[(tickCount / 6 + channel * 3) % notes.size()];
    const uint16_t vibrato = static_cast<uint16_t>((tickCount + channel) % 4);
    voice.period = static_cast<uint16_t>(base / (channel == 1 ? 2 : 1) + vibrato);
    voice.volume = static_cast<uint16_t>(64 - (tickCount % 6) * (channel + 2));
    voiceUpdate(voice);
  }
  ++tickCount;
}

void setUpVoices() {
  mixerInit(E());
  E().framesLeft = 0;
  tickCount = 0;
  for (uint32_t channel = 0; channel < 4; ++channel) {
    E().voices[channel].loopEnabled = 1;
    startNote(channel);
  }
  E().tickRoutine = benchTick;
}

// Renders one minute through mixerRender with the given mix routine.
void renderOnce(std::vector<uint8_t> &block, mixRoutineFn routine) {
  const uint64_t totalBytes = uint64_t{defaultOutputRate} * renderSeconds * 4;
  setUpVoices();
  E().mixRoutine = routine;
  for (uint64_t done = 0; done < totalBytes; done += requestBytes) {
    const uint32_t bytes =
        static_cast<uint32_t>(std::min<uint64_t>(requestBytes, totalBytes - done));
    mixerRender(E(), block.data(), bytes);
    benchmark::DoNotOptimize(block.data());
  }
  benchmark::ClobberMemory();
}

// CPU seconds of one reference render in this process: the best of three,
// measured once, so that every path's ratio has the same yardstick.
double referenceSeconds() {
  static const double seconds = [] {
    std::vector<uint8_t> block(requestBytes);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      timespec from{}, to{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &from);
      renderOnce(block, mixStereoReference);
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &to);
      best = std::min(best,
                      double(to.tv_sec - from.tv_sec) + 1e-9 * double(to.tv_nsec - from.tv_nsec));
    }
    E().tickRoutine = nullptr;
    E().mixRoutine = mixStereo;
    return best;
  }();
  return seconds;
}

// Counters: x_realtime, seconds of sound per second; x_reference, how many
// times faster than the per-frame reference mix in this run.
void renderOneMinute(benchmark::State &state, mixRoutineFn routine) {
  const double reference = referenceSeconds();
  std::vector<uint8_t> block(requestBytes);
  const uint64_t totalBytes = uint64_t{defaultOutputRate} * renderSeconds * 4;
  for (auto _ : state) {
    renderOnce(block, routine);
  }
  E().tickRoutine = nullptr;
  E().mixRoutine = mixStereo;
  state.counters["x_realtime"] = benchmark::Counter(
      double(renderSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_reference"] =
      benchmark::Counter(reference * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(totalBytes) * int64_t(state.iterations()));
}

// The per-frame reference mix, the yardstick.
void BM_RenderLoop_reference(benchmark::State &state) {
  renderOneMinute(state, mixStereoReference);
}
BENCHMARK(BM_RenderLoop_reference)->Unit(benchmark::kMillisecond);

// Each mix path this processor has (scalar, sse2, avx2), and the chosen one.
const int registered = [] {
  for (const mixPath &path : mixPaths()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_RenderLoop_") + path.name).c_str(),
        [routine = path.routine](benchmark::State &state) { renderOneMinute(state, routine); })
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

} // namespace
