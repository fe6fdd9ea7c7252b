#pragma once
// Helpers of the item-file tests: a fresh directory per test, whole-file reads and
// writes, a builder of hand-made item streams and the two-pass table build.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "stdfile/BasFile.h"

namespace qmx::test {

using Registration = std::function<void(TBasFile&)>;

// A directory of its own under the test temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "qmx_stdfile_";
    if (info != nullptr) name += std::string(info->name()) + "_";
    name += std::to_string(rd()) + "_" + std::to_string(counter++);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    Dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::create_directories(Dir);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Dir, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(std::string_view AName) const { return (Dir / AName).string(); }
  const std::filesystem::path& Root() const { return Dir; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path Dir;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& APath, const std::vector<std::uint8_t>& ABytes) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(ABytes.data()),
            static_cast<std::streamsize>(ABytes.size()));
}

// Builds a stream byte by byte, little-endian.
struct StreamBytes {
  std::vector<std::uint8_t> b;
  StreamBytes& U8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  StreamBytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  StreamBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  StreamBytes& Raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  StreamBytes& Fill(std::size_t n, std::uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  StreamBytes& Append(const std::vector<std::uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

inline void BuildTable(TBasFile& AFile, const Registration& AReg) {
  AFile.FreeTab();
  AReg(AFile);
  AFile.GetTab(AFile.nTabVar);
  AReg(AFile);
}

// Writes a bare item stream (no header) to a new file; returns the layer's Status.
inline std::int16_t WriteStream(const std::string& APath, const Registration& AReg,
                                int ACacheSize = 0) {
  UniqueFile f(FileCreate(APath));
  EXPECT_TRUE(f);
  TBasFile layer(f.Get(), ACacheSize);
  BuildTable(layer, AReg);
  if (layer.WriteItems()) layer.FlushWrite();
  return layer.Status;
}

// Reads a bare item stream from the start of a file; returns the layer's Status.
inline std::int16_t ReadStream(const std::string& APath, const Registration& AReg) {
  UniqueFile f(FileOpen(APath, kFileOpenRead));
  EXPECT_TRUE(f);
  TBasFile layer(f.Get(), 0);
  BuildTable(layer, AReg);
  const bool ok = layer.ReadItems();
  EXPECT_EQ(ok, layer.Status == 0);
  return layer.Status;
}

// The first offset at which two byte strings differ, for readable failures.
inline std::string FirstDifference(const std::vector<std::uint8_t>& a,
                                   const std::vector<std::uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      return "first difference at offset " + std::to_string(i) + ": " + std::to_string(a[i]) +
             " vs " + std::to_string(b[i]);
    }
  }
  if (a.size() != b.size()) {
    return "sizes differ: " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  }
  return "equal";
}

}  // namespace qmx::test
