/*
 * Converts the text of the output fields into a double or a 32-bit integer, taking the whole text
 * or nothing. Trim strips spaces and tabs at both ends. TextToReal checks the grammar by hand
 * while copying the accepted characters into an ASCII buffer, then converts that buffer with
 * std::from_chars. TextToInteger adds up the digits in 64 bits and checks the limit after each
 * one.
 */
#include "example/InputConversion.h"

#include <charconv>
#include <string>

namespace qmx::window {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// Only space and tab count as blanks, so an all-blank text trims to empty and then fails the digit
// checks.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::optional<double> TextToReal(std::u16string_view AText, char16_t ADecimalSeparator) {
  const std::u16string_view s = Trim(AText);
  // The grammar is checked here and the text rewritten in plain ASCII with a
  // point, so the conversion itself never depends on the process's locale.
  std::string ascii;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    if (s[i] == u'-') ascii += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) {
    ascii += static_cast<char>(s[i++]);
    ++digits;
  }
  if (i < s.size() && s[i] == ADecimalSeparator) {
    ascii += '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      ascii += static_cast<char>(s[i++]);
      ++digits;
    }
  }
  // The count covers digits on both sides of the separator, so ".5" and "5." pass while a lone
  // sign or separator does not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ascii += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
    std::size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) {
      ascii += static_cast<char>(s[i++]);
      ++expDigits;
    }
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  // from_chars reports result_out_of_range for a text such as "1e400", so such a value is refused
  // rather than read as infinity.
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> TextToInteger(std::u16string_view AText) {
  std::u16string_view s = Trim(AText);
  bool negative = false;
  if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
    negative = s.front() == u'-';
    s.remove_prefix(1);
  }
  bool hex = false;
  if (!s.empty() && s.front() == u'$') {
    hex = true;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  // A negative decimal may reach 2147483648 so that "-2147483648" fits; hexadecimal allows the
  // full 32 bits whatever the sign.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  std::uint64_t magnitude = 0;
  for (const char16_t c : s) {
    const int d = hex ? HexValue(c) : (IsDigit(c) ? c - u'0' : -1);
    if (d < 0) return std::nullopt;
    magnitude = magnitude * (hex ? 16u : 10u) + static_cast<std::uint64_t>(d);
    // Because the check runs after every digit, the magnitude stays below 16 times 2^32 and the
    // 64-bit sum cannot overflow.
    if (magnitude > limit) return std::nullopt;
  }
  // Two's complement: a hexadecimal text is a bit pattern, a negative one its negation.
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // For example, "-1" and "$FFFFFFFF" both give the bits 0xFFFFFFFF, which is -1, and
  // "-2147483648" negates 0x80000000 to itself, the minimum.
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

}  // namespace qmx::window
