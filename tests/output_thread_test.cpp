// The output thread facility (Win32 threads on Windows, std::thread
// elsewhere): start, the procedure's argument, join, pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "output/outputThread.h"

namespace fcreplay {
namespace {

std::atomic<audioStream *> seen{nullptr};
std::atomic<int> runs{0};

void recordRun(audioStream *stream) {
  seen = stream;
  outputThread::pause(std::chrono::milliseconds(20));
  ++runs;
}

TEST(OutputThread, RunsTheProcedureOnceAndJoinWaitsForIt) {
  seen = nullptr;
  runs = 0;
  auto *marker = reinterpret_cast<audioStream *>(0x1234);
  outputThread thread;
  EXPECT_FALSE(thread.joinable());
  std::string why;
  ASSERT_TRUE(thread.start(recordRun, marker, why)) << why;
  EXPECT_TRUE(thread.joinable());
  // A second start while the first thread is held is refused.
  std::string second;
  EXPECT_FALSE(thread.start(recordRun, marker, second));
  EXPECT_NE(second.find("already running"), std::string::npos) << second;
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(seen.load(), marker);
  thread.join(); // nothing left to wait for
  // The thread can be started again after a join.
  ASSERT_TRUE(thread.start(recordRun, marker, why)) << why;
  thread.join();
  EXPECT_EQ(runs.load(), 2);
}

TEST(OutputThread, DestructionWaitsForARunningThread) {
  runs = 0;
  {
    outputThread thread;
    std::string why;
    ASSERT_TRUE(thread.start(recordRun, nullptr, why)) << why;
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST(OutputThread, PauseLastsAtLeastItsDuration) {
  const auto begin = std::chrono::steady_clock::now();
  outputThread::pause(std::chrono::milliseconds(30));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(29));
}

} // namespace
} // namespace fcreplay
