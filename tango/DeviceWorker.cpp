/*
 * Runs one acquisition unit on its own worker thread, which creates the DriverClient and makes
 * every driver call. Public commands become tasks: Post queues a task without waiting, while Call
 * waits a bounded time for the outcome and turns a failure into UnitError. Between tasks, while
 * streaming, Run wakes once per push period to drain the driver's sample ring, read the newest
 * channel values, encode sample blocks for the listener, and raise or clear ALARM. State and
 * status leave through Publish and the channel picture through PublishView, both as immutable
 * shared copies stored for other threads.
 */
#include "tango/DeviceWorker.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "tango/SampleBlock.h"
#include "tools/qmx/Acquire.h"
#include "tools/qmx/Arguments.h"
#include "tools/qmx/DriverClient.h"

namespace qmx::tango {
namespace {

using tool::DriverClient;
using tool::EOleException;
using tool::OleCheck;
using tool::QmxError;
using tool::SafeArrayRef;
using Clock = std::chrono::steady_clock;

// The worker's header stays free of the automation headers, so its sample
// formats are held to the type library's here.
static_assert(static_cast<int>(SampleFormat::Norm) == sfNormalised &&
              static_cast<int>(SampleFormat::Volts) == sfVoltsOrCounts &&
              static_cast<int>(SampleFormat::Eng) == sfEngineering);
// Rows fetched per GetSamples call. The arrays are sized for this many rows of the signal width,
// and a call that returns fewer rows ends the drain loop.
constexpr LONG kRowsPerCall = 65536;
// A capture that runs until Stop: the longest the driver counts.
constexpr LONG kEndlessCapture = INT_MAX;
// Entries SetScan accepts: A/D channels plus counters plus one for the DI word.
constexpr int kMaxEntries = 20;

// The reason of a DevFailed for a driver status code.
std::string ReasonFor(int ACode) {
  // Codes without a case map to QMX_DRIVER_ERROR, and the four socket errors share one reason.
  switch (ACode) {
    case ieAcqOff:
      return "QMX_ACQ_OFF";
    case ieNotConnected:
      return "QMX_NOT_CONNECTED";
    case ecInvChannel:
      return "QMX_INVALID_CHANNEL";
    case ecInvChanType:
      return "QMX_INVALID_CHANNEL_TYPE";
    case ecICMfull:
      return "QMX_CHANNEL_MEMORY_FULL";
    case ecInvAcqMode:
      return "QMX_INVALID_MODE";
    case ecNoSignal:
      return "QMX_NO_SIGNAL";
    case ecInvSFormat:
      return "QMX_INVALID_FORMAT";
    case ecInvAddrIP:
      return "QMX_INVALID_ADDRESS";
    case ecWSAbind:
    case ecWSAconnect:
    case ecWSArecv:
    case ecWSAsend:
      return "QMX_SOCKET_ERROR";
    case ecNoResponse:
      return "QMX_NO_RESPONSE";
    case ecThreadTmout:
      return "QMX_TIMEOUT";
    default:
      return "QMX_DRIVER_ERROR";
  }
}

// Status codes' texts when no driver object answers (it is not installed).
std::string CodeText(const DriverClient* ADriver, int ACode) {
  // If StatusText throws, the text falls back to the number, for example "status 5".
  if (ADriver != nullptr) {
    try {
      return ADriver->StatusText(ACode);
    } catch (const std::exception&) {
    }
  }
  return "status " + std::to_string(ACode);
}

// %g keeps at most six significant digits, so 12.3456789 becomes 12.3457.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Only a dotted IPv4 literal passes; host names and IPv6 addresses fail.
bool IsIpv4(const std::string& AText) {
  in_addr a{};
  return inet_pton(AF_INET, AText.c_str(), &a) == 1;
}

}  // namespace

// After construction, Unit is read and written on the worker thread; other threads see it only
// through the published View and Condition copies.
struct DeviceWorker::Unit {
  UnitSettings Settings;
  std::unique_ptr<DriverClient> Driver;
  View Now;  // published whole by PublishView
  UnitState State = UnitState::Off;
  bool Connected = false;

  // While streaming.
  bool Streaming = false;
  // Signal width per row: NValues doubles and NDi 32-bit DI words.
  std::size_t NValues = 0, NDi = 0;
  // Turns filled samples into lost frames.
  int SamplesPerFrame = 1;
  SafeArrayRef Values, Words;
  // Rows read since the last Emit, stored row by row and waiting to be encoded.
  std::vector<double> PendingValues;
  std::vector<std::uint32_t> PendingDi;
  // Number of the next row to emit; each Start resets it to 0.
  std::uint64_t NextSample = 0;
  // Set to -1 before the first read, so that the first count received marks an arrival.
  std::int64_t LastReceived = -1;
  Clock::time_point LastArrival, NextPush;
  int AlarmPeriods = 0;  // push periods ALARM still holds
  // Samples filled and a fresh overrun within the current push period; both are cleared once ALARM
  // reports them.
  std::int64_t PeriodFilled = 0;
  bool PeriodOverrun = false;

  // Clamped to at least 1 ms so that the catch-up loop in Run always advances.
  std::chrono::milliseconds Period() const {
    return std::chrono::milliseconds(std::max(1, Settings.Scan.PushPeriodMs));
  }
};

// Publishes an empty Condition and a View with the configured scan before the thread exists, so
// readers of condition_ and view_ find a value from the start. It then blocks until the thread has
// tried to create the driver.
DeviceWorker::DeviceWorker(UnitSettings ASettings, Listener& AListener)
    : listener_(AListener), unit_(std::make_unique<Unit>()) {
  unit_->Settings = std::move(ASettings);
  unit_->Now.Scan = unit_->Settings.Scan;
  condition_.Store(std::make_shared<const Condition>());
  view_.Store(std::make_shared<const View>(unit_->Now));
  std::promise<void> created;
  std::future<void> ready = created.get_future();
  // created is captured by reference. It stays alive because the constructor waits on ready, and
  // set_value is the thread's last use of it.
  thread_ = std::thread([this, &created] {
    // The driver object is created here so that it answers this thread.
    try {
      unit_->Driver = std::make_unique<DriverClient>();
      const DriverClient& d = *unit_->Driver;
      // Channel counts come from the driver, and a negative answer gives zero channels. If
      // creation throws, the view keeps no channels and the state is Fault; DoConnect later
      // refuses with QMX_NOT_INSTALLED.
      unit_->Now.Ai.resize(
          static_cast<std::size_t>(std::max<int>(0, d.Get(&IVornDriver::get_nAiChannels))));
      unit_->Now.Ctr.resize(
          static_cast<std::size_t>(std::max<int>(0, d.Get(&IVornDriver::get_nCtrChannels))));
      unit_->Now.AiValue.assign(unit_->Now.Ai.size(), 0.0);
      unit_->Now.CtrValue.assign(unit_->Now.Ctr.size(), 0.0);
      PublishView();
      Publish(UnitState::Off, "not connected");
    } catch (const std::exception& e) {
      unit_->Driver.reset();
      Publish(UnitState::Fault, e.what());
    }
    created.set_value();
    // Run starts even without a driver, so queued tasks still get answers.
    Run();
  });
  ready.wait();
}

DeviceWorker::~DeviceWorker() {
  {
    std::lock_guard lk(m_);
    // stop_ is set under the mutex so that Run's predicate cannot miss it. Run still executes
    // queued tasks before it stops and disconnects.
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void DeviceWorker::Post(std::function<void()> ATask) {
  {
    std::lock_guard lk(m_);
    tasks_.push_back(std::move(ATask));
  }
  cv_.notify_one();
}

// Runs AWork on the worker and rethrows its failure here. A UnitError keeps its reason, and any
// other std::exception becomes QMX_DRIVER_ERROR. The promise is shared with the task, so a caller
// that gives up after kCallWait leaves the task to run and fill a promise nobody reads.
void DeviceWorker::Call(std::function<void()> AWork) {
  struct Outcome {
    bool Failed = false;
    std::string Reason, Text;
  };
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> done = promise->get_future();
  Post([promise, work = std::move(AWork)] {
    Outcome o;
    try {
      work();
    } catch (const UnitError& e) {
      o = {true, e.Reason, e.what()};
    } catch (const std::exception& e) {
      o = {true, "QMX_DRIVER_ERROR", e.what()};
    }
    promise->set_value(std::move(o));
  });
  if (done.wait_for(kCallWait) != std::future_status::ready) {
    throw UnitError("QMX_BUSY",
                    "the unit has not answered within 2.5 s; the call goes on in the background "
                    "and State and Status tell its outcome");
  }
  const Outcome o = done.get();
  if (o.Failed) throw UnitError(o.Reason, o.Text);
}

void DeviceWorker::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(m_);
      const auto ready = [this] { return stop_ || !tasks_.empty(); };
      // The wait is bounded by NextPush only while streaming; when idle, the thread sleeps until a
      // task or stop arrives.
      if (unit_->Streaming) {
        cv_.wait_until(lk, unit_->NextPush, ready);
      } else {
        cv_.wait(lk, ready);
      }
      // Tasks come before both stopping and pushing, so a steady queue of tasks delays the push
      // until it is empty.
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else if (stop_) {
        break;
      }
    }
    if (task) {
      task();
      continue;
    }
    const auto now = Clock::now();
    // After a push, NextPush moves by whole periods past now, which skips missed periods instead
    // of bursting them. With a 100 ms period, NextPush at t=1000 and now at t=1250, NextPush
    // becomes t=1300.
    if (unit_->Streaming && now >= unit_->NextPush) {
      ReadAndPush(false);
      while (unit_->NextPush <= now) unit_->NextPush += unit_->Period();
    }
  }
  // Disconnect failures are ignored at shutdown; the driver is then destroyed on the thread that
  // created it.
  try {
    DoDisconnect();
  } catch (const std::exception&) {
  }
  unit_->Driver.reset();
}

// Stores a new immutable Condition for readers and notifies the listener from the worker thread.
void DeviceWorker::Publish(UnitState AState, const std::string& AStatus) {
  unit_->State = AState;
  auto c = std::make_shared<Condition>();
  c->State = AState;
  c->Status = AStatus;
  condition_.Store(c);
  listener_.OnCondition(*c);
}

void DeviceWorker::PublishView() {
  view_.Store(std::make_shared<const View>(unit_->Now));
}

void DeviceWorker::Fail(const std::string& AStatus) {
  Unit& u = *unit_;
  // Rows still pending go out through Emit before streaming ends. Failures there are swallowed so
  // that the Fault is always published.
  if (u.Streaming) {
    try {
      Emit(true);
    } catch (const std::exception&) {
    }
    u.Streaming = false;
  }
  Publish(UnitState::Fault, AStatus);
  // A lost unit is let go, so that Connect starts afresh once it answers.
  if (u.Connected && u.Driver) u.Driver->Disconnect();
  u.Connected = false;
}

// ---- commands ----------------------------------------------------------------

void DeviceWorker::Connect(bool AWait) {
  // With AWait false, the connect is only queued and a failure shows only in State and Status.
  // With AWait true, QMX_BUSY is swallowed, so a slow connect returns normally while it goes on.
  auto work = [this] { DoConnect(); };
  if (!AWait) {
    Post([this] {
      try {
        DoConnect();
      } catch (const std::exception&) {
        // State and Status already tell it.
      }
    });
    return;
  }
  try {
    Call(work);
  } catch (const UnitError& e) {
    // A connection that takes longer goes on; the state shows INIT meanwhile.
    if (e.Reason != "QMX_BUSY") throw;
  }
}

void DeviceWorker::AutoStart() {
  // Connect and start in one task, so the start sees the connection; failures of either are
  // swallowed here.
  Post([this] {
    try {
      DoConnect();
      DoStart();
    } catch (const std::exception&) {
    }
  });
}

void DeviceWorker::Fault(const std::string& AStatus) {
  // Goes through the queue like the other commands, so Fail runs on the worker.
  Call([this, AStatus] { Fail(AStatus); });
}

void DeviceWorker::Disconnect() {
  Call([this] { DoDisconnect(); });
}

void DeviceWorker::Start() {
  Call([this] { DoStart(); });
}

void DeviceWorker::Stop() {
  Call([this] {
    // Stopping a unit that is not streaming does nothing and is not an error.
    if (unit_->Streaming) DoStop(UnitState::On, "connected to " + unit_->Settings.DeviceAddress);
  });
}

void DeviceWorker::WriteDo(std::uint32_t AValue) {
  Call([this, AValue] {
    Unit& u = *unit_;
    if (!u.Connected) throw UnitError("QMX_NOT_CONNECTED", CodeText(u.Driver.get(), 5));
    const int bits = u.Now.DoBits;
    // Values beyond the port's width are refused; at 32 bits every value passes, as the shift
    // would be undefined. With 8 bits, 255 passes, while 256 gives 256>>8 = 1 and is refused.
    if (bits < 32 && (AValue >> bits) != 0) {
      throw UnitError("QMX_OUT_OF_RANGE", "do " + std::to_string(AValue) +
                                              " is beyond the port's " + std::to_string(bits) +
                                              " bits (0.." + std::to_string((1u << bits) - 1) +
                                              ")");
    }
    u.Driver->Call(&IVornDriver::WriteDo, 1, AValue);
    // Do is read back from the unit rather than copied from AValue, so the view shows what the
    // port holds.
    u.Now.Do = u.Driver->Get(&IVornDriver::ReadDo, 1);
    PublishView();
  });
}

void DeviceWorker::WriteDoBit(int ABit, bool AValue) {
  Call([this, ABit, AValue] {
    Unit& u = *unit_;
    if (!u.Connected) throw UnitError("QMX_NOT_CONNECTED", CodeText(u.Driver.get(), 5));
    if (ABit < 0 || ABit >= u.Now.DoBits) {
      throw UnitError("QMX_INVALID_CHANNEL",
                      "DO bit " + std::to_string(ABit) + " does not exist, the port has bits 0.." +
                          std::to_string(u.Now.DoBits - 1) + ": " + CodeText(u.Driver.get(), 101));
    }
    // The driver receives -1 to set the bit and 0 to clear it.
    u.Driver->Call(&IVornDriver::WriteBitDo, 1, ABit, AValue ? -1 : 0);
    u.Now.Do = u.Driver->Get(&IVornDriver::ReadDo, 1);
    PublishView();
  });
}

void DeviceWorker::WriteAo(double AVolts) {
  Call([this, AVolts] {
    Unit& u = *unit_;
    if (!u.Connected) throw UnitError("QMX_NOT_CONNECTED", CodeText(u.Driver.get(), 5));
    // Range 0 is the voltage output; its table entry is the negative full scale.
    const double full = -u.Driver->Get(&IVornDriver::get_AoRange, 0);
    // The negated test also refuses NaN. With full at 10, both 10 and -10 pass, while -10.5 fails.
    if (!(std::fabs(AVolts) <= full)) {
      throw UnitError("QMX_OUT_OF_RANGE", "ao " + Number(AVolts) +
                                              " V is outside the output's range -" + Number(full) +
                                              " .. " + Number(full) + " V");
    }
    // Range 0 is selected before each write, matching the range the limit was read from.
    u.Driver->Call(&IVornDriver::put_AoRangeIndex, 0);
    u.Driver->Call(&IVornDriver::WriteAoEx, 1, 1, AVolts);
    u.Now.Ao = AVolts;
    PublishView();
  });
}

void DeviceWorker::SetScan(const std::function<void(ScanSettings&)>& AChange) {
  // By value: a task the caller stopped waiting for (QMX_BUSY) still runs later.
  Call([this, AChange] {
    Unit& u = *unit_;
    if (u.Streaming) {
      throw UnitError("QMX_RUNNING",
                      "the scan cannot change while the device is RUNNING: Stop first");
    }
    // The change is applied to a copy, and nothing is stored unless every check passes, so a
    // refused change leaves the scan as it was.
    ScanSettings s = u.Settings.Scan;
    AChange(s);
    const DriverClient* d = u.Driver.get();
    // Channel numbers are 1-based against the counts read at construction. With no driver those
    // counts are 0, and every channel is refused.
    for (std::int16_t c : s.Ai) {
      if (c < 1 || static_cast<std::size_t>(c) > u.Now.Ai.size()) {
        throw UnitError("QMX_INVALID_CHANNEL",
                        "A/D channel " + std::to_string(c) + " does not exist (1.." +
                            std::to_string(u.Now.Ai.size()) + "): " + CodeText(d, 101));
      }
    }
    for (std::int16_t c : s.Ctr) {
      if (c < 1 || static_cast<std::size_t>(c) > u.Now.Ctr.size()) {
        throw UnitError("QMX_INVALID_CHANNEL",
                        "counter " + std::to_string(c) + " does not exist (1.." +
                            std::to_string(u.Now.Ctr.size()) + "): " + CodeText(d, 101));
      }
    }
    // For example, 15 A/D channels, 4 counters and DI make 20 entries and pass; one more channel
    // fails.
    if (s.Ai.size() + s.Ctr.size() + (s.Di ? 1 : 0) > kMaxEntries) {
      throw UnitError("QMX_CHANNEL_MEMORY_FULL", "at most " + std::to_string(kMaxEntries) +
                                                     " entries are scanned: " + CodeText(d, 103));
    }
    // Written as !(Rate > 0) so that NaN fails as well; infinity fails isfinite.
    if (!(s.Rate > 0) || !std::isfinite(s.Rate)) {
      throw UnitError("QMX_OUT_OF_RANGE", "SampleRate must be a positive number of Hz");
    }
    if (s.PushPeriodMs < 10 || s.PushPeriodMs > 10000) {
      throw UnitError("QMX_OUT_OF_RANGE", "PushPeriodMs must be 10..10000");
    }
    // The format enum can hold any number, so anything other than the three known values is
    // refused.
    if (s.Format != SampleFormat::Norm && s.Format != SampleFormat::Volts &&
        s.Format != SampleFormat::Eng) {
      throw UnitError("QMX_INVALID_FORMAT", CodeText(d, ecInvSFormat));
    }
    u.Settings.Scan = s;
    u.Now.Scan = s;
    PublishView();
  });
}

// ---- on the worker -------------------------------------------------------------

void DeviceWorker::DoConnect() {
  Unit& u = *unit_;
  // Already connected returns at once. An empty or non-IPv4 address is both published as Fault and
  // thrown.
  if (u.Connected) return;
  const std::string& host = u.Settings.DeviceAddress;
  if (host.empty()) {
    Fail("the DeviceAddress property is not set: it names the unit's IP address");
    throw UnitError("QMX_NO_ADDRESS", "the DeviceAddress property is not set");
  }
  if (!IsIpv4(host)) {
    Fail("the DeviceAddress property \"" + host + "\" is not an IPv4 address");
    throw UnitError("QMX_INVALID_ADDRESS", "DeviceAddress \"" + host + "\" is not an IPv4 address");
  }
  // Without a driver, the Fault status set at construction is thrown as the text.
  if (!u.Driver) throw UnitError("QMX_NOT_INSTALLED", Current().Status);
  Publish(UnitState::Init, "connecting to " + host);
  DriverClient& d = *u.Driver;
  try {
    d.Connect(host, u.Settings.LocalAddress);
    using I = IVornDriver;
    View& v = u.Now;
    v.Model = d.Get(&I::get_DeviceModel);
    v.Tag = d.Get(&I::get_DeviceTag);
    // strtol gives 0 for a serial that does not start with digits.
    v.Serial = static_cast<std::int32_t>(std::strtol(d.Get(&I::get_DeviceSN).c_str(), nullptr, 10));
    v.Identified = true;
    // Descriptions are read per 1-based channel number; counters have no limits, hence NaN.
    for (std::size_t i = 0; i < v.Ai.size(); ++i) {
      const auto c = static_cast<std::int16_t>(i + 1);
      v.Ai[i] = {d.Get(&I::get_AiName, c), d.Get(&I::get_AiUnit, c), d.Get(&I::get_AiLoLim, c),
                 d.Get(&I::get_AiHiLim, c)};
    }
    for (std::size_t i = 0; i < v.Ctr.size(); ++i) {
      const auto c = static_cast<std::int16_t>(i + 1);
      v.Ctr[i] = {d.Get(&I::get_CtrName, c), d.Get(&I::get_CtrUnit, c), NAN, NAN};
    }
    v.DoBits = d.Get(&I::get_nDoBits);
    v.DiBits = d.Get(&I::get_nDiBits);
    v.Do = d.Get(&I::ReadDo, 1);
  } catch (const QmxError& e) {
    Fail(e.what());
    throw UnitError(ReasonFor(e.Code), e.what());
  } catch (const EOleException& e) {
    Fail(e.what());
    throw UnitError("QMX_DRIVER_ERROR", e.what());
  }
  // Connected is set only after every description has been read; the view and the description go
  // out before ON.
  u.Connected = true;
  PublishView();
  listener_.OnDescribed(Snapshot());
  Publish(UnitState::On, "connected to " + host + ": " + u.Now.Model + " serial " +
                             std::to_string(u.Now.Serial) + " tag " + u.Now.Tag);
}

void DeviceWorker::DoStart() {
  Unit& u = *unit_;
  if (u.Streaming) return;
  if (!u.Connected) throw UnitError("QMX_NOT_CONNECTED", CodeText(u.Driver.get(), 5));
  DriverClient& d = *u.Driver;
  ScanSettings& s = u.Settings.Scan;
  tool::ScanRequest req;
  req.Ai.assign(s.Ai.begin(), s.Ai.end());
  req.Ctr.assign(s.Ctr.begin(), s.Ctr.end());
  req.Di = s.Di;
  req.Rate = s.Rate;
  req.SampleFormat = static_cast<tool::Format>(s.Format);
  try {
    const std::vector<tool::Signal> signals = tool::ProgramChannels(d, req);
    u.NDi = s.Di ? 1 : 0;
    // NValues counts the signals other than the DI word.
    u.NValues = signals.size() - u.NDi;
    if (signals.empty()) throw QmxError("cannot start", ecNoSignal, CodeText(&d, ecNoSignal));
    // s refers to the stored scan, so it keeps the rate the driver returns, and that rate is shown
    // in the status.
    s.Rate = d.AcqSetup(amIcm, s.Rate);
    u.SamplesPerFrame = d.SamplesPerFrame();
    d.StartCapture(kEndlessCapture);
    u.Now.SignalNames.clear();
    u.Now.SignalUnits.clear();
    for (const tool::Signal& sig : signals) {
      u.Now.SignalNames.push_back(sig.Name);
      u.Now.SignalUnits.push_back(sig.Unit);
    }
  } catch (const QmxError& e) {
    // The unit not answering loses it; a refused argument leaves it ON.
    if (e.Code >= 200) Fail(e.what());
    throw UnitError(ReasonFor(e.Code), e.what());
  }
  u.Now.Scan = s;
  // Each array holds kRowsPerCall rows of the signal width, with at least one column even when
  // there are no values or no DI word, so both exist for GetSamples. With 3 values, that is 196608
  // doubles.
  u.Values = SafeArrayRef(SafeArrayCreateVector(
      VT_R8, 0, static_cast<ULONG>(kRowsPerCall * std::max<std::size_t>(u.NValues, 1))));
  u.Words = SafeArrayRef(SafeArrayCreateVector(
      VT_UI4, 0, static_cast<ULONG>(kRowsPerCall * std::max<std::size_t>(u.NDi, 1))));
  // SafeArrayCreateVector returns null when it cannot allocate.
  if (!u.Values || !u.Words) throw UnitError("QMX_NO_MEMORY", "not enough memory for the arrays");
  // Counters and loss bookkeeping restart with each capture.
  u.PendingValues.clear();
  u.PendingDi.clear();
  u.NextSample = 0;
  u.Now.SamplesRead = u.Now.FramesLost = u.Now.SamplesFilled = 0;
  u.Now.Overrun = false;
  u.LastReceived = -1;
  u.LastArrival = Clock::now();
  u.AlarmPeriods = 0;
  u.PeriodFilled = 0;
  u.PeriodOverrun = false;
  // The first push comes one period after the start.
  u.NextPush = Clock::now() + u.Period();
  u.Streaming = true;
  PublishView();
  Publish(UnitState::Running, "streaming " + std::to_string(u.NValues + u.NDi) + " signals at " +
                                  Number(s.Rate) + " Hz from " + u.Settings.DeviceAddress);
}

void DeviceWorker::DoStop(UnitState AThen, const std::string& AStatus) {
  Unit& u = *unit_;
  if (!u.Streaming) return;
  try {
    // The final drain emits the remaining rows without the silence check. If it loses the unit,
    // Fail has already ended streaming.
    ReadAndPush(true);
  } catch (const std::exception&) {
  }
  if (!u.Streaming) return;  // the final read lost the unit
  // Streaming is cleared before the driver stops, so a failure there goes to Fail without a second
  // Emit.
  u.Streaming = false;
  try {
    u.Driver->Call(&IVornDriver::StopCapture);
    u.Driver->AcqSetup(amStop, 0.0);
  } catch (const std::exception& e) {
    Fail(e.what());
    return;
  }
  Publish(AThen, AStatus);
}

void DeviceWorker::DoDisconnect() {
  Unit& u = *unit_;
  // A running stream publishes ON first and OFF follows. Without a driver, OFF is not published,
  // so the Fault status stays.
  if (u.Streaming) DoStop(UnitState::On, "stopping");
  if (u.Connected && u.Driver) u.Driver->Disconnect();
  u.Connected = false;
  if (u.Driver) Publish(UnitState::Off, "not connected");
}

// Drains the ring in calls until one returns fewer than kRowsPerCall rows, adding each call's rows
// to the pending buffers. It then reads the newest value of every channel, updates the loss and
// arrival counts, emits blocks, sends the values snapshot, and checks silence and ALARM. A driver
// failure goes to Fail and ends the push.
void DeviceWorker::ReadAndPush(bool AFinal) {
  Unit& u = *unit_;
  DriverClient& d = *u.Driver;
  const auto now = Clock::now();
  std::int64_t received = 0, delivered = 0;
  try {
    for (;;) {
      const auto [status, rec, del, got] =
          d.GetSamples(static_cast<std::int16_t>(u.Settings.Scan.Format), u.Values, u.Words);
      // An overrun marks the period only the first time in a capture, since Now.Overrun stays set
      // until the next Start. ecInvSFormat is tolerated, and any other nonzero code throws through
      // d.Fail.
      if (status == teRingOverrun) {
        if (!u.Now.Overrun) u.PeriodOverrun = true;
        u.Now.Overrun = true;
      } else if (status != 0 && status != ecInvSFormat) {
        d.Fail("the connection thread failed", status);
      }
      // received and delivered are running totals, so only the last call's values are kept.
      received = rec;
      delivered = del;
      if (got > 0) {
        const auto rows = static_cast<std::size_t>(got);
        const double* v = u.Values.Data<double>();
        const std::uint32_t* w = u.Words.Data<std::uint32_t>();
        u.PendingValues.insert(u.PendingValues.end(), v, v + rows * u.NValues);
        u.PendingDi.insert(u.PendingDi.end(), w, w + rows * u.NDi);
      }
      // A full call may leave more rows behind: 65536 rows followed by 1000 rows stops after the
      // second call.
      if (got < kRowsPerCall) break;
    }
    // The newest value of every channel, scanned or remembered.
    View& v = u.Now;
    for (std::size_t i = 0; i < v.AiValue.size(); ++i) {
      v.AiValue[i] = d.Get(&IVornDriver::ReadAiEx, i + 1, 2);
    }
    for (std::size_t i = 0; i < v.CtrValue.size(); ++i) {
      v.CtrValue[i] = d.Get(&IVornDriver::ReadCtrEx, i + 1, 2);
    }
    v.Di = d.Get(&IVornDriver::ReadDi, 1);
  } catch (const std::exception& e) {
    Fail(e.what());
    return;
  }

  View& v = u.Now;
  // Delivered minus received: positions the driver filled for frames that
  // never came (the ring is drained at this point).
  const std::int64_t filled = std::max<std::int64_t>(0, delivered - received);
  // Only growth counts. A filled count of 40 after 25 adds 15 to PeriodFilled, and with 16 samples
  // per frame FramesLost becomes (40+15)/16 = 3.
  if (filled > v.SamplesFilled) {
    u.PeriodFilled += filled - v.SamplesFilled;
    v.SamplesFilled = filled;
    v.FramesLost = (filled + u.SamplesPerFrame - 1) / u.SamplesPerFrame;
  }
  // An unchanged received count keeps the old LastArrival, so silence is measured from the last
  // read that brought new data.
  if (received != u.LastReceived) {
    u.LastReceived = received;
    u.LastArrival = now;
  }
  // Emit runs before the silence check, so rows read just before a Fault still go out.
  Emit(AFinal);
  listener_.OnValues(Snapshot());

  const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - u.LastArrival);
  // The final read skips this check. With SilenceTimeoutMs at 3000 and nothing new for 3200 ms,
  // the unit goes to Fault.
  if (!AFinal && silent.count() > u.Settings.SilenceTimeoutMs) {
    Fail("the unit at " + u.Settings.DeviceAddress + " sent nothing for " +
         std::to_string(silent.count()) + " ms: status " + std::to_string(ecNoResponse) + " (" +
         CodeText(&d, ecNoResponse) + ")");
    return;
  }
  // ALARM holds for this push period and the next after a loss.
  const bool loss = u.PeriodFilled > 0 || u.PeriodOverrun;
  if (loss) {
    // A value of 2 covers this period and the next, and each further loss resets it.
    u.AlarmPeriods = 2;
    const std::string text = "ALARM: " + std::to_string(u.PeriodFilled) +
                             " samples of lost frames filled in the last push period" +
                             (u.PeriodOverrun ? ", and the ring overran" : "") + " (in all " +
                             std::to_string(v.FramesLost) + " frames lost, " +
                             std::to_string(v.SamplesFilled) + " samples filled)";
    u.PeriodFilled = 0;
    u.PeriodOverrun = false;
    Publish(UnitState::Alarm, text);
  } else if (u.AlarmPeriods > 0 && --u.AlarmPeriods == 0 && !AFinal) {
    Publish(UnitState::Running, "streaming again after losses (in all " +
                                    std::to_string(v.FramesLost) + " frames lost)");
  }
}

// Splits the pending rows into blocks of at most BlockRowLimit rows, numbered on from NextSample;
// with no values, the row count comes from the DI words. For example, 2500 rows with a limit of
// 1000 go out as 1000, 1000 and 500. SamplesRead follows NextSample, and the buffers are emptied
// even when there are no rows.
void DeviceWorker::Emit(bool /*AFinal*/) {
  Unit& u = *unit_;
  const std::size_t width = u.NValues;
  const std::size_t rows =
      width > 0 ? u.PendingValues.size() / width : (u.NDi > 0 ? u.PendingDi.size() / u.NDi : 0);
  const std::size_t limit = BlockRowLimit(u.NValues, u.NDi);
  for (std::size_t done = 0; done < rows;) {
    const std::size_t n = std::min(limit, rows - done);
    // Each block takes the matching slices of the value and DI buffers, n*NValues and n*NDi long.
    listener_.OnBlock(EncodeBlock(
        u.NextSample, n, u.NValues, u.NDi,
        std::span<const double>(u.PendingValues).subspan(done * u.NValues, n * u.NValues),
        std::span<const std::uint32_t>(u.PendingDi).subspan(done * u.NDi, n * u.NDi)));
    u.NextSample += n;
    done += n;
  }
  u.Now.SamplesRead = static_cast<std::int64_t>(u.NextSample);
  u.PendingValues.clear();
  u.PendingDi.clear();
  PublishView();
}

}  // namespace qmx::tango
