#include "platform/ByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace {

using namespace qmx::le;

TEST(ByteOrder, StoresLowByteFirst) {
  std::array<std::uint8_t, 16> b{};
  StoreU16(b, 0, 0x1234);
  StoreU32(b, 2, 0xA1B2C3D4u);
  StoreI16(b, 6, -2);
  StoreF32(b, 8, 1.0f);
  const std::array<std::uint8_t, 12> want{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1,
                                          0xFE, 0xFF, 0x00, 0x00, 0x80, 0x3F};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(b[i], want[i]) << "offset " << i;
}

TEST(ByteOrder, LoadsWhatWasStored) {
  std::array<std::uint8_t, 16> b{};
  StoreI32(b, 1, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(LoadI32(b, 1), std::numeric_limits<std::int32_t>::min());
  StoreF64(b, 5, -1234.5);
  EXPECT_EQ(LoadF64(b, 5), -1234.5);
  StoreI16(b, 13, -32768);
  EXPECT_EQ(LoadI16(b, 13), -32768);
  EXPECT_EQ(LoadU16(b, 13), 0x8000);
}

}  // namespace
