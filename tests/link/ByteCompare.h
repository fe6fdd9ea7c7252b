#pragma once
// Golden-byte comparison for message tests: names the first offset at which the
// bytes differ, so a wrong field is found without a hex dump by hand.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::test {

inline ::testing::AssertionResult BytesEqual(std::span<const std::uint8_t> got,
                                             std::span<const std::uint8_t> want) {
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "first difference at offset %zu: got 0x%02X, want 0x%02X", i,
                    got[i], want[i]);
      return ::testing::AssertionFailure() << text;
    }
  }
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "sizes differ: got " << got.size() << " bytes, want "
                                         << want.size() << " (equal up to offset " << n << ")";
  }
  return ::testing::AssertionSuccess();
}

// "0C 00 01 00" -> {0x0C, 0x00, 0x01, 0x00}; blanks separate bytes.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    ADD_FAILURE() << "bad hex digit '" << c << "'";
    return 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {
      ADD_FAILURE() << "odd hex digit count in \"" << text << "\"";
      break;
    }
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    i += 2;
  }
  return out;
}

// A message image of `size` zero bytes with the given hex runs placed at their offsets.
struct Run {
  std::size_t Offset;
  std::string_view Bytes;
};
inline std::vector<std::uint8_t> Image(std::size_t size, std::initializer_list<Run> runs) {
  std::vector<std::uint8_t> out(size, 0);
  for (const Run& run : runs) {
    const auto bytes = Hex(run.Bytes);
    if (run.Offset + bytes.size() > size) {
      ADD_FAILURE() << "run at " << run.Offset << " does not fit " << size << " bytes";
      continue;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(run.Offset));
  }
  return out;
}

}  // namespace qmx::test
