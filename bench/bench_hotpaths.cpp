// The hot paths of one session, each next to its floor measured in the same run
// on the same data, so that the ratio means something on a busy machine:
//
//   Decode    DecodeFrame of 1472-byte frames into the ring (20 entries x 18
//             samples, 1 entry x 360) against a memcpy of the same bytes into
//             a ring of the same size at the same positions.
//   Readout   GetSamplesEx formats 0, 1 and 2 over a full ring against a plain
//             int32-to-double loop over the same values into the same arrays
//             (a division for formats 0 and 1, a division and an add for
//             format 2: the defined conversion, raw / full scale).
//   Handover  the decoder on one thread and a client reading in a loop on the
//             other against boost::lockfree::spsc_queue<int32_t> with bulk
//             push and pop moving the same values (both copy every value twice).
//             The decoder publishes once per batch of 32 frames, as the receive
//             thread does when each receive brings a full batch, which is the
//             case at the rates this measures.
//
// Names end in /ours or /floor; bench/report.py runs each pair alternately,
// repetition by repetition, and judges the median of the paired ratios.
//
//   build/release/bench/bench_hotpaths --benchmark_filter=Decode

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "driver/HostSlots.h"
#include "driver/VornDriver.h"
#include "link/AcqStream.h"
#include "link/UdpThread.h"
#include "platform/ByteOrder.h"
#include "platform/HotLoop.h"
#include "sim/QmxSimulator.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace std::chrono_literals;

struct Shape {
  int ai, ctr, di, burst;
  int Entries() const { return ai + ctr + di; }
  int Values() const { return Entries() * burst; }
};
// 20 entries x 18 samples and 1 entry x 360: both 1440 bytes of samples.
constexpr Shape kShapes[] = {{16, 2, 2, 18}, {1, 0, 0, 360}};

std::vector<std::uint8_t> MakeFrame(const Shape& s, std::uint32_t seed) {
  std::vector<std::uint8_t> f(qmx::kFrameSamplesOffset + 4 * static_cast<std::size_t>(s.Values()));
  qmx::le::StoreU16(f, 0, 0x100D);
  std::mt19937 rng(seed);
  for (std::size_t i = qmx::kFrameSamplesOffset; i < f.size(); i += 4) {
    qmx::le::StoreU32(f, i, static_cast<std::uint32_t>(rng()) % 2'000'000'000u);
  }
  return f;
}

// The calling thread's own processor clock. The readout and its floor run on
// the reading thread alone: their time on this clock is what they cost, where
// a wall clock would also count the time slices a busy host gives to others.
struct ThreadCpuClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

// ---- Decode ------------------------------------------------------------------

// A stream that decodes frame after frame, capture after capture: each capture
// fills the ring once and ends, the next one starts anew, so no reader is needed.
struct DecodeRig {
  std::atomic<std::uint16_t> error{0};
  qmx::TAcqStream acq{error};
  std::vector<std::uint8_t> frame;
  std::uint32_t counter = 0;
  std::int32_t prog = 0;

  explicit DecodeRig(const Shape& s) : frame(MakeFrame(s, 1)) {
    acq.SetGeometry(s.ai, s.ctr, s.di, s.burst);
    acq.EnableDecoding();
    prog = static_cast<std::int32_t>(acq.geometry().nBurstBuf);
  }
  void Next() {
    if (!acq.CaptureOn()) acq.StartCapture(prog);
    qmx::le::StoreU32(frame, qmx::kFrameCounterOffset, counter++);
    acq.DecodeFrame(frame);
  }
};

void BM_Decode_ours(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  DecodeRig rig(s);
  for (auto _ : state) rig.Next();
  if (rig.error.load() != 0) state.SkipWithError("overrun");
  state.SetBytesProcessed(state.iterations() * 4 * s.Values());
  state.SetLabel(std::to_string(s.Entries()) + "x" + std::to_string(s.burst));
}

void BM_Decode_floor(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const std::vector<std::uint8_t> frame = MakeFrame(s, 1);
  std::unique_ptr<std::int32_t[]> ring(new std::int32_t[qmx::kAcqBufferValues]());
  const std::int64_t perFrame = s.Values();
  const std::int64_t used = static_cast<std::int64_t>(qmx::kAcqBufferValues) / perFrame * perFrame;
  std::int64_t p = 0;
  for (auto _ : state) {
    std::memcpy(ring.get() + p, frame.data() + qmx::kFrameSamplesOffset,
                static_cast<std::size_t>(perFrame) * 4);
    benchmark::ClobberMemory();
    p += perFrame;
    if (p >= used) p = 0;
  }
  state.SetBytesProcessed(state.iterations() * 4 * s.Values());
  state.SetLabel(std::to_string(s.Entries()) + "x" + std::to_string(s.burst));
}

BENCHMARK(BM_Decode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Decode_floor)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// ---- Readout -----------------------------------------------------------------

// A connected driver with a programmed scan whose device has gone quiet: the
// benchmark then plays the receive thread and fills the ring itself.
struct ReadoutRig {
  qmx::sim::QmxSimulator device;
  qmx::TVornDriver d;
  qmx::TVornDriverPeer peer{d};
  Shape shape;
  std::vector<std::uint8_t> frame;
  qmx::SafeArrayPtr values, words;
  qmx::SAFEARRAY* pValues = nullptr;
  qmx::SAFEARRAY* pWords = nullptr;
  std::int64_t rows = 0;
  std::string error;

  explicit ReadoutRig(const Shape& s) : shape(s), frame(MakeFrame(s, 2)) {
    if (!device.Start(&error)) return;
    qmx::VARIANT_BOOL ok = 0;
    d.Connect(qmx::BstrFromUtf8("127.0.0.1").get(), qmx::BstrFromUtf8(device.AddressText()).get(),
              &ok);
    if (ok != qmx::VARIANT_TRUE) {
      error = "no connection";
      return;
    }
    // The entries in the frame's order: A/D channels (1..16, then 1 again), counters, DI.
    for (int i = 0; i < s.ai; ++i)
      d.InsertICM(qmx::ctAi, static_cast<std::int16_t>(i % 16 + 1), &ok);
    for (int j = 0; j < s.ctr; ++j)
      d.InsertICM(qmx::ctCtr, static_cast<std::int16_t>(j % 2 + 1), &ok);
    for (int k = 0; k < s.di; ++k) d.InsertICM(qmx::ctDi, 1, &ok);
    double fs = 10000;  // 500 samples a frame, cut to what 360 values hold
    d.AcqSetup(qmx::amIcm, &fs, &ok);
    if (ok != qmx::VARIANT_TRUE || peer.UdpThread()->Acq.geometry().nBurstFrame != s.burst) {
      error = "no scan of this shape";
      return;
    }
    device.SetGone(true);
    std::this_thread::sleep_for(100ms);  // the last frames on their way are decoded
    const auto& g = peer.UdpThread()->Acq.geometry();
    rows = g.nBurstBuf;
    const int ns = s.ai + s.ctr;
    values.reset(qmx::SafeArrayCreateVector(qmx::VT_R8, 0,
                                            static_cast<std::uint32_t>(rows * std::max(ns, 1))));
    words.reset(qmx::SafeArrayCreateVector(qmx::VT_UI4, 0,
                                           static_cast<std::uint32_t>(rows * std::max(s.di, 1))));
    pValues = values.get();
    pWords = words.get();
  }
  ~ReadoutRig() {
    // Back, the device answers the stop and the close at once instead of
    // letting each time out (seconds a repetition).
    device.SetGone(false);
    qmx::VARIANT_BOOL ok = 0;
    double fs = 0;
    d.AcqSetup(qmx::amStop, &fs, &ok);
    d.Disconnect(&ok);
  }
  // Fills the whole ring with one capture, as the receive thread would.
  void Fill() {
    qmx::TAcqStream& acq = peer.UdpThread()->Acq;
    qmx::VARIANT_BOOL ok = 0;
    d.StartCapture(static_cast<std::int32_t>(rows), &ok);
    std::int64_t counter = acq.LastFrame() + 1;
    const std::int64_t frames = rows / shape.burst;
    for (std::int64_t f = 0; f < frames; ++f) {
      qmx::le::StoreU32(frame, qmx::kFrameCounterOffset, static_cast<std::uint32_t>(counter++));
      acq.DecodeFrame(frame);
    }
  }
};

void BM_Readout_ours(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const auto format = static_cast<std::int16_t>(state.range(1));
  for (std::int16_t slot = 0; slot < qmx::kHostSlots; ++slot) qmx::ReleaseHostSlot(slot);
  ReadoutRig rig(s);
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::int64_t values = 0;
  for (auto _ : state) {
    rig.Fill();
    std::uint16_t status = 0;
    std::int32_t nSamples = 0, iLast = 0, got = 0;
    qmx::VARIANT_BOOL ok = 0;
    const auto t0 = ThreadCpuClock::now();
    rig.d.GetSamplesEx(&status, format, &nSamples, &iLast, &got, &rig.pValues, &rig.pWords, &ok);
    state.SetIterationTime(std::chrono::duration<double>(ThreadCpuClock::now() - t0).count());
    if (got != rig.rows || status != 0) {
      state.SkipWithError("the ring was not delivered whole");
      return;
    }
    values += std::int64_t{got} * s.Entries();
  }
  state.SetItemsProcessed(values);
  state.SetLabel(std::to_string(s.Entries()) + " entries, format " + std::to_string(format));
}

// The plainest loop over the same values, compiled with the same help as the
// driver's (-O3, an AVX2 clone): flat when rows hold no DI word, else row by row.
QMX_HOT_LOOP void PlainConvert(const std::int32_t* v, std::int64_t rows, int stride, int ns, int nd,
                               bool addOffset, double d, double b, double* o8, std::uint32_t* o4) {
  if (nd == 0) {
    const std::int64_t n = rows * ns;
    if (addOffset) {
      for (std::int64_t i = 0; i < n; ++i) o8[i] = v[i] / d + b;
    } else {
      for (std::int64_t i = 0; i < n; ++i) o8[i] = v[i] / d;
    }
    return;
  }
  for (std::int64_t r = 0; r < rows; ++r, v += stride, o8 += ns, o4 += nd) {
    if (addOffset) {
      for (int i = 0; i < ns; ++i) o8[i] = v[i] / d + b;
    } else {
      for (int i = 0; i < ns; ++i) o8[i] = v[i] / d;
    }
    for (int j = 0; j < nd; ++j) o4[j] = static_cast<std::uint32_t>(v[ns + j]);
  }
}

// The same values, from the same ring into the same arrays, by the plainest loop.
void BM_Readout_floor(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const auto format = static_cast<std::int16_t>(state.range(1));
  for (std::int16_t slot = 0; slot < qmx::kHostSlots; ++slot) qmx::ReleaseHostSlot(slot);
  ReadoutRig rig(s);
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  rig.Fill();
  const std::int32_t* ring = rig.peer.UdpThread()->Acq.Ring().data();
  const int ns = s.ai + s.ctr;
  const int nd = s.di;
  const int stride = s.Entries();
  auto* out8 = static_cast<double*>(rig.pValues->pvData);
  auto* out4 = static_cast<std::uint32_t*>(rig.pWords->pvData);
  const double d = qmx::kAiFullScale;
  const double b = format == qmx::sfEngineering ? 0.25 : 0.0;
  std::int64_t values = 0;
  for (auto _ : state) {
    const auto t0 = ThreadCpuClock::now();
    PlainConvert(ring, rig.rows, stride, ns, nd, format == qmx::sfEngineering, d, b, out8, out4);
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(ThreadCpuClock::now() - t0).count());
    values += rig.rows * s.Entries();
  }
  state.SetItemsProcessed(values);
  state.SetLabel(std::to_string(s.Entries()) + " entries, format " + std::to_string(format));
}

void ReadoutArgs(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1}) {
    for (int format : {0, 1, 2}) b->Args({shape, format});
  }
}
BENCHMARK(BM_Readout_ours)
    ->Apply(ReadoutArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_Readout_floor)
    ->Apply(ReadoutArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// ---- Hand-over ---------------------------------------------------------------

// Frames moved per run: about 40 ring lengths at 20 entries.
constexpr std::int64_t kHandoverFrames = 400'000;
// Rows a client takes per call at most.
constexpr std::int64_t kReadChunk = 20'000;
// Frames the receive thread decodes per receive call when datagrams queue up.
constexpr std::int64_t kFramesPerBatch = qmx::TRxCliThread::kBatch;

void BM_Handover_ours(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const int entries = s.Entries();
  std::vector<std::int32_t> sink(static_cast<std::size_t>(kReadChunk * entries));
  std::int64_t moved = 0;
  for (auto _ : state) {
    std::atomic<std::uint16_t> error{0};
    qmx::TAcqStream acq(error);
    acq.SetGeometry(s.ai, s.ctr, s.di, s.burst);
    acq.EnableDecoding();
    acq.StartCapture(INT32_MAX);
    // The receive thread's batch buffers, which the kernel fills in one call.
    std::vector<std::vector<std::uint8_t>> batch(kFramesPerBatch, MakeFrame(s, 3));
    const std::int64_t room = acq.geometry().nBurstBuf - kFramesPerBatch * s.burst;
    std::atomic<bool> done{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread producer([&] {
      std::int64_t udp = 0;  // the reader's position as last seen, as the decoder keeps it
      for (std::int64_t f = 0; f < kHandoverFrames; f += kFramesPerBatch) {
        // Never overrun: wait while the next batch would not fit before the reader.
        const std::int64_t thread = f * s.burst;
        while (thread - udp > room) {
          udp = acq.iAmsUdp();
          if (thread - udp > room) std::this_thread::yield();
        }
        // The receive: the frames' counters are written before the batch is
        // decoded. (Written between decodes, each counter's bytes were read
        // back before they reached the cache, a stall for the whole frame
        // copy before them that no received datagram meets.)
        for (std::int64_t i = 0; i < kFramesPerBatch; ++i) {
          qmx::le::StoreU32(batch[static_cast<std::size_t>(i)], qmx::kFrameCounterOffset,
                            static_cast<std::uint32_t>(f + i));
        }
        for (const auto& frame : batch) acq.DecodeFrame(frame, qmx::TAcqStream::Publish::Later);
        acq.PublishFrames();
      }
      done.store(true, std::memory_order_release);
    });
    // Until the decoder is done and the ring is empty: a frame that meets the
    // reader while it starts the capture is not stored (the capture starts with
    // the next one), so the rows to expect are not known beforehand.
    std::int64_t rows = 0;
    std::int64_t check = 0;
    for (;;) {
      const bool last = done.load(std::memory_order_acquire);
      const auto got = acq.ReadSampleBlocks(
          kReadChunk, [&](std::int64_t k, const std::int32_t* v, std::int64_t n) {
            std::memcpy(sink.data() + k * entries, v, static_cast<std::size_t>(n * entries) * 4);
          });
      rows += got.nSampGot;
      if (got.nSampGot > 0) {
        check += sink[0];
      } else if (last) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
    producer.join();
    benchmark::DoNotOptimize(check);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (error.load() != 0) state.SkipWithError("overrun");
    moved += rows * entries;
  }
  state.SetItemsProcessed(moved);
  state.SetLabel(std::to_string(entries) + "x" + std::to_string(s.burst));
}

void BM_Handover_floor(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const int entries = s.Entries();
  const std::size_t perFrame = static_cast<std::size_t>(s.Values());
  std::vector<std::int32_t> sink(static_cast<std::size_t>(kReadChunk * entries));
  std::int64_t moved = 0;
  for (auto _ : state) {
    auto queue = std::make_unique<boost::lockfree::spsc_queue<std::int32_t>>(qmx::kAcqBufferValues);
    // The frame's values as the datagram holds them (little-endian, as here).
    const std::vector<std::uint8_t> frame = MakeFrame(s, 3);
    std::vector<std::int32_t> values(perFrame);
    std::memcpy(values.data(), frame.data() + qmx::kFrameSamplesOffset, perFrame * 4);
    const std::int64_t valuesWanted = kHandoverFrames * s.Values();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread producer([&] {
      for (std::int64_t f = 0; f < kHandoverFrames; ++f) {
        std::size_t done = 0;
        while (done < perFrame) {
          done += queue->push(values.data() + done, perFrame - done);
          if (done < perFrame) std::this_thread::yield();
        }
      }
    });
    std::int64_t got = 0;
    std::int64_t check = 0;
    while (got < valuesWanted) {
      const std::size_t n = queue->pop(sink.data(), sink.size());
      got += static_cast<std::int64_t>(n);
      if (n == 0) {
        std::this_thread::yield();
      } else {
        check += sink[0];
      }
    }
    producer.join();
    benchmark::DoNotOptimize(check);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    moved += got;
  }
  state.SetItemsProcessed(moved);
  state.SetLabel(std::to_string(entries) + "x" + std::to_string(s.burst));
}

BENCHMARK(BM_Handover_ours)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Handover_floor)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
