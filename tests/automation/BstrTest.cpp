/*
 * Tests the BSTR functions and the BstrPtr owner. The checks cover the layout, with a 4-byte byte
 * count before the text and a NUL after it, and null treated as the empty string. Also covered are
 * embedded NULs and odd byte lengths, refusal of lengths that would overflow, and ordinal
 * comparison over the full length. The rest covers reallocation that reads from the string being
 * replaced, release, reset, move and out() on the owner, and conversions to and from UTF-8, UTF-16
 * and the code page.
 */
#include "automation/Bstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace qmx;

// The prefix sits 4 bytes before the text pointer. memcpy reads it whatever its alignment.
std::uint32_t PrefixOf(BSTR b) {
  std::uint32_t n = 0;
  std::memcpy(&n, reinterpret_cast<const unsigned char*>(b) - 4, 4);
  return n;
}

TEST(Bstr, LayoutIsByteLengthPrefixTextAndNul) {
  static_assert(sizeof(OLECHAR) == 2 && kBstrPrefixBytes == 4);
  BstrPtr b{SysAllocString(u"abc")};
  ASSERT_NE(b.get(), nullptr);
  // The prefix counts bytes, not characters: "abc" is 3 UTF-16 units, so 6.
  EXPECT_EQ(PrefixOf(b.get()), 6u);
  EXPECT_EQ(b.get()[3], u'\0');
  EXPECT_EQ(SysStringLen(b.get()), 3u);
  EXPECT_EQ(SysStringByteLen(b.get()), 6u);
  EXPECT_EQ(b.view(), u"abc");
}

TEST(Bstr, EmbeddedNulsCountAndAreCopied) {
  const char16_t text[] = {u'a', 0, u'b', 0, 0};
  // A length of 4 copies a, NUL, b, NUL, and the function adds its own terminator at index 4.
  BstrPtr b{SysAllocStringLen(text, 4)};
  EXPECT_EQ(SysStringLen(b.get()), 4u);
  EXPECT_EQ(b.view(), std::u16string_view(text, 4));
  EXPECT_EQ(b.get()[4], u'\0');
  // SysAllocString stops at the first NUL.
  BstrPtr c{SysAllocString(text)};
  EXPECT_EQ(c.view(), u"a");
  EXPECT_NE(BstrCompare(b.get(), c.get()), 0);
}

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  BstrPtr empty{SysAllocString(u"")};
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(BstrCompare(nullptr, empty.get()), 0);
}

TEST(Bstr, NullSourceGivesZeroedText) {
  // A null source with length 5 gives five zero characters plus the terminator.
  BstrPtr b{SysAllocStringLen(nullptr, 5)};
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(b.view(), std::u16string(5, u'\0'));
  EXPECT_EQ(b.get()[5], u'\0');
}

TEST(Bstr, ByteLengthMayBeOdd) {
  // 3 bytes hold one whole UTF-16 unit, so SysStringLen is 3 / 2 = 1 while the byte length stays
  // 3.
  BstrPtr b{SysAllocStringByteLen("xyz", 3)};
  EXPECT_EQ(SysStringByteLen(b.get()), 3u);
  EXPECT_EQ(SysStringLen(b.get()), 1u);
  const auto* bytes = reinterpret_cast<const char*>(b.get());
  EXPECT_EQ(std::string(bytes, 3), "xyz");
  EXPECT_EQ(bytes[3], '\0');  // terminated as bytes as well
  // A null source with 4 bytes gives 2 zero units.
  BstrPtr z{SysAllocStringByteLen(nullptr, 4)};
  EXPECT_EQ(z.view(), std::u16string(2, u'\0'));
}

TEST(Bstr, HugeLengthsFailInsteadOfWrapping) {
  // 0x80000000 units would need 2^32 bytes, more than the 32-bit prefix can hold. 0xFFFFFFFF bytes
  // plus prefix and terminator would wrap. Both calls must return null.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, CompareIsOrdinalOverTheFullLength) {
  struct Case {
    std::u16string a, b;
    int want;
  };
  // Results are expected as exactly -1, 0 or 1. "B" (0x42) sorts before "a" (0x61). An embedded
  // NUL still counts toward length, and U+00E9 sorts after "f" (0x66).
  const Case cases[] = {
      {u"abc", u"abc", 0},
      {u"abc", u"abd", -1},
      {u"abd", u"abc", 1},
      {u"ab", u"abc", -1},
      {u"B", u"a", -1},  // ordinal, not case-folded
      {std::u16string(u"a\0", 2), u"a", 1},
      {u"\u00E9", u"f", 1},
  };
  for (const auto& c : cases) {
    BstrPtr a = BstrFromUtf16(c.a);
    BstrPtr b = BstrFromUtf16(c.b);
    EXPECT_EQ(BstrCompare(a.get(), b.get()), c.want);
  }
}

TEST(Bstr, ReAllocReplacesAndMayReadFromTheOldString) {
  BSTR b = SysAllocString(u"hello world");
  // b + 6 points into the old string, so the new text must be copied before the old one is freed.
  ASSERT_EQ(SysReAllocString(&b, b + 6), 1);  // source inside the string it replaces
  EXPECT_EQ(BstrView(b), u"world");
  ASSERT_EQ(SysReAllocStringLen(&b, b + 1, 3), 1);
  EXPECT_EQ(BstrView(b), u"orl");
  // A null source keeps what fits and pads with NULs.
  ASSERT_EQ(SysReAllocStringLen(&b, nullptr, 5), 1);
  EXPECT_EQ(BstrView(b), std::u16string(u"orl\0\0", 5));
  ASSERT_EQ(SysReAllocStringLen(&b, nullptr, 2), 1);
  EXPECT_EQ(BstrView(b), u"or");
  // A null source frees the string and leaves null, and a null target makes the call return 0.
  ASSERT_EQ(SysReAllocString(&b, nullptr), 1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
}

TEST(Bstr, OwnerFreesReleasesAndResets) {
  BstrPtr a = BstrFromUtf8("one");
  // release gives up ownership without freeing, reset takes the pointer back, and the move leaves
  // the source null.
  BSTR raw = a.release();
  EXPECT_EQ(a.get(), nullptr);
  a.reset(raw);
  BstrPtr b = std::move(a);
  EXPECT_EQ(b.view(), u"one");
  EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move)
  // out() frees the old string before a callee writes a new one.
  *b.out() = SysAllocString(u"two");
  EXPECT_EQ(b.view(), u"two");
  b = BstrFromUtf8("three");
  // size() counts UTF-16 units, so "three" gives 5.
  EXPECT_EQ(b.size(), 5u);
}

TEST(Bstr, ConvertsToAndFromUtf8AndTheCodePage) {
  BstrPtr u = BstrFromUtf8("Tens\xC3\xA3o \xE2\x82\xAC");
  EXPECT_EQ(u.view(), u"Tens\u00E3o \u20AC");
  EXPECT_EQ(BstrToUtf8(u.get()), "Tens\xC3\xA3o \xE2\x82\xAC");
  // The two non-ASCII characters each become one byte in the code page.
  EXPECT_EQ(BstrToCodePage(u.get()), "Tens\xE3o \x80");
  BstrPtr c = BstrFromCodePage(
      "\xB0"
      "C");
  EXPECT_EQ(c.view(), u"\u00B0C");
  EXPECT_EQ(BstrToUtf16(c.get()), u"\u00B0C");
  BstrPtr cjk = BstrFromUtf16(u"\u4E2D");
  // A character with no form in the code page becomes "?".
  EXPECT_EQ(BstrToCodePage(cjk.get()), "?");
  // Empty text is a real string, not null, so a client can always free it.
  EXPECT_NE(BstrFromUtf8("").get(), nullptr);
  EXPECT_TRUE(BstrToUtf8(nullptr).empty());
}

}  // namespace
