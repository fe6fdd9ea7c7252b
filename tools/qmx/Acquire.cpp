#include "tools/qmx/Acquire.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "tools/qmx/Arguments.h"
#include "tools/qmx/Interrupt.h"
#include "tools/qmx/Progress.h"

namespace qmx::tool {
namespace {

constexpr std::uint16_t kOverrun = 0x2102;
constexpr std::uint16_t kInvalidFormat = 151;
constexpr std::int64_t kRowsPerCall = 65536;

std::string IsoNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms));
  return text;
}

SAFEARRAY* Vector(VARTYPE type, std::int64_t count) {
  SAFEARRAY* a =
      SafeArrayCreateVector(type, 0, static_cast<ULONG>(std::max<std::int64_t>(count, 1)));
  if (a == nullptr) throw std::runtime_error("not enough memory for the sample arrays");
  return a;
}

}  // namespace

const char* FormatName(Format AFormat) {
  switch (AFormat) {
    case Format::Norm:
      return "norm";
    case Format::Volts:
      return "volts";
    case Format::Eng:
      return "eng";
  }
  return "?";
}

std::vector<Signal> ProgramChannels(const DriverClient& ADriver, const ScanRequest& AScan) {
  ADriver.ClearICM();
  std::vector<Signal> signals;
  for (int c : AScan.Ai) {
    ADriver.InsertICM(0, static_cast<std::int16_t>(c));
    Signal s{SignalGroup::Ai, c, ADriver.Text(&IVornDriver::get_AiName, std::int16_t(c)), {}};
    if (s.Name.empty()) s.Name = "AI" + std::to_string(c);
    if (AScan.SampleFormat == Format::Volts) s.Unit = "V";
    if (AScan.SampleFormat == Format::Eng)
      s.Unit = ADriver.Text(&IVornDriver::get_AiUnit, std::int16_t(c));
    signals.push_back(std::move(s));
  }
  for (int c : AScan.Ctr) {
    ADriver.InsertICM(1, static_cast<std::int16_t>(c));
    Signal s{SignalGroup::Ctr, c, ADriver.Text(&IVornDriver::get_CtrName, std::int16_t(c)), {}};
    if (s.Name.empty()) s.Name = "CTR" + std::to_string(c);
    if (AScan.SampleFormat == Format::Volts) s.Unit = "counts";
    if (AScan.SampleFormat == Format::Eng)
      s.Unit = ADriver.Text(&IVornDriver::get_CtrUnit, std::int16_t(c));
    signals.push_back(std::move(s));
  }
  if (AScan.Di) {
    ADriver.InsertICM(2, 1);
    signals.push_back({SignalGroup::Di, 1, "DI1", {}});
  }
  return signals;
}

std::string SummaryText(const LossSummary& ALoss, std::int64_t ARequested, double ASeconds) {
  char text[512];
  std::string out;
  std::snprintf(text, sizeof text, "qmx: %lld of %lld samples written in %.2f s%s\n",
                static_cast<long long>(ALoss.SamplesWritten), static_cast<long long>(ARequested),
                ASeconds, ALoss.Interrupted ? " (interrupted)" : "");
  out += text;
  std::snprintf(text, sizeof text,
                "qmx: frames lost and filled: %lld (%lld samples, %d per frame); late frames: "
                "among those lost (not counted apart by the driver interface); overrun: %s\n",
                static_cast<long long>(ALoss.FramesLost),
                static_cast<long long>(ALoss.SamplesFilled), ALoss.SamplesPerFrame,
                ALoss.Overrun ? "yes, stale samples were delivered" : "no");
  out += text;
  if (ALoss.ThreadError != 0) {
    std::snprintf(text, sizeof text, "qmx: the connection thread reported status 0x%.4X\n",
                  ALoss.ThreadError);
    out += text;
  }
  if (ALoss.Stalled) out += "qmx: the device stopped sending before the capture was complete\n";
  out += ALoss.Lost() ? "qmx: SAMPLES WERE LOST: the record is not whole\n"
                      : "qmx: nothing lost: the record is whole\n";
  return out;
}

int Acquire(const DriverClient& ADriver, const AcquireRequest& ARequest) {
  const ScanRequest& scan = ARequest.Scan;
  CaptureInfo info;
  info.Host = ARequest.Host;
  info.Model = ADriver.Text(&IVornDriver::get_DeviceModel);
  info.Serial = ADriver.Text(&IVornDriver::get_DeviceSN);
  info.Tag = ADriver.Text(&IVornDriver::get_DeviceTag);
  info.Format = FormatName(scan.SampleFormat);
  info.RequestedRate = scan.Rate;
  info.Signals = ProgramChannels(ADriver, scan);
  const std::size_t nDi = info.Count(SignalGroup::Di);
  const std::size_t nValues = info.Signals.size() - nDi;

  info.Rate = ADriver.AcqSetup(3, scan.Rate);
  if (info.Rate != scan.Rate) {
    std::fprintf(stderr, "qmx: %g Hz is not in the device's table; programmed %g Hz\n", scan.Rate,
                 info.Rate);
  }
  std::int64_t total = ARequest.Samples;
  if (total <= 0) total = std::max<std::int64_t>(1, std::llround(ARequest.Seconds * info.Rate));
  if (total > INT_MAX) {
    throw std::runtime_error("at most " + std::to_string(INT_MAX) + " samples per capture");
  }
  info.SamplesRequested = total;

  const std::int64_t rowsPerCall = std::min(total, kRowsPerCall);
  SafeArrayRef values(Vector(VT_R8, rowsPerCall * static_cast<std::int64_t>(nValues)));
  SafeArrayRef words(Vector(VT_UI4, rowsPerCall * static_cast<std::int64_t>(nDi)));

  std::unique_ptr<SampleSink> sink = MakeSink(ARequest.Output);
  CatchInterrupts();
  VARIANT_BOOL ok = 0;
  OleCheck(ADriver->StartCapture(static_cast<LONG>(total), &ok));
  if (ok == 0) ADriver.FailWithLastError("cannot start the capture");
  info.StartTime = IsoNow();
  const auto t0 = std::chrono::steady_clock::now();
  sink->Begin(info);

  LossSummary loss;
  loss.SamplesPerFrame = SamplesPerFrame(info.Rate, static_cast<int>(info.Signals.size()));
  const double framePeriod = loss.SamplesPerFrame / info.Rate;
  const auto stallAfter = std::chrono::duration<double>(std::max(5.0, 5 * framePeriod));
  auto lastArrival = std::chrono::steady_clock::now();
  std::int64_t lastReceived = -1;
  bool stopped = false;
  Progress progress(total, ARequest.ForceProgress);

  for (;;) {
    USHORT status = 0;
    LONG received = 0, delivered = 0, got = 0;
    OleCheck(ADriver->GetSamplesEx(&status, static_cast<SHORT>(scan.SampleFormat), &received,
                                   &delivered, &got, values.ref(), words.ref(), &ok));
    if (ok == 0) ADriver.Fail("cannot read samples", status);
    if (status == kOverrun) {
      loss.Overrun = true;
    } else if (status != 0 && status != kInvalidFormat) {
      loss.ThreadError = status;
    }
    const std::int64_t take = std::min<std::int64_t>(got, total - loss.SamplesWritten);
    if (take > 0) {
      sink->Rows(loss.SamplesWritten, static_cast<std::size_t>(take), values.Data<double>(),
                 words.Data<std::uint32_t>());
      loss.SamplesWritten += take;
    }
    loss.SamplesReceived = received;
    loss.SamplesDelivered = delivered;
    progress.Update(loss.SamplesWritten);

    const auto now = std::chrono::steady_clock::now();
    if (received != lastReceived) {
      lastReceived = received;
      lastArrival = now;
    }
    // The capture ends on the device's side when the received count reaches
    // the programmed one; the ring is drained when a call finds nothing.
    const bool ended = stopped || received >= total;
    if (ended && got == 0) break;
    if (!stopped && Interrupted()) {
      OleCheck(ADriver->StopCapture());
      stopped = true;
      loss.Interrupted = true;
      continue;
    }
    if (!stopped && now - lastArrival > stallAfter) {
      OleCheck(ADriver->StopCapture());
      stopped = true;
      loss.Stalled = true;
      continue;
    }
    if (got < rowsPerCall) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  progress.Clear();
  OleCheck(ADriver->StopCapture());
  loss.SamplesFilled = std::max<std::int64_t>(0, loss.SamplesDelivered - loss.SamplesReceived);
  loss.FramesLost = (loss.SamplesFilled + loss.SamplesPerFrame - 1) / loss.SamplesPerFrame;
  sink->End(loss);
  sink.reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fputs(SummaryText(loss, total, seconds).c_str(), stderr);
  if (loss.Interrupted) return 130;
  return loss.Lost() && ARequest.Strict ? 3 : 0;
}

}  // namespace qmx::tool
