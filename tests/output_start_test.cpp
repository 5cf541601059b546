// outputStart and outputStop on soundStream, with the simulated back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "simulated/simulatedBackend.h"

namespace fcreplay {
namespace {

// The stream's fill function in these tests: the test engine's mixer.
void engineFill(void *output, uint32_t byteCount) { fillCallback(E(), output, byteCount); }

class OutputStart : public ::testing::Test {
protected:
  void SetUp() override {
    // Silent voices and no engine: the stream renders silence, and no module
    // of an earlier test is touched.
    mixerInit(E());
    E().tickRoutine = nullptr;
    // Routes the global soundStream's back-end calls to this fixture's sim.
    outputSetBackend(&sim);
  }
  void TearDown() override {
    // Stopped before the back end is detached, so the releases reach sim while it still exists.
    outputStop();
    outputSetBackend(nullptr);
  }

  simulatedBackend sim;
};

TEST_F(OutputStart, StartsWithTheMixersFillEntryAndStops) {
  // outputStart returns 0 on success and -1 on failure, with the reason in outputLastError().
  ASSERT_EQ(outputStart(engineFill), 0) << outputLastError();
  EXPECT_TRUE(soundStream.running);
  EXPECT_EQ(soundStream.fillFunction, &engineFill);
  EXPECT_EQ(outputStop(), 0);
  EXPECT_FALSE(soundStream.running);
  const std::vector<std::string> calls = sim.calls();
  ASSERT_GE(calls.size(), 4u);
  // Whatever came before, stopping ends with these four releases in this order.
  EXPECT_EQ(
      std::vector<std::string>(calls.end() - 4, calls.end()),
      (std::vector<std::string>{"release ring", "volume 0", "release primary", "release device"}));
}

TEST_F(OutputStart, StopWithoutStartAndTwiceReleasesNothing) {
  // With nothing open, stop returns 0 and makes no back-end call. After a real stop, a second stop
  // also makes none and leaves the offset at 0 with no thread.
  EXPECT_EQ(outputStop(), 0);
  EXPECT_EQ(outputStop(), 0);
  EXPECT_TRUE(sim.calls().empty());
  ASSERT_EQ(outputStart(engineFill), 0);
  EXPECT_EQ(outputStop(), 0);
  sim.clearCalls();
  EXPECT_EQ(outputStop(), 0);
  EXPECT_TRUE(sim.calls().empty());
  EXPECT_EQ(soundStream.writeOffset, 0u);
  EXPECT_FALSE(soundStream.thread.joinable());
}

TEST_F(OutputStart, FailedCooperativeLevelHoldsTheDeviceUntilStop) {
  // The device obtained before the failure stays held after the failed start, and stop releases
  // only the device.
  sim.failNext(outputOp::setCooperativeLevel);
  EXPECT_EQ(outputStart(engineFill), -1);
  EXPECT_NE(outputLastError().find("cannot claim the sound device"), std::string::npos)
      << outputLastError();
  EXPECT_TRUE(sim.holdsDevice());
  EXPECT_TRUE(soundStream.device);
  sim.clearCalls();
  EXPECT_EQ(outputStop(), 0);
  EXPECT_EQ(sim.calls(), std::vector<std::string>{"release device"});
  EXPECT_FALSE(sim.holdsDevice());
  EXPECT_FALSE(soundStream.device);
}

TEST_F(OutputStart, FailedThreadStartFailsTheStart) {
  // A thread that cannot start fails the start but leaves the ring held until stop.
  sim.failNext(outputOp::startThread);
  EXPECT_EQ(outputStart(engineFill), -1);
  EXPECT_NE(outputLastError().find("output thread"), std::string::npos) << outputLastError();
  EXPECT_FALSE(soundStream.running);
  EXPECT_TRUE(sim.holdsRing());
  EXPECT_EQ(outputStop(), 0);
  EXPECT_FALSE(sim.holdsRing());
}

} // namespace
} // namespace fcreplay
