/*
 * Decodes UTF-16 and UTF-8 one code point at a time and encodes code points into either form. The
 * two whole-string converters chain one NextCodePoint overload with the opposite Append function.
 * Malformed input decodes to kReplacementChar, and both encoders also turn surrogates and values
 * above U+10FFFF into it, so the output is always well formed.
 */
#include "platform/Unicode.h"

#include <cstdint>

namespace qmx {

namespace {

constexpr bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

char32_t NextCodePoint(std::u16string_view text, std::size_t& pos) {
  // A lone low surrogate, or a high one not followed by a low one, yields one replacement and
  // consumes only that unit, so the next unit is decoded on its own.
  const char32_t c = text[pos++];
  if (!IsSurrogate(c)) return c;
  if (IsHighSurrogate(c) && pos < text.size() && IsLowSurrogate(text[pos])) {
    const char32_t low = text[pos++];
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  return kReplacementChar;
}

char32_t NextCodePoint(std::string_view utf8, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
  const std::uint8_t b0 = byte(pos++);
  if (b0 < 0x80) return b0;

  // Length and the range of the second byte, which rules out overlong forms,
  // surrogates and values above U+10FFFF in one test.
  std::size_t more = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  // C0 and C1 would only start overlong two-byte forms, and F5..FF and stray continuation bytes
  // 80..BF fall to the else branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    cp = b0 & 0x0Fu;
    // E0 needs A0 or more so the value is at least U+0800, and ED stops at 9F to keep out
    // D800..DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    cp = b0 & 0x07u;
    // F0 needs 90 or more (at least U+10000), and F4 stops at 8F (at most U+10FFFF).
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacementChar;
  }

  for (std::size_t i = 0; i < more; ++i) {
    if (pos >= utf8.size()) return kReplacementChar;
    const std::uint8_t b = byte(pos);
    // The failing byte is not consumed. For E2 82 41 this returns one replacement after E2 82, and
    // the next call decodes 41 as 'A'.
    if (b < lo || b > hi) return kReplacementChar;  // b starts the next character
    // Only the first continuation byte has a narrowed range.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
    ++pos;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacementChar;
  const auto put = [&](char32_t v) { out += static_cast<char>(static_cast<std::uint8_t>(v)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    // Example: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacementChar;
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // The reverse of the decoder's sum: U+1F600 becomes F600, giving D83D DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) AppendUtf8(out, NextCodePoint(text, pos));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Each call consumes at least one byte and emits two units only for a four-byte sequence, so the
  // output never outgrows this reservation.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) AppendUtf16(out, NextCodePoint(utf8, pos));
  return out;
}

}  // namespace qmx
