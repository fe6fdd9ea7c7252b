#include "tools/qmx/Acquire.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tools/qmx/Interrupt.h"
#include "tools/qmx/Progress.h"

namespace qmx::tool {
namespace {

constexpr std::int64_t kRowsPerCall = 65536;

std::string IsoTime(std::chrono::system_clock::time_point now) {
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

std::string IsoNow() {
  return IsoTime(std::chrono::system_clock::now());
}

SAFEARRAY* Vector(VARTYPE type, std::int64_t count) {
  SAFEARRAY* a =
      SafeArrayCreateVector(type, 0, static_cast<ULONG>(std::max<std::int64_t>(count, 1)));
  if (a == nullptr) throw std::runtime_error("not enough memory for the sample arrays");
  return a;
}

}  // namespace

const char* FormatName(Format AFormat) {
  for (const NamedFormat& f : kFormatNames) {
    if (f.Value == AFormat) return f.Name;
  }
  return "?";
}

std::vector<Signal> ProgramChannels(const DriverClient& ADriver, const ScanRequest& AScan) {
  ADriver.Call(&IVornDriver::ClearICM);
  std::vector<Signal> signals;
  for (int c : AScan.Ai) {
    ADriver.InsertICM(ctAi, static_cast<std::int16_t>(c));
    Signal s{SignalGroup::Ai, c, ADriver.Get(&IVornDriver::get_AiName, c), {}};
    if (s.Name.empty()) s.Name = "AI" + std::to_string(c);
    if (AScan.SampleFormat == Format::Volts) s.Unit = "V";
    if (AScan.SampleFormat == Format::Eng) s.Unit = ADriver.Get(&IVornDriver::get_AiUnit, c);
    signals.push_back(std::move(s));
  }
  for (int c : AScan.Ctr) {
    ADriver.InsertICM(ctCtr, static_cast<std::int16_t>(c));
    Signal s{SignalGroup::Ctr, c, ADriver.Get(&IVornDriver::get_CtrName, c), {}};
    if (s.Name.empty()) s.Name = "CTR" + std::to_string(c);
    if (AScan.SampleFormat == Format::Volts) s.Unit = "counts";
    if (AScan.SampleFormat == Format::Eng) s.Unit = ADriver.Get(&IVornDriver::get_CtrUnit, c);
    signals.push_back(std::move(s));
  }
  if (AScan.Di) {
    ADriver.InsertICM(ctDi, 1);
    signals.push_back({SignalGroup::Di, 1, "DI1", {}});
  }
  return signals;
}

std::string SummaryText(const LossSummary& ALoss, std::int64_t ARequested, double ASeconds,
                        const std::string& ALabel) {
  const std::string lead = ALabel.empty() ? "qmx: " : "qmx: " + ALabel + ": ";
  char text[512];
  std::string out;
  std::snprintf(text, sizeof text, "%lld of %lld samples written in %.2f s%s\n",
                static_cast<long long>(ALoss.SamplesWritten), static_cast<long long>(ARequested),
                ASeconds, ALoss.Interrupted ? " (interrupted)" : "");
  out += lead + text;
  std::snprintf(text, sizeof text,
                "frames lost and filled: %lld (%lld samples, %d per frame); late frames: "
                "among those lost (not counted apart by the driver interface); overrun: %s\n",
                static_cast<long long>(ALoss.FramesLost),
                static_cast<long long>(ALoss.SamplesFilled), ALoss.SamplesPerFrame,
                ALoss.Overrun ? "yes, stale samples were delivered" : "no");
  out += lead + text;
  if (ALoss.ThreadError != 0) {
    std::snprintf(text, sizeof text, "the connection thread reported status 0x%.4X\n",
                  ALoss.ThreadError);
    out += lead + text;
  }
  if (!ALoss.StopReason.empty())
    out += lead + "stopped at " + ALoss.StopTime + ": " + ALoss.StopReason + "\n";
  out += lead + (ALoss.Lost() ? "SAMPLES WERE LOST: the record is not whole\n"
                              : "nothing lost: the record is whole\n");
  return out;
}

namespace {

// One unit of the record: its driver object, its arrays and where its rows
// and marks stand.
//
// Which rows were filled. GetSamples tells, besides the rows, the samples
// received (nSamples) and delivered (iLast) in the capture; the driver fills
// whole frames, each just before the received frame that showed the gap. So
// when no frame was stored between two reads that emptied the ring (the
// second one got nothing and saw the same received count), delivered minus
// received is exactly the number of filled rows below the delivered end: the
// rows new since the last such point hold that many more filled rows. When
// they hold one received frame, it is their last and the filled rows are
// those before it, exactly; when they hold several, every row but the last
// frame's is marked, which may mark received frames too but never misses a
// filled one. A read that empties the ring comes at least every poll, so
// marks lag the rows by a few frames; at the end of a capture they are exact.
struct Unit {
  std::string Host;
  std::unique_ptr<DriverClient> Driver;
  CaptureInfo Info;
  LossSummary Loss;
  SafeArrayRef Values, Words;
  std::int64_t RowsPerCall = 0;
  bool Stopped = false;  // StopCapture called; drained to the end, then Done
  bool Done = false;
  std::int64_t Delivered = 0, Received = 0;  // of the last read
  std::int64_t Marked = 0, FillsMarked = 0;  // rows settled, fills among them
  std::chrono::steady_clock::time_point LastArrival{};
  std::chrono::system_clock::time_point LastPoll{};
  std::int64_t LastReceived = -1;

  std::string Label() const { return Info.Serial + " at " + Host; }
};

class Session {
 public:
  explicit Session(const AcquireRequest& ARequest) : request_(ARequest) {}
  int Run();

 private:
  void Open(const std::string& AHost);
  std::int64_t Read(std::size_t AUnit);
  bool Step(std::size_t AUnit);  // whether a read filled the arrays
  void Settle(std::size_t AUnit, std::int64_t ATSample);
  void Stop(std::size_t AUnit, const std::string& AReason, bool AInterrupted);
  bool Splitting() const { return request_.Split.Seconds > 0 || request_.Split.Bytes > 0; }
  bool SplitDue(std::chrono::steady_clock::time_point ANow) const;
  void OpenPart(int APart);
  void NextPart();

  const AcquireRequest& request_;
  std::vector<Unit> units_;
  std::vector<std::string> failed_;
  std::unique_ptr<Record> record_;
  std::int64_t total_ = 0;
  std::chrono::duration<double> stallAfter_{3.0};
  int part_ = 0;  // of a split record
  std::string partPath_;
  std::chrono::steady_clock::time_point partStart_{};
};

// A split record moves to its next file only when every unit's filled marks
// are final up to its last row, so that no mark belongs to a closed file.
bool Session::SplitDue(std::chrono::steady_clock::time_point ANow) const {
  if (!Splitting()) return false;
  for (const Unit& u : units_) {
    if (!u.Done && u.Loss.RowsMarked < u.Loss.SamplesWritten) return false;
  }
  const SplitLimit& limit = request_.Split;
  if (limit.Seconds > 0 &&
      std::chrono::duration<double>(ANow - partStart_).count() >= limit.Seconds) {
    return true;
  }
  if (limit.Bytes > 0) {
    std::error_code ec;
    for (const Unit& u : units_) {
      const std::string file =
          IsHdf5Path(partPath_) ? partPath_ : UnitPath(partPath_, u.Info.Serial);
      const auto size = std::filesystem::file_size(file, ec);
      if (!ec && static_cast<std::int64_t>(size) >= limit.Bytes) return true;
    }
  }
  return false;
}

void Session::OpenPart(int APart) {
  part_ = APart;
  RecordOptions options = request_.Output;
  if (Splitting()) options.Path = PartPath(options.Path, APart);
  partPath_ = options.Path;
  std::vector<CaptureInfo> infos;
  for (Unit& u : units_) {
    u.Info.FirstSample = u.Loss.SamplesWritten;
    u.Info.Part = Splitting() ? APart : 0;
    infos.push_back(u.Info);
  }
  record_ = MakeRecord(options);
  record_->Begin(infos, failed_);
  partStart_ = std::chrono::steady_clock::now();
}

void Session::NextPart() {
  std::vector<LossSummary> losses;
  for (std::size_t k = 0; k < units_.size(); ++k) {
    record_->Update(k, units_[k].Loss);
    losses.push_back(units_[k].Loss);
  }
  const std::string next = PartPath(request_.Output.Path, part_ + 1);
  record_->End(losses, false, next);
  record_.reset();
  OpenPart(part_ + 1);
  for (std::size_t k = 0; k < units_.size(); ++k) record_->Update(k, units_[k].Loss);
}

void Session::Open(const std::string& AHost) {
  Unit u;
  u.Host = AHost;
  u.Driver = std::make_unique<DriverClient>();
  u.Driver->Connect(AHost, request_.Local);
  const DriverClient& d = *u.Driver;
  const ScanRequest& scan = request_.Scan;
  CaptureInfo& info = u.Info;
  info.Host = AHost;
  info.Model = d.Get(&IVornDriver::get_DeviceModel);
  info.Serial = d.Get(&IVornDriver::get_DeviceSN);
  info.Tag = d.Get(&IVornDriver::get_DeviceTag);
  info.Format = FormatName(scan.SampleFormat);
  info.RequestedRate = scan.Rate;
  info.Signals = ProgramChannels(d, scan);
  info.Rate = d.AcqSetup(amIcm, scan.Rate);
  if (info.Rate != scan.Rate) {
    std::fprintf(stderr, "qmx: %s: %g Hz is not in the device's table; programmed %g Hz\n",
                 AHost.c_str(), scan.Rate, info.Rate);
  }
  info.SamplesPerFrame = d.SamplesPerFrame();
  u.Loss.SamplesPerFrame = info.SamplesPerFrame;
  units_.push_back(std::move(u));
}

// One GetSamplesEx into the unit's arrays, its rows into the record; the rows got.
std::int64_t Session::Read(std::size_t k) {
  Unit& u = units_[k];
  const DriverClient& d = *u.Driver;
  const auto [status, received, delivered, got] =
      d.GetSamples(static_cast<std::int16_t>(request_.Scan.SampleFormat), u.Values, u.Words);
  const auto wall = std::chrono::system_clock::now();
  if (status == teRingOverrun) {
    u.Loss.Overrun = true;
  } else if (status != 0 && status != ecInvSFormat) {
    u.Loss.ThreadError = status;
  }
  if (got > 0 && u.Loss.StartTime.empty()) {
    // The first frame came after the last poll that found nothing, and
    // before this one by the time the later frames took.
    const double later =
        double(std::max<std::int64_t>(0, delivered - u.Info.SamplesPerFrame)) / u.Info.Rate;
    auto first = wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::duration<double>(later));
    if (u.LastPoll.time_since_epoch().count() != 0 && first < u.LastPoll) first = u.LastPoll;
    u.Loss.StartTime = IsoTime(first);
    record_->Update(k, u.Loss);
  }
  u.LastPoll = wall;
  const std::int64_t take =
      std::min<std::int64_t>(got, u.Info.SamplesRequested - u.Loss.SamplesWritten);
  if (take > 0) {
    record_->Rows(k, u.Loss.SamplesWritten, static_cast<std::size_t>(take), u.Values.Data<double>(),
                  u.Words.Data<std::uint32_t>());
    u.Loss.SamplesWritten += take;
  }
  u.Received = received;
  u.Delivered = delivered;
  u.Loss.SamplesReceived = received;
  u.Loss.SamplesDelivered = delivered;
  return got;
}

void Session::Settle(std::size_t k, std::int64_t ATSample) {
  Unit& u = units_[k];
  const std::int64_t spf = u.Info.SamplesPerFrame;
  const std::int64_t D = u.Delivered;
  const std::int64_t fills = std::max<std::int64_t>(0, D - u.Received);
  if (u.Loss.FirstFrame < 0 && D > 0 && ATSample >= D) u.Loss.FirstFrame = (ATSample - D) / spf;
  if (D <= u.Marked) return;
  const std::int64_t newFills = fills - u.FillsMarked;
  if (newFills > 0) {
    const std::int64_t from = u.Marked;
    const std::int64_t to = D - u.Marked - newFills <= spf ? from + newFills : D - spf;
    const std::int64_t written = u.Loss.SamplesWritten;
    const std::int64_t end = std::min(std::max(to, from + newFills), written);
    if (end > from) {
      record_->Filled(k, from, end);
      u.Loss.RowsFilled += end - from;
    }
    u.FillsMarked = fills;
  }
  u.Marked = D;
  u.Loss.RowsMarked = std::min(D, u.Loss.SamplesWritten);
}

void Session::Stop(std::size_t k, const std::string& AReason, bool AInterrupted) {
  Unit& u = units_[k];
  if (u.Stopped) return;
  u.Stopped = true;
  u.Loss.Interrupted = AInterrupted;
  if (!AReason.empty()) {
    u.Loss.StopTime = IsoNow();
    u.Loss.StopReason = AReason;
    std::fprintf(stderr, "qmx: unit %s stopped at %s: %s; the others go on\n", u.Label().c_str(),
                 u.Loss.StopTime.c_str(), AReason.c_str());
  }
  try {
    u.Driver->Call(&IVornDriver::StopCapture);
  } catch (const std::exception&) {
    // The unit is gone: what it delivered stays recorded.
  }
}

bool Session::Step(std::size_t k) {
  Unit& u = units_[k];
  const std::int64_t got = Read(k);
  const auto now = std::chrono::steady_clock::now();
  if (u.Received != u.LastReceived) {
    u.LastReceived = u.Received;
    u.LastArrival = now;
  }
  if (got >= u.RowsPerCall) return true;
  // The ring is empty: look whether anything came meanwhile (see Unit).
  std::int64_t t = 0;
  if (u.Loss.FirstFrame < 0) {
    t = u.Driver->Get(&IVornDriver::get_tSample);
  }
  const std::int64_t received = u.Received;
  const std::int64_t probe = Read(k);
  if (probe == 0 && u.Received == received) Settle(k, t);
  // The capture ends on the device's side when the received count reaches
  // the programmed one; the ring is drained when a read finds nothing.
  const bool ended = u.Stopped || u.Received >= u.Info.SamplesRequested;
  if (ended && probe == 0) {
    Settle(k, t);
    u.Done = true;
    return false;
  }
  if (!u.Stopped && now - u.LastArrival > stallAfter_) {
    char why[96];
    std::snprintf(why, sizeof why, "the device stopped sending (no frame for %.0f s)",
                  stallAfter_.count());
    u.Loss.Stalled = true;
    Stop(k, why, true);
  }
  return false;
}

int Session::Run() {
  for (const std::string& host : request_.Hosts) {
    try {
      Open(host);
    } catch (const std::exception& e) {
      if (request_.Hosts.size() == 1) throw;
      std::fprintf(stderr, "qmx: unit at %s is left out: %s\n", host.c_str(), e.what());
      failed_.push_back(host + ": " + e.what());
    }
  }
  if (units_.empty()) throw std::runtime_error("no unit could be recorded");

  for (Unit& u : units_) {
    std::int64_t total = request_.Samples;
    if (total <= 0) total = std::max<std::int64_t>(1, std::llround(request_.Seconds * u.Info.Rate));
    if (total > INT_MAX) {
      throw std::runtime_error("at most " + std::to_string(INT_MAX) + " samples per capture");
    }
    u.Info.SamplesRequested = total;
    total_ += total;
    const std::size_t nDi = u.Info.Count(SignalGroup::Di);
    const std::size_t nValues = u.Info.Signals.size() - nDi;
    u.RowsPerCall = std::min(total, kRowsPerCall);
    u.Values = SafeArrayRef(Vector(VT_R8, u.RowsPerCall * static_cast<std::int64_t>(nValues)));
    u.Words = SafeArrayRef(Vector(VT_UI4, u.RowsPerCall * static_cast<std::int64_t>(nDi)));
    const double framePeriod = u.Info.SamplesPerFrame / u.Info.Rate;
    stallAfter_ = std::max(stallAfter_, std::chrono::duration<double>(5 * framePeriod));
  }
  OpenPart(1);

  CatchInterrupts();
  // The captures start back to back; each unit's first frame and its time
  // are recorded, which is what aligns them.
  for (std::size_t k = 0; k < units_.size(); ++k) {
    Unit& u = units_[k];
    try {
      u.Driver->StartCapture(u.Info.SamplesRequested);
    } catch (const std::exception& e) {
      if (units_.size() == 1) throw;
      Stop(k, e.what(), true);
      u.Done = true;
    }
    u.LastArrival = std::chrono::steady_clock::now();
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto lastFlush = t0;
  Progress progress(total_, request_.ForceProgress);
  bool interrupted = false;

  for (;;) {
    bool busy = false, running = false;
    for (std::size_t k = 0; k < units_.size(); ++k) {
      Unit& u = units_[k];
      if (u.Done) continue;
      running = true;
      try {
        busy = Step(k) || busy;
      } catch (const QmxError& e) {
        if (units_.size() == 1) throw;
        Stop(k, e.what(), true);
        u.Done = true;
      } catch (const EOleException& e) {
        if (units_.size() == 1) throw;
        Stop(k, e.what(), true);
        u.Done = true;
      }
    }
    if (!running) break;
    if (!interrupted && Interrupted()) {
      interrupted = true;
      for (std::size_t k = 0; k < units_.size(); ++k) Stop(k, {}, !units_[k].Done);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush >= std::chrono::milliseconds(500)) {
      for (std::size_t k = 0; k < units_.size(); ++k) record_->Update(k, units_[k].Loss);
      record_->Flush();
      lastFlush = now;
    }
    if (running && SplitDue(now)) NextPart();
    std::int64_t written = 0;
    for (const Unit& u : units_) written += u.Loss.SamplesWritten;
    progress.Update(written);
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  progress.Clear();

  std::vector<LossSummary> losses;
  bool lost = false, short_ = false, anyComplete = false;
  for (Unit& u : units_) {
    try {
      u.Driver->Call(&IVornDriver::StopCapture);
    } catch (const std::exception&) {
    }
    LossSummary& l = u.Loss;
    l.SamplesFilled = std::max<std::int64_t>(0, l.SamplesDelivered - l.SamplesReceived);
    l.FramesLost = (l.SamplesFilled + l.SamplesPerFrame - 1) / l.SamplesPerFrame;
    l.RowsMarked = l.SamplesWritten;
    if (!l.Complete(u.Info.SamplesRequested)) l.Interrupted = true;
    lost = lost || l.Lost();
    short_ = short_ || !l.Complete(u.Info.SamplesRequested);
    anyComplete = anyComplete || l.Complete(u.Info.SamplesRequested);
    losses.push_back(l);
  }
  record_->End(losses, interrupted || short_ || !failed_.empty());
  record_.reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const Unit& u : units_) {
    std::fputs(SummaryText(u.Loss, u.Info.SamplesRequested, seconds,
                           units_.size() + failed_.size() > 1 ? u.Label() : std::string())
                   .c_str(),
               stderr);
  }
  for (const std::string& f : failed_) std::fprintf(stderr, "qmx: not recorded: %s\n", f.c_str());
  if (interrupted) return 130;
  if (!anyComplete) return 1;
  const bool failedUnit = short_ || !failed_.empty();
  return (lost || failedUnit) && request_.Strict ? 3 : 0;
}

}  // namespace

int Acquire(const AcquireRequest& ARequest) {
  if (const std::string why = CheckDestination(ARequest.Output.Path, ARequest.Hosts.size());
      !why.empty()) {
    throw std::runtime_error(why);
  }
  Session session(ARequest);
  return session.Run();
}

}  // namespace qmx::tool
