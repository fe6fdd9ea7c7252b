/*
 * Exposes one QMX4800 unit as a TANGO device server. Attribute reads copy values out of the
 * worker's newest View snapshot, while commands and attribute writes call into the DeviceWorker;
 * Guarded turns each refusal into a DevFailed. The worker reports through the Listener methods
 * (OnCondition, OnDescribed, OnBlock, OnValues), which only queue closures. A separate pusher
 * thread runs each queued closure under the device monitor, so it can set state and push TANGO
 * events there. init_device starts the pusher before it creates the worker. delete_device destroys
 * the worker before it stops the pusher, so no closure is queued after the pusher has drained and
 * exited.
 */
#include "tango/QMX4800.h"

#include <omnithread.h>

#include <cmath>
#include <cstring>

#include "tango/SampleBlock.h"

namespace qmx::tango {
namespace {

// Default change thresholds of the channel attributes (TANGO attribute
// properties; a client or Jive may set others): a change event when an analog
// value moves by 1 mV (or 0.001 engineering unit), a counter or a port word by
// 1; an archive event on a move ten times larger, and every 10 s regardless.
constexpr const char* kAnalogAbsChange = "0.001";
// The archive thresholds are ten times the change thresholds. Word attributes (counters, di, do)
// use the same value of 1 for both.
constexpr const char* kAnalogArchiveChange = "0.01";
constexpr const char* kWordAbsChange = "1";
constexpr const char* kArchivePeriodMs = "10000";

// The position of each label equals the SampleFormat value: norm is 0, volts is 1 and eng is 2.
// ReadProperties and the DEV_ENUM SampleFormat attribute both rely on this order.
const std::vector<std::string> kFormatLabels = {"norm", "volts", "eng"};

QMX4800& Dev(Tango::DeviceImpl* d) {
  return *dynamic_cast<QMX4800*>(d);
}

// A refusal of the worker as TANGO's DevFailed, with the QMX_ reason.
template <class F>
void Guarded(const char* AOrigin, F&& AWork) {
  // UnitError derives from std::runtime_error, so it must be caught before std::exception, or its
  // QMX_ reason would be lost. A DevFailed, such as the QMX_NOT_INITIALISED one from Worker(),
  // passes through unchanged; any other standard exception becomes QMX_DRIVER_ERROR.
  try {
    AWork();
  } catch (const UnitError& e) {
    Tango::Except::throw_exception(e.Reason, e.what(), AOrigin);
  } catch (const Tango::DevFailed&) {
    throw;
  } catch (const std::exception& e) {
    Tango::Except::throw_exception("QMX_DRIVER_ERROR", e.what(), AOrigin);
  }
}

// Scalars are copied by TANGO inside set_value; the copy kept here only has
// to live through the call.
template <class T>
void Put(Tango::Attribute& a, T v) {
  // There is one buffer per value type per calling thread, so concurrent reads on different ORB
  // threads never share it.
  thread_local T keep;
  keep = v;
  a.set_value(&keep);
}

// Holds the TANGO device monitor for the lifetime of the object. It is released in the destructor
// even when the guarded code throws.
class MonitorHold {
 public:
  explicit MonitorHold(Tango::TangoMonitor& AMonitor) : m_(AMonitor) { m_.get_monitor(); }
  ~MonitorHold() { m_.rel_monitor(); }
  MonitorHold(const MonitorHold&) = delete;
  MonitorHold& operator=(const MonitorHold&) = delete;

 private:
  Tango::TangoMonitor& m_;
};

using Reader = std::function<void(QMX4800&, Tango::Attribute&)>;
using Writer = std::function<void(QMX4800&, Tango::WAttribute&)>;

// Builds an attribute from two callables, so that each attribute in attribute_factory is one
// expression. An empty Writer is passed for read-only attributes.
template <class Base>
class FnAttr : public Base {
 public:
  template <class... Args>
  FnAttr(Reader ARead, Writer AWrite, bool AWriteNeedsUnit, Args&&... AArgs)
      : Base(std::forward<Args>(AArgs)...),
        read_(std::move(ARead)),
        write_(std::move(AWrite)),
        writeNeedsUnit_(AWriteNeedsUnit) {}
  void read(Tango::DeviceImpl* d, Tango::Attribute& a) override {
    Guarded("QMX4800::read", [&] { read_(Dev(d), a); });
  }
  void write(Tango::DeviceImpl* d, Tango::WAttribute& a) override {
    Guarded("QMX4800::write", [&] { write_(Dev(d), a); });
  }
  // Reads are always allowed. A write is gated by the unit's state only when writeNeedsUnit_ is
  // set; otherwise the worker's own checks accept or refuse the value.
  bool is_allowed(Tango::DeviceImpl* d, Tango::AttReqType t) override {
    if (t != Tango::WRITE_REQ || !writeNeedsUnit_) return true;
    const UnitState s = Dev(d).Worker().Current().State;
    return s == UnitState::On || s == UnitState::Running || s == UnitState::Alarm;
  }

 private:
  Reader read_;
  Writer write_;
  bool writeNeedsUnit_;
};

using ScalarAttr = FnAttr<Tango::Attr>;
using VectorAttr = FnAttr<Tango::SpectrumAttr>;

using Exec = std::function<void(QMX4800&, const CORBA::Any&, Tango::Command&)>;

// A command whose body is a callable and whose output is always DEV_VOID. allowed_ lists the unit
// states in which TANGO lets the command run.
class FnCommand : public Tango::Command {
 public:
  FnCommand(const char* AName, Tango::CmdArgType AIn, const char* AInDesc,
            std::vector<UnitState> AAllowed, Exec AExec)
      : Tango::Command(AName, AIn, Tango::DEV_VOID, AInDesc, ""),
        allowed_(std::move(AAllowed)),
        exec_(std::move(AExec)) {}
  CORBA::Any* execute(Tango::DeviceImpl* d, const CORBA::Any& in) override {
    Guarded(get_name().c_str(), [&] { exec_(Dev(d), in, *this); });
    // With no argument, insert() gives the empty reply that a DEV_VOID output needs.
    return insert();
  }
  bool is_allowed(Tango::DeviceImpl* d, const CORBA::Any&) override {
    // An empty list means the command is allowed in every state; Disconnect is registered this
    // way.
    if (allowed_.empty()) return true;
    const UnitState s = Dev(d).Worker().Current().State;
    return std::find(allowed_.begin(), allowed_.end(), s) != allowed_.end();
  }

 private:
  std::vector<UnitState> allowed_;
  Exec exec_;
};

// keep is a device member, so the buffer handed to set_value stays valid after this function
// returns. It is refilled on each read.
void SetShorts(QMX4800& d, Tango::Attribute& a, std::vector<Tango::DevShort>& keep,
               const std::vector<std::int16_t>& values) {
  keep.assign(values.begin(), values.end());
  a.set_value(keep.data(), static_cast<long>(keep.size()));
  (void)d;
}

std::vector<std::int16_t> WrittenShorts(Tango::WAttribute& a) {
  const Tango::DevShort* p = nullptr;
  a.get_write_value(p);
  const long n = a.get_write_value_length();
  // A negative length is clamped to zero and gives an empty list, not a bad range.
  return std::vector<std::int16_t>(p, p + std::max(0L, n));
}

// keep is refilled first, then ptrs is rebuilt to point into keep's strings. Both belong to the
// device, so the char pointers TANGO receives stay valid after the call.
void SetStrings(Tango::Attribute& a, std::vector<std::string>& keep,
                std::vector<Tango::DevString>& ptrs, const std::vector<std::string>& values) {
  keep = values;
  ptrs.clear();
  for (std::string& s : keep) ptrs.push_back(s.data());
  a.set_value(ptrs.data(), static_cast<long>(ptrs.size()));
}

// Sets the attribute's description, and its unit only when one is given, as default properties.
template <class A>
A* Described(A* a, const char* ADescription, const char* AUnit = nullptr) {
  Tango::UserDefaultAttrProp p;
  p.set_description(ADescription);
  if (AUnit != nullptr) p.set_unit(AUnit);
  a->set_default_properties(p);
  return a;
}

// A channel attribute: change and archive events pushed by the server, which
// TANGO filters by the thresholds.
template <class A>
A* WithEvents(A* a, const char* AAbsChange, const char* AArchiveChange) {
  Tango::UserDefaultAttrProp p;
  p.set_event_abs_change(AAbsChange);
  p.set_archive_event_abs_change(AArchiveChange);
  p.set_archive_event_period(kArchivePeriodMs);
  a->set_default_properties(p);
  // The second true asks TANGO to check the thresholds above before it sends a pushed event.
  a->set_change_event(true, true);
  a->set_archive_event(true, true);
  return a;
}

}  // namespace

// ---- the device ---------------------------------------------------------------

QMX4800::QMX4800(Tango::DeviceClass* AClass, std::string& AName)
    : Tango::Device_5Impl(AClass, AName) {
  // The constructor and destructor reuse the same setup and teardown that TANGO's Init command
  // runs.
  init_device();
}

QMX4800::~QMX4800() {
  delete_device();
}

Tango::DevState QMX4800::StateOf(UnitState AState) {
  switch (AState) {
    case UnitState::Off:
      return Tango::OFF;
    case UnitState::Init:
      return Tango::INIT;
    case UnitState::On:
      return Tango::ON;
    case UnitState::Running:
      return Tango::RUNNING;
    case UnitState::Alarm:
      return Tango::ALARM;
    case UnitState::Fault:
      return Tango::FAULT;
  }
  // This is reached only for a value outside the six enumerators.
  return Tango::UNKNOWN;
}

DeviceWorker& QMX4800::Worker() {
  // worker_ is empty between delete_device and the end of init_device's worker creation, for
  // example during an Init. Commands and writes then fail with QMX_NOT_INITIALISED instead of
  // dereferencing null.
  if (!worker_) {
    Tango::Except::throw_exception("QMX_NOT_INITIALISED", "the device is being initialised",
                                   "QMX4800");
  }
  return *worker_;
}

void QMX4800::ReadProperties(UnitSettings& ASettings, bool& AAutoStart) {
  Tango::DbData data;
  // The position of each name is the data[] index read below, so the two lists must be changed
  // together.
  const char* names[] = {"DeviceAddress", "LocalAddress",    "AiChannels",   "CtrChannels",
                         "DiEnabled",     "SampleRate",      "SampleFormat", "PushPeriodMs",
                         "AutoStart",     "SilenceTimeoutMs"};
  for (const char* n : names) data.push_back(Tango::DbDatum(n));
  // Without a database every datum stays empty, and every setting keeps its default from
  // UnitSettings and ScanSettings.
  if (Tango::Util::instance()->_UseDb) get_db_device()->get_property(data);
  ScanSettings& s = ASettings.Scan;
  if (!data[0].is_empty()) data[0] >> ASettings.DeviceAddress;
  if (!data[1].is_empty()) data[1] >> ASettings.LocalAddress;
  if (!data[2].is_empty()) {
    std::vector<short> v;
    data[2] >> v;
    s.Ai.assign(v.begin(), v.end());
  }
  if (!data[3].is_empty()) {
    std::vector<short> v;
    data[3] >> v;
    s.Ctr.assign(v.begin(), v.end());
  }
  if (!data[4].is_empty()) data[4] >> s.Di;
  if (!data[5].is_empty()) data[5] >> s.Rate;
  if (!data[6].is_empty()) {
    std::string f;
    data[6] >> f;
    // Labels are matched exactly. For example, "eng" is found at index 2 and becomes
    // SampleFormat::Eng.
    const auto it = std::find(kFormatLabels.begin(), kFormatLabels.end(), f);
    // An unknown text is left to the scan check, which names it.
    s.Format = it == kFormatLabels.end() ? static_cast<SampleFormat>(-1)
                                         : static_cast<SampleFormat>(it - kFormatLabels.begin());
  }
  if (!data[7].is_empty()) data[7] >> s.PushPeriodMs;
  if (!data[8].is_empty()) data[8] >> AAutoStart;
  if (!data[9].is_empty()) data[9] >> ASettings.SilenceTimeoutMs;
}

void QMX4800::init_device() {
  UnitSettings settings;
  bool autoStart = false;
  ReadProperties(settings, autoStart);
  // The worker starts with the default scan. The scan taken from the properties is applied
  // afterwards through SetScan, so it passes the same checks as a write.
  const ScanSettings wanted = settings.Scan;
  settings.Scan = ScanSettings{};
  // State and Samples events are pushed by this code without TANGO checking a change criterion, so
  // every push reaches subscribers.
  set_change_event("State", true, false);
  set_change_event("Samples", true, false);
  LastBlock.encoded_format = CORBA::string_dup(kBlockFormat);
  LastBlock.encoded_data.length(0);
  // The pusher must be running before the worker exists, because the worker's Listener calls (on
  // this object) queue work for the pusher.
  StartPusher();
  worker_ = std::make_unique<DeviceWorker>(settings, *this);
  // Adds one ai and one ctr attribute per channel in the snapshot taken right after construction.
  AddChannelAttributes(*worker_->Snapshot());
  // The properties' scan passes the same checks as a written attribute; a
  // refused one leaves the device in FAULT with the reason in Status.
  bool scanOk = true;
  try {
    worker_->SetScan([wanted](ScanSettings& s) { s = wanted; });
  } catch (const UnitError& e) {
    // A refused scan suppresses both the empty-address Connect and AutoStart, so the device stays
    // in FAULT with the reason.
    scanOk = false;
    try {
      worker_->Fault(std::string("the scan properties are refused: ") + e.what());
    } catch (const UnitError&) {
      // Busy: the fault is reported once the worker gets to it.
    }
  }
  if (scanOk && settings.DeviceAddress.empty()) {
    // Nothing is sent: the Connect that follows only reports it.
    worker_->Connect(false);
  } else if (scanOk && autoStart) {
    worker_->AutoStart();
  }
}

void QMX4800::delete_device() {
  // The worker goes first; its destructor joins its thread, so no Listener call can queue work
  // after this line. The pusher then drains what is left.
  worker_.reset();
  StopPusher();
  // Only the per-channel attributes added in AddChannelAttributes are removed. The next
  // init_device adds them again from a fresh snapshot.
  for (const std::string& n : channelAttributes_) {
    try {
      std::string name = n;
      remove_attribute(name, false, false);
    } catch (const Tango::DevFailed&) {
    }
  }
  channelAttributes_.clear();
}

Tango::DevState QMX4800::dev_state() {
  // The device has no worker during an Init, so TANGO is told UNKNOWN instead of being given a
  // stale state.
  if (!worker_) return Tango::UNKNOWN;
  const Condition c = worker_->Current();
  set_state(StateOf(c.State));
  return get_state();
}

Tango::ConstDevString QMX4800::dev_status() {
  // status_ is a member, so the char pointer returned below outlives this call.
  status_ = worker_ ? worker_->Current().Status : std::string("initialising");
  set_status(status_);
  return status_.c_str();
}

void QMX4800::AddChannelAttributes(const View& AView) {
  auto add = [this](Tango::Attr* a) {
    // The name is recorded before the attribute is handed to TANGO, so delete_device can remove it
    // later by name.
    channelAttributes_.push_back(a->get_name());
    add_attribute(a);
  };
  for (std::size_t i = 0; i < AView.Ai.size(); ++i) {
    const std::string name = "ai" + std::to_string(i + 1);
    auto* a = new ScalarAttr(
        [i](QMX4800& d, Tango::Attribute& at) {
          // The index is checked against the newest values, because the snapshot's value list can
          // be shorter than the attribute list. A missing value reads as 0.
          const auto v = d.Snapshot();
          Put<Tango::DevDouble>(at, i < v->AiValue.size() ? v->AiValue[i] : 0.0);
        },
        {}, false, name.c_str(), Tango::DEV_DOUBLE, Tango::READ);
    add(WithEvents(a, kAnalogAbsChange, kAnalogArchiveChange));
  }
  for (std::size_t i = 0; i < AView.Ctr.size(); ++i) {
    const std::string name = "ctr" + std::to_string(i + 1);
    auto* a = new ScalarAttr(
        [i](QMX4800& d, Tango::Attribute& at) {
          const auto v = d.Snapshot();
          Put<Tango::DevDouble>(at, i < v->CtrValue.size() ? v->CtrValue[i] : 0.0);
        },
        {}, false, name.c_str(), Tango::DEV_DOUBLE, Tango::READ);
    add(WithEvents(a, kWordAbsChange, kWordAbsChange));
  }
}

// Labels, units and limits from the unit's own channel descriptions.
void QMX4800::Describe(const View& AView) {
  // The unit's own channel descriptions override the defaults. An empty name keeps the existing
  // label, but the unit is always replaced. Limits are set only when both are finite and Low <
  // High: -10..10 is applied, while 5..5 or a NaN bound leaves the previous limits.
  auto describe = [this](const std::string& name, const ChannelInfo& c) {
    try {
      Tango::Attribute& a = get_device_attr()->get_attr_by_name(name.c_str());
      Tango::MultiAttrProp<Tango::DevDouble> p;
      a.get_properties(p);
      if (!c.Name.empty()) p.label = c.Name;
      p.unit = c.Unit;
      if (std::isfinite(c.Low) && std::isfinite(c.High) && c.Low < c.High) {
        p.min_value = c.Low;
        p.max_value = c.High;
      }
      a.set_properties(p);
    } catch (const Tango::DevFailed&) {
      // A description the unit sends that TANGO refuses leaves the default.
    }
  };
  for (std::size_t i = 0; i < AView.Ai.size(); ++i)
    describe("ai" + std::to_string(i + 1), AView.Ai[i]);
  for (std::size_t i = 0; i < AView.Ctr.size(); ++i)
    describe("ctr" + std::to_string(i + 1), AView.Ctr[i]);
}

void QMX4800::PushValues(const View& AView) {
  // value is taken by copy, so the pointer given to TANGO refers to this lambda's own local for
  // both pushes.
  auto push = [this](const char* name, auto value) {
    push_change_event(name, &value);
    push_archive_event(name, &value);
  };
  for (std::size_t i = 0; i < AView.AiValue.size(); ++i) {
    Tango::DevDouble v = AView.AiValue[i];
    push(("ai" + std::to_string(i + 1)).c_str(), v);
  }
  for (std::size_t i = 0; i < AView.CtrValue.size(); ++i) {
    Tango::DevDouble v = AView.CtrValue[i];
    push(("ctr" + std::to_string(i + 1)).c_str(), v);
  }
  // The port words and the analog output are pushed every period like the channels, and TANGO
  // drops those below the thresholds.
  push("di", Tango::DevULong{AView.Di});
  push("do", Tango::DevULong{AView.Do});
  push("ao", Tango::DevDouble{AView.Ao});
}

// ---- the pusher ----------------------------------------------------------------

void QMX4800::StartPusher() {
  stopPusher_ = false;
  pusher_ = std::thread([this] { RunPusher(); });
}

void QMX4800::StopPusher() {
  // Does nothing if the pusher was never started or has already been joined.
  if (!pusher_.joinable()) return;
  {
    std::lock_guard lk(m_);
    stopPusher_ = true;
  }
  cv_.notify_one();
  // The pusher may be waiting for the device monitor that this thread holds
  // (Init runs under it): let go of it while the pusher finishes.
  Tango::TangoMonitor& mon = get_dev_monitor();
  long held = 0;
  // The monitor is re-entrant. Example: if this thread holds it with a count of 2, it is released
  // twice, the join waits, and it is taken twice again, leaving the caller's hold as it was.
  if (mon.get_locking_thread_id() == omni_thread::self()->id()) {
    held = mon.get_locking_ctr();
    for (long i = 0; i < held; ++i) mon.rel_monitor();
  }
  pusher_.join();
  for (long i = 0; i < held; ++i) mon.get_monitor();
}

void QMX4800::Queue(std::function<void()> AEvent) {
  {
    std::lock_guard lk(m_);
    events_.push_back(std::move(AEvent));
  }
  cv_.notify_one();
}

void QMX4800::RunPusher() {
  // TANGO's monitor knows omniORB threads only.
  omni_thread::ensure_self self;
  for (;;) {
    std::function<void()> event;
    {
      std::unique_lock lk(m_);
      // The pusher exits only when stopped and the queue is empty, so events queued before
      // StopPusher are still delivered.
      cv_.wait(lk, [this] { return stopPusher_ || !events_.empty(); });
      if (events_.empty()) return;
      event = std::move(events_.front());
      events_.pop_front();
    }
    try {
      // The device's monitor: the server keeps TANGO's default serialisation
      // by device.
      MonitorHold hold(get_dev_monitor());
      event();
    } catch (const Tango::DevFailed& e) {
      // Pushes go on; the next one may succeed (a subscriber that left, a
      // monitor taken too long by a command).
      Tango::Except::print_exception(e);
    } catch (const std::exception&) {
    }
  }
}

void QMX4800::OnCondition(const Condition& ACondition) {
  // The condition is copied into the closure, because the worker's reference does not outlive this
  // call.
  Queue([this, c = ACondition] {
    Tango::DevState s = StateOf(c.State);
    set_state(s);
    status_ = c.Status;
    set_status(status_);
    push_change_event("State", &s);
  });
}

void QMX4800::OnDescribed(std::shared_ptr<const View> AView) {
  Queue([this, v = std::move(AView)] { Describe(*v); });
}

void QMX4800::OnBlock(std::vector<std::uint8_t> ABlock) {
  Queue([this, b = std::move(ABlock)] {
    // LastBlock is replaced under the device monitor, so a Samples read sees either the old block
    // or the new one, never half of each.
    LastBlock.encoded_format = CORBA::string_dup(kBlockFormat);
    LastBlock.encoded_data.length(static_cast<CORBA::ULong>(b.size()));
    std::memcpy(LastBlock.encoded_data.get_buffer(), b.data(), b.size());
    push_change_event("Samples", &LastBlock);
  });
}

void QMX4800::OnValues(std::shared_ptr<const View> AView) {
  Queue([this, v = std::move(AView)] { PushValues(*v); });
}

// ---- the class -----------------------------------------------------------------

QMX4800Class* QMX4800Class::instance_ = nullptr;

QMX4800Class::QMX4800Class(std::string& AName) : Tango::DeviceClass(AName) {}

// Creates the class object on the first call. Later calls return the same object and ignore the
// name.
QMX4800Class* QMX4800Class::init(const char* AName) {
  if (instance_ == nullptr) {
    std::string className(AName);
    instance_ = new QMX4800Class(className);
  }
  return instance_;
}

void QMX4800Class::device_factory(const Tango::DevVarStringArray* ANames) {
  for (CORBA::ULong i = 0; i < ANames->length(); ++i) {
    std::string device((*ANames)[i].in());
    device_list.push_back(new QMX4800(this, device));
  }
  for (CORBA::ULong i = 0; i < ANames->length(); ++i) {
    // Only the devices appended by this call are exported. Example: with 2 devices already listed
    // and 3 names, the size is 5 and indexes 2, 3 and 4 are exported.
    Tango::DeviceImpl* d = device_list[device_list.size() - ANames->length() + i];
    // With a database (not a file), the exported name comes from it; otherwise it is given
    // explicitly.
    if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
      export_device(d);
    } else {
      export_device(d, d->get_name().c_str());
    }
  }
}

void QMX4800Class::command_factory() {
  using S = UnitState;
  // Connect waits for its task (true), unlike the empty-address Connect in init_device.
  command_list.push_back(new FnCommand(
      "Connect", Tango::DEV_VOID, "", {S::Off, S::Fault, S::On},
      [](QMX4800& d, const CORBA::Any&, Tango::Command&) { d.Worker().Connect(true); }));
  command_list.push_back(new FnCommand(
      "Disconnect", Tango::DEV_VOID, "", {},
      [](QMX4800& d, const CORBA::Any&, Tango::Command&) { d.Worker().Disconnect(); }));
  command_list.push_back(
      new FnCommand("Start", Tango::DEV_VOID, "", {S::On},
                    [](QMX4800& d, const CORBA::Any&, Tango::Command&) { d.Worker().Start(); }));
  command_list.push_back(
      new FnCommand("Stop", Tango::DEV_VOID, "", {S::Running, S::Alarm},
                    [](QMX4800& d, const CORBA::Any&, Tango::Command&) { d.Worker().Stop(); }));
  command_list.push_back(new FnCommand("WriteDo", Tango::DEV_ULONG, "the DO port's new image",
                                       {S::On, S::Running, S::Alarm},
                                       [](QMX4800& d, const CORBA::Any& in, Tango::Command& c) {
                                         Tango::DevULong v = 0;
                                         c.extract(in, v);
                                         d.Worker().WriteDo(v);
                                       }));
  command_list.push_back(new FnCommand(
      "WriteDoBit", Tango::DEVVAR_SHORTARRAY, "[bit, value]", {S::On, S::Running, S::Alarm},
      [](QMX4800& d, const CORBA::Any& in, Tango::Command& c) {
        const Tango::DevVarShortArray* v = nullptr;
        c.extract(in, v);
        // Any count other than exactly two numbers is refused before the worker is called. A
        // nonzero second number sets the bit.
        if (v == nullptr || v->length() != 2) {
          throw UnitError("QMX_INVALID_ARGUMENT", "WriteDoBit takes two numbers: [bit, value]");
        }
        d.Worker().WriteDoBit((*v)[0], (*v)[1] != 0);
      }));
  command_list.push_back(new FnCommand("WriteAo", Tango::DEV_DOUBLE, "volts",
                                       {S::On, S::Running, S::Alarm},
                                       [](QMX4800& d, const CORBA::Any& in, Tango::Command& c) {
                                         Tango::DevDouble v = 0;
                                         c.extract(in, v);
                                         d.Worker().WriteAo(v);
                                       }));
}

void QMX4800Class::attribute_factory(std::vector<Tango::Attr*>& AList) {
  using T = Tango::Attribute;
  using W = Tango::WAttribute;
  // Every reader takes its own snapshot. Two fields read in one call may therefore come from
  // different snapshots, but each field is whole.
  auto snap = [](QMX4800& d) { return d.Snapshot(); };

  AList.push_back(Described(new ScalarAttr(
                                [snap](QMX4800& d, T& a) {
                                  // The text and the pointer to it are device members, so the
                                  // DevString handed to TANGO stays valid after the reader
                                  // returns.
                                  d.ModelText = snap(d)->Model;
                                  d.ModelPtr = d.ModelText.data();
                                  a.set_value(&d.ModelPtr);
                                },
                                {}, false, "Model", Tango::DEV_STRING, Tango::READ),
                            "the unit's model, as it reports it"));
  AList.push_back(Described(
      new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevLong>(a, snap(d)->Serial); }, {},
                     false, "SerialNumber", Tango::DEV_LONG, Tango::READ),
      "the unit's serial number"));
  AList.push_back(Described(new ScalarAttr(
                                [snap](QMX4800& d, T& a) {
                                  d.TagText = snap(d)->Tag;
                                  d.TagPtr = d.TagText.data();
                                  a.set_value(&d.TagPtr);
                                },
                                {}, false, "Tag", Tango::DEV_STRING, Tango::READ),
                            "the unit's tag"));

  AList.push_back(Described(
      new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevDouble>(a, snap(d)->Scan.Rate); },
                     [](QMX4800& d, W& a) {
                       Tango::DevDouble v = 0;
                       a.get_write_value(v);
                       // writeNeedsUnit is false for the scan attributes, so they can be written
                       // in any state. SetScan's checks decide whether a value is accepted.
                       d.Worker().SetScan([v](ScanSettings& s) { s.Rate = v; });
                     },
                     false, "SampleRate", Tango::DEV_DOUBLE, Tango::READ_WRITE),
      "samples per second; after Start, the rate in force (the device's table)", "Hz"));
  AList.push_back(Described(
      new VectorAttr([snap](QMX4800& d, T& a) { SetShorts(d, a, d.AiList, snap(d)->Scan.Ai); },
                     [](QMX4800& d, W& a) {
                       const auto v = WrittenShorts(a);
                       d.Worker().SetScan([v](ScanSettings& s) { s.Ai = v; });
                     },
                     false, "AiChannels", Tango::DEV_SHORT, Tango::READ_WRITE, 20L),
      "A/D channels scanned, 1..16, in row order"));
  AList.push_back(Described(
      new VectorAttr([snap](QMX4800& d, T& a) { SetShorts(d, a, d.CtrList, snap(d)->Scan.Ctr); },
                     [](QMX4800& d, W& a) {
                       const auto v = WrittenShorts(a);
                       d.Worker().SetScan([v](ScanSettings& s) { s.Ctr = v; });
                     },
                     false, "CtrChannels", Tango::DEV_SHORT, Tango::READ_WRITE, 20L),
      "counters scanned, 1..2, after the A/D channels"));
  AList.push_back(Described(
      new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevBoolean>(a, snap(d)->Scan.Di); },
                     [](QMX4800& d, W& a) {
                       Tango::DevBoolean v = false;
                       a.get_write_value(v);
                       d.Worker().SetScan([v](ScanSettings& s) { s.Di = v; });
                     },
                     false, "DiEnabled", Tango::DEV_BOOLEAN, Tango::READ_WRITE),
      "whether the DI port is scanned (one word per row)"));
  {
    auto* a = new ScalarAttr(
        [snap](QMX4800& d, T& at) {
          Put<Tango::DevShort>(at, static_cast<Tango::DevShort>(snap(d)->Scan.Format));
        },
        [](QMX4800& d, W& at) {
          Tango::DevShort v = 0;
          at.get_write_value(v);
          // A short that is not one of the labels is passed on as it is, and SetScan's check is
          // left to judge it.
          d.Worker().SetScan([v](ScanSettings& s) { s.Format = static_cast<SampleFormat>(v); });
        },
        false, "SampleFormat", Tango::DEV_ENUM, Tango::READ_WRITE);
    Tango::UserDefaultAttrProp p;
    p.set_description("values of Samples: norm, volts (or counts), eng");
    std::vector<std::string> labels = kFormatLabels;
    p.set_enum_labels(labels);
    a->set_default_properties(p);
    AList.push_back(a);
  }
  AList.push_back(Described(
      new ScalarAttr(
          [snap](QMX4800& d, T& a) { Put<Tango::DevLong>(a, snap(d)->Scan.PushPeriodMs); },
          [](QMX4800& d, W& a) {
            Tango::DevLong v = 0;
            a.get_write_value(v);
            d.Worker().SetScan([v](ScanSettings& s) { s.PushPeriodMs = v; });
          },
          false, "PushPeriodMs", Tango::DEV_LONG, Tango::READ_WRITE),
      "period of the Samples and channel events while RUNNING", "ms"));

  {
    // Returns the block the pusher last stored, or the empty block set up in init_device if
    // nothing has been pushed yet.
    auto* a = new ScalarAttr([](QMX4800& d, T& at) { at.set_value(&d.LastBlock); }, {}, false,
                             "Samples", Tango::DEV_ENCODED, Tango::READ);
    Described(
        a,
        "rows read since the last push, format qmx4800.block.1 (see the README); a read gives "
        "the last block pushed");
    // Samples has no archive event and no TANGO-side filter: each block pushed from OnBlock is
    // sent.
    a->set_change_event(true, false);
    AList.push_back(a);
  }
  AList.push_back(Described(
      new VectorAttr(
          [snap](QMX4800& d, T& a) { SetStrings(a, d.Names, d.NamePtrs, snap(d)->SignalNames); },
          {}, false, "SignalNames", Tango::DEV_STRING, Tango::READ, 20L),
      "the signals of a Samples row, in row order"));
  AList.push_back(Described(
      new VectorAttr(
          [snap](QMX4800& d, T& a) { SetStrings(a, d.Units, d.UnitPtrs, snap(d)->SignalUnits); },
          {}, false, "SignalUnits", Tango::DEV_STRING, Tango::READ, 20L),
      "the units of a Samples row's signals, in row order"));
  AList.push_back(Described(
      new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevLong64>(a, snap(d)->SamplesRead); },
                     {}, false, "SamplesRead", Tango::DEV_LONG64, Tango::READ),
      "rows read and pushed since Start"));
  AList.push_back(Described(
      new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevLong64>(a, snap(d)->FramesLost); },
                     {}, false, "FramesLost", Tango::DEV_LONG64, Tango::READ),
      "frames that never came since Start (their samples were filled)"));
  AList.push_back(Described(
      new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevLong64>(a, snap(d)->SamplesFilled); },
                     {}, false, "SamplesFilled", Tango::DEV_LONG64, Tango::READ),
      "samples the driver filled for lost frames since Start"));
  AList.push_back(Described(
      new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevBoolean>(a, snap(d)->Overrun); }, {},
                     false, "Overrun", Tango::DEV_BOOLEAN, Tango::READ),
      "whether the driver's ring overran since Start"));

  AList.push_back(
      WithEvents(new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevULong>(a, snap(d)->Di); },
                                {}, false, "di", Tango::DEV_ULONG, Tango::READ),
                 kWordAbsChange, kWordAbsChange));
  AList.push_back(
      WithEvents(new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevULong>(a, snap(d)->Do); },
                                [](QMX4800& d, W& a) {
                                  // do and ao pass true for writeNeedsUnit, so TANGO allows a
                                  // write only while the unit is On, Running or Alarm. Reads
                                  // remain allowed in every state.
                                  Tango::DevULong v = 0;
                                  a.get_write_value(v);
                                  d.Worker().WriteDo(v);
                                },
                                true, "do", Tango::DEV_ULONG, Tango::READ_WRITE),
                 kWordAbsChange, kWordAbsChange));
  AList.push_back(
      WithEvents(new ScalarAttr([snap](QMX4800& d, T& a) { Put<Tango::DevDouble>(a, snap(d)->Ao); },
                                [](QMX4800& d, W& a) {
                                  Tango::DevDouble v = 0;
                                  a.get_write_value(v);
                                  d.Worker().WriteAo(v);
                                },
                                true, "ao", Tango::DEV_DOUBLE, Tango::READ_WRITE),
                 kAnalogAbsChange, kAnalogArchiveChange));
}

}  // namespace qmx::tango
