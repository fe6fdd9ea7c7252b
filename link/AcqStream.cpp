#include "link/AcqStream.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/AsymmetricFence.h"
#include "platform/ByteOrder.h"
#include "platform/HotLoop.h"

namespace qmx {

namespace {

constexpr std::int64_t kWrapWindow = std::int64_t{1} << 23;
constexpr std::int64_t kCounterSpan = std::int64_t{1} << 32;

inline std::int32_t Value(const std::uint8_t* D, std::int64_t index) {
  if constexpr (std::endian::native == std::endian::little) {
    // A plain load: the byte-wise form kept the frame sums from vectorising.
    std::int32_t v;
    std::memcpy(&v, D + index * 4, 4);
    return v;
  } else {
    return le::LoadI32(le::ConstBytes(D + index * 4, 4), 0);
  }
}

// Copies n little-endian 32-bit values into the ring.
inline void CopyValues(std::int32_t* dst, const std::uint8_t* src, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, src, static_cast<std::size_t>(n) * 4);
  } else {
    for (int i = 0; i < n; ++i) dst[i] = Value(src, i);
  }
}

// Column sums of a frame: sum[i] := the sum of value i of each of `rows` rows
// of `stride` values, for i < cols.
//
// The sums run in 32-bit lanes, which vectorise on every x86-64: the values
// themselves, wrapping modulo 2^32, and their upper 16 bits (x >> 16, which
// cannot overflow for up to 32,768 rows). The true sum S is H x 65536 + L with
// H the sum of the upper halves and L the sum of the lower halves, 0 <= L <
// 2^32 for up to 65,536 rows, so L = (W - H x 65536) modulo 2^32 from the
// wrapped sum W, and each 64-bit sum is put together once. A row is summed W values at a time, W a
// multiple of 8 at least `cols`, so the loop has a fixed length and no remainder; the lanes past
// `cols` add values of other columns and are not used, and the rows near the
// frame's end, where W values would reach past it, are summed one by one.
// Summing per signal with the row stride, byte-wise loads and 64-bit adds cost
// four fifths of a decode (callgrind: 1,090 of 1,415 instructions per 1 x 360
// frame, 1,218 of 1,541 per 20 x 18).
inline std::int64_t JoinSum(std::int32_t hi, std::uint32_t wrap) {
  const std::uint32_t low = wrap - static_cast<std::uint32_t>(hi) * 65536u;
  return std::int64_t{hi} * 65536 + low;
}

template <std::size_t W>
[[gnu::always_inline]] inline void SumRows(const std::uint8_t* D, int rows, int stride, int cols,
                                           std::int64_t* sum) {
  std::array<std::int32_t, W> hi{};
  std::array<std::uint32_t, W> wrap{};
  // Rows from which W values stay inside the frame.
  const std::int64_t total = std::int64_t{rows} * stride;
  const auto wide = static_cast<std::int64_t>(W);
  const int full =
      total < wide ? 0
                   : static_cast<int>(std::min<std::int64_t>(rows, (total - wide) / stride + 1));
  int k = 0;
  for (; k < full; ++k) {
    const std::uint8_t* row = D + std::int64_t{k} * stride * 4;
    for (std::size_t i = 0; i < W; ++i) {
      const std::int32_t x = Value(row, static_cast<std::int64_t>(i));
      hi[i] += x >> 16;
      wrap[i] += static_cast<std::uint32_t>(x);
    }
  }
  for (int i = 0; i < cols; ++i) {
    const auto u = static_cast<std::size_t>(i);
    sum[i] = JoinSum(hi[u], wrap[u]);
  }
  for (; k < rows; ++k) {
    const std::uint8_t* row = D + std::int64_t{k} * stride * 4;
    for (int i = 0; i < cols; ++i) sum[i] += Value(row, i);
  }
}

QMX_HOT_LOOP void SumColumns(const std::uint8_t* D, int rows, int stride, int cols,
                             std::int64_t* sum) {
  if (stride == 1) {
    // One value per row: the frame is one run of values.
    std::int32_t hi = 0;
    std::uint32_t wrap = 0;
    for (int k = 0; k < rows; ++k) {
      const std::int32_t x = Value(D, k);
      hi += x >> 16;
      wrap += static_cast<std::uint32_t>(x);
    }
    sum[0] = JoinSum(hi, wrap);
  } else if (cols <= 8) {
    SumRows<8>(D, rows, stride, cols, sum);
  } else if (cols <= 16) {
    SumRows<16>(D, rows, stride, cols, sum);
  } else {
    static_assert(kMaxSignals <= 24);
    SumRows<24>(D, rows, stride, cols, sum);
  }
}

inline std::int64_t FloorMod(std::int64_t a, std::int64_t n) {
  const std::int64_t r = a % n;
  return r < 0 ? r + n : r;
}

}  // namespace

TAcqStream::TAcqStream(std::atomic<std::uint16_t>& threadError)
    : FThreadError(threadError), AcqBuffer(new std::int32_t[kAcqBufferValues]()) {}

int TAcqStream::BurstFrameFor(double Fs, int total, bool oneSamplePerFrame) {
  if (total <= 0) return 0;
  // nearbyint rounds halves to even under the default rounding mode.
  double d = std::nearbyint(Fs / 20.0);
  if (!(d > 0) || oneSamplePerFrame) d = 1;
  const int maxBurst = static_cast<int>(kMaxFrameValues) / total;
  return d > maxBurst ? maxBurst : static_cast<int>(d);
}

void TAcqStream::DisableDecoding() {
  fScanEnabled.store(false, std::memory_order_seq_cst);
#if QMX_ASYMMETRIC_FENCE
  // The heavy half of the gate's fence (see RaiseDecoding).
  HeavyFence();
#endif
  // A decode lasts microseconds and a geometry change is rare: a short
  // sleeping poll is enough here and keeps the datagram path free of locks.
  while (decoding_.load(std::memory_order_seq_cst)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The decoder is out: what it stored but has not published yet is handed
  // over from here, so that a client that stopped the decoding reads it all.
  PublishStored();
}

void TAcqStream::EnableDecoding() {
  // Pairs with the seq_cst load in DecodeFrame: the geometry and resets
  // written before are visible to the next decode.
  fScanEnabled.store(true, std::memory_order_seq_cst);
}

void TAcqStream::SetGeometry(int aiCount, int ctrCount, int diCount, int burstFrame) {
  assert(!fScanEnabled.load(std::memory_order_relaxed));
  const int total = aiCount + ctrCount + diCount;
  Geometry g;
  if (aiCount >= 0 && ctrCount >= 0 && diCount >= 0 && total > 0 &&
      total <= static_cast<int>(kMaxSignals) && burstFrame > 0 &&
      burstFrame * total <= static_cast<int>(kMaxFrameValues)) {
    g.nSnHost = g.nSnBurst = total;
    g.nSnAiHost = aiCount;
    g.nSnCtrHost = ctrCount;
    g.nSnDiHost = diCount;
    g.nOfsAiHost = 0;
    g.nOfsCtrHost = aiCount;
    g.nOfsDiHost = aiCount + ctrCount;
    g.nBurstFrame = burstFrame;
    g.nFrameBuf = static_cast<std::int64_t>(kAcqBufferValues) / (burstFrame * total);
    g.nBurstBuf = g.nFrameBuf * burstFrame;
    g.nAmsBuf = g.nBurstBuf * total;
  }
  // An impossible geometry leaves nSnHost 0, which keeps every frame out.
  g_ = g;
  ResetPositions();
}

void TAcqStream::ResetPositions() {
  const std::uint32_t w = captureWord_.fetch_and(~1u, std::memory_order_acq_rel);
  // No capture runs now, so the next one starts anew; the connection thread's
  // next pass would say the same, this keeps a quick StartCapture from racing it.
  fWaitCapOn.store(true, std::memory_order_release);
  counted_ = PackCount(w & ~1u, 0);
  nSamples_.store(counted_, std::memory_order_relaxed);
  iAmsUdp_.store(0, std::memory_order_relaxed);
  // The decoder's copy of the reader's position and its next slot; decoding
  // is disabled here.
  udpSeen_ = 0;
  nextSample_ = -1;
  storedTo_ = 0;
  iAmsThread_.store(0, std::memory_order_relaxed);
  iAmsHost_.store(0, std::memory_order_relaxed);
  LastFrame_.store(-1, std::memory_order_relaxed);
}

void TAcqStream::KeepNewestFor(std::span<const std::uint16_t> layout) {
  assert(!fScanEnabled.load(std::memory_order_relaxed));
  const std::size_t n = std::min(layout.size(), kMaxSignals);
  if (n == newestLayoutSize_ &&
      std::equal(layout.begin(), layout.begin() + static_cast<std::ptrdiff_t>(n),
                 newestLayout_.begin())) {
    return;
  }
  std::copy_n(layout.begin(), n, newestLayout_.begin());
  newestLayoutSize_ = n;
  // The decoder, their only other writer, is out: its last stores happened
  // before DisableDecoding returned, and its next decode comes after the
  // store in EnableDecoding, which publishes these.
  for (auto& v : BufLast) v.store(0, std::memory_order_relaxed);
  for (auto& w : BufLastDi) w.store(0, std::memory_order_relaxed);
}

void TAcqStream::StartCapture(std::int32_t samplesProg) {
  const std::uint32_t w = captureWord_.load(std::memory_order_relaxed);
  captureWord_.store(w & ~1u, std::memory_order_release);
  nSampProg_.store(samplesProg, std::memory_order_relaxed);
  // Set last: pairs with the acquire load in DecodeFrame, which then sees the
  // programmed count. The new generation's count is 0 until the decoder
  // stores one.
  captureWord_.store(((w >> 1) + 1) << 1 | 1u, std::memory_order_release);
}

void TAcqStream::StopCapture() {
  captureWord_.fetch_and(~1u, std::memory_order_acq_rel);
}

void TAcqStream::ClearCapture() {
  // Only the client's thread writes fScanEnabled: this load sees its own last store.
  const bool enabled = fScanEnabled.load(std::memory_order_relaxed);
  DisableDecoding();
  // A new generation with fCaptureOn off: its count is 0.
  const std::uint32_t w = captureWord_.load(std::memory_order_relaxed);
  const std::uint32_t cleared = ((w >> 1) + 1) << 1;
  captureWord_.store(cleared, std::memory_order_release);
  counted_ = PackCount(cleared, 0);
  nSamples_.store(counted_, std::memory_order_relaxed);
  if (enabled) EnableDecoding();
}

void TAcqStream::ArmCaptureStart() {
  if (!CaptureOn()) fWaitCapOn.store(true, std::memory_order_release);
}

void TAcqStream::RaiseDecoding() {
#if QMX_ASYMMETRIC_FENCE
  decoding_.store(true, std::memory_order_relaxed);
  // The store above must be seen by DisableDecoding before the load of
  // fScanEnabled that follows: the light half of the fence, once per frame.
  LightFence();
#else
  decoding_.store(true, std::memory_order_seq_cst);
#endif
}

bool TAcqStream::DecodeFrame(std::span<const std::uint8_t> frame, Publish publish) {
  RaiseDecoding();
  // Pairs with the seq_cst store in DisableDecoding / EnableDecoding.
  if (!fScanEnabled.load(std::memory_order_seq_cst) || g_.nSnHost <= 0) {
    decoding_.store(false, std::memory_order_release);
    return false;
  }
  // A frame too short for the geometry would be decoded from stale bytes:
  // take it as lost instead, so that the next frame fills its samples.
  const std::size_t need =
      kFrameSamplesOffset + 4 * static_cast<std::size_t>(g_.nBurstFrame * g_.nSnHost);
  if (frame.size() < need) {
    decoding_.store(false, std::memory_order_release);
    return false;
  }
  const std::int64_t last = LastFrame_.load(std::memory_order_relaxed);
  std::int64_t F = FrameOfs + le::LoadU32(frame, kFrameCounterOffset);
  if (last - F > kWrapWindow) {
    FrameOfs += kCounterSpan;
    F += kCounterSpan;
  } else if (FrameOfs >= kCounterSpan && F - last > kCounterSpan - kWrapWindow) {
    // A frame from before the counter wrapped that arrives after the wrap lies
    // behind the newest one, as any late frame does; taken 2^32 frames ahead,
    // it would fill the ring and number every later frame in the wrong span.
    F -= kCounterSpan;
  }
  if (F > last) {
    DecodeNewerFrame(F, last, frame.data() + kFrameSamplesOffset);
  } else if (F < last) {
    UdpContError_.fetch_add(1, std::memory_order_relaxed);
    UdpOldPacket_.fetch_add(1, std::memory_order_relaxed);
  }
  if (publish == Publish::Now) PublishStored();
  decoding_.store(false, std::memory_order_release);
  return true;
}

void TAcqStream::PublishFrames() {
  RaiseDecoding();
  // Decoding disabled: DisableDecoding has published, and the client's thread
  // may be resetting what would be published.
  if (fScanEnabled.load(std::memory_order_seq_cst)) PublishStored();
  decoding_.store(false, std::memory_order_release);
}

void TAcqStream::PublishStored() {
  // Only what changed: a batch without frames leaves the reader's line alone.
  // The loads see this thread's own last stores (the decoder, or the client's
  // thread while decoding is disabled, is the only writer).
  if (iAmsThread_.load(std::memory_order_relaxed) != storedTo_) {
    // Pairs with the acquire load in ReadSampleBlocks: the slots below are complete.
    iAmsThread_.store(storedTo_, std::memory_order_release);
  }
  if (nSamples_.load(std::memory_order_relaxed) != counted_) {
    // Pairs with the acquire load in nSamples(): a client that sees the count
    // sees the samples counted, and iAmsThread_ above.
    nSamples_.store(counted_, std::memory_order_release);
  }
}

void TAcqStream::DecodeNewerFrame(std::int64_t F, std::int64_t last, const std::uint8_t* D) {
  const std::int64_t burst = g_.nBurstFrame;
  // Pairs with the release store at the end of StartCapture.
  const std::uint32_t word = captureWord_.load(std::memory_order_acquire);
  const bool captureOn = (word & 1u) != 0;
  const std::int32_t prog = nSampProg_.load(std::memory_order_relaxed);
  // The decoder is the count's only writer: its own last store.
  std::int64_t count = CountOf(counted_, word);
  if (captureOn && countSkipForTest_.load(std::memory_order_relaxed) != 0) {
    count += countSkipForTest_.exchange(0, std::memory_order_relaxed);
  }
  const bool taking = captureOn && count < prog;
  const bool startAnew = taking && StartsAnew(word, last);

  // The gap is taken in 64 bits: a counter that leaps 2^31 frames or more must
  // still fill the ring rather than leave its slots unwritten.
  const std::int64_t gap = F - last - 1;
  if (gap > 0 && taking && !startAnew) {
    UdpContError_.fetch_add(1, std::memory_order_relaxed);
    UdpLostPacket_.fetch_add(static_cast<std::int32_t>(std::min<std::int64_t>(gap, INT32_MAX)),
                             std::memory_order_relaxed);
    const std::int64_t fillFrom = std::max(burst * (last + 1), storedTo_);
    std::int64_t fillTo = burst * F;
    // Pairs with the release store of iAmsUdp_ in ReadSampleBlocks.
    const std::int64_t udp = iAmsUdp_.load(std::memory_order_acquire);
    udpSeen_ = udp;
    if (fillTo - udp >= g_.nBurstBuf) fillTo = udp + g_.nBurstBuf;
    FillGap(fillFrom, fillTo, D);
  }

  StoreLast(D);

  if (taking) {
    const std::int64_t s = burst * F;
    bool store = true;
    if (startAnew) {
      rewinding_.store(true, std::memory_order_seq_cst);
      if (reading_.load(std::memory_order_seq_cst)) {
        // GetSamples is copying from the ring right now: start the capture
        // with the next frame rather than rewind under its feet (iAmsThread
        // stays behind, so StartsAnew says so again).
        store = false;
      } else {
        fWaitCapOn.store(false, std::memory_order_relaxed);
        iAmsStart_.store(s, std::memory_order_relaxed);
        nextSample_ = -1;
        iAmsUdp_.store(s, std::memory_order_relaxed);
        udpSeen_ = s;
        // Published at once, with the rest of the reset.
        storedTo_ = s;
        iAmsThread_.store(s, std::memory_order_relaxed);
        count = 0;
      }
      // Pairs with the seq_cst load in ReadSampleBlocks: a reader that comes after
      // sees the whole reset.
      rewinding_.store(false, std::memory_order_release);
    }
    if (store) {
      ringWord_ = word;
      StoreFrame(s, D);
      const std::int64_t got = count + burst;
      counted_ = PackCount(word, got);
      if (got >= prog) {
        // The capture is complete. A client that sees it over has its every
        // sample and its final count. A client that saw the count may already
        // have started the next capture (the exchange then fails and leaves it
        // on); either way the next capture starts anew.
        PublishStored();
        std::uint32_t expected = word;
        captureWord_.compare_exchange_strong(expected, word & ~1u, std::memory_order_acq_rel);
        fWaitCapOn.store(true, std::memory_order_release);
      }
    }
  }

  LastFrame_.store(F, std::memory_order_relaxed);
  iAmsHost_.store(burst * F, std::memory_order_relaxed);
}

// Whether the frame about to be taken starts its capture anew: the ring restarts
// at it and the samples not yet read are dropped.
//
// A capture that was stopped and started again while frames went by could go
// on in the same ring in two ways: count the untaken frames as a gap and fill
// them, or start anew. It starts anew. Those frames were not lost: they arrived
// while no capture wanted them, and a fill would hand the client invented values
// as measured rows with Status 0. And the outcome is then the same whether or
// not the connection thread's pass fell into the pause. Where no frame went by
// untaken (a StartCapture while the capture runs), the capture goes on in the
// same ring, its lost frames filled as always.
bool TAcqStream::StartsAnew(std::uint32_t word, std::int64_t last) const {
  // Frames went by untaken since the last sample stored: their slots were never
  // written, so the ring cannot go on from where it stands.
  if (g_.nBurstFrame * (last + 1) != storedTo_) return true;
  // The connection thread saw no capture running. Its mark counts only for a
  // capture of which no frame is stored yet: a mark made just before a
  // StartCapture that lands once the capture began would drop its samples.
  // Pairs with the release stores in ArmCaptureStart and at a capture's end.
  return word != ringWord_ && fWaitCapOn.load(std::memory_order_acquire);
}

std::int64_t TAcqStream::RingSlot(std::int64_t sample) const {
  return FloorMod(sample - iAmsStart_.load(std::memory_order_relaxed), g_.nBurstBuf) * g_.nSnBurst;
}

void TAcqStream::StoreFrame(std::int64_t s, const std::uint8_t* D) {
  const std::int64_t burst = g_.nBurstFrame;
  // The whole frame must fit in front of the reader: s - udp + burst samples at
  // most a ring. The reader's position only grows between rewinds (which set
  // udpSeen_ too), so a stale copy errs on the safe side; it is read again only
  // when the copy says the ring is full. Reading it for every frame pulled the
  // reader's cache line over for each datagram.
  if (s + burst - udpSeen_ > g_.nBurstBuf) {
    // Pairs with the release store of iAmsUdp_ in ReadSampleBlocks.
    udpSeen_ = iAmsUdp_.load(std::memory_order_acquire);
  }
  if (s + burst - udpSeen_ > g_.nBurstBuf) {
    FThreadError.store(teRingOverrun, std::memory_order_relaxed);
  } else {
    // A ring row has the frame row's layout (A/D values, counters, DI words,
    // nSnBurst = nSnHost slots), so the frame's samples are one block move; a
    // copy per group and sample cost 360 calls of 4 bytes with one entry.
    // Captures start at frame boundaries and the ring holds whole frames, so a
    // frame never straddles the ring's end; the split is kept for safety.
    std::int32_t* ring = AcqBuffer.get();
    // The slot follows the last frame's unless the capture jumped (a rewind, a
    // fill cut at the ring's end): the 64-bit division of RingSlot was a tenth
    // of a 20 x 18 decode.
    const std::int64_t p = s == nextSample_ ? nextSlot_ : RingSlot(s);
    const std::int64_t values = burst * g_.nSnBurst;
    const std::int64_t first = std::min(values, g_.nAmsBuf - p);
    CopyValues(ring + p, D, static_cast<int>(first));
    if (first < values) CopyValues(ring, D + 4 * first, static_cast<int>(values - first));
    nextSample_ = s + burst;
    nextSlot_ = first < values ? values - first : (p + values == g_.nAmsBuf ? 0 : p + values);
  }
  storedTo_ = s + burst;
}

// The newest values are kept raw, with what they are divided by, and divided
// when read (LastValue): GetLast and the immediate reads come a few times a
// second, frames up to hundreds of thousands of times; two divisions per A/D
// signal and frame were a fifth of a 20 x 18 decode.
void TAcqStream::StoreLast(const std::uint8_t* D) {
  const int ai = g_.nSnAiHost;
  const int burst = g_.nBurstFrame;
  if (ai > 0) {
    std::array<std::int64_t, kMaxSignals> sum;  // NOLINT: every entry below ai is set
    if (burst == 1) {
      for (int i = 0; i < ai; ++i) sum[static_cast<std::size_t>(i)] = Value(D, i);
    } else {
      SumColumns(D, burst, g_.nSnHost, ai, sum.data());
    }
    for (int i = 0; i < ai; ++i) {
      const auto u = static_cast<std::size_t>(i);
      BufLast[u].store(PackLast(sum[u], burst), std::memory_order_relaxed);
    }
  }
  const std::int64_t q = std::int64_t{burst - 1} * g_.nSnBurst + ai;
  for (int j = 0; j < g_.nSnCtrHost; ++j) {
    BufLast[static_cast<std::size_t>(ai + j)].store(PackLast(Value(D, q + j), 0),
                                                    std::memory_order_relaxed);
  }
  for (int k = 0; k < g_.nSnDiHost; ++k) {
    BufLastDi[static_cast<std::size_t>(k)].store(
        static_cast<std::uint32_t>(Value(D, q + g_.nSnCtrHost + k)), std::memory_order_relaxed);
  }
}

void TAcqStream::FillGap(std::int64_t fillFrom, std::int64_t fillTo, const std::uint8_t* D) {
  // After an overrun the ring's end can lie before the first missing sample:
  // then there is nothing to fill. The count stays in 64 bits, a 32-bit cut of a
  // negative distance would turn into a fill of up to 2^31 samples per signal.
  const std::int64_t count = fillTo - fillFrom;
  if (count <= 0) return;
  std::int32_t* ring = AcqBuffer.get();
  const std::int64_t first = RingSlot(fillFrom);
  // There is always a previous sample here: the frame that started the capture
  // was stored, so fillFrom lies at least one sample after iAmsStart.
  const bool havePrev = fillFrom - iAmsStart_.load(std::memory_order_relaxed) >= 1;
  const std::int64_t prev = RingSlot(fillFrom - 1);

  auto interpolate = [&](int slot, std::int32_t target) {
    double y0 = havePrev ? ring[prev + slot] : 0.0;
    const double step = (target - y0) / (static_cast<double>(count) + 1);
    std::int64_t p = first + slot;
    for (std::int64_t n = 0; n < count; ++n) {
      y0 += step;
      y0 = std::clamp(y0, -2147483648.0, 2147483647.0);
      ring[p] = static_cast<std::int32_t>(std::nearbyint(y0));
      p += g_.nSnBurst;
      if (p >= g_.nAmsBuf) p = slot;
    }
  };
  for (int i = 0; i < g_.nSnAiHost; ++i) interpolate(g_.nOfsAiHost + i, Value(D, i));
  for (int j = 0; j < g_.nSnCtrHost; ++j)
    interpolate(g_.nOfsCtrHost + j, Value(D, g_.nSnAiHost + j));
  for (int k = 0; k < g_.nSnDiHost; ++k) {
    const int slot = g_.nOfsDiHost + k;
    const std::int32_t word = havePrev ? ring[prev + slot] : 0;
    std::int64_t p = first + slot;
    for (std::int64_t n = 0; n < count; ++n) {
      ring[p] = word;
      p += g_.nSnBurst;
      if (p >= g_.nAmsBuf) p = slot;
    }
  }
}

}  // namespace qmx
