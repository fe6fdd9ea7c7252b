// The window's pure pieces: the pane's line formats, RangeText, BitsToText,
// the two input conversions and the scaling of the 120-ppi design.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "example/FormLayout.h"
#include "example/InputConversion.h"
#include "example/PaneFormat.h"

namespace qmx::window {
namespace {

// A negative entry gives a range from the entry to its magnitude. A positive one gives 0 to the
// entry, and 0 gives "0 to 0". Values print with up to six decimals, so -1.2345678 shows as
// 1.234568.
TEST(RangeText, BipolarEntryShowsBothEndsAUnipolarOneStartsAtZero) {
  EXPECT_EQ(RangeText(-10.0, "V"), "  -10 to 10 V");
  EXPECT_EQ(RangeText(-20.0, "mA"), "  -20 to 20 mA");
  EXPECT_EQ(RangeText(5.0, "V"), "  0 to 5 V");
  EXPECT_EQ(RangeText(-1.2345678, "V"), "  -1.234568 to 1.234568 V");
  EXPECT_EQ(RangeText(0.0, "V"), "  0 to 0 V");
}

// Bits are printed from bit n-1 down. In the cases here, 4, 8 and 12 bits start with a space,
// while 2 and 16 bits do not. An n of zero or less gives an empty text, and 40 prints only 16
// bits. Bits above n are ignored: 2 bits of 0xFFFE give "10".
TEST(BitsToText, HighestBitFirstInGroupsOfFour) {
  struct Case {
    int n;
    std::uint16_t value;
    const char* text;
  };
  const Case cases[] = {
      {8, 5, " 0000 0101"},
      {16, 0x8001, "1000 0000 0000 0001"},
      {2, 1, "01"},
      {2, 0xFFFE, "10"},
      {12, 0x0A5F, " 1010 0101 1111"},
      {4, 9, " 1001"},
      {0, 0xFFFF, ""},
      {-3, 0xFFFF, ""},
      {40, 0x8000, "1000 0000 0000 0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BitsToText(c.n, c.value), c.text) << c.n << " bits of " << c.value;
  }
}

// Format follows printf conversions. For example, %.3d pads 2 to "002" and %.7g switches to an
// exponent past seven digits. The 5000-character case checks that long output is not cut short.
TEST(Format, TheConversionsOfThePaneLines) {
  EXPECT_EQ(Format("Signal A/D %.3d: A/D %d", 2, 4), "Signal A/D 002: A/D 4");
  EXPECT_EQ(Format("Sn %.2d DI %.2d: %s", 0, 1, "01"), "Sn 00 DI 01: 01");
  EXPECT_EQ(Format("Sample frequency: %.7g Hz", 10000.0), "Sample frequency: 10000 Hz");
  EXPECT_EQ(Format("%.7g", 12345678.0), "1.234568e+07");
  EXPECT_EQ(Format("A/D %.2d %s: %.6g %s", 3, "AI 3", -8.138021, "V"), "A/D 03 AI 3: -8.13802 V");
  EXPECT_EQ(Format("%.6g", 983.04), "983.04");
  EXPECT_EQ(Format("%.6g", 0.000012345678), "1.23457e-05");
  EXPECT_EQ(Format("AcqSetup eror: %d", -1), "AcqSetup eror: -1");
  EXPECT_EQ(Format("%s", ""), "");
  const std::string wide(5000, 'x');
  EXPECT_EQ(Format("%s!", wide.c_str()), wide + "!");
}

// Only the given separator is accepted: "1,5" fails with '.' and "2.5" fails with ','. Surrounding
// spaces are allowed, but infinities, NaN, hexadecimal, overflow (1e999) and an exponent without
// digits are refused.
TEST(TextToReal, UsesTheGivenDecimalSeparatorAndRefusesAnythingElse) {
  EXPECT_EQ(TextToReal(u"5", u'.'), 5.0);
  EXPECT_EQ(TextToReal(u" -2.5 ", u'.'), -2.5);
  EXPECT_EQ(TextToReal(u"-2,5", u','), -2.5);
  EXPECT_EQ(TextToReal(u"+.5", u'.'), 0.5);
  EXPECT_EQ(TextToReal(u"5.", u'.'), 5.0);
  EXPECT_EQ(TextToReal(u"1e3", u'.'), 1000.0);
  EXPECT_EQ(TextToReal(u"1.5E-1", u'.'), 0.15);
  for (const char16_t* bad : {u"abc", u"", u" ", u"-", u".", u"1.5.2", u"1,5", u"5abc", u"1e",
                              u"1e+", u"0x10", u"1e999", u"inf", u"nan", u"5 5"}) {
    EXPECT_EQ(TextToReal(bad, u'.'), std::nullopt);
  }
  EXPECT_EQ(TextToReal(u"2.5", u','), std::nullopt);
}

// Decimal text must fit in int32, so 2147483648 fails. Hexadecimal after "$" or "0x" is read as a
// 32-bit pattern, so $FFFFFFFF gives -1, while a ninth digit fails. A non-ASCII digit is refused.
TEST(TextToInteger, DecimalWithinThirtyTwoBitsOrAHexadecimalBitPattern) {
  EXPECT_EQ(TextToInteger(u"0"), 0);
  EXPECT_EQ(TextToInteger(u" 3 "), 3);
  EXPECT_EQ(TextToInteger(u"-1"), -1);
  EXPECT_EQ(TextToInteger(u"+7"), 7);
  EXPECT_EQ(TextToInteger(u"2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(TextToInteger(u"-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(TextToInteger(u"$FF"), 255);
  EXPECT_EQ(TextToInteger(u"0x10"), 16);
  EXPECT_EQ(TextToInteger(u"$FFFFFFFF"), -1);
  for (const char16_t* bad : {u"1.5", u"abc", u"", u"-", u"$", u"0x", u"2147483648", u"-2147483649",
                              u"$100000000", u"5abc", u"1 2", u"١"}) {
    EXPECT_EQ(TextToInteger(bad), std::nullopt);
  }
}

// The result is length * ppi / 120, rounded to the nearest integer. For example, 819 * 96 / 120 =
// 655.2 gives 655, and 5 * 108 / 120 = 4.5 rounds up to 5. The negative case, -10 * 96 / 120 = -8,
// is exact.
TEST(ScaleToScreen, DesignAt120PpiRoundedPerLength) {
  EXPECT_EQ(ScaleToScreen(819, 120), 819);
  EXPECT_EQ(ScaleToScreen(819, 96), 655);  // 655.2
  EXPECT_EQ(ScaleToScreen(502, 96), 402);  // 401.6
  EXPECT_EQ(ScaleToScreen(14, 96), 11);    // 11.2
  EXPECT_EQ(ScaleToScreen(15, 96), 12);
  EXPECT_EQ(ScaleToScreen(25, 96), 20);
  EXPECT_EQ(ScaleToScreen(5, 108), 5);  // 4.5 rounds up
  EXPECT_EQ(ScaleToScreen(117, 192), 187);
  EXPECT_EQ(ScaleToScreen(-10, 96), -8);
}

}  // namespace
}  // namespace qmx::window
