// The receive thread decoding at the simulated device's top rate (--fast)
// while the client reads in a loop: every delivered sample is either the
// device's waveform or, in a frame that never reached the driver, the fill
// computed from its neighbours; counts add up, and the driver never reports
// more lost frames than the device and the kernel (on the driver's socket)
// dropped. Bounded by frame
// count, not by time. Run it under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/StatusCodes.h"
#include "tests/driver/AcqTestSupport.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace qmx::acqtest;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;

#if defined(__SANITIZE_THREAD__)
constexpr bool kSlowBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif
#else
constexpr bool kSlowBuild = false;
#endif

constexpr int kBurst = 50;
constexpr int kSignals = 4;  // A/D 1, A/D 9, counter 1, counter 2; then the DI port
constexpr int kSlots = kSignals + 1;
constexpr std::array<std::uint16_t, kSlots> kCodes = {0, 8, 1024, 1025, 2048};
// Frames lost on the way are filled in the ring without counting towards the
// capture, so a capture spans its frames plus the lost ones: at 5000 frames it
// leaves room for 10,000 lost frames before the ring (15,360 frames here) is
// full, which only a starved reader would reach.
constexpr int kCaptures = kSlowBuild ? 6 : 16;
constexpr std::int32_t kFramesPerCapture = 5000;
// The device also drops a few frames itself, so that gaps are filled even
// where the host keeps up with it (as under ThreadSanitizer).
constexpr double kDeviceDropFraction = 0.002;

using Row = std::array<std::int32_t, kSlots>;

// Datagrams the kernel dropped on this loopback socket (the last column of
// /proc/net/udp); none when the table cannot be read.
std::optional<std::uint64_t> KernelDrops(std::uint16_t port) {
  std::ifstream table("/proc/net/udp");
  if (!table) return std::nullopt;
  std::ostringstream want;
  want << "0100007F:" << std::uppercase << std::hex;
  want.width(4);
  want.fill('0');
  want << port;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local != want.str()) continue;
    std::string field, last;
    while (fields >> field) last = field;
    return std::stoull(last);
  }
  return std::nullopt;
}

struct CaptureCheck {
  std::int64_t lostFrames = 0;
  int wrong = 0;
};

// Checks one capture's rows from absolute sample s0 on. A frame that differs
// from the waveform must be one the driver filled: a run of such frames lies
// between two received frames and holds the interpolation between them.
CaptureCheck CheckCapture(const std::vector<Row>& rows, std::int64_t s0) {
  CaptureCheck r;
  const auto fail = [&](const std::string& what) {
    if (++r.wrong <= 5) ADD_FAILURE() << what;
  };
  if (rows.size() % kBurst != 0 || s0 % kBurst != 0) {
    fail("capture not made of whole frames");
    return r;
  }
  const std::int64_t frames = static_cast<std::int64_t>(rows.size()) / kBurst;
  const auto value = [&](std::int64_t s, int slot) {
    return RawValue(kCodes[std::size_t(slot)], s);
  };
  const auto matches = [&](std::int64_t f) {
    for (int k = 0; k < kBurst; ++k) {
      const std::int64_t i = f * kBurst + k;
      for (int slot = 0; slot < kSlots; ++slot) {
        if (rows[std::size_t(i)][std::size_t(slot)] != value(s0 + i, slot)) return false;
      }
    }
    return true;
  };
  std::int64_t f = 0;
  while (f < frames) {
    if (matches(f)) {
      ++f;
      continue;
    }
    const std::int64_t a = f;
    while (f < frames && !matches(f)) ++f;
    const std::int64_t b = f - 1;
    if (a == 0 || f == frames) {
      fail("frames " + std::to_string(a) + ".." + std::to_string(b) +
           " differ and are not between two received frames");
      continue;
    }
    r.lostFrames += b - a + 1;
    const std::int64_t from = a * kBurst;
    const std::int64_t to = (b + 1) * kBurst;
    for (int slot = 0; slot < kSlots; ++slot) {
      std::vector<std::int32_t> want;
      if (slot == kSignals) {
        want.assign(std::size_t(to - from), value(s0 + from - 1, slot));
      } else {
        want = InterpolatedFill(value(s0 + from - 1, slot), value(s0 + to, slot),
                                static_cast<std::int32_t>(to - from));
      }
      for (std::int64_t i = from; i < to; ++i) {
        if (rows[std::size_t(i)][std::size_t(slot)] != want[std::size_t(i - from)]) {
          fail("sample " + std::to_string(s0 + i) + " slot " + std::to_string(slot) +
               " is neither the waveform nor the fill");
          break;
        }
      }
    }
  }
  return r;
}

TEST(AcquisitionStress, TopRateDecodingWhileTheClientReads) {
  for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  qmx::sim::SimConfig config;
  config.Fast = true;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(InsertAll(d, {{0, 1}, {0, 9}, {1, 1}, {1, 2}, {2, 1}}));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  const qmx::TAcqStream& acq = p.UdpThread()->Acq;
  ASSERT_EQ(acq.geometry().nBurstFrame, kBurst);
  const std::uint16_t port = p.UdpThread()->MyPortAcq();
  const auto dropsBefore = KernelDrops(port);
  const qmx::TStreamCounters before = d.StreamCounters();
  const std::uint64_t deviceDropsBefore = device->Stats().FramesDropped;
  device->Faults().SetDropFraction(kDeviceDropFraction);

  constexpr std::uint32_t kChunk = 5000;
  ClientArray values = ClientArray::Vector(qmx::VT_R8, kSignals * kChunk);
  ClientArray words = ClientArray::Vector(qmx::VT_UI4, kChunk);
  std::vector<Row> rows;
  rows.reserve(std::size_t(kFramesPerCapture) * kBurst * 2);
  std::int64_t lostInCaptures = 0;
  std::int64_t framesReceived = 0;
  const auto t0 = std::chrono::steady_clock::now();

  for (int capture = 0; capture < kCaptures; ++capture) {
    SCOPED_TRACE(capture);
    rows.clear();
    const std::int32_t prog = kFramesPerCapture * kBurst;
    ASSERT_TRUE(StartCapture(d, prog));
    bool ended = false;
    std::int32_t nSamples = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "capture did not complete";
      std::uint16_t status = 0;
      std::int32_t iLast = 0, got = 0;
      VARIANT_BOOL ok = 0;
      ASSERT_EQ(d.GetSamplesEx(&status, 0, &nSamples, &iLast, &got, values.ref(), words.ref(), &ok),
                qmx::S_OK);
      ASSERT_EQ(ok, qmx::VARIANT_TRUE);
      ASSERT_EQ(status, 0) << "the reader fell a whole ring behind";
      const double* v = values.data<double>();
      const std::uint32_t* w = words.data<std::uint32_t>();
      for (std::int32_t k = 0; k < got; ++k) {
        Row r{};
        for (int i = 0; i < kSignals; ++i) {
          const double x = v[k * kSignals + i];
          const double scale = i < 2 ? qmx::kAiFullScale : qmx::kCtrFullScale;
          r[std::size_t(i)] = static_cast<std::int32_t>(std::nearbyint(x * scale));
          // A value that is no raw value over its scale was torn or mis-scaled.
          if (x != r[std::size_t(i)] / scale) {
            ADD_FAILURE() << "value " << x << " is not a raw value over its scale";
            r[std::size_t(i)] = INT32_MIN;
          }
        }
        r[kSignals] = static_cast<std::int32_t>(w[k]);
        rows.push_back(r);
      }
      if (got > 0) {
        ASSERT_EQ(iLast, static_cast<std::int32_t>(rows.size()));
      }
      if (got == 0 && ended) break;
      if (nSamples >= prog) ended = true;
      if (got == 0) std::this_thread::yield();
    }
    const std::int64_t s0 = acq.iAmsStart();
    const CaptureCheck check = CheckCapture(rows, s0);
    EXPECT_EQ(check.wrong, 0);
    const std::int64_t frames = static_cast<std::int64_t>(rows.size()) / kBurst;
    EXPECT_EQ(nSamples, (frames - check.lostFrames) * kBurst);
    EXPECT_GE(nSamples, prog);
    lostInCaptures += check.lostFrames;
    framesReceived += frames - check.lostFrames;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // Gaps only where frames were lost: as many as the driver counted, and no
  // more than the device dropped and the kernel dropped on the acquisition socket.
  const qmx::TStreamCounters after = d.StreamCounters();
  EXPECT_EQ(after.LostFrames - before.LostFrames, lostInCaptures);
  EXPECT_EQ(after.LateFrames, before.LateFrames);
  EXPECT_GT(lostInCaptures, 0) << "no gap was filled";
  const auto dropsAfter = KernelDrops(port);
  const std::uint64_t deviceDrops = device->Stats().FramesDropped - deviceDropsBefore;
  if (dropsBefore && dropsAfter) {
    EXPECT_LE(static_cast<std::uint64_t>(lostInCaptures),
              deviceDrops + (*dropsAfter - *dropsBefore));
  }
  RecordProperty("frames_received", std::to_string(framesReceived));
  RecordProperty("frames_lost", std::to_string(lostInCaptures));
  std::printf(
      "stress: %lld frames received in captures, %lld lost (%llu by the device), %.0f "
      "frames/s\n",
      static_cast<long long>(framesReceived), static_cast<long long>(lostInCaptures),
      static_cast<unsigned long long>(deviceDrops),
      static_cast<double>(framesReceived + lostInCaptures) / seconds);
  EXPECT_TRUE(Program(d, 0, 0).Ok);
}

}  // namespace
