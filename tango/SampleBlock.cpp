/*
 * Encodes rows of one device's stream into the little-endian block described in SampleBlock.h, and
 * works out how many rows fit one block so that a push period's rows can be split across several
 * blocks. BlockRowLimit sizes a row as 8 bytes per value signal plus 4 per DI word. EncodeBlock
 * checks the spans and the header field widths, writes the 16-byte header, then writes all values
 * and then all DI words, each row by row.
 */
#include "tango/SampleBlock.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "platform/ByteOrder.h"

namespace qmx::tango {

std::size_t BlockRowLimit(std::size_t AValueSignals, std::size_t ADiWords) {
  // Example: 3 value signals and 1 DI word give a 28-byte row, and (1,048,576 - 16) / 28 = 37,448
  // rows per block.
  const std::size_t row = AValueSignals * 8 + ADiWords * 4;
  // A row of zero bytes would divide by zero; one row keeps the at-least-1 rule.
  if (row == 0) return 1;
  // The max keeps one row per block even when a single row is wider than the space left after the
  // header.
  return std::max<std::size_t>(1, (kMaxBlockBytes - kBlockHeaderBytes) / row);
}

std::vector<std::uint8_t> EncodeBlock(std::uint64_t AFirst, std::size_t ARows,
                                      std::size_t AValueSignals, std::size_t ADiWords,
                                      std::span<const double> AValues,
                                      std::span<const std::uint32_t> ADi) {
  // Extra elements in either span are ignored. Counts too wide for the header's uint16 and uint32
  // fields are refused before anything is allocated.
  if (AValues.size() < ARows * AValueSignals || ADi.size() < ARows * ADiWords ||
      AValueSignals > UINT16_MAX || ADiWords > UINT16_MAX || ARows > UINT32_MAX) {
    throw std::length_error("sample block: rows and signals do not match the data");
  }
  const std::size_t nValues = ARows * AValueSignals;
  const std::size_t nWords = ARows * ADiWords;
  // Example: 2 rows of 3 values and 1 word give 16 + 48 + 8 = 72 bytes.
  std::vector<std::uint8_t> block(kBlockHeaderBytes + nValues * 8 + nWords * 4);
  const le::Bytes b(block);
  le::StoreU64(b, 0, AFirst);
  le::StoreU32(b, 8, static_cast<std::uint32_t>(ARows));
  le::StoreU16(b, 12, static_cast<std::uint16_t>(AValueSignals));
  le::StoreU16(b, 14, static_cast<std::uint16_t>(ADiWords));
  std::size_t off = kBlockHeaderBytes;
  if constexpr (std::endian::native == std::endian::little) {
    // The host's own layout is the block's: one copy per array (at the top
    // rate a block holds 130,000 values, ten blocks a second).
    std::memcpy(block.data() + off, AValues.data(), nValues * 8);
    off += nValues * 8;
    std::memcpy(block.data() + off, ADi.data(), nWords * 4);
    off += nWords * 4;
  } else {
    for (std::size_t i = 0; i < nValues; ++i, off += 8) le::StoreF64(b, off, AValues[i]);
    for (std::size_t i = 0; i < nWords; ++i, off += 4) le::StoreU32(b, off, ADi[i]);
  }
  return block;
}

}  // namespace qmx::tango
