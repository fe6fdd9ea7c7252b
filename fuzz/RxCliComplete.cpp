// Fuzzes the acquisition link's receive path: the connection thread's receive
// handler (RxCliComplete) on arbitrary datagrams, which hands data frames to
// DecodeFrame and every other datagram to the acquisition mailbox's reply
// matching. The input's first four bytes choose a valid geometry (A/D, counter
// and DI entries, samples per frame); the rest is a program of steps: data frames
// and other datagrams, captures started, stopped and cleared, readouts of the
// ring, requests posted to and collected from the mailbox.
//
// Invariants checked besides the sanitizers:
// - a datagram fills the mailbox exactly when it is not a data frame taken by the
//   decoder, a request is out and code and tag match; then the mailbox holds the
//   datagram, the request's flags are settled and the queue is cleared only when
//   the request asked for it; otherwise nothing of the mailbox changes;
// - a collected reply matches the request it answers;
// - no readout hands out more rows than asked, and unless the overrun is
//   flagged, never more than the ring holds.
//
// One connection thread object serves every input. It opens no link (its
// addresses are invalid) and its loop is ended at once, so nothing but this
// target touches it. Each input starts by resetting what it uses (geometry,
// positions, capture, mailbox, error word). What survives (ring contents, newest
// values, the frame counter's extension) changes sample values or shifts every
// frame number alike, never a decision; the object is rebuilt long before the
// extension could grow large, so every input replays alike from its file.
//
// QMX_FUZZ_WRITE_SEEDS=<dir> writes the seed corpus into <dir> and exits.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "link/CommandTags.h"
#include "link/UdpThread.h"
#include "link/WkmpRecords.h"
#include "platform/ByteOrder.h"

namespace qmx {

struct TUdpThreadPeer {
  static void RxCliComplete(TUdpThread& AThread, std::span<const std::uint8_t> ABuffer,
                            const UdpEndpoint& AFrom, bool& fClearRxBuf) {
    TUdpThread::RxCliComplete(&AThread, ABuffer, AFrom, fClearRxBuf);
  }
  static void RxBatchEnd(TUdpThread& AThread) { TUdpThread::RxBatchEnd(&AThread); }
};

}  // namespace qmx

namespace {

using namespace qmx;
using fuzz::InputReader;

// Rebuilt before frame numbers could come anywhere near overflowing the sample
// positions (samples per frame times frame number).
constexpr std::int64_t kRebuildAboveFrame = std::int64_t{1} << 40;

// Filling lost frames writes at most a ring's worth (the fuzz build's small
// ring) per capture plus what has been read: a bound on captures per input keeps
// every input quick while every path stays reachable.
constexpr int kMaxCaptures = 16;

// Where the readout's reads go, so that they are not optimised away.
volatile std::int64_t gSink = 0;

// Codes a reply or a request may carry, so that matches are frequent.
constexpr std::array<std::uint16_t, 7> kCodes = {
    wkmp::kCodeAck,      wkmp::kCodeDataFrame, wkmp::kCodeParamReply, wkmp::kCodeIdentityReply,
    wkmp::kCodeAcqSetup, wkmp::kCodeAcqStart,  wkmp::kCodeKeepAlive};

std::unique_ptr<TUdpThread> NewThread() {
  // An address that does not parse ends the link's opening before any bind or
  // send; the loop is then ended, so this target is the object's only user.
  auto t = std::make_unique<TUdpThread>("not an address", "not an address");
  t->Terminate();
  t->WaitFor();
  return t;
}

struct Geometry {
  int Ai = 0, Ctr = 0, Di = 0, Burst = 1;
  int Total() const { return Ai + Ctr + Di; }
  std::size_t FrameBytes() const {
    return kFrameSamplesOffset + 4u * static_cast<std::size_t>(Burst * Total());
  }
};

Geometry ReadGeometry(InputReader& in) {
  Geometry g;
  g.Ai = in.U8() % 17;
  g.Ctr = in.U8() % 3;
  g.Di = in.U8() % 3;
  if (g.Total() == 0) g.Ai = 1;
  g.Burst = 1 + in.U8() % (static_cast<int>(kMaxFrameValues) / g.Total());
  return g;
}

class Session {
 public:
  Session(TUdpThread& AThread, const Geometry& AGeometry) : T(AThread), G(AGeometry) {
    T.FThreadError.store(0);
    T.Acq.DisableDecoding();
    T.Acq.SetGeometry(G.Ai, G.Ctr, G.Di, G.Burst);
    T.Acq.EnableDecoding();
    T.Acq.ArmCaptureStart();
    T.LocStateCli.store(kStateIdle);
    T.LocPCodeCli.store(0);
    T.LocCmdTagCli.store(0);
    T.LocClearRCV.store(false);
    T.LocStartAck.store(false);
    T.LocRxBufCli.fill(0);
    T.LocRxBCliSize = 0;
  }

  // endBatch: the datagram is the last of the receive thread's batch.
  void Deliver(std::span<const std::uint8_t> d, bool endBatch) {
    const std::uint16_t before = T.LocStateCli.load();
    const bool clearAsked = T.LocClearRCV.load();
    const bool startAck = T.LocStartAck.load();
    const bool frameTaken = IsFrame(d);
    const bool out = before == kStateWaiting || before == kStateNoReply;
    const bool taken = d.size() >= wkmp::kMinAcqDatagram && !frameTaken && out &&
                       ReplyMatches(d, T.LocPCodeCli.load(), T.LocCmdTagCli.load());
    const std::vector<std::uint8_t> rxBefore(T.LocRxBufCli.begin(), T.LocRxBufCli.end());
    const std::int16_t rxSizeBefore = T.LocRxBCliSize;

    bool clear = true;  // the handler must set it either way
    TUdpThreadPeer::RxCliComplete(T, d, UdpEndpoint{}, clear);
    if (endBatch) TUdpThreadPeer::RxBatchEnd(T);

    if (taken) {
      QMX_FUZZ_CHECK(T.LocStateCli.load() == kStateDone);
      Answered = true;
      const std::size_t n = std::min(d.size(), wkmp::kMsgSize);
      QMX_FUZZ_CHECK(T.LocRxBCliSize == static_cast<std::int16_t>(n));
      QMX_FUZZ_CHECK(
          std::equal(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n), T.LocRxBufCli.begin()));
      QMX_FUZZ_CHECK(clear == clearAsked);
      QMX_FUZZ_CHECK(!T.LocClearRCV.load() && !T.LocStartAck.load());
    } else {
      QMX_FUZZ_CHECK(T.LocStateCli.load() == before);
      QMX_FUZZ_CHECK(!clear);
      QMX_FUZZ_CHECK(T.LocClearRCV.load() == clearAsked && T.LocStartAck.load() == startAck);
      QMX_FUZZ_CHECK(T.LocRxBCliSize == rxSizeBefore);
      QMX_FUZZ_CHECK(std::equal(rxBefore.begin(), rxBefore.end(), T.LocRxBufCli.begin()));
    }
    CheckPositions();
  }

  void DataFrame(InputReader& in, bool endBatch) {
    std::vector<std::uint8_t> d(G.FrameBytes(), 0);
    // A few bytes short or long of the geometry's frame.
    const int delta = static_cast<std::int8_t>(in.U8()) % 9;
    d.resize(static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(d.size()) + delta, 0,
                                   static_cast<std::ptrdiff_t>(TRxCliThread::kBufferSize))));
    if (d.size() >= wkmp::kMinAcqDatagram) {
      le::StoreU16(d, wkmp::hdr::kPacketCode, wkmp::kCodeDataFrame);
      le::StoreU32(d, kFrameCounterOffset, NextFrameNumber(in));
    }
    const auto values =
        in.Bytes(d.size() > kFrameSamplesOffset ? d.size() - kFrameSamplesOffset : 0);
    std::copy(values.begin(), values.end(),
              d.begin() + static_cast<std::ptrdiff_t>(std::min(d.size(), kFrameSamplesOffset)));
    Deliver(d, endBatch);
  }

  void Reply(InputReader& in, bool endBatch) {
    std::vector<std::uint8_t> d(wkmp::kHeaderSize + in.U8(), 0);
    // Low bits: a code of the table or one of the input; bit 7: the tag the
    // request awaits.
    const std::uint8_t pick = in.U8();
    const std::uint16_t code = PickCode(pick, in);
    const std::uint16_t tag =
        (pick & 0x80) != 0 ? static_cast<std::uint16_t>(T.LocCmdTagCli.load() & 0x7FFF) : in.U16();
    le::StoreU16(d, wkmp::hdr::kPacketCode, code);
    le::StoreU16(d, wkmp::hdr::kCommandTag, tag);
    const auto body = in.Bytes(d.size() - wkmp::kHeaderSize);
    std::copy(body.begin(), body.end(), d.begin() + wkmp::kHeaderSize);
    Deliver(d, endBatch);
  }

  void RawDatagram(InputReader& in, bool endBatch) {
    const auto d = in.Bytes(in.U16() % (TRxCliThread::kBufferSize + 1));
    Deliver(d, endBatch);
  }

  void Post(InputReader& in) {
    // The driver writes the request fields while it owns the mailbox, then
    // publishes the state; here the state may be any the connection thread could
    // have brought the request to, or one in which no request is out.
    static constexpr std::array<std::uint16_t, 5> kStates = {
        kStateWaiting, kStateNoReply, kStateIdle, kStateDone, kStateSendFailed};
    T.LocPCodeCli.store(PickCode(in.U8(), in));
    T.LocCmdTagCli.store(in.U16());
    const std::uint8_t flags = in.U8();
    T.LocClearRCV.store((flags & 1) != 0);
    T.LocStartAck.store((flags & 2) != 0);
    T.LocStateCli.store(kStates[(flags >> 2) % kStates.size()]);
    Answered = false;
  }

  void Collect() {
    const std::uint16_t s = CollectMailbox(T.LocStateCli);
    QMX_FUZZ_CHECK(T.LocStateCli.load() == kStateIdle);
    // A request posted as done (no request out) has no reply of its own.
    QMX_FUZZ_CHECK(!Answered || s == kStateDone);
    if (Answered) {
      const std::span<const std::uint8_t> reply(T.LocRxBufCli.data(),
                                                static_cast<std::size_t>(T.LocRxBCliSize));
      QMX_FUZZ_CHECK(reply.size() <= wkmp::kMsgSize);
      QMX_FUZZ_CHECK(ReplyMatches(reply, T.LocPCodeCli.load(), T.LocCmdTagCli.load()));
    }
    Answered = false;
  }

  void ReadOut(InputReader& in) {
    const std::int64_t maxRows = in.U16();
    const std::int64_t waiting = T.Acq.iAmsThread() - T.Acq.iAmsUdp();
    std::int64_t rows = 0;
    bool inOrder = true;
    std::int64_t sum = 0;
    const int last = T.Acq.geometry().nSnBurst - 1;
    const TAcqStream::Delivery d =
        T.Acq.ReadSamples(maxRows, [&](std::int64_t k, const std::int32_t* v) {
          inOrder &= k == rows++;
          sum += std::int64_t{v[0]} + v[last];  // the sanitizer checks the row lies in the ring
        });
    gSink = sum;
    QMX_FUZZ_CHECK(inOrder);
    QMX_FUZZ_CHECK(d.nSampGot == rows);
    QMX_FUZZ_CHECK(rows >= 0 && rows <= maxRows);
    QMX_FUZZ_CHECK(rows == std::clamp<std::int64_t>(waiting, 0, maxRows));
    CheckPositions();
  }

  void Step(InputReader& in) {
    const std::uint8_t op = in.U8();
    // The top bit keeps a datagram's batch open: its frames reach the reader
    // with a later datagram's batch end.
    const bool endBatch = (op & 0x80) == 0;
    switch (op % 10) {
      case 0:
      case 1:
      case 2:
        DataFrame(in, endBatch);
        break;
      case 3:
        Reply(in, endBatch);
        break;
      case 4:
        RawDatagram(in, endBatch);
        break;
      case 5: {
        const std::uint16_t samples = in.U16();
        if (Captures++ < kMaxCaptures) T.Acq.StartCapture(samples);
        break;
      }
      case 6:
        // The connection thread's next pass arms the next capture's start.
        if ((in.U8() & 1) != 0) {
          T.Acq.StopCapture();
        } else {
          T.Acq.ClearCapture();
        }
        T.Acq.ArmCaptureStart();
        break;
      case 7:
        ReadOut(in);
        break;
      case 8:
        Post(in);
        break;
      default:
        Collect();
        break;
    }
  }

 private:
  bool IsFrame(std::span<const std::uint8_t> d) const {
    return d.size() >= wkmp::kMinAcqDatagram &&
           le::LoadU16(d, wkmp::hdr::kPacketCode) == wkmp::kCodeDataFrame &&
           d.size() >= G.FrameBytes();
  }

  static std::uint16_t PickCode(std::uint8_t APick, InputReader& in) {
    const std::size_t i = APick & 0x0F;
    return i < kCodes.size() ? kCodes[i] : in.U16();
  }

  // Mostly the next frames, sometimes a jump anywhere (loss, reordering, wrap).
  std::uint32_t NextFrameNumber(InputReader& in) {
    const std::uint8_t how = in.U8();
    if ((how & 0x80) != 0) {
      Frame = in.U32();
    } else {
      Frame += static_cast<std::uint32_t>(static_cast<std::int8_t>(how << 1) >> 1);
    }
    return Frame;
  }

  void CheckPositions() {
    const std::int64_t waiting = T.Acq.iAmsThread() - T.Acq.iAmsUdp();
    QMX_FUZZ_CHECK(waiting >= 0);
    // Without the overrun flag, what waits fits the ring: no slot is handed out
    // twice as good samples.
    if (T.FThreadError.load() != teRingOverrun) {
      QMX_FUZZ_CHECK(waiting <= T.Acq.geometry().nBurstBuf);
    }
  }

  TUdpThread& T;
  Geometry G;
  std::uint32_t Frame = 0;
  int Captures = 0;
  bool Answered = false;  // the request last posted has taken its reply
};

std::unique_ptr<TUdpThread>& Thread() {
  static std::unique_ptr<TUdpThread> t;
  return t;
}

// Seeds written as the steps above read them.
class SeedBuilder {
 public:
  SeedBuilder& U8(unsigned v) {
    Bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  SeedBuilder& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8); }
  SeedBuilder& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  SeedBuilder& Geometry(unsigned ai, unsigned ctr, unsigned di, unsigned burst) {
    return U8(ai).U8(ctr).U8(di).U8(burst - 1);
  }
  // A data frame of the geometry's size, `step` frames after the last one; the
  // last of its receive batch unless `open`.
  SeedBuilder& Frame(int step, std::size_t values, unsigned seed, bool open = false) {
    U8(open ? 0x80 : 0).U8(0).U8(static_cast<unsigned>(step) & 0x7F);
    for (std::size_t v = 0; v < 4 * values; ++v) U8(static_cast<unsigned>(v * 7 + seed));
    return *this;
  }
  SeedBuilder& FrameAt(std::uint32_t number, std::size_t values) {
    U8(0).U8(0).U8(0x80).U32(number);
    for (std::size_t v = 0; v < 4 * values; ++v) U8(static_cast<unsigned>(v));
    return *this;
  }
  SeedBuilder& Capture(unsigned samples) { return U8(5).U16(samples); }
  SeedBuilder& ReadOut(unsigned rows) { return U8(7).U16(rows); }
  std::vector<std::uint8_t> Bytes;
};

void WriteSeeds() {
  // 4 A/D, 1 counter, 1 DI, 10 samples per frame: a capture of 100 samples over
  // twelve frames with one lost, read out in two parts.
  SeedBuilder capture;
  capture.Geometry(4, 1, 1, 10).Capture(100);
  for (unsigned f = 0; f < 12; ++f) capture.Frame(f == 6 ? 2 : 1, 60, f);
  capture.ReadOut(50).ReadOut(1000);
  fuzz::WriteSeed("seed-capture", capture.Bytes);

  // The acquisition start awaiting its acknowledge, with the queue to be cleared:
  // a reply with another tag, the matching one, then the collection.
  SeedBuilder mailbox;
  mailbox.Geometry(16, 2, 2, 1);
  mailbox.U8(8).U8(0).U16(0x1234).U8(0x01);
  mailbox.U8(3).U8(16).U8(0).U16(0x1235).U32(0).U32(0).U32(0).U32(0);
  mailbox.U8(3).U8(16).U8(0x80).U32(0).U32(0).U32(0).U32(0);
  mailbox.U8(9);
  fuzz::WriteSeed("seed-mailbox", mailbox.Bytes);

  // One sample of 20 signals per frame: the frame counter wraps during a capture
  // and one frame comes two places late.
  SeedBuilder wrap;
  wrap.Geometry(16, 2, 2, 1).FrameAt(0xFFFFFFF0u, 20).Capture(500);
  for (int f = 0; f < 40; ++f) wrap.Frame(f == 20 ? -2 : 1, 20, static_cast<unsigned>(f));
  wrap.ReadOut(500);
  fuzz::WriteSeed("seed-wrap", wrap.Bytes);

  // Frames in open batches: read before their batch ends, then the capture's
  // last frame (which publishes at once), then a clear in the middle of a batch.
  SeedBuilder batch;
  batch.Geometry(2, 0, 0, 5).Capture(60);
  for (unsigned f = 0; f < 3; ++f) batch.Frame(1, 10, f, true);
  batch.ReadOut(100).Frame(1, 10, 3).ReadOut(100);
  for (unsigned f = 4; f < 12; ++f) batch.Frame(1, 10, f, true);
  batch.ReadOut(100).Capture(100);
  for (unsigned f = 12; f < 15; ++f) batch.Frame(1, 10, f, true);
  batch.U8(6).U8(0).ReadOut(100);
  fuzz::WriteSeed("seed-batch", batch.Bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(WriteSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  std::unique_ptr<TUdpThread>& t = Thread();
  if (!t || t->Acq.LastFrame() > kRebuildAboveFrame) t = NewThread();
  InputReader in({AData, ASize});
  Session session(*t, ReadGeometry(in));
  while (!in.Empty()) session.Step(in);
  return 0;
}
