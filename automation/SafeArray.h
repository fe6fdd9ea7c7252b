#pragma once
// Automation arrays: a descriptor followed by its bounds, with the elements in a
// separate block. 64-bit descriptor layout:
//
//   offset  0  cDims       u16   number of dimensions (1..65535)
//   offset  2  fFeatures   u16   FADF_* flags
//   offset  4  cbElements  u32   bytes per element
//   offset  8  cLocks      u32   outstanding locks
//   offset 16  pvData      ptr   first element
//   offset 24  rgsabound   cDims x {u32 cElements, i32 lLbound}
//
// Dimensions are numbered from 1 as an automation client declares them: for
// a(1 To 3, 0 To 99), dimension 1 has 3 elements and dimension 2 has 100. The
// elements are stored with dimension 1 varying fastest, so the three values of
// a(*, k) are adjacent. The descriptor keeps its bounds in the opposite order:
// rgsabound[0] is the last dimension and rgsabound[cDims - 1] is dimension 1
// (the descriptor's own documentation calls it the "left-most" dimension in C
// terms, where the slowest index comes first). SafeArrayCreate takes its bounds,
// and SafeArrayPtrOfIndex and friends their indices, in dimension order
// (element 0 = dimension 1). Read extents through SafeArrayGetLBound/
// SafeArrayGetUBound/SafeArrayExtent rather than through rgsabound.
//
// Arrays made here carry FADF_HAVEVARTYPE with their element type stored in the
// 4 bytes just before the descriptor. A descriptor that a client lays out
// itself must be marked FADF_AUTO or FADF_STATIC: SafeArrayDestroy then
// releases the strings or variants it holds but frees neither the descriptor
// nor the data (FADF_EMBEDDED alone spares the data only).
//
// Element types: the integer, real, currency, date, error, boolean, decimal,
// BSTR and VARIANT types. Interface pointers and records are not supported yet.
// Locks are counted, not exclusive; a locked array cannot be destroyed. An
// array is used from one thread at a time.

#include <cstddef>
#include <cstdint>

#include "automation/Export.h"
#include "automation/Hresult.h"
#include "automation/VarType.h"

namespace qmx {

struct SAFEARRAYBOUND {
  std::uint32_t cElements;
  std::int32_t lLbound;
};

struct SAFEARRAY {
  std::uint16_t cDims;
  std::uint16_t fFeatures;
  std::uint32_t cbElements;
  std::uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, last dimension first
};

static_assert(sizeof(SAFEARRAYBOUND) == 8);
static_assert(offsetof(SAFEARRAY, cDims) == 0 && offsetof(SAFEARRAY, fFeatures) == 2 &&
              offsetof(SAFEARRAY, cbElements) == 4 && offsetof(SAFEARRAY, cLocks) == 8 &&
              offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);
static_assert(sizeof(SAFEARRAY) == 32);

enum : std::uint16_t {
  FADF_AUTO = 0x0001,
  FADF_STATIC = 0x0002,
  FADF_EMBEDDED = 0x0004,
  FADF_FIXEDSIZE = 0x0010,
  FADF_RECORD = 0x0020,
  FADF_HAVEIID = 0x0040,
  FADF_HAVEVARTYPE = 0x0080,
  FADF_BSTR = 0x0100,
  FADF_UNKNOWN = 0x0200,
  FADF_DISPATCH = 0x0400,
  FADF_VARIANT = 0x0800,
  FADF_RESERVED = 0xF008,
};

// A descriptor of cDims bounds occupies this many bytes.
constexpr std::size_t SafeArrayDescriptorSize(std::uint32_t cDims) {
  return offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
}

// The runtime's array functions (exported under these names).
extern "C" {

// rgsabound[0] is dimension 1. Null for an element type that cannot be held,
// cDims 0, a bound whose upper end passes 2^31 - 1, a size that overflows, or
// lack of memory. Elements start zeroed.
QMX_AUTOMATION_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t cDims,
                                              const SAFEARRAYBOUND* rgsabound);
QMX_AUTOMATION_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lLbound,
                                                    std::uint32_t cElements);

// A descriptor that contradicts itself (no dimensions, FADF_BSTR or FADF_VARIANT
// with an element size other than a BSTR's or a VARIANT's, extents whose size
// overflows) is refused with E_INVALIDARG by every function below that walks
// or frees its elements, and so is one with elements but no data block by
// those that address one element.

// Frees the BSTRs and VARIANTs held, the data and the descriptor. S_OK for null;
// DISP_E_ARRAYISLOCKED (nothing freed) while a lock is held; E_INVALIDARG
// (nothing freed) for a descriptor that contradicts itself.
QMX_AUTOMATION_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);

// A deep copy (strings and variants duplicated); *ppsaOut null for a null psa.
QMX_AUTOMATION_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// 0 for null.
QMX_AUTOMATION_API std::uint32_t SafeArrayGetDim(const SAFEARRAY* psa);
QMX_AUTOMATION_API std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa);

// nDim from 1; E_INVALIDARG for a null argument, DISP_E_BADINDEX for nDim
// outside 1..cDims.
QMX_AUTOMATION_API HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, std::uint32_t nDim,
                                              std::int32_t* plLbound);
QMX_AUTOMATION_API HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, std::uint32_t nDim,
                                              std::int32_t* plUbound);

// E_INVALIDARG for null; E_UNEXPECTED when the lock count would pass 65535 or
// an unlock finds no lock.
QMX_AUTOMATION_API HRESULT SafeArrayLock(SAFEARRAY* psa);
QMX_AUTOMATION_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);

// Lock and hand out pvData; undo with SafeArrayUnaccessData.
QMX_AUTOMATION_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
QMX_AUTOMATION_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// rgIndices[0] is the index in dimension 1. DISP_E_BADINDEX outside the bounds.
QMX_AUTOMATION_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const std::int32_t* rgIndices,
                                               void** ppvData);

// Copy one element out / in. For a BSTR array, GetElement writes a new BSTR
// (the caller frees it) to *(BSTR*)pv and PutElement takes the BSTR itself as
// pv and stores a copy; for a VARIANT array both take a VARIANT* and copy (the
// VARIANT that GetElement writes to is overwritten, not cleared). Other types
// are copied as cbElements bytes.
QMX_AUTOMATION_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, const std::int32_t* rgIndices,
                                               void* pv);
QMX_AUTOMATION_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, const std::int32_t* rgIndices,
                                               void* pv);

// The stored element type: the FADF_HAVEVARTYPE slot, else VT_BSTR / VT_VARIANT
// from the flags; E_INVALIDARG when the array does not tell.
QMX_AUTOMATION_API HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt);

}  // extern "C"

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
