#pragma once
// Units in the last place between two doubles, for tests of values that a
// faster form may deliver one unit away from the letter's formula.

#include <bit>
#include <cmath>
#include <cstdint>

namespace qmx::test {

// 0 when equal; large across signs.
inline std::int64_t UlpDistance(double a, double b) {
  if (a == b) return 0;
  if ((a < 0) != (b < 0)) return INT64_MAX;
  const auto ia = std::bit_cast<std::int64_t>(std::fabs(a));
  const auto ib = std::bit_cast<std::int64_t>(std::fabs(b));
  return ia > ib ? ia - ib : ib - ia;
}

}  // namespace qmx::test
