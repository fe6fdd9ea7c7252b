/*
 * Formats a GUID in the upper-case braced form that ParseGuid reads back: IID_IDispatch becomes
 * "{00020400-0000-0000-C000-000000000046}".
 */
#include "automation/Guid.h"

namespace qmx {

namespace {

void PutHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xFu];
}

}  // namespace

std::string FormatGuid(const GUID& g) {
  std::string s;
  s.reserve(kGuidTextLength);
  s += '{';
  PutHex(s, g.Data1, 8);
  s += '-';
  PutHex(s, g.Data2, 4);
  s += '-';
  PutHex(s, g.Data3, 4);
  s += '-';
  for (std::size_t i = 0; i < 8; ++i) {
    // Splits Data4 into a group of 4 digits and one of 12.
    if (i == 2) s += '-';
    PutHex(s, g.Data4[i], 2);
  }
  s += '}';
  return s;
}

}  // namespace qmx
