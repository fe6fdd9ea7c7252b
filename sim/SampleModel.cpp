/*
 * Computes the value the simulated device streams for each channel code and absolute sample
 * number, and packs those values into frames. KindOfCode sorts a code into A/D, counter or DI.
 * AdValue, CounterValue, DiWord and EntryValue compute one value at a time.
 * SampleWriter::Configure works out each entry's level, step or mask once, so that Fill needs only
 * an add, a multiply or a mask per value. Both paths give the same 32 bits for a given code and
 * sample.
 */
#include "sim/SampleModel.h"

#include "platform/ByteOrder.h"

namespace qmx::sim {
namespace {

// Sets the low diBits bits, so 2 gives 3 and 0 gives 0. From 32 up the mask is all ones, because
// shifting a 32-bit one by 32 is undefined.
std::uint32_t DiMask(unsigned diBits) {
  return diBits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << diBits) - 1;
}

// Channel 0 sits at -1,600,000,000 and channel 15 at 1,400,000,000. The widest ramp adds
// 99,900,000, so every A/D value fits in 32 signed bits.
std::int64_t AdLevel(unsigned channel) {
  return (static_cast<std::int64_t>(channel) - 8) * kAdLevelStep;
}

}  // namespace

std::optional<EntryKind> KindOfCode(std::uint16_t code) {
  if (code <= wire::kCodeLastAd) return EntryKind::Ad;
  if (code >= wire::kCodeFirstCounter && code <= wire::kCodeLastCounter) return EntryKind::Counter;
  if (code == wire::kCodeDi) return EntryKind::Di;
  return std::nullopt;
}

std::int32_t AdValue(unsigned channel, std::uint64_t sample) {
  const auto ramp = static_cast<std::int64_t>(sample % kAdRampPeriod) * kAdRampStep;
  return static_cast<std::int32_t>(AdLevel(channel) + ramp);
}

// The multiply is done in 32 bits, so the product wraps modulo 2^32: sample 5,000,000 with step
// 1000 gives 705,032,704. kCounterStep.at throws std::out_of_range for an index above 1.
std::int32_t CounterValue(unsigned counter, std::uint64_t sample) {
  const auto low = static_cast<std::uint32_t>(sample);
  return static_cast<std::int32_t>(low * kCounterStep.at(counter));
}

std::uint32_t DiWord(std::uint64_t sample, unsigned diBits) {
  return static_cast<std::uint32_t>(sample) & DiMask(diBits);
}

std::uint32_t EntryValue(std::uint16_t code, std::uint64_t sample, unsigned diBits) {
  const auto kind = KindOfCode(code);
  if (!kind) return 0;
  switch (*kind) {
    case EntryKind::Ad:
      return static_cast<std::uint32_t>(AdValue(code - wire::kCodeFirstAd, sample));
    case EntryKind::Counter:
      return static_cast<std::uint32_t>(CounterValue(code - wire::kCodeFirstCounter, sample));
    case EntryKind::Di:
      return DiWord(sample, diBits);
  }
  return 0;
}

bool SampleWriter::Configure(std::span<const std::uint16_t> codes, std::uint16_t burst,
                             unsigned diBits) {
  // These are cleared first, so after a refused setup ValuesPerFrame is 0 and Fill writes nothing.
  entries_ = 0;
  burst_ = 0;
  // Since burst is at least 1, this bound also keeps codes.size() within entry_.
  if (codes.empty() || burst == 0 || codes.size() * burst > wire::kMaxFrameValues) return false;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const auto kind = KindOfCode(codes[i]);
    if (!kind) return false;
    Entry& e = entry_[i];
    e.Kind = *kind;
    switch (*kind) {
      case EntryKind::Ad:
        e.Param = static_cast<std::uint32_t>(AdLevel(codes[i] - wire::kCodeFirstAd));
        break;
      case EntryKind::Counter:
        e.Param = kCounterStep.at(codes[i] - wire::kCodeFirstCounter);
        break;
      case EntryKind::Di:
        e.Param = DiMask(diBits);
        break;
    }
  }
  entries_ = codes.size();
  burst_ = burst;
  return true;
}

void SampleWriter::Fill(std::span<std::uint8_t> out, std::uint64_t first) const {
  // The ramp phase and the low 32 bits of the sample number are shared by all
  // entries of a sample, so each value costs one add or multiply: this loop
  // bounds the device's top frame rate.
  auto phase = static_cast<std::uint32_t>(first % kAdRampPeriod);
  auto low = static_cast<std::uint32_t>(first);
  std::size_t off = 0;
  for (std::size_t k = 0; k < burst_; ++k) {
    const std::uint32_t ramp = phase * static_cast<std::uint32_t>(kAdRampStep);
    for (std::size_t i = 0; i < entries_; ++i) {
      const Entry& e = entry_[i];
      std::uint32_t v;
      switch (e.Kind) {
        case EntryKind::Ad:
          v = e.Param + ramp;  // two's complement: level + ramp modulo 2^32
          break;
        case EntryKind::Counter:
          v = low * e.Param;
          break;
        default:
          v = low & e.Param;
          break;
      }
      le::StoreU32(out, off, v);
      off += 4;
    }
    // low and phase step exactly as the low 32 bits of the sample and sample % kAdRampPeriod do.
    // For example, channel 0's level bits 2,694,967,296 at phase 3 give 2,695,267,296, which reads
    // as -1,599,700,000.
    ++low;
    if (++phase == kAdRampPeriod) phase = 0;
  }
}

}  // namespace qmx::sim
