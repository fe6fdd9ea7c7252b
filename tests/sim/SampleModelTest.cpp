/*
 * Pins the simulator's sample model: the value each channel code gives for a sample number, and
 * which codes are valid and of which kind. It also checks that SampleWriter packs frames with
 * exactly those values, sample by sample and entry by entry, and refuses configurations no frame
 * can hold.
 */
#include "sim/SampleModel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ByteOrder.h"

namespace qmx::sim {
namespace {

constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

TEST(SampleModel, DocumentedValues) {
  // These analog values fit -1.6e9, plus 2e8 per channel, plus 1e5 per step of the sample number
  // modulo 1000. For example, channel 3 at 2^40 + 7 has remainder 783, giving -1.6e9 + 6e8 +
  // 7.83e7.
  EXPECT_EQ(AdValue(0, 0), -1'600'000'000);
  EXPECT_EQ(AdValue(0, 1), -1'599'900'000);
  EXPECT_EQ(AdValue(8, 1000), 0);
  EXPECT_EQ(AdValue(15, 999), 1'499'900'000);
  EXPECT_EQ(AdValue(3, (std::uint64_t{1} << 40) + 7), -921'700'000);  // 2^40 + 7 = ...783

  // Counters are the sample number's low 32 bits read as signed; code 1025 multiplies by 1000
  // first.
  EXPECT_EQ(CounterValue(0, 3), 3);
  EXPECT_EQ(CounterValue(1, 3), 3000);
  EXPECT_EQ(CounterValue(0, k2To32 + 5), 5);
  EXPECT_EQ(CounterValue(0, 0x80000000u), INT32_MIN);
  EXPECT_EQ(CounterValue(1, 0x80000000u), 0);  // 1000 x 2^31 is 500 x 2^32

  // The digital word keeps as many low bits of the sample number as the last argument says: 13 is
  // binary 1101, so two bits give 1.
  EXPECT_EQ(DiWord(13, 2), 1u);
  EXPECT_EQ(DiWord(13, 0), 0u);
  EXPECT_EQ(DiWord(0xFFFFFFFFFFull, 8), 0xFFu);
  EXPECT_EQ(DiWord(k2To32 + 9, 32), 9u);

  EXPECT_EQ(EntryValue(5, 42, 2), static_cast<std::uint32_t>(AdValue(5, 42)));
  EXPECT_EQ(EntryValue(1025, 42, 2), 42'000u);
  EXPECT_EQ(EntryValue(2048, 42, 2), 2u);
  EXPECT_EQ(EntryValue(16, 42, 2), 0u);  // no such channel
}

TEST(SampleModel, ChannelCodesAndTheirKinds) {
  EXPECT_EQ(KindOfCode(0), EntryKind::Ad);
  EXPECT_EQ(KindOfCode(15), EntryKind::Ad);
  EXPECT_EQ(KindOfCode(16), std::nullopt);
  EXPECT_EQ(KindOfCode(1023), std::nullopt);
  EXPECT_EQ(KindOfCode(1024), EntryKind::Counter);
  EXPECT_EQ(KindOfCode(1025), EntryKind::Counter);
  EXPECT_EQ(KindOfCode(1026), std::nullopt);
  EXPECT_EQ(KindOfCode(2048), EntryKind::Di);
  EXPECT_EQ(KindOfCode(2049), std::nullopt);
}

TEST(SampleModel, WriterFillsFramesExactlyAsTheValueFunctions) {
  // Across the ramp's wrap (s mod 1000) and the 32-bit wrap of the sample number.
  const std::vector<std::uint16_t> codes = {7, 0, 7, 1024, 1025, 2048};
  SampleWriter w;
  ASSERT_TRUE(w.Configure(codes, 9, 3));
  EXPECT_EQ(w.BytesPerFrame(), 4u * 6 * 9);
  // Nine-sample frames starting at 995 cross the ramp's wrap, at 2^32 - 4 the 32-bit wrap, and the
  // last start crosses the ramp's wrap far above 32 bits.
  for (const std::uint64_t first :
       {std::uint64_t{0}, std::uint64_t{995}, k2To32 - 4, k2To32 * 360 + 998}) {
    SCOPED_TRACE(first);
    std::array<std::uint8_t, 1444> out{};
    w.Fill(out, first);
    for (std::size_t k = 0; k < 9; ++k) {
      for (std::size_t e = 0; e < codes.size(); ++e) {
        EXPECT_EQ(le::LoadU32(out, 4 * (k * codes.size() + e)), EntryValue(codes[e], first + k, 3))
            << "sample " << k << " entry " << e;
      }
    }
  }
}

TEST(SampleModel, WriterRefusesWhatNoFrameCanCarry) {
  SampleWriter w;
  EXPECT_FALSE(w.Configure({}, 1, 2));
  const std::vector<std::uint16_t> one = {0};
  EXPECT_FALSE(w.Configure(one, 0, 2));
  // 361 four-byte values (1444 bytes) fit in a frame; 362 do not.
  EXPECT_TRUE(w.Configure(one, 361, 2));
  EXPECT_FALSE(w.Configure(one, 362, 2));
  const std::vector<std::uint16_t> unknown = {0, 99};
  EXPECT_FALSE(w.Configure(unknown, 1, 2));
}

}  // namespace
}  // namespace qmx::sim
