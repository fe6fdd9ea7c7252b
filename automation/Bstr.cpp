#include "automation/Bstr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qmx {

namespace {

// Room for the prefix, the text rounded up to whole characters, and the NUL.
constexpr std::uint32_t kMaxByteLen =
    std::numeric_limits<std::uint32_t>::max() - kBstrPrefixBytes - 4;

unsigned char* BlockOf(BSTR bstr) {
  return reinterpret_cast<unsigned char*>(bstr) - kBstrPrefixBytes;
}

// A new string of byteLen bytes, all zero, or null.
BSTR AllocateBytes(std::uint32_t byteLen) {
  if (byteLen > kMaxByteLen) return nullptr;
  const std::size_t textBytes = (static_cast<std::size_t>(byteLen) + 1) & ~std::size_t{1};
  auto* block = static_cast<unsigned char*>(std::calloc(kBstrPrefixBytes + textBytes + 2, 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &byteLen, sizeof byteLen);
  return reinterpret_cast<BSTR>(block + kBstrPrefixBytes);
}

std::size_t CharCount(const OLECHAR* psz) {
  std::size_t n = 0;
  while (psz[n] != 0) ++n;
  return n;
}

bool CharsToBytes(std::size_t chars, std::uint32_t& bytes) {
  if (chars > kMaxByteLen / 2) return false;
  bytes = static_cast<std::uint32_t>(chars * 2);
  return true;
}

}  // namespace

}  // namespace qmx

// The runtime's C functions, declared by its C header: defined at global scope,
// so that each definition is that declaration's, exported with C linkage and
// the signature clients compile (one that strayed from it would be a new C++
// function, leaving the C name unexported).
using namespace qmx;

BSTR SysAllocString(const OLECHAR* psz) noexcept {
  if (psz == nullptr) return nullptr;
  std::uint32_t bytes = 0;
  if (!CharsToBytes(CharCount(psz), bytes)) return nullptr;
  return SysAllocStringByteLen(reinterpret_cast<const char*>(psz), bytes);
}

BSTR SysAllocStringLen(const OLECHAR* psz, std::uint32_t len) noexcept {
  std::uint32_t bytes = 0;
  if (!CharsToBytes(len, bytes)) return nullptr;
  return SysAllocStringByteLen(reinterpret_cast<const char*>(psz), bytes);
}

BSTR SysAllocStringByteLen(const char* psz, std::uint32_t len) noexcept {
  BSTR b = AllocateBytes(len);
  if (b != nullptr && psz != nullptr && len > 0) std::memcpy(b, psz, len);
  return b;
}

void SysFreeString(BSTR bstr) noexcept {
  if (bstr != nullptr) std::free(BlockOf(bstr));
}

std::uint32_t SysStringByteLen(BSTR bstr) noexcept {
  if (bstr == nullptr) return 0;
  std::uint32_t n = 0;
  std::memcpy(&n, BlockOf(bstr), sizeof n);
  return n;
}

std::uint32_t SysStringLen(BSTR bstr) noexcept {
  return SysStringByteLen(bstr) / 2;
}

std::int32_t SysReAllocString(BSTR* pbstr, const OLECHAR* psz) noexcept {
  if (pbstr == nullptr) return 0;
  if (psz == nullptr) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return 1;
  }
  std::uint32_t bytes = 0;
  if (!CharsToBytes(CharCount(psz), bytes)) return 0;
  return SysReAllocStringLen(pbstr, psz, bytes / 2);
}

std::int32_t SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, std::uint32_t len) noexcept {
  if (pbstr == nullptr) return 0;
  // Copy before the old string goes: psz may point into it.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (fresh == nullptr) return 0;
  if (psz == nullptr && *pbstr != nullptr) {
    const std::uint32_t keep = std::min(len, SysStringLen(*pbstr));
    std::memcpy(fresh, *pbstr, static_cast<std::size_t>(keep) * 2);
  }
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return 1;
}
