// Sample readout against the simulated device: every delivered value checked
// against the device's known waveform in each format, lost, repeated, late and
// cut frames filled by the interpolation rule, the client's arrays of every
// accepted and rejected shape, the newest values and the signal map.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "driver/ExactQuotient.h"
#include "driver/StatusCodes.h"
#include "link/WkmpRecords.h"
#include "platform/ByteOrder.h"
#include "tests/driver/AcqTestSupport.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace qmx::acqtest;
using qmx::SAFEARRAY;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;
using qmx::acqtest::ClientArray;

class Readout : public ::testing::Test {
 protected:
  // Each test first passes every host slot index from 0 to kHostSlots - 1 to ReleaseHostSlot, so
  // slots held by an earlier test's driver cannot change what this one gets.
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

// One scanned entry: its device code and, for format 2, its conversion pair.
struct Entry {
  // For an A/D entry the channel minus one (channel 3 gives 2); for a counter 1023 plus its number
  // (counter 2 gives 1025). RawValue takes these codes, and 2048 stands for the DI port
  // throughout.
  std::uint16_t code;
  // Chooses the A/D or counter conversion in Converted, and for the newest values a frame mean
  // rather than the last sample.
  bool isAi;
  qmx::TpConvRec conv;
};

// The entries of the driver's sample row (A/D, then counters), from its maps.
std::vector<Entry> RowEntries(TVornDriverPeer& p) {
  // All A/D entries come first, in MapSnAi's order, then all counters in MapSnCtr's order,
  // whatever the insertion order; an entry's index here is its index in each delivered row of
  // values.
  std::vector<Entry> e;
  for (int k = 0; k < p.FICM_AiCount(); ++k) {
    // MapSnAi holds 1-based channel numbers, hence the minus one for both the code and the
    // ConvChAi index.
    const std::uint16_t ch = p.MapSnAi()[std::size_t(k)];
    e.push_back({static_cast<std::uint16_t>(ch - 1), true, p.ConvChAi()[ch - 1u]});
  }
  for (int k = 0; k < p.FICM_CtrCount(); ++k) {
    const std::uint16_t c = p.MapSnCtr()[std::size_t(k)];
    // ConvChCtr is indexed by the counter number minus one.
    e.push_back({static_cast<std::uint16_t>(1023 + c), false, p.ConvChCtr()[c - 1u]});
  }
  return e;
}

// A/D channels 3, 16 and 1, two counters and the DI port give five values and one DI word per row.
// At 400 frames per second this program packs 50 samples per frame, as asserted below.
TEST_F(Readout, EveryValueIsTheDevicesWaveformInEachFormat) {
  qmx::sim::SimConfig config;
  config.FrameRate = 400;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 3));
  ASSERT_TRUE(Insert(d, 1, 2));  // a counter entered between A/D entries
  ASSERT_TRUE(InsertAll(d, {{0, 16}, {0, 1}, {1, 1}, {2, 1}}));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  const auto& acq = p.UdpThread()->Acq;
  ASSERT_EQ(acq.geometry().nBurstFrame, 50);
  const std::vector<Entry> row = RowEntries(p);
  ASSERT_EQ(row.size(), 5u);
  // Engineering units differ from the normalised values on every channel used.
  for (const Entry& e : row) EXPECT_FALSE(e.conv.m == 1.0 && e.conv.b == 0.0);

  // Each format runs its own capture of 3000 rows, so an error in one format cannot be hidden by
  // another.
  for (const std::int16_t format : {qmx::sfNormalised, qmx::sfVoltsOrCounts, qmx::sfEngineering}) {
    SCOPED_TRACE(format);
    const qmx::TStreamCounters before = d.StreamCounters();
    ASSERT_TRUE(StartCapture(d, 3000));
    const CaptureRead c = ReadCapture(d, format, 5, 1, 3000, 700);
    ASSERT_TRUE(c.Complete);
    // A lost frame would be filled by interpolation and no longer match the waveform, so the
    // comparison below only means something if this counter did not move.
    ASSERT_EQ(d.StreamCounters().LostFrames, before.LostFrames) << "loopback lost a frame";
    EXPECT_EQ(c.Status, 0);
    EXPECT_EQ(c.Rows, 3000);
    EXPECT_EQ(c.nSamples, 3000);
    EXPECT_EQ(c.iLast, 3000);
    const std::int64_t s0 = acq.iAmsStart();
    // The capture begins at a frame boundary: with 50 samples per frame, the first sample index is
    // a multiple of 50.
    EXPECT_EQ(s0 % 50, 0);
    int wrong = 0;
    // Checking stops after five mismatches, so a systematic error reports a few samples instead of
    // thousands.
    for (std::int64_t k = 0; k < c.Rows && wrong < 5; ++k) {
      const std::int64_t s = s0 + k;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const double want = Converted(RawValue(row[i].code, s), row[i].isAi, format, row[i].conv);
        // Values are row-major with five per row: sample k, signal i sits at k * 5 + i.
        const double got = c.Values[std::size_t(k) * 5 + i];
        if (got != want) {
          ADD_FAILURE() << "sample " << s << " signal " << i << ": " << got << " != " << want;
          ++wrong;
        }
      }
      // The DI word is the raw value of code 2048, unchanged and read as unsigned.
      if (c.Words[std::size_t(k)] != static_cast<std::uint32_t>(RawValue(2048, s))) {
        ADD_FAILURE() << "DI of sample " << s;
        ++wrong;
      }
    }
  }
}

// The raw values of a sweep over the whole 32-bit range and its edges: the
// ends, the full scale and its neighbours, and raw 1,376,328,000, whose
// quotient 0.70003662109375 a precomputed factor misses by one unit.
std::vector<std::int32_t> RawSweep() {
  std::vector<std::int32_t> raws = {
      INT32_MIN,  INT32_MIN + 1, -1966080001, -1966080000, -1966079999,   -1,       0, 1,
      1376328000, 1966079999,    1966080000,  1966080001,  INT32_MAX - 1, INT32_MAX};
  // Stepping in 64 bits lets r pass INT32_MAX without overflow. Step 40961 gives 104,856 values,
  // or 104,870 with the fourteen fixed ones above.
  for (std::int64_t r = INT32_MIN; r <= INT32_MAX; r += 40961) {
    raws.push_back(static_cast<std::int32_t>(r));
  }
  return raws;
}

// Frames of the scan in force, carrying the sweep's raw values in turn in
// every A/D and counter slot (DI words too), decoded by the test as the receive
// thread would once the device has gone quiet. Returns the values of each row
// in its order.
std::vector<std::vector<std::int32_t>> FeedSweep(qmx::TAcqStream& acq,
                                                 const std::vector<std::int32_t>& raws) {
  // nSnHost slots per row (the signals and, last, the DI word) and nBurstFrame rows per frame fix
  // the frame's size after its header.
  const auto& g = acq.geometry();
  const std::size_t total = static_cast<std::size_t>(g.nSnHost);
  const std::size_t burst = static_cast<std::size_t>(g.nBurstFrame);
  // One buffer is reused. Each pass rewrites the counter and every sample slot, so nothing of the
  // previous frame survives.
  std::vector<std::uint8_t> frame(qmx::kFrameSamplesOffset + 4 * total * burst);
  qmx::le::StoreU16(frame, 0, qmx::wkmp::kCodeDataFrame);
  std::vector<std::vector<std::int32_t>> rows;
  std::size_t next = 0;
  // Counting on from the last decoded frame keeps the fed frames contiguous with the real stream,
  // so none is counted lost or filled.
  std::int64_t counter = acq.LastFrame() + 1;
  while (next < raws.size()) {
    qmx::le::StoreU32(frame, qmx::kFrameCounterOffset, static_cast<std::uint32_t>(counter++));
    for (std::size_t k = 0; k < burst; ++k) {
      std::vector<std::int32_t> row;
      for (std::size_t i = 0; i < total; ++i) {
        // The modulo wraps to the sweep's start once it is used up, so the last frame is filled
        // whole. With 14 raws, 3 slots and 2 rows per frame, the third frame takes raws 12, 13, 0,
        // 1, 2, 3.
        const std::int32_t raw = raws[next++ % raws.size()];
        row.push_back(raw);
        qmx::le::StoreU32(frame, qmx::kFrameSamplesOffset + 4 * (k * total + i),
                          static_cast<std::uint32_t>(raw));
      }
      rows.push_back(std::move(row));
    }
    // Each frame is decoded before the buffer is rewritten for the next one.
    EXPECT_TRUE(acq.DecodeFrame(frame));
  }
  return rows;
}

// Formats 0 and 1 (and an unknown one, delivered as 0) are the defined
// operations bit for bit: raw / 1,966,080,000.0 and that x 10.0 for an A/D
// value, raw / 2^31 and the count for a counter; format 2 m x (raw / full
// scale) + b. Likewise the newest values in GetLastEx and the immediate reads.
// One layout of A/D entries alone (rows follow one another: one flat loop) and
// one of A/D entries, a counter and the DI port (row by row).
TEST_F(Readout, EveryRawValueConvertsAsTheDefinedOperations) {
  const std::vector<std::int32_t> raws = RawSweep();
  // A precomputed factor would miss many of them: the sweep has teeth.
  int missed = 0;
  for (const std::int32_t r : raws) {
    // Each comparison adds 1 when multiplying by a precomputed reciprocal gives a different double
    // from the division: once for the normalised form and once for the times-ten form.
    missed += r * (1.0 / qmx::kAiFullScale) != r / qmx::kAiFullScale;
    missed += r * (10.0 / qmx::kAiFullScale) != r / qmx::kAiFullScale * 10.0;
  }
  EXPECT_GT(missed, 1000);
  // The raw value singled out above is checked here against its exact quotient under plain
  // division.
  EXPECT_EQ(1376328000 / qmx::kAiFullScale, 0.70003662109375);

  // The first layout has no counter and no DI port, so nd is 0 and the fed rows carry only A/D
  // values. The second mixes A/D channels 13 and 9, counter 2 and the DI port.
  const std::vector<std::vector<IcmEntry>> layouts = {
      {{0, 1}, {0, 2}, {0, 3}},
      {{0, 13}, {1, 2}, {0, 9}, {2, 1}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.size());
    // SetUp runs once per test, so each layout releases the host slots again before its own driver
    // connects.
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
    auto device = StartDevice();
    TVornDriver d;
    TVornDriverPeer p(d);
    ASSERT_TRUE(Connect(d, *device));
    for (const IcmEntry& e : layout) ASSERT_TRUE(Insert(d, e.Type, e.Channel));
    const std::uint64_t sentBefore = device->Stats().FramesSent;
    ASSERT_TRUE(Program(d, 3, 2000).Ok);
    auto& acq = p.UdpThread()->Acq;
    // The device goes quiet; once its last frame is decoded, the test plays
    // the receive thread (DisableDecoding returns after the thread's last
    // decode, so what it wrote is seen here).
    device->SetGone(true);
    const std::uint64_t sent = device->Stats().FramesSent - sentBefore;
    // Frames are counted from the Program call, and the wait treats them as numbered from zero, so
    // the newest decoded frame is sent - 1.
    ASSERT_TRUE(WaitFor([&] { return static_cast<std::uint64_t>(acq.LastFrame() + 1) == sent; }));
    acq.DisableDecoding();
    // Decoding is switched on again before FeedSweep's own DecodeFrame calls.
    acq.EnableDecoding();

    const std::vector<Entry> row = RowEntries(p);
    const int ns = static_cast<int>(row.size());
    const int nd = p.FICM_DiCount();
    // Format 7 is no defined format. Its values are expected as format 0, with status
    // ecInvSFormat.
    const std::int16_t formats[] = {qmx::sfNormalised, qmx::sfVoltsOrCounts, qmx::sfEngineering, 7};
    for (const std::int16_t format : formats) {
      SCOPED_TRACE(format);
      // Every raw value once, the capture ending with the sweep's last frame.
      const auto total = static_cast<std::size_t>(ns + nd);
      // Ceiling division of the sweep by the row width: with three A/D slots, 104,870 raws need
      // 34,957 rows. FeedSweep completes its last frame, and the row count check below requires
      // the capture to end at that same boundary.
      const auto prog = static_cast<std::int32_t>((raws.size() + total - 1) / total);
      ASSERT_TRUE(StartCapture(d, prog));
      const auto rows = FeedSweep(acq, raws);
      const CaptureRead c = ReadCapture(d, format, ns, nd, prog, 10000);
      ASSERT_TRUE(c.Complete);
      // Every fed row must be delivered, no more and no fewer, including the wrapped tail of the
      // last frame.
      ASSERT_EQ(c.Rows, static_cast<std::int64_t>(rows.size()));
      EXPECT_EQ(c.Status, format == 7 ? qmx::ecInvSFormat : 0);
      int wrong = 0;
      for (std::size_t k = 0; k < rows.size() && wrong < 5; ++k) {
        for (std::size_t i = 0; i < row.size(); ++i) {
          const std::int32_t raw = rows[k][i];
          const double want = Converted(raw, row[i].isAi, format, row[i].conv);
          const double got = c.Values[k * row.size() + i];
          if (got != want) {
            ADD_FAILURE() << "raw " << raw << " signal " << i << ": " << got << " != " << want;
            ++wrong;
          }
          // Besides matching Converted, the raw value that a precomputed factor misses is pinned
          // to its literal quotient.
          if (raw == 1376328000 && row[i].isAi && format == qmx::sfNormalised) {
            EXPECT_EQ(got, 0.70003662109375);
          }
        }
        // In each fed row the DI word sits right after the signal slots.
        if (nd > 0 && c.Words[k] != static_cast<std::uint32_t>(rows[k][row.size()])) {
          ADD_FAILURE() << "DI word of row " << k;
          ++wrong;
        }
      }

      // The newest values: an A/D signal's mean over the last frame, a
      // counter's value in its last sample.
      const std::size_t burst = static_cast<std::size_t>(acq.geometry().nBurstFrame);
      // ns values and one word. In the first layout nd is 0, and the word array is passed all the
      // same.
      ClientArray last = ClientArray::Vector(qmx::VT_R8, static_cast<std::uint32_t>(ns));
      ClientArray lastDi = ClientArray::Vector(qmx::VT_UI4, 1);
      std::uint16_t status = 0;
      VARIANT_BOOL ok = 0;
      ASSERT_EQ(d.GetLastEx(&status, format, last.ref(), lastDi.ref(), &ok), qmx::S_OK);
      EXPECT_EQ(ok, format == 7 ? qmx::VARIANT_FALSE : qmx::VARIANT_TRUE);
      for (std::size_t i = 0; i < row.size(); ++i) {
        // A counter takes the last row's raw value. An A/D signal replaces it below with the mean
        // over the last burst rows, summed in 64 bits so that many 32-bit raws cannot overflow.
        double norm = rows.back()[i] / qmx::kCtrFullScale;
        if (row[i].isAi) {
          std::int64_t sum = 0;
          for (std::size_t k = rows.size() - burst; k < rows.size(); ++k) sum += rows[k][i];
          // The sum is divided by the burst length, then by full scale. EXPECT_EQ compares
          // exactly, so the driver's result must match this arithmetic bit for bit.
          norm = static_cast<double>(sum) / static_cast<double>(burst) / qmx::kAiFullScale;
        }
        double want = norm;
        // Format 1 gives 10 x normalised for A/D and the count itself for a counter. Format 7
        // keeps the normalised value.
        if (format == qmx::sfVoltsOrCounts) want = norm * (row[i].isAi ? 10.0 : qmx::kCtrFullScale);
        if (format == qmx::sfEngineering) want = norm * row[i].conv.m + row[i].conv.b;
        EXPECT_EQ(last.data<double>()[i], want) << i;
        // Codes turn back into channel numbers: A/D code 2 is channel 3, counter code 1025 is
        // counter 2.
        const auto ch =
            static_cast<std::int16_t>(row[i].isAi ? row[i].code + 1 : row[i].code - 1023);
        double read = 0;
        // ReadAiEx and ReadCtrEx must give exactly the newest value that GetLastEx delivered for
        // the same entry and format.
        if (row[i].isAi) {
          ASSERT_EQ(d.ReadAiEx(ch, format, &read), qmx::S_OK);
        } else {
          ASSERT_EQ(d.ReadCtrEx(ch, format, &read), qmx::S_OK);
        }
        EXPECT_EQ(read, want) << i;
      }
    }
    acq.DisableDecoding();  // the decodes above come before the receive thread's next
    device->SetGone(false);
  }
}

// Two A/D channels, two counters and the DI port give four values and one word per row, ten
// samples per frame.
TEST_F(Readout, LostRepeatedLateAndCutFramesFollowTheFillRule) {
  qmx::sim::SimConfig config;
  config.FrameRate = 100;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(InsertAll(d, {{0, 2}, {0, 14}, {1, 1}, {1, 2}, {2, 1}}));
  ASSERT_TRUE(Program(d, 3, 200).Ok);
  const auto& acq = p.UdpThread()->Acq;
  constexpr int kBurst = 10;
  ASSERT_EQ(acq.geometry().nBurstFrame, kBurst);
  const std::vector<Entry> row = RowEntries(p);
  const qmx::TStreamCounters before = d.StreamCounters();

  ASSERT_TRUE(StartCapture(d, 800));
  // Faults on frames a good way ahead of the newest one, so the capture,
  // which starts with the next frame, holds them all.
  const std::int64_t last = acq.LastFrame();
  // base lies 20 frames past the newest frame, or is frame 20 if none has come yet. The faulted
  // frames are 10 apart, so their effects do not overlap.
  const auto base = static_cast<std::uint32_t>(std::max<std::int64_t>(last, 0) + 20);
  const std::vector<std::uint32_t> dropped = {base, base + 1, base + 2};
  const std::vector<std::uint32_t> repeated = {base + 10};
  const std::vector<std::uint32_t> late = {base + 20};
  const std::vector<std::uint32_t> cut = {base + 30};
  device->Faults().DropFrames(dropped);
  device->Faults().DuplicateFrames(repeated);
  device->Faults().DelayFrames(late, 2);
  device->Faults().TruncateFrames(cut, 40);

  const CaptureRead c = ReadCapture(d, qmx::sfVoltsOrCounts, 4, 1, 800);
  ASSERT_TRUE(c.Complete);
  const std::int64_t s0 = acq.iAmsStart();
  // s0 / kBurst is the capture's first frame, so every faulted frame lies inside the capture.
  ASSERT_LT(s0 / kBurst, base) << "the capture started after the faults";
  // Five frames missing (three dropped, one late, one cut) are filled.
  EXPECT_EQ(c.Rows, 800 + 5 * kBurst);
  // The 50 filled rows are delivered on top of the 800 requested, while nSamples reports 800.
  EXPECT_EQ(c.nSamples, 800);
  const qmx::TStreamCounters after = d.StreamCounters();
  EXPECT_EQ(after.LostFrames - before.LostFrames, 5);
  EXPECT_EQ(after.LateFrames - before.LateFrames, 1);
  EXPECT_EQ(after.ContError - before.ContError, 4);  // three gaps and one late frame

  // What each sample must hold: the waveform, or in a gap [a, b] of missing
  // frames the interpolation between the sample before and the one after.
  const std::vector<std::pair<std::int64_t, std::int64_t>> gaps = {
      {base, base + 2}, {base + 20, base + 20}, {base + 30, base + 30}};
  // The three gaps hold 50 samples, at five slots each: 250 entries.
  std::map<std::pair<std::int64_t, std::size_t>, std::int32_t> filled;  // (sample, slot) -> raw
  for (const auto& [a, b] : gaps) {
    // Gap [a, b] covers samples a*10 to (b+1)*10 - 1. For the three dropped frames that is 30
    // samples, interpolated between sample a*10 - 1 and sample (b+1)*10.
    const std::int64_t from = a * kBurst;
    const std::int64_t to = (b + 1) * kBurst;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const auto v = InterpolatedFill(RawValue(row[i].code, from - 1), RawValue(row[i].code, to),
                                      static_cast<std::int32_t>(to - from));
      // InterpolatedFill returns to - from values, one for each missing sample.
      for (std::int64_t s = from; s < to; ++s) filled[{s, i}] = v[std::size_t(s - from)];
    }
    // The DI word is not interpolated: every filled sample repeats the word of the last sample
    // before the gap.
    for (std::int64_t s = from; s < to; ++s) filled[{s, row.size()}] = RawValue(2048, from - 1);
  }
  int wrong = 0;
  std::size_t checkedFilled = 0;
  for (std::int64_t k = 0; k < c.Rows && wrong < 5; ++k) {
    const std::int64_t s = s0 + k;
    // i runs one past the signals, so slot 4 is the DI word.
    for (std::size_t i = 0; i <= row.size(); ++i) {
      const bool di = i == row.size();
      const auto f = filled.find({s, i});
      const std::int32_t raw = f != filled.end() ? f->second : RawValue(di ? 2048 : row[i].code, s);
      checkedFilled += f != filled.end();
      const double want =
          di ? static_cast<std::uint32_t>(raw) : Converted(raw, row[i].isAi, qmx::sfVoltsOrCounts);
      const double got = di ? c.Words[std::size_t(k)] : c.Values[std::size_t(k) * 4 + i];
      if (got != want) {
        ADD_FAILURE() << "sample " << s << " slot " << i << ": " << got << " != " << want;
        ++wrong;
      }
    }
  }
  // Every filled (sample, slot) pair must have been read and checked. An early stop after five
  // mismatches also trips this check.
  EXPECT_EQ(checkedFilled, filled.size());
}

// Two A/D channels, counter 1 and the DI port give three values and one word per row. The capture
// of 100,000,000 samples keeps running while the cases read the stream one after another.
TEST_F(Readout, ArraysOfEveryShape) {
  qmx::sim::SimConfig config;
  config.FrameRate = 400;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(InsertAll(d, {{0, 1}, {0, 2}}));
  ASSERT_TRUE(Insert(d, 1, 1));  // signal 2 counts the samples
  ASSERT_TRUE(Insert(d, 2, 1));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  ASSERT_TRUE(StartCapture(d, 100000000));
  const auto& acq = p.UdpThread()->Acq;

  // A descriptor laid out by a client, with extents but no data block.
  static SAFEARRAY noData{};
  noData.cDims = 1;
  noData.fFeatures = qmx::FADF_STATIC;
  noData.cbElements = 8;
  noData.rgsabound[0] = {30, 0};

  using Make = std::function<ClientArray()>;
  // Cases hold factories rather than arrays, so each case gets fresh arrays when the loop calls
  // them.
  const auto vec = [](qmx::VARTYPE vt, std::uint32_t n, std::int32_t lower = 0) {
    return Make([=] { return ClientArray::Vector(vt, n, lower); });
  };
  const auto mat = [](qmx::VARTYPE vt, std::uint32_t a, std::uint32_t b) {
    return Make([=] { return ClientArray::Matrix(vt, a, b); });
  };
  const Make none = [] { return ClientArray(); };
  struct Case {
    const char* what;
    Make values, words;
    std::int64_t rows;  // -1: rejected with status 6
    // The values array's element count, used to check that elements past the delivered rows keep
    // the -7.0 fill.
    std::size_t valueElements;
  };
  // The rows fit the smaller array. Ten doubles for 3 signals give 3 rows, writing 9 elements and
  // leaving the tenth. 300 doubles with 40 DI words give 40 rows. A matrix passes when one extent
  // is 3 or one is 1; 4 x 100 has neither.
  const Case cases[] = {
      {"vector of 10 for 3 signals: 3 rows", vec(qmx::VT_R8, 10), vec(qmx::VT_UI4, 10), 3, 10},
      {"3 x 100", mat(qmx::VT_R8, 3, 100), vec(qmx::VT_UI4, 100), 100, 300},
      {"100 x 3: one extent is the row", mat(qmx::VT_R8, 100, 3), vec(qmx::VT_UI4, 100), 100, 300},
      {"4 x 100 rejected", mat(qmx::VT_R8, 4, 100), vec(qmx::VT_UI4, 100), -1, 400},
      {"1 x 300 is a vector", mat(qmx::VT_R8, 1, 300), vec(qmx::VT_UI4, 100), 100, 300},
      {"300 x 1 is a vector", mat(qmx::VT_R8, 300, 1), mat(qmx::VT_UI4, 1, 100), 100, 300},
      {"DI words in doubles rejected", vec(qmx::VT_R8, 30), vec(qmx::VT_R8, 10), -1, 30},
      {"DI words in I4 accepted", vec(qmx::VT_R8, 30), vec(qmx::VT_I4, 10), 10, 30},
      {"values in I8 accepted by their size", vec(qmx::VT_I8, 30), vec(qmx::VT_UI4, 10), 10, 30},
      {"values in R4 rejected", vec(qmx::VT_R4, 30), vec(qmx::VT_UI4, 10), -1, 30},
      {"three dimensions rejected", [] { return ClientArray::Cube(qmx::VT_R8, 3); },
       vec(qmx::VT_UI4, 10), -1, 27},
      {"no values array", none, vec(qmx::VT_UI4, 10), -1, 0},
      {"no DI array", vec(qmx::VT_R8, 30), none, -1, 30},
      {"the DI array limits the rows", vec(qmx::VT_R8, 300), vec(qmx::VT_UI4, 40), 40, 300},
      {"2 x 2 DI words rejected", vec(qmx::VT_R8, 30), mat(qmx::VT_UI4, 2, 2), -1, 30},
      {"empty vectors: nothing", vec(qmx::VT_R8, 0), vec(qmx::VT_UI4, 0), 0, 0},
      {"lower bounds are not used", vec(qmx::VT_R8, 30, -5), vec(qmx::VT_UI4, 10, 7), 10, 30},
      {"extents without data rejected", [] { return ClientArray(&noData); }, vec(qmx::VT_UI4, 10),
       -1, 0},
  };

  std::int64_t next = -1;  // the sample the next delivered row must hold
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Waits until iAmsThread is at least 400 ahead of iAmsUdp, more than the 100 rows that the
    // largest case takes.
    ASSERT_TRUE(WaitFor([&] { return acq.iAmsThread() - acq.iAmsUdp() >= 400; }));
    ClientArray values = c.values();
    ClientArray words = c.words();
    // Only an array with data and 8-byte elements takes the -7.0 fill; the I8 case qualifies, and
    // the descriptor without data is skipped.
    const bool ownData =
        values.get() != nullptr && values.get()->pvData != nullptr && values.get()->cbElements == 8;
    if (ownData) values.Fill<double>(-7.0);
    if (words.get() != nullptr && words.get()->cbElements == 4)
      words.Fill<std::uint32_t>(0xDEADBEEF);
    // The outputs start at values that no result takes, so the call must write each one.
    std::uint16_t status = 77;
    std::int32_t nSamples = -1, iLast = -1, got = -1;
    VARIANT_BOOL ok = 7;
    ASSERT_EQ(d.GetSamples(&status, &nSamples, &iLast, &got, values.ref(), words.ref(), &ok),
              qmx::S_OK);
    // A rejected call reports zero everywhere and leaves the values alone. Since next is not
    // advanced, it must also consume no rows, or the following case would see a skipped sample.
    if (c.rows < 0) {
      EXPECT_EQ(status, qmx::ieInvSafearray);
      EXPECT_EQ(ok, qmx::VARIANT_FALSE);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(nSamples, 0);
      EXPECT_EQ(iLast, 0);
      if (ownData) {
        EXPECT_EQ(values.data<double>()[0], -7.0);
      }
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ok, qmx::VARIANT_TRUE);
    ASSERT_EQ(got, c.rows);
    EXPECT_EQ(LastError(d), 0);
    // The empty-vector case delivers nothing, so there is no counter to read and next stays as it
    // is.
    if (got == 0) continue;
    const double* v = values.data<double>();
    const std::uint32_t* w = words.data<std::uint32_t>();
    // The first row's counter value, scaled back to a count, gives its sample index. The loop
    // below confirms it against RawValue(1024, s).
    const auto first = static_cast<std::int64_t>(v[2] * qmx::kCtrFullScale);
    if (next >= 0) {
      EXPECT_EQ(first, next) << "samples skipped or repeated";
    }
    for (std::int64_t k = 0; k < got; ++k) {
      const std::int64_t s = first + k;
      // The stride of 3 holds for every accepted shape, 3 x 100 and 100 x 3 alike: rows are
      // written into the array's memory in order.
      EXPECT_EQ(v[k * 3 + 0], RawValue(0, s) / qmx::kAiFullScale) << k;
      EXPECT_EQ(v[k * 3 + 1], RawValue(1, s) / qmx::kAiFullScale) << k;
      EXPECT_EQ(v[k * 3 + 2], RawValue(1024, s) / qmx::kCtrFullScale) << k;
      EXPECT_EQ(w[k], static_cast<std::uint32_t>(RawValue(2048, s))) << k;
    }
    // Elements past the rows delivered are untouched.
    for (std::size_t i = static_cast<std::size_t>(got) * 3; i < c.valueElements; ++i) {
      EXPECT_EQ(v[i], -7.0) << i;
    }
    next = first + got;
    // iLast counts the samples delivered since the capture began, one past the last row's offset
    // from iAmsStart.
    EXPECT_EQ(iLast, next - acq.iAmsStart());
  }
}

// Each half leaves one kind without signals and passes a null pointer for its array. The read
// still expects status 0 and ok true.
TEST_F(Readout, AnArrayOfAKindWithoutSignalsIsNotLookedAt) {
  qmx::sim::SimConfig config;
  config.FrameRate = 400;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  const auto& acq = p.UdpThread()->Acq;
  const auto read = [&](SAFEARRAY** values, SAFEARRAY** words, std::int32_t& got) {
    std::uint16_t status = 77;
    std::int32_t nSamples = 0, iLast = 0;
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(d.GetSamples(&status, &nSamples, &iLast, &got, values, words, &ok), qmx::S_OK);
    EXPECT_EQ(ok, qmx::VARIANT_TRUE);
    return status;
  };

  // Only a counter: no DI array at all.
  ASSERT_TRUE(Insert(d, 1, 1));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  ASSERT_TRUE(StartCapture(d, 100000));
  ASSERT_TRUE(WaitFor([&] { return acq.iAmsThread() - acq.iAmsUdp() >= 100; }));
  ClientArray values = ClientArray::Vector(qmx::VT_R8, 100);
  std::int32_t got = 0;
  EXPECT_EQ(read(values.ref(), nullptr, got), 0);
  EXPECT_EQ(got, 100);
  const double* v = values.data<double>();
  // Counter 1 steps one count per sample, so consecutive normalised values differ by exactly 1 /
  // kCtrFullScale.
  for (int k = 1; k < got; ++k) EXPECT_EQ(v[k] - v[k - 1], 1.0 / qmx::kCtrFullScale) << k;

  // Only the DI port: no values array.
  ASSERT_TRUE(Program(d, 0, 0).Ok);
  d.ClearICM();
  ASSERT_TRUE(Insert(d, 2, 1));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  ASSERT_TRUE(StartCapture(d, 100000));
  ASSERT_TRUE(WaitFor([&] { return acq.iAmsThread() - acq.iAmsUdp() >= 100; }));
  ClientArray words = ClientArray::Vector(qmx::VT_UI4, 100);
  SAFEARRAY* missing = nullptr;
  EXPECT_EQ(read(&missing, words.ref(), got), 0);
  EXPECT_EQ(got, 100);
  const std::uint32_t* w = words.data<std::uint32_t>();
  // The simulated DI word rises by one per sample and wraps at 4.
  for (int k = 1; k < got; ++k) EXPECT_EQ(w[k], (w[k - 1] + 1) % 4) << k;
}

TEST_F(Readout, StatusWithoutConnectionOrScan) {
  TVornDriver d;
  TVornDriverPeer p(d);
  ClientArray values = ClientArray::Vector(qmx::VT_R8, 10);
  ClientArray words = ClientArray::Vector(qmx::VT_UI4, 10);
  // The outputs start at 9 and must all come back 0 when the call is refused.
  const auto samples = [&](std::int16_t format, VARIANT_BOOL& ok) {
    std::uint16_t status = 77;
    std::int32_t n = 9, last = 9, got = 9;
    EXPECT_EQ(d.GetSamplesEx(&status, format, &n, &last, &got, values.ref(), words.ref(), &ok),
              qmx::S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(got, 0);
    return status;
  };
  const auto last = [&](VARIANT_BOOL& ok) {
    std::uint16_t status = 77;
    EXPECT_EQ(d.GetLast(&status, values.ref(), words.ref(), &ok), qmx::S_OK);
    return status;
  };
  VARIANT_BOOL ok = 7;
  EXPECT_EQ(samples(0, ok), qmx::ieNotConnected);
  EXPECT_EQ(ok, qmx::VARIANT_FALSE);
  EXPECT_EQ(LastError(d), 0);  // GetSamples never stores a status code
  // Unlike GetSamples, GetLast records its refusal in LastError.
  EXPECT_EQ(last(ok), qmx::ieNotConnected);
  EXPECT_EQ(ok, qmx::VARIANT_FALSE);
  EXPECT_EQ(LastError(d), qmx::ieNotConnected);
  ok = 7;
  // Without a connection the map is refused through ok alone. The call returns S_OK and LastError
  // stays 0.
  EXPECT_EQ(d.GetSignalMap(values.ref(), words.ref(), &ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_FALSE);
  EXPECT_EQ(LastError(d), 0);

  auto device = StartDevice();
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 1));
  // Connected with an entry but not programmed, the call reports ieAcqOff rather than format 7's
  // ecInvSFormat, and again only GetLast stores it.
  EXPECT_EQ(samples(7, ok), qmx::ieAcqOff);
  EXPECT_EQ(ok, qmx::VARIANT_FALSE);
  EXPECT_EQ(LastError(d), 0);
  EXPECT_EQ(last(ok), qmx::ieAcqOff);
  EXPECT_EQ(LastError(d), qmx::ieAcqOff);

  std::uint16_t status = 0;
  std::int32_t n = 0;
  // A null status pointer, or a null ok pointer, fails the call itself with E_POINTER.
  EXPECT_EQ(d.GetSamples(nullptr, &n, &n, &n, values.ref(), words.ref(), &ok), qmx::E_POINTER);
  EXPECT_EQ(d.GetLast(&status, values.ref(), words.ref(), nullptr), qmx::E_POINTER);
}

// Two A/D channels, two counters and the DI port, with 50 samples per frame.
TEST_F(Readout, NewestValuesInEachFormat) {
  qmx::sim::SimConfig config;
  config.FrameRate = 200;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(InsertAll(d, {{0, 4}, {0, 13}, {1, 2}, {1, 1}, {2, 1}}));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  const auto& acq = p.UdpThread()->Acq;
  constexpr int kBurst = 50;
  ASSERT_EQ(acq.geometry().nBurstFrame, kBurst);

  // Freeze the stream, then wait until the driver has taken its last frame.
  ASSERT_TRUE(WaitFor([&] { return acq.LastFrame() >= 3; }));
  device->SetGone(true);
  ASSERT_TRUE(WaitFor([&] {
    return acq.LastFrame() == static_cast<std::int64_t>(device->Stats().FramesSent) - 1;
  }));
  const std::int64_t F = acq.LastFrame();
  // The last sample of frame F: with F = 10 it is 549.
  const std::int64_t lastSample = F * kBurst + kBurst - 1;
  const std::vector<Entry> row = RowEntries(p);
  std::vector<double> norm;
  for (const Entry& e : row) {
    if (e.isAi) {
      std::int64_t sum = 0;
      for (int k = 0; k < kBurst; ++k) sum += RawValue(e.code, F * kBurst + k);
      // An A/D value is the mean of frame F's 50 raws, and a counter's is its raw value in that
      // frame's last sample.
      norm.push_back(static_cast<double>(sum) / kBurst / qmx::kAiFullScale);
    } else {
      norm.push_back(RawValue(e.code, lastSample) / qmx::kCtrFullScale);
    }
  }
  const auto diWord = static_cast<std::uint32_t>(RawValue(2048, lastSample));

  const auto read = [&](std::int16_t format, ClientArray& values, ClientArray& words,
                        VARIANT_BOOL& ok) {
    std::uint16_t status = 77;
    ok = 7;
    EXPECT_EQ(d.GetLastEx(&status, format, values.ref(), words.ref(), &ok), qmx::S_OK);
    return status;
  };
  for (const std::int16_t format :
       {std::int16_t{0}, std::int16_t{1}, std::int16_t{2}, std::int16_t{7}}) {
    SCOPED_TRACE(format);
    // Six value slots for four signals and two words for one DI port: the spare elements show what
    // is not written.
    ClientArray values = ClientArray::Vector(qmx::VT_R8, 6);
    ClientArray words = ClientArray::Vector(qmx::VT_UI4, 2);
    values.Fill<double>(-7.0);
    VARIANT_BOOL ok = 0;
    const std::uint16_t status = read(format, values, words, ok);
    const bool known = format != 7;
    EXPECT_EQ(status, known ? 0 : qmx::ecInvSFormat);
    EXPECT_EQ(ok, known ? qmx::VARIANT_TRUE : qmx::VARIANT_FALSE);
    // GetLastEx stores its status as the last error, 0 on success.
    EXPECT_EQ(LastError(d), known ? 0 : qmx::ecInvSFormat);
    for (std::size_t i = 0; i < row.size(); ++i) {
      double want = norm[i];
      if (format == 1) want = norm[i] * (row[i].isAi ? 10.0 : qmx::kCtrFullScale);
      if (format == 2) want = norm[i] * row[i].conv.m + row[i].conv.b;
      EXPECT_EQ(values.data<double>()[i], want) << i;
    }
    // Element 4 comes after the four signals and keeps its fill.
    EXPECT_EQ(values.data<double>()[4], -7.0);
    EXPECT_EQ(words.data<std::uint32_t>()[0], diWord);
  }
  // The plain call gives the normalised values; counts are whole numbers.
  {
    // Exactly four values and one word: arrays sized to the scan are accepted.
    ClientArray values = ClientArray::Vector(qmx::VT_R8, 4);
    ClientArray words = ClientArray::Vector(qmx::VT_UI4, 1);
    std::uint16_t status = 77;
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(d.GetLast(&status, values.ref(), words.ref(), &ok), qmx::S_OK);
    EXPECT_EQ(status, 0);
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(values.data<double>()[i], norm[i]);
  }

  // A short values array: a partial copy and 6. A rejected DI array: 6, and
  // the values are copied all the same; likewise the other way round.
  {
    ClientArray values = ClientArray::Vector(qmx::VT_R8, 2);
    ClientArray words = ClientArray::Vector(qmx::VT_UI4, 1);
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(read(0, values, words, ok), qmx::ieInvSafearray);
    EXPECT_EQ(ok, qmx::VARIANT_FALSE);
    EXPECT_EQ(LastError(d), qmx::ieInvSafearray);
    // Only two of the four values fit, and those two are still copied.
    EXPECT_EQ(values.data<double>()[1], norm[1]);
    EXPECT_EQ(words.data<std::uint32_t>()[0], diWord);
  }
  {
    ClientArray values = ClientArray::Vector(qmx::VT_R8, 4);
    ClientArray words = ClientArray::Vector(qmx::VT_R8, 1);
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(read(1, values, words, ok), qmx::ieInvSafearray);
    // Entry 3 is a counter, so format 1 gives its count, copied even though the DI array is
    // rejected.
    EXPECT_EQ(values.data<double>()[3], norm[3] * qmx::kCtrFullScale);
  }
  {
    // A 2 x 2 matrix for four signals is rejected, yet the DI word is still delivered.
    ClientArray values = ClientArray::Matrix(qmx::VT_R8, 2, 2);
    ClientArray words = ClientArray::Vector(qmx::VT_UI4, 1);
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(read(0, values, words, ok), qmx::ieInvSafearray);
    EXPECT_EQ(words.data<std::uint32_t>()[0], diWord);
  }
  device->SetGone(false);  // so that the stop at the end is answered
}

// Channel 1 alone at 30 samples per frame. A capture of 100 samples runs to the end of the frame
// holding sample 99: 120 rows, four frames.
TEST_F(Readout, CaptureEndsAtAFrameBoundaryAndCountsWhatWasDelivered) {
  qmx::sim::SimConfig config;
  config.Frequencies = {100, 600};
  config.FrameRate = 100;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 1));
  ASSERT_TRUE(Program(d, 3, 600).Ok);
  const auto& acq = p.UdpThread()->Acq;
  ASSERT_EQ(acq.geometry().nBurstFrame, 30);

  ASSERT_TRUE(StartCapture(d, 100));
  // 60 rows are waiting, so the first read of 50 can be filled completely.
  ASSERT_TRUE(WaitFor([&] { return acq.iAmsThread() - acq.iAmsUdp() >= 60; }));
  ClientArray values = ClientArray::Vector(qmx::VT_R8, 50);
  std::uint16_t status = 77;
  std::int32_t nSamples = 0, iLast = 0, got = 0;
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(d.GetSamples(&status, &nSamples, &iLast, &got, values.ref(), nullptr, &ok), qmx::S_OK);
  EXPECT_EQ(got, 50);
  // iLast counts from the capture's start: 50 after this read, 50 + got after the next.
  EXPECT_EQ(iLast, 50);

  // An unknown format: values as format 0, status 151, the rows consumed.
  ClientArray more = ClientArray::Vector(qmx::VT_R8, 1000);
  ASSERT_EQ(d.GetSamplesEx(&status, 7, &nSamples, &iLast, &got, more.ref(), nullptr, &ok),
            qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  EXPECT_EQ(status, qmx::ecInvSFormat);
  EXPECT_EQ(LastError(d), 0);
  // At least the 10 rows waiting beyond the first 50 must come.
  EXPECT_GE(got, 10);
  EXPECT_EQ(iLast, 50 + got);
  const std::int64_t s = acq.iAmsStart() + 50;
  // The second read starts with capture sample 50, delivered normalised as format 0 would be.
  EXPECT_EQ(more.data<double>()[0], RawValue(0, s) / qmx::kAiFullScale);

  const CaptureRead rest = ReadCapture(d, 0, 1, 0, 100);
  ASSERT_TRUE(rest.Complete);
  // Together the three reads hold all 120 rows: 100 asked, rounded up to four frames of 30.
  EXPECT_EQ(50 + got + rest.Rows, 120);
  EXPECT_EQ(rest.nSamples, 120);
  EXPECT_EQ(rest.iLast, 120);
}

TEST_F(Readout, OverrunIsReportedInEveryLaterStatus) {
  qmx::sim::SimConfig config;
  config.Fast = true;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Program(d, 1, 0).Ok);  // 19 entries: a ring of 11,228 frames
  // The capture is started and never read, so the ring fills until the receive thread reports
  // teRingOverrun.
  ASSERT_TRUE(StartCapture(d, 0x7FFFFFFF));
  // A client that does not read.
  ASSERT_TRUE(WaitFor([&] { return p.UdpThread()->FThreadError.load() == qmx::teRingOverrun; }));
  ClientArray values = ClientArray::Vector(qmx::VT_R8, 18 * 100);
  ClientArray words = ClientArray::Vector(qmx::VT_UI4, 100);
  // A second call shows that the overrun status persists and is not cleared by the first report.
  for (int call = 0; call < 2; ++call) {
    std::uint16_t status = 0;
    std::int32_t nSamples = 0, iLast = 0, got = 0;
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(d.GetSamplesEx(&status, 7, &nSamples, &iLast, &got, values.ref(), words.ref(), &ok),
              qmx::S_OK);
    EXPECT_EQ(ok, qmx::VARIANT_TRUE);
    EXPECT_EQ(status, 8450);  // the thread's word comes before the format's 151
    // Reads still deliver a full 100 rows after the overrun.
    EXPECT_EQ(got, 100);
  }
  EXPECT_TRUE(Program(d, 0, 0).Ok);
}

TEST_F(Readout, SignalMapListsChannelsInInsertionOrder) {
  auto device = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  // The signal map follows this insertion order across A/D entries and counters, unlike
  // RowEntries' A/D-first row.
  ASSERT_TRUE(InsertAll(d, {{0, 3}, {1, 2}, {0, 1}, {2, 1}}));

  const auto map = [&](ClientArray& m, ClientArray& dm) {
    // Only arrays of 2-byte elements are filled, so untouched elements read 0xFFFF.
    if (m.get() && m.get()->cbElements == 2) m.Fill<std::uint16_t>(0xFFFF);
    if (dm.get() && dm.get()->cbElements == 2) dm.Fill<std::uint16_t>(0xFFFF);
    VARIANT_BOOL ok = 7;
    EXPECT_EQ(d.GetSignalMap(m.ref(), dm.ref(), &ok), qmx::S_OK);
    return ok == qmx::VARIANT_TRUE;
  };
  const auto at = [](ClientArray& a, std::size_t i) { return a.data<std::uint16_t>()[i]; };
  {
    ClientArray m = ClientArray::Vector(qmx::VT_UI2, 5);
    // Five slots for three signals; the 1 x 2 DI map holds the one DI channel and a spare.
    ClientArray dm = ClientArray::Matrix(qmx::VT_UI2, 1, 2);
    EXPECT_TRUE(map(m, dm));
    EXPECT_EQ(LastError(d), 0);
    EXPECT_EQ(at(m, 0), 3);
    EXPECT_EQ(at(m, 1), 2);  // the counter, as inserted
    EXPECT_EQ(at(m, 2), 1);
    EXPECT_EQ(at(m, 3), 0xFFFF);
    EXPECT_EQ(at(dm, 0), 1);
    EXPECT_EQ(at(dm, 1), 0xFFFF);
  }
  {
    ClientArray m = ClientArray::Vector(qmx::VT_UI2, 2);
    ClientArray dm = ClientArray::Vector(qmx::VT_UI2, 1);
    // Two slots for three signals: the first two are copied, ok is false, and the DI map is still
    // filled.
    EXPECT_FALSE(map(m, dm));
    EXPECT_EQ(LastError(d), qmx::ieInvSafearray);
    EXPECT_EQ(at(m, 0), 3);
    EXPECT_EQ(at(m, 1), 2);
    EXPECT_EQ(at(dm, 0), 1);
  }
  {
    ClientArray m = ClientArray::Vector(qmx::VT_I4, 5);
    ClientArray dm = ClientArray::Vector(qmx::VT_UI2, 1);
    EXPECT_FALSE(map(m, dm));
    EXPECT_EQ(LastError(d), qmx::ieInvSafearray);
    EXPECT_EQ(at(dm, 0), 1);  // the DI map is filled all the same
  }
  {
    ClientArray m = ClientArray::Vector(qmx::VT_UI2, 3);
    ClientArray dm;
    // A missing DI map fails the call, but all three signal entries are copied.
    EXPECT_FALSE(map(m, dm));
    EXPECT_EQ(LastError(d), qmx::ieInvSafearray);
    EXPECT_EQ(at(m, 2), 1);
  }
}

// CheckArray takes the per-row signal count and an element size of 8. On success count is the
// element total; on failure it is set to 0.
TEST(SafeArrayChecks, VectorAndRowShapes) {
  struct Case {
    const char* what;
    ClientArray a;
    std::int64_t perRow;
    bool ok;
    std::int64_t count;
  };
  Case cases[] = {
      {"vector", ClientArray::Vector(qmx::VT_R8, 7), 3, true, 7},
      {"1 x 9", ClientArray::Matrix(qmx::VT_R8, 1, 9), 3, true, 9},
      {"3 x 4", ClientArray::Matrix(qmx::VT_R8, 3, 4), 3, true, 12},
      {"4 x 3", ClientArray::Matrix(qmx::VT_R8, 4, 3), 3, true, 12},
      {"4 x 5", ClientArray::Matrix(qmx::VT_R8, 4, 5), 3, false, 0},
      {"element size", ClientArray::Vector(qmx::VT_R4, 7), 3, false, 0},
      {"three dimensions", ClientArray::Cube(qmx::VT_R8, 2), 3, false, 0},
      {"missing", ClientArray(), 3, false, 0},
      {"not looked at", ClientArray::Cube(qmx::VT_R4, 2), 0, true, 0},
  };
  // perRow 0 means no signals of that kind, so even a three-dimensional R4 array passes unexamined
  // with count 0.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t count = -1;
    EXPECT_EQ(TVornDriverPeer::CheckArray(c.a.get(), c.perRow, count, 8), c.ok);
    EXPECT_EQ(count, c.count);
  }
  std::int64_t count = -1;
  const ClientArray m = ClientArray::Matrix(qmx::VT_R8, 3, 4);
  // CheckVector takes only one dimension, so a 3 x 4 matrix fails here though CheckArray accepts
  // it for 3 per row.
  EXPECT_FALSE(TVornDriverPeer::CheckVector(m.get(), count, 8));
}

}  // namespace

#if QMX_HAVE_FMA_LOOP
// How many raw values of a sweep give another quotient than the division.
QMX_FMA_LOOP std::int64_t QuotientMismatches(double d, std::int64_t step) {
  // The reciprocal is computed once and passed with the divisor. ExactQuotient must equal the
  // plain division for every raw value checked.
  const double recip = 1.0 / d;
  std::int64_t bad = 0;
  const auto check = [&](std::int64_t raw) {
    const auto r = static_cast<std::int32_t>(raw);
    bad += qmx::ExactQuotient(r, d, recip) != static_cast<double>(r) / d;
  };
  // The sweep runs in 64 bits so that the loop can step past INT32_MAX and end.
  for (std::int64_t raw = INT32_MIN; raw <= INT32_MAX; raw += step) check(raw);
  // The range's ends and the values beside multiples of the divisor.
  for (const std::int64_t raw : {std::int64_t{INT32_MAX}, std::int64_t{INT32_MIN} + 1}) check(raw);
  // m is k * d / 2 truncated for k from -2 to 2, with seven neighbours each, and values outside
  // int32 are skipped. For the counter divisor 2^31, k = 2 gives 2^31, so only e from -3 to -1
  // remain.
  for (std::int64_t k = -2; k <= 2; ++k) {
    const auto m = static_cast<std::int64_t>(static_cast<double>(k) * d / 2);
    for (std::int64_t e = -3; e <= 3; ++e) {
      if (m + e >= INT32_MIN && m + e <= INT32_MAX) check(m + e);
    }
  }
  return bad;
}
#endif

// Format 2 must deliver raw / divisor x m + b as written: where the readout
// divides without dividing, every quotient is still the division's.
TEST(ExactQuotient, EqualsTheDivisionForEveryFullScale) {
#if QMX_HAVE_FMA_LOOP
  if (!qmx::FmaLoopRuns()) GTEST_SKIP() << "no fused multiply-add on this processor";
  for (const double d : {qmx::kAiFullScale, qmx::kCtrFullScale}) {
    // Step 4099 checks 1,047,809 raw values per divisor, plus the edge values.
    EXPECT_EQ(QuotientMismatches(d, 4099), 0) << d;
  }
#else
  GTEST_SKIP() << "the readout divides in this build";
#endif
}
