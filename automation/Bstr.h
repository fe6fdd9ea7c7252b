#pragma once
// Automation strings: BSTR and the runtime's functions that make and free
// them are the runtime's C header's (its layout is described there), named in
// namespace qmx here, with our owner and text conversions.

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/QmxAutomation.h"

namespace qmx {

using ::BSTR;
using ::OLECHAR;

inline constexpr std::uint32_t kBstrPrefixBytes = 4;

using ::SysAllocString;
using ::SysAllocStringByteLen;
using ::SysAllocStringLen;
using ::SysFreeString;
using ::SysReAllocString;
using ::SysReAllocStringLen;
using ::SysStringByteLen;
using ::SysStringLen;

// Ordinal comparison by UTF-16 code unit over the full lengths (embedded NULs
// count, null equals empty): negative, zero or positive.
std::int32_t BstrCompare(BSTR a, BSTR b);

// The text of a BSTR, NULs included; empty for null.
std::u16string_view BstrView(BSTR bstr);

// Owner of one BSTR for our own code: frees it on destruction.
class BstrPtr {
 public:
  BstrPtr() = default;
  explicit BstrPtr(BSTR owned) noexcept : p_(owned) {}
  BstrPtr(const BstrPtr&) = delete;
  BstrPtr& operator=(const BstrPtr&) = delete;
  BstrPtr(BstrPtr&& o) noexcept : p_(o.release()) {}
  BstrPtr& operator=(BstrPtr&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~BstrPtr() { SysFreeString(p_); }

  BSTR get() const noexcept { return p_; }
  // Hands the string over, e.g. to an out parameter.
  BSTR release() noexcept {
    BSTR p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(BSTR owned = nullptr) noexcept {
    if (owned == p_) return;
    SysFreeString(p_);
    p_ = owned;
  }
  // For a function that writes a new BSTR through a BSTR*: frees the current one first.
  BSTR* out() noexcept {
    reset();
    return &p_;
  }

  std::u16string_view view() const { return BstrView(p_); }
  std::uint32_t size() const { return SysStringLen(p_); }

 private:
  BSTR p_ = nullptr;
};

// These allocate a real (non-null) string, also for empty text; the result is
// null only when memory runs out.
BstrPtr BstrFromUtf16(std::u16string_view text);
BstrPtr BstrFromUtf8(std::string_view utf8);
// From the system's 8-bit code page (short strings of the device and setup).
BstrPtr BstrFromCodePage(std::string_view text);

std::u16string BstrToUtf16(BSTR bstr);
std::string BstrToUtf8(BSTR bstr);
// Characters the code page cannot hold become '?'.
std::string BstrToCodePage(BSTR bstr);

}  // namespace qmx
