#pragma once
// The TANGO device class QMX4800: one device per QMX4800 unit. Its
// configuration lives in device properties, what changes while it runs in
// attributes, actions in commands.
//
// Threads, per device:
// - ORB threads run commands and attribute reads and writes under TANGO's
//   device monitor. Whatever touches the driver they post to the worker and
//   wait for (DeviceWorker); what they only read comes from the worker's
//   published snapshots.
// - The worker owns the VornDriver object and runs every driver call; while
//   RUNNING it reads the driver each push period.
// - The pusher hands the worker's blocks, values and state changes to TANGO's
//   event system in the worker's order. Pushing takes the device monitor, which
//   an ORB thread waiting on the worker holds: so the worker queues what it
//   produces and the pusher waits for the monitor in its place.

#include <tango.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tango/DeviceWorker.h"

namespace qmx::tango {

class QMX4800 : public Tango::Device_5Impl, public Listener {
 public:
  QMX4800(Tango::DeviceClass* AClass, std::string& AName);
  ~QMX4800() override;

  void init_device() override;
  void delete_device() override;
  Tango::DevState dev_state() override;
  Tango::ConstDevString dev_status() override;

  DeviceWorker& Worker();
  std::shared_ptr<const View> Snapshot() { return Worker().Snapshot(); }

  // Storage that outlives a read (TANGO copies it after the read returns).
  std::string ModelText, TagText;
  Tango::DevString ModelPtr = nullptr, TagPtr = nullptr;
  std::vector<Tango::DevShort> AiList, CtrList;
  std::vector<std::string> Names, Units;
  std::vector<Tango::DevString> NamePtrs, UnitPtrs;
  Tango::DevEncoded LastBlock;  // the last block pushed (under the device monitor)

  // Listener: on the worker's thread.
  void OnCondition(const Condition& ACondition) override;
  void OnDescribed(std::shared_ptr<const View> AView) override;
  void OnBlock(std::vector<std::uint8_t> ABlock) override;
  void OnValues(std::shared_ptr<const View> AView) override;

  // TANGO's state for a unit state.
  static Tango::DevState StateOf(UnitState AState);

 private:
  void ReadProperties(UnitSettings& ASettings, bool& AAutoStart);
  void AddChannelAttributes(const View& AView);
  void Describe(const View& AView);
  void PushValues(const View& AView);
  void Queue(std::function<void()> AEvent);
  void StartPusher();
  void StopPusher();
  void RunPusher();

  std::unique_ptr<DeviceWorker> worker_;
  std::string status_;
  std::vector<std::string> channelAttributes_;

  // The pusher's queue.
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> events_;
  bool stopPusher_ = false;
  std::thread pusher_;
};

class QMX4800Class : public Tango::DeviceClass {
 public:
  static QMX4800Class* init(const char* AName);

 protected:
  explicit QMX4800Class(std::string& AName);
  void command_factory() override;
  void attribute_factory(std::vector<Tango::Attr*>& AList) override;
  void device_factory(const Tango::DevVarStringArray* ANames) override;

 private:
  static QMX4800Class* instance_;
};

}  // namespace qmx::tango
