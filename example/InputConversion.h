#pragma once
// The two conversions of the output fields: a real number written with the
// user's decimal separator ("Write AO") and a 32-bit integer ("Write DO").
// Both refuse anything else whole, rather than read a prefix: "1.5" is not
// the integer 1, "5abc" is not 5.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qmx::window {

// Optional blanks, a sign, digits with at most one decimal separator and an
// exponent (e or E), optional blanks.
std::optional<double> TextToReal(std::u16string_view AText, char16_t ADecimalSeparator);

// Optional blanks, a sign, then decimal digits (within -2147483648 ..
// 2147483647) or hexadecimal digits after "$" or "0x" (up to 32 bits, taken
// as their bit pattern), optional blanks.
std::optional<std::int32_t> TextToInteger(std::u16string_view AText);

}  // namespace qmx::window
