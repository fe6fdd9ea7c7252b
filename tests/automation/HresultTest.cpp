/*
 * Tests the numeric values of HRESULT codes and the VARIANT_BOOL conversions. Each table row pairs
 * a code with its 32-bit unsigned pattern. The loop checks that pattern, checks that FAILED
 * follows the top bit, and checks that SUCCEEDED and FAILED never agree. VARIANT_BOOL is two
 * bytes, true is all ones, and any nonzero value reads as true.
 */
#include "automation/Hresult.h"
#include "automation/VariantBool.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace qmx;

// The documented values, written as the unsigned hex a client sees; a typo in
// one of them would hand a client the wrong error.
TEST(Hresult, CodesHaveTheirDocumentedValues) {
  struct Case {
    HRESULT code;
    std::uint32_t value;
  };
  const Case cases[] = {
      {S_OK, 0x00000000u},
      {S_FALSE, 0x00000001u},
      {E_UNEXPECTED, 0x8000FFFFu},
      {E_NOTIMPL, 0x80004001u},
      {E_NOINTERFACE, 0x80004002u},
      {E_POINTER, 0x80004003u},
      {E_FAIL, 0x80004005u},
      {E_OUTOFMEMORY, 0x8007000Eu},
      {E_INVALIDARG, 0x80070057u},
      {CLASS_E_NOAGGREGATION, 0x80040110u},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111u},
      {DISP_E_MEMBERNOTFOUND, 0x80020003u},
      {DISP_E_PARAMNOTFOUND, 0x80020004u},
      {DISP_E_TYPEMISMATCH, 0x80020005u},
      {DISP_E_UNKNOWNNAME, 0x80020006u},
      {DISP_E_BADVARTYPE, 0x80020008u},
      {DISP_E_EXCEPTION, 0x80020009u},
      {DISP_E_OVERFLOW, 0x8002000Au},
      {DISP_E_BADINDEX, 0x8002000Bu},
      {DISP_E_ARRAYISLOCKED, 0x8002000Du},
      {DISP_E_BADPARAMCOUNT, 0x8002000Eu},
  };
  for (const auto& c : cases) {
    // The cast compares bit patterns, whatever the signedness of HRESULT.
    EXPECT_EQ(static_cast<std::uint32_t>(c.code), c.value) << std::hex << c.value;
    // The top bit alone decides failure, so S_FALSE, which is 1, is still a success.
    EXPECT_EQ(FAILED(c.code), (c.value & 0x80000000u) != 0) << std::hex << c.value;
    EXPECT_NE(SUCCEEDED(c.code), FAILED(c.code));
  }
  // A static_assert requires SUCCEEDED and FAILED to be usable in constant expressions.
  static_assert(sizeof(HRESULT) == 4 && SUCCEEDED(S_FALSE) && FAILED(E_UNEXPECTED));
}

TEST(VariantBool, TrueHasAllBitsSetAndAnyNonZeroReadsTrue) {
  static_assert(sizeof(VARIANT_BOOL) == 2);
  // The cast to 16-bit unsigned makes all ones read as 0xFFFF instead of -1.
  EXPECT_EQ(static_cast<std::uint16_t>(ToVariantBool(true)), 0xFFFFu);
  EXPECT_EQ(ToVariantBool(false), 0);
  EXPECT_TRUE(FromVariantBool(VARIANT_TRUE));
  // 1 is not VARIANT_TRUE but still reads as true.
  EXPECT_TRUE(FromVariantBool(1));
  EXPECT_FALSE(FromVariantBool(VARIANT_FALSE));
}

}  // namespace
