/*
 * Converts text between a single-byte code page and Unicode, as UTF-16 or UTF-8. Bytes 0x80-0x9F
 * map through the kHigh table and all other bytes map to the same number. In reverse, any code
 * point with no byte becomes kCodePageDefaultChar. The string functions apply these one character
 * at a time.
 */
#include "platform/CodePage.h"

#include <array>

#include "platform/Unicode.h"

namespace qmx {

namespace {

// Bytes 0x80-0x9F; the five holes carry their C1 code point.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

char16_t CodePageToUnicode(std::uint8_t byte) {
  // Byte 0x85 reads kHigh[5], which is 0x2026.
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80u];
  return byte;
}

std::uint8_t UnicodeToCodePage(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  // A linear search of the 32 entries; a hole round-trips, since 0x0081 sits at index 1 and gives
  // back byte 0x81.
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  return static_cast<std::uint8_t>(kCodePageDefaultChar);
}

std::u16string CodePageToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Every table value fits in one UTF-16 unit, so the output has as many units as the input has
  // bytes.
  for (const char c : text) out += CodePageToUnicode(static_cast<std::uint8_t>(c));
  return out;
}

std::string Utf16ToCodePage(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    out += static_cast<char>(UnicodeToCodePage(NextCodePoint(text, pos)));
  }
  return out;
}

std::string CodePageToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) AppendUtf8(out, CodePageToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    // pos moves only inside NextCodePoint, and each code point yields exactly one byte.
    out += static_cast<char>(UnicodeToCodePage(NextCodePoint(utf8, pos)));
  }
  return out;
}

}  // namespace qmx
