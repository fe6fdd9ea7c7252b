// qmx-demo: the driver's main job in a few seconds. Starts a simulated QMX4800
// on a free loopback address, connects a VornDriver object to it as a client
// would (BSTR addresses, VARIANT_BOOL results, safe arrays the client owns),
// shows the channels' names, units and limits as the driver holds them, scans
// three A/D channels, a counter and the DI port at 1000 Hz, captures two
// seconds while the device loses, repeats and reorders a few frames, prints
// what arrived, reads a few newest values, writes the D/A output and the DO
// port, and reads the DO port back from the device in a new session.
//
//   ./run demo

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "driver/RangeTables.h"
#include "driver/VornDriver.h"
#include "sim/QmxSimulator.h"

namespace {

using namespace std::chrono_literals;
using qmx::TVornDriver;
using qmx::VARIANT_BOOL;

constexpr double kFs = 1000.0;
constexpr std::int32_t kCaptureSamples = 2000;  // two seconds at kFs
constexpr std::uint32_t kChunkRows = 500;

// The scanned channels, in the order of a sample row.
struct Channel {
  const char* label;
  std::uint16_t type;  // InsertICM's ChanType
  std::int16_t number;
};
constexpr Channel kChannels[] = {
    {"A/D 1", qmx::ctAi, 1},
    {"A/D 9", qmx::ctAi, 9},
    {"A/D 13", qmx::ctAi, 13},
    {"Counter 1", qmx::ctCtr, 1},
};
constexpr int kSignals = 4;

std::string Text(qmx::HRESULT (TVornDriver::*get)(qmx::BSTR*), TVornDriver& d) {
  qmx::BstrPtr s;
  (void)(d.*get)(s.out());
  return qmx::BstrToUtf8(s.get());
}

int Fail(const char* what, TVornDriver& d) {
  std::int16_t code = 0;
  (void)d.get_LastErrorCode(&code);
  qmx::BstrPtr text;
  (void)d.ErrorCodeToString(code, text.out());
  std::fprintf(stderr, "qmx-demo: %s failed: status %d, %s\n", what, code,
               qmx::BstrToUtf8(text.get()).c_str());
  return 1;
}

// Says once, on standard error, when the system granted the acquisition link
// less receive buffer than the driver asks for, and how to lift the cap.
void ReportReceiveBuffer(const TVornDriver& d) {
  const qmx::TReceiveBuffer b = d.ReceiveBuffer();
  if (!b.Capped()) return;
  std::fprintf(stderr,
               "qmx-demo: note: the system capped the acquisition receive buffer at %d bytes "
               "(the driver asks for %d); at high frame rates a stall can lose frames. Lift the "
               "cap with: sudo sysctl -w net.core.rmem_max=%d\n",
               b.Granted, b.Asked, b.Asked);
}

std::string Utf8(qmx::BSTR s) {
  qmx::BstrPtr owned(s);
  return qmx::BstrToUtf8(owned.get());
}

// A channel's setup as the driver holds it (read from the device at Connect).
struct ChannelSetup {
  std::string name, unit;
  double hi = 0.0, lo = 0.0;  // A/D limits
  double factor = 0.0;        // counter: units per count
};

ChannelSetup SetupOf(TVornDriver& d, const Channel& c) {
  ChannelSetup s;
  qmx::BSTR name = nullptr;
  qmx::BSTR unit = nullptr;
  if (c.type == qmx::ctAi) {
    (void)d.GetAiSetup(c.number, &name, &unit, &s.hi, &s.lo);
  } else {
    (void)d.GetCtrSetup(c.number, &name, &unit, &s.factor);
  }
  s.name = Utf8(name);
  s.unit = Utf8(unit);
  return s;
}

}  // namespace

int main() {
  // The device: the simulated QMX4800 on a loopback address of its own choice.
  qmx::sim::QmxSimulator device;
  std::string why;
  if (!device.Start(&why)) {
    std::fprintf(stderr, "qmx-demo: the simulated device did not start: %s\n", why.c_str());
    return 1;
  }
  std::printf("Simulated QMX4800 on %s, port 44001\n\n", device.AddressText().c_str());

  TVornDriver d;
  VARIANT_BOOL ok = qmx::VARIANT_FALSE;
  (void)d.Connect(qmx::BstrFromUtf8("127.0.0.1").get(),
                  qmx::BstrFromUtf8(device.AddressText()).get(), &ok);
  if (ok != qmx::VARIANT_TRUE) return Fail("Connect", d);
  ReportReceiveBuffer(d);

  std::printf(
      "Device        %s, serial %s, tag \"%s\"\n", Text(&TVornDriver::get_DeviceModel, d).c_str(),
      Text(&TVornDriver::get_DeviceSN, d).c_str(), Text(&TVornDriver::get_DeviceTag, d).c_str());
  std::printf("Frequencies   ");
  const qmx::sim::DeviceParameterStore table = device.Parameters();
  const char* separator = "";
  for (std::uint16_t i = 0; i < 20; ++i) {
    const auto f = table.Float(501, i);
    if (!f || *f <= 0) continue;
    std::printf("%s%g", separator, static_cast<double>(*f));
    separator = ", ";
  }
  std::printf(" Hz\n");

  // Names, units and limits: the driver's own copy of the device's settings.
  std::printf("Channels      (as the driver holds them)\n");
  for (const Channel& c : kChannels) {
    const ChannelSetup s = SetupOf(d, c);
    if (c.type == qmx::ctAi) {
      std::printf("  %-10s  %-10s  %-3s  %g .. %g\n", c.label, s.name.c_str(), s.unit.c_str(), s.lo,
                  s.hi);
    } else {
      std::printf("  %-10s  %-10s  %-3s  %.6g per count\n", c.label, s.name.c_str(), s.unit.c_str(),
                  s.factor);
    }
  }

  // The scan: the channels above and the DI port, at 1000 Hz.
  for (const Channel& c : kChannels) {
    (void)d.InsertICM(c.type, c.number, &ok);
    if (ok != qmx::VARIANT_TRUE) return Fail("InsertICM", d);
  }
  (void)d.InsertICM(qmx::ctDi, 1, &ok);
  if (ok != qmx::VARIANT_TRUE) return Fail("InsertICM", d);
  double fs = kFs;
  (void)d.AcqSetup(qmx::amIcm, &fs, &ok);
  if (ok != qmx::VARIANT_TRUE) return Fail("AcqSetup", d);
  std::printf("Scan          A/D 1, A/D 9, A/D 13, counter 1 and the DI port at %g Hz\n", fs);

  // Two seconds of samples. A few frames half a second in go astray on the
  // way: three lost, one repeated, one late.
  (void)d.StartCapture(kCaptureSamples, &ok);
  if (ok != qmx::VARIANT_TRUE) return Fail("StartCapture", d);
  const auto now = static_cast<std::uint32_t>(device.Stats().FramesGenerated);
  const std::uint32_t lost[] = {now + 10, now + 11, now + 12};
  const std::uint32_t repeated[] = {now + 20};
  const std::uint32_t late[] = {now + 30};
  device.Faults().DropFrames(lost);
  device.Faults().DuplicateFrames(repeated);
  device.Faults().DelayFrames(late, 2);

  // The client's arrays: rows of the four signals, and the DI words.
  qmx::SafeArrayPtr values(qmx::SafeArrayCreateVector(qmx::VT_R8, 0, kSignals * kChunkRows));
  qmx::SafeArrayPtr words(qmx::SafeArrayCreateVector(qmx::VT_UI4, 0, kChunkRows));
  qmx::SAFEARRAY* pValues = values.get();
  qmx::SAFEARRAY* pWords = words.get();
  std::vector<double> first, last;
  std::uint32_t firstDi = 0, lastDi = 0;
  std::int64_t delivered = 0;
  std::int32_t received = 0;
  bool ended = false;
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    std::uint16_t status = 0;
    std::int32_t iLast = 0, got = 0;
    (void)d.GetSamplesEx(&status, qmx::sfVoltsOrCounts, &received, &iLast, &got, &pValues, &pWords,
                         &ok);
    if (ok != qmx::VARIANT_TRUE || status != 0) return Fail("GetSamplesEx", d);
    const auto* v = static_cast<const double*>(pValues->pvData);
    const auto* w = static_cast<const std::uint32_t*>(pWords->pvData);
    if (got > 0) {
      if (delivered == 0) {
        first.assign(v, v + kSignals);
        firstDi = w[0];
      }
      last.assign(v + (got - 1) * kSignals, v + got * kSignals);
      lastDi = w[got - 1];
      delivered += got;
    }
    if (got == 0 && ended) break;
    if (received >= kCaptureSamples) ended = true;
    if (got == 0) std::this_thread::sleep_for(20ms);
    if (std::chrono::steady_clock::now() - t0 > 20s) return Fail("the capture", d);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const qmx::TStreamCounters counters = d.StreamCounters();
  const std::int64_t filled = delivered - received;

  std::printf("Capture       %d samples asked, %d received, %lld delivered in %.2f s\n",
              kCaptureSamples, received, static_cast<long long>(delivered), seconds);
  std::printf(
      "Stream        %d frames lost, %lld samples filled in their place, %d late frame%s "
      "dropped\n\n",
      counters.LostFrames, static_cast<long long>(filled), counters.LateFrames,
      counters.LateFrames == 1 ? "" : "s");

  std::printf("%-10s %-10s %14s %14s %16s %16s\n", "Signal", "", "first", "last", "first", "last");
  std::printf("%-21s %29s %33s\n", "", "(volts or counts)", "(engineering units)");
  for (int i = 0; i < kSignals; ++i) {
    const Channel& c = kChannels[i];
    // The signal's name and unit as the driver gives them for the scan.
    qmx::BSTR name = nullptr;
    qmx::BSTR unit = nullptr;
    (void)d.GetSnProp(static_cast<std::int16_t>(i), &name, &unit);
    const std::string n = Utf8(name);
    const std::string u = Utf8(unit);
    const double v0 = first[std::size_t(i)];
    const double v1 = last[std::size_t(i)];
    if (c.type == qmx::ctAi) {
      // Volts back to normalised, then onto the channel's limits: -1 is the
      // low limit, +1 the high one.
      const ChannelSetup s = SetupOf(d, c);
      const double m = (s.hi - s.lo) / 2.0;
      const auto eng = [&](double volts) {
        return m * (volts / -qmx::kAiRangeTable[0]) + m + s.lo;
      };
      std::printf("%-10s %-10s %14.4f %14.4f %12.4f %-3s %12.4f %-3s\n", c.label, n.c_str(), v0, v1,
                  eng(v0), u.c_str(), eng(v1), u.c_str());
    } else {
      std::printf("%-10s %-10s %14.0f %14.0f\n", c.label, n.c_str(), v0, v1);
    }
  }
  std::printf("%-10s %-10s %14u %14u\n", "DI port 1", "", firstDi, lastDi);

  // Single reads of the newest frame, while the scan goes on.
  double volts = 0.0, eng = 0.0, counts = 0.0, ctrEng = 0.0;
  std::uint32_t diWord = 0;
  VARIANT_BOOL bit0 = qmx::VARIANT_FALSE;
  (void)d.ReadAiEx(9, qmx::sfVoltsOrCounts, &volts);
  (void)d.ReadAiEx(9, qmx::sfEngineering, &eng);
  (void)d.ReadCtrEx(1, qmx::sfVoltsOrCounts, &counts);
  (void)d.ReadCtrEx(1, qmx::sfEngineering, &ctrEng);
  (void)d.ReadDi(1, &diWord);
  (void)d.ReadBitDi(1, 0, &bit0);
  const ChannelSetup ai9 = SetupOf(d, kChannels[1]);
  const ChannelSetup ctr1 = SetupOf(d, kChannels[3]);
  std::printf(
      "\nNewest        A/D 9 %.4f V = %.4f %s, counter 1 %.0f counts = %.4f %s, DI port %u "
      "(bit 0 %s)\n",
      volts, eng, ai9.unit.c_str(), counts, ctrEng, ctr1.unit.c_str(), diWord,
      bit0 == qmx::VARIANT_TRUE ? "set" : "clear");
  (void)d.AcqSetup(qmx::amStop, &fs, &ok);

  // The outputs: 2.5 V on the D/A output, bit 1 of the DO port.
  qmx::BSTR aoName = nullptr;
  qmx::BSTR aoUnit = nullptr;
  double aoHi = 0.0, aoLo = 0.0;
  (void)d.GetAoSetup(1, &aoName, &aoUnit, &aoHi, &aoLo);
  const std::string aoU = Utf8(aoUnit);
  (void)d.WriteAoEx(1, qmx::sfEngineering, 2.5);
  (void)d.WriteDo(1, 2);
  std::uint32_t image = 0;
  (void)d.ReadDo(1, &image);
  // The device applies what it is sent without answering: look at its side.
  device.WaitUntil([&] { return device.Parameters().Float(6001) == 2.5f; }, 5s);
  const qmx::sim::DeviceParameterStore outputs = device.Parameters();
  std::printf("Outputs       %s (%g .. %g %s) set to 2.5 %s: the device outputs %g V\n",
              Utf8(aoName).c_str(), aoLo, aoHi, aoU.c_str(), aoU.c_str(),
              static_cast<double>(outputs.Float(6001).value_or(-99.0f)));
  (void)d.Disconnect(&ok);

  // A new session reads the DO port from the device.
  (void)d.Connect(qmx::BstrFromUtf8("127.0.0.1").get(),
                  qmx::BstrFromUtf8(device.AddressText()).get(), &ok);
  if (ok != qmx::VARIANT_TRUE) return Fail("Connect", d);
  std::uint32_t readBack = 0;
  (void)d.ReadDo(1, &readBack);
  std::printf("              DO port written %u, read back from the device in a new session: %u\n",
              image, readBack);
  (void)d.Disconnect(&ok);
  device.Stop();
  std::printf("\nDone: scan stopped, session closed.\n");
  return 0;
}
