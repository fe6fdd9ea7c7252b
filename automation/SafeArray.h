#pragma once
// Automation arrays: SAFEARRAY, its flags and the runtime's functions are the
// runtime's C header's (the layout, the order of dimensions and the rules for
// arrays a client lays out itself are described there), named in namespace qmx
// here, with our owners and helpers.

#include <cstddef>
#include <cstdint>

#include "automation/Hresult.h"
#include "automation/QmxAutomation.h"
#include "automation/VarType.h"

namespace qmx {

using ::SAFEARRAY;
using ::SAFEARRAYBOUND;

using ::FADF_AUTO;
using ::FADF_BSTR;
using ::FADF_DISPATCH;
using ::FADF_EMBEDDED;
using ::FADF_FIXEDSIZE;
using ::FADF_HAVEIID;
using ::FADF_HAVEVARTYPE;
using ::FADF_RECORD;
using ::FADF_RESERVED;
using ::FADF_STATIC;
using ::FADF_UNKNOWN;
using ::FADF_VARIANT;

// A descriptor of cDims bounds occupies this many bytes.
constexpr std::size_t SafeArrayDescriptorSize(std::uint32_t cDims) {
  return offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
}

using ::SafeArrayAccessData;
using ::SafeArrayCopy;
using ::SafeArrayCreate;
using ::SafeArrayCreateVector;
using ::SafeArrayDestroy;
using ::SafeArrayGetDim;
using ::SafeArrayGetElement;
using ::SafeArrayGetElemsize;
using ::SafeArrayGetLBound;
using ::SafeArrayGetUBound;
using ::SafeArrayGetVartype;
using ::SafeArrayLock;
using ::SafeArrayPtrOfIndex;
using ::SafeArrayPutElement;
using ::SafeArrayUnaccessData;
using ::SafeArrayUnlock;

// The element count of dimension nDim (from 1); 0 for null or a bad nDim.
std::uint32_t SafeArrayExtent(const SAFEARRAY* psa, std::uint32_t nDim);

// Owner of one array for our own code: destroys it on destruction.
class SafeArrayPtr {
 public:
  SafeArrayPtr() = default;
  explicit SafeArrayPtr(SAFEARRAY* owned) noexcept : p_(owned) {}
  SafeArrayPtr(const SafeArrayPtr&) = delete;
  SafeArrayPtr& operator=(const SafeArrayPtr&) = delete;
  SafeArrayPtr(SafeArrayPtr&& o) noexcept : p_(o.release()) {}
  SafeArrayPtr& operator=(SafeArrayPtr&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~SafeArrayPtr() { reset(); }

  SAFEARRAY* get() const noexcept { return p_; }
  SAFEARRAY* release() noexcept {
    SAFEARRAY* p = p_;
    p_ = nullptr;
    return p;
  }
  // An array still locked when its owner lets go is a fault of the code that
  // locked it; it is leaked rather than freed under the lock holder's feet.
  void reset(SAFEARRAY* owned = nullptr) noexcept {
    if (owned == p_) return;
    (void)SafeArrayDestroy(p_);
    p_ = owned;
  }
  SAFEARRAY** out() noexcept {
    reset();
    return &p_;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  SAFEARRAY* p_ = nullptr;
};

// Holds SafeArrayAccessData for one scope. data() is null when the access
// failed (null array).
class SafeArrayAccess {
 public:
  explicit SafeArrayAccess(SAFEARRAY* psa) noexcept {
    if (SUCCEEDED(SafeArrayAccessData(psa, &data_))) psa_ = psa;
  }
  SafeArrayAccess(const SafeArrayAccess&) = delete;
  SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;
  ~SafeArrayAccess() {
    if (psa_ != nullptr) (void)SafeArrayUnaccessData(psa_);
  }

  bool ok() const noexcept { return psa_ != nullptr; }
  void* data() const noexcept { return psa_ != nullptr ? data_ : nullptr; }

 private:
  SAFEARRAY* psa_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace qmx
