// The device worker of QMX4800DS without TANGO: its thread owns the driver
// object, commands posted from other threads, every row of the stream handed
// on once and in order, refusals before anything is sent, a lost unit and its
// return. Against the simulated device, with the built server registered in a
// registry of this binary's own; run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ByteOrder.h"
#include "sim/QmxSimulator.h"
#include "tango/DeviceWorker.h"
#include "tango/SampleBlock.h"
#include "tests/tools/QmxRun.h"

namespace qmx::tango::test {
namespace {

using namespace std::chrono_literals;
using tool::test::RunQmx;
using tool::test::ScratchDir;

// One bound for every wait on the recorder and for the reconnect loop. It is long so that the
// waits still pass on slow runs such as ThreadSanitizer's.
constexpr auto kDeadline = 60s;

// Registers the built server once for the whole binary. QMX_REGISTRY is pointed at a scratch
// directory that lives as long as the environment, and a failed registration stops SetUp with the
// tool's error text.
class RegisteredServer : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QMX_REGISTRY", dir_.path().c_str(), 1);
    const auto r = RunQmx({QMX_REGSVR_PATH, "register", "--user", QMX_SERVER_PATH});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }

 private:
  ScratchDir dir_;
};
// Holding the result in a namespace constant registers the environment during static
// initialization, before the tests run.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new RegisteredServer);

struct Block {
  std::uint64_t First = 0;
  std::uint32_t Rows = 0;
  std::uint16_t Values = 0, Words = 0;
  std::vector<double> Data;
  std::vector<std::uint32_t> Di;
};

// Reads the header at the offsets EncodeBlock writes, then all values, then all DI words. The last
// check proves that the block's size matches its header counts exactly. std::size_t{k.Rows} widens
// the count before multiplying.
Block Decode(const std::vector<std::uint8_t>& b) {
  const le::ConstBytes s(b);
  Block k;
  k.First = le::LoadU64(s, 0);
  k.Rows = le::LoadU32(s, 8);
  k.Values = le::LoadU16(s, 12);
  k.Words = le::LoadU16(s, 14);
  std::size_t off = kBlockHeaderBytes;
  for (std::size_t i = 0; i < std::size_t{k.Rows} * k.Values; ++i, off += 8)
    k.Data.push_back(le::LoadF64(s, off));
  for (std::size_t i = 0; i < std::size_t{k.Rows} * k.Words; ++i, off += 4)
    k.Di.push_back(le::LoadU32(s, off));
  EXPECT_EQ(off, b.size());
  return k;
}

// What the worker hands on, recorded in order (one event list, so the order of
// blocks and state changes shows).
class Recorder : public Listener {
 public:
  // IsBlock tells which of State or Samples carries the event.
  struct Event {
    bool IsBlock = false;
    Condition State;
    Block Samples;
  };

  void OnCondition(const Condition& c) override { Add({false, c, {}}); }
  // Described views and values are not recorded. Only condition changes and blocks go into the
  // ordered list.
  void OnDescribed(std::shared_ptr<const View>) override {}
  void OnBlock(std::vector<std::uint8_t> b) override { Add({true, {}, Decode(b)}); }
  void OnValues(std::shared_ptr<const View>) override {}

  // The predicate is re-checked under the lock after each Add's notify. The function returns false
  // if the deadline passes first.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& ok) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, kDeadline, [&] { return ok(events_); });
  }
  // Returns a copy, so a test can walk the events while the worker keeps adding.
  std::vector<Event> Events() {
    std::lock_guard lk(m_);
    return events_;
  }
  static std::uint64_t Rows(const std::vector<Event>& e) {
    std::uint64_t n = 0;
    for (const Event& x : e) n += x.IsBlock ? x.Samples.Rows : 0;
    return n;
  }
  // True once any condition event, not a block, carries state s.
  static bool In(const std::vector<Event>& e, UnitState s) {
    return !e.empty() && std::any_of(e.begin(), e.end(), [s](const Event& x) {
      return !x.IsBlock && x.State.State == s;
    });
  }

 private:
  // The notify comes after the lock is released, so a woken waiter does not block on the mutex at
  // once.
  void Add(Event e) {
    {
      std::lock_guard lk(m_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

struct Fixture {
  sim::QmxSimulator Sim;
  Recorder Events;
  std::unique_ptr<DeviceWorker> Worker;

  // Starts the simulator and throws its error text if it cannot start. The worker is pointed at
  // the simulator from the loopback address with the given silence timeout. SetScan then replaces
  // all scan settings with the given ones.
  explicit Fixture(ScanSettings scan = {}, std::int32_t silenceMs = 2000) {
    std::string error;
    if (!Sim.Start(&error)) throw std::runtime_error(error);
    UnitSettings u;
    u.DeviceAddress = Sim.AddressText();
    u.LocalAddress = "127.0.0.1";
    u.SilenceTimeoutMs = silenceMs;
    Worker = std::make_unique<DeviceWorker>(u, Events);
    Worker->SetScan([scan](ScanSettings& s) { s = scan; });
  }
  // Waits for an ON condition. If that times out, the worker's status text goes into the failure
  // message.
  void Connect() {
    Worker->Connect(true);
    ASSERT_TRUE(Events.WaitFor([](auto& e) { return Recorder::In(e, UnitState::On); }))
        << Worker->Current().Status;
  }
};

// Two A/D channels and one counter make 3 value signals per row, and Di adds 1 word per row. The
// tests below rely on this shape.
ScanSettings FourSignals() {
  ScanSettings s;
  s.Ai = {1, 2};
  s.Ctr = {1};
  s.Di = true;
  s.Rate = 1000;
  s.PushPeriodMs = 20;
  return s;
}

// Runs until at least 300 rows have arrived, then Stop. Every block must come before the ON
// condition that Stop causes, and each block's First must equal the rows already seen.
TEST(DeviceWorker, HandsOnEveryRowOnceInOrderAndStopHandsOnTheRestBeforeOn) {
  Fixture f(FourSignals());
  f.Connect();
  EXPECT_EQ(f.Worker->Snapshot()->Model, "QMX4800");
  f.Worker->Start();
  EXPECT_EQ(f.Worker->Current().State, UnitState::Running);
  ASSERT_TRUE(f.Events.WaitFor([](auto& e) { return Recorder::Rows(e) >= 300; }));
  f.Worker->Stop();
  EXPECT_EQ(f.Worker->Current().State, UnitState::On);

  const auto events = f.Events.Events();
  std::uint64_t next = 0;
  std::vector<double> counts;
  bool stopped = false;
  for (const auto& e : events) {
    if (!e.IsBlock) {
      // The ON from Connect comes while next is still 0, so only an ON after the first block
      // counts as the stop.
      stopped = stopped || (next > 0 && e.State.State == UnitState::On);
      continue;
    }
    EXPECT_FALSE(stopped) << "a block after the state became ON";
    ASSERT_EQ(e.Samples.First, next);
    ASSERT_EQ(e.Samples.Values, 3);
    ASSERT_EQ(e.Samples.Words, 1);
    for (std::uint32_t r = 0; r < e.Samples.Rows; ++r) {
      // Index 2 of each 3-value row is the counter, since counters follow the A/D signals. The
      // test expects the DI word to equal the counter modulo 4.
      counts.push_back(e.Samples.Data[r * 3 + 2]);
      EXPECT_EQ(e.Samples.Di[r], static_cast<std::uint64_t>(counts.back()) % 4);
    }
    next += e.Samples.Rows;
  }
  EXPECT_TRUE(stopped);
  // The rows handed on must add up to the worker's own count of rows read.
  EXPECT_EQ(static_cast<std::int64_t>(next), f.Worker->Snapshot()->SamplesRead);
  // The counter rising by exactly one from each row to the next, across block borders, shows that
  // no row was lost or repeated.
  for (std::size_t i = 1; i < counts.size(); ++i) ASSERT_EQ(counts[i], counts[i - 1] + 1) << i;
}

// Four threads each post 20 DO writes of 0 to 3, with snapshot reads in between. The checks are
// that all calls return, the published DO stays in range and the unit stays ON.
TEST(DeviceWorker, CommandsFromManyThreadsRunOnTheWorkerOneAtATime) {
  Fixture f(FourSignals());
  f.Connect();
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&f, t] {
      for (int i = 0; i < 20; ++i) {
        f.Worker->WriteDo(static_cast<std::uint32_t>((t + i) % 4));
        (void)f.Worker->Snapshot();
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_LT(f.Worker->Snapshot()->Do, 4u);
  EXPECT_EQ(f.Worker->Current().State, UnitState::On);
}

// Each bad argument must throw UnitError with the named reason. The simulator must receive nothing
// new, which shows the refusal comes before any send.
TEST(DeviceWorker, RefusalsNameTheirReasonAndSendNothing) {
  Fixture f;
  f.Connect();
  const std::size_t before = f.Sim.Received().size();
  struct Case {
    std::function<void()> Call;
    const char* Reason;
  };
  DeviceWorker& w = *f.Worker;
  const Case cases[] = {
      {[&] { w.SetScan([](ScanSettings& s) { s.Ai = {0}; }); }, "QMX_INVALID_CHANNEL"},
      {[&] { w.SetScan([](ScanSettings& s) { s.Ai = {17}; }); }, "QMX_INVALID_CHANNEL"},
      {[&] { w.SetScan([](ScanSettings& s) { s.Ctr = {3}; }); }, "QMX_INVALID_CHANNEL"},
      {[&] { w.SetScan([](ScanSettings& s) { s.Rate = 0; }); }, "QMX_OUT_OF_RANGE"},
      {[&] { w.SetScan([](ScanSettings& s) { s.Format = SampleFormat{7}; }); },
       "QMX_INVALID_FORMAT"},
      {[&] { w.WriteDo(4); }, "QMX_OUT_OF_RANGE"},
      {[&] { w.WriteDoBit(2, true); }, "QMX_INVALID_CHANNEL"},
      {[&] { w.WriteAo(10.01); }, "QMX_OUT_OF_RANGE"},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << "accepted; expected " << c.Reason;
    } catch (const UnitError& e) {
      EXPECT_EQ(e.Reason, c.Reason) << e.what();
    }
  }
  EXPECT_EQ(f.Sim.Received().size(), before);
}

TEST(DeviceWorker, AUnitThatFallsSilentIsAFaultAndStreamsAgainAfterConnect) {
  // A 300 ms silence timeout lets the gone simulator become a fault quickly.
  Fixture f(FourSignals(), 300);
  f.Connect();
  f.Worker->Start();
  ASSERT_TRUE(f.Events.WaitFor([](auto& e) { return Recorder::Rows(e) > 50; }));
  f.Sim.SetGone(true);
  ASSERT_TRUE(f.Events.WaitFor([](auto& e) { return Recorder::In(e, UnitState::Fault); }));
  EXPECT_NE(f.Worker->Current().Status.find("No response from device"), std::string::npos)
      << f.Worker->Current().Status;
  f.Sim.SetGone(false);
  // Letting the lost unit go may still take the worker a while.
  ASSERT_TRUE(tool::test::WaitFor(
      [&] {
        try {
          // Connect may throw while the worker is still letting the lost unit go. The exception is
          // ignored and the loop tries again until the state is ON or the deadline passes.
          f.Worker->Connect(true);
        } catch (const UnitError&) {
        }
        return f.Worker->Current().State == UnitState::On;
      },
      kDeadline));
  f.Worker->Start();
  // Rows are counted before the restart, so the wait needs more than 50 rows from the new run.
  const auto rows = Recorder::Rows(f.Events.Events());
  ASSERT_TRUE(f.Events.WaitFor([rows](auto& e) { return Recorder::Rows(e) > rows + 50; }));
  f.Worker->Stop();
}

}  // namespace
}  // namespace qmx::tango::test
