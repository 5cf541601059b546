// Opening and closing the stream, the output thread, and what is held after a
// failed open, on the simulated back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "output/output.h"
#include "simulated/simulatedBackend.h"

namespace fcreplay {
namespace {

// Atomic because countingFill runs on the output thread while the test polls the count.
std::atomic<int> fillCalls{0};

void countingFill(void *destination, uint32_t byteCount) {
  std::fill_n(static_cast<uint8_t *>(destination), byteCount, uint8_t(0x11));
  ++fillCalls;
}

// Waits (polling) until done() holds; false when it did not within 10 s.
template <typename Condition> bool waitFor(Condition done) {
  // 1000 polls of 10 ms give the 10 s limit. The check after the loop covers the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Back-end calls of a successful open at the default rate, in order.
const std::vector<std::string> openCalls = {"create device",  "cooperative level",
                                            "create primary", "create ring 16384",
                                            "play",           "start thread"};
// Back-end calls made when closing an open stream, in order.
const std::vector<std::string> closeCalls = {"release ring", "volume 0", "release primary",
                                             "release device"};

std::vector<std::string> tail(const std::vector<std::string> &calls, size_t n) {
  // Clamped to the list's size, so a short log yields the whole log instead of reaching before its
  // start.
  return std::vector<std::string>(calls.end() - std::min(n, calls.size()), calls.end());
}

class OutputStream : public ::testing::Test {
protected:
  // The counter is global, so each test starts it at 0.
  void SetUp() override { fillCalls = 0; }

  simulatedBackend sim;
  // Declared after sim, so it is destroyed before the back end it points at.
  audioStream stream{&sim};
};

TEST_F(OutputStream, ThreadFillsAtOnceAndCloseJoinsBeforeReleasing) {
  ASSERT_TRUE(stream.open(countingFill));
  EXPECT_TRUE(stream.running);
  EXPECT_TRUE(stream.thread.joinable());
  // The first fill follows the start at once, then one every 50 ms.
  ASSERT_TRUE(waitFor([] { return fillCalls >= 2; }));
  stream.close();

  const std::vector<std::string> calls = sim.calls();
  // Six open calls, then one fill's position, lock and unlock, then the four releases.
  ASSERT_GE(calls.size(), openCalls.size() + 3 + closeCalls.size());
  // The first fill locks the whole ring because the write offset and the play position are both 0.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 9),
            (std::vector<std::string>{"create device", "cooperative level", "create primary",
                                      "create ring 16384", "play", "start thread", "position",
                                      "lock 0 16384", "unlock 0+16384 -"}));
  // Nothing touched the ring after the thread ended: the releases come last.
  EXPECT_EQ(tail(calls, 4), closeCalls);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "release ring"), 1);
  EXPECT_FALSE(sim.holdsDevice());
  EXPECT_FALSE(sim.holdsPrimary());
  EXPECT_FALSE(sim.holdsRing());
  EXPECT_FALSE(stream.running);
  EXPECT_FALSE(stream.stopRequested);
  EXPECT_FALSE(stream.thread.joinable());
  // Close drops every handle and resets the write offset but keeps the fill function.
  EXPECT_FALSE(stream.device || stream.primaryBuffer || stream.ringBuffer);
  EXPECT_EQ(stream.writeOffset, 0u);
  EXPECT_EQ(stream.fillFunction, &countingFill);
}

TEST_F(OutputStream, ReopensAfterClose) {
  ASSERT_TRUE(stream.open(countingFill));
  ASSERT_TRUE(waitFor([] { return fillCalls >= 1; }));
  stream.close();
  sim.clearCalls();
  sim.setPlayPosition(1000);
  fillCalls = 0;
  ASSERT_TRUE(stream.open(countingFill));
  ASSERT_TRUE(waitFor([] { return fillCalls >= 1; }));
  stream.close();
  const std::vector<std::string> calls = sim.calls();
  // A reopened stream starts writing at offset 0 again.
  ASSERT_GE(calls.size(), 8u);
  // Index 6 of the second session is its position read, so index 7 is the first lock. Going from 0
  // to 1000 gives 1000 bytes.
  EXPECT_EQ(calls[7], "lock 0 1000");
}

// The ring lasts at least 85 ms at every rate: 4096 frames up to 48188 Hz,
// doubled above; its format carries the rate.
TEST_F(OutputStream, TheRateSetsTheRingsFormatAndSize) {
  // Thresholds: 4096 frames × 4 bytes = 16384 bytes, and 4096 / 48188 Hz is about 85 ms. So 48189
  // Hz needs 8192 frames (32768 bytes), and 8192 / 96376 Hz is the next limit.
  struct Case {
    uint32_t rate, bytes;
  } cases[] = {{8000, 16384},  {44100, 16384}, {48000, 16384}, {48188, 16384}, {48189, 32768},
               {96000, 32768}, {96376, 32768}, {96377, 65536}, {192000, 65536}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(ringBytesFor(c.rate), c.bytes);
    const ringFormat format = ringFormatFor(c.rate);
    EXPECT_EQ(format.samplesPerSecond, c.rate);
    // Frames are 4 bytes of 16-bit samples, so the byte rate is the rate × 4.
    EXPECT_EQ(format.avgBytesPerSecond, c.rate * 4);
    EXPECT_EQ(format.blockAlign, 4);
    EXPECT_EQ(format.bitsPerSample, 16);
  }
  // A play position beyond the default ring's end is inside the larger one.
  stream.setRate(96000);
  // 20000 is past the end of a 16384-byte ring but inside the 32768-byte one, so the first lock
  // covers 0 to 20000.
  sim.setPlayPosition(20000);
  ASSERT_TRUE(stream.open(countingFill));
  ASSERT_TRUE(waitFor([] { return fillCalls >= 1; }));
  stream.close();
  const std::vector<std::string> calls = sim.calls();
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(calls[3], "create ring 32768");
  EXPECT_EQ(calls[7], "lock 0 20000");
  EXPECT_EQ(stream.format.samplesPerSecond, 96000u);
}

// Close on a never-opened stream makes no back-end call but still resets the write offset.
TEST_F(OutputStream, CloseOnNeverOpenedStreamAndTwiceReleasesNothing) {
  stream.writeOffset = 1234;
  stream.close();
  EXPECT_TRUE(sim.calls().empty());
  EXPECT_EQ(stream.writeOffset, 0u);

  ASSERT_TRUE(stream.open(countingFill));
  stream.close();
  sim.clearCalls();
  stream.close();
  EXPECT_TRUE(sim.calls().empty());
  EXPECT_FALSE(stream.running);
  EXPECT_FALSE(stream.thread.joinable());
}

// One open stage made to fail, what should stay held afterwards, what close must then release, and
// a fragment of the expected error.
struct failedOpenCase {
  const char *name;
  outputOp failing;
  bool device, primary, ring; // held after the failed open
  std::vector<std::string> releases;
  const char *reason;
};

TEST_F(OutputStream, FailedOpenKeepsWhatItObtainedUntilClose) {
  const failedOpenCase cases[] = {
      {"CreateDevice", outputOp::createDevice, false, false, false, {}, "cannot open the sound"},
      {"CooperativeLevel",
       outputOp::setCooperativeLevel,
       true,
       false,
       false,
       {"release device"},
       "cannot claim the sound device"},
      {"CreatePrimary",
       outputOp::createPrimary,
       true,
       false,
       false,
       {"release device"},
       "cannot set up the sound device"},
      {"CreateRing",
       outputOp::createRing,
       true,
       true,
       false,
       {"volume 0", "release primary", "release device"},
       "cannot set up the ring"},
      {"PlayLooping", outputOp::playLooping, true, true, true, closeCalls, "cannot start the ring"},
      {"StartThread", outputOp::startThread, true, true, true, closeCalls,
       "cannot start the output thread"},
  };
  for (const failedOpenCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh back end and stream per case, so no failure or held resource carries over.
    simulatedBackend failing;
    audioStream s(&failing);
    failing.failNext(c.failing);

    EXPECT_FALSE(s.open(countingFill));

    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.thread.joinable());
    EXPECT_EQ(s.device, c.device);
    EXPECT_EQ(s.primaryBuffer, c.primary);
    EXPECT_EQ(s.ringBuffer, c.ring);
    EXPECT_EQ(failing.holdsDevice(), c.device);
    EXPECT_EQ(failing.holdsRing(), c.ring);
    EXPECT_NE(s.lastError().find(c.reason), std::string::npos) << s.lastError();
    EXPECT_NE(s.lastError().find("simulated failure"), std::string::npos) << s.lastError();
    // The failing call is the last one: open stops at the first failure.
    EXPECT_NE(failing.calls().back().find(" failed"), std::string::npos);

    failing.clearCalls();
    s.close();
    EXPECT_EQ(failing.calls(), c.releases);
    EXPECT_FALSE(failing.holdsDevice() || failing.holdsPrimary() || failing.holdsRing());
    // No fill ever ran, because no thread was started.
    EXPECT_EQ(fillCalls, 0);
  }
}

TEST_F(OutputStream, ThreadGivesUpOnAnUnlockableRingAndKeepsTheReason) {
  // Every lock fails, so the thread gives up after 30 ms and clears running itself before close is
  // called.
  stream.lockGiveUp = std::chrono::milliseconds(30);
  sim.failNext(outputOp::lock, -1);
  ASSERT_TRUE(stream.open(countingFill));
  ASSERT_TRUE(waitFor([this] { return !stream.running; }));
  EXPECT_NE(stream.lastError().find("cannot refill the ring"), std::string::npos);
  stream.close();
  EXPECT_EQ(fillCalls, 0);
  // Close still releases everything in the usual order after the thread ended on its own.
  EXPECT_EQ(tail(sim.calls(), 4), closeCalls);
  // The reason stays readable after close, for the front end to print.
  EXPECT_NE(stream.lastError().find("cannot refill the ring"), std::string::npos);
}

TEST_F(OutputStream, CloseEndsALockRetryInProgress) {
  // With the default give-up time of 2 s, a stop request still ends the
  // retry at once; close then releases everything.
  sim.failNext(outputOp::lock, -1);
  ASSERT_TRUE(stream.open(countingFill));
  // Two restores show that the thread is inside its lock retry when close is called.
  ASSERT_TRUE(waitFor([this] {
    const std::vector<std::string> calls = sim.calls();
    return std::count(calls.begin(), calls.end(), "restore") >= 2;
  }));
  stream.close();
  EXPECT_EQ(tail(sim.calls(), 4), closeCalls);
  EXPECT_EQ(fillCalls, 0);
}

TEST_F(OutputStream, OpeningAnOpenStreamIsRefusedAndLeavesItPlaying) {
  ASSERT_TRUE(stream.open(countingFill));
  // The refused open creates no second device and leaves the thread running.
  EXPECT_FALSE(stream.open(countingFill));
  EXPECT_NE(stream.lastError().find("already open"), std::string::npos);
  EXPECT_TRUE(stream.running);
  stream.close();
  const std::vector<std::string> calls = sim.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create device"), 1);
  EXPECT_EQ(tail(calls, 4), closeCalls);

  // A partly open stream is refused as well, until it is closed.
  sim.failNext(outputOp::createRing);
  EXPECT_FALSE(stream.open(countingFill));
  EXPECT_FALSE(stream.open(countingFill));
  EXPECT_NE(stream.lastError().find("already open"), std::string::npos);
  stream.close();
  // Once close has released what the failed open held, opening works again.
  EXPECT_TRUE(stream.open(countingFill));
  stream.close();
}

TEST_F(OutputStream, NoBackEndFailsToOpen) {
  // With no back end, open fails with a reason, and close is still called on the stream.
  audioStream s(nullptr);
  EXPECT_FALSE(s.open(countingFill));
  EXPECT_FALSE(s.lastError().empty());
  s.close();
}

} // namespace
} // namespace fcreplay
