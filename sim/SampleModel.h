#pragma once
// The simulated device's signals: every value it streams is a fixed function of
// the entry's channel code and the absolute sample number, so a test can assert
// exactly what the driver must deliver.
//
// The absolute sample number of sample k of a frame is F x nBurstFrame + k,
// where F is the frame's number counted on in 64 bits from the scan's first
// counter value (the 32-bit counter on the wire is F modulo 2^32). A driver that
// extends the counter correctly therefore numbers samples exactly as the device.
//
//   A/D channel c (code c, 0..15):  (c - 8) x 200,000,000 + 100,000 x (s mod 1000)
//       a sawtooth of period 1000 samples and 0.05 of full scale (1,966,080,000)
//       on a level that tells the channel: -1.6e9 for channel index 0 up to
//       1.4e9 for index 15.
//   counter j (code 1024 + j):      s x step(j) modulo 2^32, step 1 for counter 1
//       (code 1024) and 1000 for counter 2 (code 1025), sent as its 32 bits.
//   DI port (code 2048):            s modulo 2^nBitsDi (the low nBitsDi bits of s).
//
// An entry repeated in the channel list repeats its channel's values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/SimProtocol.h"

namespace qmx::sim {

enum class EntryKind : std::uint8_t { Ad, Counter, Di };

// The kind of a device channel code; none for a code the device does not have.
std::optional<EntryKind> KindOfCode(std::uint16_t code);

inline constexpr std::int64_t kAdLevelStep = 200'000'000;
inline constexpr std::int64_t kAdRampStep = 100'000;
inline constexpr std::uint64_t kAdRampPeriod = 1000;
inline constexpr std::array<std::uint32_t, 2> kCounterStep = {1, 1000};

// channel: A/D channel index 0..15 (the device code).
std::int32_t AdValue(unsigned channel, std::uint64_t sample);
// counter: 0 or 1 (code - 1024).
std::int32_t CounterValue(unsigned counter, std::uint64_t sample);
std::uint32_t DiWord(std::uint64_t sample, unsigned diBits);
// The 32 bits the device sends for an entry with this code; 0 for an unknown code.
std::uint32_t EntryValue(std::uint16_t code, std::uint64_t sample, unsigned diBits);

// Fills the sample area of frames for one channel list, without allocating: the
// per-entry work is prepared once per scan.
class SampleWriter {
 public:
  // codes: the setup's channel list; every code must be known and
  // codes.size() x burst must not exceed wire::kMaxFrameValues (the caller
  // validated the setup). Returns false otherwise and writes nothing later.
  bool Configure(std::span<const std::uint16_t> codes, std::uint16_t burst, unsigned diBits);

  std::size_t ValuesPerFrame() const { return entries_ * burst_; }
  std::size_t BytesPerFrame() const { return 4 * ValuesPerFrame(); }

  // Writes burst samples starting at absolute sample `first` into `out`, which
  // holds at least BytesPerFrame() bytes.
  void Fill(std::span<std::uint8_t> out, std::uint64_t first) const;

 private:
  struct Entry {
    EntryKind Kind = EntryKind::Ad;
    std::uint32_t Param = 0;  // A/D level (as 32 bits), counter step, or DI mask
  };
  std::array<Entry, wire::kMaxFrameValues> entry_{};
  std::size_t entries_ = 0;
  std::size_t burst_ = 0;
};

}  // namespace qmx::sim
