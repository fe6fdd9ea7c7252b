#include "platform/ShortString.h"

#include <gtest/gtest.h>

namespace {

TEST(ShortString, CutsToCapacityAndPadsWithZeros) {
  qmx::ShortString<4> s("abcdef");
  EXPECT_EQ(s.Len, 4);
  EXPECT_EQ(s.view(), "abcd");
  s.Assign("x");
  EXPECT_EQ(s.Len, 1);
  EXPECT_EQ(s.Chr[1], '\0');
  EXPECT_EQ(s, "x");
}

TEST(ShortString, DamagedLengthNeverReadsPastTheArray) {
  qmx::ShortString<4> s("ab");
  s.Len = 200;
  EXPECT_EQ(s.size(), 4u);
}

}  // namespace
