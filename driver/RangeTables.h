#pragma once
// The driver's fixed range tables. An entry holds the range's negative full
// scale; the conversions take its negation (10 V, 20 mA) as the full scale.

#include <array>
#include <string_view>

namespace qmx {

inline constexpr std::array<double, 1> kAiRangeTable = {-10.0};
inline constexpr std::array<std::string_view, 1> kAiRangeUnits = {"V"};
inline constexpr std::array<double, 2> kAoRangeTable = {-10.0, -20.0};
inline constexpr std::array<std::string_view, 2> kAoRangeUnits = {"V", "mA"};

}  // namespace qmx
