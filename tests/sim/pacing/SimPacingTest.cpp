// The device paces frames on an absolute schedule: over two seconds the frame
// count stays within 5 % of the programmed rate. This is the one timing check
// of the simulator's suite; the tolerance is wide enough for a loaded
// two-core machine, since late frames are sent at once to catch up.

#include <gtest/gtest.h>

#include "tests/sim/RawDeviceClient.h"

namespace qmx::sim::test {
namespace {

struct PacingCase {
  const char* Name;
  float Frequency;
  std::uint16_t Burst;
  std::vector<std::uint16_t> Codes;
  double FrameRate;  // 0: the programmed one
  double Expected;   // frames per second
};

class SimPacing : public SimFixture, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(SimPacing, FramesPerSecondOverTwoSecondsMatchTheRate) {
  const PacingCase& c = GetParam();
  SimConfig config;
  config.FrameRate = c.FrameRate;
  StartDevice(config);
  OpenSession();
  Program(c.Frequency, c.Burst, c.Codes);

  const auto first = NextFrame();
  ASSERT_TRUE(first.has_value());
  const auto t1 = std::chrono::steady_clock::now();
  const auto end = t1 + 2s;
  const std::uint32_t c1 = le::LoadU32(*first, 8);
  std::uint32_t last = c1;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto f = Await(acq_, 0x100D, left);
    if (!f) break;
    if (std::chrono::steady_clock::now() <= end) last = le::LoadU32(*f, 8);
  }
  // Counted by counter, so a frame lost on the way changes nothing.
  const double perSecond = (last - c1) / 2.0;
  EXPECT_NEAR(perSecond, c.Expected, 0.05 * c.Expected) << "frames " << c1 << " .. " << last;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SimPacing,
    ::testing::Values(
        // The driver's usual geometry: about 50 ms of samples per frame.
        PacingCase{"Driver1kHz3Entries", 1000, 50, {0, 1, 2}, 0, 20},
        // 20 entries at 10 kHz: 18 samples per frame, 555.6 frames/s.
        PacingCase{"Entries20At10kHz",
                   10000,
                   18,
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1024, 1025, 2048, 2048},
                   0,
                   10000.0 / 18},
        // A fixed frame rate, whatever the programming.
        PacingCase{"FrameRate1000", 100, 5, {0}, 1000, 1000}),
    [](const ::testing::TestParamInfo<PacingCase>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace qmx::sim::test
