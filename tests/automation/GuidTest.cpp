/*
 * Tests GUID's binary layout, its parser and formatter, and its equality checks. ParseGuid accepts
 * only the braced 8-4-4-4-12 hex form, in either case, and returns an empty optional for anything
 * else. FormatGuid writes upper case, so formatting and then parsing gives back the same value.
 */
#include "automation/Guid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using qmx::GUID;

constexpr GUID kSample = qmx::GuidLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}");

TEST(Guid, LayoutIsThreeNumbersAndEightBytes) {
  static_assert(sizeof(GUID) == 16);
  static_assert(offsetof(GUID, Data1) == 0 && offsetof(GUID, Data2) == 4 &&
                offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);
  // In memory the numbers are little-endian and Data4 is in text order.
  const unsigned char want[16] = {0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                                  0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
  // For example, the text group 6B29FC40 is stored as the bytes 40 FC 29 6B, while the last eight
  // bytes keep their text order.
  EXPECT_EQ(std::memcmp(&kSample, want, 16), 0);
}

TEST(Guid, ParsesEitherCaseAndFormatsUpperCase) {
  const auto g = qmx::ParseGuid("{6b29fc40-ca47-1067-b31d-00dd010662da}");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(*g, kSample);
  // IsEqualGUID takes pointers; a null pointer compares unequal instead of failing.
  EXPECT_TRUE(qmx::IsEqualGUID(&*g, &kSample));
  EXPECT_EQ(qmx::FormatGuid(kSample), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  EXPECT_EQ(qmx::ParseGuid(qmx::FormatGuid(kSample)), kSample);
}

TEST(Guid, EqualityLooksAtEveryByte) {
  GUID other = kSample;
  // Flipping the low bit of the final byte checks that equality reaches the last byte.
  other.Data4[7] ^= 1;
  EXPECT_FALSE(other == kSample);
  EXPECT_FALSE(qmx::IsEqualGUID(&other, &kSample));
  EXPECT_FALSE(qmx::IsEqualGUID(nullptr, &kSample));
}

TEST(Guid, RejectsAnythingButTheRegistryForm) {
  const char* bad[] = {
      "",
      "6B29FC40-CA47-1067-B31D-00DD010662DA",     // no braces
      "{6B29FC40-CA47-1067-B31D-00DD010662DA",    // one brace
      "{6B29FC40-CA47-1067-B31D00DD-010662DA}",   // hyphen misplaced
      "{6B29FC40-CA47-1067-B31D-00DD010662DG}",   // not hex
      "{6B29FC40-CA47-1067-B31D-00DD010662DA}x",  // trailing text
      "{+B29FC40-CA47-1067-B31D-00DD010662DA}",   // sign
  };
  // Streaming s into the assertion names the failing input in the report.
  for (const char* s : bad) EXPECT_FALSE(qmx::ParseGuid(s).has_value()) << s;
}

}  // namespace
