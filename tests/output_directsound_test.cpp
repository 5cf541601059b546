// The DirectSound back end on the system's default device (Windows only; run
// under Wine by tools/windows-test.sh). Without a sound device the tests that
// need one are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <dsound.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/directSoundBackend.h"
#include "output/output.h"

namespace fcreplay {
namespace {

// Opens the device, the primary buffer and the ring; skips the test when the
// system has no sound device.
#define OPEN_OR_SKIP(backend)                                                                      \
  do {                                                                                             \
    if ((backend).createDevice() != 0)                                                             \
      GTEST_SKIP() << "no DirectSound device: " << (backend).lastError();                          \
    ASSERT_EQ((backend).setCooperativeLevel(), 0) << (backend).lastError();                        \
    ASSERT_EQ((backend).createPrimary(), 0) << (backend).lastError();                              \
    ASSERT_EQ((backend).createRing(streamFormat, ringBytes), 0) << (backend).lastError();          \
  } while (0)

TEST(DirectSoundBackend, LockGivesOneRegionOrTwoWhenTheSpanWraps) {
  directSoundBackend ds;
  OPEN_OR_SKIP(ds);
  void *region1 = nullptr;
  void *region2 = nullptr;
  uint32_t size1 = 0;
  uint32_t size2 = 0;

  ASSERT_EQ(ds.lock(0, ringBytes, region1, size1, region2, size2), 0) << ds.lastError();
  EXPECT_NE(region1, nullptr);
  EXPECT_EQ(size1, ringBytes);
  EXPECT_EQ(region2, nullptr);
  EXPECT_EQ(size2, 0u);
  auto *ring = static_cast<uint8_t *>(region1);
  std::memset(ring, 0, ringBytes);
  EXPECT_EQ(ds.unlock(region1, size1, region2, size2), 0) << ds.lastError();

  // 8192 bytes from 12288: 4096 up to the end of the ring, 4096 from its start.
  ASSERT_EQ(ds.lock(12288, 8192, region1, size1, region2, size2), 0) << ds.lastError();
  EXPECT_EQ(size1, 4096u);
  EXPECT_EQ(size2, 4096u);
  EXPECT_EQ(static_cast<uint8_t *>(region1) - static_cast<uint8_t *>(region2), 12288);
  EXPECT_EQ(ds.unlock(region1, size1, region2, size2), 0) << ds.lastError();

  // A span that does not wrap, in the middle.
  ASSERT_EQ(ds.lock(4000, 1000, region1, size1, region2, size2), 0) << ds.lastError();
  EXPECT_EQ(size1, 1000u);
  EXPECT_EQ(size2, 0u);
  EXPECT_EQ(ds.unlock(region1, size1, region2, size2), 0) << ds.lastError();
}

TEST(DirectSoundBackend, ThePlayPositionMovesRoundTheRingWhilePlaying) {
  directSoundBackend ds;
  OPEN_OR_SKIP(ds);
  ASSERT_EQ(ds.playLooping(), 0) << ds.lastError();
  uint32_t first = 0;
  ASSERT_EQ(ds.readPlayPosition(first), 0) << ds.lastError();
  EXPECT_LT(first, ringBytes);
  // The position moves within half a second (it may wrap, so any change
  // counts); it always stays inside the ring.
  bool moved = false;
  for (int i = 0; i < 50 && !moved; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint32_t now = 0;
    ASSERT_EQ(ds.readPlayPosition(now), 0) << ds.lastError();
    EXPECT_LT(now, ringBytes);
    moved = now != first;
  }
  EXPECT_TRUE(moved);
  // Restoring a buffer that is not lost succeeds; playing again too.
  EXPECT_EQ(ds.restore(), 0) << ds.lastError();
  EXPECT_EQ(ds.playLooping(), 0) << ds.lastError();
  EXPECT_EQ(ds.setVolume(0), 0) << ds.lastError();
  ds.releaseRing();
  ds.releasePrimary();
  ds.releaseDevice();
}

TEST(DirectSoundBackend, OperationsWithoutTheirObjectFailWithAReason) {
  directSoundBackend ds;
  uint32_t position = 0;
  void *region1 = nullptr;
  void *region2 = nullptr;
  uint32_t size1 = 0;
  uint32_t size2 = 0;
  EXPECT_NE(ds.setCooperativeLevel(), 0);
  EXPECT_NE(ds.createPrimary(), 0);
  EXPECT_NE(ds.createRing(streamFormat, ringBytes), 0);
  EXPECT_NE(ds.playLooping(), 0);
  EXPECT_NE(ds.readPlayPosition(position), 0);
  EXPECT_NE(ds.lock(0, 4, region1, size1, region2, size2), 0);
  EXPECT_EQ(region1, nullptr);
  EXPECT_NE(ds.restore(), 0);
  EXPECT_NE(ds.setVolume(0), 0);
  EXPECT_NE(ds.lastError().find("DirectSound"), std::string::npos) << ds.lastError();
  // Releasing what is not held does nothing.
  ds.releaseRing();
  ds.releasePrimary();
  ds.releaseDevice();
}

TEST(DirectSoundBackend, PlaysOnTheDefaultDeviceOnly) {
  for (const char *name : {"hw:0", "Speakers"}) {
    directSoundBackend ds;
    ds.setDevice(name);
    EXPECT_NE(ds.createDevice(), 0) << name;
    EXPECT_NE(ds.lastError().find("default device only"), std::string::npos) << ds.lastError();
  }
  directSoundBackend ds;
  ds.setDevice("default");
  if (ds.createDevice() != 0)
    GTEST_SKIP() << "no DirectSound device: " << ds.lastError();
  ds.releaseDevice();
}

TEST(DirectSoundBackend, TheCooperativeLevelAlwaysHasAWindow) {
  // A console program may have no foreground window; the desktop stands in.
  directSoundBackend ds;
  EXPECT_NE(ds.cooperativeWindow(), nullptr);
  if (GetForegroundWindow() == nullptr) {
    EXPECT_EQ(ds.cooperativeWindow(), static_cast<void *>(GetDesktopWindow()));
  }
}

TEST(DirectSoundBackend, ResultsAreNamed) {
  struct Case {
    HRESULT result;
    const char *text;
  };
  const Case cases[] = {
      {DSERR_BUFFERLOST, "DSERR_BUFFERLOST (0x88780096)"},
      {DSERR_NODRIVER, "DSERR_NODRIVER (no sound device) (0x88780078)"},
      {DSERR_ALLOCATED, "DSERR_ALLOCATED (0x8878000A)"},
      {S_FALSE, "S_FALSE (0x00000001)"},
      {HRESULT(0x12345678), "result 0x12345678"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(directSoundResultText(c.result), c.text);
}

// The stream on DirectSound: what the fill function is given.
std::mutex fillMutex;
std::vector<uint32_t> fillSizes;
std::vector<std::chrono::steady_clock::time_point> fillTimes;

void recordingFill(void *destination, uint32_t byteCount) {
  std::memset(destination, 0, byteCount);
  std::lock_guard<std::mutex> guard(fillMutex);
  fillSizes.push_back(byteCount);
  fillTimes.push_back(std::chrono::steady_clock::now());
}

TEST(DirectSoundStream, FillsTheRingAsItPlaysAndStopsCleanly) {
  {
    directSoundBackend probe;
    if (probe.createDevice() != 0)
      GTEST_SKIP() << "no DirectSound device: " << probe.lastError();
  }
  fillSizes.clear();
  fillTimes.clear();
  directSoundBackend ds;
  audioStream stream(&ds);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream.open(recordingFill)) << stream.lastError();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stream.close();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_FALSE(stream.thread.joinable());
  EXPECT_FALSE(stream.running);
  EXPECT_TRUE(stream.lastError().empty()) << stream.lastError();

  std::unique_lock<std::mutex> guard(fillMutex);
  const size_t calls = fillSizes.size();
  ASSERT_GE(calls, 2u);
  uint64_t total = 0;
  for (uint32_t size : fillSizes) {
    EXPECT_EQ(size % 4, 0u) << "whole frames only";
    EXPECT_LE(size, ringBytes);
    total += size;
  }
  // The first step fills the ring from offset 0 up to the play position (the
  // whole ring when the device has not started yet); after that the steps
  // follow the device: about 176400 bytes a second.
  EXPECT_GT(total, uint64_t(0.5 * seconds * 176400)) << total << " bytes in " << seconds << " s";
  EXPECT_LT(total, uint64_t(ringBytes + 1.5 * seconds * 176400))
      << total << " bytes in " << seconds << " s";
  // Nothing is filled after close.
  guard.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  guard.lock();
  EXPECT_EQ(fillSizes.size(), calls);
}

} // namespace
} // namespace fcreplay
