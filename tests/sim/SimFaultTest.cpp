/*
 * Drives the simulated device through its fault injector over real UDP sockets and checks what the
 * host side receives. Each test starts the device, sets faults through Faults() either before or
 * during a scan, then opens a session and programs a scan with the fixture's helpers. Frame
 * counters read at offset 8, together with the simulator's Stats(), show which faults took effect:
 * frames dropped, duplicated, delayed, cut, oversized or leapt, replies delayed, withheld or
 * refused, a silent device, and decoys from a foreign port.
 */
#include <gtest/gtest.h>

#include <set>

#include "sim/SampleModel.h"
#include "tests/sim/RawDeviceClient.h"

namespace qmx::sim::test {
namespace {

// Frames paced fast enough to keep the tests short and slow enough for the
// test's receive loop to take every one.
SimConfig Paced(double framesPerSecond = 1000) {
  // Only the frame rate changes; the other settings keep their defaults.
  SimConfig c;
  c.FrameRate = framesPerSecond;
  return c;
}

class SimFaults : public SimFixture {
 protected:
  // Frames until one with this counter arrived: (counter, length) in order.
  std::vector<std::pair<std::uint32_t, std::size_t>> FramesUpTo(std::uint32_t last) {
    // A frame shorter than 12 bytes has no counter and is recorded as 0xFFFFFFFF. On a timeout the
    // loop fails an expectation and returns what it has seen so far.
    std::vector<std::pair<std::uint32_t, std::size_t>> seen;
    for (;;) {
      const auto f = NextFrame();
      EXPECT_TRUE(f.has_value());
      if (!f) return seen;
      const std::uint32_t c = f->size() >= 12 ? le::LoadU32(*f, 8) : 0xFFFFFFFF;
      seen.emplace_back(c, f->size());
      if (c == last) return seen;
    }
  }
};

TEST_F(SimFaults, FramesAreDroppedDuplicatedDeliveredLateAndCutAsToldByCounter) {
  StartDevice(Paced());
  const std::uint32_t drop[] = {3, 5};
  const std::uint32_t dup[] = {7};
  const std::uint32_t late[] = {10};
  const std::uint32_t cut[] = {12};
  sim_->Faults().DropFrames(drop);
  sim_->Faults().DuplicateFrames(dup);
  sim_->Faults().DelayFrames(late, 2);
  sim_->Faults().TruncateFrames(cut, 20);
  OpenSession();
  Program(100, 5, {0, 1});
  // Each frame is 32 bytes of head plus 5 samples x 2 entries x 4 bytes, which is 72 bytes.
  const std::size_t full = 32 + 4 * 5 * 2;
  // Counters 3 and 5 are missing, 7 comes twice, and 12 arrives cut to 20 bytes. Counter 10 is
  // held back two frames, so it follows 12.
  const std::vector<std::pair<std::uint32_t, std::size_t>> want = {
      {0, full}, {1, full}, {2, full},  {4, full}, {6, full},  {7, full},  {7, full},
      {8, full}, {9, full}, {11, full}, {12, 20},  {10, full}, {13, full}, {14, full}};
  EXPECT_EQ(FramesUpTo(14), want);
  const StreamStats s = sim_->Stats();
  EXPECT_EQ(s.FramesDropped, 2u);
  EXPECT_EQ(s.FramesDuplicated, 1u);
  EXPECT_EQ(s.FramesDelayed, 1u);
  EXPECT_EQ(s.FramesTruncated, 1u);
}

TEST_F(SimFaults, ALeapSkipsFramesAtOnceAndOversizedFramesCarryZerosBehind) {
  StartDevice(Paced(100));
  // From counter 3, the next 100000 counters are skipped without waiting, so 100003 follows 2 at
  // once. The 10 s bound below checks that no time passed for them.
  sim_->Faults().LeapFrames(3, 100000);  // 1000 s of frames at this rate
  const std::uint32_t big[] = {1, 100004};
  sim_->Faults().OversizeFrames(big, 5000);
  OpenSession();
  Program(100, 5, {0, 1});
  const auto t0 = std::chrono::steady_clock::now();
  const std::size_t full = 32 + 4 * 5 * 2;
  const std::vector<std::pair<std::uint32_t, std::size_t>> want = {
      {0, full}, {1, 5000}, {2, full}, {100003, full}, {100004, 5000}, {100005, full}};
  EXPECT_EQ(FramesUpTo(100005), want);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(sim_->Stats().FramesDropped, 100000u);
  // The samples after the leap are numbered on from the counter they carry.
  sim_->Faults().ClearFrameFaults();
  const auto f = NextFrame();
  ASSERT_TRUE(f.has_value());
  const std::uint32_t c = le::LoadU32(*f, 8);
  EXPECT_GT(c, 100005u);
  // With five samples per frame, frame c starts at sample c x 5, so the first analog entry at
  // offset 32 must hold that sample's value.
  EXPECT_EQ(le::LoadI32(*f, 32), AdValue(0, std::uint64_t{c} * 5));
}

TEST_F(SimFaults, ADropFractionLeavesOutExactlyTheFramesItsSeedNames) {
  SimConfig config = Paced(2000);
  config.Seed = 5;
  StartDevice(config);
  sim_->Faults().SetDropFraction(0.3);
  OpenSession();
  Program(100, 1, {0});
  // FramesUpTo stops only on a counter that arrives, so the end moves down past any counter the
  // seed drops.
  std::uint32_t last = 299;  // the last frame sent of the first 300
  while (DroppedByFraction(5, last, 0.3)) --last;
  std::set<std::uint32_t> expectedMissing;
  for (std::uint32_t c = 0; c < last; ++c) {
    if (DroppedByFraction(5, c, 0.3)) expectedMissing.insert(c);
  }
  std::set<std::uint32_t> missing;
  std::uint32_t next = 0;
  for (const auto& [c, len] : FramesUpTo(last)) {
    while (next < c) missing.insert(next++);
    next = c + 1;
  }
  EXPECT_EQ(missing, expectedMissing);
  EXPECT_GT(missing.size(), 60u);  // about 90 of 300
  EXPECT_LT(missing.size(), 120u);
}

TEST_F(SimFaults, FaultsSetDuringAScanApplyFromTheNextFrameAndClearAgain) {
  StartDevice(Paced());
  OpenSession();
  Program(100, 1, {0});
  // One frame arrives before any fault is set, so the drops below begin mid-scan.
  ASSERT_TRUE(NextFrame().has_value());
  std::vector<std::uint32_t> all(2000);
  for (std::uint32_t c = 0; c < 2000; ++c) all[c] = c;
  // Dropping every counter up to 1999 stops all frames at this rate. Waiting for five counted
  // drops shows the fault reached running frames.
  sim_->Faults().DropFrames(all);
  ASSERT_TRUE(sim_->WaitUntil([&] { return sim_->Stats().FramesDropped >= 5; }, kDeadline));
  sim_->Faults().ClearFrameFaults();
  const auto f = NextFrame();  // frames flow again
  ASSERT_TRUE(f.has_value());
}

TEST_F(SimFaults, RepliesAreDelayedWithheldOrRefusedByRequestCode) {
  StartDevice(Paced());
  // Delayed: the reply comes, but not before its delay.
  sim_->Faults().SetReplyDelay(12, 300ms);
  // Identity requests (code 12) are answered with code 13.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Ask(IdentityRequest(0x8001), 13).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  sim_->Faults().SetReplyDelay(12, 0ms);

  // Withheld once: the first request goes unanswered, the retry is answered.
  sim_->Faults().WithholdReplies(12, 1);
  EXPECT_FALSE(Ask(IdentityRequest(0x8002), 13, 300ms).has_value());
  // The retry reuses the tag, and its reply carries that tag with the top bit cleared, which is 2.
  // The received count of 3 covers the delayed request, the withheld one and the retry.
  const auto retry = Ask(IdentityRequest(0x8002), 13);
  ASSERT_TRUE(retry.has_value());
  EXPECT_EQ(le::LoadU16(*retry, 4), 2);
  EXPECT_EQ(sim_->CountReceived(12), 3u);

  // A withheld acknowledge still lets the request act: the scan starts.
  OpenSession();
  ASSERT_EQ(Acq(AcqSetup(0x8003, key_, 100, 1, {0})), 0);
  // With a count of -1, frames still flow after the start, but no acknowledge arrives within 200
  // ms.
  sim_->Faults().WithholdReplies(0x1002, -1);
  ASSERT_TRUE(acq_.Send(AcqStart(0x8004, key_)).Ok());
  EXPECT_TRUE(NextFrame().has_value());
  EXPECT_FALSE(Await(acq_, 0x100F, 200ms).has_value());

  // An injected status refuses the request, which then takes no effect.
  sim_->Faults().SetAckStatus(0x1004, 7);
  // Status 7 refuses the stop and the scan keeps running. After ClearReplyFaults, the same request
  // stops it.
  EXPECT_EQ(Acq(AcqStop(0x8005, key_)), 7);
  EXPECT_TRUE(sim_->Scanning());
  sim_->Faults().ClearReplyFaults();
  EXPECT_EQ(Acq(AcqStop(0x8006, key_)), 0);
  EXPECT_FALSE(sim_->Scanning());

  sim_->Faults().SetAckStatus(0x1000, 9);
  EXPECT_EQ(Acq(AcqSetup(0x8007, key_, 1000, 1, {1})), 9);
  EXPECT_EQ(sim_->Program()->Codes, std::vector<std::uint16_t>{0});  // the old setup stays
}

TEST_F(SimFaults, ARefusedSessionOpenIsAnsweredFromTheCommandPortAndOpensNothing) {
  StartDevice();
  sim_->Faults().SetAckStatus(6, 4);
  // The open goes from the acquisition socket to the command port, as in OpenSession. The refused
  // acknowledge comes back from device_ itself, with session port and key both 0.
  ASSERT_TRUE(acq_.SendTo(SessionOpen(0x8000 | 3), device_).Ok());
  UdpEndpoint from;
  const auto ack = Await(acq_, 0x100F, kDeadline, &from);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(le::LoadU16(*ack, 16), 4);
  EXPECT_EQ(le::LoadU16(*ack, 20), 0);
  EXPECT_EQ(le::LoadU16(*ack, 22), 0);
  EXPECT_EQ(from, device_);
  EXPECT_FALSE(sim_->Session().Open);
}

TEST_F(SimFaults, AGoneDeviceFallsSilentKeepsRecordingAndLosesTheFramesDueMeanwhile) {
  StartDevice(Paced(500));
  OpenSession();
  Program(100, 1, {0});
  ASSERT_TRUE(NextFrame().has_value());
  sim_->SetGone(true);
  // Drops are counted from here, so the wait below proves the frame clock keeps running while the
  // device is gone.
  const std::uint64_t dropped = sim_->Stats().FramesDropped;
  ASSERT_TRUE(
      sim_->WaitUntil([&] { return sim_->Stats().FramesDropped >= dropped + 10; }, kDeadline));
  EXPECT_FALSE(Ask(IdentityRequest(0x8001), 13, 200ms).has_value());
  // The request was counted though never answered.
  EXPECT_EQ(sim_->CountReceived(12), 1u);
  // Drain what was sent before the device went.
  std::uint32_t lastBefore = 0;
  while (const auto f = Await(acq_, 0x100D, 100ms)) lastBefore = le::LoadU32(*f, 8);
  // Frames queued by Await are discarded, so NextFrame below returns one sent after the device
  // came back.
  pending_.clear();

  sim_->SetGone(false);
  const auto back = NextFrame();
  ASSERT_TRUE(back.has_value());
  EXPECT_GT(le::LoadU32(*back, 8), lastBefore + 10);  // its clock ran on
  EXPECT_TRUE(Ask(IdentityRequest(0x8002), 13).has_value());
}

TEST_F(SimFaults, DecoysComeFirstFromAForeignPortAndConnectedLinksNeverSeeThem) {
  StartDevice(Paced());
  sim_->Faults().SetDecoys(true);

  // An unconnected socket hears both: the inverted decoy, then the reply.
  UdpSocket open;
  ASSERT_TRUE(open.Open().Ok());
  ASSERT_TRUE(open.Bind({device_.Address, 0}).Ok());
  const Msg req = IdentityRequest(0x8009);
  ASSERT_TRUE(open.SendTo(req, device_).Ok());
  std::array<std::uint8_t, 2048> a{}, b{};
  UdpEndpoint fromA, fromB;
  // One unconnected socket gets both datagrams: first the decoy from a port other than 44001, then
  // the reply from the command endpoint.
  const SocketResult ra = open.ReceiveFor(a, kDeadline, &fromA);
  const SocketResult rb = open.ReceiveFor(b, kDeadline, &fromB);
  ASSERT_TRUE(ra.Ok());
  ASSERT_TRUE(rb.Ok());
  EXPECT_NE(fromA.Port, 44001);
  EXPECT_EQ(fromB, device_);
  ASSERT_EQ(ra.Bytes, rb.Bytes);
  EXPECT_EQ(le::LoadU16(a, 0), 13);  // header kept
  // Past the eight-byte header, every decoy byte is the bitwise inverse of the genuine reply's
  // byte.
  for (std::size_t k = 8; k < ra.Bytes; ++k) ASSERT_EQ(a[k], static_cast<std::uint8_t>(~b[k]));

  // The connected links only ever get the genuine datagrams.
  const auto reply = Ask(IdentityRequest(0x800A), 13);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(le::LoadU32(*reply, 8), 4800001u);
  OpenSession();
  Program(100, 1, {0});
  // The connected acquisition link sees counters 0 to 4 in order, though decoys were sent during
  // the scan.
  for (std::uint32_t n = 0; n < 5; ++n) {
    const auto f = NextFrame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(le::LoadU32(*f, 8), n);
  }
  EXPECT_GE(sim_->Stats().DecoysSent, 5u);
}

TEST_F(SimFaults, AnyDatagramCanBeSentFromAForeignPortButOnlyToLoopback) {
  StartDevice();
  UdpSocket open;
  ASSERT_TRUE(open.Open().Ok());
  ASSERT_TRUE(open.Bind({device_.Address, 0}).Ok());
  const Msg junk = {1, 2, 3};
  // The three bytes go to the bound loopback port that LocalEndpoint reports.
  ASSERT_TRUE(sim_->SendFromForeignPort(*open.LocalEndpoint(), junk));
  std::array<std::uint8_t, 64> buf{};
  UdpEndpoint from;
  const SocketResult r = open.ReceiveFor(buf, kDeadline, &from);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Bytes, 3u);
  EXPECT_EQ(from.Address, device_.Address);
  EXPECT_NE(from.Port, 44001);
  // A destination outside loopback is refused, and the call returns false.
  EXPECT_FALSE(sim_->SendFromForeignPort({Ipv4Address{0x0A000001}, 9}, junk));
}

}  // namespace
}  // namespace qmx::sim::test
