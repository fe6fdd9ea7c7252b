#pragma once
// Bytes one element of a safe array of a variant type takes.

#include <cstdint>

#include "automation/Variant.h"

namespace qmx {

// 0 for a type the runtime does not make arrays of.
std::uint32_t ElementSizeOf(VARTYPE vt);

}  // namespace qmx
