// Device-less back end whose play position and failures the owner controls.
#include "simulated/simulatedBackend.h"

#include <algorithm>
#include <cstring>

namespace fcreplay {

// The count replaces whatever remains from an earlier call rather than adding to it, and a count
// of zero stops the failures.
void simulatedBackend::failNext(outputOp op, int times) {
  std::lock_guard<std::mutex> guard(mutex);
  failures[op] = times;
}

// readPlayPosition returns this value until it is set again; the back end never advances it on its
// own.
void simulatedBackend::setPlayPosition(uint32_t position) {
  std::lock_guard<std::mutex> guard(mutex);
  playPosition = position;
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep logging.
std::vector<std::string> simulatedBackend::calls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return log;
}

void simulatedBackend::clearCalls() {
  std::lock_guard<std::mutex> guard(mutex);
  log.clear();
}

// Returns all ringSize bytes, including the fill pattern wherever nothing was written.
std::vector<uint8_t> simulatedBackend::ringContents() const {
  std::lock_guard<std::mutex> guard(mutex);
  if (!ring)
    return {};
  return std::vector<uint8_t>(ring.get(), ring.get() + ringSize);
}

bool simulatedBackend::holdsDevice() const {
  std::lock_guard<std::mutex> guard(mutex);
  return device;
}

bool simulatedBackend::holdsPrimary() const {
  std::lock_guard<std::mutex> guard(mutex);
  return primary;
}

bool simulatedBackend::holdsRing() const {
  std::lock_guard<std::mutex> guard(mutex);
  return ring != nullptr;
}

// Every caller already holds mutex. A negative count is never decremented, so it fails forever; a
// positive one counts down, so failNext(op, 2) fails the next two calls and lets the third
// through. The log entry is pushed before fail(), so a failed call still appears, with " failed"
// appended.
bool simulatedBackend::record(outputOp op, const std::string &call) {
  auto it = failures.find(op);
  const bool failing = it != failures.end() && it->second != 0;
  if (failing && it->second > 0)
    --it->second;
  log.push_back(failing ? call + " failed" : call);
  if (failing)
    fail("simulated failure: " + call);
  return failing;
}

// Gives a pointer as its offset into the ring plus the size, so ring+4096 with size 512 reads
// "4096+512". A null pointer reads "-", and any address outside the current ring reads "outside",
// which puts a stale or foreign pointer in the log.
std::string simulatedBackend::regionText(const void *region, uint32_t size) const {
  if (region == nullptr)
    return "-";
  const auto *byte = static_cast<const uint8_t *>(region);
  if (!ring || byte < ring.get() || byte >= ring.get() + ringSize)
    return "outside";
  return std::to_string(byte - ring.get()) + "+" + std::to_string(size);
}

int simulatedBackend::createDevice() {
  std::lock_guard<std::mutex> guard(mutex);
  if (record(outputOp::createDevice, "create device"))
    return -1;
  // device is set only on success, so after an injected failure holdsDevice stays false.
  device = true;
  return 0;
}

int simulatedBackend::setCooperativeLevel() {
  std::lock_guard<std::mutex> guard(mutex);
  return record(outputOp::setCooperativeLevel, "cooperative level") ? -1 : 0;
}

int simulatedBackend::createPrimary() {
  std::lock_guard<std::mutex> guard(mutex);
  if (record(outputOp::createPrimary, "create primary"))
    return -1;
  primary = true;
  return 0;
}

int simulatedBackend::createRing(const ringFormat &format, uint32_t bytes) {
  std::lock_guard<std::mutex> guard(mutex);
  // The call is logged and the injected failure checked before the size is validated. A zero or
  // misaligned size is therefore still logged as "create ring N": with blockAlign 4, 16384 is
  // accepted and 16386 refused.
  if (record(outputOp::createRing, "create ring " + std::to_string(bytes)))
    return -1;
  if (bytes == 0 || bytes % format.blockAlign != 0)
    return fail("ring size is not a whole number of frames");
  // The ring starts with stale contents, as a device buffer would.
  ring = std::make_unique<uint8_t[]>(bytes);
  // A fixed non-zero fill lets a test tell bytes the player wrote from bytes it never touched; the
  // assignment above frees any earlier ring.
  std::memset(ring.get(), 0xA5, bytes);
  ringSize = bytes;
  return 0;
}

int simulatedBackend::playLooping() {
  std::lock_guard<std::mutex> guard(mutex);
  return record(outputOp::playLooping, "play") ? -1 : 0;
}

int simulatedBackend::readPlayPosition(uint32_t &position) {
  std::lock_guard<std::mutex> guard(mutex);
  if (record(outputOp::readPlayPosition, "position"))
    return -1;
  position = playPosition;
  return 0;
}

int simulatedBackend::lock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1,
                           void *&region2, uint32_t &size2) {
  std::lock_guard<std::mutex> guard(mutex);
  if (record(outputOp::lock, "lock " + std::to_string(offset) + " " + std::to_string(bytes)))
    return -1;
  if (!ring || offset >= ringSize || bytes == 0 || bytes > ringSize)
    return fail("lock outside the ring");
  // The request may wrap. With a 16384-byte ring, lock 12288 8192 gives ring+12288 with 4096
  // bytes, then the ring start with 4096; lock 0 16384 gives one region, with region2 null and
  // size2 0.
  size1 = std::min(bytes, ringSize - offset);
  region1 = ring.get() + offset;
  size2 = bytes - size1;
  region2 = size2 != 0 ? ring.get() : nullptr;
  return 0;
}

int simulatedBackend::unlock(void *region1, uint32_t size1, void *region2, uint32_t size2) {
  std::lock_guard<std::mutex> guard(mutex);
  const std::string call =
      "unlock " + regionText(region1, size1) + " " + regionText(region2, size2);
  return record(outputOp::unlock, call) ? -1 : 0;
}

int simulatedBackend::restore() {
  std::lock_guard<std::mutex> guard(mutex);
  return record(outputOp::restore, "restore") ? -1 : 0;
}

int simulatedBackend::setVolume(int32_t attenuation) {
  std::lock_guard<std::mutex> guard(mutex);
  return record(outputOp::setVolume, "volume " + std::to_string(attenuation)) ? -1 : 0;
}

void simulatedBackend::releaseRing() {
  std::lock_guard<std::mutex> guard(mutex);
  log.push_back("release ring");
  // Freed, not kept: a fill step that touched the ring after this would be a
  // use after free under AddressSanitizer.
  ring.reset();
  // With ringSize zero and ring null, ringContents returns empty and regionText reports every
  // pointer as outside.
  ringSize = 0;
}

void simulatedBackend::releasePrimary() {
  std::lock_guard<std::mutex> guard(mutex);
  log.push_back("release primary");
  primary = false;
}

void simulatedBackend::releaseDevice() {
  std::lock_guard<std::mutex> guard(mutex);
  log.push_back("release device");
  device = false;
}

int simulatedBackend::startThread(outputThread &thread, void (*procedure)(audioStream *),
                                  audioStream *stream) {
  {
    // The lock scope closes before the base startThread runs, so mutex is not held while the
    // thread is started; an injected failure returns -1 without starting it.
    std::lock_guard<std::mutex> guard(mutex);
    if (record(outputOp::startThread, "start thread"))
      return -1;
  }
  return outputBackend::startThread(thread, procedure, stream);
}

} // namespace fcreplay
