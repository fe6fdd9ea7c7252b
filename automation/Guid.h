#pragma once
// Our helpers for the 128-bit identifiers of classes, interfaces and type
// libraries. GUID itself, its layout and text form are the runtime's C
// header's; the comparison, parsing and formatting here are C++ conveniences.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/QmxAutomation.h"

// In the namespace of GUID itself, so that any code comparing two of them
// (tests included) finds it.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

namespace qmx {

using ::CLSID;
using ::GUID;
using ::IID;

inline bool IsEqualGUID(const GUID* a, const GUID* b) {
  return a != nullptr && b != nullptr && *a == *b;
}

inline constexpr std::size_t kGuidTextLength = 38;  // braces and hyphens included

namespace detail {

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads n hex digits at text[pos]; false on any other character.
constexpr bool ReadHex(std::string_view text, std::size_t pos, std::size_t n, std::uint32_t& out) {
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

}  // namespace detail

// Accepts exactly the registry form (either letter case); anything else is
// rejected rather than half-read, so a typo in a constant cannot pass.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
  if (text.size() != kGuidTextLength || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  GUID g{};
  std::uint32_t v = 0;
  if (!detail::ReadHex(text, 1, 8, v)) return std::nullopt;
  g.Data1 = v;
  if (!detail::ReadHex(text, 10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!detail::ReadHex(text, 15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<std::uint16_t>(v);
  constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (std::size_t i = 0; i < 8; ++i) {
    if (!detail::ReadHex(text, kBytePos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  return g;
}

// For identifiers written in the source: a malformed literal fails to compile.
consteval GUID GuidLiteral(std::string_view text) {
  const std::optional<GUID> g = ParseGuid(text);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// Upper-case registry form, 38 characters.
std::string FormatGuid(const GUID& g);

}  // namespace qmx
