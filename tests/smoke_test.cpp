/*
 * Builds a two-step SMOD module and checks its tag, a minimum header size and the byte at offset
 * 7.
 */
#include <gtest/gtest.h>

#include "kit/moduleBuilder.h"

TEST(Builder, HeaderTagAndTrackLength) {
  fcreplay::kit::ModuleDesc m;
  m.variant = fcreplay::kit::Variant::smod;
  m.steps.resize(2);
  auto image = fcreplay::kit::build(m);
  ASSERT_GE(image.size(), 100u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "SMOD");
  EXPECT_EQ(image[7], 26);
}
