// Streaming end to end over loopback, each figure next to its floor or limit:
//
//   RxCpu      the receive path's processor time per frame at a paced rate
//              (20,000, 100,000 and 200,000 frames/s of 20 entries x 18
//              samples): the driver's receive thread, while a client reads
//              every row every 10 ms, against a bare loop of the same
//              recvmmsg call that copies each frame's samples into a ring of
//              the driver's size. Each reads its receive thread's own processor
//              clock over a window after a warm-up and divides by the frames
//              taken meanwhile; nothing may be lost on either side. One step a
//              benchmark: bench/report.py runs ours and the floor alternately,
//              nine times or more, and judges the median of the paired ratios.
//   Loopback   a figure: the highest frame rate (1472-byte frames: 20 entries
//              x 18 samples; the simulated device paced, the rate searched upward)
//              at which a connected driver, capturing while a client reads
//              every 50 ms, loses nothing (continuity counters 0, every sample
//              checked against the device's waveform, no datagram dropped by
//              the kernel on its socket, no overrun), next to the highest rate
//              at which a bare loop of blocking receives into one buffer loses
//              nothing (frame counters consecutive, no kernel drop).
//   TopRate    the device's top table rate, 512,000 Hz with 20 entries (about
//              28,400 frames/s), for a minute: nothing lost and the receive
//              thread under 25 % of a core (its own CPU clock).
//   ManyDevices  16 driver objects in one process, each connected to a
//              simulated device of its own, each at 2 kHz x 20 entries, for a
//              minute: nothing lost.
//
// A search probes each rate briefly, going up by a quarter until a probe loses
// or the device cannot send that fast, narrows the step between the last rate
// that held and the first that did not, and then confirms the best for the
// full time (backing off a tenth at a time when the confirmation loses).
//
// The kernel's UDP receive errors (RcvbufErrors in /proc/net/snmp) count for
// the whole machine, where other programs run too: a step is judged by the
// drops on its own socket (/proc/net/udp) and the system-wide change is shown
// beside it.
//
// Options (before Google Benchmark's own):
//   --probe-seconds=2 --confirm-seconds=30 --top-seconds=60 --many-seconds=60
//   --read-period-ms=50 (TopRate and ManyDevices; Loopback runs 50 and 10)
//   --cpu-seconds=2 (RxCpu's measured window, after half a second of warm-up)
//
//   build/release/bench/bench_stream --confirm-seconds=5 --benchmark_filter=Loopback
//   bench/report.py --run build/release/bench/bench_stream -- --benchmark_filter=RxCpu

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "driver/HostSlots.h"
#include "driver/VornDriver.h"
#include "link/AcqStream.h"
#include "link/RxCliThread.h"
#include "link/UdpThread.h"
#include "platform/ByteOrder.h"
#include "platform/ThreadClock.h"
#include "platform/ThreadPriority.h"
#include "platform/UdpSocket.h"
#include "sim/QmxSimulator.h"
#include "sim/SampleModel.h"
#include "sim/SimProtocol.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qmx::TVornDriver;
using qmx::VARIANT_BOOL;

struct Options {
  double probeSeconds = 2;
  double confirmSeconds = 30;
  double topSeconds = 60;
  double manySeconds = 60;
  int readPeriodMs = 50;
  double cpuSeconds = 2;
} g_opt;

// The 20 entries of every scan here, in the order of a sample row: A/D 1..16
// and A/D 1 again, counters 1 and 2, the DI port. 18 samples a frame: 1472 bytes.
constexpr int kEntries = 20;
constexpr int kAi = 17;
constexpr int kSignals = 19;
constexpr int kBurst = 18;
constexpr std::array<std::uint16_t, kEntries> kCodes = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1024, 1025, 2048};
constexpr unsigned kDiBits = 2;  // the simulated device's default
// Each A/D entry's level in the device's waveform, without the ramp.
constexpr auto kAdLevels = [] {
  std::array<double, kAi> levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    levels[i] =
        static_cast<double>((static_cast<std::int64_t>(kCodes[i]) - 8) * qmx::sim::kAdLevelStep);
  }
  return levels;
}();

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// ---- the kernel's counters -----------------------------------------------------

// InErrors of /proc/net/snmp: UDP datagrams the machine failed to deliver (a
// full receive buffer counts there and in RcvbufErrors).
std::optional<std::uint64_t> SystemUdpErrors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string head, values, line;
  while (std::getline(snmp, line)) {
    if (line.rfind("Udp:", 0) != 0) continue;
    if (head.empty()) {
      head = line;
    } else {
      values = line;
      break;
    }
  }
  if (values.empty()) return std::nullopt;
  std::istringstream h(head), v(values);
  std::string name, val;
  std::uint64_t sum = 0;
  while (h >> name && v >> val) {
    if (name == "InErrors") sum += std::stoull(val);
  }
  return sum;
}

// Datagrams the kernel dropped on the socket bound to 127.0.0.1:port (the last
// column of /proc/net/udp).
std::optional<std::uint64_t> SocketDrops(std::uint16_t port) {
  std::ifstream table("/proc/net/udp");
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local != want) continue;
    std::string field, last;
    while (fields >> field) last = field;
    return std::stoull(last);
  }
  return std::nullopt;
}

// ---- one step --------------------------------------------------------------------

struct Step {
  double askedRate = 0;
  double sentRate = 0;      // what the device managed
  double receivedRate = 0;  // frames the receiver took per second
  std::int64_t lost = 0;    // frames missing (gaps, filled or not)
  std::int64_t wrong = 0;   // values that are not the waveform
  std::uint64_t kernelDrops = 0;
  std::uint64_t systemErrors = 0;
  bool overrun = false;
  double rxCpuShare = 0;  // of one core, receive thread (driver only)
  std::int32_t rcvBuf = 0;
  bool Lossless() const { return lost == 0 && wrong == 0 && kernelDrops == 0 && !overrun; }
  bool SenderShort() const { return sentRate < 0.97 * askedRate; }
};

qmx::sim::SimConfig DeviceConfig(double frameRate) {
  qmx::sim::SimConfig c;
  c.FrameRate = frameRate;
  c.Frequencies = qmx::sim::SimConfig::DefaultFrequencies();
  c.Frequencies.push_back(512000);
  return c;
}

// A connected driver scanning the 20 entries at fs, and what checks its rows.
class DriverRig {
 public:
  DriverRig(const qmx::sim::SimConfig& config, double fs) : device_(config) {
    std::string why;
    if (!device_.Start(&why)) {
      error_ = why;
      return;
    }
    VARIANT_BOOL ok = 0;
    d_.Connect(qmx::BstrFromUtf8("127.0.0.1").get(), qmx::BstrFromUtf8(device_.AddressText()).get(),
               &ok);
    if (ok != qmx::VARIANT_TRUE) {
      error_ = "no connection";
      return;
    }
    for (int i = 0; i < kAi; ++i) {
      d_.InsertICM(qmx::ctAi, static_cast<std::int16_t>(kCodes[std::size_t(i)] + 1), &ok);
    }
    d_.InsertICM(qmx::ctCtr, 1, &ok);
    d_.InsertICM(qmx::ctCtr, 2, &ok);
    d_.InsertICM(qmx::ctDi, 1, &ok);
    d_.AcqSetup(qmx::amIcm, &fs, &ok);
    if (ok != qmx::VARIANT_TRUE || peer_.UdpThread()->Acq.geometry().nBurstFrame != kBurst) {
      error_ = "no scan of 20 entries x 18 samples";
      return;
    }
    values_.reset(qmx::SafeArrayCreateVector(qmx::VT_R8, 0, kSignals * kChunk));
    words_.reset(qmx::SafeArrayCreateVector(qmx::VT_UI4, 0, kChunk));
    pValues_ = values_.get();
    pWords_ = words_.get();
  }
  ~DriverRig() {
    VARIANT_BOOL ok = 0;
    double fs = 0;
    d_.AcqSetup(qmx::amStop, &fs, &ok);
    d_.Disconnect(&ok);
  }
  const std::string& Error() const { return error_; }
  qmx::sim::QmxSimulator& Device() { return device_; }
  std::uint16_t Port() { return peer_.UdpThread()->MyPortAcq(); }
  std::chrono::nanoseconds RxCpu() { return peer_.UdpThread()->RxCpuTime(); }
  // The counter of the last frame the receive thread decoded.
  std::int64_t LastFrame() { return peer_.UdpThread()->Acq.LastFrame(); }
  std::int32_t RcvBuf() const { return d_.ReceiveBuffer().Granted; }
  std::int64_t LostFrames() const {
    const qmx::TStreamCounters c = d_.StreamCounters();
    return std::int64_t{c.LostFrames} + c.LateFrames;
  }

  bool Start(std::int32_t samples) {
    VARIANT_BOOL ok = 0;
    d_.StartCapture(samples, &ok);
    next_ = -1;
    return ok == qmx::VARIANT_TRUE;
  }
  void Stop() { d_.StopCapture(); }

  // Takes every waiting row and checks it (unless told not to); returns the
  // rows taken.
  std::int64_t Drain(bool check = true) {
    std::int64_t rows = 0;
    for (;;) {
      std::uint16_t status = 0;
      std::int32_t nSamples = 0, iLast = 0, got = 0;
      VARIANT_BOOL ok = 0;
      d_.GetSamplesEx(&status, 0, &nSamples, &iLast, &got, &pValues_, &pWords_, &ok);
      if (status != 0) overrun_ = true;
      if (check) Check(got);
      rows += got;
      if (got < static_cast<std::int32_t>(kChunk)) return rows;
    }
  }
  std::int64_t Wrong() const { return wrong_; }
  bool Overrun() const { return overrun_; }

 private:
  static constexpr std::uint32_t kChunk = 20000;

  // Every value against the waveform: the sample number comes from counter 1
  // (s modulo 2^32) of the first row and runs on by one a row.
  void Check(std::int32_t got) {
    const double* v = static_cast<const double*>(pValues_->pvData);
    const std::uint32_t* w = static_cast<const std::uint32_t*>(pWords_->pvData);
    for (std::int32_t k = 0; k < got; ++k, v += kSignals) {
      const auto c1 = static_cast<std::uint32_t>(
          static_cast<std::int32_t>(std::llrint(v[kAi] * qmx::kCtrFullScale)));
      if (next_ < 0) next_ = c1;  // below 2^32 samples here
      const auto s = static_cast<std::uint64_t>(next_++);
      // The device's waveform (sim/SampleModel.h) inline: the check must cost
      // the client less than the reading, or it takes the processor time the
      // receive path and the device need (with a rounding call per value it
      // cost three times the readout). A value is wrong when it lies a quarter
      // of a raw step or more from the waveform's raw value: every raw value
      // but the right one, whatever the last bit of the conversion.
      const auto ramp = static_cast<double>(qmx::sim::kAdRampStep *
                                            static_cast<std::int64_t>(s % qmx::sim::kAdRampPeriod));
      int bad = 0;
      for (int i = 0; i < kAi; ++i) {
        bad += std::abs(v[i] * qmx::kAiFullScale - (kAdLevels[std::size_t(i)] + ramp)) >= 0.25;
      }
      for (int j = 0; j < 2; ++j) {
        const auto want = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(s * qmx::sim::kCounterStep[std::size_t(j)]));
        // A 32-bit value over 2^31: exact both ways.
        bad += v[kAi + j] * qmx::kCtrFullScale != static_cast<double>(want);
      }
      bad += w[k] != static_cast<std::uint32_t>(s & ((1u << kDiBits) - 1));
      wrong_ += bad;
    }
  }

  qmx::sim::QmxSimulator device_;
  TVornDriver d_;
  qmx::TVornDriverPeer peer_{d_};
  std::string error_;
  qmx::SafeArrayPtr values_, words_;
  qmx::SAFEARRAY* pValues_ = nullptr;
  qmx::SAFEARRAY* pWords_ = nullptr;
  std::int64_t next_ = -1;
  std::int64_t wrong_ = 0;
  bool overrun_ = false;
};

void ReleaseSlots() {
  for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
}

// The driver at `rate` frames/s for `seconds`, read every `periodMs`.
Step DriverStep(double rate, double seconds, int periodMs, std::string* error) {
  ReleaseSlots();
  Step st;
  st.askedRate = rate;
  DriverRig rig(DeviceConfig(rate), 10000);
  if (!rig.Error().empty()) {
    *error = rig.Error();
    return st;
  }
  st.rcvBuf = rig.RcvBuf();
  const auto prog =
      static_cast<std::int32_t>(std::min<double>(INT32_MAX, rate * kBurst * (seconds + 10)));
  const std::int64_t lost0 = rig.LostFrames();
  const auto drops0 = SocketDrops(rig.Port());
  const auto sys0 = SystemUdpErrors();
  const std::uint64_t sent0 = rig.Device().Stats().FramesSent;
  const auto cpu0 = rig.RxCpu();
  rig.Start(prog);
  const auto t0 = Clock::now();
  std::int64_t rows = 0;
  auto tick = t0;
  while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    tick += std::chrono::milliseconds(periodMs);
    std::this_thread::sleep_until(tick);
    rows += rig.Drain();
  }
  const double elapsed = Seconds(Clock::now() - t0);
  const std::uint64_t sent = rig.Device().Stats().FramesSent - sent0;
  rig.Stop();
  rows += rig.Drain();
  st.rxCpuShare = Seconds(rig.RxCpu() - cpu0) / elapsed;
  st.sentRate = static_cast<double>(sent) / elapsed;
  st.receivedRate = static_cast<double>(rows) / kBurst / elapsed;
  st.lost = rig.LostFrames() - lost0;
  st.wrong = rig.Wrong();
  st.overrun = rig.Overrun();
  const auto drops1 = SocketDrops(rig.Port());
  const auto sys1 = SystemUdpErrors();
  if (drops0 && drops1) st.kernelDrops = *drops1 - *drops0;
  if (sys0 && sys1) st.systemErrors = *sys1 - *sys0;
  return st;
}

// ---- the bare receive loop ----------------------------------------------------------

std::vector<std::uint8_t> Header(std::size_t size, std::uint16_t code, std::uint16_t tag,
                                 std::uint16_t key) {
  std::vector<std::uint8_t> m(size, 0);
  qmx::le::StoreU16(m, 0, code);
  m[2] = 1;
  qmx::le::StoreU16(m, 4, tag);
  qmx::le::StoreU16(m, 6, key);
  return m;
}

bool Await(qmx::UdpSocket& s, std::uint16_t code, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, 2048> buf{};
  const auto end = Clock::now() + 5s;
  while (Clock::now() < end) {
    const auto r = s.ReceiveFor(buf, 100ms);
    if (r.Ok() && r.Bytes >= 2 && qmx::le::LoadU16(buf, 0) == code) {
      out.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.Bytes));
      return true;
    }
  }
  return false;
}

// A plain socket on 127.0.0.1 with the driver's buffer request, a session with
// the device and a scan of the same 20 entries, not yet started.
struct BareScan {
  qmx::UdpSocket acq;
  std::uint16_t port = 0;
  std::uint16_t connKey = 0;
  qmx::UdpEndpoint peer;
  std::int32_t rcvBuf = 0;

  bool Open(qmx::sim::QmxSimulator& sim, std::string* error) {
    acq.Open();
    acq.Bind({qmx::Ipv4Address{0x7F000001}, 0});
    acq.SetReceiveBufferSize(qmx::kAcqRcvBuf);
    rcvBuf = acq.ReceiveBufferSize().value_or(0) / 2;
    port = acq.LocalEndpoint()->Port;
    acq.SendTo(Header(16, 6, 0x8001, 0), sim.CommandEndpoint());
    std::vector<std::uint8_t> ack;
    if (!Await(acq, 0x100F, ack)) {
      *error = "no session";
      return false;
    }
    // The acknowledgement names the session port (bytes 20-21) and key (22-23).
    const std::uint16_t sessionPort = qmx::le::LoadU16(ack, 20);
    connKey = qmx::le::LoadU16(ack, 22);
    peer = qmx::UdpEndpoint{sim.Address(), sessionPort};
    auto setup = Header(1056, 0x1000, 0x8002, connKey);
    qmx::le::StoreF32(setup, 8, 10000.0f);
    qmx::le::StoreU16(setup, 12, kEntries);
    qmx::le::StoreU16(setup, 14, kBurst);
    setup[qmx::sim::wire::kOfsSetupConst9] = 9;
    setup[qmx::sim::wire::kOfsSetupDiEntries] = 1;
    setup[qmx::sim::wire::kOfsSetupConst1] = 1;
    for (std::size_t e = 0; e < kEntries; ++e) qmx::le::StoreU16(setup, 32 + 2 * e, kCodes[e]);
    acq.SendTo(setup, peer);
    if (!Await(acq, 0x100F, ack) || qmx::le::LoadU16(ack, 16) != 0) {
      *error = "setup refused";
      return false;
    }
    return true;
  }
  void Start() {
    auto start = Header(32, 0x1002, 0x8003, connKey);
    qmx::le::StoreU32(start, 8, 1);
    acq.SendTo(start, peer);
  }
};

// A plain socket with the driver's buffer request, a session and a scan of the
// same 20 entries; then one blocking receive after the other into one buffer.
Step BareStep(double rate, double seconds, std::string* error) {
  Step st;
  st.askedRate = rate;
  qmx::sim::QmxSimulator sim(DeviceConfig(rate));
  if (!sim.Start(error)) return st;
  BareScan scan;
  if (!scan.Open(sim, error)) return st;
  qmx::UdpSocket& acq = scan.acq;
  st.rcvBuf = scan.rcvBuf;
  const std::uint16_t port = scan.port;

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> received{0}, gaps{0};
  std::thread receiver([&] {
    std::array<std::uint8_t, 4095> buf{};
    std::int64_t last = -1;
    while (!stop.load(std::memory_order_relaxed)) {
      const auto r = acq.Receive(buf);
      if (r.Status == qmx::SocketStatus::ShutDown) break;
      if (!r.Ok() || r.Bytes < 12 || qmx::le::LoadU16(buf, 0) != 0x100D) continue;
      const std::int64_t c = qmx::le::LoadU32(buf, 8);
      if (last >= 0 && c != last + 1) gaps.fetch_add(static_cast<std::uint64_t>(c - last - 1));
      last = c;
      received.fetch_add(1, std::memory_order_relaxed);
    }
  });
  const auto drops0 = SocketDrops(port);
  const auto sys0 = SystemUdpErrors();
  scan.Start();
  sim.WaitForFramesSent(1, 5s);
  const std::uint64_t sent0 = sim.Stats().FramesSent;
  const std::uint64_t recv0 = received.load();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = Seconds(Clock::now() - t0);
  const std::uint64_t sent = sim.Stats().FramesSent - sent0;
  const std::uint64_t got = received.load() - recv0;
  sim.Stop();
  std::this_thread::sleep_for(100ms);  // what is queued is taken before the end
  stop = true;
  acq.Shutdown();
  receiver.join();
  st.sentRate = static_cast<double>(sent) / elapsed;
  st.receivedRate = static_cast<double>(got) / elapsed;
  st.lost = static_cast<std::int64_t>(gaps.load());
  const auto drops1 = SocketDrops(port);
  const auto sys1 = SystemUdpErrors();
  if (drops0 && drops1) st.kernelDrops = *drops1 - *drops0;
  if (sys0 && sys1) st.systemErrors = *sys1 - *sys0;
  return st;
}

// ---- the search -----------------------------------------------------------------------

struct Search {
  double best = 0;
  bool senderLimited = false;
  Step confirmed;
  std::string log;
};

template <class StepFn>
Search SearchRate(StepFn step, std::string* error) {
  Search s;
  const auto note = [&](const char* what, const Step& st) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "  %-8s %8.0f frames/s asked, %8.0f sent, %8.0f taken: lost %lld, wrong %lld, "
                  "kernel drops %llu (system-wide %llu)%s, rx cpu %.0f %%\n",
                  what, st.askedRate, st.sentRate, st.receivedRate, static_cast<long long>(st.lost),
                  static_cast<long long>(st.wrong), static_cast<unsigned long long>(st.kernelDrops),
                  static_cast<unsigned long long>(st.systemErrors), st.overrun ? ", OVERRUN" : "",
                  100 * st.rxCpuShare);
    s.log += line;
    std::fputs(line, stderr);
  };
  double rate = 50'000;
  double fail = 0;
  for (int i = 0; i < 20; ++i) {
    const Step st = step(rate, g_opt.probeSeconds, error);
    if (!error->empty()) return s;
    note("probe", st);
    if (!st.Lossless()) {
      fail = rate;
      break;
    }
    s.best = rate;
    if (st.SenderShort()) {
      s.senderLimited = true;
      s.best = st.sentRate;
      break;
    }
    rate *= 1.25;
  }
  if (fail > 0 && s.best > 0) {
    for (int i = 0; i < 2; ++i) {
      const double mid = (s.best + fail) / 2;
      const Step st = step(mid, g_opt.probeSeconds, error);
      note("narrow", st);
      if (st.Lossless() && !st.SenderShort()) {
        s.best = mid;
      } else {
        fail = mid;
      }
    }
  }
  for (int i = 0; i < 8 && s.best > 0; ++i) {
    const Step st = step(s.best, g_opt.confirmSeconds, error);
    note("confirm", st);
    if (st.Lossless()) {
      s.confirmed = st;
      s.best = std::min(s.best, st.sentRate);
      return s;
    }
    s.best *= 0.9;
  }
  s.best = 0;
  return s;
}

void Report(benchmark::State& state, const Search& s, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["frames_per_s"] = s.best;
  state.counters["rcvbuf_bytes"] = s.confirmed.rcvBuf;
  state.counters["rx_cpu_pct"] = 100 * s.confirmed.rxCpuShare;
  state.counters["system_udp_errors"] = static_cast<double>(s.confirmed.systemErrors);
  state.SetLabel(std::string(s.senderLimited ? "sender-limited" : "loss-limited") +
                 ", receive buffer " + std::to_string(s.confirmed.rcvBuf) + " bytes");
}

// Argument: the client's reading period in ms. The ring holds 3,840,000 values,
// 10,666 frames of 20 x 18: a client reading every 50 ms bounds the rate at
// about 213,000 frames/s whatever the receive path does; every 10 ms, at ten
// times the device's top rate.
// One measured step per iteration: step(&error) gives the step's figures,
// report(state, figures, seconds) states them; a step in error skips the
// benchmark with its text, which report.py reads as a failed repetition.
template <class Step, class ReportFn>
void RunSteps(benchmark::State& state, Step step, ReportFn report) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string error;
    const auto figures = step(&error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    report(state, figures, Seconds(Clock::now() - t0));
  }
}

void BM_Loopback_ours(benchmark::State& state) {
  const int periodMs = static_cast<int>(state.range(0));
  RunSteps(
      state,
      [periodMs](std::string* error) {
        return SearchRate(
            [periodMs](double rate, double seconds, std::string* e) {
              return DriverStep(rate, seconds, periodMs, e);
            },
            error);
      },
      Report);
}

void BM_Loopback_floor(benchmark::State& state) {
  RunSteps(
      state, [](std::string* error) { return SearchRate(BareStep, error); }, Report);
}

BENCHMARK(BM_Loopback_floor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Loopback_ours)
    ->Arg(50)
    ->Arg(10)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- the receive path's processor time per frame ----------------------------------

// What one receiver cost at one paced rate: its receive thread's own processor
// clock over a window after a warm-up, divided by the frames it took in that
// window (the frames' counters, so a late snapshot does not skew the count).
struct CpuStep {
  double nsPerFrame = 0;
  double frames = 0;
  double sentRate = 0;
  double lost = 0;       // frames missing (counter gaps, kernel drops on the socket)
  bool overrun = false;  // the client fell a ring behind
  std::int32_t rcvBuf = 0;
};

// The receive thread settles (buffers touched, caches warm) before the window.
constexpr auto kCpuWarmup = 500ms;
// The client's reading period while the driver's receive thread is measured:
// the ring holds 53 ms at 200,000 frames/s, so it never fills on a loaded host.
constexpr auto kCpuReadPeriod = 10ms;

// A step the host could not run as asked measures the host, not the receive
// path: the device sending a tenth or more below the asked rate (its thread
// held off by the machine's other work; the frames then come late and in
// bursts, which changes what a frame costs), or the client held off for a whole
// ring (53 ms at 200,000 frames/s). It ends in an error, which bench/report.py
// runs again.
void ReportCpu(benchmark::State& state, const CpuStep& c, double elapsed) {
  const double rate = static_cast<double>(state.range(0));
  if (c.overrun || std::abs(c.sentRate - rate) > 0.1 * rate) {
    char why[160];
    std::snprintf(why, sizeof why, "host too busy: %s (%.0f frames/s sent of %.0f)",
                  c.overrun ? "the client fell a ring behind" : "the device could not keep pace",
                  c.sentRate, rate);
    state.SkipWithError(why);
    return;
  }
  state.SetIterationTime(elapsed);
  state.counters["ns_per_frame"] = c.nsPerFrame;
  state.counters["frames"] = c.frames;
  state.counters["sent_per_s"] = c.sentRate;
  state.counters["lost"] = c.lost;
  state.SetLabel("receive buffer " + std::to_string(c.rcvBuf) + " bytes");
}

// Ours: the driver's receive thread (receive, decode into the ring, publish)
// while a client reads every row every 10 ms (the continuity counters, the
// socket's drops and the overrun flag tell what was lost; the values are
// checked by the Loopback figure, here they would only load the host).
CpuStep DriverCpuStep(double rate, double seconds, std::string* error) {
  ReleaseSlots();
  CpuStep c;
  DriverRig rig(DeviceConfig(rate), 10000);
  if (!rig.Error().empty()) {
    *error = rig.Error();
    return c;
  }
  c.rcvBuf = rig.RcvBuf();
  const double total = seconds + Seconds(kCpuWarmup);
  const auto prog =
      static_cast<std::int32_t>(std::min<double>(INT32_MAX, rate * kBurst * (total + 10)));
  const std::int64_t lost0 = rig.LostFrames();
  const auto drops0 = SocketDrops(rig.Port());
  rig.Start(prog);
  const auto t0 = Clock::now();
  auto tick = t0;
  bool inWindow = false;
  std::chrono::nanoseconds cpu0{};
  std::int64_t frame0 = 0;
  std::uint64_t sent0 = 0;
  Clock::time_point w0;
  for (;;) {
    tick += kCpuReadPeriod;
    std::this_thread::sleep_until(tick);
    if (!inWindow && Clock::now() - t0 >= kCpuWarmup) {
      inWindow = true;
      w0 = Clock::now();
      cpu0 = rig.RxCpu();
      frame0 = rig.LastFrame();
      sent0 = rig.Device().Stats().FramesSent;
    }
    if (inWindow && Clock::now() - w0 >= std::chrono::duration<double>(seconds)) break;
    rig.Drain(false);
  }
  const auto cpu1 = rig.RxCpu();
  const std::int64_t frame1 = rig.LastFrame();
  const double elapsed = Seconds(Clock::now() - w0);
  const std::uint64_t sent = rig.Device().Stats().FramesSent - sent0;
  rig.Drain(false);
  rig.Stop();
  rig.Drain(false);
  c.frames = static_cast<double>(frame1 - frame0);
  c.nsPerFrame = c.frames > 0 ? static_cast<double>((cpu1 - cpu0).count()) / c.frames : 0;
  c.sentRate = static_cast<double>(sent) / elapsed;
  const auto drops1 = SocketDrops(rig.Port());
  c.lost = static_cast<double>(rig.LostFrames() - lost0) +
           (drops0 && drops1 ? static_cast<double>(*drops1 - *drops0) : 0.0);
  c.overrun = rig.Overrun();
  return c;
}

// The floor: the plainest receiver that keeps the samples. The driver's own
// recvmmsg call (UdpSocket::ReceiveBatch: blocks for the first datagram, takes
// up to 32 queued), each frame's length, code and counter checked, and its
// samples copied into a ring of the driver's size (3,840,000 values), on a
// thread at the receive thread's priority.
CpuStep BareCpuStep(double rate, double seconds, std::string* error) {
  CpuStep c;
  qmx::sim::QmxSimulator sim(DeviceConfig(rate));
  if (!sim.Start(error)) return c;
  BareScan scan;
  if (!scan.Open(sim, error)) return c;
  c.rcvBuf = scan.rcvBuf;
  constexpr std::size_t kValues = std::size_t{kEntries} * kBurst;
  constexpr std::size_t kFrameBytes = qmx::kFrameSamplesOffset + 4 * kValues;
  constexpr std::size_t kUsed = qmx::kAcqBufferValues / kValues * kValues;
  // Value-initialised: its pages are touched here, not in the measured thread.
  std::vector<std::int32_t> ring(qmx::kAcqBufferValues);
  std::vector<std::array<std::uint8_t, qmx::TRxCliThread::kBufferSize>> buffers(
      qmx::TRxCliThread::kBatch);
  std::array<qmx::DatagramSlot, qmx::TRxCliThread::kBatch> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i].Buffer = buffers[i];
  std::atomic<std::int64_t> lastCounter{-1}, gaps{0}, odd{0};
  std::thread receiver([&] {
    (void)qmx::RaiseCurrentThreadPriority();
    std::int64_t last = -1;
    std::size_t pos = 0;
    for (;;) {
      std::size_t n = 0;
      const qmx::SocketResult r = scan.acq.ReceiveBatch(slots, n);
      if (r.Status == qmx::SocketStatus::ShutDown) break;
      if (!r.Ok()) continue;
      for (std::size_t i = 0; i < n; ++i) {
        const std::span<const std::uint8_t> d(slots[i].Buffer.data(), slots[i].Bytes);
        // The start's acknowledgement comes this way too; a frame cut short is lost.
        if (d.size() < 2 || qmx::le::LoadU16(d, 0) != 0x100D) continue;
        if (d.size() != kFrameBytes) {
          odd.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        const std::int64_t counter = qmx::le::LoadU32(d, qmx::kFrameCounterOffset);
        if (last >= 0 && counter != last + 1) {
          gaps.fetch_add(counter - last - 1, std::memory_order_relaxed);
        }
        last = counter;
        std::memcpy(ring.data() + pos, d.data() + qmx::kFrameSamplesOffset, 4 * kValues);
        pos = pos + kValues == kUsed ? 0 : pos + kValues;
      }
      // Published once a batch, as the driver publishes its ring positions.
      lastCounter.store(last, std::memory_order_release);
    }
  });
  const auto drops0 = SocketDrops(scan.port);
  scan.Start();
  std::this_thread::sleep_for(kCpuWarmup);
  const auto w0 = Clock::now();
  const auto cpu0 = qmx::ThreadCpuTime(receiver);
  const std::int64_t frame0 = lastCounter.load(std::memory_order_acquire);
  const std::uint64_t sent0 = sim.Stats().FramesSent;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto cpu1 = qmx::ThreadCpuTime(receiver);
  const std::int64_t frame1 = lastCounter.load(std::memory_order_acquire);
  const double elapsed = Seconds(Clock::now() - w0);
  const std::uint64_t sent = sim.Stats().FramesSent - sent0;
  sim.Stop();
  std::this_thread::sleep_for(100ms);  // what is queued is taken before the end
  scan.acq.Shutdown();
  receiver.join();
  benchmark::DoNotOptimize(ring.data());
  if (!cpu0 || !cpu1 || frame0 < 0) {
    *error = frame0 < 0 ? "no frame arrived" : "no thread clock";
    return c;
  }
  c.frames = static_cast<double>(frame1 - frame0);
  c.nsPerFrame = c.frames > 0 ? static_cast<double>((*cpu1 - *cpu0).count()) / c.frames : 0;
  c.sentRate = static_cast<double>(sent) / elapsed;
  const auto drops1 = SocketDrops(scan.port);
  c.lost = static_cast<double>(gaps.load() + odd.load()) +
           (drops0 && drops1 ? static_cast<double>(*drops1 - *drops0) : 0.0);
  return c;
}

// Argument: the device's paced frame rate (20 x 18 samples, 1472-byte frames).
// One step each; bench/report.py runs ours and its floor alternately, nine
// times or more, and judges the median of the paired ratios.
void BM_RxCpu_ours(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  RunSteps(
      state, [rate](std::string* error) { return DriverCpuStep(rate, g_opt.cpuSeconds, error); },
      ReportCpu);
}

void BM_RxCpu_floor(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  RunSteps(
      state, [rate](std::string* error) { return BareCpuStep(rate, g_opt.cpuSeconds, error); },
      ReportCpu);
}

// Ours and the floor at the same frame rates, so report.py can pair them.
void RxCpuRates(benchmark::internal::Benchmark* b) {
  b->Arg(20'000)->Arg(100'000)->Arg(200'000)->Iterations(1)->UseManualTime()->Unit(
      benchmark::kSecond);
}
BENCHMARK(BM_RxCpu_ours)->Apply(RxCpuRates);
BENCHMARK(BM_RxCpu_floor)->Apply(RxCpuRates);

// ---- the device's top rate, and many devices ----------------------------------------------

void BM_TopRate(benchmark::State& state) {
  for (auto _ : state) {
    ReleaseSlots();
    DriverRig rig(DeviceConfig(0), 512000);
    if (!rig.Error().empty()) {
      state.SkipWithError(rig.Error().c_str());
      return;
    }
    const double seconds = g_opt.topSeconds;
    const std::int64_t lost0 = rig.LostFrames();
    const auto drops0 = SocketDrops(rig.Port());
    const auto sys0 = SystemUdpErrors();
    const auto cpu0 = rig.RxCpu();
    rig.Start(INT32_MAX);
    const auto t0 = Clock::now();
    std::int64_t rows = 0;
    auto tick = t0;
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
      tick += std::chrono::milliseconds(g_opt.readPeriodMs);
      std::this_thread::sleep_until(tick);
      rows += rig.Drain();
    }
    const double elapsed = Seconds(Clock::now() - t0);
    const double cpu = Seconds(rig.RxCpu() - cpu0);
    rig.Stop();
    rows += rig.Drain();
    state.SetIterationTime(elapsed);
    const auto drops1 = SocketDrops(rig.Port());
    const auto sys1 = SystemUdpErrors();
    state.counters["frames_per_s"] = static_cast<double>(rows) / kBurst / elapsed;
    state.counters["rx_cpu_pct"] = 100 * cpu / elapsed;
    state.counters["lost"] =
        static_cast<double>(rig.LostFrames() - lost0) + (rig.Overrun() ? 1 : 0);
    state.counters["wrong"] = static_cast<double>(rig.Wrong());
    state.counters["kernel_drops"] =
        drops0 && drops1 ? static_cast<double>(*drops1 - *drops0) : 0.0;
    state.counters["system_udp_errors"] = sys0 && sys1 ? static_cast<double>(*sys1 - *sys0) : 0.0;
    state.SetLabel("receive buffer " + std::to_string(rig.RcvBuf()) + " bytes");
  }
}
BENCHMARK(BM_TopRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ManyDevices(benchmark::State& state) {
  constexpr int kDevices = 16;
  for (auto _ : state) {
    ReleaseSlots();
    std::vector<std::unique_ptr<DriverRig>> rigs;
    for (int i = 0; i < kDevices; ++i) {
      rigs.push_back(std::make_unique<DriverRig>(DeviceConfig(0), 2000));
      if (!rigs.back()->Error().empty()) {
        state.SkipWithError(("device " + std::to_string(i) + ": " + rigs.back()->Error()).c_str());
        return;
      }
    }
    std::vector<std::int64_t> lost0;
    std::vector<std::optional<std::uint64_t>> drops0;
    for (auto& r : rigs) {
      lost0.push_back(r->LostFrames());
      drops0.push_back(SocketDrops(r->Port()));
      r->Start(INT32_MAX);
    }
    const double seconds = g_opt.manySeconds;
    const auto t0 = Clock::now();
    std::int64_t rows = 0;
    auto tick = t0;
    // One client thread reads all sixteen, every period.
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
      tick += std::chrono::milliseconds(g_opt.readPeriodMs);
      std::this_thread::sleep_until(tick);
      for (auto& r : rigs) rows += r->Drain();
    }
    const double elapsed = Seconds(Clock::now() - t0);
    double lost = 0, wrong = 0, drops = 0;
    for (std::size_t i = 0; i < rigs.size(); ++i) {
      rigs[i]->Stop();
      rows += rigs[i]->Drain();
      lost += static_cast<double>(rigs[i]->LostFrames() - lost0[i]) + (rigs[i]->Overrun() ? 1 : 0);
      wrong += static_cast<double>(rigs[i]->Wrong());
      const auto d1 = SocketDrops(rigs[i]->Port());
      if (drops0[i] && d1) drops += static_cast<double>(*d1 - *drops0[i]);
    }
    state.SetIterationTime(elapsed);
    state.counters["frames"] = static_cast<double>(rows) / kBurst;
    state.counters["frames_per_s"] = static_cast<double>(rows) / kBurst / elapsed;
    state.counters["lost"] = lost;
    state.counters["wrong"] = wrong;
    state.counters["kernel_drops"] = drops;
  }
}
BENCHMARK(BM_ManyDevices)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Takes our options out of argv before Google Benchmark sees it.
void ParseOptions(int& argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto take = [&](const char* name, auto& field) {
      const std::string prefix = std::string("--") + name + "=";
      if (a.rfind(prefix, 0) != 0) return false;
      field =
          static_cast<std::remove_reference_t<decltype(field)>>(std::stod(a.substr(prefix.size())));
      return true;
    };
    if (take("probe-seconds", g_opt.probeSeconds) ||
        take("confirm-seconds", g_opt.confirmSeconds) || take("top-seconds", g_opt.topSeconds) ||
        take("many-seconds", g_opt.manySeconds) || take("read-period-ms", g_opt.readPeriodMs) ||
        take("cpu-seconds", g_opt.cpuSeconds)) {
      continue;
    }
    argv[out++] = argv[i];
  }
  argc = out;
}

}  // namespace

int main(int argc, char** argv) {
  ParseOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
