#pragma once
// TpHdPrefix: the 136-byte header at the start of a standard file, which
// identifies the file (a description readable as text, class, type, format
// version, date, note) and carries a checksum of its own bytes.
//
// Stored layout, little-endian:
//     0  80  Descript   up to 79 8-bit characters, 0x1A, zero bytes
//    80   2  Classe
//    82   2  FType
//    84   2  Version
//    86   2  DummyW     reserved
//    88   4  HdSize
//    92  12  FiDateT    Year, Month, Day, Hour, Min, Sec (local time)
//   104  31  sNote      length byte and 30 characters
//   135   1  CheckSum   sum of bytes 0..134 modulo 256

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ShortString.h"

namespace qmx {

inline constexpr std::size_t kHdPrefixSize = 136;

namespace hdprefix {
inline constexpr std::size_t kDescript = 0;
inline constexpr std::size_t kDescriptSize = 80;
inline constexpr std::size_t kClasse = 80;
inline constexpr std::size_t kFType = 82;
inline constexpr std::size_t kVersion = 84;
inline constexpr std::size_t kDummyW = 86;
inline constexpr std::size_t kHdSize = 88;
inline constexpr std::size_t kFiDateT = 92;  // six u16
inline constexpr std::size_t kNote = 104;
inline constexpr std::size_t kCheckSum = 135;
}  // namespace hdprefix

// The description's end mark, so that a text viewer stops after it.
inline constexpr std::uint8_t kDescriptEnd = 0x1A;
inline constexpr std::size_t kMaxDescriptLen = hdprefix::kDescriptSize - 1;

struct TpDateTime {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Min = 0;
  std::uint16_t Sec = 0;
  friend bool operator==(const TpDateTime&, const TpDateTime&) = default;
};

using NoteStr = ShortString<30>;

struct TpHdPrefix {
  std::array<std::uint8_t, hdprefix::kDescriptSize> Descript{};
  std::uint16_t Classe = 0;
  std::uint16_t FType = 0;
  std::uint16_t Version = 0;
  std::uint16_t DummyW = 0;
  std::int32_t HdSize = 0;
  TpDateTime FiDateT;
  NoteStr sNote;  // bytes behind the length are kept as they are, stored or not
  std::uint8_t CheckSum = 0;
};

using HdPrefixBytes = std::array<std::uint8_t, kHdPrefixSize>;

HdPrefixBytes EncodeHdPrefix(const TpHdPrefix& AHdPrefix);
TpHdPrefix DecodeHdPrefix(std::span<const std::uint8_t, kHdPrefixSize> ABytes);

// The sum of the stored bytes before CheckSum, modulo 256.
std::uint8_t HdPrefixCheckSum(const TpHdPrefix& AHdPrefix);

}  // namespace qmx
