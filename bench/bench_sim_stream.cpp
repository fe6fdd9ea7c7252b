// Top frame rate of the simulated device streaming as fast as the socket takes
// frames (qmx4800-sim --fast), for three frame sizes, with a receiver on the
// other core counting what arrives. Loopback only.
//
//   ./run bench --benchmark_filter=SimFastStream

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/UdpSocket.h"
#include "sim/QmxSimulator.h"

namespace {

using namespace std::chrono_literals;
using qmx::SocketStatus;
using qmx::UdpEndpoint;
using qmx::UdpSocket;

// Builds a zero-filled message of size bytes with code at byte 0, byte 2 set to 1, tag at byte 4
// and key at byte 6, all little-endian.
std::vector<std::uint8_t> Header(std::size_t size, std::uint16_t code, std::uint16_t tag,
                                 std::uint16_t key) {
  std::vector<std::uint8_t> m(size, 0);
  qmx::le::StoreU16(m, 0, code);
  m[2] = 1;
  qmx::le::StoreU16(m, 4, tag);
  qmx::le::StoreU16(m, 6, key);
  return m;
}

// Waits for a datagram with this code, skipping frames.
bool Await(UdpSocket& s, std::uint16_t code, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, 2048> buf{};
  // Gives up after 5 s; each ReceiveFor waits at most 100 ms, so the deadline is checked at least
  // that often even when nothing arrives.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    const auto r = s.ReceiveFor(buf, 100ms);
    // The Bytes check keeps LoadU16 inside what arrived; datagrams with any other code are
    // dropped.
    if (r.Ok() && r.Bytes >= 2 && qmx::le::LoadU16(buf, 0) == code) {
      out.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.Bytes));
      return true;
    }
  }
  return false;
}

void BM_SimFastStream(benchmark::State& state) {
  // Arguments are {entries per frame, samples per entry in a frame}.
  const auto entries = static_cast<std::uint16_t>(state.range(0));
  const auto burst = static_cast<std::uint16_t>(state.range(1));

  qmx::sim::SimConfig config;
  config.Fast = true;
  qmx::sim::QmxSimulator sim(config);
  std::string error;
  if (!sim.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  UdpSocket acq;
  acq.Open();
  acq.Bind({sim.Address(), 0});
  acq.SetReceiveBufferSize(16'384'000);
  // The session request goes to the command endpoint with key 0; the reply carries the key used
  // afterwards.
  acq.SendTo(Header(16, 6, 0x8001, 0), sim.CommandEndpoint());
  std::vector<std::uint8_t> ack;
  if (!Await(acq, 0x100F, ack)) {
    state.SkipWithError("no session");
    return;
  }
  // The acknowledgement names the session port (bytes 20-21) and the key (bytes 22-23).
  const std::uint16_t port = qmx::le::LoadU16(ack, 20);
  const std::uint16_t key = qmx::le::LoadU16(ack, 22);
  acq.Connect({sim.Address(), port});

  auto setup = Header(1056, 0x1000, 0x8002, key);
  qmx::le::StoreF32(setup, 8, 1000.0f);
  qmx::le::StoreU16(setup, 12, entries);
  qmx::le::StoreU16(setup, 14, burst);
  setup[16] = 9;
  setup[18] = 1;
  // Entry codes cycle through 0..15, so 20 entries give 0..15 and then 0..3.
  for (std::size_t e = 0; e < entries; ++e) {
    qmx::le::StoreU16(setup, 32 + 2 * e, static_cast<std::uint16_t>(e % 16));
  }
  acq.Send(setup);
  // A second acknowledgement with a non-zero word at byte 16 means the setup was refused.
  if (!Await(acq, 0x100F, ack) || qmx::le::LoadU16(ack, 16) != 0) {
    state.SkipWithError("setup refused");
    return;
  }

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> received{0};
  // Counts every datagram that arrives intact, frame or not; a blocked Receive wakes only through
  // Shutdown, not through stop.
  std::thread receiver([&] {
    std::array<std::uint8_t, 2048> buf{};
    while (!stop.load(std::memory_order_relaxed)) {
      const auto r = acq.Receive(buf);
      if (r.Status == SocketStatus::ShutDown) break;
      if (r.Ok()) received.fetch_add(1, std::memory_order_relaxed);
    }
  });
  auto start = Header(32, 0x1002, 0x8003, key);
  qmx::le::StoreU32(start, 8, 1);
  acq.Send(start);
  // Lets 10,000 frames (or 5 s) pass so the counts below leave out the start-up; the result is not
  // checked.
  sim.WaitForFramesSent(10'000, 5s);  // past the start-up

  const std::uint64_t sent0 = sim.Stats().FramesSent;
  const std::uint64_t recv0 = received.load();
  const auto t0 = std::chrono::steady_clock::now();
  // Eight iterations of 250 ms give a window of about 2 s; manual time records only the sleep.
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(250ms);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double sent = static_cast<double>(sim.Stats().FramesSent - sent0);
  const double got = static_cast<double>(received.load() - recv0);

  // Shutdown must come before join, or the receiver stays blocked in Receive.
  stop = true;
  acq.Shutdown();
  receiver.join();
  sim.Stop();

  // For {20, 18}: 32 + 4 x 20 x 18 = 1472 bytes; MB_per_s counts frames sent, not received.
  state.counters["frame_bytes"] = 32.0 + 4.0 * entries * burst;
  state.counters["sent_per_s"] = sent / seconds;
  state.counters["received_per_s"] = got / seconds;
  state.counters["MB_per_s"] = sent / seconds * (32.0 + 4.0 * entries * burst) / 1e6;
}

BENCHMARK(BM_SimFastStream)
    ->Args({1, 1})
    ->Args({3, 50})
    ->Args({20, 18})
    ->Args({19, 19})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
