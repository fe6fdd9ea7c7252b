/*
 * Builds the pane's texts: Format measures a printf-style line and then writes it, while RangeText
 * and BitsToText format range entries and bit fields through it or by hand.
 */
#include "example/PaneFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qmx::window {

std::string Format(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  va_list again;
  va_copy(again, args);
  // The null-buffer call only measures the text and consumes args, which is why the copy is used
  // for the real write; n of zero or less gives an empty string.
  const int n = std::vsnprintf(nullptr, 0, AFormat, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), AFormat, again);
    text.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

std::string RangeText(double AValue, std::string_view AUnit) {
  const std::string unit(AUnit);
  if (AValue > 0) return Format("  0 to %.7g %s", AValue, unit.c_str());
  // + 0.0 turns the negation of a zero entry into 0 rather than -0.
  return Format("  %.7g to %.7g %s", AValue, -AValue + 0.0, unit.c_str());
}

std::string BitsToText(int n, std::uint16_t AValue) {
  n = std::clamp(n, 0, 16);
  std::string text;
  for (int i = 0; i < n; ++i) {
    const unsigned bit = (static_cast<unsigned>(AValue) >> i) & 1u;
    // Each bit goes in at the front, so the lowest bit ends up last; the space after bits 3, 7 and
    // 11 opens the next group, so 8 bits give a leading space.
    text.insert(text.begin(), bit != 0 ? '1' : '0');
    if (i == 3 || i == 7 || i == 11) text.insert(text.begin(), ' ');
  }
  return text;
}

}  // namespace qmx::window
