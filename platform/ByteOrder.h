#pragma once
// Little-endian loads and stores at a byte offset of a span. Every wire and file
// format of the project goes through these: no struct is ever copied onto or off
// a buffer, so layout never depends on the compiler's packing or the host's
// byte order. Callers check the span's size at their border; the helpers assert
// it again in debug builds.

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qmx::le {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

inline std::uint8_t LoadU8(ConstBytes b, std::size_t off) {
  assert(off + 1 <= b.size());
  return b[off];
}

inline std::uint16_t LoadU16(ConstBytes b, std::size_t off) {
  assert(off + 2 <= b.size());
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

inline std::uint32_t LoadU32(ConstBytes b, std::size_t off) {
  assert(off + 4 <= b.size());
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

inline std::uint64_t LoadU64(ConstBytes b, std::size_t off) {
  return static_cast<std::uint64_t>(LoadU32(b, off)) |
         (static_cast<std::uint64_t>(LoadU32(b, off + 4)) << 32);
}

inline std::int16_t LoadI16(ConstBytes b, std::size_t off) {
  return static_cast<std::int16_t>(LoadU16(b, off));
}

inline std::int32_t LoadI32(ConstBytes b, std::size_t off) {
  return static_cast<std::int32_t>(LoadU32(b, off));
}

inline std::int64_t LoadI64(ConstBytes b, std::size_t off) {
  return static_cast<std::int64_t>(LoadU64(b, off));
}

inline float LoadF32(ConstBytes b, std::size_t off) { return std::bit_cast<float>(LoadU32(b, off)); }

inline double LoadF64(ConstBytes b, std::size_t off) {
  return std::bit_cast<double>(LoadU64(b, off));
}

inline void StoreU8(Bytes b, std::size_t off, std::uint8_t v) {
  assert(off + 1 <= b.size());
  b[off] = v;
}

inline void StoreU16(Bytes b, std::size_t off, std::uint16_t v) {
  assert(off + 2 <= b.size());
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void StoreU32(Bytes b, std::size_t off, std::uint32_t v) {
  assert(off + 4 <= b.size());
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
  b[off + 2] = static_cast<std::uint8_t>(v >> 16);
  b[off + 3] = static_cast<std::uint8_t>(v >> 24);
}

inline void StoreU64(Bytes b, std::size_t off, std::uint64_t v) {
  StoreU32(b, off, static_cast<std::uint32_t>(v));
  StoreU32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void StoreI16(Bytes b, std::size_t off, std::int16_t v) {
  StoreU16(b, off, static_cast<std::uint16_t>(v));
}

inline void StoreI32(Bytes b, std::size_t off, std::int32_t v) {
  StoreU32(b, off, static_cast<std::uint32_t>(v));
}

inline void StoreI64(Bytes b, std::size_t off, std::int64_t v) {
  StoreU64(b, off, static_cast<std::uint64_t>(v));
}

inline void StoreF32(Bytes b, std::size_t off, float v) {
  StoreU32(b, off, std::bit_cast<std::uint32_t>(v));
}

inline void StoreF64(Bytes b, std::size_t off, double v) {
  StoreU64(b, off, std::bit_cast<std::uint64_t>(v));
}

}  // namespace qmx::le
