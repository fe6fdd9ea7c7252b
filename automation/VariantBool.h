#pragma once
// The automation boolean (defined with the rest of the contract in the
// runtime's C header): true has all 16 bits set. Clients written in Basic test
// `x = True`, i.e. x == -1, so a true that is 1 reads as false there: every
// boolean we hand out goes through ToVariantBool.

#include "automation/QmxAutomation.h"

namespace qmx {

using ::VARIANT_BOOL;
using ::VARIANT_FALSE;
using ::VARIANT_TRUE;

constexpr VARIANT_BOOL ToVariantBool(bool b) {
  return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// Clients that pass 1 (C, ctypes) mean true as well: any non-zero value is true.
constexpr bool FromVariantBool(VARIANT_BOOL v) {
  return v != VARIANT_FALSE;
}

}  // namespace qmx
