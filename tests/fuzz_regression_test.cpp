// Replays every input that once made the module fuzzer fail, and runs the
// fuzz iteration's checks on the seed modules at the rates it picks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "corpusModules.h"
#include "fuzzTarget.h"

namespace {

TEST(FuzzRegression, KeptInputsRunClean) {
  const std::filesystem::path dir =
      std::filesystem::path(FCREPLAY_SOURCE_DIR) / "fuzz" / "regressions";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README")
      continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(fcreplay::fuzzEveryStage(data.data(), data.size()), 0);
  }
}

// The seed modules followed by as many spare bytes again, all 0x80 + k: the
// byte in the middle of an input picks its rate, so these run the mix paths
// against the reference and a mid-song rate change at each of the rates the
// iteration picks (8000 to 192000 Hz).
TEST(FuzzRegression, SeedModulesRunCleanAtEveryRateTheIterationPicks) {
  for (const auto &[name, desc] : fcreplay::fuzz::corpusModules()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> module = fcreplay::kit::build(desc);
    for (uint8_t k = 0; k < 8; ++k) {
      std::vector<uint8_t> data = module;
      data.resize(2 * module.size() + 2, uint8_t(0x80 + k));
      EXPECT_EQ(fcreplay::fuzzEveryStage(data.data(), data.size()), 0) << "rate " << int(k);
    }
  }
}

} // namespace
