#pragma once
// Automation strings. A BSTR points at UTF-16 text that is preceded by a 4-byte
// byte length and followed by a 2-byte NUL:
//
//   [u32 byte length][text ...][0x0000]
//                     ^ the BSTR
//
// The length, not the NUL, ends the text, so a BSTR may hold NULs. A null BSTR
// is a valid empty string everywhere a length is asked for. Strings handed
// across the interface are allocated and freed only through these functions;
// callers from C or ctypes free an out string with SysFreeString.

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/Export.h"

namespace qmx {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

inline constexpr std::uint32_t kBstrPrefixBytes = 4;

// The runtime's string functions (exported under these names).
extern "C" {

// Null when psz is null or memory runs out.
QMX_AUTOMATION_API BSTR SysAllocString(const OLECHAR* psz);
// len characters; psz null gives a string of len NULs.
QMX_AUTOMATION_API BSTR SysAllocStringLen(const OLECHAR* psz, std::uint32_t len);
// len bytes (possibly odd), for strings that carry bytes; psz null gives zeros.
QMX_AUTOMATION_API BSTR SysAllocStringByteLen(const char* psz, std::uint32_t len);
QMX_AUTOMATION_API void SysFreeString(BSTR bstr);

QMX_AUTOMATION_API std::uint32_t SysStringLen(BSTR bstr);
QMX_AUTOMATION_API std::uint32_t SysStringByteLen(BSTR bstr);

// Replace *pbstr by a new string; 1 on success. On failure (pbstr null or no
// memory) 0 is returned and *pbstr is kept. psz may point into *pbstr.
QMX_AUTOMATION_API std::int32_t SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
// As above with len characters; psz null keeps the first characters of the old
// string (as far as they reach) and fills the rest with NULs.
QMX_AUTOMATION_API std::int32_t SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz,
                                                    std::uint32_t len);

}  // extern "C"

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
