/*
 * Checks the automation variant layer on its own: the 24-byte tagged layout, the makers, and how
 * VariantClear, VariantCopy and VariantChangeType treat owned values, references, unknown tags and
 * locked arrays. Owned strings and arrays are handed over with release(), so the variant, usually
 * wrapped in ScopedVariant, is what frees them. Conversions are driven by a table of inputs,
 * targets and expected HRESULTs.
 */
#include "automation/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace qmx;

// Clears on scope exit so that a failing expectation does not leak.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  // Takes over init bit for bit, copying neither its string nor its array, so the caller must not
  // also clear init.
  explicit ScopedVariant(const VARIANT& init) : v(init) {}
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ~ScopedVariant() { (void)VariantClear(&v); }
};

TEST(Variant, LayoutIsTagReservedWordsAndSixteenByteValue) {
  // The tag and three reserved 16-bit words fill the first 8 bytes, and every value member
  // overlays the next 16, giving 24 bytes in all.
  static_assert(sizeof(VARIANT) == 24);
  static_assert(offsetof(VARIANT, vt) == 0 && offsetof(VARIANT, wReserved1) == 2 &&
                offsetof(VARIANT, wReserved2) == 4 && offsetof(VARIANT, wReserved3) == 6);
  static_assert(offsetof(VARIANT, iVal) == 8 && offsetof(VARIANT, lVal) == 8 &&
                offsetof(VARIANT, dblVal) == 8 && offsetof(VARIANT, boolVal) == 8 &&
                offsetof(VARIANT, bstrVal) == 8 && offsetof(VARIANT, parray) == 8 &&
                offsetof(VARIANT, byref) == 8 && offsetof(VARIANT, brecVal) == 8);
  const VARIANT v = MakeVariantR8(1.0);
  std::uint16_t tag = 0;
  // Raw bytes rather than members: the tag must sit in bytes 0-1 and the double in bytes 8-15.
  std::memcpy(&tag, &v, 2);
  EXPECT_EQ(tag, VT_R8);
  double d = 0;
  std::memcpy(&d, reinterpret_cast<const unsigned char*>(&v) + 8, 8);
  EXPECT_EQ(d, 1.0);
}

TEST(Variant, MakersSetTagAndValue) {
  EXPECT_EQ(MakeVariantI2(-7).vt, VT_I2);
  EXPECT_EQ(MakeVariantI2(-7).iVal, -7);
  EXPECT_EQ(MakeVariantI4(70000).lVal, 70000);
  EXPECT_EQ(MakeVariantR4(0.5f).fltVal, 0.5f);
  EXPECT_EQ(MakeVariantBool(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(MakeVariantBool(false).boolVal, VARIANT_FALSE);
  double target = 0;
  const VARIANT r = MakeVariantByRef(VT_R8, &target);
  EXPECT_EQ(r.vt, VT_R8 | VT_BYREF);
  EXPECT_EQ(r.pdblVal, &target);
  const VARIANT a = MakeVariantArray(VT_R8, nullptr);
  EXPECT_EQ(a.vt, VT_R8 | VT_ARRAY);
}

TEST(Variant, ClearFreesOwnedValuesButNotReferences) {
  // release() hands the string to the variant, so the clear is its only free, and it leaves the
  // tag VT_EMPTY.
  VARIANT s = MakeVariantBstr(BstrFromUtf8("owned").release());
  EXPECT_EQ(VariantClear(&s), S_OK);
  EXPECT_EQ(s.vt, VT_EMPTY);

  VARIANT a = MakeVariantArray(VT_BSTR, SafeArrayCreateVector(VT_BSTR, 0, 3));
  BstrPtr x = BstrFromUtf8("x");
  const std::int32_t i = 0;
  // The array variant owns the array and what it holds, while x stays owned by its BstrPtr.
  ASSERT_EQ(SafeArrayPutElement(a.parray, &i, x.get()), S_OK);
  EXPECT_EQ(VariantClear(&a), S_OK);

  BstrPtr borrowed = BstrFromUtf8("theirs");
  BSTR slot = borrowed.get();
  // The variant points at slot, which borrows a string still owned by borrowed, so clearing a
  // VT_BYREF variant must not free its target.
  VARIANT ref = MakeVariantByRef(VT_BSTR, &slot);
  EXPECT_EQ(VariantClear(&ref), S_OK);
  EXPECT_EQ(borrowed.view(), u"theirs");  // still alive

  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, ClearRefusesUnknownTypesAndLockedArrays) {
  VARIANT v;
  VariantInit(&v);
  // These are interface pointers, a nested variant, VT_I4 with an unknown high bit, and an
  // out-of-range value; each is refused with vt left as it was.
  for (const VARTYPE bad : {VARTYPE{VT_UNKNOWN}, VARTYPE{VT_DISPATCH}, VARTYPE{VT_VARIANT},
                            VARTYPE{0x1000 | VT_I4}, VARTYPE{999}}) {
    v.vt = bad;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << bad;
    EXPECT_EQ(v.vt, bad);
  }
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
  VARIANT a = MakeVariantArray(VT_I4, psa);
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  // A locked array is neither destroyed nor detached: parray still points at it, so the clear
  // after the unlock frees it.
  EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(a.parray, psa);
  ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(VariantClear(&a), S_OK);
}

TEST(Variant, CopyDuplicatesStringsAndArraysAndClearsTheTarget) {
  // Three code units with an embedded zero, so the copy must follow the stored length and not stop
  // at the zero.
  ScopedVariant src(MakeVariantBstr(BstrFromUtf16(std::u16string(u"a\0b", 3)).release()));
  ScopedVariant dst(MakeVariantBstr(BstrFromUtf8("old").release()));
  // dst held a string of its own; the copy clears the target first, then gives it a fresh string
  // that is not shared with src.
  ASSERT_EQ(VariantCopy(&dst.v, &src.v), S_OK);  // "old" is freed
  EXPECT_EQ(dst.v.vt, VT_BSTR);
  EXPECT_NE(dst.v.bstrVal, src.v.bstrVal);
  EXPECT_EQ(BstrView(dst.v.bstrVal), std::u16string_view(u"a\0b", 3));

  ScopedVariant arr(MakeVariantArray(VT_R8, SafeArrayCreateVector(VT_R8, 0, 4)));
  ScopedVariant arrCopy;
  ASSERT_EQ(VariantCopy(&arrCopy.v, &arr.v), S_OK);
  EXPECT_EQ(arrCopy.v.vt, VT_ARRAY | VT_R8);
  EXPECT_NE(arrCopy.v.parray, arr.v.parray);
  EXPECT_EQ(SafeArrayExtent(arrCopy.v.parray, 1), 4u);

  std::int32_t target = 5;
  const VARIANT ref = MakeVariantByRef(VT_I4, &target);
  ScopedVariant refCopy;
  ASSERT_EQ(VariantCopy(&refCopy.v, &ref), S_OK);
  EXPECT_EQ(refCopy.v.plVal, &target);

  // A self-copy must not clear the source first, or the string would be freed before it is read.
  EXPECT_EQ(VariantCopy(&src.v, &src.v), S_OK);  // self-copy leaves it intact
  EXPECT_EQ(BstrView(src.v.bstrVal).size(), 3u);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_UNKNOWN;
  EXPECT_EQ(VariantCopy(&dst.v, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(nullptr, &src.v), E_INVALIDARG);
}

TEST(Variant, ChangeTypeConvertsNumbersWithOverflowChecks) {
  struct Case {
    VARIANT in;
    VARTYPE to;
    HRESULT hr;
    double want;  // read back as a double
  };
  // Integers fail when out of range. Reals round half to even before the range check, so 2.5 gives
  // 2, 3.5 gives 4, and 32767.5 becomes 32768, which overflows I2. NaN counts as an overflow. True
  // becomes -1, and any nonzero number becomes true, which reads back as -1.
  const Case cases[] = {
      {MakeVariantI4(300), VT_I2, S_OK, 300},
      {MakeVariantI4(40000), VT_I2, DISP_E_OVERFLOW, 0},
      {MakeVariantI4(-1), VT_UI2, DISP_E_OVERFLOW, 0},
      {MakeVariantI4(65535), VT_UI2, S_OK, 65535},
      {MakeVariantI4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
      {MakeVariantR8(2.5), VT_I4, S_OK, 2},  // half to even
      {MakeVariantR8(3.5), VT_I4, S_OK, 4},
      {MakeVariantR8(-2.5), VT_I2, S_OK, -2},
      {MakeVariantR8(2.4999), VT_I2, S_OK, 2},
      {MakeVariantR8(32767.4), VT_I2, S_OK, 32767},
      {MakeVariantR8(32767.5), VT_I2, DISP_E_OVERFLOW, 0},
      {MakeVariantR8(2147483648.0), VT_I4, DISP_E_OVERFLOW, 0},
      {MakeVariantR8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, 0},
      {MakeVariantR8(std::nan("")), VT_I4, DISP_E_OVERFLOW, 0},
      {MakeVariantR8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
      {MakeVariantR8(0.25), VT_R4, S_OK, 0.25},
      {MakeVariantI2(-3), VT_R8, S_OK, -3},
      {MakeVariantBool(true), VT_I4, S_OK, -1},
      {MakeVariantR8(0.1), VT_BOOL, S_OK, -1},
      {MakeVariantI4(0), VT_BOOL, S_OK, 0},
      {VARIANT{}, VT_I4, S_OK, 0},  // empty reads as 0
  };
  for (const auto& c : cases) {
    ScopedVariant out;
    // A non-empty sentinel shows on failure that nothing was written to the target, not even a
    // clear.
    out.v = MakeVariantI4(123);
    const HRESULT hr = VariantChangeType(&out.v, &c.in, 0, c.to);
    ASSERT_EQ(hr, c.hr) << "from " << c.in.vt << " to " << c.to << " want " << c.want;
    if (FAILED(hr)) {
      EXPECT_EQ(out.v.lVal, 123);  // untouched
      continue;
    }
    ScopedVariant asDouble;
    // Each result is read back through a second conversion to VT_R8, so a single double serves as
    // want for every row.
    ASSERT_EQ(VariantChangeType(&asDouble.v, &out.v, 0, VT_R8), S_OK);
    EXPECT_EQ(out.v.vt, c.to);
    EXPECT_EQ(asDouble.v.dblVal, c.want) << "from " << c.in.vt << " to " << c.to;
  }
}

TEST(Variant, ChangeTypeFollowsReferencesAndWorksInPlace) {
  std::int16_t i2 = -5;
  const VARIANT ref = MakeVariantByRef(VT_I2, &i2);
  ScopedVariant out;
  ASSERT_EQ(VariantChangeType(&out.v, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(out.v.dblVal, -5.0);

  VARIANT inner = MakeVariantI4(9);
  // A VT_VARIANT reference reaches the I4 inside inner, which then converts to I2.
  const VARIANT viaVariant = MakeVariantByRef(VT_VARIANT, &inner);
  ASSERT_EQ(VariantChangeType(&out.v, &viaVariant, 0, VT_I2), S_OK);
  EXPECT_EQ(out.v.iVal, 9);

  ASSERT_EQ(VariantChangeType(&out.v, &out.v, 0, VT_UI4), S_OK);
  EXPECT_EQ(out.v.vt, VT_UI4);
  EXPECT_EQ(out.v.ulVal, 9u);
}

TEST(Variant, ChangeTypeHandlesStringsOnlyAsStrings) {
  ScopedVariant s(MakeVariantBstr(BstrFromUtf8("12").release()));
  ScopedVariant out;
  // Strings are not parsed: they convert only to VT_BSTR, and then as a fresh copy.
  EXPECT_EQ(VariantChangeType(&out.v, &s.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out.v, &s.v, 0, VT_BSTR), S_OK);
  EXPECT_NE(out.v.bstrVal, s.v.bstrVal);
  EXPECT_EQ(BstrView(out.v.bstrVal), u"12");
  ASSERT_EQ(VariantChangeType(&s.v, &s.v, 0, VT_BSTR), S_OK);  // in place, no leak
  EXPECT_EQ(BstrView(s.v.bstrVal), u"12");

  const VARIANT empty{};
  // VT_EMPTY becomes an allocated zero-length string, not a null BSTR.
  ASSERT_EQ(VariantChangeType(&out.v, &empty, 0, VT_BSTR), S_OK);
  EXPECT_NE(out.v.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(out.v.bstrVal), 0u);

  const VARIANT number = MakeVariantI4(1);
  // Numbers are not formatted into text, and VT_NULL does not read as zero the way VT_EMPTY does.
  EXPECT_EQ(VariantChangeType(&out.v, &number, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  VARIANT null{};
  null.vt = VT_NULL;
  EXPECT_EQ(VariantChangeType(&out.v, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

}  // namespace
