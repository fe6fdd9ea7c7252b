#include "automation/Bstr.h"

#include <limits>

#include "platform/CodePage.h"
#include "platform/Unicode.h"

// Our C++ conveniences over the runtime's string functions; they live in every
// user of the runtime, not in the runtime, whose exports stay plain C.

namespace qmx {

std::int32_t BstrCompare(BSTR a, BSTR b) {
  const int c = BstrView(a).compare(BstrView(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::u16string_view BstrView(BSTR bstr) {
  if (bstr == nullptr) return {};
  return {bstr, SysStringLen(bstr)};
}

BstrPtr BstrFromUtf16(std::u16string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return BstrPtr{};
  return BstrPtr{SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()))};
}

BstrPtr BstrFromUtf8(std::string_view utf8) {
  return BstrFromUtf16(Utf8ToUtf16(utf8));
}

BstrPtr BstrFromCodePage(std::string_view text) {
  return BstrFromUtf16(CodePageToUtf16(text));
}

std::u16string BstrToUtf16(BSTR bstr) {
  return std::u16string(BstrView(bstr));
}

std::string BstrToUtf8(BSTR bstr) {
  return Utf16ToUtf8(BstrView(bstr));
}

std::string BstrToCodePage(BSTR bstr) {
  return Utf16ToCodePage(BstrView(bstr));
}

}  // namespace qmx
