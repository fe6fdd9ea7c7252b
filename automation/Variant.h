#pragma once
// The automation variant, 24 bytes on 64-bit:
//
//   offset 0  vt            u16   VT_* tag (with VT_ARRAY / VT_BYREF)
//   offset 2  wReserved1-3  3 x u16
//   offset 8  value         16-byte union
//
// A variant owns its BSTR and its array unless VT_BYREF is set; VariantClear
// frees what it owns. Interface pointers (VT_UNKNOWN, VT_DISPATCH) and records
// are not carried yet: the functions here answer DISP_E_BADVARTYPE for them.

#include <cstddef>
#include <cstdint>

#include "automation/Bstr.h"
#include "automation/Export.h"
#include "automation/Hresult.h"
#include "automation/SafeArray.h"
#include "automation/VarType.h"
#include "automation/VariantBool.h"

namespace qmx {

struct VARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1;
  std::uint16_t wReserved2;
  std::uint16_t wReserved3;
  union {
    std::int64_t llVal;
    std::uint64_t ullVal;
    std::int32_t lVal;
    std::uint32_t ulVal;
    std::int32_t intVal;
    std::uint32_t uintVal;
    std::int16_t iVal;
    std::uint16_t uiVal;
    std::int8_t cVal;
    std::uint8_t bVal;
    float fltVal;
    double dblVal;
    double date;
    std::int64_t cyVal;  // currency: value x 10,000
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    SAFEARRAY* parray;

    std::int64_t* pllVal;
    std::uint64_t* pullVal;
    std::int32_t* plVal;
    std::uint32_t* pulVal;
    std::int16_t* piVal;
    std::uint16_t* puiVal;
    std::int8_t* pcVal;
    std::uint8_t* pbVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;

    // The largest member of the documented union; it fixes the size at 16.
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecVal;
  };
};

using VARIANTARG = VARIANT;

static_assert(sizeof(VARIANT) == 24 && alignof(VARIANT) == 8);
static_assert(offsetof(VARIANT, vt) == 0 && offsetof(VARIANT, wReserved1) == 2 &&
              offsetof(VARIANT, wReserved3) == 6 && offsetof(VARIANT, llVal) == 8 &&
              offsetof(VARIANT, dblVal) == 8 && offsetof(VARIANT, bstrVal) == 8 &&
              offsetof(VARIANT, parray) == 8);

// The runtime's variant functions (exported under these names).
extern "C" {

// Sets VT_EMPTY without looking at the old contents.
QMX_AUTOMATION_API void VariantInit(VARIANT* pvarg);

// Frees what the variant owns and leaves it VT_EMPTY. E_INVALIDARG for null,
// DISP_E_BADVARTYPE (untouched) for a type it does not know, and the array's
// DISP_E_ARRAYISLOCKED or E_INVALIDARG (untouched) for a locked array or one
// whose descriptor contradicts itself.
QMX_AUTOMATION_API HRESULT VariantClear(VARIANT* pvarg);

// Clears *pvargDest, then copies: BSTRs and arrays are duplicated, VT_BYREF
// pointers are copied as pointers.
QMX_AUTOMATION_API HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

// Converts to vt, following a VT_BYREF source. Numbers, booleans and VT_EMPTY
// convert among the integer, real and boolean types (reals round half to even;
// DISP_E_OVERFLOW when the value does not fit; true is -1); a BSTR converts only
// to a BSTR, and VT_EMPTY to an empty one. Anything else is DISP_E_TYPEMISMATCH.
// pvargDest may equal pvargSrc; on failure it is left as it was. wFlags is
// accepted for the usual signature; no flag changes the result.
QMX_AUTOMATION_API HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvargSrc,
                                             std::uint16_t wFlags, VARTYPE vt);

}  // extern "C"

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
