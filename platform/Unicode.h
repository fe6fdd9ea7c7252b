#pragma once
// UTF-8 and UTF-16 transcoding for our own texts. Malformed input (a lone
// surrogate, a truncated or overlong UTF-8 sequence) becomes U+FFFD, one per
// maximal ill-formed part, so a damaged text never stops a conversion.

#include <cstddef>
#include <string>
#include <string_view>

namespace qmx {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at text[pos] (pos below the size) and advances pos
// past it.
char32_t NextCodePoint(std::u16string_view text, std::size_t& pos);
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);

void AppendUtf8(std::string& out, char32_t cp);
void AppendUtf16(std::u16string& out, char32_t cp);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace qmx
