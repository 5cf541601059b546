// Replays every input that once made the module fuzzer fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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

} // namespace
