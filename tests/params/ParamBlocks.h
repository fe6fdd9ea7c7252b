#pragma once
// Test helpers for parameter lists: a builder of descriptor and block lists cell by
// cell, cell readers, and a byte arena for local variables at any (odd) offset, as
// they sit in the packed records the handler is bound to.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/WkmpRecords.h"
#include "platform/ByteOrder.h"

namespace qmx::test {

constexpr std::uint16_t Sel(std::uint16_t count, std::uint16_t first) {
  return static_cast<std::uint16_t>((count << 9) | first);
}

inline std::uint16_t CellLo(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, cell * 4);
}
inline std::uint16_t CellHi(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, cell * 4 + 2);
}
inline std::uint32_t CellU32(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU32(d, cell * 4);
}
// The characters of a text value of `size` bytes starting at `cell`.
inline std::string CellText(const TpWKMP_ParamDesc& d, std::size_t cell, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(d.data() + cell * 4), size);
}

class BlockList {
 public:
  BlockList& Head(std::uint16_t number, std::uint16_t type) { return Pair(number, type); }
  BlockList& Selector(std::uint16_t i, std::uint16_t j) { return Pair(i, j); }
  BlockList& U32(std::uint32_t v) {
    le::StoreU32(d_, Next(), v);
    return *this;
  }
  BlockList& F32(float v) {
    le::StoreF32(d_, Next(), v);
    return *this;
  }
  // ceil(size / 4) cells: the characters cut to size, padded with zero bytes.
  BlockList& Text(std::string_view s, std::size_t size) {
    const std::size_t cells = (size + 3) / 4;
    const std::size_t n = std::min(s.size(), size);
    std::memcpy(d_.data() + cell_ * 4, s.data(), n);
    cell_ += cells;
    return *this;
  }
  BlockList& Skip(std::size_t cells) {
    cell_ += cells;
    return *this;
  }

  const TpWKMP_ParamDesc& List() const { return d_; }
  std::size_t Cells() const { return cell_; }

 private:
  std::size_t Next() { return 4 * cell_++; }
  BlockList& Pair(std::uint16_t lo, std::uint16_t hi) {
    le::StoreU16(d_, cell_ * 4, lo);
    le::StoreU16(d_, cell_ * 4 + 2, hi);
    ++cell_;
    return *this;
  }

  TpWKMP_ParamDesc d_{};
  std::size_t cell_ = 0;
};

// Local variables at chosen byte offsets, read and written by value.
class Arena {
 public:
  void* At(std::size_t off) { return mem_.data() + off; }

  template <typename T>
  T Get(std::size_t off) const {
    T v{};
    std::memcpy(&v, mem_.data() + off, sizeof(T));
    return v;
  }
  template <typename T>
  void Put(std::size_t off, T v) {
    std::memcpy(mem_.data() + off, &v, sizeof(T));
  }
  // A short string: length byte, then the characters.
  void PutText(std::size_t off, std::string_view s) {
    mem_[off] = static_cast<std::uint8_t>(s.size());
    std::memcpy(mem_.data() + off + 1, s.data(), s.size());
  }
  std::string GetText(std::size_t off) const {
    return std::string(reinterpret_cast<const char*>(mem_.data() + off + 1), mem_[off]);
  }
  std::uint8_t Byte(std::size_t off) const { return mem_[off]; }
  void Fill(std::uint8_t b) { mem_.fill(b); }

 private:
  alignas(8) std::array<std::uint8_t, 4096> mem_{};
};

}  // namespace qmx::test
