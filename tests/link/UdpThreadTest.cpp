// The connection thread against a bare datagram peer on loopback: the peer
// plays the device's port 44001 (and a session port), so each test can craft
// exactly the datagrams it needs. Every test has its own 127.0.3.x address.

#include "link/UdpThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "platform/ByteOrder.h"

namespace {

using namespace std::chrono_literals;
using qmx::SocketStatus;
using qmx::TUdpThread;
using qmx::UdpEndpoint;
using qmx::UdpSocket;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

UdpSocket BoundPeer(const char* ip, std::uint16_t port) {
  UdpSocket s;
  EXPECT_TRUE(s.Open().Ok());
  EXPECT_TRUE(s.Bind({*qmx::ParseDottedAddress(ip), port}).Ok());
  return s;
}

std::vector<std::uint8_t> Reply(std::uint16_t code, std::uint16_t tag, std::size_t size) {
  std::vector<std::uint8_t> r(size, 0);
  qmx::le::StoreU16(r, 0, code);
  qmx::le::StoreU16(r, 4, tag);
  return r;
}

struct Received {
  std::vector<std::uint8_t> bytes;
  UdpEndpoint from;
};

// Next datagram at the peer, or nothing within the deadline.
std::optional<Received> Next(UdpSocket& peer, std::chrono::milliseconds deadline = 5000ms) {
  std::array<std::uint8_t, 4096> buf{};
  UdpEndpoint from;
  const auto r = peer.ReceiveFor(buf, deadline, &from);
  if (!r.Ok()) return std::nullopt;
  return Received{{buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.Bytes)}, from};
}

// Posts a request on the command mailbox as the driver does.
void PostCmd(TUdpThread& t, std::uint16_t code, std::uint16_t tag, std::uint16_t expect,
             std::uint16_t state) {
  t.LocTxBuf.fill(0);
  qmx::le::StoreU16(t.LocTxBuf, 0, code);
  qmx::le::StoreU16(t.LocTxBuf, 4, static_cast<std::uint16_t>(tag | 0x8000));
  t.LocTxBufSize = 16;
  t.LocPackCode.store(expect);
  t.LocCommandTag.store(tag);
  qmx::PostMailbox(t.LocState, state);
}

TEST(UdpThread, CommandRequestAndItsReply) {
  UdpSocket device = BoundPeer("127.0.3.1", 44001);
  TUdpThread t("", "127.0.3.1");
  ASSERT_TRUE(WaitUntil([&] { return t.Started(); }));
  EXPECT_TRUE(t.fConnect());
  EXPECT_NE(t.MyPortAcq(), 0);

  PostCmd(t, 12, 77, 13, qmx::kStateSendAwait);
  auto req = Next(device);
  ASSERT_TRUE(req);
  EXPECT_EQ(qmx::le::LoadU16(req->bytes, 4), 77 | 0x8000);
  // A reply with the right code but another tag is dropped...
  device.SendTo(Reply(13, 78, 176), req->from);
  // ...the matching one completes the mailbox.
  auto good = Reply(13, 77, 176);
  good[100] = 0xAB;
  device.SendTo(good, req->from);
  ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateDone; }));
  EXPECT_EQ(t.LocRxBufSize, 176);
  EXPECT_EQ(t.LocRxBuf[100], 0xAB);
  EXPECT_EQ(qmx::CollectMailbox(t.LocState), qmx::kStateDone);
  EXPECT_EQ(t.LocState.load(), qmx::kStateIdle);
}

TEST(UdpThread, SendOnlyIsDoneWithoutAReply) {
  UdpSocket device = BoundPeer("127.0.3.2", 44001);
  TUdpThread t("127.0.0.1", "127.0.3.2");
  ASSERT_TRUE(WaitUntil([&] { return t.Started(); }));
  PostCmd(t, 2, 5, 0, qmx::kStateSendOnly);
  ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateDone; }));
  ASSERT_TRUE(Next(device));
  // Left uncollected, the final state falls back to idle by itself.
  ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateIdle; }));
}

TEST(UdpThread, UnansweredRequestTimesOutAndALateReplyStillCompletesIt) {
  UdpSocket device = BoundPeer("127.0.3.3", 44001);
  TUdpThread t("", "127.0.3.3");
  ASSERT_TRUE(WaitUntil([&] { return t.Started(); }));
  PostCmd(t, 4, 9, 5, qmx::kStateSendAwait);
  auto req = Next(device);
  ASSERT_TRUE(req);
  ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateNoReply; }));
  device.SendTo(Reply(5, 9, 40), req->from);
  ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateDone; }));
  EXPECT_EQ(t.LocRxBufSize, 40);
}

TEST(UdpThread, ReplyToAMailboxTheDriverTookBackIsDropped) {
  UdpSocket device = BoundPeer("127.0.3.4", 44001);
  TUdpThread t("", "127.0.3.4");
  ASSERT_TRUE(WaitUntil([&] { return t.Started(); }));
  PostCmd(t, 4, 10, 5, qmx::kStateSendAwait);
  auto req = Next(device);
  ASSERT_TRUE(req);
  ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateWaiting; }));
  EXPECT_EQ(qmx::CollectMailbox(t.LocState), qmx::kStateWaiting);  // the driver gave up
  device.SendTo(Reply(5, 10, 40), req->from);
  // Another request gets through and is not mistaken for the stale reply.
  PostCmd(t, 4, 11, 5, qmx::kStateSendAwait);
  auto req2 = Next(device);
  ASSERT_TRUE(req2);
  EXPECT_EQ(qmx::le::LoadU16(req2->bytes, 4), 11 | 0x8000);
  device.SendTo(Reply(5, 11, 44), req2->from);
  ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateDone; }));
  EXPECT_EQ(t.LocRxBufSize, 44);
}

TEST(UdpThread, NotADottedAddressFailsTheLinksAndEveryRequest) {
  for (const char* host : {"", "device", "127.0.0", "127.0.0.1.5", "127.0.0.256", " "}) {
    TUdpThread t("", host);
    ASSERT_TRUE(WaitUntil([&] { return t.Started(); }));
    EXPECT_FALSE(t.fConnect()) << host;
    EXPECT_EQ(t.FThreadError.load(), qmx::teConnect) << host;
    PostCmd(t, 12, 1, 13, qmx::kStateSendAwait);
    ASSERT_TRUE(WaitUntil([&] { return t.LocState.load() == qmx::kStateSendFailed; })) << host;
    const std::array<std::uint8_t, 16> msg{};
    EXPECT_FALSE(t.SendDirect(msg));
  }
}

TEST(UdpThread, BadLocalAddressIsABindError) {
  TUdpThread t("not-an-address", "127.0.3.5");
  ASSERT_TRUE(WaitUntil([&] { return t.Started(); }));
  EXPECT_FALSE(t.fConnect());
  EXPECT_EQ(t.FThreadError.load(), qmx::teBind);
}

// The session: open from the acquisition socket to port 44001, the answer from
// the session port, then the acquisition link connected to it.
class UdpSession : public ::testing::Test {
 protected:
  void Open(const char* ip) {
    device = BoundPeer(ip, 44001);
    session = BoundPeer(ip, 0);
    thread = std::make_unique<TUdpThread>("", ip);
    ASSERT_TRUE(WaitUntil([&] { return thread->Started(); }));
    auto& t = *thread;
    t.LocTxBufCli.fill(0);
    qmx::le::StoreU16(t.LocTxBufCli, 0, 6);
    qmx::le::StoreU16(t.LocTxBufCli, 4, 3 | 0x8000);
    t.LocTxBCliSize = 16;
    t.LocPCodeCli.store(0x100F);
    t.LocCmdTagCli.store(3);
    t.UseSin44001.store(true);
    qmx::PostMailbox(t.LocStateCli, qmx::kStateSendAwait);
    auto open = Next(device);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->from.Port, t.MyPortAcq());
    auto ack = Reply(0x100F, 3, 24);
    qmx::le::StoreU16(ack, 20, session.LocalEndpoint()->Port);
    qmx::le::StoreU16(ack, 22, 0x4242);
    session.SendTo(ack, open->from);
    ASSERT_TRUE(WaitUntil([&] { return t.LocStateCli.load() == qmx::kStateDone; }));
    ASSERT_EQ(qmx::CollectMailbox(t.LocStateCli), qmx::kStateDone);
    acqPeer = open->from;
    t.ConnectCli(0, session.LocalEndpoint()->Port, 0x4242);
    EXPECT_TRUE(t.fConnCli());
  }
  // Posts an acquisition request that the session port will answer.
  void PostCli(std::uint16_t tag, bool clear) {
    auto& t = *thread;
    t.LocTxBufCli.fill(0);
    qmx::le::StoreU16(t.LocTxBufCli, 0, 0x1004);
    qmx::le::StoreU16(t.LocTxBufCli, 4, static_cast<std::uint16_t>(tag | 0x8000));
    t.LocTxBCliSize = 32;
    t.LocPCodeCli.store(0x100F);
    t.LocCmdTagCli.store(tag);
    t.UseSin44001.store(false);
    t.LocClearRCV.store(clear);
    qmx::PostMailbox(t.LocStateCli, qmx::kStateSendAwait);
  }

  UdpSocket device, session;
  UdpEndpoint acqPeer;
  std::unique_ptr<TUdpThread> thread;
};

TEST_F(UdpSession, CloseSendsSessionCloseWithTheKey) {
  ASSERT_NO_FATAL_FAILURE(Open("127.0.3.10"));
  thread->Terminate();
  thread->WaitFor();
  auto close = Next(session);
  ASSERT_TRUE(close);
  EXPECT_EQ(qmx::le::LoadU16(close->bytes, 0), 8);
  EXPECT_EQ(qmx::le::LoadU16(close->bytes, 6), 0x4242);
  EXPECT_EQ(close->bytes.size(), 16u);
  EXPECT_FALSE(thread->fConnCli());
}

TEST(UdpThread, NoSessionCloseWithoutASession) {
  UdpSocket device = BoundPeer("127.0.3.11", 44001);
  auto t = std::make_unique<TUdpThread>("", "127.0.3.11");
  ASSERT_TRUE(WaitUntil([&] { return t->Started(); }));
  t->Terminate();
  t->WaitFor();
  EXPECT_FALSE(Next(device, 200ms));
}

TEST_F(UdpSession, ShortDatagramsAreIgnoredAndQueuedOnesDiscardedOnRequest) {
  ASSERT_NO_FATAL_FAILURE(Open("127.0.3.12"));
  PostCli(20, /*clear=*/true);
  auto req = Next(session);
  ASSERT_TRUE(req);
  EXPECT_EQ(qmx::le::LoadU16(req->bytes, 6), 0) << "the test composed Reserved1 itself";
  // 19 bytes, even though it would match: ignored.
  session.SendTo(Reply(0x100F, 20, 19), acqPeer);
  // The acknowledge and, behind it, datagrams the receive thread must discard.
  std::vector<std::uint8_t> burst;
  session.SendTo(Reply(0x100F, 20, 20), acqPeer);
  for (int i = 0; i < 5; ++i) session.SendTo(Reply(0x100F, 21, 20), acqPeer);
  ASSERT_TRUE(WaitUntil([&] { return thread->LocStateCli.load() == qmx::kStateDone; }));
  EXPECT_EQ(thread->LocRxBCliSize, 20);
  EXPECT_FALSE(thread->LocClearRCV.load());
  qmx::CollectMailbox(thread->LocStateCli);
  // Had the five stayed queued, the next request (tag 21) would match one of them.
  PostCli(21, false);
  ASSERT_TRUE(Next(session));
  EXPECT_FALSE(WaitUntil([&] { return thread->LocStateCli.load() == qmx::kStateDone; }, 300ms));
}

TEST_F(UdpSession, FramesAreDecodedOnlyWhileScanning) {
  ASSERT_NO_FATAL_FAILURE(Open("127.0.3.13"));
  auto frame = Reply(0x100D, 0, 32 + 4);
  qmx::le::StoreI32(frame, 32, 983040000);
  session.SendTo(frame, acqPeer);  // no geometry yet: dropped
  auto& acq = thread->Acq;
  acq.DisableDecoding();
  acq.SetGeometry(1, 0, 0, 1);
  acq.EnableDecoding();
  session.SendTo(frame, acqPeer);
  ASSERT_TRUE(WaitUntil([&] { return acq.LastFrame() == 0; }));
  EXPECT_DOUBLE_EQ(acq.LastValue(0), 0.5);
  // Once the session is connected, a sender other than its port is not heard.
  auto foreign = frame;
  qmx::le::StoreU32(foreign, 8, 1);
  device.SendTo(foreign, acqPeer);
  qmx::le::StoreU32(frame, 8, 2);
  session.SendTo(frame, acqPeer);
  ASSERT_TRUE(WaitUntil([&] { return acq.LastFrame() == 2; }));
  EXPECT_EQ(acq.UdpOldPacket(), 0);
}

TEST(UdpThread, KeepAliveCountsFromTheSessionConnect) {
  // A session that never connected sends no keep-alive; this is the cheap half
  // of the rule (the 10 s period is exercised against the simulated device).
  UdpSocket device = BoundPeer("127.0.3.14", 44001);
  TUdpThread t("", "127.0.3.14");
  ASSERT_TRUE(WaitUntil([&] { return t.Started(); }));
  EXPECT_FALSE(t.fConnCli());
  EXPECT_FALSE(Next(device, 300ms));
}

}  // namespace
