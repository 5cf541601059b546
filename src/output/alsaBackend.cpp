// ALSA back end of the sound output; the mapping is described in alsaBackend.h.
#include "output/alsaBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace fcreplay {

namespace {

// The period asked of the device, which is also the wake-up threshold (avail_min) set in
// createRing. createRing lowers it to half the device's buffer when that buffer holds fewer than
// two periods: a 1500-frame buffer gets 750-frame periods.
constexpr snd_pcm_uframes_t periodFrames = 1024;
// With read/write access the device's buffer holds this many rings. A sound
// server takes a stream's data in blocks of its own (PulseAudio the sink's
// latency, tens of milliseconds; PipeWire a quantum of up to 2048 frames and
// more), so a buffer of one ring, 92.9 ms, leaves less than the 50 ms fill
// period between its blocks and underruns; two rings do not.
constexpr snd_pcm_uframes_t rwBufferRings = 2;

} // namespace

// An empty device name falls back to "default". An empty configuration file means createDevice
// opens the device through the global ALSA configuration.
alsaBackend::alsaBackend(std::string deviceName, std::string configFile)
    : deviceName(deviceName.empty() ? "default" : std::move(deviceName)),
      configFile(std::move(configFile)) {}

// The ring's snd_pcm_drop and snd_pcm_hw_free need the device still open, so releaseDevice, which
// closes it, runs last.
alsaBackend::~alsaBackend() {
  releaseRing();
  releasePrimary();
  releaseDevice();
}

// Only the name used by the next createDevice changes; a device already open stays as it is.
void alsaBackend::setDevice(std::string name) {
  deviceName = name.empty() ? "default" : std::move(name);
}

// Builds "call failed (what): reason" and adds the device name through deviceFail. For example,
// alsaFail("snd_pcm_start", "", -EPIPE) yields an error starting with ALSA device "default" and
// ending in snd_pcm_start failed: Broken pipe. Returns what fail returns.
int alsaBackend::alsaFail(const char *call, const std::string &what, int err) {
  std::string text = std::string(call) + " failed";
  if (!what.empty())
    text += " (" + what + ")";
  return deviceFail(text + ": " + snd_strerror(err));
}

int alsaBackend::deviceFail(const std::string &text) {
  return fail("ALSA device \"" + deviceName + "\": " + text);
}

// Returns 0 only for a ring that is set up and in PREPARED or RUNNING. Any other state, such as
// XRUN or SUSPENDED, fails, and the caller is expected to call restore before going on.
int alsaBackend::checkState(const char *operation) {
  if (pcm == nullptr || !ringSetUp)
    return fail(std::string(operation) + ": no ring");
  const snd_pcm_state_t state = snd_pcm_state(pcm);
  if (state != SND_PCM_STATE_PREPARED && state != SND_PCM_STATE_RUNNING) {
    // After a failed restore its reason says more than the state it left.
    if (!restoreFailure.empty())
      return fail(restoreFailure);
    return deviceFail(std::string(operation) + ": snd_pcm_state reports " +
                      snd_pcm_state_name(state));
  }
  return 0;
}

// Opens a non-blocking playback stream. With a configuration file, the file is loaded into a
// private tree kept in `config`, and the device name is looked up in that tree rather than in the
// global configuration. releaseDevice frees the tree.
int alsaBackend::createDevice() {
  if (pcm != nullptr)
    return deviceFail("already open");
  int err = 0;
  if (configFile.empty()) {
    err = snd_pcm_open(&pcm, deviceName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  } else {
    snd_input_t *input = nullptr;
    // A tree left by an earlier attempt is deleted before a fresh one is made.
    if (config != nullptr)
      snd_config_delete(config);
    config = nullptr;
    err = snd_config_top(&config);
    if (err < 0)
      return alsaFail("snd_config_top", "", err);
    err = snd_input_stdio_open(&input, configFile.c_str(), "r");
    if (err < 0)
      return fail("ALSA configuration \"" + configFile +
                  "\": snd_input_stdio_open failed: " + snd_strerror(err));
    err = snd_config_load(config, input);
    snd_input_close(input);
    if (err < 0)
      return fail("ALSA configuration \"" + configFile +
                  "\": snd_config_load failed: " + snd_strerror(err));
    err = snd_pcm_open_lconf(&pcm, deviceName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK,
                             config);
  }
  if (err < 0) {
    // Leaves the record as if nothing had been opened, so a later createDevice passes the
    // already-open check.
    pcm = nullptr;
    return alsaFail(configFile.empty() ? "snd_pcm_open" : "snd_pcm_open_lconf", "", err);
  }
  return 0;
}

// Must run after createDevice and before createRing, which relies on hwParams. hwParams is
// allocated once and reused; snd_pcm_hw_params_any resets it to everything the device supports.
// The call decides rwMode, and rwMode selects every rw* path later on.
int alsaBackend::setCooperativeLevel() {
  if (pcm == nullptr)
    return fail("no ALSA device");
  int err = hwParams != nullptr ? 0 : snd_pcm_hw_params_malloc(&hwParams);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_malloc", "", err);
  err = snd_pcm_hw_params_any(pcm, hwParams);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_any", "", err);
  // Direct access to the device's buffer, unless the device is an I/O
  // plug-in (a sound server's): its mmap access is an emulation whose
  // position moves in the server's steps and stands still until the server
  // takes the stream, so that a full buffer could not be told from an empty
  // one. Without direct access the ring is kept here and written to the
  // device.
  rwMode = false;
  // -EINVAL stands for a failed mmap request. When access is not automatic, or the device is an
  // I/O plug-in, the code goes straight to read/write access.
  err = accessMode == access::automatic && snd_pcm_type(pcm) != SND_PCM_TYPE_IOPLUG
            ? snd_pcm_hw_params_set_access(pcm, hwParams, SND_PCM_ACCESS_MMAP_INTERLEAVED)
            : -EINVAL;
  if (err < 0) {
    const int rwErr = snd_pcm_hw_params_set_access(pcm, hwParams, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (rwErr < 0)
      return alsaFail("snd_pcm_hw_params_set_access",
                      "neither interleaved mmap nor interleaved read/write access", rwErr);
    rwMode = true;
  }
  return 0;
}

// ALSA has no primary buffer to create, so this only checks that a device is open.
int alsaBackend::createPrimary() { return pcm != nullptr ? 0 : fail("no ALSA device"); }

// Accepts only 16-bit PCM (format tag 1) whose blockAlign and byte rate agree with its channels
// and rate. Stereo at 44100 Hz needs blockAlign 4 and 176400 bytes per second. A ring of 16384
// bytes then gives 4096 frames.
int alsaBackend::createRing(const ringFormat &format, uint32_t bytes) {
  if (pcm == nullptr || hwParams == nullptr)
    return fail("no ALSA device");
  if (format.formatTag != 1 || format.bitsPerSample != 16 || format.channels == 0 ||
      format.blockAlign != format.channels * 2u ||
      format.avgBytesPerSecond != format.samplesPerSecond * format.blockAlign)
    return deviceFail("unsupported ring format");
  if (bytes == 0 || bytes % format.blockAlign != 0)
    return deviceFail("ring size " + std::to_string(bytes) + " is not a whole number of frames");
  frameBytes = format.blockAlign;
  ringFrames = bytes / frameBytes;

  int err = snd_pcm_hw_params_set_format(pcm, hwParams, SND_PCM_FORMAT_S16);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_set_format", "signed 16-bit samples", err);
  err = snd_pcm_hw_params_set_channels(pcm, hwParams, format.channels);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_set_channels", std::to_string(format.channels) + " channels",
                    err);
  // Lets ALSA resample in software, so a rate the hardware lacks can still be set exactly.
  err = snd_pcm_hw_params_set_rate_resample(pcm, hwParams, 1);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_set_rate_resample", "", err);
  err = snd_pcm_hw_params_set_rate(pcm, hwParams, format.samplesPerSecond, 0);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_set_rate", std::to_string(format.samplesPerSecond) + " Hz",
                    err);
  // The device's buffer: the ring itself with mmap access; with read/write
  // access two rings' worth, or the nearest size the device offers.
  const snd_pcm_uframes_t deviceFrames = rwMode ? rwBufferRings * ringFrames : ringFrames;
  err = snd_pcm_hw_params_set_buffer_size(pcm, hwParams, deviceFrames);
  // Only read/write access may settle for a near size. With mmap the device's buffer is handed out
  // as the ring, so its size must be exact.
  if (err < 0 && rwMode) {
    snd_pcm_uframes_t nearest = deviceFrames;
    err = snd_pcm_hw_params_set_buffer_size_near(pcm, hwParams, &nearest);
  }
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_set_buffer_size",
                    "exactly " + std::to_string(deviceFrames) + " frames", err);
  // Periods of 1024 frames, at most half the device's buffer.
  snd_pcm_uframes_t bufferFrames = ringFrames;
  snd_pcm_hw_params_get_buffer_size(hwParams, &bufferFrames);
  // A 4096-frame mmap ring gets min(1024, 2048) = 1024 frames per period. A 1024-frame ring gets
  // 512, and the max keeps a 1-frame buffer at period 1.
  snd_pcm_uframes_t period = std::min<snd_pcm_uframes_t>(periodFrames, bufferFrames / 2);
  period = std::max<snd_pcm_uframes_t>(period, 1);
  int dir = 0;
  err = snd_pcm_hw_params_set_period_size_near(pcm, hwParams, &period, &dir);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params_set_period_size_near", "", err);
  err = snd_pcm_hw_params(pcm, hwParams);
  if (err < 0)
    return alsaFail("snd_pcm_hw_params", "", err);
  // Set as soon as the hardware setup is in place, even though later steps may still fail, so that
  // releaseRing frees that setup.
  ringSetUp = true;

  err = snd_pcm_hw_params_get_buffer_size(hwParams, &bufferFrames);
  // With mmap the buffer must equal the ring frame for frame, because lock maps ring offsets
  // directly onto it.
  if (err < 0 || (!rwMode && bufferFrames != ringFrames))
    return alsaFail("snd_pcm_hw_params_get_buffer_size",
                    "the device did not keep the " + std::to_string(ringFrames) + "-frame buffer",
                    err < 0 ? err : -EINVAL);
  deviceBufferFrames = uint32_t(bufferFrames);

  snd_pcm_sw_params_t *swParams = nullptr;
  err = snd_pcm_sw_params_malloc(&swParams);
  if (err < 0)
    return alsaFail("snd_pcm_sw_params_malloc", "", err);
  snd_pcm_uframes_t boundary = 0;
  const char *call = "snd_pcm_sw_params_current";
  // Start and stop thresholds at the boundary mean the stream neither starts when data is written
  // nor stops on an underrun; it keeps looping over what is in the buffer until playLooping starts
  // it or restore drops it. The comma expressions record which call failed, for the message.
  if ((err = snd_pcm_sw_params_current(pcm, swParams)) < 0 ||
      (call = "snd_pcm_sw_params_get_boundary",
       err = snd_pcm_sw_params_get_boundary(swParams, &boundary)) < 0 ||
      (call = "snd_pcm_sw_params_set_start_threshold",
       err = snd_pcm_sw_params_set_start_threshold(pcm, swParams, boundary)) < 0 ||
      (call = "snd_pcm_sw_params_set_stop_threshold",
       err = snd_pcm_sw_params_set_stop_threshold(pcm, swParams, boundary)) < 0 ||
      (call = "snd_pcm_sw_params_set_silence_threshold",
       err = snd_pcm_sw_params_set_silence_threshold(pcm, swParams, 0)) < 0 ||
      (call = "snd_pcm_sw_params_set_silence_size",
       err = snd_pcm_sw_params_set_silence_size(pcm, swParams, 0)) < 0 ||
      (call = "snd_pcm_sw_params_set_avail_min",
       err = snd_pcm_sw_params_set_avail_min(pcm, swParams, period)) < 0 ||
      (call = "snd_pcm_sw_params", err = snd_pcm_sw_params(pcm, swParams)) < 0) {
    snd_pcm_sw_params_free(swParams);
    return alsaFail(call, "start and stop only when told to", err);
  }
  snd_pcm_sw_params_free(swParams);

  // A fresh ring starts at frame 0. With inStep set, the first lock must begin at offset 0.
  applFrame = 0;
  inStep = true;
  needsRestore = false;
  locked = false;
  return rwMode ? rwPrepareRing() : 0;
}

// With mmap, starting is only possible from PREPARED; a stream already RUNNING is left alone. Any
// other state fails, and the caller restores first.
int alsaBackend::playLooping() {
  if (pcm == nullptr || !ringSetUp)
    return fail("play: no ring");
  if (rwMode)
    return rwPlayLooping();
  const snd_pcm_state_t state = snd_pcm_state(pcm);
  if (state == SND_PCM_STATE_RUNNING)
    return 0;
  if (state != SND_PCM_STATE_PREPARED)
    return deviceFail(std::string("play: snd_pcm_state reports ") + snd_pcm_state_name(state));
  const int err = snd_pcm_start(pcm);
  return err < 0 ? alsaFail("snd_pcm_start", "", err) : 0;
}

int alsaBackend::readPlayPosition(uint32_t &playPosition) {
  if (checkState("play position") != 0)
    return -1;
  if (rwMode)
    return rwReadPlayPosition(playPosition);
  // Example: applFrame 1000, avail 3500, ring 4096 frames, 4 bytes per frame gives (4500 mod 4096)
  // = 404 frames, so the position is 1616 bytes.
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
  if (avail < 0)
    return alsaFail("snd_pcm_avail_update", "play position", int(avail));
  // For playback avail = hw + buffer - appl, so hw = appl + avail (mod buffer);
  // avail exceeds the buffer while the device replays old data.
  playPosition = uint32_t((applFrame + uint64_t(avail)) % ringFrames) * frameBytes;
  return 0;
}

// Both regions are cleared first, so a failed lock hands back no pointers. The checks run in
// order: not already locked, no pending restore, a usable state, then an offset and size in whole
// frames inside the ring.
int alsaBackend::lock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1,
                      void *&region2, uint32_t &size2) {
  region1 = region2 = nullptr;
  size1 = size2 = 0;
  if (locked)
    return fail("lock: the ring is already locked");
  if (needsRestore)
    return deviceFail("lock: the ring needs a restart");
  if (checkState("lock") != 0)
    return -1;
  const uint32_t ringSize = ringFrames * frameBytes;
  if (offset % frameBytes != 0 || bytes % frameBytes != 0 || bytes == 0 || offset >= ringSize ||
      bytes > ringSize)
    return fail("lock: " + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
                " are not whole frames inside the ring");
  const uint32_t offsetFrame = offset / frameBytes;
  const uint32_t frames = bytes / frameBytes;
  // While inStep, each lock must continue at the device's application position. After restore,
  // inStep is false, and the first lock's offset becomes that position.
  if (inStep && offsetFrame != applFrame)
    return fail("lock: ring offset " + std::to_string(offset) +
                " is not where the device expects the next data (" +
                std::to_string(applFrame * frameBytes) + ")");
  if (rwMode)
    return rwLock(offset, bytes, region1, size1, region2, size2);

  const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
  if (avail < 0)
    return alsaFail("snd_pcm_avail_update", "free space for the lock", int(avail));
  // During replay avail exceeds the buffer; such a value counts as one full ring of room.
  const auto room = std::min<snd_pcm_uframes_t>(snd_pcm_uframes_t(avail), ringFrames);
  if (room < frames)
    return deviceFail("lock: room for " + std::to_string(room) + " of " + std::to_string(frames) +
                      " frames");

  const snd_pcm_channel_area_t *areas = nullptr;
  snd_pcm_uframes_t first = 0;
  snd_pcm_uframes_t got = frames;
  // ALSA maps one contiguous area at a time. When the lock crosses the ring's end, got is smaller
  // than frames, and the rest comes from the buffer start.
  const int err = snd_pcm_mmap_begin(pcm, &areas, &first, &got);
  if (err < 0)
    return alsaFail("snd_pcm_mmap_begin", "lock", err);
  // One interleaved area per channel, all on the same memory, frame after
  // frame: the buffer is the ring byte for byte.
  const unsigned frameBits = frameBytes * 8;
  // For stereo, channel 0 must start at bit 0 and channel 1 at bit 16, each with a 32-bit step,
  // all in one block of memory.
  for (unsigned c = 0; c < frameBytes / 2; ++c)
    if (areas[c].addr != areas[0].addr || areas[c].first != c * 16 || areas[c].step != frameBits)
      return deviceFail("lock: snd_pcm_mmap_begin gave a buffer that is not interleaved");
  // Example: ring 4096 frames, first 4000, frames 200 gives got 96 and a second region of 104
  // frames at the buffer start. A short mapping that does not reach the ring's end is refused.
  if (got == 0 || got > frames || (got < frames && first + got != ringFrames))
    return deviceFail("lock: snd_pcm_mmap_begin mapped " + std::to_string(got) + " of " +
                      std::to_string(frames) + " frames");

  bufferStart = static_cast<uint8_t *>(areas[0].addr);
  region1 = bufferStart + first * frameBytes;
  size1 = uint32_t(got) * frameBytes;
  if (got < frames) {
    region2 = bufferStart;
    size2 = uint32_t(frames - got) * frameBytes;
  }
  // After a prepare the ring is empty and ALSA's pointers restarted at 0:
  // the stream's write offset becomes the application position.
  applFrame = offsetFrame;
  inStep = true;
  locked = true;
  // Kept so that unlock can compare the caller's regions with the ones it was given and commit
  // them.
  lockedOffset = first;
  lockedFrames1 = uint32_t(got);
  lockedFrames2 = frames - uint32_t(got);
  return 0;
}

// The caller must pass back exactly the regions lock gave. A mismatch or a short commit sets
// needsRestore, and every lock then fails until restore runs.
int alsaBackend::unlock(void *region1, uint32_t size1, void *region2, uint32_t size2) {
  if (!locked)
    return fail("unlock: the ring is not locked");
  if (rwMode)
    return rwUnlock(region1, size1, region2, size2);
  locked = false;
  if (region1 != bufferStart + lockedOffset * frameBytes || size1 != lockedFrames1 * frameBytes ||
      size2 != lockedFrames2 * frameBytes || (size2 != 0 && region2 != bufferStart)) {
    needsRestore = true;
    return fail("unlock: the regions are not the locked ones");
  }
  snd_pcm_sframes_t done = snd_pcm_mmap_commit(pcm, lockedOffset, lockedFrames1);
  if (done != snd_pcm_sframes_t(lockedFrames1)) {
    needsRestore = true;
    return alsaFail("snd_pcm_mmap_commit", "unlock", done < 0 ? int(done) : -EIO);
  }
  applFrame = (applFrame + lockedFrames1) % ringFrames;
  if (lockedFrames2 != 0) {
    // The second region is mapped only after the first is committed, because begin/commit handle
    // one area at a time. It must start at frame 0 of the same buffer.
    const snd_pcm_channel_area_t *areas = nullptr;
    snd_pcm_uframes_t first = 0;
    snd_pcm_uframes_t got = lockedFrames2;
    const int err = snd_pcm_mmap_begin(pcm, &areas, &first, &got);
    if (err < 0 || first != 0 || got != lockedFrames2 || areas[0].addr != bufferStart) {
      needsRestore = true;
      return alsaFail("snd_pcm_mmap_begin", "unlock, second region", err < 0 ? err : -EIO);
    }
    done = snd_pcm_mmap_commit(pcm, first, lockedFrames2);
    if (done != snd_pcm_sframes_t(lockedFrames2)) {
      needsRestore = true;
      return alsaFail("snd_pcm_mmap_commit", "unlock, second region", done < 0 ? int(done) : -EIO);
    }
    applFrame = (applFrame + lockedFrames2) % ringFrames;
  }
  return 0;
}

// Any lock is dropped first. A disconnected device fails. A suspended device is resumed unless a
// restart is already pending. Otherwise, or when resume fails with anything but -EAGAIN, the
// stream is dropped and prepared: the buffer empties and the next lock chooses the write position.
int alsaBackend::restore() {
  if (pcm == nullptr || !ringSetUp)
    return fail("restore: no ring");
  locked = false;
  // Keeps the message fail just stored, so that checkState can report it later.
  auto failed = [this](int result) {
    restoreFailure = lastError();
    return result;
  };
  const snd_pcm_state_t state = snd_pcm_state(pcm);
  if (state == SND_PCM_STATE_DISCONNECTED)
    return failed(deviceFail("restore: snd_pcm_state reports DISCONNECTED (the device is gone)"));
  if (state == SND_PCM_STATE_SUSPENDED && !needsRestore) {
    const int err = snd_pcm_resume(pcm);
    if (err == 0) {
      restoreFailure.clear();
      return 0;
    }
    if (err == -EAGAIN)
      return failed(alsaFail("snd_pcm_resume", "still suspended", err));
    // The device cannot resume where it was: start afresh.
  }
  snd_pcm_drop(pcm);
  if (rwMode)
    rwForget();
  const int err = snd_pcm_prepare(pcm);
  if (err < 0)
    return failed(alsaFail("snd_pcm_prepare", "restore", err));
  restoreFailure.clear();
  inStep = false;
  needsRestore = false;
  return 0;
}

// Volume is not applied on this back end; every value is accepted.
int alsaBackend::setVolume(int32_t) { return 0; }

// Drops and frees the hardware setup only if it was made, then clears the lock state and gives
// back the read/write ring's memory. The device stays open.
void alsaBackend::releaseRing() {
  if (pcm != nullptr && ringSetUp) {
    snd_pcm_drop(pcm);
    snd_pcm_hw_free(pcm);
  }
  ringSetUp = false;
  locked = false;
  bufferStart = nullptr;
  restoreFailure.clear();
  rwForget();
  rwRing.clear();
  rwRing.shrink_to_fit();
}

void alsaBackend::releasePrimary() {}

// Each handle is freed and then set to null, so a repeated call finds nothing left to free.
void alsaBackend::releaseDevice() {
  if (pcm != nullptr)
    snd_pcm_close(pcm);
  pcm = nullptr;
  ringSetUp = false;
  rwMode = false;
  if (hwParams != nullptr)
    snd_pcm_hw_params_free(hwParams);
  hwParams = nullptr;
  if (config != nullptr)
    snd_config_delete(config);
  config = nullptr;
}

} // namespace fcreplay
