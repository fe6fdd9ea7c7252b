#pragma once
// The system's short string: a length byte followed by room for N 8-bit
// characters (N + 1 bytes, alignment 1), as held inside the device parameter set
// and the setup record. Characters are in the 8-bit code page (Windows-1252);
// converting to and from automation strings is the code page's business.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qmx {

template <std::size_t N>
struct ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 characters");

  std::uint8_t Len = 0;
  std::array<char, N> Chr{};

  static constexpr std::size_t Capacity = N;

  ShortString() = default;
  // Texts longer than N are cut to N, as every store of a short string does.
  ShortString(std::string_view s) { Assign(s); }  // NOLINT(google-explicit-constructor)

  void Assign(std::string_view s) {
    const std::size_t n = std::min(s.size(), N);
    std::copy_n(s.data(), n, Chr.data());
    std::fill(Chr.begin() + static_cast<std::ptrdiff_t>(n), Chr.end(), '\0');
    Len = static_cast<std::uint8_t>(n);
  }

  // A damaged length byte (above N) reads as N characters, never past the array.
  std::size_t size() const { return std::min<std::size_t>(Len, N); }
  std::string_view view() const { return {Chr.data(), size()}; }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
};

static_assert(sizeof(ShortString<20>) == 21 && alignof(ShortString<20>) == 1);
static_assert(sizeof(ShortString<24>) == 25);

}  // namespace qmx
