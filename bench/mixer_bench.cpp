// Render-loop throughput: one minute of output from four looping voices, with
// a tick routine that changes periods, volumes and regions the way the replay
// engine does.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mixer/mixer.h"
#include "mixer/voice.h"

namespace {

using namespace fcreplay;

// The mixer the benchmarks drive, standing in for a player's.
fcMixer &benchMixer() {
  static fcMixer mixer;
  return mixer;
}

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
  mixVoice &voice = benchMixer().voices[channel];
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
    mixVoice &voice = benchMixer().voices[(tickCount / 6) % 4];
    if (voice.start == b.bytes.data() + b.instrument) {
      voice.start = b.bytes.data() + b.instrumentLoop;
      voice.length = static_cast<uint16_t>(b.instrumentLoopWords);
      voiceLoad(voice);
    }
  }
  for (uint32_t channel = 0; channel < 4; ++channel) {
    mixVoice &voice = benchMixer().voices[channel];
    const uint16_t base = notes[(tickCount / 6 + channel * 3) % notes.size()];
    const uint16_t vibrato = static_cast<uint16_t>((tickCount + channel) % 4);
    voice.period = static_cast<uint16_t>(base / (channel == 1 ? 2 : 1) + vibrato);
    voice.volume = static_cast<uint16_t>(64 - (tickCount % 6) * (channel + 2));
    voiceUpdate(voice);
  }
  ++tickCount;
}

void setUpVoices() {
  mixerInit(benchMixer());
  benchMixer().framesLeft = 0;
  tickCount = 0;
  for (uint32_t channel = 0; channel < 4; ++channel) {
    benchMixer().voices[channel].loopEnabled = 1;
    startNote(channel);
  }
  benchMixer().tickRoutine = benchTick;
}

// Renders one minute through mixerRender with the given mix routine.
void renderOneMinute(benchmark::State &state, mixRoutineFn routine) {
  std::vector<uint8_t> block(requestBytes);
  const uint64_t totalBytes = uint64_t{outputRate} * renderSeconds * 4;
  for (auto _ : state) {
    setUpVoices();
    benchMixer().mixRoutine = routine;
    for (uint64_t done = 0; done < totalBytes; done += requestBytes) {
      const uint32_t bytes =
          static_cast<uint32_t>(std::min<uint64_t>(requestBytes, totalBytes - done));
      mixerRender(benchMixer(), block.data(), bytes);
      benchmark::DoNotOptimize(block.data());
    }
    benchmark::ClobberMemory();
  }
  benchMixer().tickRoutine = nullptr;
  benchMixer().mixRoutine = mixStereo;
  state.counters["x_realtime"] = benchmark::Counter(
      double(renderSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(totalBytes) * int64_t(state.iterations()));
}

// The mixer as used.
void BM_RenderOneMinute(benchmark::State &state) { renderOneMinute(state, mixStereo); }
BENCHMARK(BM_RenderOneMinute)->Unit(benchmark::kMillisecond);

// The same render with the per-frame mix, for comparison.
void BM_RenderOneMinutePerFrame(benchmark::State &state) {
  renderOneMinute(state, mixStereoReference);
}
BENCHMARK(BM_RenderOneMinutePerFrame)->Unit(benchmark::kMillisecond);

} // namespace
