#include "platform/UdpSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace qmx {
namespace {

using namespace std::chrono_literals;

constexpr Ipv4Address kLoopback{0x7F000001};

TEST(DottedAddress, ParsesOnlyStrictDottedQuads) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF},
      {"127.100.7.254", 0x7F6407FE},
      {"", std::nullopt},
      {"127.0.0", std::nullopt},
      {"127.1", std::nullopt},
      {"127.0.0.1.", std::nullopt},
      {"127.0.0.1.5", std::nullopt},
      {"127.0.0.256", std::nullopt},
      {"127.0.0.01", std::nullopt},
      {"0127.0.0.1", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {"127..0.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"127.0.0.-1", std::nullopt},
      {"localhost", std::nullopt},
      {"1270.0.0.1", std::nullopt},
      {"127.0.0.1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseDottedAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.value.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->Value, *c.value);
      EXPECT_EQ(parsed->ToString(), c.text);
    }
  }
}

TEST(DottedAddress, LoopbackIsTheWholeOf127Slash8) {
  // Neighbours of the block are given as numbers: no address outside loopback
  // is written in a test.
  EXPECT_TRUE(IsLoopback(*ParseDottedAddress("127.0.0.1")));
  EXPECT_TRUE(IsLoopback(*ParseDottedAddress("127.255.255.254")));
  EXPECT_TRUE(IsLoopback(*ParseDottedAddress("127.0.0.0")));
  EXPECT_FALSE(IsLoopback(Ipv4Address{0x7EFFFFFF}));  // just below
  EXPECT_FALSE(IsLoopback(Ipv4Address{0x80000000}));  // just above
  EXPECT_FALSE(IsLoopback(*ParseDottedAddress("0.0.0.0")));
}

TEST(DottedAddress, LocalHostNameResolvesToAnAddress) {
  // The build machines resolve their host name; which address is theirs.
  EXPECT_TRUE(LocalHostAddress().has_value());
}

// Two sockets bound to ephemeral loopback ports, ready to talk.
class UdpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    for (UdpSocket* s : {&a_, &b_}) {
      ASSERT_TRUE(s->Open().Ok());
      ASSERT_TRUE(s->Bind({kLoopback, 0}).Ok());
    }
    aEnd_ = *a_.LocalEndpoint();
    bEnd_ = *b_.LocalEndpoint();
  }

  std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
  }

  UdpSocket a_, b_;
  UdpEndpoint aEnd_, bEnd_;
};

TEST_F(UdpPair, EphemeralBindGivesAPortAndDatagramsCarryTheirSender) {
  EXPECT_EQ(aEnd_.Address, kLoopback);
  EXPECT_NE(aEnd_.Port, 0);
  EXPECT_NE(aEnd_.Port, bEnd_.Port);

  const auto msg = Bytes(100, 7);
  const SocketResult sent = a_.SendTo(msg, bEnd_);
  ASSERT_TRUE(sent.Ok());
  EXPECT_EQ(sent.Bytes, 100u);

  std::array<std::uint8_t, 1500> buf{};
  UdpEndpoint from;
  const SocketResult got = b_.ReceiveFor(buf, 5s, &from);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got.Bytes, 100u);
  EXPECT_FALSE(got.Truncated);
  EXPECT_EQ(from, aEnd_);
  EXPECT_TRUE(std::equal(msg.begin(), msg.end(), buf.begin()));
}

TEST_F(UdpPair, LongDatagramIsCutToTheBufferAndFlagged) {
  ASSERT_TRUE(a_.SendTo(Bytes(600), bEnd_).Ok());
  std::array<std::uint8_t, 100> small{};
  const SocketResult got = b_.ReceiveFor(small, 5s);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got.Bytes, 100u);
  EXPECT_TRUE(got.Truncated);
  EXPECT_EQ(small[99], 99);
}

// A batch takes what is queued, in order, each datagram in its own slot with
// its sender and length (a long one cut and flagged), and no more than the
// slots; the rest stays queued for the next batch.
TEST_F(UdpPair, BatchReceiveTakesTheQueuedDatagramsInOrder) {
  const std::size_t sizes[] = {10, 300, 1, 600, 40};
  for (std::size_t k = 0; k < std::size(sizes); ++k) {
    ASSERT_TRUE(a_.SendTo(Bytes(sizes[k], static_cast<std::uint8_t>(k)), bEnd_).Ok());
  }
  std::array<std::array<std::uint8_t, 500>, 3> bufs{};
  std::array<DatagramSlot, 3> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i].Buffer = bufs[i];
  std::size_t taken = 0;
  std::size_t n = 0;
  while (taken < std::size(sizes)) {
    ASSERT_TRUE(b_.ReceiveBatch(slots, n).Ok());
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, slots.size());
    // A loopback send queues the datagram before it returns: the first batch is full.
    if (taken == 0) {
      EXPECT_EQ(n, 3u);
    }
    for (std::size_t i = 0; i < n; ++i, ++taken) {
      const std::size_t want = sizes[taken];
      EXPECT_EQ(slots[i].Bytes, std::min<std::size_t>(want, 500)) << taken;
      EXPECT_EQ(slots[i].Truncated, want > 500) << taken;
      EXPECT_EQ(slots[i].From, aEnd_);
      EXPECT_EQ(bufs[i][0], static_cast<std::uint8_t>(taken)) << taken;
    }
  }
  EXPECT_EQ(taken, std::size(sizes));
}

TEST_F(UdpPair, ShutdownWakesABlockedBatchReceive) {
  std::atomic<int> status{-1};
  std::thread receiver([&] {
    std::array<std::uint8_t, 64> buf{};
    std::array<DatagramSlot, 1> slots{};
    slots[0].Buffer = buf;
    std::size_t n = 0;
    status = static_cast<int>(b_.ReceiveBatch(slots, n).Status);
  });
  b_.Shutdown();
  receiver.join();
  EXPECT_EQ(status.load(), static_cast<int>(SocketStatus::ShutDown));
}

TEST_F(UdpPair, ConnectedSocketSendsToItsPeerAndHearsOnlyFromIt) {
  ASSERT_TRUE(b_.Connect(aEnd_).Ok());
  UdpSocket stranger;
  ASSERT_TRUE(stranger.Open().Ok());
  ASSERT_TRUE(stranger.Bind({kLoopback, 0}).Ok());
  ASSERT_TRUE(stranger.SendTo(Bytes(10, 0xEE), bEnd_).Ok());
  ASSERT_TRUE(a_.SendTo(Bytes(10, 0x11), bEnd_).Ok());

  std::array<std::uint8_t, 64> buf{};
  SocketResult got = b_.ReceiveFor(buf, 5s);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(buf[0], 0x11);  // the stranger's datagram never arrives
  EXPECT_EQ(b_.TryReceive(buf).Status, SocketStatus::Timeout);

  ASSERT_TRUE(b_.Send(Bytes(3, 0x40)).Ok());
  got = a_.ReceiveFor(buf, 5s);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got.Bytes, 3u);
  EXPECT_EQ(buf[0], 0x40);
}

TEST_F(UdpPair, NonBlockingAndTimedReceivesReportTimeoutWhenNothingCame) {
  std::array<std::uint8_t, 64> buf{};
  EXPECT_EQ(b_.TryReceive(buf).Status, SocketStatus::Timeout);
  EXPECT_EQ(b_.ReceiveFor(buf, 0ms).Status, SocketStatus::Timeout);
  EXPECT_EQ(b_.ReceiveFor(buf, 20ms).Status, SocketStatus::Timeout);
}

// Loopback delivery may lag the send by a moment under load: wait for the
// condition, never for a fixed time.
bool PendingBecomes(const UdpSocket& s, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (s.BytesPending() != std::optional<std::size_t>(n)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(UdpPair, BytesPendingGivesTheNextDatagramsLength) {
  EXPECT_EQ(b_.BytesPending(), std::optional<std::size_t>(0));
  ASSERT_TRUE(a_.SendTo(Bytes(21), bEnd_).Ok());
  ASSERT_TRUE(a_.SendTo(Bytes(9), bEnd_).Ok());
  EXPECT_TRUE(PendingBecomes(b_, 21));
  std::array<std::uint8_t, 64> buf{};
  ASSERT_TRUE(b_.ReceiveFor(buf, 5s).Ok());
  EXPECT_TRUE(PendingBecomes(b_, 9));
}

TEST_F(UdpPair, EmptyDatagramIsNotMistakenForShutdown) {
  ASSERT_TRUE(a_.SendTo({}, bEnd_).Ok());
  std::array<std::uint8_t, 16> buf{};
  const SocketResult got = b_.ReceiveFor(buf, 5s);
  EXPECT_EQ(got.Status, SocketStatus::Ok);
  EXPECT_EQ(got.Bytes, 0u);
}

TEST_F(UdpPair, ShutdownWakesABlockedReceiveAndLeavesSendingWorking) {
  std::atomic<int> status{-1};
  std::thread receiver([&] {
    std::array<std::uint8_t, 64> buf{};
    status = static_cast<int>(b_.Receive(buf).Status);
  });
  // Whether the receiver is already blocked or not, it must come back.
  b_.Shutdown();
  receiver.join();
  EXPECT_EQ(status.load(), static_cast<int>(SocketStatus::ShutDown));
  EXPECT_TRUE(b_.IsShutDown());

  std::array<std::uint8_t, 64> buf{};
  ASSERT_TRUE(a_.SendTo(Bytes(5), bEnd_).Ok());
  EXPECT_EQ(b_.Receive(buf).Status, SocketStatus::ShutDown);
  EXPECT_EQ(b_.ReceiveFor(buf, 1s).Status, SocketStatus::ShutDown);
  EXPECT_EQ(b_.TryReceive(buf).Status, SocketStatus::ShutDown);

  ASSERT_TRUE(b_.SendTo(Bytes(4), aEnd_).Ok());
  EXPECT_TRUE(a_.ReceiveFor(buf, 5s).Ok());
}

TEST_F(UdpPair, ShutdownWakesATimedReceiveLongBeforeItsTimeout) {
  std::atomic<int> status{-1};
  std::thread receiver([&] {
    std::array<std::uint8_t, 64> buf{};
    status = static_cast<int>(b_.ReceiveFor(buf, std::chrono::hours(1)).Status);
  });
  b_.Shutdown();
  receiver.join();  // would hang for an hour if the wake were lost
  EXPECT_EQ(status.load(), static_cast<int>(SocketStatus::ShutDown));
}

TEST_F(UdpPair, ReceiveBufferSizeCanBeRaised) {
  const int before = b_.ReceiveBufferSize().value_or(0);
  EXPECT_GT(before, 0);
  ASSERT_TRUE(b_.SetReceiveBufferSize(before + 65536).Ok());
  // Linux keeps double the request, up to its cap; either way it grew.
  EXPECT_GT(b_.ReceiveBufferSize().value_or(0), before);
}

TEST(UdpSocket, SecondBindToTheSameEndpointFails) {
  UdpSocket first, second;
  ASSERT_TRUE(first.Open().Ok());
  ASSERT_TRUE(first.Bind({kLoopback, 0}).Ok());
  const UdpEndpoint taken = *first.LocalEndpoint();
  ASSERT_TRUE(second.Open().Ok());
  const SocketResult r = second.Bind(taken);
  EXPECT_EQ(r.Status, SocketStatus::Error);
  EXPECT_EQ(r.Errno, EADDRINUSE);
}

TEST(UdpSocket, ClosedSocketRefusesEveryOperation) {
  UdpSocket s;
  std::array<std::uint8_t, 8> buf{};
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Bind({kLoopback, 0}).Status, SocketStatus::NotOpen);
  EXPECT_EQ(s.Connect({kLoopback, 9}).Status, SocketStatus::NotOpen);
  EXPECT_EQ(s.Send(buf).Status, SocketStatus::NotOpen);
  EXPECT_EQ(s.SendTo(buf, {kLoopback, 9}).Status, SocketStatus::NotOpen);
  EXPECT_EQ(s.Receive(buf).Status, SocketStatus::NotOpen);
  EXPECT_EQ(s.ReceiveFor(buf, 1ms).Status, SocketStatus::NotOpen);
  EXPECT_FALSE(s.BytesPending().has_value());
  EXPECT_FALSE(s.LocalEndpoint().has_value());
  EXPECT_FALSE(s.ReceiveBufferSize().has_value());
  s.Shutdown();  // harmless
  s.Close();
}

TEST(UdpSocket, MovedSocketKeepsItsDescriptorAndTheSourceIsClosed) {
  UdpSocket a;
  ASSERT_TRUE(a.Open().Ok());
  ASSERT_TRUE(a.Bind({kLoopback, 0}).Ok());
  const UdpEndpoint end = *a.LocalEndpoint();
  UdpSocket b(std::move(a));
  EXPECT_FALSE(a.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  ASSERT_TRUE(b.IsOpen());
  EXPECT_EQ(b.LocalEndpoint(), std::optional<UdpEndpoint>(end));
  UdpSocket c;
  c = std::move(b);
  EXPECT_EQ(c.LocalEndpoint(), std::optional<UdpEndpoint>(end));
}

}  // namespace
}  // namespace qmx
