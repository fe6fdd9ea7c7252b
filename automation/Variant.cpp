/*
 * Implements clearing, copying and type conversion of variants behind the runtime's C functions,
 * with helpers in an anonymous namespace. VariantChangeType first dereferences a by-reference
 * source one level into a non-owning view. It then either produces a BSTR (only from a BSTR or an
 * empty value) or reads the value into a Number (signed, unsigned or real) that ConvertNumber
 * narrows to the target type with overflow checks. VariantClear frees owned arrays and BSTRs only
 * in variants that are not by-reference, and VariantCopy deep-copies those same two kinds.
 * VariantClear, VariantCopy and VariantChangeType refuse any type IsKnownType rejects with
 * DISP_E_BADVARTYPE, before touching memory.
 */
#include "automation/Variant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "automation/ElementSize.h"

namespace qmx {

namespace {

// VT_VARIANT is not scalar, so IsKnownType accepts it only under VT_ARRAY or VT_BYREF.
bool IsScalarType(VARTYPE t) {
  switch (t) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
    case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// The types this runtime can hold in a variant; interface pointers and records
// are not among them yet.
bool IsKnownType(VARTYPE vt) {
  // The tag splits into a base and modifier bits; VT_ARRAY | VT_I4 gives modifier VT_ARRAY and
  // base VT_I4, and any other modifier mix is rejected.
  const VARTYPE base = vt & VT_TYPEMASK;
  switch (vt & ~VT_TYPEMASK) {
    case 0:
      return base == VT_EMPTY || base == VT_NULL || IsScalarType(base);
    case VT_ARRAY:
    case VT_ARRAY | VT_BYREF:
      return IsScalarType(base) || base == VT_VARIANT;
    case VT_BYREF:
      return IsScalarType(base) || base == VT_VARIANT;
    default:
      return false;
  }
}

// Zeroing the whole union as well as vt leaves no stale bytes past the member a caller then sets.
VARIANT Empty() {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  return v;
}

// A number on its way from one variant type to another.
struct Number {
  // Only the member named by kind holds the value. The signed cases of ReadNumber rely on the
  // default kSigned and never set kind, so each read needs a fresh Number.
  enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  double r = 0.0;
};

bool ReadNumber(const VARIANT& v, Number& n) {
  switch (v.vt) {
    case VT_EMPTY:
      n.kind = Number::kSigned;
      n.s = 0;
      return true;
    case VT_I1:
      n.s = v.cVal;
      return true;
    case VT_I2:
      n.s = v.iVal;
      return true;
    // A true VARIANT_BOOL reads as -1, so converting it to VT_UI1 fails: in_range<unsigned
    // char>(-1) is false, giving DISP_E_OVERFLOW.
    case VT_BOOL:
      n.s = v.boolVal;
      return true;
    case VT_I4:
    case VT_INT:
      n.s = v.lVal;
      return true;
    case VT_I8:
      n.s = v.llVal;
      return true;
    case VT_UI1:
      n.kind = Number::kUnsigned;
      n.u = v.bVal;
      return true;
    case VT_UI2:
      n.kind = Number::kUnsigned;
      n.u = v.uiVal;
      return true;
    case VT_UI4:
    case VT_UINT:
      n.kind = Number::kUnsigned;
      n.u = v.ulVal;
      return true;
    case VT_UI8:
      n.kind = Number::kUnsigned;
      n.u = v.ullVal;
      return true;
    case VT_R4:
      n.kind = Number::kReal;
      n.r = v.fltVal;
      return true;
    case VT_R8:
      n.kind = Number::kReal;
      n.r = v.dblVal;
      return true;
    // BSTRs, VT_NULL, currency, dates, errors, decimals and arrays are not numbers here, so
    // converting them fails as a type mismatch.
    default:
      return false;
  }
}

// Automation rounds reals to integers half to even (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double x) {
  // Negative halves work too: -2.5 floors to -3 with diff 0.5; fmod(-3, 2) is -1, so the result is
  // -2.
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return f + 1.0;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

template <typename T>
HRESULT ToInteger(const Number& n, T& out) {
  switch (n.kind) {
    case Number::kSigned:
      // in_range compares across signedness without wrapping, so -1 into an unsigned type
      // overflows instead of becoming its maximum.
      if (!std::in_range<T>(n.s)) return DISP_E_OVERFLOW;
      out = static_cast<T>(n.s);
      return S_OK;
    case Number::kUnsigned:
      if (!std::in_range<T>(n.u)) return DISP_E_OVERFLOW;
      out = static_cast<T>(n.u);
      return S_OK;
    case Number::kReal: {
      const double r = RoundHalfEven(n.r);
      // max + 1.0 is exact as a power of two even where max itself is not;
      // NaN fails both tests.
      constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
      // For an 8-bit signed T the range is [-128, 128): 126.5 rounds to 126 and fits, while 127.5
      // rounds to 128 and overflows.
      constexpr double hiExclusive = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
      if (!(r >= lo && r < hiExclusive)) return DISP_E_OVERFLOW;
      out = static_cast<T>(r);
      return S_OK;
    }
  }
  // Reached only for a kind outside the enum.
  return DISP_E_TYPEMISMATCH;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return static_cast<double>(n.s);
    case Number::kUnsigned:
      return static_cast<double>(n.u);
    case Number::kReal:
      return n.r;
  }
  return 0.0;
}

bool IsNonZero(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return n.s != 0;
    case Number::kUnsigned:
      return n.u != 0;
    case Number::kReal:
      return n.r != 0.0;
  }
  return false;
}

// vt is set before the value is checked; on failure the caller discards out.
HRESULT ConvertNumber(const Number& n, VARTYPE vt, VARIANT& out) {
  out = Empty();
  out.vt = vt;
  switch (vt) {
    case VT_I1:
      return ToInteger(n, out.cVal);
    case VT_UI1:
      return ToInteger(n, out.bVal);
    case VT_I2:
      return ToInteger(n, out.iVal);
    case VT_UI2:
      return ToInteger(n, out.uiVal);
    case VT_I4:
    case VT_INT:
      return ToInteger(n, out.lVal);
    case VT_UI4:
    case VT_UINT:
      return ToInteger(n, out.ulVal);
    case VT_I8:
      return ToInteger(n, out.llVal);
    case VT_UI8:
      return ToInteger(n, out.ullVal);
    case VT_R8:
      out.dblVal = ToReal(n);
      return S_OK;
    case VT_R4: {
      const double r = ToReal(n);
      // Infinity and NaN pass through to float; only finite values past float's range overflow, so
      // 1e39 fails while infinity stays infinite.
      if (std::isfinite(r) && std::fabs(r) > std::numeric_limits<float>::max()) {
        return DISP_E_OVERFLOW;
      }
      out.fltVal = static_cast<float>(r);
      return S_OK;
    }
    case VT_BOOL:
      // Any non-zero value, including 0.5 or NaN, becomes true.
      out.boolVal = ToVariantBool(IsNonZero(n));
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// The value a VT_BYREF variant points at, as a plain (non-owning) variant.
HRESULT Dereference(const VARIANT& ref, VARIANT& out) {
  // The copy is shallow and shares any BSTR or array with ref, so the caller must never clear it.
  if ((ref.vt & VT_BYREF) == 0) {
    out = ref;
    return S_OK;
  }
  if (ref.byref == nullptr) return E_INVALIDARG;
  const auto base = static_cast<VARTYPE>(ref.vt & ~VT_BYREF);
  if (base == VT_VARIANT) {
    // The inner variant is copied shallowly, and a by-reference inner variant is refused.
    if ((ref.pvarVal->vt & VT_BYREF) != 0) return DISP_E_TYPEMISMATCH;  // one level only
    out = *ref.pvarVal;
    return S_OK;
  }
  out = Empty();
  out.vt = base;
  if ((base & VT_ARRAY) != 0) {
    out.parray = *ref.pparray;
  } else if (base == VT_DECIMAL) {
    return DISP_E_TYPEMISMATCH;
  } else if (base == VT_BSTR) {
    out.bstrVal = *ref.pbstrVal;
  } else {
    // Every other scalar is at most 8 bytes and sits at the start of the union;
    // one the arrays do not hold (an interface pointer) takes all 8.
    std::size_t size = ElementSizeOf(base);
    // VT_I2 copies 2 bytes into the start of the union; the remaining bytes stay zero from Empty.
    if (size == 0 || size > 8) size = 8;
    std::memcpy(&out.llVal, ref.byref, size);
  }
  return S_OK;
}

}  // namespace

}  // namespace qmx

// The runtime's C functions, declared by its C header: defined at global scope,
// so that each definition is that declaration's, exported with C linkage and
// the signature clients compile (one that strayed from it would be a new C++
// function, leaving the C name unexported).
using namespace qmx;

// A null pointer is ignored; earlier contents are overwritten without being freed.
void VariantInit(VARIANT* pvarg) noexcept {
  if (pvarg != nullptr) *pvarg = Empty();
}

HRESULT VariantClear(VARIANT* pvarg) noexcept {
  if (pvarg == nullptr) return E_INVALIDARG;
  // An unknown type is left as it is, with nothing freed.
  if (!IsKnownType(pvarg->vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant does not own its target, so only the reference is dropped.
  if ((pvarg->vt & VT_BYREF) == 0) {
    if ((pvarg->vt & VT_ARRAY) != 0) {
      // If destroying fails, the variant keeps its contents and the error is returned.
      const HRESULT hr = SafeArrayDestroy(pvarg->parray);
      if (FAILED(hr)) return hr;
    } else if (pvarg->vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    }
  }
  *pvarg = Empty();
  return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) noexcept {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (!IsKnownType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  // Without this, the clear below would free the source's own BSTR or array before it is copied.
  if (pvargDest == pvargSrc) return S_OK;
  // The destination is emptied first, so a copy that fails afterwards leaves it empty, not holding
  // its old value.
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;

  // A bitwise copy is already complete for scalars, by-reference values and a null BSTR.
  VARIANT copy = *pvargSrc;
  if ((copy.vt & VT_BYREF) == 0) {
    if ((copy.vt & VT_ARRAY) != 0) {
      hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
    } else if (copy.vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
      // Copying by byte length keeps the string's exact length, including embedded nulls.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(pvargSrc->bstrVal),
                                           SysStringByteLen(pvargSrc->bstrVal));
      if (copy.bstrVal == nullptr) hr = E_OUTOFMEMORY;
    }
  }
  if (FAILED(hr)) return hr;
  *pvargDest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvargSrc, std::uint16_t wFlags,
                          VARTYPE vt) noexcept {
  (void)wFlags;
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (!IsKnownType(pvargSrc->vt)) return DISP_E_BADVARTYPE;

  VARIANT value;
  // value is a non-owning view of the source or its target.
  HRESULT hr = Dereference(*pvargSrc, value);
  if (FAILED(hr)) return hr;

  VARIANT result = Empty();
  if (vt == VT_BSTR) {
    if (value.vt == VT_BSTR) {
      // The BSTR is deep-copied, so result owns a string separate from the source.
      hr = VariantCopy(&result, &value);
    } else if (value.vt == VT_EMPTY) {
      // An empty value becomes an allocated zero-length string.
      result.vt = VT_BSTR;
      result.bstrVal = SysAllocStringLen(nullptr, 0);
      if (result.bstrVal == nullptr) hr = E_OUTOFMEMORY;
    } else {
      // Numbers are not formatted as text, so VT_I4 to VT_BSTR fails.
      hr = DISP_E_TYPEMISMATCH;
    }
  } else {
    Number n;
    // An empty source reads as signed 0, so converting VT_EMPTY to VT_I4 gives 0; a target such as
    // VT_EMPTY is a mismatch.
    hr = ReadNumber(value, n) ? ConvertNumber(n, vt, result) : DISP_E_TYPEMISMATCH;
  }
  // On failure the destination is untouched.
  if (FAILED(hr)) {
    (void)VariantClear(&result);
    return hr;
  }
  // The source may be the destination: the result was built apart first.
  hr = VariantClear(pvargDest);
  // If the old destination cannot be cleared, the new result is freed and the destination keeps
  // its old contents.
  if (FAILED(hr)) {
    (void)VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}
