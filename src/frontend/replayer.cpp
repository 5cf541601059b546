// The replayer entry: reads a module file (or takes an image in memory),
// resets the mixer and starts the replay engine, and the tick routine that
// counts song passes and applies the mute mask.
#include "frontend/replayer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mixer/mixer.h"
#include "mixer/voice.h"
#include "module/module.h"
#include "replay/engine.h"
#include "replay/imageAccess.h"
#include "support/fileOpen.h"

namespace fcreplay {

uint8_t *moduleImage = nullptr;
uint32_t moduleSize = 0;
int loadStatus = 0;

namespace {

// Buffers that readModuleFile allocated. The newest is the image in play; the
// older ones are released once the engine no longer points into them, and
// whatever is left at the end of the process.
struct FreeBuffer {
  void operator()(uint8_t *buffer) const { std::free(buffer); }
};
std::vector<std::unique_ptr<uint8_t, FreeBuffer>> fileBuffers;

std::vector<uint8_t> pristine;
// Why the last readModuleFile failed, for the program's message.
std::string lastFileError;
uint32_t startStepOfLoad = 0;
// Written on the rendering thread by restart, read by the library calls.
std::atomic<bool> moduleLoaded{false};

PassCount playerCount;
std::atomic<unsigned> muteBits{0};

// Position: `working` is written on the rendering thread only; `published`
// is what position() hands out, copied under the lock. The rendering thread
// never waits for the lock: when a reader holds it, that update is skipped
// and the next one carries the newer state.
Position working;
Position published;
std::mutex publishLock;

void publish() {
  if (publishLock.try_lock()) {
    published = working;
    publishLock.unlock();
  }
}

// Releases the file buffers that the engine no longer uses: all but the
// newest after a file load, all of them after a load from memory.
void releaseOldBuffers(size_t keep) {
  while (fileBuffers.size() > keep)
    fileBuffers.erase(fileBuffers.begin());
}

} // namespace

int readModuleFile(const char *path, uint32_t *size) {
  lastFileError.clear();
  auto failOpen = [](const std::string &why) {
    lastFileError = why;
    std::fputs("File error", stderr);
    return -1;
  };
  // Regular files only: a FIFO or a device is refused without blocking.
  std::string why;
  std::FILE *file = openRegularFile(path, why);
  if (file == nullptr)
    return failOpen(why);
  auto fail = [&](int status, const std::string &reason) {
    std::fclose(file);
    lastFileError = reason;
    if (status == -1)
      std::fputs("File error", stderr);
    return status;
  };
  if (std::fseek(file, 0, SEEK_END) != 0)
    return fail(-1, std::strerror(errno));
  long length = std::ftell(file);
  if (length < 0)
    return fail(-1, std::strerror(errno));
  if (static_cast<unsigned long>(length) > UINT32_MAX - spareBytes)
    return fail(-2, "larger than 4 GiB");
  std::rewind(file);
  size_t bytes = static_cast<size_t>(length);
  // The spare bytes behind the file's bytes take the silent sequence.
  auto *buffer = static_cast<uint8_t *>(std::calloc(bytes + spareBytes, 1));
  if (buffer == nullptr)
    return fail(-2, "not enough memory");
  if (std::fread(buffer, 1, bytes, file) != bytes || std::ferror(file)) {
    const std::string reason = std::ferror(file) ? std::strerror(errno) : "short read";
    std::free(buffer);
    return fail(-1, reason);
  }
  std::fclose(file);
  fileBuffers.emplace_back(buffer);
  moduleImage = buffer;
  *size = static_cast<uint32_t>(bytes + spareBytes);
  return 0;
}

const char *fileErrorText() { return lastFileError.c_str(); }

void resetEngineState() {
  tickRoutine = nullptr;
  playing = false;
  speed = 0;
  speedCount = 0;
  stepChannelCount = 0;
  triggerMask = 0;
  for (auto &channel : channels)
    channel = fcChannel{};
  for (auto &voice : voices) {
    voice = mixVoice{};
    voiceStop(voice);
  }
  moduleInfo = ModuleInfo{};
  for (auto &slot : sampleSlots)
    slot = sampleSlot{};
  framesLeft = 0;
  tickFraction = 0;
}

int replayerOpenAt(bool fromMemory, uint8_t *data, uint32_t size, const char *path,
                   uint32_t startStep) {
  moduleLoaded = false;
  resetEngineState();
  mixerInit();
  if (!fromMemory) {
    loadStatus = readModuleFile(path, &moduleSize);
    if (loadStatus != 0)
      return loadStatus;
  } else {
    if (data == nullptr && size != 0)
      return -1;
    moduleImage = data;
    moduleSize = size;
  }
  // An image that cannot be had (the allocation failed) is never handed on.
  if (moduleImage == nullptr && moduleSize != 0)
    return -2;
  pristine.assign(moduleImage, moduleImage + moduleSize);
  if (!fcInit(moduleImage, moduleSize, startStep))
    return -1;
  releaseOldBuffers(fromMemory ? 0 : 1);
  startStepOfLoad = startStep;
  playerCount = PassCount{};
  working = Position{};
  working.speed = speed;
  working.trackStep = channels[0].trackPos / 13;
  {
    std::lock_guard<std::mutex> lock(publishLock);
    published = working;
  }
  tickRoutine = playerTick;
  moduleLoaded = true;
  return fromMemory ? 0 : loadStatus;
}

int replayerOpen(bool fromMemory, uint8_t *data, uint32_t size, const char *path) {
  return replayerOpenAt(fromMemory, data, size, path, 0);
}

void countedTick(PassCount &count) {
  // The rows are read in this tick when the row counter runs out now.
  bool rowTick = playing && speedCount == 1;
  bool patternEnds[replayChannels] = {};
  if (rowTick) {
    for (uint32_t j = 0; j < replayChannels; ++j) {
      const fcChannel &channel = channels[j];
      uint32_t row = static_cast<uint32_t>(channel.patternStart) + channel.patternPos;
      patternEnds[j] = channel.patternPos == 64 || (moduleInfo.isFc14 && imageByte(row) == 0x49);
    }
  }
  fcTick();
  ++count.ticks;
  if (!rowTick)
    return;
  bool wrapped = false;
  for (uint32_t j = 0; j < replayChannels; ++j) {
    // A step change adds 13 to trackPos; it lands on 0 only when the track
    // table is exhausted.
    if (patternEnds[j] && channels[j].trackPos == 0) {
      ++count.wraps[j];
      wrapped = true;
    }
  }
  if (wrapped)
    count.passes = *std::min_element(std::begin(count.wraps), std::end(count.wraps));
}

void playerTick() {
  countedTick(playerCount);
  unsigned mask = muteBits.load(std::memory_order_relaxed);
  for (uint32_t j = 0; j < replayChannels; ++j) {
    mixVoice &voice = voices[j];
    if (mask & (1u << j))
      voice.mixVolume = 0;
    working.voiceVolume[j] = voice.mixVolume;
    working.voicePeriod[j] = voice.mixPeriod;
  }
  working.ticks = playerCount.ticks;
  working.passes = playerCount.passes;
  working.trackStep = channels[0].trackPos / 13;
  working.row = channels[0].patternPos >= 2 ? channels[0].patternPos / 2 - 1 : -1;
  working.speed = speed;
}

void noteRendered(uint32_t frames) {
  working.frames += frames;
  publish();
}

void resyncPasses() {
  for (auto &wraps : playerCount.wraps)
    wraps = playerCount.passes;
}

uint32_t loadedStartStep() { return startStepOfLoad; }
const uint8_t *pristineImage() { return pristine.data(); }
uint32_t pristineSize() { return static_cast<uint32_t>(pristine.size()); }

bool isLoaded() { return moduleLoaded; }

void setMuteMask(unsigned mask) { muteBits.store(mask & 0xF, std::memory_order_relaxed); }
unsigned muteMask() { return muteBits.load(std::memory_order_relaxed); }

Position position() {
  std::lock_guard<std::mutex> lock(publishLock);
  return published;
}

bool restart(uint32_t startStep) {
  if (!moduleLoaded)
    return false;
  resetEngineState();
  mixerInit();
  if (!fcInit(moduleImage, moduleSize, startStep)) {
    moduleLoaded = false;
    return false;
  }
  resyncPasses();
  tickRoutine = playerTick;
  working.trackStep = channels[0].trackPos / 13;
  working.row = -1;
  working.speed = speed;
  publish();
  return true;
}

} // namespace fcreplay
