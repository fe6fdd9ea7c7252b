#pragma once
// Variant type codes: the element type of safe arrays and the tag of VARIANT.
// The runtime's C header defines them for every client; here they are named
// in namespace qmx as well.

#include "automation/QmxAutomation.h"

namespace qmx {

using ::VARTYPE;
using enum ::VARENUM;

}  // namespace qmx
