#pragma once
// The system's 8-bit code page, Windows-1252: the character set of every short
// string in the device parameters and the setup record.
//
// Bytes 0x00-0x7F and 0xA0-0xFF are the Unicode code points of the same value;
// 0x80-0x9F carry the code page's own characters (0x80 is the euro sign). Five
// bytes of that range have no character: 0x81, 0x8D, 0x8F, 0x90 and 0x9D. They
// map to the C1 control code points of the same value (U+0081 ...) and back,
// as the platform's own conversion does, so every one of the 256 byte values
// survives a trip through an automation string unchanged; a device name that
// happens to hold such a byte is not rewritten when a client writes it back.
//
// A character the code page cannot hold becomes '?', one per character (a
// character outside the basic plane is one '?', not two). There is no best-fit
// substitution: 'Ā' is '?', not 'A'.

#include <cstdint>
#include <string>
#include <string_view>

namespace qmx {

inline constexpr char kCodePageDefaultChar = '?';

char16_t CodePageToUnicode(std::uint8_t byte);

// '?' (0x3F) for a code point without a byte in the code page.
std::uint8_t UnicodeToCodePage(char32_t cp);

std::u16string CodePageToUtf16(std::string_view text);
std::string Utf16ToCodePage(std::u16string_view text);

std::string CodePageToUtf8(std::string_view text);
std::string Utf8ToCodePage(std::string_view utf8);

}  // namespace qmx
