// The fault matrix: what the driver shows when the network or the device
// misbehaves, one table per group, every row against its own simulated device.
// Each row asserts what the client then sees: the operation's result and status
// code, the continuity counters (StreamCounters) and every delivered sample,
// which is either the device's waveform at its own sample number or the fill
// of a lost frame from its neighbours.
//
// Groups and rows (rows covered by an older test name it):
//   FrameLoss            1 % and 10 % of frames, a burst of 30 frames, and a
//                        burst longer than the ring (overrun 8450 from then on)
//   FrameOrder           duplicates (one, ten in a row), frames reordered by 1,
//                        3 and 2 frames three times; one late and one repeated
//                        frame: Readout.LostRepeatedLateAndCutFramesFollowTheFillRule
//   CounterWrap          a capture across the 32-bit wrap: plain, frames lost
//                        across it, a frame from before it arriving after it,
//                        repeated frames at it
//   DatagramSize         frames cut to 0, 19, 20, 32 and one byte short; frames
//                        of 4095, 5000 and 65507 bytes (more than the receive
//                        buffer); cut to 40 bytes: Readout.LostRepeated...
//   ForeignSenders       decoys from a foreign port of the device on every reply
//                        and frame; replies the device withheld, forged from a
//                        foreign port and from another loopback address; frames
//                        from both
//   Replies              identity, session open, setup, start and stop replies
//                        withheld once and always, delayed within the thread's
//                        reply timeout, past it (taken late by the second try) and
//                        past both tries; each call within its budget, and the
//                        object works again once the device answers. Parameter
//                        replies withheld: DeviceSession.DeviceThatAnswersOnlyTheIdentity...;
//                        budget exhausted (207): DeviceSession.ExhaustedBudgetGives207...
//   RefusedAcks          nonzero acknowledge statuses of setup, start, stop and
//                        session open; setup and start refused with 4:
//                        AcquisitionControl.RefusedSetupOrStartLeavesTheDecoderOut;
//                        stop refused on the retry: DeviceSession.AcquisitionCommandsRetry...
//   DeviceGone           the device vanishing mid-capture: every call returns
//                        within its budget with its status, then a new Connect
//   Disconnect           during a capture: streaming, device gone, ring overrun,
//                        at the top rate, and the object destroyed instead
//   Objects              objects created, connected and destroyed on several
//                        threads while two others stream
//
// Rows of a table run on threads of their own, each with its own device and
// driver object (as in their own apartments): most of their time is spent
// waiting for a timeout or a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/StatusCodes.h"
#include "link/WkmpMessages.h"
#include "platform/ByteOrder.h"
#include "sim/DeviceMessages.h"
#include "tests/driver/AcqTestSupport.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace qmx::acqtest;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;
using qmx::sim::FaultPlan;
using qmx::sim::QmxSimulator;
using qmx::sim::ReplyHold;
using qmx::sim::SimConfig;
namespace wkmp = qmx::wkmp;
using Clock = std::chrono::steady_clock;

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

// Runs fn(row) for every row, each on a thread of its own.
template <class Row>
void ForEachRow(const std::vector<Row>& rows, const std::function<void(const Row&)>& fn) {
  std::vector<std::thread> threads;
  threads.reserve(rows.size());
  for (const Row& r : rows) {
    threads.emplace_back([&fn, &r] {
      SCOPED_TRACE(r.What);
      fn(r);
    });
  }
  for (std::thread& t : threads) t.join();
}

std::chrono::milliseconds Since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

// ---- The scan most rows use: A/D 1, counter 1 and DI port 1 at 1000 Hz, 50
// samples per frame, the device sending 1000 frames a second.
constexpr int kBurst = 50;
constexpr int kSignals = 2;
constexpr int kDiWords = 1;
const std::vector<std::uint16_t> kRowCodes = {0, 1024};  // the sample row: A/D 1, counter 1
constexpr std::uint16_t kDiCode = 2048;

SimConfig Paced(double framesPerSecond = 1000) {
  SimConfig c;
  c.FrameRate = framesPerSecond;
  return c;
}

::testing::AssertionResult ProgramScan(TVornDriver& d) {
  if (auto r = InsertAll(d, {{0, 1}, {1, 1}, {2, 1}}); !r) return r;
  const SetupResult s = Program(d, 3, 1000);
  if (!s.Ok) return ::testing::AssertionFailure() << "AcqSetup refused";
  return ::testing::AssertionSuccess();
}

// The capture a device sends, seen from the driver: its first frame F0 (the
// one that started it) and then every frame that arrives newer than the one
// before, until the programmed samples are counted. Frames that do not arrive
// that way (lost, cut, late) are filled.
struct Expected {
  std::int64_t First = 0;  // F0
  std::int64_t Last = 0;   // the frame that completed the capture
  std::set<std::int64_t> Missing;
  int Gaps = 0;  // runs of missing frames
  std::int64_t Rows() const { return (Last - First + 1) * kBurst; }
};

Expected ExpectCapture(std::int64_t first, std::int64_t prog, int burst,
                       const std::function<bool(std::int64_t)>& arrives) {
  Expected e;
  e.First = first;
  std::int64_t counted = 0;
  for (std::int64_t f = first;; ++f) {
    if (f == first || arrives(f)) {
      counted += burst;
      if (counted >= prog) {
        e.Last = f;
        break;
      }
    } else {
      if (!e.Missing.contains(f - 1)) ++e.Gaps;
      e.Missing.insert(f);
    }
  }
  return e;
}

// Checks rows [from, to) of a capture read in format 1 against the waveform, or
// in a run [a, b] of missing frames against the fill between the last sample
// before it and the first after it. Returns the number of wrong rows.
int CheckRows(const CaptureRead& c, std::int64_t s0, const std::vector<std::uint16_t>& codes,
              int nd, int burst, const std::set<std::int64_t>& missing, std::int64_t from = 0,
              std::int64_t to = -1) {
  if (to < 0) to = c.Rows;
  const auto ns = codes.size();
  std::map<std::int64_t, std::vector<std::vector<std::int32_t>>> fills;  // run start -> per signal
  int wrong = 0;
  for (std::int64_t k = from; k < to; ++k) {
    const std::int64_t s = s0 + k;
    const std::int64_t f = s / burst;
    std::vector<std::int32_t> raw(ns);
    std::uint32_t word = static_cast<std::uint32_t>(RawValue(kDiCode, s));
    if (missing.contains(f)) {
      std::int64_t a = f;
      while (missing.contains(a - 1)) --a;
      std::int64_t b = f;
      while (missing.contains(b + 1)) ++b;
      const std::int64_t lo = a * burst;
      const std::int64_t hi = (b + 1) * burst;
      auto& fill = fills[a];
      if (fill.empty()) {
        for (std::size_t i = 0; i < ns; ++i) {
          fill.push_back(InterpolatedFill(RawValue(codes[i], lo - 1), RawValue(codes[i], hi),
                                          static_cast<std::int32_t>(hi - lo)));
        }
      }
      for (std::size_t i = 0; i < ns; ++i) raw[i] = fill[i][static_cast<std::size_t>(s - lo)];
      word = static_cast<std::uint32_t>(RawValue(kDiCode, lo - 1));
    } else {
      for (std::size_t i = 0; i < ns; ++i) raw[i] = RawValue(codes[i], s);
    }
    bool ok = true;
    for (std::size_t i = 0; i < ns; ++i) {
      const bool isAi = codes[i] < 1024;
      const double want = Converted(raw[i], isAi, qmx::sfVoltsOrCounts);
      const double got = c.Values[static_cast<std::size_t>(k) * ns + i];
      if (got != want) {
        ok = false;
        if (wrong < 3) {
          ADD_FAILURE() << "row " << k << " (sample " << s << ") signal " << i << ": " << got
                        << " != " << want << (missing.contains(f) ? " (filled)" : "");
        }
      }
    }
    for (int j = 0; j < nd; ++j) {
      if (c.Words[static_cast<std::size_t>(k * nd + j)] != word) {
        ok = false;
        if (wrong < 3) ADD_FAILURE() << "row " << k << " (sample " << s << ") DI word";
      }
    }
    if (!ok) ++wrong;
  }
  return wrong;
}

qmx::TStreamCounters Minus(const qmx::TStreamCounters& a, const qmx::TStreamCounters& b) {
  return {a.ContError - b.ContError, a.LostFrames - b.LostFrames, a.LateFrames - b.LateFrames};
}

// One capture of `prog` samples of the usual scan, read to its end; checks the
// rows and the counters against what the device's faults make of the stream.
// arrives(F): whether frame F reaches the driver in order.
void CaptureAgainst(TVornDriver& d, std::int32_t prog,
                    const std::function<bool(std::int64_t)>& arrives, int lateFrames,
                    std::int64_t faultsFrom = -1) {
  TVornDriverPeer p(d);
  const qmx::TAcqStream& acq = p.UdpThread()->Acq;
  const qmx::TStreamCounters before = d.StreamCounters();
  ASSERT_TRUE(StartCapture(d, prog));
  const CaptureRead c = ReadCapture(d, qmx::sfVoltsOrCounts, kSignals, kDiWords, prog, 5000);
  ASSERT_TRUE(c.Complete);
  const std::int64_t s0 = acq.iAmsStart();
  ASSERT_EQ(s0 % kBurst, 0);
  const Expected e = ExpectCapture(s0 / kBurst, prog, kBurst, arrives);
  if (faultsFrom >= 0) {
    ASSERT_LT(e.First, faultsFrom) << "the capture started after the faults";
  }
  EXPECT_EQ(c.Status, 0);
  EXPECT_EQ(c.Rows, e.Rows());
  EXPECT_EQ(c.iLast, e.Rows());
  EXPECT_EQ(c.nSamples, (e.Rows() - static_cast<std::int64_t>(e.Missing.size()) * kBurst));
  const qmx::TStreamCounters got = Minus(d.StreamCounters(), before);
  EXPECT_EQ(got.LostFrames, static_cast<std::int32_t>(e.Missing.size()));
  EXPECT_EQ(got.LateFrames, lateFrames);
  EXPECT_EQ(got.ContError, e.Gaps + lateFrames);
  EXPECT_EQ(CheckRows(c, s0, kRowCodes, kDiWords, kBurst, e.Missing), 0);
}

// ---- Frame faults: each row a device with its faults set before the scan
// starts (the counter starts at the configured first value with every start).
struct FrameRow {
  const char* What;
  std::function<void(FaultPlan&)> Faults;
  std::function<bool(std::int64_t)> Arrives;  // frame F reaches the driver in order
  int LateFrames = 0;
  std::int32_t Prog = 30000;     // 600 frames
  std::int64_t FaultsFrom = -1;  // the capture must start before this frame
  SimConfig Config = Paced();
};

void RunFrameRow(const FrameRow& r) {
  auto device = StartDevice(r.Config);
  r.Faults(device->Faults());
  TVornDriver d;
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(ProgramScan(d));
  CaptureAgainst(d, r.Prog, r.Arrives, r.LateFrames, r.FaultsFrom);
  EXPECT_TRUE(Program(d, 0, 0).Ok);
}

std::vector<std::uint32_t> Counters(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t k = 0; k < count; ++k) v.push_back(first + k);
  return v;
}

TEST_F(FaultMatrix, FrameLoss) {
  const auto fraction = [](std::uint64_t seed, double p) {
    return [seed, p](std::int64_t f) {
      return !qmx::sim::DroppedByFraction(seed, static_cast<std::uint32_t>(f), p);
    };
  };
  SimConfig seeded = Paced();
  seeded.Seed = 7;
  const std::vector<FrameRow> rows = {
      {"1 % of frames lost", [](FaultPlan& f) { f.SetDropFraction(0.01); }, fraction(1, 0.01), 0,
       50000},
      {"10 % of frames lost", [](FaultPlan& f) { f.SetDropFraction(0.10); }, fraction(7, 0.10), 0,
       30000, -1, seeded},
      {"a burst of 30 frames lost", [](FaultPlan& f) { f.DropFrames(Counters(400, 30)); },
       [](std::int64_t f) { return f < 400 || f >= 430; }, 0, 30000, 400},
  };
  ForEachRow<FrameRow>(rows, RunFrameRow);
}

// A burst longer than the ring: the fill stops at the ring's end, the frame
// after the burst finds the ring full (overrun, 8450 in every later Status),
// and once the client has caught up the frames are stored at their own sample
// numbers again. Every frame counts in the positions, so the client reads one
// row per sample of the stream, those past the ring's end flagged by 8450.
TEST_F(FaultMatrix, FrameLossBurstLongerThanTheRing) {
  auto device = StartDevice(Paced());
  constexpr std::uint32_t kLeapAt = 300;
  constexpr std::uint32_t kLeap = 11300;  // the ring of this scan holds 11,228 frames
  device->Faults().LeapFrames(kLeapAt, kLeap);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Program(d, 1, 0).Ok);  // 19 entries at 500 Hz
  const qmx::TAcqStream& acq = p.UdpThread()->Acq;
  const int burst = acq.geometry().nBurstFrame;
  ASSERT_EQ(burst, 18);
  ASSERT_EQ(acq.geometry().nFrameBuf, 11228);
  std::vector<std::uint16_t> codes;
  for (std::uint16_t c = 0; c < 16; ++c) codes.push_back(c);
  codes.push_back(1024);
  codes.push_back(1025);

  const qmx::TStreamCounters before = d.StreamCounters();
  // Frames enough after the burst for a client slowed down by a loaded machine
  // (and the sanitizers) to read the burst's rows and catch up with the stream.
  constexpr std::int32_t kFrames = 4000;
  constexpr std::int32_t kProg = 18 * kFrames;
  ASSERT_TRUE(StartCapture(d, kProg));
  const CaptureRead c = ReadCapture(d, qmx::sfVoltsOrCounts, 18, 1, kProg, 20000);
  ASSERT_TRUE(c.Complete);
  const std::int64_t s0 = acq.iAmsStart();
  const std::int64_t f0 = s0 / burst;
  ASSERT_LT(f0, kLeapAt);
  const std::int64_t beforeLeap = kLeapAt - f0;  // frames of the capture before the burst
  const std::int64_t last = kLeapAt + kLeap + (kFrames - beforeLeap) - 1;
  EXPECT_EQ(c.Rows, (last + 1 - f0) * burst);
  EXPECT_EQ(c.Status, qmx::teRingOverrun);
  EXPECT_EQ(c.nSamples, kProg);
  const qmx::TStreamCounters got = Minus(d.StreamCounters(), before);
  EXPECT_EQ(got.LostFrames, static_cast<std::int32_t>(kLeap));
  EXPECT_EQ(got.ContError, 1);
  EXPECT_EQ(got.LateFrames, 0);
  // The rows before the burst are the waveform.
  EXPECT_EQ(CheckRows(c, s0, codes, 1, burst, {}, 0, beforeLeap * burst), 0);
  // After it, the frames that came while the client was still reading the
  // burst's rows found the ring full; from the first frame stored again on,
  // every row is the waveform at its own sample number, to the end.
  const auto isWaveform = [&](std::int64_t k) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const bool isAi = codes[i] < 1024;
      const double want = Converted(RawValue(codes[i], s0 + k), isAi, qmx::sfVoltsOrCounts);
      const double value = c.Values[static_cast<std::size_t>(k) * codes.size() + i];
      if (value != want) return false;
    }
    return true;
  };
  std::int64_t from = c.Rows;
  while (from > 0 && isWaveform(from - 1)) --from;
  EXPECT_EQ(from % burst, 0);
  EXPECT_GT(from, (kLeapAt + kLeap - f0) * burst) << "rows of the burst's fill taken for frames";
  EXPECT_GE(c.Rows - from, 200 * burst) << "the client never caught up";
  EXPECT_EQ(CheckRows(c, s0, codes, 1, burst, {}, from, c.Rows), 0);
  // Every later Status carries the overrun.
  ClientArray values = ClientArray::Vector(qmx::VT_R8, 18);
  ClientArray words = ClientArray::Vector(qmx::VT_UI4, 1);
  std::uint16_t status = 0;
  std::int32_t n = 0, iLast = 0, gotRows = 0;
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(d.GetSamples(&status, &n, &iLast, &gotRows, values.ref(), words.ref(), &ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  EXPECT_EQ(status, qmx::teRingOverrun);
  EXPECT_TRUE(Program(d, 0, 0).Ok);
}

TEST_F(FaultMatrix, FrameOrder) {
  const auto all = [](std::int64_t) { return true; };
  const auto without = [](std::set<std::int64_t> late) {
    return [late](std::int64_t f) { return !late.contains(f); };
  };
  const std::vector<FrameRow> rows = {
      {"one frame repeated", [](FaultPlan& f) { f.DuplicateFrames(Counters(400, 1)); }, all, 0,
       30000, 400},
      {"ten frames in a row repeated", [](FaultPlan& f) { f.DuplicateFrames(Counters(400, 10)); },
       all, 0, 30000, 400},
      {"a frame overtaken by the next", [](FaultPlan& f) { f.DelayFrames(Counters(400, 1), 1); },
       without({400}), 1, 30000, 400},
      {"a frame overtaken by the next three",
       [](FaultPlan& f) { f.DelayFrames(Counters(400, 1), 3); }, without({400}), 1, 30000, 400},
      {"three frames each overtaken by the next two",
       [](FaultPlan& f) {
         const std::uint32_t late[] = {400, 420, 440};
         f.DelayFrames(late, 2);
       },
       without({400, 420, 440}), 3, 30000, 400},
  };
  ForEachRow<FrameRow>(rows, RunFrameRow);
}

// The device's 32-bit counter wraps 300 frames into the scan, while the capture
// runs: the driver numbers frames on in 64 bits, exactly as the device numbers
// its samples.
TEST_F(FaultMatrix, CounterWrap) {
  constexpr std::uint32_t kFirst = 0xFFFFFFFFu - 299;
  constexpr std::int64_t kWrap = std::int64_t{1} << 32;  // the first frame counted past the wrap
  SimConfig config = Paced();
  config.FirstFrameCounter = kFirst;
  const auto all = [](std::int64_t) { return true; };
  const std::vector<FrameRow> rows = {
      {"no fault", [](FaultPlan&) {}, all, 0, 30000, kWrap - 10, config},
      {"frames lost on both sides of the wrap",
       [](FaultPlan& f) {
         const std::uint32_t lost[] = {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1};
         f.DropFrames(lost);
       },
       [](std::int64_t f) { return f < kWrap - 2 || f > kWrap + 1; }, 0, 30000, kWrap - 10, config},
      {"the last frame before the wrap arriving after it",
       [](FaultPlan& f) {
         const std::uint32_t late[] = {0xFFFFFFFFu};
         f.DelayFrames(late, 2);
       },
       [](std::int64_t f) { return f != kWrap - 1; }, 1, 30000, kWrap - 10, config},
      {"frames repeated at the wrap",
       [](FaultPlan& f) {
         const std::uint32_t twice[] = {0xFFFFFFFFu, 0};
         f.DuplicateFrames(twice);
       },
       all, 0, 30000, kWrap - 10, config},
  };
  ForEachRow<FrameRow>(rows, RunFrameRow);
}

// Frames cut short are lost and filled; frames longer than they should be,
// even longer than the receive buffer (4095 bytes), are cut to the buffer and
// decoded from what they hold.
TEST_F(FaultMatrix, DatagramSize) {
  constexpr std::uint16_t kFull = 32 + 4 * kBurst * 3;
  const auto all = [](std::int64_t) { return true; };
  const auto lost400 = [](std::int64_t f) { return f != 400; };
  const auto cut = [](std::uint16_t bytes) {
    return [bytes](FaultPlan& f) { f.TruncateFrames(Counters(400, 1), bytes); };
  };
  const auto big = [](std::uint16_t bytes) {
    return [bytes](FaultPlan& f) { f.OversizeFrames(Counters(400, 3), bytes); };
  };
  const std::vector<FrameRow> rows = {
      {"cut to nothing", cut(0), lost400, 0, 30000, 400},
      {"cut to 19 bytes", cut(19), lost400, 0, 30000, 400},
      {"cut to 20 bytes", cut(20), lost400, 0, 30000, 400},
      {"cut to its header", cut(32), lost400, 0, 30000, 400},
      {"one byte short", cut(kFull - 1), lost400, 0, 30000, 400},
      {"4095 bytes", big(4095), all, 0, 30000, 400},
      {"5000 bytes", big(5000), all, 0, 30000, 400},
      {"65507 bytes", big(65507), all, 0, 30000, 400},
  };
  ForEachRow<FrameRow>(rows, RunFrameRow);
}

// ---- Foreign senders -------------------------------------------------------

// Answers each request of one code that reaches the device from now on with a
// reply of its own, sent from a socket the driver must not listen to.
class Forger {
 public:
  using Compose = std::function<std::size_t(std::span<std::uint8_t>, std::uint16_t requestTag)>;
  using Send = std::function<void(qmx::UdpEndpoint to, std::span<const std::uint8_t>)>;

  // "From now on" is the constructor's now: the count is taken here, before the
  // thread exists, because a thread that starts late would otherwise count a
  // request the test made meanwhile as answered and never forge its reply.
  Forger(const QmxSimulator& device, std::uint16_t code, Compose compose, Send send)
      : thread_([this, &device, code, answered = device.CountReceived(code),
                 compose = std::move(compose), send = std::move(send)]() mutable {
          while (!stop_.load()) {
            (void)device.WaitUntil(
                [&] { return stop_.load() || device.CountReceived(code) > answered; },
                std::chrono::milliseconds(50));
            const auto got = device.Received(code);
            for (; answered < got.size(); ++answered) {
              std::array<std::uint8_t, 1476> reply{};
              const std::size_t n = compose(reply, got[answered].Tag);
              send(got[answered].From, std::span<const std::uint8_t>(reply.data(), n));
              ++sent_;
            }
          }
        }) {}
  ~Forger() {
    stop_.store(true);
    thread_.join();
  }
  int Sent() const { return sent_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// A socket of the test's own on another loopback address than the device's.
struct Stranger {
  qmx::UdpSocket socket;
  Stranger() {
    EXPECT_TRUE(socket.Open().Ok());
    EXPECT_TRUE(socket.Bind({*qmx::ParseDottedAddress("127.0.0.1"), 0}).Ok());
  }
  void SendTo(qmx::UdpEndpoint to, std::span<const std::uint8_t> bytes) {
    EXPECT_TRUE(socket.SendTo(bytes, to).Ok());
  }
};

TEST_F(FaultMatrix, ForeignSendersAreNeverHeard) {
  // Decoys: before every reply and frame, the same datagram with its body
  // inverted, from a foreign port of the device's address.
  {
    SCOPED_TRACE("decoys on every reply and frame");
    auto device = StartDevice(Paced());
    device->Faults().SetDecoys(true);
    TVornDriver d;
    ASSERT_TRUE(Connect(d, *device));
    ASSERT_TRUE(ProgramScan(d));
    CaptureAgainst(
        d, 20000, [](std::int64_t) { return true; }, 0);
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
    EXPECT_EQ(ok, qmx::VARIANT_TRUE);
    EXPECT_TRUE(Program(d, 0, 0).Ok);
    EXPECT_GT(device->Stats().DecoysSent, 400u);
    EXPECT_EQ(LastError(d), 0);
  }

  // A reply the device withheld, forged with the right code and tag.
  struct Row {
    const char* What;
    bool FromStranger;  // else from a foreign port of the device's address
    std::uint16_t Code;
  };
  const std::vector<Row> rows = {
      {"identity forged from a foreign port", false, wkmp::kCodeIdentityRequest},
      {"identity forged from another address", true, wkmp::kCodeIdentityRequest},
      {"stop acknowledge forged from a foreign port", false, wkmp::kCodeAcqStop},
      {"stop acknowledge forged from another address", true, wkmp::kCodeAcqStop},
  };
  ForEachRow<Row>(rows, [](const Row& r) {
    auto device = StartDevice(Paced());
    TVornDriver d;
    ASSERT_TRUE(Connect(d, *device));
    ASSERT_TRUE(ProgramScan(d));
    const std::uint16_t key = device->Session().Key;
    Stranger stranger;
    QmxSimulator& dev = *device;
    device->ClearReceived();
    Forger forger(
        dev, r.Code,
        [&](std::span<std::uint8_t> out, std::uint16_t tag) {
          if (r.Code == wkmp::kCodeIdentityRequest) {
            return qmx::sim::ComposeIdentityReply(out, {7, "FORGED", "X", 1, false}, tag);
          }
          return qmx::sim::ComposeAck(out, tag, key, 0);
        },
        [&](qmx::UdpEndpoint to, std::span<const std::uint8_t> bytes) {
          if (r.FromStranger) {
            stranger.SendTo(to, bytes);
          } else {
            EXPECT_TRUE(dev.SendFromForeignPort(to, bytes));
          }
        });
    device->Faults().WithholdReplies(r.Code, -1);
    (void)LastError(d);
    if (r.Code == wkmp::kCodeIdentityRequest) {
      VARIANT_BOOL ok = 0;
      EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
      EXPECT_EQ(ok, qmx::VARIANT_FALSE);
      qmx::BstrPtr model;
      EXPECT_EQ(d.get_DeviceModel(model.out()), qmx::S_OK);
      EXPECT_EQ(qmx::BstrToUtf8(model.get()), "QMX4800");
    } else {
      EXPECT_TRUE(Program(d, 0, 0).Ok);  // a stop ends the scan whatever came back
    }
    EXPECT_EQ(LastError(d), qmx::ecNoResponse);
    // Two tries: the forgery that answered the first in time was not taken.
    EXPECT_EQ(device->CountReceived(r.Code), 2u);
    EXPECT_TRUE(WaitFor([&] { return forger.Sent() >= 2; }));
    EXPECT_EQ(forger.Sent(), 2);
    // The device answers again: the same object goes on.
    device->Faults().ClearReplyFaults();
    ASSERT_TRUE(Program(d, 3, 1000).Ok);
    CaptureAgainst(
        d, 5000, [](std::int64_t) { return true; }, 0);
  });

  // Frames far ahead of the stream, from a foreign port and from another
  // address, while a capture runs: taken, they would open a gap and make
  // every real frame after them late.
  {
    SCOPED_TRACE("frames from a foreign port and from another address");
    auto device = StartDevice(Paced());
    TVornDriver d;
    TVornDriverPeer p(d);
    ASSERT_TRUE(Connect(d, *device));
    ASSERT_TRUE(ProgramScan(d));
    const qmx::UdpEndpoint driverAcq = device->Session().Peer;
    const std::uint16_t key = device->Session().Key;
    Stranger stranger;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread forge([&] {
      std::array<std::uint8_t, 32 + 4 * kBurst * 3> frame{};
      while (!stop.load()) {
        const auto counter = static_cast<std::uint32_t>(p.UdpThread()->Acq.LastFrame() + 5);
        qmx::sim::WriteFrameHead(frame, key, counter, kBurst, 3, std::uint64_t{counter} * kBurst);
        device->SendFromForeignPort(driverAcq, frame);
        stranger.SendTo(driverAcq, frame);
        sent += 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    CaptureAgainst(
        d, 20000, [](std::int64_t) { return true; }, 0);
    stop.store(true);
    forge.join();
    EXPECT_GT(sent.load(), 100);
    EXPECT_TRUE(Program(d, 0, 0).Ok);
  }
}

// ---- Replies withheld, delayed and arriving late ---------------------------

enum class Op { Identity, Connect, Setup, Start, Stop };

struct ReplyRow {
  const char* What;
  Op Operation;
  std::uint16_t Code;  // the request whose reply is faulted
  int Withhold = 0;    // the next n replies; -1 all of them
  std::chrono::milliseconds Delay{0};
  bool Ok = true;
  std::int16_t Status = 0;  // FLastErrorCode afterwards
  std::size_t Requests = 1;
  std::chrono::milliseconds Budget{0};  // the operation's budget of polls
  // Late replies are held until the host's retry reaches the device, or until
  // the operation is over: a delay in time would race the host's loop, whose
  // pace is the machine's load.
  qmx::sim::ReplyHold Hold = qmx::sim::ReplyHold::None;
};

void RunReplyRow(const ReplyRow& r) {
  auto device = StartDevice(Paced());
  TVornDriver d;
  TVornDriverPeer p(d);
  if (r.Operation != Op::Connect) {
    ASSERT_TRUE(Connect(d, *device));
    ASSERT_TRUE(InsertAll(d, {{0, 1}, {1, 1}, {2, 1}}));
    if (r.Operation == Op::Stop) {
      ASSERT_TRUE(Program(d, 3, 1000).Ok);
    }
  }
  device->Faults().WithholdReplies(r.Code, r.Withhold);
  device->Faults().SetReplyDelay(r.Code, r.Delay);
  device->Faults().HoldReplies(r.Code, r.Hold);
  (void)LastError(d);
  device->ClearReceived();

  const auto t0 = Clock::now();
  bool ok = false;
  switch (r.Operation) {
    case Op::Identity: {
      VARIANT_BOOL v = 0;
      EXPECT_EQ(d.QueryDeviceID(&v), qmx::S_OK);
      ok = v == qmx::VARIANT_TRUE;
      break;
    }
    case Op::Connect:
      ok = Connect(d, *device);
      break;
    case Op::Setup:
    case Op::Start:
      ok = Program(d, 3, 1000).Ok;
      break;
    case Op::Stop:
      ok = Program(d, 0, 0).Ok;
      break;
  }
  const auto took = Since(t0);
  EXPECT_EQ(ok, r.Ok);
  EXPECT_EQ(LastError(d), r.Status);
  // The device answers again from the next request on; the replies it held
  // arrive now, late for everything (a delayed reply may still be on its way:
  // the device takes a request in only once it has sent the reply it delays).
  device->Faults().ClearReplyFaults();
  device->ReleaseHeldReplies();
  (void)device->WaitForReceived(r.Code, r.Requests, kDeadline);
  EXPECT_EQ(device->CountReceived(r.Code), r.Requests);
  EXPECT_LT(took, r.Budget) << "took " << took.count() << " ms";
  VARIANT_BOOL on = 0;
  EXPECT_EQ(d.get_IsAcqOn(&on), qmx::S_OK);
  if (r.Operation == Op::Setup || r.Operation == Op::Start) {
    EXPECT_EQ(on, r.Ok ? qmx::VARIANT_TRUE : qmx::VARIANT_FALSE);
    EXPECT_EQ(p.UdpThread()->Acq.ScanEnabled(), r.Ok);
  }
  if (r.Operation == Op::Stop) {
    EXPECT_EQ(on, qmx::VARIANT_FALSE);
  }
  if (r.Operation == Op::Connect) {
    VARIANT_BOOL connected = 0;
    EXPECT_EQ(d.get_IsConnected(&connected), qmx::S_OK);
    EXPECT_EQ(connected, r.Ok ? qmx::VARIANT_TRUE : qmx::VARIANT_FALSE);
  }

  // The object connects, programs and captures as before.
  if (r.Operation == Op::Connect) {
    if (!r.Ok) {
      ASSERT_TRUE(Connect(d, *device));
    }
    ASSERT_TRUE(InsertAll(d, {{0, 1}, {1, 1}, {2, 1}}));
  }
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  CaptureAgainst(
      d, 5000, [](std::int64_t) { return true; }, 0);
  VARIANT_BOOL v = 0;
  EXPECT_EQ(d.QueryDeviceID(&v), qmx::S_OK);
  EXPECT_EQ(v, qmx::VARIANT_TRUE);
  EXPECT_TRUE(Program(d, 0, 0).Ok);
}

// Budgets in polls of 50 ms: idle wait plus the tries of the exchange.
constexpr std::chrono::milliseconds Polls(int n) {
  return std::chrono::milliseconds(50 * n);
}

TEST_F(FaultMatrix, RepliesWithheldDelayedAndLate) {
  using std::chrono::milliseconds;
  // The thread gives a request up after 100 passes of its loop (about 1 s): a
  // reply 300 ms late completes its try. A reply that comes once the retry has
  // reached the device missed the first try and completes the second, which
  // carries the same tag; one that comes after the operation missed both.
  const auto identity = Polls(20 + 2 * 100);
  const auto connect = Polls(20 + 2 * 100 + 4 * (100 + 100) + 20 + 40) + milliseconds(1000);
  const auto setup = Polls(100 + 2 * 1000 + 20 + 2 * 100);
  const auto stop = Polls(20 + 2 * 40);
  const std::vector<ReplyRow> rows = {
      {"identity withheld once",
       Op::Identity,
       wkmp::kCodeIdentityRequest,
       1,
       {},
       true,
       qmx::ecNoResponse,
       2,
       identity},
      {"identity withheld always",
       Op::Identity,
       wkmp::kCodeIdentityRequest,
       -1,
       {},
       false,
       qmx::ecNoResponse,
       2,
       identity},
      {"identity 300 ms late", Op::Identity, wkmp::kCodeIdentityRequest, 0, milliseconds(300), true,
       0, 1, identity},
      {"identity late past the first try",
       Op::Identity,
       wkmp::kCodeIdentityRequest,
       0,
       {},
       true,
       qmx::ecNoResponse,
       2,
       identity,
       ReplyHold::UntilRetry},
      {"identity late past both tries",
       Op::Identity,
       wkmp::kCodeIdentityRequest,
       0,
       {},
       false,
       qmx::ecNoResponse,
       2,
       identity,
       ReplyHold::UntilReleased},
      {"session open withheld",
       Op::Connect,
       wkmp::kCodeSessionOpen,
       -1,
       {},
       false,
       qmx::ecNoResponse,
       1,
       connect},
      {"session open 300 ms late", Op::Connect, wkmp::kCodeSessionOpen, 0, milliseconds(300), true,
       0, 1, connect},
      {"session open late past its try",
       Op::Connect,
       wkmp::kCodeSessionOpen,
       0,
       {},
       false,
       qmx::ecNoResponse,
       1,
       connect,
       ReplyHold::UntilReleased},
      {"setup withheld once",
       Op::Setup,
       wkmp::kCodeAcqSetup,
       1,
       {},
       true,
       qmx::ecNoResponse,
       2,
       setup},
      {"setup withheld always",
       Op::Setup,
       wkmp::kCodeAcqSetup,
       -1,
       {},
       false,
       qmx::ecNoResponse,
       2,
       setup},
      {"setup late past the first try",
       Op::Setup,
       wkmp::kCodeAcqSetup,
       0,
       {},
       true,
       qmx::ecNoResponse,
       2,
       setup,
       ReplyHold::UntilRetry},
      {"start withheld once",
       Op::Start,
       wkmp::kCodeAcqStart,
       1,
       {},
       true,
       qmx::ecNoResponse,
       2,
       setup},
      {"start withheld always",
       Op::Start,
       wkmp::kCodeAcqStart,
       -1,
       {},
       false,
       qmx::ecNoResponse,
       2,
       setup},
      {"stop withheld always",
       Op::Stop,
       wkmp::kCodeAcqStop,
       -1,
       {},
       true,
       qmx::ecNoResponse,
       2,
       stop},
      {"stop late past the first try",
       Op::Stop,
       wkmp::kCodeAcqStop,
       0,
       {},
       true,
       qmx::ecNoResponse,
       2,
       stop,
       ReplyHold::UntilRetry},
  };
  ForEachRow<ReplyRow>(rows, RunReplyRow);
}

// ---- Nonzero acknowledges: the device has answered, so no second try; the
// command fails without a status code of its own.
TEST_F(FaultMatrix, RefusedAcknowledges) {
  struct Row {
    const char* What;
    std::uint16_t Code;
    std::uint16_t Status;
  };
  const std::vector<Row> rows = {
      {"setup refused with 5", wkmp::kCodeAcqSetup, 5},
      {"setup refused with 0xFFFF", wkmp::kCodeAcqSetup, 0xFFFF},
      {"start refused with 1", wkmp::kCodeAcqStart, 1},
      {"stop refused with 3", wkmp::kCodeAcqStop, 3},
      {"session open refused with 0xFFFF", wkmp::kCodeSessionOpen, 0xFFFF},
  };
  ForEachRow<Row>(rows, [](const Row& r) {
    auto device = StartDevice(Paced());
    TVornDriver d;
    TVornDriverPeer p(d);
    device->Faults().SetAckStatus(r.Code, r.Status);
    if (r.Code == wkmp::kCodeSessionOpen) {
      EXPECT_FALSE(Connect(d, *device));
      EXPECT_FALSE(p.FConnected());
      EXPECT_EQ(p.UdpThread(), nullptr);
    } else {
      ASSERT_TRUE(Connect(d, *device));
      ASSERT_TRUE(InsertAll(d, {{0, 1}, {1, 1}, {2, 1}}));
      if (r.Code == wkmp::kCodeAcqStop) {
        device->Faults().SetAckStatus(r.Code, std::nullopt);
        ASSERT_TRUE(Program(d, 3, 1000).Ok);
        ASSERT_TRUE(StartCapture(d, 1000000));
        device->Faults().SetAckStatus(r.Code, r.Status);
        EXPECT_TRUE(Program(d, 0, 0).Ok);  // the scan is off, refused or not
      } else {
        EXPECT_FALSE(Program(d, 3, 1000).Ok);
        EXPECT_FALSE(p.UdpThread()->Acq.ScanEnabled());
        EXPECT_FALSE(StartCapture(d, 100));
      }
      VARIANT_BOOL on = 0;
      EXPECT_EQ(d.get_IsAcqOn(&on), qmx::S_OK);
      EXPECT_EQ(on, qmx::VARIANT_FALSE);
      ClientArray values = ClientArray::Vector(qmx::VT_R8, 20);
      ClientArray words = ClientArray::Vector(qmx::VT_UI4, 10);
      std::uint16_t status = 0;
      std::int32_t n = 0, iLast = 0, got = 0;
      VARIANT_BOOL ok = 0;
      EXPECT_EQ(d.GetSamples(&status, &n, &iLast, &got, values.ref(), words.ref(), &ok), qmx::S_OK);
      EXPECT_EQ(ok, qmx::VARIANT_FALSE);
      EXPECT_EQ(status, qmx::ieAcqOff);
    }
    EXPECT_EQ(device->CountReceived(r.Code), 1u);
    EXPECT_EQ(LastError(d), 0);
    device->Faults().ClearReplyFaults();
    if (r.Code == wkmp::kCodeSessionOpen) {
      ASSERT_TRUE(Connect(d, *device));
      ASSERT_TRUE(InsertAll(d, {{0, 1}, {1, 1}, {2, 1}}));
    }
    ASSERT_TRUE(Program(d, 3, 1000).Ok);
    CaptureAgainst(
        d, 5000, [](std::int64_t) { return true; }, 0);
  });
}

// ---- The device vanishes mid-capture ---------------------------------------
// Every call returns within its budget (polls of 50 ms) with its status; what
// needs no device goes on working; once the device is back a new Connect works.
TEST_F(FaultMatrix, DeviceGoneMidCapture) {
  auto device = StartDevice(Paced());
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(ProgramScan(d));
  ASSERT_TRUE(StartCapture(d, 100000000));
  const qmx::TAcqStream& acq = p.UdpThread()->Acq;
  ASSERT_TRUE(WaitFor([&] { return acq.nSamples() >= 20 * kBurst; }));
  device->SetGone(true);
  (void)LastError(d);

  struct Row {
    const char* What;
    std::function<bool()> Call;  // the call's RetVal
    bool Ok;
    std::int16_t Status;  // FLastErrorCode afterwards
    std::chrono::milliseconds Budget;
  };
  ClientArray values = ClientArray::Vector(qmx::VT_R8, 2 * 100000);
  ClientArray words = ClientArray::Vector(qmx::VT_UI4, 100000);
  std::uint16_t status = 77;
  std::int32_t n = 0, iLast = 0, got = 0;
  const auto drain = [&] {
    // What was captured before the device went is still delivered, then nothing.
    VARIANT_BOOL ok = 0;
    for (int k = 0; k < 100; ++k) {
      EXPECT_EQ(d.GetSamples(&status, &n, &iLast, &got, values.ref(), words.ref(), &ok), qmx::S_OK);
      if (got == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok == qmx::VARIANT_TRUE && got == 0 && status == 0;
  };
  const auto last = [&] {
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(d.GetLast(&status, values.ref(), words.ref(), &ok), qmx::S_OK);
    return ok == qmx::VARIANT_TRUE;
  };
  const auto query = [&] {
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
    return ok == qmx::VARIANT_TRUE;
  };
  const auto write = [&] {
    EXPECT_EQ(d.WriteDo(1, 3), qmx::S_OK);
    EXPECT_EQ(d.put_AiName(1, qmx::BstrFromUtf8("gone").get()), qmx::S_OK);
    return true;
  };
  const auto disconnect = [&] {
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(d.Disconnect(&ok), qmx::S_OK);
    return ok == qmx::VARIANT_TRUE;
  };
  const auto connect = [&] { return Connect(d, *device); };
  const std::vector<Row> rows = {
      {"GetSamples drains what was captured", drain, true, 0, std::chrono::milliseconds(3000)},
      {"GetLast", last, true, 0, std::chrono::milliseconds(100)},
      {"StartCapture", [&] { return StartCapture(d, 1000); }, true, 0,
       std::chrono::milliseconds(100)},
      {"writes", write, true, 0, std::chrono::milliseconds(100)},
      {"QueryDeviceID", query, false, qmx::ecNoResponse, Polls(20 + 2 * 100)},
      {"AcqSetup 0 stops all the same", [&] { return Program(d, 0, 0).Ok; }, true,
       qmx::ecNoResponse, Polls(20 + 2 * 40)},
      {"AcqSetup 3", [&] { return Program(d, 3, 1000).Ok; }, false, qmx::ecNoResponse,
       Polls(100 + 2 * 1000)},
      {"Disconnect", disconnect, true, 0, Polls(20 + 2 * 40) + std::chrono::milliseconds(1000)},
      {"Connect", connect, false, qmx::ecNoResponse,
       Polls(20 + 2 * 100 + 4 * (100 + 100) + 20 + 40) + std::chrono::milliseconds(1000)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.What);
    const auto t0 = Clock::now();
    EXPECT_EQ(r.Call(), r.Ok);
    const auto took = Since(t0);
    EXPECT_LT(took, r.Budget) << "took " << took.count() << " ms";
    EXPECT_EQ(LastError(d), r.Status);
  }
  VARIANT_BOOL connected = 7;
  EXPECT_EQ(d.get_IsConnected(&connected), qmx::S_OK);
  EXPECT_EQ(connected, qmx::VARIANT_FALSE);
  EXPECT_EQ(p.UdpThread(), nullptr);

  // Back: a new Connect, a new scan, a capture that is the waveform.
  device->SetGone(false);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  CaptureAgainst(
      d, 10000, [](std::int64_t) { return true; }, 0);
  EXPECT_TRUE(Program(d, 0, 0).Ok);
}

// ---- Disconnect during a capture -------------------------------------------
TEST_F(FaultMatrix, DisconnectDuringACapture) {
  struct Row {
    const char* What;
    SimConfig Config;
    bool Gone = false;     // the device vanishes first
    bool Read = true;      // the client reads part of the capture first
    bool Destroy = false;  // the object is released instead of disconnected
    std::chrono::milliseconds Budget{Polls(20 + 2 * 40) + std::chrono::milliseconds(1000)};
  };
  SimConfig fast;
  fast.Fast = true;
  const std::vector<Row> rows = {
      {"streaming", Paced()},
      {"device gone", Paced(), true},
      {"ring overrun (the client never reads), top rate", fast, false, false},
      {"the object released instead", Paced(), false, true, true},
  };
  ForEachRow<Row>(rows, [](const Row& r) {
    auto device = StartDevice(r.Config);
    auto d = std::make_unique<TVornDriver>();
    TVornDriverPeer p(*d);
    ASSERT_TRUE(Connect(*d, *device));
    ASSERT_TRUE(ProgramScan(*d));
    ASSERT_TRUE(StartCapture(*d, 0x7FFFFFFF));
    const qmx::TAcqStream& acq = p.UdpThread()->Acq;
    ASSERT_TRUE(WaitFor([&] { return acq.nSamples() >= 20 * kBurst; }));
    if (r.Read) {
      const CaptureRead c = ReadCapture(*d, qmx::sfVoltsOrCounts, kSignals, kDiWords, 0, 1000);
      EXPECT_GE(c.Rows, 20 * kBurst);
      EXPECT_EQ(CheckRows(c, acq.iAmsStart(), kRowCodes, kDiWords, kBurst, {}), 0);
    }
    if (!r.Read) {
      ASSERT_TRUE(
          WaitFor([&] { return p.UdpThread()->FThreadError.load() == qmx::teRingOverrun; }));
    }
    if (r.Gone) device->SetGone(true);
    device->ClearReceived();
    const auto t0 = Clock::now();
    if (r.Destroy) {
      d.reset();
    } else {
      VARIANT_BOOL ok = 0;
      EXPECT_EQ(d->Disconnect(&ok), qmx::S_OK);
      EXPECT_EQ(ok, qmx::VARIANT_TRUE);
    }
    const auto took = Since(t0);
    EXPECT_LT(took, r.Budget) << "took " << took.count() << " ms";
    // The scan is stopped, then the session closed (a gone device still hears).
    ASSERT_TRUE(device->WaitForReceived(wkmp::kCodeSessionClose, 1, kDeadline));
    EXPECT_GE(device->CountReceived(wkmp::kCodeAcqStop), 1u);
    // The device logs a message as it takes it and acts on it just after; a
    // gone device acts on nothing.
    if (!r.Gone) {
      EXPECT_TRUE(WaitFor([&] { return !device->Session().Open; }));
    }
    if (r.Destroy) return;
    std::uint16_t status = 0;
    std::int32_t n = 0, iLast = 0, got = 0;
    VARIANT_BOOL ok = 0;
    ClientArray values = ClientArray::Vector(qmx::VT_R8, 20);
    EXPECT_EQ(d->GetSamples(&status, &n, &iLast, &got, values.ref(), nullptr, &ok), qmx::S_OK);
    EXPECT_EQ(status, qmx::ieNotConnected);
    EXPECT_EQ(got, 0);
    // The same object connects again and captures.
    device->SetGone(false);
    ASSERT_TRUE(Connect(*d, *device));
    ASSERT_TRUE(Program(*d, 3, 1000).Ok);
    if (!r.Config.Fast)
      CaptureAgainst(
          *d, 5000, [](std::int64_t) { return true; }, 0);
    EXPECT_TRUE(Program(*d, 0, 0).Ok);
  });
}

// ---- Objects created and destroyed on several threads while others stream --
TEST_F(FaultMatrix, ObjectsComeAndGoWhileOthersStream) {
  constexpr int kStreamers = 2;
  constexpr int kChurners = 3;
  constexpr int kRounds = 4;
  std::vector<std::unique_ptr<QmxSimulator>> devices;
  for (int k = 0; k < kStreamers + kChurners; ++k) devices.push_back(StartDevice(Paced()));
  std::atomic<int> churning{kChurners};
  std::vector<std::thread> threads;
  for (int k = 0; k < kStreamers; ++k) {
    threads.emplace_back([&, k] {
      TVornDriver d;
      ASSERT_TRUE(Connect(d, *devices[static_cast<std::size_t>(k)]));
      ASSERT_TRUE(ProgramScan(d));
      // Captures back to back, each the waveform with no frame lost, until the
      // others are done (at least two).
      for (int n = 0; n < 2 || churning.load() > 0; ++n) {
        CaptureAgainst(
            d, 5000, [](std::int64_t) { return true; }, 0);
        if (::testing::Test::HasFailure()) break;
      }
      EXPECT_TRUE(Program(d, 0, 0).Ok);
    });
  }
  for (int k = 0; k < kChurners; ++k) {
    threads.emplace_back([&, k] {
      QmxSimulator& device = *devices[static_cast<std::size_t>(kStreamers + k)];
      struct Done {
        std::atomic<int>& Left;
        ~Done() { --Left; }
      } done{churning};
      for (int round = 0; round < kRounds; ++round) {
        {
          TVornDriver idle;  // created and destroyed without a connection
        }
        auto d = std::make_unique<TVornDriver>();
        ASSERT_TRUE(Connect(*d, device));
        ASSERT_TRUE(ProgramScan(*d));
        ASSERT_TRUE(StartCapture(*d, 1000000));
        TVornDriverPeer p(*d);
        ASSERT_TRUE(WaitFor([&] { return p.UdpThread()->Acq.nSamples() >= 5 * kBurst; }));
        if (round % 2 == 0) {
          VARIANT_BOOL ok = 0;
          EXPECT_EQ(d->Disconnect(&ok), qmx::S_OK);
        }
        d.reset();  // the odd rounds release a connected, capturing object
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) EXPECT_FALSE(qmx::HostSlotTaken(s)) << s;
  for (int k = kStreamers; k < kStreamers + kChurners; ++k) {
    EXPECT_EQ(devices[static_cast<std::size_t>(k)]->CountReceived(wkmp::kCodeSessionClose),
              static_cast<std::size_t>(kRounds));
  }
}

}  // namespace
