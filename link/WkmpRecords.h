#pragma once
// WKMP buffers are plain byte arrays; fields are read and written at their named
// offsets with the little-endian helpers of platform/ByteOrder.h.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qmx {

namespace wkmp {
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kDataSize = 1468;
inline constexpr std::size_t kMsgSize = kHeaderSize + kDataSize;  // 1476
inline constexpr std::size_t kCellSize = 4;
inline constexpr std::size_t kParamDescCells = 365;
inline constexpr std::size_t kParamDescSize = kParamDescCells * kCellSize;  // 1460
}  // namespace wkmp

// Any message or reply: 8-byte header and 1468-byte body.
using TpWKMP_BufMsg = std::array<std::uint8_t, wkmp::kMsgSize>;
// 365 cells of 4 bytes: a descriptor list or a list of parameter blocks.
using TpWKMP_ParamDesc = std::array<std::uint8_t, wkmp::kParamDescSize>;

}  // namespace qmx
