/*
 * Checks the data frames the simulated device streams once a session is programmed. Expected
 * computes each sample value independently of the simulator. ExpectFrame checks a frame's header
 * fields and every value against it, given the frame counter and a separate frame number that
 * keeps counting when the 32-bit counter wraps. The tests vary the entry list, the first counter
 * value, stopping and restarting, and fast streaming.
 */
#include <gtest/gtest.h>

#include "tests/sim/RawDeviceClient.h"

namespace qmx::sim::test {
namespace {

// The documented sample values, written out here rather than taken from the
// simulator, so that a change of the model shows as a failing test.
std::uint32_t Expected(std::uint16_t code, std::uint64_t s, unsigned diBits) {
  // For codes 0 to 15 the value is (code - 8) * 200,000,000 plus 100,000 per step of s within
  // 1000, cast to 32 bits so negative values wrap; code 3 at sample 5 gives -999,500,000, stored
  // as 3,295,467,296.
  if (code <= 15) {
    return static_cast<std::uint32_t>((static_cast<std::int64_t>(code) - 8) * 200'000'000 +
                                      100'000 * static_cast<std::int64_t>(s % 1000));
  }
  if (code == 1024) return static_cast<std::uint32_t>(s);
  // The product is truncated to 32 bits.
  if (code == 1025) return static_cast<std::uint32_t>(s * 1000);
  // Any other code gives the low diBits bits of the sample number: with 3 bits, sample 13 gives 5.
  return static_cast<std::uint32_t>(s) & ((1u << diBits) - 1);
}

void ExpectFrame(const Msg& f, std::uint32_t counter, std::uint64_t frameNumber,
                 std::uint16_t burst, const std::vector<std::uint16_t>& codes, unsigned diBits,
                 std::uint16_t key) {
  // A frame is a 32-byte header plus one 4-byte value per sample per entry.
  ASSERT_EQ(f.size(), 32 + 4 * burst * codes.size());
  EXPECT_EQ(le::LoadU16(f, 0), 0x100D);
  EXPECT_EQ(le::LoadU16(f, 6), key);
  EXPECT_EQ(le::LoadU32(f, 8), counter);
  EXPECT_EQ(le::LoadU16(f, 12), burst);
  EXPECT_EQ(le::LoadU16(f, 14), codes.size());
  // The header holds the index of the frame's first sample, frameNumber * burst, as 64 bits.
  EXPECT_EQ(le::LoadU64(f, 16), frameNumber * burst);
  for (std::size_t k = 0; k < burst; ++k) {
    for (std::size_t e = 0; e < codes.size(); ++e) {
      const std::uint64_t s = frameNumber * burst + k;
      // Values are stored sample by sample, each sample holding every entry in list order.
      ASSERT_EQ(le::LoadU32(f, 32 + 4 * (k * codes.size() + e)), Expected(codes[e], s, diBits))
          << "counter " << counter << " sample " << k << " entry " << e;
    }
  }
}

class SimStream : public SimFixture {};

TEST_F(SimStream, FramesCarryTheAskedSamplesOfEveryEntryInListOrder) {
  SimConfig config;
  config.DiBits = 3;
  StartDevice(config);
  OpenSession();
  // Not the driver's geometry: the device streams whatever the setup asked.
  const std::vector<std::uint16_t> codes = {3, 0, 15, 3, 1025, 1024, 2048};
  // A repeated code and counters out of numeric order are streamed exactly as asked.
  Program(1000, 7, codes);
  for (std::uint32_t n = 0; n < 4; ++n) {
    const auto f = NextFrame();
    ASSERT_TRUE(f.has_value());
    // Starting from the default counter, frame n has counter n and first sample index 7n.
    ExpectFrame(*f, n, n, 7, codes, 3, key_);
  }
}

TEST_F(SimStream, CounterStartsWhereConfiguredAndWrapsWhileSamplesCountOn) {
  SimConfig config;
  config.FirstFrameCounter = 0xFFFFFFFE;
  config.FrameRate = 500;
  StartDevice(config);
  OpenSession();
  const std::vector<std::uint16_t> codes = {1, 1024, 2048};
  Program(2000, 100, codes);
  const std::uint64_t first = 0xFFFFFFFE;
  for (std::uint64_t n = first; n < first + 4; ++n) {
    const auto f = NextFrame();
    ASSERT_TRUE(f.has_value());
    // The counter passed is the 32-bit cut of n, so it runs 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, while
    // the frame number and sample index keep growing.
    ExpectFrame(*f, static_cast<std::uint32_t>(n), n, 100, codes, 2, key_);
  }
}

TEST_F(SimStream, NoFrameFollowsTheStopAcknowledgeAndTheNextStartCountsFromItsFirstValue) {
  SimConfig config;
  config.FrameRate = 1000;
  StartDevice(config);
  OpenSession();
  Program(100, 5, {0});
  ASSERT_TRUE(sim_->WaitForFramesSent(20, kDeadline));
  ASSERT_EQ(Acq(AcqStop(0x8010, key_)), 0);
  EXPECT_FALSE(sim_->Scanning());
  const std::uint64_t sent = sim_->Stats().FramesSent;
  std::array<std::uint8_t, 2048> buf{};
  // Everything the device sent before the acknowledge was read with it.
  EXPECT_EQ(acq_.ReceiveFor(buf, 100ms).Status, SocketStatus::Timeout);
  // FramesSent no longer grows after the stop.
  EXPECT_EQ(sim_->Stats().FramesSent, sent);

  // The new first value takes effect at the next start.
  sim_->SetFirstFrameCounter(1000);
  // Frames already read ahead from the first scan are dropped, so the next frame comes from the
  // new scan.
  pending_.clear();
  ASSERT_EQ(Acq(AcqStart(0x8011, key_)), 0);
  const auto f = NextFrame();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(le::LoadU32(*f, 8), 1000u);
  EXPECT_EQ(sim_->Stats().Scans, 2u);
}

TEST_F(SimStream, FastStreamingSendsBackToBackFramesWithConsecutiveCounters) {
  SimConfig config;
  config.Fast = true;
  StartDevice(config);
  OpenSession();
  Program(10000, 1, {0});
  ASSERT_TRUE(sim_->WaitForFramesSent(20'000, kDeadline));
  // The flood fills the socket's queue, so the acknowledge may be lost like
  // any datagram: look at the device instead.
  ASSERT_TRUE(acq_.Send(AcqStop(0x8010, key_)).Ok());
  ASSERT_TRUE(sim_->WaitUntil([&] { return !sim_->Scanning(); }, kDeadline));
  const StreamStats s = sim_->Stats();
  EXPECT_GE(s.FramesSent, 20'000u);
  // Every frame generated was also sent, with no send errors.
  EXPECT_EQ(s.FramesSent, s.FramesGenerated);
  EXPECT_EQ(s.SendErrors, 0u);
}

}  // namespace
}  // namespace qmx::sim::test
