#pragma once
// Invoke's arguments on their way to a function-table parameter. One holder
// per parameter, chosen by the parameter's type and direction in the interface
// table; Load takes the caller's VARIANT, Pass gives the thunk its argument,
// Store writes what the call produced back where the caller looks for it.
//
//   in        any variant that converts to the type (VariantChangeType: integer
//             widths with overflow checks, reals, booleans, BSTR as BSTR; by
//             reference too).
//   out       VT_BYREF | the type (the caller's storage is written directly),
//             or VT_BYREF | VT_VARIANT (cleared, then set to the type).
//   in/out    as out, and also a plain value of a convertible type, whose
//             result the caller then does not see.
//   SAFEARRAY the array as VT_ARRAY | element, by reference, or in a
//             VT_BYREF | VT_VARIANT; the element type must match. The array
//             is the caller's and is filled in place.
//   retval    the call's result variant. The result variant is written, never
//             freed: callers pass it empty. A retval the operation leaves
//             untouched keeps the caller's value when the result variant
//             already holds the retval's (non-string) type.
// A variant of any other shape is DISP_E_TYPEMISMATCH.

#include <cstring>
#include <type_traits>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "driver/typelib/InterfaceTable.h"

namespace qmx::typelib {

// The member of a VARIANT that holds a scalar of type V.
template <VARTYPE V>
auto& ValueOf(VARIANT& v) {
  return ScalarOf<V>::In(v);
}

inline VARIANT EmptyVariant() {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  return v;
}

// The value of a variant converted to V; BSTRs come out newly allocated. A
// reference without its target is a variant of the wrong shape, whatever the
// runtime's conversion calls it.
template <VARTYPE V>
HRESULT Convert(const VARIANT& from, typename ScalarOf<V>::type& out) {
  if ((from.vt & VT_BYREF) != 0 && from.byref == nullptr) return DISP_E_TYPEMISMATCH;
  VARIANT tmp = EmptyVariant();
  const HRESULT hr = VariantChangeType(&tmp, &from, 0, V);
  if (FAILED(hr)) return hr;
  out = ValueOf<V>(tmp);  // ownership of a BSTR moves to out
  return S_OK;
}

template <VARTYPE V, ParamDir D>
class DispatchArg;

// in: a converted copy.
template <VARTYPE V>
class DispatchArg<V, ParamDir::In> {
 public:
  using T = typename ScalarOf<V>::type;
  DispatchArg() = default;
  DispatchArg(const DispatchArg&) = delete;
  DispatchArg& operator=(const DispatchArg&) = delete;
  ~DispatchArg() {
    if constexpr (V == VT_BSTR) SysFreeString(value_);
  }
  HRESULT Load(VARIANT& v) { return Convert<V>(v, value_); }
  T Pass() { return value_; }
  void Store() {}

 private:
  T value_{};
};

// out and in/out scalars and strings.
template <VARTYPE V, ParamDir D>
requires(D == ParamDir::Out || D == ParamDir::InOut) class DispatchArg<V, D> {
 public:
  using T = typename ScalarOf<V>::type;
  DispatchArg() = default;
  DispatchArg(const DispatchArg&) = delete;
  DispatchArg& operator=(const DispatchArg&) = delete;
  ~DispatchArg() {
    if constexpr (V == VT_BSTR) SysFreeString(local_);
  }

  HRESULT Load(VARIANT& v) {
    if (v.vt == (VT_BYREF | V)) {
      if (v.byref == nullptr) return DISP_E_TYPEMISMATCH;
      target_ = static_cast<T*>(v.byref);
      return S_OK;
    }
    if (v.vt == (VT_BYREF | VT_VARIANT)) {
      if (v.pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
      writeBack_ = v.pvarVal;
      if constexpr (D == ParamDir::InOut) return Convert<V>(*v.pvarVal, local_);
      return S_OK;
    }
    if constexpr (D == ParamDir::InOut) {
      if ((v.vt & VT_BYREF) == 0) return Convert<V>(v, local_);
    }
    return DISP_E_TYPEMISMATCH;
  }
  T* Pass() { return target_; }
  void Store() {
    if (writeBack_ == nullptr) return;
    (void)VariantClear(writeBack_);
    writeBack_->vt = V;
    ValueOf<V>(*writeBack_) = local_;
    if constexpr (V == VT_BSTR) local_ = nullptr;  // the caller's variant owns it now
  }

 private:
  T local_{};
  T* target_ = &local_;
  VARIANT* writeBack_ = nullptr;
};

// Safe arrays (always in/out): the caller's array, filled in place.
template <VARTYPE V>
requires((V & VT_ARRAY) != 0) class DispatchArg<V, ParamDir::InOut> {
 public:
  HRESULT Load(VARIANT& v) {
    if (v.vt == V) {
      local_ = v.parray;
      return S_OK;
    }
    if (v.vt == (VT_BYREF | V) && v.pparray != nullptr) {
      target_ = v.pparray;
      return S_OK;
    }
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr && v.pvarVal->vt == V) {
      target_ = &v.pvarVal->parray;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  SAFEARRAY** Pass() { return target_; }
  void Store() {}

 private:
  SAFEARRAY* local_ = nullptr;
  SAFEARRAY** target_ = &local_;
};

// retval: the call's result variant (null when the caller wants no result).
template <VARTYPE V>
class DispatchArg<V, ParamDir::RetVal> {
 public:
  using T = typename ScalarOf<V>::type;
  DispatchArg() = default;
  DispatchArg(const DispatchArg&) = delete;
  DispatchArg& operator=(const DispatchArg&) = delete;
  ~DispatchArg() {
    if constexpr (V == VT_BSTR) SysFreeString(local_);
  }
  HRESULT Load(VARIANT* result) {
    result_ = result;
    if constexpr (V != VT_BSTR) {
      if (result != nullptr && result->vt == V) local_ = ValueOf<V>(*result);
    }
    return S_OK;
  }
  T* Pass() { return &local_; }
  void Store() {
    if (result_ == nullptr) return;
    VARIANT r = EmptyVariant();
    r.vt = V;
    ValueOf<V>(r) = local_;
    *result_ = r;
    if constexpr (V == VT_BSTR) local_ = nullptr;  // the caller's variant owns it now
  }

 private:
  T local_{};
  VARIANT* result_ = nullptr;
};

}  // namespace qmx::typelib
