#include "link/AcqStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"

namespace {

using qmx::TAcqStream;

// value(sample k of the frame, entry e) -> raw 32-bit value
using ValueFn = std::function<std::int32_t(int k, int e)>;

std::vector<std::uint8_t> MakeFrame(std::uint32_t counter, int burst, int entries,
                                    const ValueFn& value) {
  std::vector<std::uint8_t> f(32 + 4 * static_cast<std::size_t>(burst * entries), 0);
  qmx::le::StoreU16(f, 0, 0x100D);
  qmx::le::StoreU32(f, 8, counter);
  for (int k = 0; k < burst; ++k)
    for (int e = 0; e < entries; ++e)
      qmx::le::StoreI32(f, 32 + 4 * static_cast<std::size_t>(k * entries + e), value(k, e));
  return f;
}

class AcqStreamTest : public ::testing::Test {
 protected:
  void Program(int ai, int ctr, int di, int burstFrame) {
    acq->DisableDecoding();
    acq->SetGeometry(ai, ctr, di, burstFrame);
    acq->EnableDecoding();
    entries = ai + ctr + di;
    burst = burstFrame;
  }
  bool Feed(std::uint32_t counter, const ValueFn& value,
            TAcqStream::Publish publish = TAcqStream::Publish::Now) {
    const auto f = MakeFrame(counter, burst, entries, value);
    return acq->DecodeFrame(f, publish);
  }
  bool Feed(std::uint32_t counter, std::int32_t constant) {
    return Feed(counter, [constant](int, int) { return constant; });
  }
  // Every waiting sample, as rows of raw values.
  std::vector<std::vector<std::int32_t>> Drain(std::int64_t max = 1 << 30) {
    std::vector<std::vector<std::int32_t>> rows;
    acq->ReadSamples(max, [&](std::int64_t, const std::int32_t* v) {
      rows.emplace_back(v, v + acq->geometry().nSnBurst);
    });
    return rows;
  }

  std::atomic<std::uint16_t> threadError{0};
  std::unique_ptr<TAcqStream> acq = std::make_unique<TAcqStream>(threadError);
  int entries = 0;
  int burst = 0;
};

TEST(AcqGeometry, SamplesPerFrameAndRingSizes) {
  struct Case {
    double fs;
    int ai, ctr, di;
    bool oneSample;
    int burst;
    std::int64_t frameBuf, burstBuf, amsBuf;
  };
  const Case cases[] = {
      {1000, 3, 0, 0, false, 50, 25600, 1280000, 3840000},
      {500, 16, 2, 1, false, 18, 11228, 202104, 3839976},
      {1, 2, 0, 0, false, 1, 1920000, 1920000, 3840000},  // d = 0 -> 1
      {1000, 2, 0, 0, true, 1, 1920000, 1920000, 3840000},
      {50, 1, 0, 0, false, 2, 1920000, 3840000, 3840000},  // 2.5 rounds to even
      {70, 1, 0, 0, false, 4, 960000, 3840000, 3840000},   // 3.5 rounds to even
      {24000, 20, 0, 0, false, 18, 10666, 191988, 3839760},
  };
  std::atomic<std::uint16_t> err{0};
  auto acq = std::make_unique<TAcqStream>(err);
  for (const auto& c : cases) {
    const int total = c.ai + c.ctr + c.di;
    const int b = TAcqStream::BurstFrameFor(c.fs, total, c.oneSample);
    EXPECT_EQ(b, c.burst) << c.fs << " Hz, " << total << " entries";
    acq->DisableDecoding();
    acq->SetGeometry(c.ai, c.ctr, c.di, b);
    const auto& g = acq->geometry();
    EXPECT_EQ(g.nFrameBuf, c.frameBuf);
    EXPECT_EQ(g.nBurstBuf, c.burstBuf);
    EXPECT_EQ(g.nAmsBuf, c.amsBuf);
    EXPECT_EQ(g.nOfsCtrHost, c.ai);
    EXPECT_EQ(g.nOfsDiHost, c.ai + c.ctr);
  }
}

TEST_F(AcqStreamTest, FirstFrameStartsTheCaptureWithoutFilling) {
  for (std::uint32_t first : {0u, 5u}) {
    Program(1, 0, 0, 10);
    acq->StartCapture(1000);
    EXPECT_TRUE(Feed(first, 7));
    EXPECT_EQ(acq->LastFrame(), first);
    EXPECT_EQ(acq->iAmsStart(), first * 10);
    EXPECT_EQ(acq->nSamples(), 10);
    EXPECT_EQ(acq->UdpLostPacket(), 0);
    EXPECT_EQ(Drain().size(), 10u);
  }
}

TEST_F(AcqStreamTest, CounterWrapIsTheNextFrame) {
  Program(1, 0, 0, 1);
  EXPECT_TRUE(Feed(4294967295u, 1));
  EXPECT_TRUE(Feed(0, 2));
  EXPECT_EQ(acq->LastFrame(), std::int64_t{1} << 32);
  EXPECT_EQ(acq->UdpContError(), 0);
  EXPECT_EQ(acq->UdpOldPacket(), 0);
  EXPECT_EQ(acq->LastValue(0), 2 / qmx::kAiFullScale);
}

TEST_F(AcqStreamTest, LateFrameFromBeforeTheWrapIsLate) {
  Program(1, 0, 0, 1);
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(4294967294u, 1));
  ASSERT_TRUE(Feed(0, 3));  // 4294967295 is still on its way
  ASSERT_TRUE(Feed(1, 4));
  ASSERT_TRUE(Feed(4294967295u, 99));  // it comes: late, not 2^32 frames ahead
  constexpr std::int64_t kWrap = std::int64_t{1} << 32;
  EXPECT_EQ(acq->LastFrame(), kWrap + 1);
  EXPECT_EQ(acq->UdpOldPacket(), 1);
  EXPECT_EQ(acq->UdpLostPacket(), 1);
  EXPECT_EQ(threadError.load(), 0);
  ASSERT_TRUE(Feed(2, 5));  // and the stream goes on in its own span
  EXPECT_EQ(acq->LastFrame(), kWrap + 2);
  EXPECT_EQ(acq->UdpLostPacket(), 1);
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1][0], 2);  // the fill between 1 and 3
  EXPECT_EQ(rows[4][0], 5);
  // With no wrap behind it, a counter far ahead is a frame far ahead: the
  // device may start its count anywhere.
  Program(1, 0, 0, 1);
  ASSERT_TRUE(Feed(3, 1));
  ASSERT_TRUE(Feed(4294967290u, 2));
  EXPECT_EQ(acq->LastFrame(), 4294967290);
  EXPECT_EQ(acq->UdpOldPacket(), 1);
}

TEST_F(AcqStreamTest, LateAndDuplicateFramesAreDropped) {
  constexpr std::uint32_t kBase = 10'000'000;
  Program(1, 0, 0, 1);
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(kBase, 1));
  ASSERT_TRUE(Feed(kBase + 1, 2));
  Feed(kBase + 1, 99);            // duplicate: nothing changes, nothing counted
  Feed(kBase + 1 - 8388608, 99);  // exactly 2^23 back: still late
  Feed(kBase - 10, 99);
  EXPECT_EQ(acq->UdpOldPacket(), 2);
  EXPECT_EQ(acq->UdpContError(), 2);
  EXPECT_EQ(acq->LastFrame(), kBase + 1);
  EXPECT_EQ(acq->LastValue(0), 2 / qmx::kAiFullScale);
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], 2);
  // One further back is taken as the counter having wrapped: a newer frame.
  Feed(kBase + 1 - 8388609, 3);
  EXPECT_EQ(acq->LastFrame(), (std::int64_t{1} << 32) + kBase + 1 - 8388609);
}

TEST_F(AcqStreamTest, GapIsInterpolatedAndDiRepeated) {
  // One A/D, one counter and one DI entry, 10 samples per frame; frames 1..3 lost.
  Program(1, 1, 1, 10);
  acq->StartCapture(1000);
  ASSERT_TRUE(Feed(0, [](int k, int e) { return e == 2 ? 0x5 + k : 0; }));
  ASSERT_TRUE(Feed(4, [](int, int e) { return e == 0 ? 1000 : e == 1 ? -3100 : 0xA; }));
  EXPECT_EQ(acq->UdpLostPacket(), 3);
  EXPECT_EQ(acq->UdpContError(), 1);
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 50u);  // two frames stored and three filled
  for (int n = 1; n <= 30; ++n) {
    const auto& r = rows[static_cast<std::size_t>(9 + n)];
    EXPECT_EQ(r[0], static_cast<std::int32_t>(std::nearbyint(1000.0 * n / 31))) << n;
    EXPECT_EQ(r[1], static_cast<std::int32_t>(std::nearbyint(-3100.0 * n / 31))) << n;
    EXPECT_EQ(r[2], 0x5 + 9) << "DI repeats the word before the gap";
  }
  EXPECT_EQ(rows[40][0], 1000);
  EXPECT_EQ(rows[40][2], 0xA);
  // Frames lost count in nSamples only as received: 20 of 1000.
  EXPECT_EQ(acq->nSamples(), 20);
}

TEST_F(AcqStreamTest, InterpolationRoundsHalvesToEven) {
  // 1 sample per frame, 1 frame lost between 0 and 1: the filled sample is 0.5 -> 0;
  // between 2 and 3 it is 2.5 -> 2; between 4 and 7 with 2 lost: 5, 6.
  Program(1, 0, 0, 1);
  acq->StartCapture(1000);
  const std::pair<std::uint32_t, std::int32_t> frames[] = {{0, 0}, {2, 1}, {3, 2},
                                                           {5, 3}, {6, 4}, {9, 7}};
  for (auto [c, v] : frames) ASSERT_TRUE(Feed(c, v));
  std::vector<std::int32_t> got;
  for (const auto& r : Drain()) got.push_back(r[0]);
  EXPECT_EQ(got, (std::vector<std::int32_t>{0, 0, 1, 2, 2, 3, 4, 5, 6, 7}));
}

TEST_F(AcqStreamTest, InterpolationClampsToTheValueRange) {
  Program(1, 0, 0, 1);
  acq->StartCapture(1000);
  ASSERT_TRUE(Feed(0, 2147483647));
  ASSERT_TRUE(Feed(2, 2147483647));
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], 2147483647);
}

// The frame sums behind the means run in 32-bit lanes and are put together in
// 64 bits: sums far outside 32 bits, of either sign, for every shape of row
// (one entry, a row narrower than a vector, wider, and with rows near the
// frame's end summed one by one) must be the exact 64-bit sums.
TEST_F(AcqStreamTest, FrameMeansAreExactAtTheEndsOfTheRange) {
  struct Shape {
    int ai, ctr, di, burst;
  };
  const Shape shapes[] = {{1, 0, 0, 360}, {3, 0, 0, 120}, {9, 1, 0, 36},
                          {17, 2, 1, 18}, {20, 0, 0, 18}, {5, 0, 15, 18}};
  const std::vector<ValueFn> patterns = {
      [](int, int) { return INT32_MIN; },
      [](int, int) { return INT32_MAX; },
      [](int k, int e) { return (k + e) % 2 ? INT32_MAX : INT32_MIN; },
      [](int k, int e) {
        return static_cast<std::int32_t>(0x9E3779B9u * static_cast<std::uint32_t>(k * 31 + e + 1));
      },
      [](int k, int) { return k % 3 == 0 ? -65536 : 65535; },
  };
  for (const Shape& sh : shapes) {
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      SCOPED_TRACE(testing::Message() << sh.ai << "+" << sh.ctr << "+" << sh.di << " x " << sh.burst
                                      << ", pattern " << p);
      Program(sh.ai, sh.ctr, sh.di, sh.burst);
      ASSERT_TRUE(Feed(0, patterns[p]));
      for (int i = 0; i < sh.ai; ++i) {
        std::int64_t sum = 0;
        for (int k = 0; k < sh.burst; ++k) sum += patterns[p](k, i);
        EXPECT_EQ(acq->LastValue(static_cast<std::size_t>(i)),
                  static_cast<double>(sum) / sh.burst / qmx::kAiFullScale)
            << "signal " << i;
      }
      for (int j = 0; j < sh.ctr; ++j) {
        EXPECT_EQ(acq->LastValue(static_cast<std::size_t>(sh.ai + j)),
                  patterns[p](sh.burst - 1, sh.ai + j) / qmx::kCtrFullScale);
      }
    }
  }
}

TEST_F(AcqStreamTest, NewestValuesAreFrameMeanAndLastSample) {
  Program(2, 1, 1, 4);
  ASSERT_TRUE(Feed(0, [](int k, int e) {
    switch (e) {
      case 0:
        return 1000 * (k + 1);  // mean 2500
      case 1:
        return -1966080000;  // mean -1.0
      case 2:
        return 1 << (28 + k % 2);  // last sample: 2^29
      default:
        return 0x10 + k;  // last word 0x13
    }
  }));
  EXPECT_EQ(acq->LastValue(0), 2500 / qmx::kAiFullScale);
  EXPECT_EQ(acq->LastValue(1), -1.0);
  EXPECT_EQ(acq->LastValue(2), 0.25);
  EXPECT_EQ(acq->LastDi(0), 0x13u);

  Program(1, 0, 0, 1);  // one sample per frame: the value itself, no mean
  ASSERT_TRUE(Feed(0, 983040000));
  EXPECT_EQ(acq->LastValue(0), 0.5);
}

TEST_F(AcqStreamTest, FramesOutsideACaptureOnlyRenewNewestValues) {
  Program(1, 0, 0, 5);
  ASSERT_TRUE(Feed(0, 11));
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(acq->iAmsHost(), 0);
  ASSERT_TRUE(Feed(1, 12));
  EXPECT_EQ(acq->iAmsHost(), 5);
  EXPECT_EQ(acq->LastValue(0), 12 / qmx::kAiFullScale);
}

TEST_F(AcqStreamTest, StartCaptureOfZeroStoresNothing) {
  Program(1, 0, 0, 5);
  acq->StartCapture(0);
  ASSERT_TRUE(Feed(0, 1));
  ASSERT_TRUE(Feed(1, 1));
  EXPECT_TRUE(acq->CaptureOn());
  EXPECT_EQ(acq->nSamples(), 0);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(AcqStreamTest, CaptureEndsAtTheFrameThatCompletesIt) {
  Program(1, 0, 0, 30);
  acq->StartCapture(100);
  for (std::uint32_t c = 0; c < 6; ++c) ASSERT_TRUE(Feed(c, static_cast<std::int32_t>(c)));
  EXPECT_FALSE(acq->CaptureOn());
  EXPECT_TRUE(acq->WaitCapOn());
  EXPECT_EQ(acq->nSamples(), 120);
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 120u);
  EXPECT_EQ(rows[119][0], 3);
}

TEST_F(AcqStreamTest, CountOfANewOrClearedCaptureIsZeroBeforeItsFirstFrame) {
  // The decoder alone writes the count; a client that starts or clears a
  // capture must still never see the previous capture's count (a finished one
  // would read as the new capture already complete).
  Program(1, 0, 0, 10);
  acq->StartCapture(20);
  ASSERT_TRUE(Feed(0, 1));
  ASSERT_TRUE(Feed(1, 1));
  ASSERT_EQ(acq->nSamples(), 20);
  ASSERT_FALSE(acq->CaptureOn());
  acq->StartCapture(100);
  EXPECT_EQ(acq->nSamples(), 0);
  ASSERT_TRUE(Feed(2, 1));
  EXPECT_EQ(acq->nSamples(), 10);
  acq->StopCapture();
  EXPECT_EQ(acq->nSamples(), 10);  // a stop keeps the count
  acq->ClearCapture();
  EXPECT_EQ(acq->nSamples(), 0);
  ASSERT_TRUE(Feed(3, 1));
  EXPECT_EQ(acq->nSamples(), 0);  // nothing counts after a clear
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(4, 1));
  EXPECT_EQ(acq->nSamples(), 10);
}

TEST_F(AcqStreamTest, NewCaptureRewindsTheRing) {
  Program(1, 0, 0, 2);
  acq->StartCapture(4);
  ASSERT_TRUE(Feed(0, 1));
  ASSERT_TRUE(Feed(1, 2));
  EXPECT_FALSE(acq->CaptureOn());
  ASSERT_TRUE(Feed(2, 3));  // between captures: not stored
  acq->StartCapture(2);
  ASSERT_TRUE(Feed(3, 4));
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 2u);  // the unread samples of the first capture are gone
  EXPECT_EQ(rows[0][0], 4);
  EXPECT_EQ(acq->iAmsStart(), 6);
}

// Frame c carries the values 100 + 2c + k: the value tells the sample.
ValueFn Ramp(std::uint32_t c) {
  return [c](int k, int) { return static_cast<std::int32_t>(100 + 2 * c) + k; };
}

TEST_F(AcqStreamTest, FramesThatWentByUntakenStartTheCaptureAnew) {
  // A StopCapture and a StartCapture with frames between them, before the
  // connection thread's pass: the slots of those frames were never written.
  Program(1, 0, 0, 2);
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(0, Ramp(0)));
  ASSERT_TRUE(Feed(1, Ramp(1)));
  acq->StopCapture();
  ASSERT_TRUE(Feed(2, Ramp(2)));
  ASSERT_TRUE(Feed(3, Ramp(3)));
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(4, Ramp(4)));
  ASSERT_TRUE(Feed(6, Ramp(6)));  // a frame lost within the new capture is filled
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], 108 + int(i)) << i;
  EXPECT_EQ(acq->iAmsStart(), 8);
  EXPECT_EQ(acq->nSamples(), 4);
  EXPECT_EQ(acq->UdpLostPacket(), 1);  // the untaken frames are no gap
}

TEST_F(AcqStreamTest, CaptureStartedAgainWithoutAFrameBetweenGoesOnInTheSameRing) {
  Program(1, 0, 0, 2);
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(0, Ramp(0)));
  ASSERT_TRUE(Feed(1, Ramp(1)));
  acq->StartCapture(100);  // while it runs
  ASSERT_TRUE(Feed(2, Ramp(2)));
  acq->StopCapture();
  acq->StartCapture(100);         // no frame went by meanwhile
  ASSERT_TRUE(Feed(5, Ramp(5)));  // frames 3 and 4 lost on the way: filled
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 12u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], 100 + int(i)) << i;
  EXPECT_EQ(acq->iAmsStart(), 0);
  EXPECT_EQ(acq->nSamples(), 2);  // counted from 0 again
  EXPECT_EQ(acq->UdpLostPacket(), 2);
}

// The count is 64-bit: a capture of up to 2^31 - 1 samples ends when its count
// reaches the programmed one, past the 32-bit range or right at its top. The
// count is moved on after the first frame instead of 70 minutes of frames.
TEST_F(AcqStreamTest, CountEndsTheCaptureAtTheTopOfThe32BitRange) {
  constexpr std::int32_t kMax = INT32_MAX;
  struct Case {
    std::int32_t prog;
    std::int64_t countAfterSkip;  // after the first frame of 10 samples
    int framesToEnd;
    std::int64_t finalCount;
  };
  const Case cases[] = {
      {kMax, std::int64_t{kMax} - 25, 3, std::int64_t{kMax} + 5},
      {kMax, std::int64_t{kMax} - 30, 3, kMax},
      {kMax - 1, std::int64_t{kMax} - 11, 1, kMax - 1},
      {kMax, std::int64_t{kMax} - 1, 1, std::int64_t{kMax} + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.countAfterSkip);
    Program(1, 0, 0, 10);
    acq->StartCapture(c.prog);
    ASSERT_TRUE(Feed(0, 1));
    acq->AdvanceSampleCountForTest(c.countAfterSkip - acq->nSamples());
    for (int f = 1; f <= c.framesToEnd; ++f) {
      EXPECT_TRUE(acq->CaptureOn()) << "frame " << f;
      ASSERT_TRUE(Feed(static_cast<std::uint32_t>(f), 1));
    }
    EXPECT_FALSE(acq->CaptureOn());
    EXPECT_EQ(acq->nSamples(), c.finalCount);
    ASSERT_TRUE(Feed(static_cast<std::uint32_t>(c.framesToEnd + 1), 1));
    EXPECT_EQ(acq->nSamples(), c.finalCount);  // ended: nothing more counted or stored
    EXPECT_EQ(Drain().size(), 10u * static_cast<std::size_t>(c.framesToEnd + 1));
  }
}

TEST_F(AcqStreamTest, CounterLeapBeyond32BitGapFillsTheRing) {
  // A counter that leaps 2^31 frames ahead: the fill covers every slot the
  // reader can reach, so no row comes from a slot this capture never wrote.
  Program(1, 0, 0, 1);
  const auto& g = acq->geometry();
  acq->StartCapture(1 << 30);
  ASSERT_TRUE(Feed(0, 7));
  ASSERT_TRUE(Feed(0x80000001u, 7));
  EXPECT_EQ(threadError.load(), qmx::teRingOverrun);
  std::int64_t unwritten = 0;
  acq->ReadSamples(g.nBurstBuf,
                   [&](std::int64_t, const std::int32_t* v) { unwritten += v[0] != 7; });
  EXPECT_EQ(unwritten, 0);
}

TEST_F(AcqStreamTest, ReadOfMoreThanARingAfterAnOverrunStaysInsideTheRing) {
  // After a leap more than a ring's worth is due; a client buffer larger than
  // the ring once read the rows after the first wrap straight past its end.
  Program(20, 0, 0, 18);
  const auto& g = acq->geometry();
  acq->StartCapture(1 << 30);
  ASSERT_TRUE(Feed(0, 7));
  ASSERT_TRUE(Feed(0x80000001u, 7));
  ASSERT_EQ(threadError.load(), qmx::teRingOverrun);
  const auto ring = acq->Ring();
  const std::int32_t* const end = ring.data() + g.nAmsBuf;
  std::int64_t expected = 0, outside = 0, unwritten = 0;
  const auto d = acq->ReadSamples(3 * g.nBurstBuf, [&](std::int64_t k, const std::int32_t* v) {
    EXPECT_EQ(k, expected++);
    outside += v < ring.data() || v + g.nSnBurst > end;
    unwritten += v[0] != 7;
  });
  EXPECT_EQ(d.nSampGot, 3 * g.nBurstBuf);
  EXPECT_EQ(expected, 3 * g.nBurstBuf);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(unwritten, 0);
}

TEST_F(AcqStreamTest, GapAfterAnOverrunBeyondTheRingFillsNothing) {
  // Frame 0xC0000000 overruns the ring; the gap before 0xC0000002 then starts
  // past the ring's free end. Nothing is filled and the unread samples stay as
  // the frames wrote them (a 32-bit cut of the negative distance once filled
  // billions of slots, rewriting them for seconds per signal).
  Program(1, 0, 0, 1);
  acq->StartCapture(1 << 30);
  ASSERT_TRUE(Feed(0, 10));
  ASSERT_TRUE(Feed(1, 11));
  ASSERT_TRUE(Feed(0xC0000000u, 12));
  EXPECT_EQ(threadError.load(), qmx::teRingOverrun);
  ASSERT_TRUE(Feed(0xC0000002u, 13));
  const auto rows = Drain(2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], 10);
  EXPECT_EQ(rows[1][0], 11);
}

TEST_F(AcqStreamTest, ReaderThatNeverReadsOverrunsAfterOneRing) {
  // 20 entries, 18 samples per frame: the ring holds 10666 frames.
  Program(20, 0, 0, 18);
  const auto& g = acq->geometry();
  acq->StartCapture(1 << 30);
  const auto frames = static_cast<std::uint32_t>(g.nFrameBuf);
  for (std::uint32_t c = 0; c < frames; ++c) ASSERT_TRUE(Feed(c, static_cast<std::int32_t>(c)));
  EXPECT_EQ(threadError.load(), 0);
  ASSERT_TRUE(Feed(frames, -1));
  EXPECT_EQ(threadError.load(), qmx::teRingOverrun);
  // The samples of the whole first ring are intact and the overrun is sticky.
  const auto first = Drain(g.nBurstBuf);
  ASSERT_EQ(static_cast<std::int64_t>(first.size()), g.nBurstBuf);
  EXPECT_EQ(first.front()[0], 0);
  EXPECT_EQ(first.back()[19], static_cast<std::int32_t>(frames - 1));
  ASSERT_TRUE(Feed(frames + 1, 5));
  EXPECT_EQ(threadError.load(), qmx::teRingOverrun);
}

TEST_F(AcqStreamTest, PartlyReadRingIsNotOverwrittenByAWholeFrame) {
  // A reader that consumed part of a frame leaves less than a frame of room:
  // the next frame must not land on samples that are still unread.
  Program(20, 0, 0, 18);
  const auto& g = acq->geometry();
  acq->StartCapture(1 << 30);
  const auto frames = static_cast<std::uint32_t>(g.nFrameBuf);
  for (std::uint32_t c = 0; c < frames; ++c) ASSERT_TRUE(Feed(c, static_cast<std::int32_t>(c)));
  ASSERT_EQ(Drain(5).size(), 5u);
  ASSERT_TRUE(Feed(frames, -1));
  EXPECT_EQ(threadError.load(), qmx::teRingOverrun);
  const auto rest = Drain(13);
  ASSERT_EQ(rest.size(), 13u);
  for (const auto& r : rest) EXPECT_EQ(r[0], 0) << "unread sample of frame 0 overwritten";
}

TEST_F(AcqStreamTest, ShortFrameCountsAsLostAndIsFilled) {
  Program(1, 0, 0, 4);
  acq->StartCapture(1000);
  ASSERT_TRUE(Feed(0, 0));
  auto shortFrame = MakeFrame(1, 4, 1, [](int, int) { return 12345; });
  shortFrame.resize(shortFrame.size() - 4);
  EXPECT_FALSE(acq->DecodeFrame(shortFrame));
  EXPECT_EQ(acq->LastFrame(), 0);
  ASSERT_TRUE(Feed(2, 500));
  const auto rows = Drain();
  ASSERT_EQ(rows.size(), 12u);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(rows[static_cast<std::size_t>(3 + n)][0], 100 * n);
}

TEST_F(AcqStreamTest, ClearCaptureEndsItAndLeavesDecodingAsItWas) {
  Program(1, 0, 0, 5);
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(0, 1));
  ASSERT_EQ(acq->nSamples(), 5);
  acq->ClearCapture();
  EXPECT_FALSE(acq->CaptureOn());
  EXPECT_EQ(acq->nSamples(), 0);
  EXPECT_TRUE(acq->ScanEnabled());
  ASSERT_TRUE(Feed(1, 2));  // newest values only
  EXPECT_EQ(acq->nSamples(), 0);
  EXPECT_EQ(acq->LastValue(0), 2 / qmx::kAiFullScale);

  acq->DisableDecoding();
  acq->ClearCapture();
  EXPECT_FALSE(acq->ScanEnabled());
  EXPECT_FALSE(Feed(2, 3));
}

// The receive thread publishes once per batch of datagrams. A client must
// still never wait for a batch's end to see a capture complete with all of its
// samples, nor miss samples stored just before it stopped the decoding.
TEST_F(AcqStreamTest, FramesDecodedForLaterReachTheReaderWithTheirBatch) {
  constexpr auto kLater = TAcqStream::Publish::Later;
  Program(1, 0, 0, 10);
  acq->StartCapture(100);
  ASSERT_TRUE(Feed(0, Ramp(0), kLater));
  ASSERT_TRUE(Feed(1, Ramp(1), kLater));
  EXPECT_EQ(acq->nSamples(), 0);
  EXPECT_EQ(acq->iAmsThread(), 0);
  EXPECT_TRUE(Drain().empty());
  acq->PublishFrames();
  EXPECT_EQ(acq->nSamples(), 20);
  EXPECT_EQ(Drain().size(), 20u);
  acq->PublishFrames();  // nothing new: nothing changes
  EXPECT_TRUE(Drain().empty());

  // The frame that completes the capture publishes at once.
  for (std::uint32_t c = 2; c < 10; ++c) ASSERT_TRUE(Feed(c, Ramp(c), kLater));
  EXPECT_FALSE(acq->CaptureOn());
  EXPECT_EQ(acq->nSamples(), 100);
  auto rows = Drain();
  ASSERT_EQ(rows.size(), 80u);
  EXPECT_EQ(rows.back()[0], 100 + 2 * 9 + 9);

  // Stopping the decoding hands over what the batch had stored so far.
  acq->StartCapture(1000);
  ASSERT_TRUE(Feed(10, Ramp(10), kLater));
  ASSERT_TRUE(Feed(12, Ramp(12), kLater));  // frame 11 lost: filled
  EXPECT_TRUE(Drain().empty());
  acq->DisableDecoding();
  acq->PublishFrames();            // the batch's end meets disabled decoding: harmless
  EXPECT_EQ(acq->nSamples(), 20);  // frames received; the fill is not counted
  rows = Drain();
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0][0], 120);
  EXPECT_EQ(rows[29][0], 124 + 9);
}

TEST_F(AcqStreamTest, DisabledDecodingTakesNoFrame) {
  Program(1, 0, 0, 1);
  acq->DisableDecoding();
  EXPECT_FALSE(Feed(0, 1));
  EXPECT_EQ(acq->LastFrame(), -1);
  acq->SetGeometry(0, 0, 0, 1);  // impossible geometry: no frame is taken
  acq->EnableDecoding();
  EXPECT_FALSE(Feed(0, 1));
}

// The decoder on its own thread against a reader in a loop: every delivered
// sample must be the exact function of its absolute sample number, across 20
// captures, with no torn, lost or repeated rows.
// The decoder publishes every frame, or once per batch of frames as the
// receive thread does.
class AcqStreamStress : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  // The receive thread's handling of frame c: batches of GetParam() frames.
  static void Decode(TAcqStream& acq, std::span<const std::uint8_t> f, std::uint32_t c) {
    const std::uint32_t batch = GetParam();
    if (batch <= 1) {
      acq.DecodeFrame(f);
      return;
    }
    acq.DecodeFrame(f, TAcqStream::Publish::Later);
    if (c % batch == batch - 1) acq.PublishFrames();
  }
};

std::string BatchName(const ::testing::TestParamInfo<std::uint32_t>& p) {
  return "Batch" + std::to_string(p.param);
}

INSTANTIATE_TEST_SUITE_P(Batches, AcqStreamStress, ::testing::Values(1u, 32u), BatchName);

TEST_P(AcqStreamStress, ConcurrentDecodeAndReadDeliverExactSamples) {
  constexpr int kAi = 3, kCtr = 1, kDi = 1, kEntries = kAi + kCtr + kDi, kBurst = 50;
  constexpr int kCaptures = 20;
  constexpr std::int32_t kCaptureSamples = 30000;
  std::atomic<std::uint16_t> err{0};
  auto acq = std::make_unique<TAcqStream>(err);
  acq->DisableDecoding();
  acq->SetGeometry(kAi, kCtr, kDi, kBurst);
  acq->EnableDecoding();
  auto expected = [](std::int64_t sample, int e) {
    return static_cast<std::int32_t>(sample * 7 + e * 1000003);
  };
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (std::uint32_t c = 0; !stop.load(); ++c) {
      const auto f = MakeFrame(c, kBurst, kEntries, [&](int k, int e) {
        return expected(std::int64_t{c} * kBurst + k, e);
      });
      Decode(*acq, f, c);
      if (c % 64 == 0) acq->ArmCaptureStart();  // the connection thread's pass
    }
  });
  std::int64_t delivered = 0;
  std::int64_t bad = 0;
  std::vector<std::int32_t> rows(777 * kEntries);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int capture = 0; capture < kCaptures; ++capture) {
    acq->StartCapture(kCaptureSamples);
    for (;;) {
      const bool ended = !acq->CaptureOn();  // read before draining: nothing is added after
      const auto d = acq->ReadSamples(777, [&](std::int64_t k, const std::int32_t* v) {
        std::copy(v, v + kEntries, rows.begin() + k * kEntries);
      });
      for (std::int64_t k = 0; k < d.nSampGot; ++k)
        for (int e = 0; e < kEntries; ++e)
          bad += rows[static_cast<std::size_t>(k * kEntries + e)] != expected(d.First + k, e);
      delivered += d.nSampGot;
      if (ended && d.nSampGot == 0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "capture " << capture;
    }
  }
  stop.store(true);
  producer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(delivered, std::int64_t{kCaptures} * kCaptureSamples);
  EXPECT_EQ(err.load(), 0);
}

// Captures stopped and started again in a tight loop while the decoder runs
// free on its own thread, with the connection thread's pass now and then: a
// row handed out is always the exact value of its absolute sample number, and
// rows never go back in time (a slot no frame of the capture wrote would hold
// zeros or an older sample).
TEST_P(AcqStreamStress, StopAndStartInATightLoopHandOutOnlyWrittenSamples) {
  for (const int burstFrame : {1, 7, 50}) {
    SCOPED_TRACE(burstFrame);
    constexpr int kEntries = 3;
    std::atomic<std::uint16_t> err{0};
    auto acq = std::make_unique<TAcqStream>(err);
    acq->DisableDecoding();
    acq->SetGeometry(2, 1, 0, burstFrame);
    acq->EnableDecoding();
    auto expected = [](std::int64_t sample, int e) {
      return static_cast<std::int32_t>(sample * 7 + e * 1000003 + 1);
    };
    std::atomic<bool> stop{false};
    std::thread producer([&] {
      for (std::uint32_t c = 0; !stop.load(); ++c) {
        const auto f = MakeFrame(c, burstFrame, kEntries, [&](int k, int e) {
          return expected(std::int64_t{c} * burstFrame + k, e);
        });
        Decode(*acq, f, c);
        if (c % 97 == 0) acq->ArmCaptureStart();
        if (c % 16 == 0) std::this_thread::yield();
      }
    });
    std::int64_t delivered = 0, bad = 0, backwards = 0, next = 0;
    std::vector<std::int32_t> rows(500 * kEntries);
    const auto read = [&] {
      const auto d = acq->ReadSamples(500, [&](std::int64_t k, const std::int32_t* v) {
        std::copy(v, v + kEntries, rows.begin() + k * kEntries);
      });
      for (std::int64_t k = 0; k < d.nSampGot; ++k)
        for (int e = 0; e < kEntries; ++e)
          bad += rows[static_cast<std::size_t>(k * kEntries + e)] != expected(d.First + k, e);
      if (d.nSampGot > 0) {
        backwards += d.First < next;
        next = d.First + d.nSampGot;
      }
      delivered += d.nSampGot;
    };
    for (int round = 0; round < 3000; ++round) {
      acq->StartCapture(round % 5 == 0 ? 3 * burstFrame : 1000 * burstFrame);
      read();
      if (round % 3 != 0) std::this_thread::yield();
      acq->StopCapture();
      if (round % 2 == 0) read();
      if (round % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    producer.join();
    read();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(err.load(), 0);
  }
}

}  // namespace
