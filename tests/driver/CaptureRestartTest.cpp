// Captures stopped and started again faster than the connection thread's pass,
// against the simulated device at several rates and frame sizes: every row
// handed out is the device's waveform at its own sample number, and rows never
// go back in time. And the count of a capture at the top of the interface's
// 32-bit range.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/driver/AcqTestSupport.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace qmx::acqtest;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;

class CaptureRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

constexpr std::uint16_t kCounter1 = 1024;  // sends its sample number: the row names itself

// The device codes of a sample row (A/D entries, then counters), from the maps.
std::vector<std::uint16_t> RowCodes(TVornDriverPeer& p) {
  std::vector<std::uint16_t> codes;
  for (int k = 0; k < p.FICM_AiCount(); ++k) {
    codes.push_back(static_cast<std::uint16_t>(p.MapSnAi()[std::size_t(k)] - 1));
  }
  for (int k = 0; k < p.FICM_CtrCount(); ++k) {
    codes.push_back(static_cast<std::uint16_t>(1023 + p.MapSnCtr()[std::size_t(k)]));
  }
  return codes;
}

struct Scan {
  const char* Name;
  std::uint16_t Mode;
  double Fs;
  double FrameRate;  // the device's pacing; 0: as programmed
  std::vector<IcmEntry> Icm;
  int Burst;
};

// Checks the rows of one GetSamplesEx (format 1: A/D volts, counters as counts).
struct RowChecker {
  std::vector<std::uint16_t> Codes;
  int Burst = 1;
  std::int64_t Previous = -1;  // sample number of the last row handed out
  std::int64_t Rows = 0;
  int Wrong = 0;

  void Check(const double* values, const std::uint32_t* words, std::int32_t n, int nd) {
    const auto ns = Codes.size();
    std::size_t counter = ns;
    for (std::size_t i = 0; i < ns; ++i) {
      if (Codes[i] == kCounter1) counter = i;
    }
    for (std::int32_t k = 0; k < n; ++k) {
      const double* row = values + std::size_t(k) * ns;
      const auto s = static_cast<std::int64_t>(
          static_cast<std::uint32_t>(static_cast<std::int32_t>(row[counter])));
      const auto fail = [&](const std::string& what) {
        if (++Wrong <= 5) {
          ADD_FAILURE() << "row " << Rows << " (sample " << s << ", after " << Previous
                        << "): " << what;
        }
      };
      if (s <= Previous) fail("goes back in time");
      if (s != Previous + 1 && s % Burst != 0) fail("a capture that starts inside a frame");
      for (std::size_t i = 0; i < ns; ++i) {
        const bool isAi = Codes[i] < 1024;
        const double want = Converted(RawValue(Codes[i], s), isAi, qmx::sfVoltsOrCounts);
        if (row[i] != want) {
          fail("signal " + std::to_string(i) + " is not the waveform");
        }
      }
      for (int j = 0; j < nd; ++j) {
        if (words[std::size_t(k) * std::size_t(nd) + std::size_t(j)] !=
            static_cast<std::uint32_t>(RawValue(2048, s))) {
          fail("DI word is not the waveform");
        }
      }
      Previous = s;
      ++Rows;
    }
  }
};

// The client stops and starts captures in a tight loop, with pauses of none,
// a yield, 1 ms and 3 ms (all shorter than the connection thread's 10 ms pass),
// reading after each start. At these rates frames go by during most pauses.
TEST_F(CaptureRestart, StopAndStartInATightLoopHandOutOnlyTheWaveform) {
  const Scan scans[] = {
      {"one sample per frame at 2 kHz", 2, 2000, 0, {{0, 1}, {1, 1}, {2, 1}}, 1},
      {"50 samples per frame, 1000 frames/s", 3, 1000, 1000, {{1, 1}}, 50},
      {"72 samples per frame", 3, 2000, 500, {{0, 3}, {1, 1}, {0, 16}, {1, 2}, {2, 1}}, 72},
      {"every channel, 18 samples per frame", 1, 500, 1000, {}, 18},
  };
  for (const Scan& scan : scans) {
    SCOPED_TRACE(scan.Name);
    qmx::sim::SimConfig config;
    config.FrameRate = scan.FrameRate;
    auto device = StartDevice(config);
    TVornDriver d;
    TVornDriverPeer p(d);
    ASSERT_TRUE(Connect(d, *device));
    for (const IcmEntry& e : scan.Icm) ASSERT_TRUE(Insert(d, e.Type, e.Channel));
    ASSERT_TRUE(Program(d, scan.Mode, scan.Fs).Ok);
    ASSERT_EQ(p.UdpThread()->Acq.geometry().nBurstFrame, scan.Burst);
    const int ns = p.nSignals();
    const int nd = p.FICM_DiCount();
    RowChecker check{RowCodes(p), scan.Burst};
    const qmx::TStreamCounters before = d.StreamCounters();

    constexpr std::uint32_t kChunk = 2000;
    ClientArray values = ClientArray::Vector(qmx::VT_R8, static_cast<std::uint32_t>(ns) * kChunk);
    ClientArray words =
        ClientArray::Vector(qmx::VT_UI4, static_cast<std::uint32_t>(std::max(nd, 1)) * kChunk);
    const auto read = [&] {
      std::uint16_t status = 77;
      std::int32_t nSamples = 0, iLast = 0, got = 0;
      VARIANT_BOOL ok = 0;
      ASSERT_EQ(d.GetSamplesEx(&status, qmx::sfVoltsOrCounts, &nSamples, &iLast, &got, values.ref(),
                               words.ref(), &ok),
                qmx::S_OK);
      ASSERT_EQ(ok, qmx::VARIANT_TRUE);
      EXPECT_EQ(status, 0);
      check.Check(values.data<double>(), words.data<std::uint32_t>(), got, nd);
    };
    for (int round = 0; round < 120 && check.Wrong == 0; ++round) {
      // Now and then a capture short enough to end by itself.
      ASSERT_TRUE(StartCapture(d, round % 5 == 4 ? scan.Burst : 100000));
      switch (round % 4) {
        case 1:
          std::this_thread::yield();
          break;
        case 2:
          std::this_thread::sleep_for(1ms);
          break;
        case 3:
          std::this_thread::sleep_for(3ms);
          break;
        default:
          break;
      }
      read();
      ASSERT_EQ(d.StopCapture(), qmx::S_OK);
      if (round % 2 == 0) read();
      std::this_thread::sleep_for(round % 3 == 0 ? 3ms : 1ms);
    }
    read();
    const std::int32_t lost = d.StreamCounters().LostFrames - before.LostFrames;
    EXPECT_EQ(check.Wrong, 0) << lost << " frames lost on loopback";
    EXPECT_GT(check.Rows, 0);
    EXPECT_TRUE(Program(d, 0, 0).Ok);
  }
}

// A capture of 2^31 - 1 samples, its count moved on once it runs (a test hook
// instead of 70 minutes at 512 kHz): it ends when the count reaches the
// programmed one, the interface's nSamples holds at 2^31 - 1 although the count
// went past it, and the rows handed out are the samples stored.
TEST_F(CaptureRestart, CountPastThe32BitRangeEndsTheCaptureAndSaturates) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  qmx::sim::SimConfig config;
  config.FrameRate = 200;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 1));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  qmx::TAcqStream& acq = p.UdpThread()->Acq;
  ASSERT_EQ(acq.geometry().nBurstFrame, 50);

  ASSERT_TRUE(StartCapture(d, kMax));
  ASSERT_TRUE(WaitFor([&] { return acq.nSamples() > 0; }));
  // 225 short of the end: five more frames of 50 take the count 25 past it.
  const std::int64_t skip = std::int64_t{kMax} - 225 - acq.nSamples();
  acq.AdvanceSampleCountForTest(skip);
  const CaptureRead c = ReadCapture(d, 0, 1, 0, kMax);
  ASSERT_TRUE(c.Complete);
  EXPECT_FALSE(acq.CaptureOn());
  EXPECT_EQ(acq.nSamples(), std::int64_t{kMax} + 25);
  EXPECT_EQ(c.nSamples, kMax);
  EXPECT_EQ(c.Status, 0);
  EXPECT_EQ(c.Rows, acq.nSamples() - skip);
  EXPECT_EQ(c.iLast, c.Rows);
  for (std::int64_t k = 0; k < c.Rows; ++k) {
    ASSERT_EQ(c.Values[std::size_t(k)], RawValue(0, acq.iAmsStart() + k) / qmx::kAiFullScale) << k;
  }
  std::int32_t n = -1;
  EXPECT_EQ(d.get_nSamples(&n), qmx::S_OK);
  EXPECT_EQ(n, 0);  // the capture has ended
}

}  // namespace
