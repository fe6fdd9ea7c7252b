// Frames per second the driver takes with no frame lost: the simulated device
// streams at increasing frame rates (qmx4800-sim --frame-rate, and --fast as
// the last step) while a client reads every capture in a loop through
// GetSamplesEx, for a small frame (3 entries x 50 samples, 632 bytes) and the
// largest (mode 1: 19 entries x 18 samples, 1400 bytes). Each step reports the
// frame rate reached and the frames the driver had to fill; the summary names
// the highest rate with none lost. Loopback only.
//
//   ./run bench --benchmark_filter=Acquisition

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "driver/HostSlots.h"
#include "driver/VornDriver.h"
#include "sim/QmxSimulator.h"

namespace {

using namespace std::chrono_literals;
using qmx::TVornDriver;
using qmx::VARIANT_BOOL;

struct StepResult {
  double framesPerSecond = 0;
  std::int64_t lost = 0;
  bool overrun = false;
};
// (entries, asked rate; 0 for --fast) -> what the step measured
std::map<std::pair<int, std::int64_t>, StepResult> g_results;

void BM_AcquisitionZeroLoss(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const std::int64_t rate = state.range(1);
  const int burst = entries == 3 ? 50 : 18;
  const int signals = entries == 3 ? 2 : 18;

  qmx::sim::SimConfig config;
  config.Fast = rate == 0;
  config.FrameRate = static_cast<double>(rate);
  qmx::sim::QmxSimulator device(config);
  std::string why;
  if (!device.Start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  TVornDriver d;
  VARIANT_BOOL ok = 0;
  d.Connect(qmx::BstrFromUtf8("127.0.0.1").get(), qmx::BstrFromUtf8(device.AddressText()).get(),
            &ok);
  if (ok != qmx::VARIANT_TRUE) {
    state.SkipWithError("no connection");
    return;
  }
  double fs = 1000;
  if (entries == 3) {
    d.InsertICM(qmx::ctAi, 1, &ok);
    d.InsertICM(qmx::ctCtr, 1, &ok);
    d.InsertICM(qmx::ctDi, 1, &ok);
    d.AcqSetup(qmx::amIcm, &fs, &ok);
  } else {
    d.AcqSetup(qmx::amAllChannels, &fs, &ok);
  }
  if (ok != qmx::VARIANT_TRUE) {
    state.SkipWithError("no scan");
    return;
  }

  constexpr std::uint32_t kRows = 20000;
  qmx::SafeArrayPtr values(
      qmx::SafeArrayCreateVector(qmx::VT_R8, 0, static_cast<std::uint32_t>(signals) * kRows));
  qmx::SafeArrayPtr words(qmx::SafeArrayCreateVector(qmx::VT_UI4, 0, kRows));
  qmx::SAFEARRAY* pValues = values.get();
  qmx::SAFEARRAY* pWords = words.get();
  // About half a second of frames per capture.
  const std::int64_t frames = rate == 0 ? 100000 : std::max<std::int64_t>(2000, rate / 2);
  const auto prog = static_cast<std::int32_t>(frames * burst);

  const qmx::TStreamCounters before = d.StreamCounters();
  std::int64_t taken = 0;
  double seconds = 0;
  bool overrun = false;
  for (auto _ : state) {
    d.StartCapture(prog, &ok);
    const auto t0 = std::chrono::steady_clock::now();
    std::int32_t nSamples = 0;
    std::int64_t rows = 0;
    bool ended = false;
    for (;;) {
      std::uint16_t status = 0;
      std::int32_t iLast = 0, got = 0;
      d.GetSamplesEx(&status, 0, &nSamples, &iLast, &got, &pValues, &pWords, &ok);
      overrun = overrun || status != 0;
      rows += got;
      if (got == 0 && ended) break;
      if (nSamples >= prog) ended = true;
      if (got == 0) std::this_thread::yield();
      if (std::chrono::steady_clock::now() - t0 > 30s) break;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    taken += rows / burst;
  }
  const std::int64_t lost = d.StreamCounters().LostFrames - before.LostFrames;
  d.AcqSetup(qmx::amStop, &fs, &ok);
  d.Disconnect(&ok);

  StepResult r;
  r.framesPerSecond = static_cast<double>(taken) / seconds;
  r.lost = lost;
  r.overrun = overrun;
  g_results[{entries, rate}] = r;
  state.counters["frames_per_s"] = r.framesPerSecond;
  state.counters["MB_per_s"] = r.framesPerSecond * (32.0 + 4.0 * entries * burst) / 1e6;
  state.counters["frames_lost"] = static_cast<double>(lost);
  state.counters["loss_pct"] = 100.0 * static_cast<double>(lost) / static_cast<double>(taken);
  state.counters["overrun"] = overrun ? 1 : 0;
}

void Rates(benchmark::internal::Benchmark* b) {
  for (const int entries : {3, 19}) {
    for (const std::int64_t rate :
         {1000, 5000, 10000, 20000, 40000, 60000, 80000, 100000, 150000, 200000, 0}) {
      b->Args({entries, rate});
    }
  }
}

BENCHMARK(BM_AcquisitionZeroLoss)
    ->Apply(Rates)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const int entries : {3, 19}) {
    double best = 0;
    for (const auto& [key, r] : g_results) {
      if (key.first == entries && r.lost == 0 && !r.overrun) {
        best = std::max(best, r.framesPerSecond);
      }
    }
    if (best > 0) {
      std::printf("%d entries: highest frame rate with no frame lost: %.0f frames/s\n", entries,
                  best);
    }
  }
  return 0;
}
