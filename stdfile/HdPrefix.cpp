/*
 * Converts a TpHdPrefix to and from its 136 stored bytes, little-endian, at the hdprefix offsets,
 * and computes its checksum from the encoded form. Decode then encode gives back all 136 bytes, so
 * the checksum of a decoded header is the one computed from the file's own bytes.
 */
#include "stdfile/HdPrefix.h"

#include <algorithm>
#include <numeric>

#include "platform/ByteOrder.h"

namespace qmx {

HdPrefixBytes EncodeHdPrefix(const TpHdPrefix& AHdPrefix) {
  using namespace hdprefix;
  HdPrefixBytes b{};
  // The description is copied whole, its 0x1A mark and padding included, without being checked.
  std::copy(AHdPrefix.Descript.begin(), AHdPrefix.Descript.end(), b.begin() + kDescript);
  le::StoreU16(b, kClasse, AHdPrefix.Classe);
  le::StoreU16(b, kFType, AHdPrefix.FType);
  le::StoreU16(b, kVersion, AHdPrefix.Version);
  le::StoreU16(b, kDummyW, AHdPrefix.DummyW);
  le::StoreI32(b, kHdSize, AHdPrefix.HdSize);
  const TpDateTime& d = AHdPrefix.FiDateT;
  const std::uint16_t date[6] = {d.Year, d.Month, d.Day, d.Hour, d.Min, d.Sec};
  // The six date fields follow one another as u16 from offset 92, Year first and Sec last.
  for (std::size_t i = 0; i < 6; ++i) le::StoreU16(b, kFiDateT + 2 * i, date[i]);
  b[kNote] = AHdPrefix.sNote.Len;
  // All 30 note characters are written, including those past Len, so bytes behind the length
  // survive a round trip.
  for (std::size_t i = 0; i < NoteStr::Capacity; ++i) {
    b[kNote + 1 + i] = static_cast<std::uint8_t>(AHdPrefix.sNote.Chr[i]);
  }
  b[kCheckSum] = AHdPrefix.CheckSum;
  return b;
}

TpHdPrefix DecodeHdPrefix(std::span<const std::uint8_t, kHdPrefixSize> ABytes) {
  using namespace hdprefix;
  const le::ConstBytes b = ABytes;
  TpHdPrefix h;
  std::copy_n(b.begin() + kDescript, kDescriptSize, h.Descript.begin());
  h.Classe = le::LoadU16(b, kClasse);
  h.FType = le::LoadU16(b, kFType);
  h.Version = le::LoadU16(b, kVersion);
  h.DummyW = le::LoadU16(b, kDummyW);
  h.HdSize = le::LoadI32(b, kHdSize);
  h.FiDateT = TpDateTime{le::LoadU16(b, kFiDateT),     le::LoadU16(b, kFiDateT + 2),
                         le::LoadU16(b, kFiDateT + 4), le::LoadU16(b, kFiDateT + 6),
                         le::LoadU16(b, kFiDateT + 8), le::LoadU16(b, kFiDateT + 10)};
  // The length byte is kept as stored, even above 30, so that a file read and
  // saved again keeps its header byte for byte; ShortString never reads past 30.
  h.sNote.Len = b[kNote];
  for (std::size_t i = 0; i < NoteStr::Capacity; ++i) {
    h.sNote.Chr[i] = static_cast<char>(b[kNote + 1 + i]);
  }
  h.CheckSum = b[kCheckSum];
  return h;
}

std::uint8_t HdPrefixCheckSum(const TpHdPrefix& AHdPrefix) {
  const HdPrefixBytes b = EncodeHdPrefix(AHdPrefix);
  // Bytes 0..134 are summed, and the sum cannot overflow (at most 34425); for example, a sum of
  // 300 gives a checksum of 44.
  const unsigned sum = std::accumulate(b.begin(), b.begin() + hdprefix::kCheckSum, 0u);
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

}  // namespace qmx
