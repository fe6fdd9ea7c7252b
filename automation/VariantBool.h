#pragma once
// The automation boolean: a 16-bit value whose true has all bits set. Clients
// written in Basic test `x = True`, i.e. x == -1, so a true that is 1 reads as
// false there: every boolean we hand out goes through ToVariantBool.

#include <cstdint>

namespace qmx {

using VARIANT_BOOL = std::int16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARIANT_BOOL ToVariantBool(bool b) {
  return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// Clients that pass 1 (C, ctypes) mean true as well: any non-zero value is true.
constexpr bool FromVariantBool(VARIANT_BOOL v) {
  return v != VARIANT_FALSE;
}

}  // namespace qmx
