// Seconds given on the command line become exact frame counts, the same on
// every platform (the Windows builds have no 128-bit integers).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/optionValues.h"

namespace fcreplay::cli {
namespace {

TEST(SecondsToFrames, FloorOfSecondsTimesTheRateExactly) {
  struct Case {
    const char *text;
    std::optional<uint64_t> frames;
  };
  const Case cases[] = {
      {"0", 0},
      {"12", 529200},
      {"0.5", 22050},
      {".5", 22050},
      {"5.", 220500},
      {"2.25", 99225},
      {"0.00001", 0},        // 0.441 frames
      {"0.0000227", 1},      // 1.00107 frames
      {"0.0000226757", 0},   // 0.99999837 frames
      {"0.000022675737", 1}, // 1.0000000017 frames
      {"1.999999999999999999", 88199},
      {"1.9999999999999999999999", 88199}, // decimals past the 18th are dropped
      {"100000000", uint64_t(100000000) * 44100},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2x", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(secondsToFrames(c.text), c.frames) << '"' << c.text << '"';
}

} // namespace
} // namespace fcreplay::cli
