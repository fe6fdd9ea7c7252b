#pragma once
// The `Samples` attribute's block, format string "qmx4800.block.1": rows of one
// device's stream as one DevEncoded value, little-endian throughout.
//
//   offset  size  field
//        0     8  first sample number (uint64): the number of rows this device
//                 pushed before this block since Start; consecutive blocks
//                 follow on without a gap, so a subscriber proves it missed
//                 nothing from these numbers alone
//        8     4  rows (uint32), at least 1
//       12     2  value signals per row (uint16): A/D signals, then counters
//       14     2  DI words per row (uint16): 0 or 1
//       16        rows x value signals float64, row by row, in SampleFormat
//          then   rows x DI words uint32, row by row
//
// A block holds at most kMaxBlockBytes, so a synchronous read of the last
// block fits omniORB's default largest message (2 MB) in any client; a push
// period with more rows is pushed as several blocks in order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qmx::tango {

inline constexpr char kBlockFormat[] = "qmx4800.block.1";
inline constexpr std::size_t kBlockHeaderBytes = 16;
inline constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 20;

// Rows that fit one block (at least 1).
std::size_t BlockRowLimit(std::size_t AValueSignals, std::size_t ADiWords);

// Encodes ARows rows: AValues holds ARows x AValueSignals values and ADi
// ARows x ADiWords words, both row by row.
std::vector<std::uint8_t> EncodeBlock(std::uint64_t AFirst, std::size_t ARows,
                                      std::size_t AValueSignals, std::size_t ADiWords,
                                      std::span<const double> AValues,
                                      std::span<const std::uint32_t> ADi);

}  // namespace qmx::tango
