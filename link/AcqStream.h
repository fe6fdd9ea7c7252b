#pragma once
// The acquisition stream of one session: the geometry the scan was programmed
// with, the decoding of data frames (DecodeFrame, on the receive thread), the
// newest value of every signal and the sample ring that GetSamples drains (on
// the client's thread).
//
// Threads and ownership of the state:
// - The receive thread is the only producer: it writes the ring, iAmsStart,
//   iAmsThread, iAmsHost, LastFrame, FrameOfs, BufLast, BufLastDi and the
//   continuity counters. It may publish iAmsThread and the count once per
//   batch of datagrams (PublishFrames) instead of once per frame.
// - The client's thread is the only consumer: it copies samples below
//   iAmsThread and advances iAmsUdp.
// - The geometry and the position resets are written by the client's thread
//   only while decoding is disabled (DisableDecoding), so a decode never sees a
//   half-changed geometry; so is the clearing of the newest values when the
//   layout changes (KeepNewestFor).
// - A capture that starts anew rewinds the ring and resets all positions; that
//   rewind and a GetSamples exclude each other (reading_/rewinding_ below), so
//   the consumer never sees half-reset positions and the decoder never rewrites
//   slots that are being copied.
// - Every sample the consumer can reach was written by the current capture: a
//   frame it stored or the fill of a frame lost on the way. A capture goes on in
//   the same ring only from where its last frame ended; when frames went by
//   untaken (a StopCapture and StartCapture between two passes of the
//   connection thread) it starts anew instead (see StartsAnew).

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The thread error word's values (ieThreadError) are the type library's.
#include "driver/typelib/IVornDriverEnums.h"

namespace qmx {

// The fuzzers build with a ring of a few frames: every wrap, overrun and fill
// path is then reached in microseconds instead of rewriting 15 MB per input.
#ifdef QMX_ACQ_BUFFER_VALUES
inline constexpr std::size_t kAcqBufferValues = QMX_ACQ_BUFFER_VALUES;
#else
inline constexpr std::size_t kAcqBufferValues = 3'840'000;
#endif
inline constexpr std::size_t kMaxSignals = 20;
inline constexpr std::size_t kMaxFrameValues = 360;
inline constexpr std::size_t kFrameSamplesOffset = 32;
inline constexpr std::size_t kFrameCounterOffset = 8;
inline constexpr double kAiFullScale = 1966080000.0;
inline constexpr double kCtrFullScale = 2147483648.0;

class TAcqStream {
 public:
  // threadError is the connection thread's error word; an overrun writes 0x2102 there.
  explicit TAcqStream(std::atomic<std::uint16_t>& threadError);
  TAcqStream(const TAcqStream&) = delete;
  TAcqStream& operator=(const TAcqStream&) = delete;

  // ---- client's thread: programming -------------------------------------
  // Clears fScanEnabled and returns once no decode is running any more.
  void DisableDecoding();
  void EnableDecoding();
  bool ScanEnabled() const { return fScanEnabled.load(std::memory_order_acquire); }

  // Sets the geometry from the entry counts and the samples per frame, and
  // resets positions and capture. Decoding must be disabled.
  void SetGeometry(int aiCount, int ctrCount, int diCount, int burstFrame);
  // fCaptureOn false, fWaitCapOn true; nSamples, iAmsUdp, iAmsThread, iAmsHost 0;
  // LastFrame -1.
  // Decoding must be disabled.
  void ResetPositions();
  // The signals of a sample row, by channel code in row order (A/D, counter,
  // DI entries), that the newest values are kept for. When they differ from
  // the layout the newest values were taken in, those are cleared: until the
  // new layout's first frame a signal's newest value reads as before any
  // frame arrived (0), never as the value of the signal that sat at its
  // position before. The same layout keeps them. Decoding must be disabled.
  void KeepNewestFor(std::span<const std::uint16_t> layout);

  // The count of a capture is 64-bit inside, so a capture of up to 2^31 - 1
  // samples ends when its count reaches samplesProg, frame overshoot included.
  void StartCapture(std::int32_t samplesProg);
  void StopCapture();
  // fCaptureOn false and nSamples 0, with the decoder kept out meanwhile so no
  // frame counts into the cleared capture; decoding stays as it was.
  void ClearCapture();
  // The connection thread's pass: between captures the next frame starts anew.
  void ArmCaptureStart();

  // ---- receive thread -------------------------------------------------------
  // When the reader sees a decoded frame: at once, or with the next
  // PublishFrames.
  enum class Publish : bool { Now, Later };
  // Decodes one data frame when decoding is enabled and a geometry is set.
  // Returns false when the frame was not taken (disabled, or too short for the
  // geometry: a short frame is treated as lost and filled by the next one).
  bool DecodeFrame(std::span<const std::uint8_t> frame, Publish publish = Publish::Now);
  // Hands the reader the samples and count of the frames decoded with
  // Publish::Later. The receive thread calls it once per batch of datagrams:
  // each publication costs the decoder the line the reader polls, which at
  // hundreds of thousands of frames a second is most of a frame's decoding.
  // A capture's end and DisableDecoding publish at once, so a client that sees
  // the capture over, or has stopped the decoding, has every sample.
  void PublishFrames();

  // ---- client's thread: readout ---------------------------------------------
  struct Delivery {
    std::int32_t nSampGot = 0;
    std::int32_t iLast = 0;
    std::int64_t First = 0;  // absolute sample number of the first row handed out
  };
  // Hands at most maxRows waiting samples, one ring sample (nSnBurst values:
  // A/D, counters, DI) at a time, to row(k, const int32_t* values), then
  // consumes them. Ring position and wrap are computed once per call.
  template <class RowFn>
  Delivery ReadSamples(std::int64_t maxRows, RowFn&& row);
  // The same in blocks of whole rows: block(k, first, rows) gets rows
  // consecutive ring samples from row k of the delivery on, in at most two
  // calls (the ring's end splits them).
  template <class BlockFn>
  Delivery ReadSampleBlocks(std::int64_t maxRows, BlockFn&& block);

  // BufLast[i] normalised: the mean over the newest frame of an A/D signal
  // (the sum over its samples / nBurstFrame / 1,966,080,000.0), a counter's last value / 2^31.
  double LastValue(std::size_t signal) const {
    return UnpackLast(BufLast[signal].load(std::memory_order_relaxed));
  }
  std::uint32_t LastDi(std::size_t k) const { return BufLastDi[k].load(std::memory_order_relaxed); }

  // ---- state readers ---------------------------------------------------------
  bool CaptureOn() const { return (captureWord_.load(std::memory_order_acquire) & 1u) != 0; }
  bool WaitCapOn() const { return fWaitCapOn.load(std::memory_order_acquire); }
  std::int32_t nSampProg() const { return nSampProg_.load(std::memory_order_relaxed); }
  // Samples received in this capture, 64-bit (see StartCapture): 0 until the
  // decoder has counted a frame of the capture last started or cleared.
  std::int64_t nSamples() const {
    // Pairs with the decoder's release store of the count: the samples counted
    // are stored.
    const std::int64_t c = nSamples_.load(std::memory_order_acquire);
    return CountOf(c, captureWord_.load(std::memory_order_acquire));
  }
  std::int64_t iAmsHost() const { return iAmsHost_.load(std::memory_order_relaxed); }
  std::int64_t iAmsThread() const { return iAmsThread_.load(std::memory_order_acquire); }
  std::int64_t iAmsUdp() const { return iAmsUdp_.load(std::memory_order_acquire); }
  std::int64_t iAmsStart() const { return iAmsStart_.load(std::memory_order_acquire); }
  std::int64_t LastFrame() const { return LastFrame_.load(std::memory_order_relaxed); }
  std::int32_t UdpContError() const { return UdpContError_.load(std::memory_order_relaxed); }
  std::int32_t UdpLostPacket() const { return UdpLostPacket_.load(std::memory_order_relaxed); }
  std::int32_t UdpOldPacket() const { return UdpOldPacket_.load(std::memory_order_relaxed); }

  // Samples per frame for a scan of `total` entries at Fs Hz: about 50 ms of
  // samples (Fs / 20, halves to even), one sample when that is 0 or when
  // oneSamplePerFrame, and never more than 360 values per frame.
  static int BurstFrameFor(double Fs, int total, bool oneSamplePerFrame);

  struct Geometry {
    int nSnHost = 0, nSnBurst = 0;
    int nSnAiHost = 0, nSnCtrHost = 0, nSnDiHost = 0;
    int nOfsAiHost = 0, nOfsCtrHost = 0, nOfsDiHost = 0;
    int nBurstFrame = 0;
    std::int64_t nFrameBuf = 0, nBurstBuf = 0, nAmsBuf = 0;
  };
  const Geometry& geometry() const { return g_; }
  std::span<const std::int32_t> Ring() const { return {AcqBuffer.get(), kAcqBufferValues}; }

  // Test hook: moves the running capture's count on by n samples with the next
  // frame, as if a long capture had already taken them, to test the count's end
  // without the wait. (The decoder is the count's only writer.)
  void AdvanceSampleCountForTest(std::int64_t n) {
    countSkipForTest_.fetch_add(n, std::memory_order_relaxed);
  }

 private:
  void RaiseDecoding();
  void DecodeNewerFrame(std::int64_t F, std::int64_t last, const std::uint8_t* D);
  bool StartsAnew(std::uint32_t word, std::int64_t last) const;
  void StoreLast(const std::uint8_t* D);
  void FillGap(std::int64_t fillFrom, std::int64_t fillTo, const std::uint8_t* D);
  void StoreFrame(std::int64_t s, const std::uint8_t* D);
  void PublishStored();
  std::int64_t RingSlot(std::int64_t sample) const;

  // The fields sit on cache lines by who writes them, as in an SPSC queue: the
  // decoder's line (written for every frame), the published line (written by
  // the decoder once per batch, polled by the reader), the reader's line
  // (written for every GetSamples) and the client's programming line (read for
  // every frame, written rarely). Sharing one line made every frame and every
  // read pull the line back and forth between the two cores.

  // ---- set by the client's thread while decoding is disabled, then read-only
  std::atomic<std::uint16_t>& FThreadError;
  std::unique_ptr<std::int32_t[]> AcqBuffer;  // kAcqBufferValues slots, zeroed
  Geometry g_;
  // The layout the newest values were taken in (KeepNewestFor); the client's own.
  std::array<std::uint16_t, kMaxSignals> newestLayout_{};
  std::size_t newestLayoutSize_ = 0;

  // ---- client's programming, read by the decoder for every frame ----------
  // Decoding gate: the decoder raises decoding_ before it looks at
  // fScanEnabled; DisableDecoding clears fScanEnabled before it looks at
  // decoding_. A store-load fence on each side makes at least one see the
  // other: the decoder's is a compiler barrier, DisableDecoding's a membarrier
  // (platform/AsymmetricFence.h), seq_cst on both sides where that is not had.
  alignas(64) std::atomic<bool> fScanEnabled{false};
  // fCaptureOn and the capture's generation in one word: bit 0 is fCaptureOn,
  // the rest counts StartCapture calls. The decoder ends a capture with a
  // compare-exchange on the word it started from, so a capture that ends on
  // its own just as the client starts the next one never switches the new one
  // off.
  std::atomic<std::uint32_t> captureWord_{0};
  std::atomic<bool> fWaitCapOn{false};
  std::atomic<std::int32_t> nSampProg_{0};
  // Written by the decoder only when a capture starts anew; read by every GetSamples.
  std::atomic<std::int64_t> iAmsStart_{0};
  // Rewind gate, the same pattern as the decoding gate: the consumer raises
  // reading_ before it looks at rewinding_, the decoder raises rewinding_
  // before it looks at reading_ (seq_cst on both sides). The side that sees
  // the other backs off: the consumer delivers nothing this call, the decoder
  // starts the capture with the next frame instead.
  std::atomic<bool> rewinding_{false};

  // ---- the reader's line --------------------------------------------------
  alignas(64) std::atomic<std::int64_t> iAmsUdp_{0};
  std::atomic<bool> reading_{false};

  // ---- the published line: written once per batch, polled by the reader ---
  alignas(64) std::atomic<std::int64_t> iAmsThread_{0};
  // The count with the generation of the capture it counts (PackCount): a
  // StartCapture or ClearCapture starts a new generation, whose count is 0
  // until the decoder stores one of it, so the client never writes it while
  // the decoder may.
  std::atomic<std::int64_t> nSamples_{0};

  // ---- the decoder's line -------------------------------------------------
  // No locked instruction per frame: each was a full barrier waiting for the
  // frame's stores into the ring (a 20 x 18 decode 116 -> 85 ns without the
  // gate's seq_cst store and the count's fetch_add). The gate is asymmetric and
  // the count has one writer, the decoder.
  alignas(64) std::atomic<bool> decoding_{false};
  std::atomic<std::int64_t> countSkipForTest_{0};
  std::atomic<std::int64_t> LastFrame_{-1};
  std::atomic<std::int64_t> iAmsHost_{0};
  std::int64_t FrameOfs = 0;
  // The capture word of the frames stored last; the decoder's own (see StartsAnew).
  std::uint32_t ringWord_ = 0;
  // The decoder's copy of iAmsUdp_, at most what the reader has consumed.
  std::int64_t udpSeen_ = 0;
  // Where the frame after the last one stored goes: its first sample and slot.
  std::int64_t nextSample_ = -1;
  std::int64_t nextSlot_ = 0;
  // The end of the samples stored and the packed count, as the decoder has
  // them; iAmsThread_ and nSamples_ are what it has published of them.
  std::int64_t storedTo_ = 0;
  std::int64_t counted_ = 0;
  std::atomic<std::int32_t> UdpContError_{0};
  std::atomic<std::int32_t> UdpLostPacket_{0};
  std::atomic<std::int32_t> UdpOldPacket_{0};

  // ---- newest values: written by every frame, read by GetLast ---------------
  // Each entry holds the raw sum (an A/D signal: SumPolBuf) or value (a
  // counter) in its low 48 bits and what the sum is divided by in its upper 16
  // (the frame's sample count; 0 for a counter), in one word so that a reader
  // never mixes the two.
  static constexpr int kCountBits = 33;  // 2^31 - 1 plus a frame's overshoot
  static constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kCountBits) - 1;
  static std::int64_t PackCount(std::uint32_t word, std::int64_t count) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(word >> 1) << kCountBits |
                                     (static_cast<std::uint64_t>(count) & kCountMask));
  }
  // The count of the capture whose word is `word`, 0 if the packed count is
  // of an older capture.
  static std::int64_t CountOf(std::int64_t packed, std::uint32_t word) {
    const auto u = static_cast<std::uint64_t>(packed);
    if (u >> kCountBits != word >> 1) return 0;
    return static_cast<std::int64_t>(u & kCountMask);
  }

  static std::int64_t PackLast(std::int64_t raw, int count) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(count) << 48) |
                                     (static_cast<std::uint64_t>(raw) & kLastRawMask));
  }
  static double UnpackLast(std::int64_t word) {
    const auto count = static_cast<int>(static_cast<std::uint64_t>(word) >> 48);
    // Sign-extends the 48-bit raw part.
    const std::int64_t raw =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(word) << 16) >> 16;
    if (count == 0) return static_cast<double>(raw) / kCtrFullScale;
    return static_cast<double>(raw) / count / kAiFullScale;
  }
  static constexpr std::uint64_t kLastRawMask = (std::uint64_t{1} << 48) - 1;
  alignas(64) std::array<std::atomic<std::int64_t>, kMaxSignals> BufLast{};
  std::array<std::atomic<std::uint32_t>, kMaxSignals> BufLastDi{};
};

template <class BlockFn>
TAcqStream::Delivery TAcqStream::ReadSampleBlocks(std::int64_t maxRows, BlockFn&& block) {
  Delivery d;
  reading_.store(true, std::memory_order_seq_cst);
  if (rewinding_.load(std::memory_order_seq_cst)) {
    // A capture is being rewound this very moment: nothing valid to hand out.
    reading_.store(false, std::memory_order_release);
    return d;
  }
  // Pairs with the release store of iAmsThread_ in PublishStored: the slots
  // below it are complete.
  const std::int64_t thread = iAmsThread_.load(std::memory_order_acquire);
  const std::int64_t udp = iAmsUdp_.load(std::memory_order_relaxed);
  const std::int64_t start = iAmsStart_.load(std::memory_order_relaxed);
  std::int64_t n = thread - udp;
  if (n > maxRows) n = maxRows;
  if (n < 0) n = 0;
  if (n > 0 && g_.nBurstBuf > 0) {
    const std::int32_t* ring = AcqBuffer.get();
    std::int64_t pos = (udp - start) % g_.nBurstBuf;
    // Up to the ring's end, then on from its start. After an overrun more than a
    // ring's worth may be due: the walk then goes round again (the overrun flag
    // tells the client those rows are re-read slots) and never past the end.
    for (std::int64_t k = 0; k < n;) {
      const std::int64_t rows = std::min(n - k, g_.nBurstBuf - pos);
      block(k, ring + pos * g_.nSnBurst, rows);
      k += rows;
      pos = 0;
    }
  }
  // Pairs with the acquire load in the decoder's overrun test: the slots just
  // copied may be reused only after this store.
  iAmsUdp_.store(udp + n, std::memory_order_release);
  reading_.store(false, std::memory_order_release);
  d.nSampGot = static_cast<std::int32_t>(n);
  d.First = udp;
  d.iLast = static_cast<std::int32_t>(static_cast<std::uint32_t>(udp + n - start));
  return d;
}

template <class RowFn>
TAcqStream::Delivery TAcqStream::ReadSamples(std::int64_t maxRows, RowFn&& row) {
  const std::int64_t stride = g_.nSnBurst;
  return ReadSampleBlocks(maxRows, [&](std::int64_t k0, const std::int32_t* v, std::int64_t rows) {
    for (std::int64_t k = 0; k < rows; ++k, v += stride) row(k0 + k, v);
  });
}

}  // namespace qmx
