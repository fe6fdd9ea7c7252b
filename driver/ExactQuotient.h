#pragma once
// A quotient of a raw sample by its full scale, bit for bit the division's,
// computed without a division where fused multiply-add runs.

#include <cmath>
#include <cstdint>

#include "platform/HotLoop.h"

#if QMX_HAVE_FMA_LOOP
namespace qmx {

// raw / d without a division: the product with the rounded reciprocal is within
// an ulp of the quotient, its remainder raw - q x d is exact in one fused
// operation, and one correction step q + rem x (1 / d) rounds to the correctly
// rounded quotient (Markstein's). The divisors are 1,966,080,000 and 2^31; for
// both, all 2^32 raw values were checked equal to raw / d (the test checks a
// sweep of them). A division here was most of a readout.
[[gnu::always_inline]] inline double ExactQuotient(std::int32_t raw, double d, double recip) {
  const double x = raw;
  const double q = x * recip;
  const double rem = std::fma(-q, d, x);
  return std::fma(rem, recip, q);
}

}  // namespace qmx
#endif
