#pragma once
// The texts the window prints into its pane: printf-style lines and the two
// small formatting helpers of the window, RangeText and BitsToText.

#include <cstdint>
#include <string>
#include <string_view>

namespace qmx::window {

// printf-style formatting into a string ("%d", "%.2d", "%.3d", "%.6g", "%.7g",
// "%s" are the conversions the window uses).
std::string Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));

// "  0 to 5 V" for a positive value, "  -10 to 10 V" otherwise: a range table
// entry holds the negative full scale, a positive entry a unipolar range.
std::string RangeText(double AValue, std::string_view AUnit);

// The lowest n bits of the value, highest first, a space in front of each
// group of four below the top (n clamped to 0..16): 8 bits of 5 give
// " 0000 0101", 16 bits of 0x8001 "1000 0000 0000 0001".
std::string BitsToText(int n, std::uint16_t AValue);

}  // namespace qmx::window
