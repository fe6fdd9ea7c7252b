/*
 * Exercises the simulated device's acquisition session through the fixture's acquisition socket.
 * It covers opening a session, the status each acquisition request is acknowledged with,
 * keep-alive and close, replacing a session, and reprogramming while streaming. The open request
 * goes to the device's fixed port and is answered from a new session port, along with a session
 * key. The fixture's OpenSession leaves the key in key_ and the port in port_ for later requests.
 * Cases within one test share a single session, so their order matters.
 */
#include <gtest/gtest.h>

#include "tests/sim/RawDeviceClient.h"

namespace qmx::sim::test {
namespace {

class SimSession : public SimFixture {};

TEST_F(SimSession, OpenIsAnsweredFromANewEphemeralPortWithItsPortAndANonzeroKey) {
  StartDevice();
  ASSERT_TRUE(acq_.SendTo(SessionOpen(0x8000 | 12), device_).Ok());
  UdpEndpoint from;
  // Type 0x100F is the acknowledge, and from receives the endpoint it came from.
  const auto ack = Await(acq_, 0x100F, kDeadline, &from);
  ASSERT_TRUE(ack.has_value());
  ASSERT_GE(ack->size(), 24u);
  EXPECT_EQ(le::LoadU16(*ack, 4), 12);  // tag echoed, bit 15 clear
  // The word at offset 16 is 0 here; the new port is at 20 and the key at 22.
  EXPECT_EQ(le::LoadU16(*ack, 16), 0);
  const std::uint16_t port = le::LoadU16(*ack, 20);
  const std::uint16_t key = le::LoadU16(*ack, 22);
  EXPECT_EQ(from.Address, device_.Address);
  EXPECT_EQ(from.Port, port);  // the reply comes from the session port itself
  // 44001 is the device's fixed port, so the session must have moved to another one.
  EXPECT_NE(port, 44001);
  EXPECT_NE(port, 0);
  EXPECT_NE(key, 0);

  const SessionInfo s = sim_->Session();
  EXPECT_TRUE(s.Open);
  EXPECT_EQ(s.Port, port);
  EXPECT_EQ(s.Key, key);
  EXPECT_EQ(s.Peer, *acq_.LocalEndpoint());
  // The first session of a device is number 1.
  EXPECT_EQ(s.Number, 1u);
}

TEST_F(SimSession, KeysFollowTheSeedAndAConfiguredKeyWins) {
  // Each call starts a device, opens a session and tears everything down again, so the next call
  // begins with a new device.
  auto keyOf = [&](SimConfig c) {
    StartDevice(std::move(c));
    OpenSession();
    const std::uint16_t k = key_;
    sim_->Stop();
    cmd_.Close();
    acq_.Close();
    return k;
  };
  SimConfig a;
  a.Seed = 7;
  SimConfig b;
  b.Seed = 7;
  SimConfig fixed;
  fixed.ConnectionKey = 0x1234;
  // Two devices with the same seed hand out the same key, and a configured key is used as given.
  EXPECT_EQ(keyOf(a), keyOf(b));
  EXPECT_EQ(keyOf(fixed), 0x1234);
}

TEST_F(SimSession, AcquisitionRequestsAreAcknowledgedWithTheirStatus) {
  SimConfig config;
  config.Frequencies = {100, 1000};
  StartDevice(config);
  OpenSession();
  const std::uint16_t k = key_;
  struct Case {
    const char* what;
    Msg request;
    int status;
  };
  // Each broken request is a valid one altered in one way: cut to 20 bytes, byte 16 set to 8, byte
  // 17 (the DI count) zeroed, or the word at offset 8 changed.
  Msg shortSetup = AcqSetup(0x8001, k, 1000, 50, {0, 1, 2});
  shortSetup.resize(20);
  Msg badConst = AcqSetup(0x8001, k, 1000, 50, {0});
  badConst[16] = 8;
  Msg diMismatch = AcqSetup(0x8001, k, 1000, 50, {0, 2048});
  diMismatch[17] = 0;
  Msg badStart = AcqStart(0x8003, k);
  le::StoreU32(badStart, 8, 2);
  Msg badStop = AcqStop(0x8004, k);
  le::StoreU32(badStop, 8, 256);
  // A frame of 19 samples of these 19 entries is 32 + 4 * 19 * 19 = 1476 bytes, the largest
  // accepted; 20 samples would make 1552 bytes.
  const std::vector<std::uint16_t> kNineteen = {0,  1,  2,  3,  4,  5,  6,    7,    8,   9,
                                                10, 11, 12, 13, 14, 15, 1024, 1025, 2048};
  // Statuses are 5 for a start with no setup, 2 for a wrong key, 1 for a malformed message, 3 for
  // a frequency not in the table {100, 1000}, 4 for a bad channel list, and 0 for success. Entries
  // have to go A/D codes (0 to 15) first, then counters (1024, 1025), then DI (2048).
  const Case cases[] = {
      {"start before any setup", AcqStart(0x8002, k), 5},
      {"setup with a wrong key", AcqSetup(0x8001, k ^ 1, 1000, 50, {0}), 2},
      {"setup too short", shortSetup, 1},
      {"setup with a wrong constant byte", badConst, 1},
      {"frequency not in the table", AcqSetup(0x8001, k, 500, 25, {0}), 3},
      {"counter before an A/D entry", AcqSetup(0x8001, k, 1000, 50, {1024, 0}), 4},
      {"DI before a counter", AcqSetup(0x8001, k, 1000, 50, {2048, 1024}), 4},
      {"unknown channel code", AcqSetup(0x8001, k, 1000, 50, {16}), 4},
      {"DI count byte disagrees", diMismatch, 4},
      {"no entries", AcqSetup(0x8001, k, 1000, 50, {}), 4},
      {"no samples per frame", AcqSetup(0x8001, k, 1000, 0, {0}), 4},
      {"frame larger than a message", AcqSetup(0x8001, k, 1000, 20, kNineteen), 4},
      {"largest frame that fits: 19 x 19 values, 1476 bytes",
       AcqSetup(0x8001, k, 1000, 19, kNineteen), 0},
      {"valid setup", AcqSetup(0x8001, k, 100, 5, {0, 1024, 2048}), 0},
      {"start with a wrong word", badStart, 1},
      {"start with a wrong key", AcqStart(0x8003, k ^ 0x8000), 2},
      {"start", AcqStart(0x8003, k), 0},
      {"stop with a wrong word", badStop, 1},
      {"stop", AcqStop(0x8004, k), 0},
  };
  // The cases run in order against one session, so the first start finds no setup yet, and the
  // later start and stop act on the last setup accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Acq(c.request), c.status);
  }
  // The stored program is the last accepted setup, which replaced the 19 x 19 one before it.
  const auto program = sim_->Program();
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->Frequency, 100.0f);
  EXPECT_EQ(program->Burst, 5);
  EXPECT_EQ(program->Codes, (std::vector<std::uint16_t>{0, 1024, 2048}));
  // The stop at the end of the list leaves the device not scanning.
  EXPECT_FALSE(sim_->Scanning());
}

TEST_F(SimSession, KeepAliveAndCloseAreRecordedAndTheClosedSessionAnswersNothing) {
  StartDevice();
  OpenSession();
  ASSERT_TRUE(acq_.Send(KeepAlive(3, key_)).Ok());
  // Waiting until the keep-alive (type 0x1006) is recorded shows that it arrived.
  ASSERT_TRUE(sim_->WaitForReceived(0x1006, 1, kDeadline));
  Program(1000, 50, {0});
  ASSERT_TRUE(NextFrame().has_value());
  ASSERT_TRUE(acq_.Send(SessionClose(4, key_)).Ok());
  // The close stops the scan as well as ending the session.
  ASSERT_TRUE(sim_->WaitUntil([&] { return !sim_->Session().Open; }, kDeadline));
  EXPECT_FALSE(sim_->Scanning());

  const auto ka = sim_->Received(0x1006);
  ASSERT_EQ(ka.size(), 1u);
  EXPECT_EQ(ka[0].Link, SimLink::Session);
  // The keep-alive carries the session key at offset 6 and is recorded as arriving on the session
  // link.
  EXPECT_EQ(le::LoadU16(ka[0].Bytes, 6), key_);
  // Type 8 is the close, and exactly one was recorded.
  EXPECT_EQ(sim_->CountReceived(8), 1u);

  // Requests after the close are recorded, not answered.
  ASSERT_TRUE(acq_.Send(AcqStart(0x8009, key_)).Ok());
  // A second recorded start (0x1002) shows that this one arrived, yet no acknowledge comes within
  // 200 ms.
  ASSERT_TRUE(sim_->WaitForReceived(0x1002, 2, kDeadline));
  EXPECT_FALSE(Await(acq_, 0x100F, 200ms).has_value());
}

TEST_F(SimSession, CloseWithAWrongKeyIsIgnored) {
  StartDevice();
  OpenSession();
  ASSERT_TRUE(acq_.Send(SessionClose(4, key_ ^ 0x55)).Ok());
  // Waiting for the close to be recorded first keeps the session check below from racing the
  // device.
  ASSERT_TRUE(sim_->WaitForReceived(8, 1, kDeadline));
  EXPECT_TRUE(sim_->Session().Open);
  // The session still accepts setups sent with the right key.
  EXPECT_EQ(Acq(AcqSetup(0x8001, key_, 1000, 50, {0})), 0);
}

TEST_F(SimSession, ANewSessionOpenEndsTheOldSessionAndItsStream) {
  StartDevice();
  OpenSession();
  const std::uint16_t firstPort = port_;
  Program(1000, 50, {0});
  ASSERT_TRUE(NextFrame().has_value());

  UdpSocket second;
  ASSERT_TRUE(second.Open().Ok());
  // Port 0 lets the system pick a port, so the second opener has a different endpoint from the
  // first.
  ASSERT_TRUE(second.Bind({device_.Address, 0}).Ok());
  ASSERT_TRUE(second.SendTo(SessionOpen(0x8000 | 40), device_).Ok());
  const auto ack = Await(second, 0x100F);
  ASSERT_TRUE(ack.has_value());
  EXPECT_NE(le::LoadU16(*ack, 20), firstPort);
  // The replacement is the device's second session, and opening it ends the first session's
  // streaming.
  EXPECT_EQ(sim_->Session().Number, 2u);
  EXPECT_FALSE(sim_->Scanning());
  EXPECT_FALSE(sim_->Program().has_value());  // a new session starts unprogrammed
}

TEST_F(SimSession, SetupWhileStreamingStopsTheScanAndStartRestartsTheCounter) {
  StartDevice();
  OpenSession();
  Program(1000, 50, {0});
  ASSERT_TRUE(sim_->WaitForFramesSent(2, kDeadline));
  // A setup accepted while streaming ends the scan.
  ASSERT_EQ(Acq(AcqSetup(0x8005, key_, 100, 5, {1})), 0);
  EXPECT_FALSE(sim_->Scanning());
  // Frames of the old scan may still be queued; the new scan counts from 0.
  ASSERT_EQ(Acq(AcqStart(0x8006, key_)), 0);
  const std::uint64_t before = sim_->Stats().FramesSent;
  ASSERT_TRUE(sim_->WaitForFramesSent(before + 1, kDeadline));
  std::optional<Msg> f;
  do {
    f = NextFrame();
    ASSERT_TRUE(f.has_value());
  } while (le::LoadU16(*f, 12) != 5);  // skip frames of the old programming
  // The new scan's first frame has counter 0.
  EXPECT_EQ(le::LoadU32(*f, 8), 0u);
  // Scans counts each start: one before the new setup and one after it.
  EXPECT_EQ(sim_->Stats().Scans, 2u);
}

}  // namespace
}  // namespace qmx::sim::test
