#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using qmx::CodePageToUnicode;
using qmx::UnicodeToCodePage;

constexpr std::uint8_t kUndefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

bool IsUndefined(unsigned b) {
  for (const auto u : kUndefined) {
    if (u == b) return true;
  }
  return false;
}

TEST(CodePage, EveryDefinedByteRoundTripsThroughUtf16AndUtf8) {
  std::string all;
  int defined = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (IsUndefined(b)) continue;
    ++defined;
    all += static_cast<char>(b);
    const char16_t u = CodePageToUnicode(static_cast<std::uint8_t>(b));
    // A defined byte of 0x80-0x9F is a printable character, never a C1 control.
    if (b >= 0x80 && b <= 0x9F) {
      EXPECT_GT(u, 0x9F) << "byte " << b;
    }
    EXPECT_EQ(UnicodeToCodePage(u), b) << "byte " << b;
  }
  EXPECT_EQ(defined, 251);
  EXPECT_EQ(qmx::Utf16ToCodePage(qmx::CodePageToUtf16(all)), all);
  EXPECT_EQ(qmx::Utf8ToCodePage(qmx::CodePageToUtf8(all)), all);
}

TEST(CodePage, UndefinedBytesMapToTheirC1CodePointsAndBack) {
  for (const auto b : kUndefined) {
    EXPECT_EQ(CodePageToUnicode(b), static_cast<char16_t>(b));
    EXPECT_EQ(UnicodeToCodePage(b), b);
  }
}

TEST(CodePage, KnownCharactersOfTheHighRange) {
  EXPECT_EQ(CodePageToUnicode(0x80), u'\u20AC');  // euro sign
  EXPECT_EQ(CodePageToUnicode(0x8A), u'\u0160');
  EXPECT_EQ(CodePageToUnicode(0x9F), u'\u0178');
  EXPECT_EQ(CodePageToUnicode(0xE7), u'\u00E7');
  EXPECT_EQ(qmx::CodePageToUtf8("Tens\xE3o \x80"), "Tens\xC3\xA3o \xE2\x82\xAC");
  EXPECT_EQ(qmx::Utf8ToCodePage("Corrente \xC2\xB0"
                                "C"),
            "Corrente \xB0"
            "C");
}

TEST(CodePage, UnmappableCharactersBecomeOneQuestionMarkEach) {
  struct Case {
    std::u16string in;
    std::string want;
  };
  const Case cases[] = {
      {u"\u0100", "?"},                    // no best fit: not 'A'
      {u"\u0080", "?"},                    // C1 code point whose byte holds the euro sign
      {u"\u009F", "?"},                    // likewise (0x9F is Y with diaeresis)
      {u"a\u4E2Db", "a?b"},                // CJK
      {u"x\U0001F600y", "x?y"},            // a surrogate pair is one character
      {std::u16string(u"\xD800z"), "?z"},  // lone high surrogate
      {std::u16string(u"\xDC00"), "?"},    // lone low surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(qmx::Utf16ToCodePage(c.in), c.want);
  EXPECT_EQ(qmx::Utf8ToCodePage("\xE2\x88\x9E"), "?");  // infinity sign
}

TEST(CodePage, EmbeddedNulsAreKept) {
  const std::string s("a\0b", 3);
  EXPECT_EQ(qmx::CodePageToUtf16(s), std::u16string(u"a\0b", 3));
  EXPECT_EQ(qmx::Utf16ToCodePage(std::u16string(u"a\0b", 3)), s);
}

}  // namespace
