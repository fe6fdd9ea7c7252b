#pragma once
// One QMX4800 unit's worker: the thread that creates and owns the unit's
// VornDriver object and runs every call to it. A driver object answers only
// the thread that created it, and TANGO calls arrive on the ORB's threads, so
// this is where the two meet: an ORB thread posts a task and waits for its
// result (Call); between tasks, while RUNNING, the worker reads the driver
// every push period and hands what it read to its Listener. The worker never
// takes TANGO's device monitor (an ORB thread that waits on it holds that
// monitor), so the Listener must not block on it either: it queues.
//
// What ORB threads read without a task (identity, newest values, counters,
// state) the worker publishes as immutable snapshots (View, Condition).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qmx::tango {

enum class UnitState { Off, Init, On, Running, Alarm, Fault };

struct Condition {
  UnitState State = UnitState::Off;
  std::string Status;
};

enum class SampleFormat : std::int16_t { Norm = 0, Volts = 1, Eng = 2 };

struct ScanSettings {
  std::vector<std::int16_t> Ai{1};
  std::vector<std::int16_t> Ctr;
  bool Di = false;
  double Rate = 1000;  // requested; after Start, the rate in force
  SampleFormat Format = SampleFormat::Volts;
  std::int32_t PushPeriodMs = 100;
};

struct UnitSettings {
  std::string DeviceAddress, LocalAddress;
  std::int32_t SilenceTimeoutMs = 2000;
  ScanSettings Scan;
};

struct ChannelInfo {
  std::string Name, Unit;
  double Low = -10, High = 10;
};

// What the attributes read: the worker's latest word, replaced whole.
struct View {
  bool Identified = false;
  std::string Model, Tag;
  std::int32_t Serial = 0;
  std::vector<ChannelInfo> Ai, Ctr;  // from the unit's own counts
  int DoBits = 2, DiBits = 2;
  ScanSettings Scan;
  std::vector<double> AiValue, CtrValue;  // newest, engineering units
  std::uint32_t Di = 0, Do = 0;
  double Ao = 0;  // volts, as last written
  std::vector<std::string> SignalNames, SignalUnits;
  std::int64_t SamplesRead = 0, FramesLost = 0, SamplesFilled = 0;
  bool Overrun = false;
};

// A refusal of the driver or the unit, for a DevFailed: Reason is QMX_...
class UnitError : public std::runtime_error {
 public:
  UnitError(std::string AReason, const std::string& AText)
      : std::runtime_error(AText), Reason(std::move(AReason)) {}
  std::string Reason;
};

// Receives what the worker produced, on the worker's thread, in order.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void OnCondition(const Condition& ACondition) = 0;
  // The identity and channel descriptions changed (after a connection).
  virtual void OnDescribed(std::shared_ptr<const View> AView) = 0;
  // One encoded block (SampleBlock.h).
  virtual void OnBlock(std::vector<std::uint8_t> ABlock) = 0;
  // The newest channel values of this push period.
  virtual void OnValues(std::shared_ptr<const View> AView) = 0;
};

class DeviceWorker {
 public:
  // How long an ORB thread waits for a task before answering QMX_BUSY (or,
  // for Connect, before leaving the connection to go on in the background):
  // below TANGO's default client timeout of 3 s.
  static constexpr std::chrono::milliseconds kCallWait{2500};

  DeviceWorker(UnitSettings ASettings, Listener& AListener);
  // Stops streaming, disconnects and joins the thread.
  ~DeviceWorker();
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  std::shared_ptr<const View> Snapshot() const { return view_.Load(); }
  Condition Current() const { return *condition_.Load(); }

  // Commands; each runs on the worker and throws UnitError.
  void Connect(bool AWait);
  void Disconnect();
  void Start();
  void Stop();
  void WriteDo(std::uint32_t AValue);
  void WriteDoBit(int ABit, bool AValue);
  void WriteAo(double AVolts);
  void SetScan(const std::function<void(ScanSettings&)>& AChange);
  // Connects and starts, in the background (AutoStart).
  void AutoStart();
  // Lets the unit go and reports FAULT with this status (a refused
  // configuration).
  void Fault(const std::string& AStatus);

 private:
  struct Unit;  // the driver object and everything only the worker touches

  // Runs AWork on the worker and waits for it (kCallWait at most); a
  // UnitError it throws is thrown again here. The outcome crosses threads as
  // plain values, not as an exception object.
  void Call(std::function<void()> AWork);
  void Post(std::function<void()> ATask);
  void Run();
  void Publish(UnitState AState, const std::string& AStatus);
  void PublishView();

  void DoConnect();
  void DoStart();
  void DoStop(UnitState AThen, const std::string& AStatus);
  void DoDisconnect();
  void Fail(const std::string& AStatus);
  void ReadAndPush(bool AFinal);
  void Emit(bool AFinal);

  Listener& listener_;
  std::unique_ptr<Unit> unit_;
  // Published for ORB threads: replaced whole by the worker, read by anyone.
  // The lock is held only to copy the pointer.
  template <class T>
  class Published {
   public:
    std::shared_ptr<const T> Load() const {
      std::lock_guard lk(m_);
      return p_;
    }
    void Store(std::shared_ptr<const T> APtr) {
      std::lock_guard lk(m_);
      p_.swap(APtr);
    }

   private:
    mutable std::mutex m_;
    std::shared_ptr<const T> p_;
  };
  Published<View> view_;
  Published<Condition> condition_;

  // The task queue: the one place ORB threads and the worker meet.
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qmx::tango
