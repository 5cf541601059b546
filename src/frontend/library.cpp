// The library calls around the replayer entry: loading, rendering with the
// stereo and volume settings, song length and module details.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "fcreplay/fcreplay.h"
#include "frontend/imageRead.h"
#include "frontend/replayer.h"
#include "mixer/mixer.h"
#include "mixer/voice.h"
#include "module/module.h"
#include "replay/engine.h"

#ifndef FCREPLAY_VERSION
#define FCREPLAY_VERSION "0.0.0"
#endif

namespace fcreplay {

namespace {

// The settings are read once per render call with relaxed loads, so each call uses one stereo
// width and one volume throughout.
std::atomic<int> stereoPercent{100};
std::atomic<int> volumePercent{100};

// Division rounding half away from zero.
int32_t divRound(int64_t value, int64_t divisor) {
  // Adds or subtracts half the divisor before truncating. For example, 250/100 gives 3 and
  // -250/100 gives -3.
  int64_t half = divisor / 2;
  return static_cast<int32_t>(value >= 0 ? (value + half) / divisor : (value - half) / divisor);
}

int16_t clip16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// Each output channel mixes both inputs with weights (100+p) and (100-p) over 200. p=100 leaves
// the frame unchanged and p=0 gives the mono average. With p=50, left 1000 and right 0 become 750
// and 250.
void applyStereo(int16_t *frames, uint32_t frameCount, int percent) {
  for (uint32_t i = 0; i < frameCount; ++i) {
    int64_t left = frames[2 * i];
    int64_t right = frames[2 * i + 1];
    frames[2 * i] = clip16(divRound(left * (100 + percent) + right * (100 - percent), 200));
    frames[2 * i + 1] = clip16(divRound(right * (100 + percent) + left * (100 - percent), 200));
  }
}

void applyVolume(int16_t *frames, uint32_t frameCount, int percent) {
  // The volume is a percentage of each sample, clipped to 16 bits; 200 doubles 20000 to 40000,
  // which clips to 32767.
  for (uint32_t i = 0; i < 2 * frameCount; ++i)
    frames[i] = clip16(divRound(int64_t(frames[i]) * percent, 100));
}

// Everything that fcInit and fcTick change, kept while songLength runs the
// engine on a copy of the module.
struct EngineState {
  fcChannel channels[channelCount];
  mixVoice voices[voiceTotal];
  uint8_t speed, speedCount, stepChannelCount;
  uint16_t triggerMask;
  bool playing;
  ModuleInfo info;
  sampleSlot slots[90];
  tickRoutineFn tick;
  uint32_t framesLeft, tickFraction;
  // A buffer view is saved as its start, its size and its position as an offset, so restoreView
  // can rebuild it with setBuffer.
  struct View {
    void *start;
    uint32_t size;
    int offset;
    bool valid;
    unsigned char fallback;
  } bytes, signedBytes;
};

template <typename T> EngineState::View saveView(smartPtr<T> &view) {
  return {view.bufStart, view.bufSize, static_cast<int>(view.pos - view.bufStart), view.valid,
          static_cast<unsigned char>(view.fallback)};
}

template <typename T> void restoreView(smartPtr<T> &view, const EngineState::View &saved) {
  view.setBuffer(static_cast<T *>(saved.start), saved.size);
  view.pos = view.bufStart + saved.offset;
  view.valid = saved.valid;
  view.fallback = static_cast<T>(saved.fallback);
}

// Copies every engine global that fcInit and fcTick change, so restoreEngine can put the live
// player back exactly.
void saveEngine(EngineState &state) {
  std::copy(std::begin(channels), std::end(channels), state.channels);
  std::copy(std::begin(voices), std::end(voices), state.voices);
  state.speed = speed;
  state.speedCount = speedCount;
  state.stepChannelCount = stepChannelCount;
  state.triggerMask = triggerMask;
  state.playing = playing;
  state.info = moduleInfo;
  std::copy(std::begin(sampleSlots), std::end(sampleSlots), state.slots);
  state.tick = tickRoutine;
  state.framesLeft = framesLeft;
  state.tickFraction = tickFraction;
  state.bytes = saveView(moduleBytes);
  state.signedBytes = saveView(moduleSigned);
}

void restoreEngine(const EngineState &state) {
  std::copy(std::begin(state.channels), std::end(state.channels), channels);
  std::copy(std::begin(state.voices), std::end(state.voices), voices);
  speed = state.speed;
  speedCount = state.speedCount;
  stepChannelCount = state.stepChannelCount;
  triggerMask = state.triggerMask;
  playing = state.playing;
  moduleInfo = state.info;
  std::copy(std::begin(state.slots), std::end(state.slots), sampleSlots);
  tickRoutine = state.tick;
  framesLeft = state.framesLeft;
  tickFraction = state.tickFraction;
  restoreView(moduleSigned, state.signedBytes);
  restoreView(moduleBytes, state.bytes);
}

} // namespace

const char *versionString() { return FCREPLAY_VERSION; }

// A non-zero loadStatus means the file itself could not be read (-2 meaning out of memory);
// otherwise -2 is out of memory and any other failure means the data is not a module.
int load(const char *path, uint32_t startStep) {
  int result = replayerOpenAt(false, nullptr, 0, path, startStep);
  if (result == 0)
    return loadOk;
  if (loadStatus != 0)
    return loadStatus == -2 ? loadNoMemory : loadFileError;
  return result == -2 ? loadNoMemory : loadNotModule;
}

// A load from memory reads no file, so the only outcomes are success, out of memory or not a
// module.
int loadFromMemory(uint8_t *image, uint32_t size, uint32_t startStep) {
  int result = replayerOpenAt(true, image, size, nullptr, startStep);
  if (result == 0)
    return loadOk;
  return result == -2 ? loadNoMemory : loadNotModule;
}

void render(int16_t *frames, uint32_t frameCount) {
  // With nothing loaded, the output is silence of 4 bytes per stereo frame.
  if (!isLoaded() || tickRoutine == nullptr) {
    std::memset(frames, 0, size_t(frameCount) * 4);
    return;
  }
  int width = stereoPercent.load(std::memory_order_relaxed);
  int gain = volumePercent.load(std::memory_order_relaxed);
  int16_t *out = frames;
  uint32_t left = frameCount;
  while (left > 0) {
    // Runs are cut to 2^20 frames so that the byte count run*4 (4 MiB at most) stays small in 32
    // bits, however large frameCount is.
    uint32_t run = std::min<uint32_t>(left, 1u << 20);
    mixerRender(out, run * 4);
    if (width != 100)
      applyStereo(out, run, width);
    if (gain != 100)
      applyVolume(out, run, gain);
    out += 2 * size_t(run);
    left -= run;
  }
  // The position is advanced once, by the full frame count.
  noteRendered(frameCount);
}

// Stereo width is kept within 0-100 and volume within 0-400.
void setStereo(int percent) { stereoPercent.store(std::clamp(percent, 0, 100)); }
int stereo() { return stereoPercent.load(); }
void setVolume(int percent) { volumePercent.store(std::clamp(percent, 0, 400)); }
int volume() { return volumePercent.load(); }

// Measures the song by running the engine on a copy of the image as loaded, then restores the live
// engine state, so playback continues where it was.
SongLength songLength(uint32_t passes, uint32_t capSeconds) {
  SongLength length;
  if (!isLoaded() || passes == 0)
    return length;
  static EngineState saved; // large; one player per process anyway
  saveEngine(saved);
  std::vector<uint8_t> copy(pristineImage(), pristineImage() + pristineSize());
  resetEngineState();
  // The cap limits a single pass, not the whole run: the loop stops once a pass has gone on for
  // more than capTicks ticks since the previous pass end.
  uint64_t capTicks = uint64_t(capSeconds) * ticksPerSecond;
  if (fcInit(copy.data(), static_cast<uint32_t>(copy.size()), loadedStartStep())) {
    PassCount count;
    uint32_t lastEnd = 0; // tick count at the previous pass end
    while (count.passes < passes && count.ticks - lastEnd <= capTicks) {
      uint32_t before = count.passes;
      countedTick(count);
      if (count.passes != before)
        lastEnd = count.ticks;
    }
    if (count.passes >= passes) {
      // The tick in which the pass ended already belongs to the next pass.
      length.ends = true;
      // Counting 1000 ticks gives 999 ticks and 999 × framesPerTick frames. When the cap is hit
      // first, length keeps ends false and zero counts.
      length.ticks = count.ticks - 1;
      length.frames = uint64_t(length.ticks) * framesPerTick;
    }
  }
  // Reached on every path after saveEngine, including a failed fcInit.
  restoreEngine(saved);
  return length;
}

uint32_t trackSteps() {
  if (!isLoaded())
    return 0;
  // The header field at offset 4 is the track table length in bytes, at 13 bytes per step.
  return be32(pristineImage(), pristineSize(), 4) / 13;
}

bool moduleDetails(ModuleDetails &details) {
  details = ModuleDetails{};
  if (!isLoaded())
    return false;
  const uint8_t *image = pristineImage();
  uint32_t size = pristineSize();
  bool fc14 = moduleInfo.isFc14;
  details.variant = fc14 ? Variant::fc14 : Variant::smod;
  details.imageSize = size;
  details.trackSteps = be32(image, size, 4) / 13;
  uint32_t trackTable = fc14 ? 180 : 100;
  // Byte 12 of the start step holds the speed; 0 means the default speed of 3.
  uint8_t startSpeed = byteAt(image, size, trackTable + 13 * loadedStartStep() + 12);
  details.startSpeed = startSpeed != 0 ? startSpeed : 3;
  // Each section length is counted in 64-byte blocks.
  details.patterns = be32(image, size, 12) / 64;
  details.freqSeqs = be32(image, size, 20) / 64;
  details.volSeqs = be32(image, size, 28) / 64;
  uint32_t offset = be32(image, size, 32);
  // Samples lie end to end from the sample-data offset, with lengths in 16-bit words. A length of
  // 100 moves the offset by 200 bytes, or by 202 on FC14, which adds 2 bytes after each non-empty
  // sample.
  for (uint32_t i = 0; i < 10; ++i) {
    SampleInfo &sample = details.samples[i];
    uint32_t descriptor = 40 + 6 * i;
    sample.length = be16(image, size, descriptor);
    sample.repeatOffset = be16(image, size, descriptor + 2);
    sample.repeatLength = be16(image, size, descriptor + 4);
    // A sample counts as a sample pack when its data starts with the "SSMP" tag.
    sample.pack = sample.length != 0 && byteAt(image, size, offset) == 'S' &&
                  byteAt(image, size, offset + 1) == 'S' &&
                  byteAt(image, size, offset + 2) == 'M' && byteAt(image, size, offset + 3) == 'P';
    offset += 2u * sample.length;
    if (fc14 && sample.length != 0)
      offset += 2;
  }
  for (uint32_t k = 0; k < 80; ++k) {
    // FC14 stores waveform lengths as bytes from header offset 100 on; for SMOD they come from the
    // loaded sample slots, starting at slot 10.
    details.waveformLengths[k] = fc14 ? byteAt(image, size, 100 + k) : sampleSlots[10 + k].length;
    if (details.waveformLengths[k] != 0)
      ++details.waveformsInUse;
  }
  return true;
}

} // namespace fcreplay
