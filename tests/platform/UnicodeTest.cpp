/*
 * Checks conversion between UTF-16 and UTF-8 in both directions. Valid text must round-trip.
 * Malformed UTF-8 must decode to one U+FFFD per maximal ill-formed part, and unpaired surrogates
 * must encode as U+FFFD.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Unicode, RoundTripsAllPlanes) {
  // The characters take one, two, three and four UTF-8 bytes in turn, ending with U+10FFFF, which
  // needs a surrogate pair in UTF-16.
  const std::u16string text = u"A\u00E9\u20AC\u4E2D\U0001F600\U0010FFFF";
  const std::string utf8 = qmx::Utf16ToUtf8(text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(qmx::Utf8ToUtf16(utf8), text);
}

TEST(Unicode, MalformedUtf8BecomesOneReplacementPerMaximalPart) {
  struct Case {
    std::string in;
    std::u16string want;
  };
  const Case cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong: C0 never starts a character
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // truncated at the end
      {"\xE2\x82x", u"\uFFFDx"},                          // truncated before an ASCII byte
      {"\x80x", u"\uFFFDx"},                              // stray continuation byte
      {"\xFF", u"\uFFFD"},
  };
  // The failure message streams only the input's byte count, to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(qmx::Utf8ToUtf16(c.in), c.want) << c.in.size();
}

TEST(Unicode, LoneSurrogatesBecomeReplacementInUtf8) {
  // A high surrogate followed by a plain letter instead of a low surrogate yields one three-byte
  // replacement, and the letter is kept.
  EXPECT_EQ(qmx::Utf16ToUtf8(std::u16string(u"\xD83D"
                                            u"a")),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(qmx::Utf16ToUtf8(std::u16string(u"\xDE00")), "\xEF\xBF\xBD");
}

}  // namespace
