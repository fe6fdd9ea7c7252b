#pragma once
// The automation variant: VARIANT (24 bytes, laid out and asserted in the
// runtime's C header) and the runtime's variant functions, named in namespace
// qmx, with our ready-made values.

#include <cstddef>
#include <cstdint>

#include "automation/Bstr.h"
#include "automation/Hresult.h"
#include "automation/QmxAutomation.h"
#include "automation/SafeArray.h"
#include "automation/VarType.h"
#include "automation/VariantBool.h"

namespace qmx {

using ::VARIANT;
using ::VARIANTARG;

using ::VariantChangeType;
using ::VariantClear;
using ::VariantCopy;
using ::VariantInit;

// Ready-made values. The BSTR and array versions take ownership.
VARIANT MakeVariantI2(std::int16_t v);
VARIANT MakeVariantI4(std::int32_t v);
VARIANT MakeVariantR4(float v);
VARIANT MakeVariantR8(double v);
VARIANT MakeVariantBool(bool v);
VARIANT MakeVariantBstr(BSTR owned);
// elementVt without VT_ARRAY; the variant's type is VT_ARRAY | elementVt.
VARIANT MakeVariantArray(VARTYPE elementVt, SAFEARRAY* owned);
// vt without VT_BYREF; the variant's type is VT_BYREF | vt.
VARIANT MakeVariantByRef(VARTYPE vt, void* target);

}  // namespace qmx
