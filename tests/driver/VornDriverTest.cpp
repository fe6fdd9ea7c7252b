// The driver object without a device: creation and destruction, the host
// slots, the status codes, the conversion pairs and every exchange when no
// connection thread runs.

#include "driver/VornDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "driver/HostSlots.h"
#include "driver/StatusCodes.h"
#include "params/ParamGroups.h"
#include "tests/driver/DriverPeer.h"

namespace {

using qmx::BSTR;
using qmx::BstrPtr;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;

// The seed 12345 is not a status code, so a getter that wrote nothing would show. Reading also
// clears the stored code, so a second call right after returns 0.
std::int16_t ReadLastError(TVornDriver& d) {
  std::int16_t code = 12345;
  EXPECT_EQ(d.get_LastErrorCode(&code), qmx::S_OK);
  return code;
}

// Calls any BSTR property getter through a member pointer, then copies the text out before the
// BstrPtr releases it.
std::u16string Text(qmx::HRESULT (TVornDriver::*get)(BSTR*), TVornDriver& d) {
  BstrPtr s;
  EXPECT_EQ((d.*get)(s.out()), qmx::S_OK);
  return std::u16string(s.view());
}

// The slot table is process-wide: each case starts with every slot free.
class DriverObject : public ::testing::Test {
 protected:
  // Slot ownership outlives the objects, so a case that failed midway could leave slots taken.
  // Releasing all kHostSlots first lets each case's expected slot numbers start at 0.
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

TEST_F(DriverObject, StartsWithTheDefaults) {
  TVornDriver d;
  TVornDriverPeer p(d);
  EXPECT_EQ(p.FSampleFreq(), 100.0);
  EXPECT_EQ(p.VersionFw(), 0x2103);
  EXPECT_TRUE(p.fNewParID());
  EXPECT_FALSE(p.fThreadOn());
  EXPECT_EQ(p.UdpThread(), nullptr);

  // Seeded with 7, neither VARIANT_TRUE nor VARIANT_FALSE, so the check proves the getter wrote
  // the value.
  VARIANT_BOOL connected = 7;
  EXPECT_EQ(d.get_IsConnected(&connected), qmx::S_OK);
  EXPECT_EQ(connected, qmx::VARIANT_FALSE);
  EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), u"");
  EXPECT_EQ(Text(&TVornDriver::get_DeviceSN, d), u"");
  EXPECT_EQ(Text(&TVornDriver::get_DeviceTag, d), u"");
  EXPECT_EQ(ReadLastError(d), 0);

  // The parameter set is still zero, so every pair is (0, 0).
  for (const auto& c : p.ConvChAi()) EXPECT_TRUE(c.m == 0.0 && c.b == 0.0);
  for (const auto& c : p.ConvChCtr()) EXPECT_TRUE(c.m == 0.0 && c.b == 0.0);

  // An empty channel memory: counts 0, channels 0..19 mapped to no signal.
  EXPECT_EQ(p.FICM_AiCount(), 0);
  EXPECT_EQ(p.FICM_CtrCount(), 0);
  EXPECT_EQ(p.FICM_DiCount(), 0);
  EXPECT_EQ(p.nSignals(), 0);
  for (std::size_t ch = 0; ch < 20; ++ch) {
    EXPECT_EQ(p.MapChAiToSn()[ch], -1);
    EXPECT_EQ(p.MapChCtrToSn()[ch], -1);
    EXPECT_EQ(p.MapChDiToSn()[ch], -1);
  }
  EXPECT_EQ(p.VetValueDo()[0], 0u);
  EXPECT_EQ(p.VetValueDo()[1], 0u);

  // The addresses read the first host entry of the default setup.
  const auto& host = p.SetupDriver().HostData[0];
  EXPECT_EQ(p.SetupDriver().nHost, 1);
  EXPECT_EQ(Text(&TVornDriver::get_sPcIP, d), u"");
  const std::string hostIP = host.sHostIP.str();
  EXPECT_EQ(Text(&TVornDriver::get_sHostIP, d), std::u16string(hostIP.begin(), hostIP.end()));
  // The host address is compared with the setup entry itself; only its last octet is fixed here.
  EXPECT_TRUE(hostIP.ends_with(".32"));
  EXPECT_EQ(host.nSampFreq, 12);
}

// Seventeen objects: the first fifteen take slots 0 to 14. The sixteenth and seventeenth both get
// slot 15, so there is no slot beyond it.
TEST_F(DriverObject, FifteenObjectsTakeSlotsInOrderAndTheRestShareSlotFifteen) {
  std::vector<std::unique_ptr<TVornDriver>> objects;
  for (int i = 0; i < 17; ++i) objects.push_back(std::make_unique<TVornDriver>());
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(TVornDriverPeer(*objects[static_cast<std::size_t>(i)]).iHost(), i);
  EXPECT_EQ(TVornDriverPeer(*objects[15]).iHost(), 15);
  EXPECT_EQ(TVornDriverPeer(*objects[16]).iHost(), 15);

  // Destroying an object frees its slot; the next object takes the lowest free one.
  objects[9].reset();
  objects[4].reset();
  EXPECT_FALSE(qmx::HostSlotTaken(4));
  TVornDriver next;
  EXPECT_EQ(TVornDriverPeer(next).iHost(), 4);

  // Slot 15 is released by the first of its sharers to go.
  objects[16].reset();
  EXPECT_FALSE(qmx::HostSlotTaken(15));
}

// Eight threads create objects at once. Sorted, their slots must be exactly 0 to 7: no slot is
// given twice and none is skipped. Destroying all of them must then free every slot.
TEST_F(DriverObject, ObjectsCreatedOnSeveralThreadsGetDistinctSlots) {
  constexpr int kThreads = 8;
  std::vector<std::int16_t> slots(kThreads, -1);
  std::vector<std::unique_ptr<TVornDriver>> objects(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto i = static_cast<std::size_t>(t);
      objects[i] = std::make_unique<TVornDriver>();
      slots[i] = TVornDriverPeer(*objects[i]).iHost();
    });
  }
  for (auto& th : threads) th.join();
  std::sort(slots.begin(), slots.end());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(slots[static_cast<std::size_t>(t)], t);
  objects.clear();
  for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) EXPECT_FALSE(qmx::HostSlotTaken(s));
}

// QueryDeviceID fails with code 5 (not connected). Disconnect then succeeds, so the stored code
// stays at 5 until the first read, and the second read gives 0.
TEST_F(DriverObject, LastErrorCodeIsReadAndCleared) {
  TVornDriver d;
  VARIANT_BOOL ok = 7;
  EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);  // not connected: 5
  EXPECT_EQ(ok, qmx::VARIANT_FALSE);
  // A successful operation after the failure leaves the code where it is.
  EXPECT_EQ(d.Disconnect(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  EXPECT_EQ(ReadLastError(d), qmx::ieNotConnected);
  EXPECT_EQ(ReadLastError(d), 0);
}

// Every table entry's Text must come back through the COM method. Codes outside the table give the
// unknown text.
TEST_F(DriverObject, ErrorCodeToStringGivesTheSecondTextSet) {
  TVornDriver d;
  for (const auto& info : qmx::StatusCodeTable()) {
    BstrPtr s;
    ASSERT_EQ(d.ErrorCodeToString(info.Code, s.out()), qmx::S_OK);
    EXPECT_EQ(qmx::BstrToUtf8(s.get()), info.Text) << info.Name;
  }
  const struct {
    std::int16_t code;
    const char* text;
  } cases[] = {{151, "Invalid sample format"},
               {2, "Data acquisiton is off"},
               {103, "Inpput channel memory is full"},
               {206, "No response from device"},
               {10, "Unknow error"},
               {100, "Unknow error"},
               {-1, "Unknow error"}};
  for (const auto& c : cases) {
    BstrPtr s;
    ASSERT_EQ(d.ErrorCodeToString(c.code, s.out()), qmx::S_OK);
    EXPECT_EQ(qmx::BstrToUtf8(s.get()), c.text) << c.code;
  }
}

// The argument is passed by pointer, yet neither the BSTR pointer nor the result is written. The
// path does not exist, but no error code is stored.
TEST_F(DriverObject, InitDriverWritesNeitherArgument) {
  TVornDriver d;
  BstrPtr name = qmx::BstrFromUtf8("/nonexistent/setup.qmx");
  BSTR given = name.get();
  BSTR arg = given;
  VARIANT_BOOL ret = 123;
  EXPECT_EQ(d.InitDriver(&arg, &ret), qmx::S_OK);
  EXPECT_EQ(arg, given);
  EXPECT_EQ(ret, 123);
  EXPECT_EQ(qmx::BstrToUtf8(arg), "/nonexistent/setup.qmx");
  EXPECT_EQ(ReadLastError(d), 0);
}

// Each pair is m = (hi - lo) / 2 and b = (hi + lo) / 2. Channel 8 with -5..5 gives (5, 0). Channel
// 15 with 4..20 gives m = 16 / 2 = 8 and b = 24 / 2 = 12.
TEST_F(DriverObject, ConversionPairsFollowTheLimits) {
  TVornDriver d;
  TVornDriverPeer p(d);
  auto& par = p.ParamQMX4800();
  par.AiHiLim.fill(10.0f);
  par.AiLoLim.fill(-10.0f);
  par.AiHiLim[8] = 5.0f;
  par.AiLoLim[8] = -5.0f;
  par.AiHiLim[15] = 20.0f;
  par.AiLoLim[15] = 4.0f;
  par.CtrHiLim = {1966.08f, 100.0f};
  par.CtrLoLim = {0.0f, -100.0f};
  p.BuildAiConv();
  p.BuildCtrConv();

  EXPECT_DOUBLE_EQ(p.ConvChAi()[0].m, 10.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[0].b, 0.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[8].m, 5.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[8].b, 0.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[15].m, 8.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[15].b, 12.0);
  // Elements past the 16 A/D channels are not conversion pairs of any channel.
  EXPECT_EQ(p.ConvChAi()[16].m, 0.0);

  // Limits are singles widened to double before the arithmetic.
  const double h0 = static_cast<double>(1966.08f);
  // Counter 0 spans 0..1966.08, so m and b are both half of the widened upper limit.
  EXPECT_DOUBLE_EQ(p.ConvChCtr()[0].m, h0 / 2.0);
  EXPECT_DOUBLE_EQ(p.ConvChCtr()[0].b, h0 / 2.0);
  EXPECT_DOUBLE_EQ(p.ConvChCtr()[1].m, 100.0);
  EXPECT_DOUBLE_EQ(p.ConvChCtr()[1].b, 0.0);
  // CtrFactor is the span over 2^32, stored as a single: counter 1 spans -100..100, so 200 /
  // 4294967296.
  EXPECT_EQ(par.CtrFactor[0], static_cast<float>(h0 / 4294967296.0));
  EXPECT_EQ(par.CtrFactor[1], static_cast<float>(200.0 / 4294967296.0));
}

TEST_F(DriverObject, WithoutAThreadEveryExchangeFailsAndStoresNothing) {
  TVornDriver d;
  TVornDriverPeer p(d);
  // A code seeded before the calls. Each failing call below must leave it alone rather than store
  // its own.
  p.FLastErrorCode() = qmx::ecICMfull;  // must survive every call below

  EXPECT_FALSE(p.WaitCmdIdle(2));
  EXPECT_FALSE(p.WaitAcqIdle(2));
  EXPECT_FALSE(p.ExchangeCmd(qmx::kStateSendAwait, 2));
  EXPECT_FALSE(p.ExchangeAcq(qmx::kStateSendAwait, 2, true));
  EXPECT_FALSE(p.SendDoOutputs());

  // With a parameter group registered, so that the failure is the thread's.
  qmx::RegisterDoValueParams(true, p.objParam(), p.ParamQMX4800(), true);
  std::int16_t error = 0;
  std::int16_t ok = -1;
  // ok is seeded -1 and error 0, so both outputs must be written by the call.
  p.QueryParams(error, ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, qmx::kParamExchNoThread);
  error = 0;
  ok = -1;
  p.SendParams(error, ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, qmx::kParamExchNoThread);

  EXPECT_EQ(ReadLastError(d), qmx::ecICMfull);
}

// A Disconnect with no session reports success. It leaves the DO values, the AO range index and
// the sample rate as they were, and stores no error.
TEST_F(DriverObject, DisconnectWithoutAConnectionChangesNothing) {
  TVornDriver d;
  TVornDriverPeer p(d);
  p.VetValueDo()[1] = 3;
  p.FAoRangeIndex() = 1;
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d.Disconnect(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  EXPECT_EQ(p.VetValueDo()[1], 3u);
  EXPECT_EQ(p.FAoRangeIndex(), 1);
  EXPECT_EQ(p.FSampleFreq(), 100.0);
  EXPECT_EQ(ReadLastError(d), 0);
}

// While FAcqOn is set, ClearICM returns S_OK but keeps the counts. It empties them only once
// acquisition is off.
TEST_F(DriverObject, ClearICMLeavesTheMemoryOfARunningScanAlone) {
  TVornDriver d;
  TVornDriverPeer p(d);
  p.FICM_AiCount() = 3;
  p.nSignals() = 3;
  p.FAcqOn() = true;
  EXPECT_EQ(d.ClearICM(), qmx::S_OK);
  EXPECT_EQ(p.FICM_AiCount(), 3);
  EXPECT_EQ(p.nSignals(), 3);
  p.FAcqOn() = false;
  EXPECT_EQ(d.ClearICM(), qmx::S_OK);
  EXPECT_EQ(p.FICM_AiCount(), 0);
  EXPECT_EQ(p.nSignals(), 0);
}

// Each method checks its out pointer before doing any work and returns E_POINTER. Connect is
// refused with all three pointers null.
TEST_F(DriverObject, MissingOutPointersAreRefusedNotWrittenThrough) {
  TVornDriver d;
  EXPECT_EQ(d.ErrorCodeToString(0, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.get_LastErrorCode(nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.Connect(nullptr, nullptr, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.QueryDeviceID(nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.get_IsConnected(nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.get_sPcIP(nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.get_DeviceModel(nullptr), qmx::E_POINTER);
}

}  // namespace
