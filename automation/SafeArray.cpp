/*
 * Implements the SAFEARRAY C functions. Each descriptor made here sits 16 bytes into its own
 * calloc block, with the element type kept in that header, and its data is a separate block.
 * Create and Copy produce arrays that own both blocks. Destroy releases the strings and variants
 * held by the elements, then frees the data block and the descriptor only when the feature flags
 * say they are owned. Element access first checks the descriptor with Consistent and Addressable,
 * finds the cell with OffsetOf, and locks the array around the copy so that Destroy is refused
 * while the copy is in progress.
 */
#include "automation/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "automation/Bstr.h"
#include "automation/ElementSize.h"
#include "automation/Variant.h"

namespace qmx {

namespace {

// Space kept before every descriptor we allocate: the element type lives in
// its last 4 bytes; 16 keeps the descriptor 16-aligned and leaves the room an
// interface id would take.
constexpr std::size_t kHeaderBytes = 16;
// Upper limit on the lock count. SafeArrayLock refuses to go past it.
constexpr std::uint32_t kMaxLocks = 0xFFFF;
// cDims is stored in 16 bits, so SafeArrayCreate refuses more dimensions than this.
constexpr std::uint32_t kMaxDims = 0xFFFF;

// Bound of dimension nDim (1-based): the descriptor stores the last first.
SAFEARRAYBOUND& Bound(SAFEARRAY* psa, std::uint32_t nDim) {
  // nDim must be in 1..cDims. With cDims=2, dimension 1 is rgsabound[1] and dimension 2 is
  // rgsabound[0].
  SAFEARRAYBOUND* bounds = psa->rgsabound;
  return bounds[psa->cDims - nDim];
}
const SAFEARRAYBOUND& Bound(const SAFEARRAY* psa, std::uint32_t nDim) {
  const SAFEARRAYBOUND* bounds = psa->rgsabound;
  return bounds[psa->cDims - nDim];
}

// An auto or static descriptor belongs to the caller. An embedded array's data belongs elsewhere,
// but its descriptor can still be freed.
bool OwnsDescriptor(const SAFEARRAY* psa) {
  return (psa->fFeatures & (FADF_AUTO | FADF_STATIC)) == 0;
}

bool OwnsData(const SAFEARRAY* psa) {
  return (psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) == 0;
}

// Element count and byte size; false when they do not fit a size_t.
bool Sizes(const SAFEARRAY* psa, std::size_t& count, std::size_t& bytes) {
  // A zero extent makes count 0. Each multiplication is checked before it is made. Example:
  // extents 3 and 4 with 8-byte elements give count 12 and bytes 96.
  count = 1;
  for (std::uint32_t d = 1; d <= psa->cDims; ++d) {
    const std::size_t n = Bound(psa, d).cElements;
    if (n != 0 && count > std::numeric_limits<std::size_t>::max() / n) return false;
    count *= n;
  }
  if (psa->cbElements != 0 && count > std::numeric_limits<std::size_t>::max() / psa->cbElements) {
    return false;
  }
  bytes = count * psa->cbElements;
  return true;
}

// A descriptor that contradicts itself is refused before any element is
// touched: one without dimensions, one flagged as holding strings or variants
// whose element size is not theirs (the elements would be walked past the end
// of its data), or one whose extents overflow. Arrays made here always pass;
// a client's own layout may not.
bool Consistent(const SAFEARRAY* psa) {
  if (psa->cDims == 0) return false;
  const bool bstr = (psa->fFeatures & FADF_BSTR) != 0;
  const bool variant = (psa->fFeatures & FADF_VARIANT) != 0;
  // Flags for both strings and variants on one array are contradictory, so the array is refused.
  if (bstr && (variant || psa->cbElements != sizeof(BSTR))) return false;
  if (variant && psa->cbElements != sizeof(VARIANT)) return false;
  std::size_t count = 0;
  std::size_t bytes = 0;
  return Sizes(psa, count, bytes);
}

// For reading or writing one element: also a data block wherever there are
// elements.
bool Addressable(const SAFEARRAY* psa) {
  if (!Consistent(psa)) return false;
  std::size_t count = 0;
  std::size_t bytes = 0;
  (void)Sizes(psa, count, bytes);
  // An array with no elements may have null data.
  return bytes == 0 || psa->pvData != nullptr;
}

SAFEARRAY* AllocDescriptor(std::uint32_t cDims) {
  auto* block =
      static_cast<unsigned char*>(std::calloc(kHeaderBytes + SafeArrayDescriptorSize(cDims), 1));
  if (block == nullptr) return nullptr;
  // The descriptor starts 16 bytes into the block. FreeDescriptor steps back by the same amount,
  // so only descriptors made here may reach it, and OwnsDescriptor guards that.
  auto* psa = ::new (block + kHeaderBytes) SAFEARRAY{};
  psa->cDims = static_cast<std::uint16_t>(cDims);
  return psa;
}

void FreeDescriptor(SAFEARRAY* psa) {
  std::free(reinterpret_cast<unsigned char*>(psa) - kHeaderBytes);
}

void StoreVartype(SAFEARRAY* psa, VARTYPE vt) {
  const std::uint32_t v = vt;
  // The element type is kept as 32 bits in the last 4 header bytes, directly before the
  // descriptor.
  std::memcpy(reinterpret_cast<unsigned char*>(psa) - sizeof v, &v, sizeof v);
}

VARTYPE LoadVartype(const SAFEARRAY* psa) {
  std::uint32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(psa) - sizeof v, sizeof v);
  return static_cast<VARTYPE>(v);
}

// Releases what the elements own (strings, variants); the block stays.
void ClearElements(SAFEARRAY* psa) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  // Does nothing when there is no data block or the sizes overflow. Each string pointer is nulled
  // after it is freed, so a second clear frees nothing twice.
  if (psa->pvData == nullptr || !Sizes(psa, count, bytes)) return;
  if ((psa->fFeatures & FADF_BSTR) != 0) {
    auto* items = static_cast<BSTR*>(psa->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      SysFreeString(items[i]);
      items[i] = nullptr;
    }
  } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
    auto* items = static_cast<VARIANT*>(psa->pvData);
    for (std::size_t i = 0; i < count; ++i) (void)VariantClear(&items[i]);
  }
}

// Byte offset of an element; false for an index outside its dimension.
bool OffsetOf(const SAFEARRAY* psa, const std::int32_t* rgIndices, std::size_t& offset) {
  std::size_t cell = 0;
  std::size_t stride = 1;
  for (std::uint32_t d = 1; d <= psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = Bound(psa, d);
    // The subtraction is done in 64 bits so extreme lower bounds cannot overflow. rgIndices[0] is
    // dimension 1, which varies fastest. Example: extents {3 from 0, 4 from 1} with indices {2,3}
    // give cell 2 + 2*3 = 8. Addressable has already bounded the product, so cell cannot overflow.
    const std::int64_t i = static_cast<std::int64_t>(rgIndices[d - 1]) - b.lLbound;
    if (i < 0 || i >= static_cast<std::int64_t>(b.cElements)) return false;
    cell += static_cast<std::size_t>(i) * stride;
    stride *= b.cElements;
  }
  offset = cell * psa->cbElements;
  return true;
}

}  // namespace

// 0 means the type cannot be stored here, and SafeArrayCreate refuses it. That includes interface
// and record types.
std::uint32_t ElementSizeOf(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_DECIMAL:
      return 16;
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

}  // namespace qmx

// The runtime's C functions, declared by its C header: defined at global scope,
// so that each definition is that declaration's, exported with C linkage and
// the signature clients compile (one that strayed from it would be a new C++
// function, leaving the C name unexported).
using namespace qmx;

SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t cDims,
                           const SAFEARRAYBOUND* rgsabound) noexcept {
  const std::uint32_t size = ElementSizeOf(vt);
  if (size == 0 || cDims == 0 || cDims > kMaxDims || rgsabound == nullptr) return nullptr;
  for (std::uint32_t d = 0; d < cDims; ++d) {
    // The upper bound must be representable: lLbound + cElements - 1 <= 2^31 - 1.
    const std::int64_t upper =
        static_cast<std::int64_t>(rgsabound[d].lLbound) + rgsabound[d].cElements - 1;
    // Example: lLbound 2^31-1 with 2 elements gives an upper bound of 2^31, which is refused. With
    // 0 elements the upper bound is lLbound-1, which always passes.
    if (upper > std::numeric_limits<std::int32_t>::max()) return nullptr;
  }

  SAFEARRAY* psa = AllocDescriptor(cDims);
  if (psa == nullptr) return nullptr;
  psa->cbElements = size;
  // FADF_HAVEVARTYPE is always set on arrays made here, so SafeArrayGetVartype reads the stored
  // type.
  psa->fFeatures = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) psa->fFeatures |= FADF_BSTR;
  if (vt == VT_VARIANT) psa->fFeatures |= FADF_VARIANT;
  StoreVartype(psa, vt);
  // The caller's rgsabound[0] is dimension 1, which is stored last.
  for (std::uint32_t d = 1; d <= cDims; ++d) Bound(psa, d) = rgsabound[d - 1];

  std::size_t count = 0;
  std::size_t bytes = 0;
  if (!Sizes(psa, count, bytes)) {
    FreeDescriptor(psa);
    return nullptr;
  }
  // With no elements, pvData stays null.
  if (bytes > 0) {
    psa->pvData = std::calloc(bytes, 1);  // zero is VT_EMPTY and the null BSTR too
    if (psa->pvData == nullptr) {
      FreeDescriptor(psa);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lLbound,
                                 std::uint32_t cElements) noexcept {
  const SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept {
  if (psa == nullptr) return S_OK;
  // A locked array is refused with nothing freed.
  if (!Consistent(psa)) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa);
  // Elements are cleared even when the data block is not owned; only the block itself is left for
  // its owner.
  if (OwnsData(psa)) {
    std::free(psa->pvData);
    psa->pvData = nullptr;
  }
  if (OwnsDescriptor(psa)) FreeDescriptor(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) noexcept {
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (psa == nullptr) return S_OK;
  // Interface and record elements are refused, since they cannot be copied here.
  if (!Consistent(psa) || (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH | FADF_RECORD)) != 0) {
    return E_INVALIDARG;
  }
  std::size_t count = 0;
  std::size_t bytes = 0;
  (void)Sizes(psa, count, bytes);

  SAFEARRAY* copy = AllocDescriptor(psa->cDims);
  if (copy == nullptr) return E_OUTOFMEMORY;
  // The auto, static and embedded flags are dropped, so the copy owns everything and Destroy frees
  // it all.
  copy->fFeatures =
      static_cast<std::uint16_t>(psa->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED));
  copy->cbElements = psa->cbElements;
  for (std::uint32_t d = 1; d <= psa->cDims; ++d) Bound(copy, d) = Bound(psa, d);
  // Without that flag on the source, the copy's stored type stays 0 from calloc.
  if ((psa->fFeatures & FADF_HAVEVARTYPE) != 0) StoreVartype(copy, LoadVartype(psa));
  // A source with no data block gets a copy of its descriptor only.
  if (bytes == 0 || psa->pvData == nullptr) {
    *ppsaOut = copy;
    return S_OK;
  }

  copy->pvData = std::calloc(bytes, 1);
  if (copy->pvData == nullptr) {
    FreeDescriptor(copy);
    return E_OUTOFMEMORY;
  }
  HRESULT hr = S_OK;
  if ((psa->fFeatures & FADF_BSTR) != 0) {
    const auto* from = static_cast<const BSTR*>(psa->pvData);
    auto* to = static_cast<BSTR*>(copy->pvData);
    // Null strings stay null in the zeroed block. Copying by byte length keeps embedded nulls. The
    // loop stops at the first failure, and Destroy then frees the strings already made.
    for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      if (from[i] == nullptr) continue;
      to[i] =
          SysAllocStringByteLen(reinterpret_cast<const char*>(from[i]), SysStringByteLen(from[i]));
      if (to[i] == nullptr) hr = E_OUTOFMEMORY;
    }
  } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
    const auto* from = static_cast<const VARIANT*>(psa->pvData);
    auto* to = static_cast<VARIANT*>(copy->pvData);
    // Each destination is zero, which is VT_EMPTY, before VariantCopy writes it.
    for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = VariantCopy(&to[i], &from[i]);
  } else {
    std::memcpy(copy->pvData, psa->pvData, bytes);
  }
  if (FAILED(hr)) {
    (void)SafeArrayDestroy(copy);
    return hr;
  }
  *ppsaOut = copy;
  return S_OK;
}

std::uint32_t SafeArrayGetDim(const SAFEARRAY* psa) noexcept {
  return psa != nullptr ? psa->cDims : 0;
}

std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa) noexcept {
  return psa != nullptr ? psa->cbElements : 0;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, std::uint32_t nDim,
                           std::int32_t* plLbound) noexcept {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  // nDim counts from 1.
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bound(psa, nDim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, std::uint32_t nDim,
                           std::int32_t* plUbound) noexcept {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bound(psa, nDim);
  // An empty dimension reports lLbound - 1; arithmetic in 64 bits, then the
  // 32-bit value the caller gets (creation keeps it in range).
  *plUbound = static_cast<std::int32_t>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept {
  if (psa == nullptr) return E_INVALIDARG;
  // Unlocking an array that is not locked is refused.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

// The array stays locked until SafeArrayUnaccessData. For an empty array the pointer may be null.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) noexcept {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept {
  return SafeArrayUnlock(psa);
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const std::int32_t* rgIndices,
                            void** ppvData) noexcept {
  // Takes no lock, so the pointer is valid only while the array lives and is not destroyed.
  if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr) return E_INVALIDARG;
  if (!Addressable(psa)) return E_INVALIDARG;
  std::size_t offset = 0;
  if (!OffsetOf(psa, rgIndices, offset)) return DISP_E_BADINDEX;
  *ppvData = static_cast<unsigned char*>(psa->pvData) + offset;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const std::int32_t* rgIndices, void* pv) noexcept {
  if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
  if (!Addressable(psa)) return E_INVALIDARG;
  if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH | FADF_RECORD)) != 0) return E_INVALIDARG;
  std::size_t offset = 0;
  if (!OffsetOf(psa, rgIndices, offset)) return DISP_E_BADINDEX;
  // Fails if the lock count is already at its limit.
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  void* cell = static_cast<unsigned char*>(psa->pvData) + offset;
  if ((psa->fFeatures & FADF_BSTR) != 0) {
    // The caller gets its own copy and must free it. A null string stays null, and pv is left
    // untouched on failure.
    const BSTR from = *static_cast<BSTR*>(cell);
    BSTR copy = nullptr;
    if (from != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(from), SysStringByteLen(from));
      if (copy == nullptr) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) *static_cast<BSTR*>(pv) = copy;
  } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
    auto* to = static_cast<VARIANT*>(pv);
    // pv is initialised rather than cleared, so anything it held before is overwritten, not
    // released.
    VariantInit(to);
    hr = VariantCopy(to, static_cast<const VARIANT*>(cell));
  } else {
    std::memcpy(pv, cell, psa->cbElements);
  }
  (void)SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const std::int32_t* rgIndices, void* pv) noexcept {
  if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
  if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH | FADF_RECORD)) != 0) return E_INVALIDARG;
  // A null BSTR is a valid (empty) string; for every other type pv is an address.
  if (pv == nullptr && (psa->fFeatures & FADF_BSTR) == 0) return E_INVALIDARG;
  if (!Addressable(psa)) return E_INVALIDARG;
  std::size_t offset = 0;
  if (!OffsetOf(psa, rgIndices, offset)) return DISP_E_BADINDEX;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  void* cell = static_cast<unsigned char*>(psa->pvData) + offset;
  if ((psa->fFeatures & FADF_BSTR) != 0) {
    // For a string array pv is the string itself, not its address. The old string is freed only
    // after its copy succeeds, so a failure leaves the cell unchanged.
    const auto from = static_cast<BSTR>(pv);
    BSTR copy = nullptr;
    if (from != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(from), SysStringByteLen(from));
      if (copy == nullptr) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
      SysFreeString(*static_cast<BSTR*>(cell));
      *static_cast<BSTR*>(cell) = copy;
    }
  } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
  } else {
    std::memcpy(cell, pv, psa->cbElements);
  }
  (void)SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt) noexcept {
  if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
  // The stored type wins. Otherwise the type is inferred from the flags in this order.
  if ((psa->fFeatures & FADF_HAVEVARTYPE) != 0) {
    *pvt = LoadVartype(psa);
  } else if ((psa->fFeatures & FADF_BSTR) != 0) {
    *pvt = VT_BSTR;
  } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
    *pvt = VT_VARIANT;
  } else if ((psa->fFeatures & FADF_RECORD) != 0) {
    *pvt = VT_RECORD;
  } else if ((psa->fFeatures & FADF_DISPATCH) != 0) {
    *pvt = VT_DISPATCH;
  } else if ((psa->fFeatures & FADF_UNKNOWN) != 0) {
    *pvt = VT_UNKNOWN;
  } else {
    // With no flag to go on, the type is unknown.
    return E_INVALIDARG;
  }
  return S_OK;
}
