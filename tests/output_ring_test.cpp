// The ring's fill rule, driven one fill step at a time on the simulated back
// end (no output thread).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/output.h"
#include "simulated/simulatedBackend.h"

namespace fcreplay {
namespace {

struct fillRecord {
  uint8_t *destination;
  uint32_t byteCount;
};

// Kept at namespace scope because the fill function gets only a destination and a byte count, with
// no pointer back to the test.
std::vector<fillRecord> fills;

// Writes the call's index + 1 into every byte, so that each region's bytes
// show which call wrote them.
void recordingFill(void *destination, uint32_t byteCount) {
  // Recording first makes fills.size() this call's 1-based index, which gives the 1 and 2 that
  // FillRule expects.
  fills.push_back({static_cast<uint8_t *>(destination), byteCount});
  std::fill_n(static_cast<uint8_t *>(destination), byteCount, uint8_t(fills.size()));
}

class OutputRing : public ::testing::Test {
protected:
  void SetUp() override {
    fills.clear();
    // The case tables below are written for a 16384-byte ring.
    ASSERT_EQ(sim.createRing(streamFormat, ringBytes), 0);
    sim.clearCalls();
    stream.fillFunction = recordingFill;
  }

  simulatedBackend sim;
  // Declared after sim, so it is built after the back end it points at and destroyed before it.
  audioStream stream{&sim};
};

struct ruleCase {
  const char *name;
  uint32_t writeOffset;
  std::optional<uint32_t> playPosition; // nullopt: the read fails
  uint32_t count;                       // bytes locked at writeOffset
  uint32_t wrapped;                     // of which at the start of the ring
  // The play position, or 0 when the read fails or the position lies outside the ring.
  uint32_t writeOffsetAfter;
};

// Example: write 12000 and play 3000 lock 16384 - 12000 = 4384 bytes to the end plus 3000 at the
// start, 7384 in all. Equal offsets lock the whole ring, and a failed or outside position acts as
// 0.
const ruleCase ruleCases[] = {
    {"FirstFillWholeRing", 0, 0, 16384, 0, 0},
    {"FirstFillAfterPlayMoved", 0, 1000, 1000, 0, 1000},
    {"WriteBelowPlay", 3000, 12000, 9000, 0, 12000},
    {"WriteAbovePlayWraps", 12000, 3000, 7384, 3000, 3000},
    {"EqualAwayFromZeroWraps", 16380, 16380, 16384, 16380, 16380},
    {"PlayAtZeroFillsToEnd", 5000, 0, 11384, 0, 0},
    {"FailedReadFillsToEnd", 5000, std::nullopt, 11384, 0, 0},
    {"FailedReadAtZeroWholeRing", 0, std::nullopt, 16384, 0, 0},
    {"PositionOutsideRingCountsAsZero", 5000, 16384, 11384, 0, 0},
};

TEST_F(OutputRing, FillRule) {
  for (const ruleCase &c : ruleCases) {
    SCOPED_TRACE(c.name);
    fills.clear();
    sim.clearCalls();
    stream.writeOffset = c.writeOffset;
    // Taken before fill() so that the comparison below proves bytes outside the locked regions
    // kept their contents.
    const std::vector<uint8_t> before = sim.ringContents();
    if (c.playPosition)
      sim.setPlayPosition(*c.playPosition);
    else
      sim.failNext(outputOp::readPlayPosition);

    EXPECT_TRUE(stream.fill());

    const uint32_t first = c.count - c.wrapped;
    const std::string region1 = std::to_string(c.writeOffset) + "+" + std::to_string(first);
    // The simulated back end logs an empty second region as "-".
    const std::string region2 = c.wrapped != 0 ? "0+" + std::to_string(c.wrapped) : "-";
    EXPECT_EQ(sim.calls(),
              (std::vector<std::string>{c.playPosition ? "position" : "position failed",
                                        "lock " + std::to_string(c.writeOffset) + " " +
                                            std::to_string(c.count),
                                        "unlock " + region1 + " " + region2}));
    EXPECT_EQ(stream.writeOffset, c.writeOffsetAfter);

    // The fill function wrote exactly the locked regions, first the one at
    // the write offset, then the wrapped one, and nothing else.
    std::vector<uint8_t> expected = before;
    std::fill_n(expected.begin() + c.writeOffset, first, uint8_t(1));
    // A zero count writes nothing, so unwrapped rows leave the start of the ring as it was.
    std::fill_n(expected.begin(), c.wrapped, uint8_t(2));
    EXPECT_EQ(sim.ringContents(), expected);
    EXPECT_EQ(fills.size(), c.wrapped != 0 ? 2u : 1u);
  }
}

// Expected locks: the whole ring (both at 0), then 8820, then 16380 - 8820 = 7560, then 4 + 2000 =
// 2004 across the end, then the whole ring again because write and play meet at 2000.
TEST_F(OutputRing, SuccessiveStepsFollowThePlayPosition) {
  // The ring is kept full: each step writes exactly what was played since the
  // previous one, wrapping round the end.
  const uint32_t positions[] = {0, 8820, 16384 - 4, 2000, 2000};
  const std::vector<std::string> locks = {"lock 0 16384", "lock 0 8820", "lock 8820 7560",
                                          "lock 16380 2004", "lock 2000 16384"};
  std::vector<std::string> seen;
  for (uint32_t p : positions) {
    sim.setPlayPosition(p);
    sim.clearCalls();
    ASSERT_TRUE(stream.fill());
    // Index 0 is the position read.
    seen.push_back(sim.calls().at(1));
    EXPECT_EQ(stream.writeOffset, p % ringBytes);
  }
  EXPECT_EQ(seen, locks);
}

// One failed lock brings a restore and a play, then a second lock that succeeds. The recovered
// failure leaves no error.
TEST_F(OutputRing, OneFailedLockRestoresPlaysAndLocksAgain) {
  sim.setPlayPosition(4000);
  sim.failNext(outputOp::lock);
  EXPECT_TRUE(stream.fill());
  EXPECT_EQ(sim.calls(), (std::vector<std::string>{"position", "lock 0 4000 failed", "restore",
                                                   "play", "lock 0 4000", "unlock 0+4000 -"}));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(stream.writeOffset, 4000u);
  EXPECT_TRUE(stream.lastError().empty());
}

TEST_F(OutputRing, FailingRestoreAndPlayAreIgnored) {
  sim.setPlayPosition(4000);
  // A count of 2 fails the next two calls of that operation. Failed restores and plays do not end
  // the retry.
  sim.failNext(outputOp::lock, 2);
  sim.failNext(outputOp::restore, 2);
  sim.failNext(outputOp::playLooping, 2);
  EXPECT_TRUE(stream.fill());
  EXPECT_EQ(sim.calls(),
            (std::vector<std::string>{"position", "lock 0 4000 failed", "restore failed",
                                      "play failed", "lock 0 4000 failed", "restore failed",
                                      "play failed", "lock 0 4000", "unlock 0+4000 -"}));
  EXPECT_EQ(stream.writeOffset, 4000u);
}

TEST_F(OutputRing, LockThatNeverSucceedsGivesUpWithTheReason) {
  stream.lockGiveUp = std::chrono::milliseconds(20);
  stream.writeOffset = 1000;
  stream.running = true;
  sim.setPlayPosition(4000);
  // A count of -1 fails every lock, so fill() retries until the 20 ms give-up time. It then
  // returns false without touching the ring or the write offset. Each lock asks for 4000 - 1000 =
  // 3000 bytes.
  sim.failNext(outputOp::lock, -1);
  const std::vector<uint8_t> before = sim.ringContents();

  EXPECT_FALSE(stream.fill());

  EXPECT_FALSE(stream.running);
  EXPECT_TRUE(fills.empty());
  EXPECT_EQ(sim.ringContents(), before);
  EXPECT_EQ(stream.writeOffset, 1000u);
  const std::vector<std::string> calls = sim.calls();
  // Every failed lock except the last is followed by a restore.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "restore"),
            std::count(calls.begin(), calls.end(), "lock 1000 3000 failed") - 1);
  EXPECT_GE(std::count(calls.begin(), calls.end(), "restore"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string &s) { return s.rfind("unlock", 0) == 0; }),
            0);
  EXPECT_NE(stream.lastError().find("cannot refill the ring"), std::string::npos);
  EXPECT_NE(stream.lastError().find("simulated failure: lock 1000 3000"), std::string::npos);
}

TEST_F(OutputRing, WithoutFillFunctionTheSpanIsLockedUnlockedAndPassed) {
  stream.fillFunction = nullptr;
  stream.writeOffset = 12000;
  sim.setPlayPosition(3000);
  const std::vector<uint8_t> before = sim.ringContents();
  // No byte changes, yet the span of 4384 + 3000 = 7384 bytes is locked and unlocked and the write
  // offset still moves.
  EXPECT_TRUE(stream.fill());
  EXPECT_EQ(sim.calls(),
            (std::vector<std::string>{"position", "lock 12000 7384", "unlock 12000+4384 0+3000"}));
  EXPECT_EQ(sim.ringContents(), before);
  EXPECT_EQ(stream.writeOffset, 3000u);
}

TEST_F(OutputRing, StopRequestEndsAfterTheFill) {
  // The fill still runs once and moves the offset to 800. Only then does fill() return false and
  // clear running.
  stream.running = true;
  stream.stopRequested = true;
  sim.setPlayPosition(800);
  EXPECT_FALSE(stream.fill());
  EXPECT_FALSE(stream.running);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(stream.writeOffset, 800u);
}

} // namespace
} // namespace fcreplay
