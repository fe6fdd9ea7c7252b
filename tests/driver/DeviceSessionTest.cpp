// Connect, Disconnect and the command exchanges of a driver object against the
// simulated device on loopback. Each simulator picks a free 127.x.y.z of its
// own; the driver binds its links to 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/HostSlots.h"
#include "driver/StatusCodes.h"
#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "link/WkmpTime.h"
#include "params/ParamGroups.h"
#include "platform/ByteOrder.h"
#include "sim/QmxSimulator.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace std::chrono_literals;
using qmx::BstrPtr;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;
using qmx::sim::QmxSimulator;
using qmx::sim::SimConfig;
using qmx::sim::SimLink;

constexpr auto kDeadline = 10s;
constexpr const char* kPcAddress = "127.0.0.1";

std::unique_ptr<QmxSimulator> StartDevice(SimConfig config = {}) {
  auto sim = std::make_unique<QmxSimulator>(std::move(config));
  std::string why;
  EXPECT_TRUE(sim->Start(&why)) << why;
  return sim;
}

bool Connect(TVornDriver& d, const std::string& host, const std::string& pc = kPcAddress) {
  VARIANT_BOOL ok = 7;
  EXPECT_EQ(d.Connect(qmx::BstrFromUtf8(pc).get(), qmx::BstrFromUtf8(host).get(), &ok), qmx::S_OK);
  EXPECT_TRUE(ok == qmx::VARIANT_TRUE || ok == qmx::VARIANT_FALSE) << ok;
  return ok == qmx::VARIANT_TRUE;
}

void Disconnect(TVornDriver& d) {
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d.Disconnect(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
}

bool IsConnected(TVornDriver& d) {
  VARIANT_BOOL v = 7;
  EXPECT_EQ(d.get_IsConnected(&v), qmx::S_OK);
  return v == qmx::VARIANT_TRUE;
}

std::string Text(qmx::HRESULT (TVornDriver::*get)(qmx::BSTR*), TVornDriver& d) {
  BstrPtr s;
  EXPECT_EQ((d.*get)(s.out()), qmx::S_OK);
  return qmx::BstrToUtf8(s.get());
}

std::int16_t ReadLastError(TVornDriver& d) {
  std::int16_t code = 12345;
  EXPECT_EQ(d.get_LastErrorCode(&code), qmx::S_OK);
  return code;
}

std::vector<float> ValidTable(TVornDriverPeer& p) {
  const auto& host = p.SetupDriver().HostData[0];
  const auto all = host.TabFS.Load();
  const auto n = static_cast<std::size_t>(static_cast<std::int16_t>(host.nSampFreq));
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 20))};
}

std::vector<std::uint16_t> Codes(const std::vector<qmx::sim::ReceivedDatagram>& received) {
  std::vector<std::uint16_t> codes;
  for (const auto& r : received) codes.push_back(r.Code);
  return codes;
}

// Every request that awaits a reply carries bit 15 and a tag of the object's
// slot range; every other message carries a tag of that range without the bit.
void ExpectTagsOfSlot(const QmxSimulator& sim, std::int16_t slot) {
  for (const auto& r : sim.Received()) {
    if (r.Code == qmx::wkmp::kCodeKeepAlive || r.Code == qmx::wkmp::kCodeSessionClose) continue;
    SCOPED_TRACE(r.Code);
    const bool awaits = r.Code != qmx::wkmp::kCodeSetParam;
    EXPECT_EQ((r.Tag & qmx::wkmp::kReplyTagBit) != 0, awaits);
    const int tag = r.Tag & ~qmx::wkmp::kReplyTagBit;
    EXPECT_EQ(tag / qmx::wkmp::kSlotTagSpan, slot);
    EXPECT_LT(tag % qmx::wkmp::kSlotTagSpan, qmx::wkmp::kTagsPerSlot);
  }
}

// Each case starts with every host slot free.
class DeviceSession : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

TEST_F(DeviceSession, ConnectReadsTheDeviceAndOpensTheSessionInItsOrder) {
  SimConfig config;
  config.Serial = 0x12ABCDEF;  // the top byte is not part of the serial number
  config.Model = "QMX4800";
  config.Tag = "Bancada 1";
  config.Firmware = 0x2104;
  auto sim = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);

  ASSERT_TRUE(Connect(d, sim->AddressText()));
  EXPECT_TRUE(IsConnected(d));
  EXPECT_TRUE(p.fThreadOn());
  EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), "QMX4800");
  EXPECT_EQ(Text(&TVornDriver::get_DeviceSN, d), std::to_string(0xABCDEF));
  EXPECT_EQ(Text(&TVornDriver::get_DeviceTag, d), "Bancada 1");
  EXPECT_EQ(p.VersionFw(), 0x2104);
  EXPECT_EQ(Text(&TVornDriver::get_sPcIP, d), kPcAddress);
  EXPECT_EQ(Text(&TVornDriver::get_sHostIP, d), sim->AddressText());
  EXPECT_EQ(ReadLastError(d), 0);

  // Identity, the four parameter queries and the one for the groups the
  // channel setup's reply left out (DI and DO), then the session from the
  // acquisition socket to the device's port 44001.
  const auto received = sim->Received();
  EXPECT_EQ(Codes(received), (std::vector<std::uint16_t>{12, 4, 4, 4, 4, 4, 6}));
  ASSERT_EQ(received.size(), 7u);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(received[k].Link, SimLink::Command);
  EXPECT_EQ(received[6].Link, SimLink::Command);
  EXPECT_NE(received[6].From.Port, received[0].From.Port);
  EXPECT_EQ(received[6].From.Port, p.UdpThread()->MyPortAcq());
  ExpectTagsOfSlot(*sim, p.iHost());

  const auto session = sim->Session();
  EXPECT_TRUE(session.Open);
  EXPECT_EQ(session.Peer.Port, p.UdpThread()->MyPortAcq());
  EXPECT_EQ(p.UdpThread()->ConnKey(), session.Key);
  EXPECT_TRUE(p.UdpThread()->fConnCli());

  // The device's own table, its channel setup and the pairs built from it.
  EXPECT_EQ(ValidTable(p), SimConfig::DefaultFrequencies());
  auto& par = p.ParamQMX4800();
  EXPECT_EQ(par.AiName[0], "AI 1");
  EXPECT_EQ(par.AiUnit[12], "mA");
  EXPECT_EQ(par.AoName[0], "AO 1");
  EXPECT_EQ(par.CtrName[1], "Counter 2");
  EXPECT_DOUBLE_EQ(p.ConvChAi()[0].m, 10.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[0].b, 0.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[8].m, 5.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[12].m, 10.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[12].b, 10.0);
  EXPECT_DOUBLE_EQ(p.ConvChCtr()[0].m, static_cast<double>(1966.08f) / 2.0);

  // Disconnect returns with the session closed at the device and the threads gone.
  Disconnect(d);
  EXPECT_FALSE(IsConnected(d));
  EXPECT_EQ(p.UdpThread(), nullptr);
  ASSERT_TRUE(sim->WaitForReceived(qmx::wkmp::kCodeSessionClose, 1, kDeadline));
  const auto close = sim->Received(qmx::wkmp::kCodeSessionClose);
  EXPECT_EQ(close[0].Link, SimLink::Session);
  EXPECT_EQ(qmx::le::LoadU16(close[0].Bytes, qmx::wkmp::hdr::kReserved1), session.Key);
  // The identity and the table stay as read.
  EXPECT_EQ(Text(&TVornDriver::get_DeviceTag, d), "Bancada 1");
  EXPECT_EQ(ValidTable(p), SimConfig::DefaultFrequencies());
}

// The acquisition link asks for its full receive buffer; what the system
// granted is reported, so that a program can say when the system caps it.
TEST_F(DeviceSession, ReceiveBufferReportsWhatTheSystemGranted) {
  auto sim = StartDevice();
  TVornDriver d;
  EXPECT_EQ(d.ReceiveBuffer().Granted, 0);
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  const qmx::TReceiveBuffer b = d.ReceiveBuffer();
  EXPECT_EQ(b.Asked, 16'384'000);
  long cap = 0;
  if (std::ifstream("/proc/sys/net/core/rmem_max") >> cap) {
    // The system keeps the request up to its cap, or all of it for a process
    // that may administer the network.
    EXPECT_TRUE(b.Granted == b.Asked || b.Granted == std::min<long>(b.Asked, cap)) << b.Granted;
    EXPECT_EQ(b.Capped(), b.Granted < b.Asked);
  } else {
    EXPECT_GT(b.Granted, 0);
  }
  Disconnect(d);
  EXPECT_EQ(d.ReceiveBuffer().Granted, 0);
}

TEST_F(DeviceSession, IdentityDecodesFromTheLongLayout) {
  SimConfig config;
  config.LongIdentity = true;
  config.Serial = 77;
  config.Model = "QMX4800-L";
  config.Tag = "Linha \xE9 2";  // 8-bit characters of the code page
  config.Firmware = 0x2105;
  auto sim = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), "QMX4800-L");
  EXPECT_EQ(Text(&TVornDriver::get_DeviceSN, d), "77");
  EXPECT_EQ(Text(&TVornDriver::get_DeviceTag, d), "Linha \u00E9 2");
  EXPECT_EQ(p.VersionFw(), 0x2105);

  // A repeated query decodes the same identity.
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), "QMX4800-L");
}

// A reply between the two layouts: the fields it holds whole are read, the
// others are empty, and the firmware version stays the one known so far.
TEST_F(DeviceSession, IdentityReplyBetweenTheLayoutsKeepsWhatItHoldsWhole) {
  struct Case {
    std::size_t length;
    const char* model;
    const char* tag;
    std::uint16_t versionFw;
  };
  const Case cases[] = {
      {20, "", "", 0x2103},
      {100, "QMX4800-L", "", 0x2103},
      {117, "QMX4800-L", "Bancada 1", 0x2103},
      {118, "QMX4800-L", "Bancada 1", 0x2105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SimConfig config;
    config.LongIdentity = true;
    config.IdentityLength = c.length;
    config.Serial = 77;
    config.Model = "QMX4800-L";
    config.Tag = "Bancada 1";
    config.Firmware = 0x2105;
    auto sim = StartDevice(config);
    TVornDriver d;
    TVornDriverPeer p(d);
    ASSERT_TRUE(Connect(d, sim->AddressText()));
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
    EXPECT_EQ(ok, qmx::VARIANT_TRUE);
    EXPECT_EQ(Text(&TVornDriver::get_DeviceSN, d), "77");
    EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), c.model);
    EXPECT_EQ(Text(&TVornDriver::get_DeviceTag, d), c.tag);
    EXPECT_EQ(p.VersionFw(), c.versionFw);
  }
}

TEST_F(DeviceSession, FrequencyTableIsTheDevicesValidEntriesSorted) {
  struct Case {
    std::vector<float> device;
    std::vector<float> want;
  };
  const std::vector<float> defaults(qmx::kDefaultTabFS.begin(), qmx::kDefaultTabFS.begin() + 12);
  const Case cases[] = {
      {{1000, -1, 50, 0, 200}, {50, 200, 1000}},
      {{8000, 1, 8000, 25}, {1, 25, 8000, 8000}},
      {{512000}, {512000}},
      // Nothing valid to program a scan with: the default table.
      {{-1, 0}, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.device));
    SimConfig config;
    config.Frequencies = c.device;
    config.DiBits = 5;
    auto sim = StartDevice(config);
    TVornDriver d;
    TVornDriverPeer p(d);
    ASSERT_TRUE(Connect(d, sim->AddressText()));
    EXPECT_EQ(ValidTable(p), c.want);
    EXPECT_EQ(p.SetupDriver().HostData[0].nBitsDi, 5);
  }
}

TEST_F(DeviceSession, DefaultFrequencyTableWhenTheDeviceDoesNotAnswerIt) {
  auto sim = StartDevice();
  sim->Faults().WithholdReplies(qmx::wkmp::kCodeGetParam, 1);  // the first query: the table
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  const std::vector<float> defaults(qmx::kDefaultTabFS.begin(), qmx::kDefaultTabFS.begin() + 12);
  EXPECT_EQ(ValidTable(p), defaults);
  EXPECT_EQ(p.SetupDriver().HostData[0].nBitsDi, 2);
  EXPECT_EQ(ReadLastError(d), qmx::ecNoResponse);
  // The later groups were read all the same.
  EXPECT_EQ(p.ParamQMX4800().AiName[0], "AI 1");
}

TEST_F(DeviceSession, DigitalOutputImageAndAnalogOutputModeAreLoaded) {
  auto sim = StartDevice();
  sim->EditParameters([](qmx::sim::DeviceParameterStore& s) {
    EXPECT_TRUE(s.SetNumber(7001, 0, 1, 1));  // DO bit 1 on
    EXPECT_TRUE(s.SetNumber(6000, 0, 0, 1));  // current output
  });
  TVornDriver d;
  TVornDriverPeer p(d);
  p.VetValueDo()[1] = 1;  // replaced by the device's image
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  EXPECT_EQ(p.VetValueDo()[1], 2u);
  EXPECT_EQ(p.FAoRangeIndex(), 1);
  EXPECT_EQ(p.ParamQMX4800().AoMode, 1);
}

TEST_F(DeviceSession, RefusedSessionOpenEndsDisconnected) {
  auto sim = StartDevice();
  sim->Faults().SetAckStatus(qmx::wkmp::kCodeSessionOpen, 1);
  TVornDriver d;
  TVornDriverPeer p(d);
  EXPECT_FALSE(Connect(d, sim->AddressText()));
  EXPECT_FALSE(IsConnected(d));
  EXPECT_FALSE(p.fThreadOn());
  EXPECT_EQ(p.UdpThread(), nullptr);
  EXPECT_EQ(sim->CountReceived(qmx::wkmp::kCodeSessionOpen), 1u);
  EXPECT_FALSE(sim->Session().Open);
  // No session was connected, so none is closed.
  EXPECT_EQ(sim->CountReceived(qmx::wkmp::kCodeSessionClose), 0u);
  // The identity was read before the refusal and stays.
  EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), "QMX4800");

  // The same object connects once the device accepts.
  sim->Faults().SetAckStatus(qmx::wkmp::kCodeSessionOpen, std::nullopt);
  EXPECT_TRUE(Connect(d, sim->AddressText()));
  EXPECT_TRUE(IsConnected(d));
}

TEST_F(DeviceSession, DeviceThatAnswersOnlyTheIdentityStillConnects) {
  auto sim = StartDevice();
  sim->Faults().WithholdReplies(qmx::wkmp::kCodeGetParam, -1);
  TVornDriver d;
  TVornDriverPeer p(d);
  p.VetValueDo()[1] = 3;
  p.FAoRangeIndex() = 1;
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  EXPECT_TRUE(IsConnected(d));
  EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), "QMX4800");
  EXPECT_EQ(sim->CountReceived(qmx::wkmp::kCodeGetParam), 4u);

  const std::vector<float> defaults(qmx::kDefaultTabFS.begin(), qmx::kDefaultTabFS.begin() + 12);
  EXPECT_EQ(ValidTable(p), defaults);
  EXPECT_EQ(p.VetValueDo()[1], 3u);
  EXPECT_EQ(p.FAoRangeIndex(), 1);
  // The channel setup keeps its defaults, and the pairs follow them.
  auto& par = p.ParamQMX4800();
  EXPECT_EQ(par.AiName[0], "A/D 1");
  EXPECT_EQ(par.AiName[15], "A/D 16");
  EXPECT_EQ(par.CtrName[0], "CTR 1");
  EXPECT_EQ(par.CtrMode[1], 1);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[5].m, 10.0);
  EXPECT_DOUBLE_EQ(p.ConvChAi()[5].b, 0.0);
  EXPECT_EQ(ReadLastError(d), qmx::ecNoResponse);
}

TEST_F(DeviceSession, WithheldReplyGives206AndTheRetryCarriesTheSameTag) {
  auto sim = StartDevice();
  TVornDriver d;
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  VARIANT_BOOL ok = 0;

  // One reply lost: the second try gets the identity.
  sim->ClearReceived();
  sim->Faults().WithholdReplies(qmx::wkmp::kCodeIdentityRequest, 1);
  EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  auto tries = sim->Received(qmx::wkmp::kCodeIdentityRequest);
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_EQ(tries[0].Tag, tries[1].Tag);
  EXPECT_EQ(tries[0].Bytes, tries[1].Bytes);
  // The failed first exchange left its code; the success does not clear it.
  EXPECT_EQ(ReadLastError(d), qmx::ecNoResponse);

  // Both replies lost: no third try.
  sim->ClearReceived();
  sim->Faults().WithholdReplies(qmx::wkmp::kCodeIdentityRequest, 2);
  EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_FALSE);
  EXPECT_EQ(ReadLastError(d), qmx::ecNoResponse);
  tries = sim->Received(qmx::wkmp::kCodeIdentityRequest);
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_EQ(tries[0].Tag, tries[1].Tag);

  // The next query takes a new tag and succeeds.
  EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  tries = sim->Received(qmx::wkmp::kCodeIdentityRequest);
  ASSERT_EQ(tries.size(), 3u);
  EXPECT_NE(tries[2].Tag, tries[0].Tag);
}

TEST_F(DeviceSession, ExhaustedBudgetGives207AndLeavesTheMailboxIdle) {
  auto sim = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  sim->Faults().WithholdReplies(qmx::wkmp::kCodeIdentityRequest, -1);
  qmx::TUdpThread& t = *p.UdpThread();

  // A request posted as the driver posts it.
  auto post = [&] {
    ASSERT_TRUE(p.WaitCmdIdle(20));
    const std::uint16_t tag = qmx::NextHostTag(p.iHost());
    t.LocPackCode.store(qmx::wkmp::kCodeIdentityReply);
    t.LocCommandTag.store(tag);
    t.LocTxBufSize = static_cast<std::int16_t>(qmx::EncodeIdentityRequest(t.LocTxBuf, tag));
  };

  // The budget runs out long before the thread's own reply timeout.
  post();
  EXPECT_FALSE(p.ExchangeCmd(qmx::kStateSendAwait, 2));
  EXPECT_EQ(ReadLastError(d), qmx::ecThreadTmout);
  EXPECT_EQ(t.LocState.load(), qmx::kStateIdle);

  // A mailbox that is not idle within the idle budget.
  post();
  qmx::PostMailbox(t.LocState, qmx::kStateSendAwait);
  EXPECT_FALSE(p.WaitCmdIdle(2));
  EXPECT_EQ(ReadLastError(d), qmx::ecThreadTmout);
  (void)qmx::CollectMailbox(t.LocState);

  // With the device answering again, the next exchange goes through.
  sim->Faults().ClearReplyFaults();
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d.QueryDeviceID(&ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
}

TEST_F(DeviceSession, AcquisitionCommandsRetryWithTheSameTagAndEndAtARefusal) {
  auto sim = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  qmx::TUdpThread& t = *p.UdpThread();
  const std::uint16_t key = sim->Session().Key;

  // An acquisition stop prepared as the driver prepares one, then up to two tries.
  auto stop = [&](int tries) {
    EXPECT_TRUE(p.WaitAcqIdle(20));
    const std::uint16_t tag = qmx::NextHostTag(p.iHost());
    t.LocPCodeCli.store(qmx::wkmp::kCodeAck);
    t.LocCmdTagCli.store(tag);
    t.LocTxBCliSize = static_cast<std::int16_t>(
        qmx::EncodeAcqStop(t.LocTxBufCli, tag, t.ConnKey(), qmx::WkmpTimeNow()));
    return p.ExchangeAcqAck(40, tries);
  };
  struct Case {
    const char* what;
    int withheld;
    std::optional<std::uint16_t> status;
    bool ok;
    std::size_t sent;
  };
  const Case cases[] = {
      {"accepted", 0, std::nullopt, true, 1},
      {"refused at once: no second try", 0, 1, false, 1},
      {"first reply lost, then accepted", 1, std::nullopt, true, 2},
      {"first reply lost, then refused", 1, 1, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim->ClearReceived();
    sim->Faults().ClearReplyFaults();
    sim->Faults().WithholdReplies(qmx::wkmp::kCodeAcqStop, c.withheld);
    sim->Faults().SetAckStatus(qmx::wkmp::kCodeAcqStop, c.status);
    EXPECT_EQ(stop(2), c.ok);
    const auto sent = sim->Received(qmx::wkmp::kCodeAcqStop);
    ASSERT_EQ(sent.size(), c.sent);
    for (const auto& r : sent) {
      EXPECT_EQ(r.Link, SimLink::Session);
      EXPECT_EQ(r.Tag, sent[0].Tag);
      EXPECT_EQ(qmx::le::LoadU16(r.Bytes, qmx::wkmp::hdr::kReserved1), key);
    }
  }

  // A driver that believes a scan runs stops it before it closes the session.
  sim->Faults().ClearReplyFaults();
  sim->ClearReceived();
  p.FAcqOn() = true;
  Disconnect(d);
  EXPECT_FALSE(p.FAcqOn());
  ASSERT_TRUE(sim->WaitForReceived(qmx::wkmp::kCodeSessionClose, 1, kDeadline));
  EXPECT_EQ(Codes(sim->Received()),
            (std::vector<std::uint16_t>{qmx::wkmp::kCodeAcqStop, qmx::wkmp::kCodeSessionClose}));
}

TEST_F(DeviceSession, KeepAliveFlowsEveryTenSecondsAndDisconnectClosesTheSession) {
  auto sim = StartDevice();
  TVornDriver d;
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  const auto session = sim->Session();
  EXPECT_EQ(sim->CountReceived(qmx::wkmp::kCodeKeepAlive), 0u);
  ASSERT_TRUE(sim->WaitForReceived(qmx::wkmp::kCodeKeepAlive, 1, 20s));
  const auto keepAlive = sim->Received(qmx::wkmp::kCodeKeepAlive)[0];
  EXPECT_EQ(keepAlive.Link, SimLink::Session);
  EXPECT_EQ(qmx::le::LoadU16(keepAlive.Bytes, qmx::wkmp::hdr::kReserved1), session.Key);
  EXPECT_EQ(keepAlive.Bytes.size(), 16u);

  Disconnect(d);
  ASSERT_TRUE(sim->WaitForReceived(qmx::wkmp::kCodeSessionClose, 1, kDeadline));
  EXPECT_EQ(sim->Received(qmx::wkmp::kCodeSessionClose)[0].Link, SimLink::Session);
}

TEST_F(DeviceSession, ConnectAndDisconnectTwiceOnOneObject) {
  auto sim = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  const std::int16_t slot = p.iHost();
  for (std::uint32_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Connect(d, sim->AddressText()));
    EXPECT_TRUE(IsConnected(d));
    EXPECT_EQ(sim->Session().Number, round);
    Disconnect(d);
    EXPECT_FALSE(IsConnected(d));
    EXPECT_EQ(p.UdpThread(), nullptr);
    ASSERT_TRUE(sim->WaitForReceived(qmx::wkmp::kCodeSessionClose, round, kDeadline));
  }
  EXPECT_EQ(p.iHost(), slot);
  EXPECT_EQ(sim->CountReceived(qmx::wkmp::kCodeIdentityRequest), 2u);
  ExpectTagsOfSlot(*sim, slot);
}

TEST_F(DeviceSession, ConnectWhileConnectedSendsNothing) {
  auto sim = StartDevice();
  TVornDriver d;
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  const std::size_t before = sim->Received().size();
  EXPECT_TRUE(Connect(d, "127.0.0.2", "127.0.0.3"));
  EXPECT_EQ(sim->Received().size(), before);
  // Nothing of the call was stored either.
  EXPECT_EQ(Text(&TVornDriver::get_sHostIP, d), sim->AddressText());
}

TEST_F(DeviceSession, SeventeenObjectsAtOnceKeepToTheirSlotsAndTags) {
  constexpr int kObjects = 17;
  std::vector<std::unique_ptr<QmxSimulator>> sims;
  for (int k = 0; k < kObjects; ++k) sims.push_back(StartDevice());
  std::vector<std::int16_t> slots(kObjects, -1);
  std::vector<int> connected(kObjects, 0);
  std::barrier allConnected(kObjects);
  std::vector<std::thread> threads;
  // Each object lives on a thread of its own, as in its own apartment.
  for (int k = 0; k < kObjects; ++k) {
    threads.emplace_back([&, k] {
      const auto i = static_cast<std::size_t>(k);
      TVornDriver d;
      TVornDriverPeer p(d);
      slots[i] = p.iHost();
      connected[i] = Connect(d, sims[i]->AddressText()) && IsConnected(d) ? 1 : 0;
      allConnected.arrive_and_wait();
      Disconnect(d);
    });
  }
  for (auto& t : threads) t.join();

  for (int k = 0; k < kObjects; ++k) EXPECT_EQ(connected[static_cast<std::size_t>(k)], 1) << k;
  std::vector<std::int16_t> sorted = slots;
  std::sort(sorted.begin(), sorted.end());
  for (int k = 0; k < 15; ++k) EXPECT_EQ(sorted[static_cast<std::size_t>(k)], k);
  EXPECT_EQ(sorted[15], 15);
  EXPECT_EQ(sorted[16], 15);
  for (int k = 0; k < kObjects; ++k) {
    const auto i = static_cast<std::size_t>(k);
    SCOPED_TRACE(k);
    EXPECT_EQ(sims[i]->CountReceived(qmx::wkmp::kCodeSessionOpen), 1u);
    ExpectTagsOfSlot(*sims[i], slots[i]);
    EXPECT_TRUE(sims[i]->WaitForReceived(qmx::wkmp::kCodeSessionClose, 1, kDeadline));
  }
  for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) EXPECT_FALSE(qmx::HostSlotTaken(s)) << s;
}

TEST_F(DeviceSession, AddressThatIsNotDottedFailsCleanly) {
  for (const char* host : {"not-an-address", "", "127.0.0", "127.0.0.1.5", "127.0.0.256"}) {
    SCOPED_TRACE(host);
    TVornDriver d;
    TVornDriverPeer p(d);
    EXPECT_FALSE(Connect(d, host));
    EXPECT_FALSE(IsConnected(d));
    EXPECT_FALSE(p.fThreadOn());
    EXPECT_EQ(p.UdpThread(), nullptr);
    EXPECT_EQ(ReadLastError(d), qmx::ecWSAsend);
    EXPECT_EQ(Text(&TVornDriver::get_DeviceModel, d), "");
  }
}

TEST_F(DeviceSession, BlankAddressesKeepTheStoredTexts) {
  TVornDriver d;
  const std::string defaultHost = Text(&TVornDriver::get_sHostIP, d);
  // Blank texts: nothing stored, and with no device address no datagram leaves.
  EXPECT_FALSE(Connect(d, " \t", ""));
  EXPECT_EQ(Text(&TVornDriver::get_sPcIP, d), "");
  EXPECT_EQ(Text(&TVornDriver::get_sHostIP, d), defaultHost);

  auto sim = StartDevice();
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  Disconnect(d);
  // A blank PC address keeps the one given before; the device address is
  // stored as given, untrimmed, even when it is no address.
  EXPECT_FALSE(Connect(d, " not-an-address", "  "));
  EXPECT_EQ(Text(&TVornDriver::get_sPcIP, d), kPcAddress);
  EXPECT_EQ(Text(&TVornDriver::get_sHostIP, d), " not-an-address");
}

TEST_F(DeviceSession, ParameterExchanges) {
  auto sim = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, sim->AddressText()));
  auto& h = p.objParam();
  auto& par = p.ParamQMX4800();
  std::int16_t error = 99;
  std::int16_t ok = 99;

  // An empty list: success without a datagram.
  sim->ClearReceived();
  h.FreeParamList();
  p.QueryParams(error, ok);
  EXPECT_EQ(ok, -1);
  EXPECT_EQ(error, 0);
  p.SendParams(error, ok);
  EXPECT_EQ(ok, -1);
  EXPECT_EQ(error, 0);

  // No reply: 6170, and nothing stored.
  qmx::RegisterDoValueParams(true, h, par, false);
  par.ValBitDo = {1, 1};
  sim->Faults().WithholdReplies(qmx::wkmp::kCodeGetParam, 1);
  p.QueryParams(error, ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, qmx::kParamExchNoReply);
  EXPECT_EQ(ReadLastError(d), qmx::ecNoResponse);

  // A reply with error code 3 changes no local variable.
  sim->Faults().SetParamsError(3);
  p.QueryParams(error, ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, 3);
  EXPECT_EQ(par.ValBitDo[0], 1);
  EXPECT_EQ(par.ValBitDo[1], 1);
  sim->Faults().SetParamsError(0);
  p.QueryParams(error, ok);
  EXPECT_EQ(ok, -1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(par.ValBitDo[0], 0);

  // The DO image goes out as a set-parameters message, without a reply.
  p.VetValueDo()[1] = 2;
  EXPECT_TRUE(p.SendDoOutputs());
  ASSERT_TRUE(sim->WaitForReceived(qmx::wkmp::kCodeSetParam, 1, kDeadline));
  ASSERT_TRUE(sim->WaitUntil(
      [&] { return sim->Parameters().Number(7001, 0, 1) == std::optional<std::uint32_t>(1); },
      kDeadline));
  const auto set = sim->LastSetParameters();
  ASSERT_TRUE(set.has_value());
  ASSERT_EQ(set->Blocks.size(), 2u);
  EXPECT_EQ(set->Blocks[0].Number, 7000);
  EXPECT_EQ(set->Blocks[1].Number, 7001);
  EXPECT_EQ(set->Blocks[1].Cells, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(Codes(sim->Received()), (std::vector<std::uint16_t>{4, 4, 4, 2}));
  ExpectTagsOfSlot(*sim, p.iHost());
}

}  // namespace
