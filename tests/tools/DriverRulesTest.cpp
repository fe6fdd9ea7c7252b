#include "tools/qmx/DriverRules.h"

#include <gtest/gtest.h>

namespace qmx::tool {
namespace {

// The rule as such; QmxToolTest holds qmx's records to what the driver sends.
TEST(SamplesPerFrame, AsTheDriverProgramsTheDevice) {
  EXPECT_EQ(SamplesPerFrame(1000, 3), 50);
  EXPECT_EQ(SamplesPerFrame(500, 19), 18);
  EXPECT_EQ(SamplesPerFrame(50, 1), 2);  // 2.5 rounds to even
  EXPECT_EQ(SamplesPerFrame(1, 1), 1);
  EXPECT_EQ(SamplesPerFrame(200000, 7), 51);
}

}  // namespace
}  // namespace qmx::tool
