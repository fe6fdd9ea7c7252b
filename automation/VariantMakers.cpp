/*
 * Builds ready-made variants by zeroing a VARIANT, then setting vt and the one union member that
 * type uses. The BSTR and array makers store the given pointer, so VariantClear later frees it,
 * while a by-reference maker only points at the caller's storage.
 */
#include "automation/Variant.h"

#include <cstring>

namespace qmx {

namespace {

VARIANT Empty() {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  return v;
}

}  // namespace

VARIANT MakeVariantI2(std::int16_t v) {
  VARIANT r = Empty();
  r.vt = VT_I2;
  r.iVal = v;
  return r;
}

VARIANT MakeVariantI4(std::int32_t v) {
  VARIANT r = Empty();
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

VARIANT MakeVariantR4(float v) {
  VARIANT r = Empty();
  r.vt = VT_R4;
  r.fltVal = v;
  return r;
}

VARIANT MakeVariantR8(double v) {
  VARIANT r = Empty();
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}

VARIANT MakeVariantBool(bool v) {
  VARIANT r = Empty();
  r.vt = VT_BOOL;
  // True is stored with all 16 bits set.
  r.boolVal = ToVariantBool(v);
  return r;
}

VARIANT MakeVariantBstr(BSTR owned) {
  VARIANT r = Empty();
  r.vt = VT_BSTR;
  r.bstrVal = owned;
  return r;
}

VARIANT MakeVariantArray(VARTYPE elementVt, SAFEARRAY* owned) {
  VARIANT r = Empty();
  // Passing elementVt with VT_ARRAY already set does not double it, since OR is idempotent.
  r.vt = static_cast<VARTYPE>(VT_ARRAY | elementVt);
  r.parray = owned;
  return r;
}

VARIANT MakeVariantByRef(VARTYPE vt, void* target) {
  VARIANT r = Empty();
  r.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  r.byref = target;
  return r;
}

}  // namespace qmx
