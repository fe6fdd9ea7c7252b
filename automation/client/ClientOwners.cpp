/*
 * Turns failing results of interface calls into EOleException and owns the strings and safe arrays
 * a client receives. OleCheck prefers the description the object left in the thread's error
 * information, which it reads through an OleString's out() and converts with Utf8(). It falls back
 * to ResultText's fixed table when there is none. SafeArrayRef destroys its array on reset, on
 * move assignment and on destruction.
 */
#include "automation/client/ClientOwners.h"

#include <cstdio>

#include "platform/Unicode.h"

namespace qmx::client {
namespace {

struct KnownResult {
  std::uint32_t Code;
  const char* Text;
};

// The results a client meets from the runtime and the server.
constexpr KnownResult kKnownResults[] = {
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004005u, "Unspecified error"},
    {0x8007000Eu, "Not enough memory"},
    {0x80070057u, "The parameter is incorrect"},
    {0x80040154u, "Class not registered"},
    {0x800401F8u, "The server library could not be loaded"},
    {0x800401F9u, "The server library has no class object entry point"},
    {0x8001010Eu, "The object was called from a thread other than its own"},
};

}  // namespace

// A known code gives its text with the hex appended, e.g. "Not implemented (0x80004001)". Any
// other code gives "Automation error 0x" followed by eight uppercase hex digits.
std::string ResultText(HRESULT hr) {
  const auto code = static_cast<std::uint32_t>(hr);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%.8X", code);
  for (const KnownResult& k : kKnownResults) {
    if (k.Code == code) return std::string(k.Text) + " (0x" + hex + ")";
  }
  return std::string("Automation error 0x") + hex;
}

void OleCheck(HRESULT hr) {
  // Results with bit 31 clear are successes and return at once, so only failures pay for the
  // error-information lookup.
  if (hr >= 0) return;
  std::string message;
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over a reference, which is released once the description has been copied
  // into a std::string.
  if (GetErrorInfo(0, &info) == 0 && info != nullptr) {
    OleString description;
    if (info->GetDescription(description.out()) >= 0) message = description.Utf8();
    info->Release();
  }
  // An empty or unreadable description falls back to the code's own text.
  if (message.empty()) message = ResultText(hr);
  throw EOleException(hr, message);
}

OleString::OleString(std::u16string_view AText)
    : p_(SysAllocStringLen(AText.data(), static_cast<UINT>(AText.size()))) {}

OleString OleString::FromUtf8(std::string_view AText) {
  return OleString(Utf8ToUtf16(AText));
}

std::u16string_view OleString::view() const {
  if (p_ == nullptr) return {};
  return {p_, SysStringLen(p_)};
}

std::string OleString::Utf8() const {
  return Utf16ToUtf8(view());
}

SafeArrayRef& SafeArrayRef::operator=(SafeArrayRef&& o) noexcept {
  // On self-move the array is kept; without this check, reset would destroy it before it was taken
  // over.
  if (this != &o) {
    reset();
    p_ = o.p_;
    o.p_ = nullptr;
  }
  return *this;
}

void SafeArrayRef::reset() {
  if (p_ != nullptr) (void)SafeArrayDestroy(p_);
  p_ = nullptr;
}

std::size_t SafeArrayRef::Count() const {
  if (p_ == nullptr) return 0;
  std::size_t n = 1;
  // Dimensions are numbered from 1, and the count is the product of their extents: bounds 0..2 and
  // 1..4 give 3 x 4 = 12. A failed bound query returns 0, and any empty dimension makes the
  // product 0.
  for (UINT d = 1; d <= SafeArrayGetDim(p_); ++d) {
    LONG lo = 0;
    LONG hi = -1;
    if (SafeArrayGetLBound(p_, d, &lo) < 0 || SafeArrayGetUBound(p_, d, &hi) < 0) return 0;
    n *= hi >= lo ? static_cast<std::size_t>(hi - lo + 1) : 0u;
  }
  return n;
}

}  // namespace qmx::client
