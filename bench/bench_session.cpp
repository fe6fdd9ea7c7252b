// How long a client waits in Connect and in Disconnect against the simulated
// device on loopback. The time is wall-clock time: the driver spends it asleep
// between looks at its mailboxes, not computing.
//
//   build/release/bench/bench_session --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "automation/Bstr.h"
#include "driver/VornDriver.h"
#include "sim/QmxSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Device {
  qmx::sim::QmxSimulator sim;
  bool started;
  Device() : started(sim.Start()) {}
};

bool Connect(qmx::TVornDriver& d, qmx::BSTR pc, qmx::BSTR host) {
  qmx::VARIANT_BOOL ok = 0;
  d.Connect(pc, host, &ok);
  return ok == qmx::VARIANT_TRUE;
}

void Disconnect(qmx::TVornDriver& d) {
  qmx::VARIANT_BOOL ok = 0;
  d.Disconnect(&ok);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Identity, four parameter groups and the session open.
void BM_Connect(benchmark::State& state) {
  Device device;
  if (!device.started) {
    state.SkipWithError("the simulated device did not start");
    return;
  }
  const qmx::BstrPtr pc = qmx::BstrFromUtf8("127.0.0.1");
  const qmx::BstrPtr host = qmx::BstrFromUtf8(device.sim.AddressText());
  qmx::TVornDriver d;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = Connect(d, pc.get(), host.get());
    state.SetIterationTime(Seconds(Clock::now() - t0));
    Disconnect(d);
    if (!ok) {
      state.SkipWithError("Connect failed");
      break;
    }
  }
}
BENCHMARK(BM_Connect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Session close, the end of both threads and the closing of the sockets.
void BM_Disconnect(benchmark::State& state) {
  Device device;
  if (!device.started) {
    state.SkipWithError("the simulated device did not start");
    return;
  }
  const qmx::BstrPtr pc = qmx::BstrFromUtf8("127.0.0.1");
  const qmx::BstrPtr host = qmx::BstrFromUtf8(device.sim.AddressText());
  qmx::TVornDriver d;
  for (auto _ : state) {
    if (!Connect(d, pc.get(), host.get())) {
      state.SkipWithError("Connect failed");
      break;
    }
    const auto t0 = Clock::now();
    Disconnect(d);
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
}
BENCHMARK(BM_Disconnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A device address that is no address: every exchange fails at once.
void BM_ConnectNoAddress(benchmark::State& state) {
  const qmx::BstrPtr pc = qmx::BstrFromUtf8("127.0.0.1");
  const qmx::BstrPtr host = qmx::BstrFromUtf8("not-an-address");
  qmx::TVornDriver d;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = Connect(d, pc.get(), host.get());
    state.SetIterationTime(Seconds(Clock::now() - t0));
    if (ok) {
      state.SkipWithError("Connect succeeded without a device");
      break;
    }
  }
}
BENCHMARK(BM_ConnectNoAddress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
