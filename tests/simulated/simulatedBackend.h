// A sound output back end without a device: the ring is plain memory, the play
// position is whatever the owner sets, and any operation can be made to fail a
// number of times. Every call is recorded, so that the order of operations can
// be checked. All members may be used from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/output.h"

namespace fcreplay {

enum class outputOp {
  createDevice,
  setCooperativeLevel,
  createPrimary,
  createRing,
  playLooping,
  readPlayPosition,
  lock,
  unlock,
  restore,
  setVolume,
  startThread,
};

class simulatedBackend final : public outputBackend {
public:
  // Makes the next `times` calls of op fail; a negative count makes every
  // following call fail.
  void failNext(outputOp op, int times = 1);
  void setPlayPosition(uint32_t position);

  // The calls so far, one text each: "create device", "cooperative level",
  // "create primary", "create ring 16384", "play", "position", "lock 0 16384",
  // "unlock 0+16384 -", "restore", "volume 0", "release ring",
  // "release primary", "release device", "start thread"; a failed call ends
  // in " failed".
  std::vector<std::string> calls() const;
  void clearCalls();
  // Copy of the ring's bytes (empty while no ring exists).
  std::vector<uint8_t> ringContents() const;
  bool holdsDevice() const;
  bool holdsPrimary() const;
  bool holdsRing() const;

  int createDevice() override;
  int setCooperativeLevel() override;
  int createPrimary() override;
  int createRing(const ringFormat &format, uint32_t bytes) override;
  int playLooping() override;
  int readPlayPosition(uint32_t &playPosition) override;
  int lock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1, void *&region2,
           uint32_t &size2) override;
  int unlock(void *region1, uint32_t size1, void *region2, uint32_t size2) override;
  int restore() override;
  int setVolume(int32_t attenuation) override;
  void releaseRing() override;
  void releasePrimary() override;
  void releaseDevice() override;
  int startThread(outputThread &thread, void (*procedure)(audioStream *),
                  audioStream *stream) override;

private:
  // Records `call`; true when the call is to fail (then recorded as failed).
  bool record(outputOp op, const std::string &call);
  std::string regionText(const void *region, uint32_t size) const;

  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::map<outputOp, int> failures;
  uint32_t playPosition = 0;
  bool device = false;
  bool primary = false;
  std::unique_ptr<uint8_t[]> ring;
  uint32_t ringSize = 0;
};

} // namespace fcreplay
