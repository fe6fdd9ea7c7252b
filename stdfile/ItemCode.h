#pragma once
// The 16-bit item code of the item stream and what its bits say.
//
//   bits 15..12  type nibble (kItem...)
//   bit  11      a field: one element of a list
//   bit  10      a list descriptor (list codes only)
//   bits  9..0   the item's number

#include <array>
#include <cstdint>

namespace qmx {

inline constexpr std::uint16_t kItemEndMarker = 0x0FFF;
inline constexpr std::uint16_t kItemFieldBit = 0x0800;
inline constexpr std::uint16_t kItemListBit = 0x0400;
inline constexpr std::uint16_t kItemNumberMask = 0x03FF;
// The parent of a top-level list.
inline constexpr std::uint16_t kNoParentList = 0xFFFF;
// Lists nest at most this deep.
inline constexpr int kMaxListLevels = 10;
// A wide string is stored with at most this many UTF-16 code units.
inline constexpr std::size_t kMaxWideStrLen = 0x7FFF;

// Type nibbles.
enum : std::uint8_t {
  kItemRaw = 0x0,    // u16 length, then the bytes (fields: one size for all elements)
  kItemSize1 = 0x1,  // fixed size values, the variable's memory image
  kItemSize2 = 0x2,
  kItemSize4 = 0x3,
  kItemSize6 = 0x4,
  kItemSize8 = 0x5,
  kItemSize10 = 0x6,
  kItemShortStr = 0x8,  // length byte, then the 8-bit characters
  kItemWideStr = 0x9,   // u16 length, then UTF-16LE code units
  kItemPChar = 0xA,     // u16 length, then the 8-bit characters, no terminator
  kItemObject = 0xB,    // u32 length, then the object's own item stream
};

// Stored size of one value by type nibble; 0 for the types without a fixed size.
inline constexpr std::array<std::uint8_t, 16> kItemFixedSize = {0, 1, 2, 4, 6, 8, 10, 0,
                                                                0, 0, 0, 0, 0, 0, 0,  0};

constexpr std::uint8_t ItemType(std::uint16_t ACode) {
  return static_cast<std::uint8_t>(ACode >> 12);
}
constexpr bool IsFieldCode(std::uint16_t ACode) {
  return (ACode & kItemFieldBit) != 0;
}
constexpr bool IsListCode(std::uint16_t ACode) {
  return (ACode & kItemListBit) != 0;
}
constexpr bool IsFixedSizeType(std::uint8_t AType) {
  return AType >= kItemSize1 && AType <= kItemSize10;
}
constexpr int ItemNumber(std::uint16_t ACode) {
  return ACode & kItemNumberMask;
}

}  // namespace qmx
