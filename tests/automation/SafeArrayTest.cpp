/*
 * Tests the SAFEARRAY functions: descriptor bytes, bounds and dimension numbering, element
 * addressing, element copying, lock counting, deep copy, and descriptors that clients lay out
 * themselves. SafeArrayPtr owns a heap array and destroys it, and SafeArrayAccess locks an array
 * and exposes its data for one scope. Dimensions are numbered from 1 in declaration order, while
 * the descriptor stores their bounds in reverse, and the first dimension varies fastest in memory.
 * Elements that own memory, BSTR and VARIANT, are copied on put and get and released when the
 * array is destroyed.
 */
#include "automation/SafeArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "automation/Bstr.h"
#include "automation/Variant.h"

namespace {

using namespace qmx;

// memcpy reads a T at any byte offset, including negative ones that look before the descriptor,
// without alignment or aliasing concerns.
template <typename T>
T LoadAt(const void* base, std::ptrdiff_t off) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + off, sizeof v);
  return v;
}

// A 3 x 100 array of doubles as a client declares a(1 To 3, 0 To 99).
SafeArrayPtr Make3x100() {
  // Each bound is {count, lower bound}: 3 from 1 and 100 from 0, given in declaration order.
  const SAFEARRAYBOUND bounds[2] = {{3, 1}, {100, 0}};
  return SafeArrayPtr{SafeArrayCreate(VT_R8, 2, bounds)};
}

TEST(SafeArray, DescriptorBytesFollowTheDocumentedLayout) {
  static_assert(sizeof(SAFEARRAYBOUND) == 8 && offsetof(SAFEARRAYBOUND, cElements) == 0 &&
                offsetof(SAFEARRAYBOUND, lLbound) == 4);
  static_assert(offsetof(SAFEARRAY, cDims) == 0 && offsetof(SAFEARRAY, fFeatures) == 2 &&
                offsetof(SAFEARRAY, cbElements) == 4 && offsetof(SAFEARRAY, cLocks) == 8 &&
                offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);
  // 24 bytes of header plus 8 per bound gives 32 for one dimension and 40 for two.
  static_assert(SafeArrayDescriptorSize(1) == 32 && SafeArrayDescriptorSize(2) == 40);

  SafeArrayPtr a = Make3x100();
  ASSERT_TRUE(a);
  const SAFEARRAY* p = a.get();
  // The descriptor holds two dimensions, only FADF_HAVEVARTYPE for doubles, an element size of 8,
  // and no locks.
  EXPECT_EQ(LoadAt<std::uint16_t>(p, 0), 2);
  EXPECT_EQ(LoadAt<std::uint16_t>(p, 2), FADF_HAVEVARTYPE);
  EXPECT_EQ(LoadAt<std::uint32_t>(p, 4), 8u);
  EXPECT_EQ(LoadAt<std::uint32_t>(p, 8), 0u);
  EXPECT_EQ(LoadAt<void*>(p, 16), p->pvData);
  EXPECT_NE(p->pvData, nullptr);
  // Bounds are kept last dimension first.
  EXPECT_EQ(LoadAt<std::uint32_t>(p, 24), 100u);
  EXPECT_EQ(LoadAt<std::int32_t>(p, 28), 0);
  EXPECT_EQ(LoadAt<std::uint32_t>(p, 32), 3u);
  EXPECT_EQ(LoadAt<std::int32_t>(p, 36), 1);
  // The element type sits in the 4 bytes before the descriptor.
  EXPECT_EQ(LoadAt<std::uint32_t>(p, -4), VT_R8);
}

TEST(SafeArray, DimensionsCountFromOneInDeclarationOrder) {
  SafeArrayPtr a = Make3x100();
  EXPECT_EQ(SafeArrayGetDim(a.get()), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(a.get()), 8u);
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(a.get(), 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  // The upper bound is lower + count - 1: 1 + 3 - 1 = 3 and 0 + 100 - 1 = 99.
  EXPECT_EQ(hi, 3);
  ASSERT_EQ(SafeArrayGetLBound(a.get(), 2, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.get(), 2, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 99);
  EXPECT_EQ(SafeArrayExtent(a.get(), 1), 3u);
  EXPECT_EQ(SafeArrayExtent(a.get(), 2), 100u);
  // SafeArrayExtent returns 0 for a dimension past cDims or for a null array instead of an error.
  EXPECT_EQ(SafeArrayExtent(a.get(), 3), 0u);
  EXPECT_EQ(SafeArrayExtent(nullptr, 1), 0u);
}

TEST(SafeArray, FirstDimensionVariesFastestInMemory) {
  SafeArrayPtr a = Make3x100();
  for (std::int32_t j = 0; j < 100; ++j) {
    for (std::int32_t i = 1; i <= 3; ++i) {
      const std::int32_t idx[2] = {i, j};
      // The value encodes its index, for example a(2, 7) holds 2007, so raw memory shows which
      // cell sits where.
      double v = i * 1000.0 + j;
      ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &v), S_OK);
    }
  }
  SafeArrayAccess access(a.get());
  ASSERT_TRUE(access.ok());
  const auto* d = static_cast<const double*>(access.data());
  EXPECT_EQ(d[0], 1000.0);
  EXPECT_EQ(d[1], 2000.0);  // a(2, 0)
  EXPECT_EQ(d[3], 1001.0);  // a(1, 1)
  // The offset is j * 3 + (i - 1), so a(3, 99) is at 99 * 3 + 2 = 299 and holds 3099.
  EXPECT_EQ(d[3 * 99 + 2], 3099.0);

  const std::int32_t idx[2] = {2, 7};
  void* cell = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), idx, &cell), S_OK);
  // a(2, 7) is 7 * 3 + (2 - 1) = 22 elements from the start.
  EXPECT_EQ(static_cast<const double*>(cell) - d, 7 * 3 + 1);
  double got = 0;
  ASSERT_EQ(SafeArrayGetElement(a.get(), idx, &got), S_OK);
  EXPECT_EQ(got, 2007.0);
}

TEST(SafeArray, TwoDimensionalOffsetsScaleWithTheElementSize) {
  const VARTYPE types[] = {VT_R8, VT_I4, VT_UI4, VT_UI2, VT_BSTR};
  // Each lower bound is subtracted before scaling, so negative and nonzero lower bounds land at
  // offset 0.
  const SAFEARRAYBOUND bounds[2] = {{4, -1}, {3, 5}};  // a(-1 To 2, 5 To 7)
  for (const VARTYPE vt : types) {
    SafeArrayPtr a{SafeArrayCreate(vt, 2, bounds)};
    ASSERT_TRUE(a) << vt;
    const std::uint32_t size = SafeArrayGetElemsize(a.get());
    EXPECT_EQ(SafeArrayExtent(a.get(), 1), 4u);
    EXPECT_EQ(SafeArrayExtent(a.get(), 2), 3u);
    for (std::int32_t j = 5; j <= 7; ++j) {
      for (std::int32_t i = -1; i <= 2; ++i) {
        const std::int32_t idx[2] = {i, j};
        void* cell = nullptr;
        ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), idx, &cell), S_OK);
        const auto offset = static_cast<const unsigned char*>(cell) -
                            static_cast<const unsigned char*>(a.get()->pvData);
        // For doubles, a(0, 6) is at ((6 - 5) * 4 + (0 + 1)) * 8 = 40 bytes.
        EXPECT_EQ(offset, ((j - 5) * 4 + (i + 1)) * static_cast<std::ptrdiff_t>(size)) << vt;
      }
    }
    // i = 3 is one past the first dimension's upper bound of 2.
    const std::int32_t outside[2] = {3, 5};
    void* cell = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), outside, &cell), DISP_E_BADINDEX);
  }
}

TEST(SafeArray, VectorsOfEachSimpleType) {
  struct Case {
    VARTYPE vt;
    std::uint32_t size;
    std::uint16_t extraFlags;
  };
  // Only BSTR and VARIANT arrays add a flag marking elements that own memory; the BSTR size is one
  // pointer, 8 like the pvData spacing asserted earlier.
  const Case cases[] = {
      {VT_R8, 8, 0},
      {VT_R4, 4, 0},
      {VT_I4, 4, 0},
      {VT_UI4, 4, 0},
      {VT_I2, 2, 0},
      {VT_UI2, 2, 0},
      {VT_BOOL, 2, 0},
      {VT_UI1, 1, 0},
      {VT_I1, 1, 0},
      {VT_I8, 8, 0},
      {VT_DECIMAL, 16, 0},
      {VT_BSTR, 8, FADF_BSTR},
      {VT_VARIANT, 24, FADF_VARIANT},
  };
  for (const auto& c : cases) {
    // A lower bound of -2 with 5 elements gives the bounds -2 to 2.
    SafeArrayPtr a{SafeArrayCreateVector(c.vt, -2, 5)};
    ASSERT_TRUE(a) << c.vt;
    EXPECT_EQ(SafeArrayGetDim(a.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(a.get()), c.size) << c.vt;
    EXPECT_EQ(a.get()->fFeatures, FADF_HAVEVARTYPE | c.extraFlags) << c.vt;
    VARTYPE vt = 0;
    ASSERT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    ASSERT_EQ(SafeArrayGetLBound(a.get(), 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &hi), S_OK);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 2);
    // Elements start zeroed: 0, false, null BSTR, VT_EMPTY.
    SafeArrayAccess access(a.get());
    const auto* bytes = static_cast<const unsigned char*>(access.data());
    // All 5 * size bytes must be zero for every type, including the 16-byte decimal and the
    // 24-byte variant.
    for (std::uint32_t i = 0; i < 5 * c.size; ++i) ASSERT_EQ(bytes[i], 0) << c.vt;
  }
}

TEST(SafeArray, IntegerElementsRoundTripAtTheBounds) {
  SafeArrayPtr a{SafeArrayCreateVector(VT_I4, 10, 3)};
  for (std::int32_t i = 10; i <= 12; ++i) {
    std::int32_t v = -i;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, &v), S_OK);
  }
  for (std::int32_t i = 10; i <= 12; ++i) {
    std::int32_t v = 0;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &v), S_OK);
    EXPECT_EQ(v, -i);
  }
  std::int32_t v = 0;
  // 9 and 13 are each one outside the range; INT32_MIN minus the lower bound 10 would overflow a
  // 32-bit subtraction and must still be refused.
  for (const std::int32_t bad : {9, 13, INT32_MIN}) {
    EXPECT_EQ(SafeArrayGetElement(a.get(), &bad, &v), DISP_E_BADINDEX) << bad;
    EXPECT_EQ(SafeArrayPutElement(a.get(), &bad, &v), DISP_E_BADINDEX) << bad;
    void* p = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), &bad, &p), DISP_E_BADINDEX) << bad;
  }
}

TEST(SafeArray, ArgumentErrors) {
  SafeArrayPtr a = Make3x100();
  std::int32_t out = 0;
  // Dimensions run from 1, so 0 and 3 are out of range for two dimensions and give
  // DISP_E_BADINDEX, while null pointers give E_INVALIDARG.
  EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &out), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 3, &out), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &out), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, nullptr), E_INVALIDARG);
  // Functions that return counts signal a null array with 0.
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
  void* p = nullptr;
  EXPECT_EQ(SafeArrayAccessData(nullptr, &p), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(a.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), nullptr, &p), E_INVALIDARG);
  const std::int32_t idx[2] = {1, 0};
  EXPECT_EQ(SafeArrayPutElement(a.get(), idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(a.get(), idx, nullptr), E_INVALIDARG);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
  // Destroying null does nothing and succeeds.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayCopy(a.get(), nullptr), E_INVALIDARG);
}

TEST(SafeArray, CreateRefusesWhatItCannotHold) {
  const SAFEARRAYBOUND one{4, 0};
  const VARTYPE badTypes[] = {VT_EMPTY,  VT_NULL,          VT_UNKNOWN,       VT_DISPATCH,
                              VT_RECORD, VT_I4 | VT_ARRAY, VT_I4 | VT_BYREF, 999};
  // Refused: types with no value, interface pointers, records, the array and by-reference
  // modifiers, and a value that is no element type.
  for (const VARTYPE vt : badTypes) EXPECT_EQ(SafeArrayCreate(vt, 1, &one), nullptr) << vt;
  EXPECT_EQ(SafeArrayCreate(VT_R8, 0, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_R8, 1, nullptr), nullptr);
  // Upper bound past 2^31 - 1.
  EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0x7FFFFFFF, 2), nullptr);
  EXPECT_NE(SafeArrayPtr(SafeArrayCreateVector(VT_R8, 0x7FFFFFFF, 1)).get(), nullptr);
  // Total size past the address space.
  const SAFEARRAYBOUND huge[3] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  // Three dimensions of 2^32 - 1 doubles exceed any size_t, so the size computation must detect
  // the overflow instead of allocating a wrapped size.
  EXPECT_EQ(SafeArrayCreate(VT_R8, 3, huge), nullptr);
}

TEST(SafeArray, EmptyDimensionHasUpperBoundBelowLower) {
  SafeArrayPtr a{SafeArrayCreateVector(VT_R8, 0, 0)};
  ASSERT_TRUE(a);
  std::int32_t hi = 0;
  ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &hi), S_OK);
  // With no elements the upper bound is 0 + 0 - 1 = -1, so no index is valid.
  EXPECT_EQ(hi, -1);
  const std::int32_t i = 0;
  double v = 0;
  EXPECT_EQ(SafeArrayGetElement(a.get(), &i, &v), DISP_E_BADINDEX);
}

TEST(SafeArray, LocksAreCountedAndBlockDestroy) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 4);
  ASSERT_NE(a, nullptr);
  // Unlocking at zero locks is refused instead of wrapping the counter.
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
  ASSERT_EQ(SafeArrayLock(a), S_OK);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(data, a->pvData);
  // Lock and AccessData each add one lock, and destroy refuses while any lock remains.
  EXPECT_EQ(a->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(a), S_OK);
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, LockCountHasACeiling) {
  SafeArrayPtr a{SafeArrayCreateVector(VT_I4, 0, 1)};
  std::uint32_t locks = 0;
  while (SUCCEEDED(SafeArrayLock(a.get()))) ++locks;
  // The count stops at 0xFFFF; one more lock fails and leaves the count as it was.
  EXPECT_EQ(locks, 0xFFFFu);
  EXPECT_EQ(SafeArrayLock(a.get()), E_UNEXPECTED);
  {
    // A refused access reports !ok() and null data and must not unlock on exit, otherwise the
    // unlock loop below would end one short of zero.
    SafeArrayAccess refused(a.get());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.data(), nullptr);
  }
  while (SUCCEEDED(SafeArrayUnlock(a.get()))) --locks;
  EXPECT_EQ(locks, 0u);
}

TEST(SafeArray, ScopedAccessUnlocksOnExit) {
  SafeArrayPtr a{SafeArrayCreateVector(VT_R8, 0, 2)};
  {
    SafeArrayAccess access(a.get());
    ASSERT_TRUE(access.ok());
    EXPECT_EQ(a.get()->cLocks, 1u);
  }
  EXPECT_EQ(a.get()->cLocks, 0u);
  // A null array gives an access that is not ok.
  SafeArrayAccess none(nullptr);
  EXPECT_FALSE(none.ok());
}

TEST(SafeArray, BstrElementsAreCopiedInAndOutAndFreedWithTheArray) {
  const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  SafeArrayPtr a{SafeArrayCreate(VT_BSTR, 2, bounds)};
  ASSERT_TRUE(a);
  // FADF_BSTR marks that the array owns its strings and frees them.
  EXPECT_EQ(a.get()->fFeatures, FADF_HAVEVARTYPE | FADF_BSTR);
  {
    BstrPtr mine = BstrFromUtf8("first");
    const std::int32_t idx[2] = {1, 0};
    ASSERT_EQ(SafeArrayPutElement(a.get(), idx, mine.get()), S_OK);
    // The array holds its own copy: ours can go.
  }
  const std::int32_t idx[2] = {1, 0};
  // The string contains an embedded null, and the length-prefixed copy keeps all 3 characters.
  BstrPtr replaced = BstrFromUtf16(std::u16string(u"x\0y", 3));
  ASSERT_EQ(SafeArrayPutElement(a.get(), idx, replaced.get()), S_OK);  // frees "first"
  BstrPtr got;
  ASSERT_EQ(SafeArrayGetElement(a.get(), idx, got.out()), S_OK);
  EXPECT_EQ(got.view(), std::u16string_view(u"x\0y", 3));
  // Get returns a new copy, neither the stored string nor the caller's.
  EXPECT_NE(got.get(), replaced.get());
  // A null BSTR is an empty string, not a missing argument.
  const std::int32_t other[2] = {0, 1};
  // For BSTR arrays the value pointer is the BSTR itself, so null is a valid empty string here,
  // unlike the null that a double array refuses.
  ASSERT_EQ(SafeArrayPutElement(a.get(), other, nullptr), S_OK);
  ASSERT_EQ(SafeArrayGetElement(a.get(), other, got.out()), S_OK);
  EXPECT_EQ(got.get(), nullptr);
  // Destroying the array frees the strings it holds (the leak checker watches).
}

TEST(SafeArray, VariantElementsOwnTheirStrings) {
  SafeArrayPtr a{SafeArrayCreateVector(VT_VARIANT, 0, 2)};
  // release() gives the string to the VARIANT, which owns it from then on.
  VARIANT v = MakeVariantBstr(BstrFromUtf8("kept").release());
  const std::int32_t i = 1;
  // The array stores a deep copy, so clearing v right after leaves the stored string intact.
  ASSERT_EQ(SafeArrayPutElement(a.get(), &i, &v), S_OK);
  ASSERT_EQ(VariantClear(&v), S_OK);
  VARIANT out;
  ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &out), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(BstrView(out.bstrVal), u"kept");
  // The element read out is the caller's copy and must be cleared.
  EXPECT_EQ(VariantClear(&out), S_OK);
}

TEST(SafeArray, CopyIsDeep) {
  SafeArrayPtr a{SafeArrayCreateVector(VT_BSTR, 1, 2)};
  BstrPtr s = BstrFromUtf8("abc");
  const std::int32_t i = 2;
  ASSERT_EQ(SafeArrayPutElement(a.get(), &i, s.get()), S_OK);
  SafeArrayPtr b;
  ASSERT_EQ(SafeArrayCopy(a.get(), b.out()), S_OK);
  ASSERT_TRUE(b);
  EXPECT_EQ(b.get()->fFeatures, a.get()->fFeatures);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(b.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  std::int32_t lo = 0;
  ASSERT_EQ(SafeArrayGetLBound(b.get(), 1, &lo), S_OK);
  EXPECT_EQ(lo, 1);
  const auto* from = static_cast<BSTR*>(a.get()->pvData);
  const auto* to = static_cast<BSTR*>(b.get()->pvData);
  // Only index 2 was set, so the element at lower bound 1 is a null BSTR in the copy as well.
  EXPECT_EQ(to[0], nullptr);
  EXPECT_NE(to[1], from[1]);
  EXPECT_EQ(BstrView(to[1]), u"abc");
  a.reset();  // the copy outlives the original
  EXPECT_EQ(BstrView(to[1]), u"abc");

  SAFEARRAY* none = b.get();
  // none starts non-null; copying a null source succeeds and writes null.
  ASSERT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
  EXPECT_EQ(none, nullptr);
}

// A descriptor a client lays out itself, as the driver receives from C or
// ctypes callers: read through the same functions, never freed by us.
TEST(SafeArray, ClientBuiltStaticDescriptorIsReadButNotFreed) {
  // The struct reserves room for a second bound after SAFEARRAY's single rgsabound entry, the way
  // a C caller sizes a two-dimensional descriptor.
  struct {
    SAFEARRAY sa;
    SAFEARRAYBOUND more;
  } desc{};
  double data[2 * 5] = {};
  desc.sa.cDims = 2;
  // Without FADF_HAVEVARTYPE no type is stored before the descriptor, so SafeArrayGetVartype
  // refuses it.
  desc.sa.fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
  desc.sa.cbElements = sizeof(double);
  desc.sa.pvData = data;
  // Bounds are stored last dimension first: slot 0 is dimension 2 with 5 elements, and the
  // following bound is dimension 1 with 2.
  desc.sa.rgsabound[0] = {5, 0};  // dimension 2
  desc.more = {2, 0};             // dimension 1
  SAFEARRAY* a = &desc.sa;
  EXPECT_EQ(SafeArrayExtent(a, 1), 2u);
  EXPECT_EQ(SafeArrayExtent(a, 2), 5u);
  const std::int32_t idx[2] = {1, 4};
  double v = 42.0;
  ASSERT_EQ(SafeArrayPutElement(a, idx, &v), S_OK);
  // a(1, 4) is at 4 * 2 + 1 = 9, the same cell the copy reads below.
  EXPECT_EQ(data[4 * 2 + 1], 42.0);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), E_INVALIDARG);  // it never said
  // For FADF_STATIC, destroy succeeds but leaves the data block in place.
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(desc.sa.pvData, data);

  SafeArrayPtr heap;
  ASSERT_EQ(SafeArrayCopy(a, heap.out()), S_OK);
  // The heap copy drops FADF_STATIC because it owns its block, but keeps FADF_FIXEDSIZE.
  EXPECT_EQ(heap.get()->fFeatures, FADF_FIXEDSIZE);
  EXPECT_EQ(static_cast<const double*>(heap.get()->pvData)[9], 42.0);
}

// A client's descriptor whose fields contradict each other: every function
// that would walk or free its elements refuses it and touches nothing (under
// ASan a walk by the wrong element size reads past the data block, which is
// exactly as large as the descriptor's own size and extents say).
TEST(SafeArray, SelfContradictingDescriptorsAreRefused) {
  struct Case {
    const char* what;
    std::uint16_t cDims;
    std::uint16_t features;
    std::uint32_t cbElements;
  };
  // Each case contradicts itself: a BSTR flag with 2-byte elements, a VARIANT flag with 8-byte
  // elements, both ownership flags at once, or zero dimensions.
  const Case cases[] = {
      {"strings of 2 bytes", 1, FADF_STATIC | FADF_BSTR, 2},
      {"variants of 8 bytes", 1, FADF_AUTO | FADF_VARIANT, 8},
      {"strings and variants at once", 1, FADF_STATIC | FADF_BSTR | FADF_VARIANT, sizeof(BSTR)},
      {"no dimensions", 0, FADF_STATIC | FADF_BSTR, sizeof(BSTR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct {
      SAFEARRAY sa;
      SAFEARRAYBOUND more;
    } desc{};
    const std::uint32_t count = c.cDims == 0 ? 0 : 4;
    // The block is exactly count * cbElements bytes, or one byte when there are no elements so
    // that data() points somewhere, so a walk by another element size runs past it.
    std::vector<unsigned char> data(count * c.cbElements + (count == 0 ? 1 : 0));
    desc.sa.cDims = c.cDims;
    desc.sa.fFeatures = c.features;
    desc.sa.cbElements = c.cbElements;
    desc.sa.pvData = data.data();
    desc.sa.rgsabound[0] = {count, 0};
    SAFEARRAY* a = &desc.sa;
    const std::int32_t idx[1] = {0};
    void* cell = nullptr;
    BSTR s = nullptr;
    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayDestroy(a), E_INVALIDARG);
    EXPECT_EQ(SafeArrayCopy(a, &copy), E_INVALIDARG);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(SafeArrayGetElement(a, idx, &s), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPutElement(a, idx, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPtrOfIndex(a, idx, &cell), E_INVALIDARG);
    // Wrapping the descriptor in a VARIANT sends it through VariantClear, which must also refuse
    // it and leave parray unchanged.
    VARIANT v = MakeVariantArray(VT_BSTR, a);
    EXPECT_EQ(VariantClear(&v), E_INVALIDARG);
    EXPECT_EQ(v.parray, a);  // left as it was
    EXPECT_EQ(desc.sa.pvData, data.data());
  }
}

// Elements without a data block cannot be addressed; the descriptor itself
// may still be destroyed.
TEST(SafeArray, ElementsWithoutDataAreNotAddressed) {
  // pvData is null from value-initialization.
  SAFEARRAY desc{};
  desc.cDims = 1;
  desc.fFeatures = FADF_STATIC;
  desc.cbElements = sizeof(double);
  desc.rgsabound[0] = {3, 0};
  const std::int32_t idx[1] = {1};
  double v = 1.0;
  void* cell = nullptr;
  EXPECT_EQ(SafeArrayGetElement(&desc, idx, &v), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(&desc, idx, &v), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPtrOfIndex(&desc, idx, &cell), E_INVALIDARG);
  // A static descriptor with no block has nothing to free, so destroy succeeds.
  EXPECT_EQ(SafeArrayDestroy(&desc), S_OK);
}

}  // namespace
