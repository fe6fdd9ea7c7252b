/*
 * Checks the simulated device's identity reply and the simulator's rules for the address it serves
 * on. The identity tests start a device through SimFixture, send one request with Ask, read fields
 * straight out of the raw reply at fixed offsets, and then look at what the simulator recorded of
 * the request. The address tests build QmxSimulator objects directly. They expect Start to fail
 * with an error text for anything but a dotted loopback address, expect automatically addressed
 * instances to get distinct addresses, and expect Stop to free the port again.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/RawDeviceClient.h"

namespace qmx::sim::test {
namespace {

// Reads at most 16 bytes from off, stopping early at a zero byte, so a field filled to all 16
// bytes without a terminator still reads back whole.
std::string TextAt(const Msg& m, std::size_t off) {
  std::string s;
  for (std::size_t k = 0; k < 16 && m[off + k] != 0; ++k)
    s.push_back(static_cast<char>(m[off + k]));
  return s;
}

class SimIdentity : public SimFixture {};

TEST_F(SimIdentity, RepliesInBothLayoutsWithTheTagEchoedWithoutBit15) {
  struct Case {
    bool longLayout;
    std::size_t size, model, tag, firmware;
  };
  // Byte offsets of the model, tag and firmware fields for each layout; in both, the tag starts 16
  // bytes after the model, and the long layout is 24 bytes longer overall.
  for (const Case c : {Case{false, 176, 60, 76, 96}, Case{true, 200, 80, 96, 116}}) {
    SCOPED_TRACE(c.longLayout ? "long layout" : "short layout");
    SimConfig config;
    config.Serial = 0xFF000123;  // top byte set: the driver keeps the low 24 bits, 291
    config.Model = "QMX4800-16";
    config.Tag = "RIG-SIXTEEN-CHRS";  // exactly 16: no terminating zero in the field
    config.Firmware = 0x0203;
    config.LongIdentity = c.longLayout;
    StartDevice(config);

    // The tag is sent with bit 15 set; the reply has to carry 6144 with that bit cleared.
    const auto reply = Ask(IdentityRequest(0x8000 | 6144), 13);
    ASSERT_TRUE(reply.has_value());
    const Msg& m = *reply;
    ASSERT_EQ(m.size(), c.size);
    EXPECT_EQ(le::LoadU16(m, 4), 6144);  // bit 15 clear
    EXPECT_EQ(m[2], 1);
    EXPECT_EQ(le::LoadU32(m, 8), 0xFF000123u);
    EXPECT_EQ(le::LoadU32(m, 8) & 0xFFFFFF, 291u);
    EXPECT_EQ(TextAt(m, c.model), "QMX4800-16");
    // Byte 10 of the model field is the first one after the ten characters of the model text.
    EXPECT_EQ(m[c.model + 10], 0);  // padded with zero bytes
    EXPECT_EQ(TextAt(m, c.tag), "RIG-SIXTEEN-CHRS");
    EXPECT_EQ(le::LoadU16(m, c.firmware), 0x0203);
    // The request itself is counted under type 12.
    EXPECT_EQ(sim_->CountReceived(12), 1u);
    // Each case starts its own device, so the previous device and the fixture's two sockets are
    // shut before the loop goes round.
    sim_->Stop();
    cmd_.Close();
    acq_.Close();
  }
}

TEST_F(SimIdentity, EveryRequestIsRecordedWithItsLinkTagAndBytes) {
  StartDevice();
  const Msg req = IdentityRequest(0x8000 | 5);
  ASSERT_TRUE(Ask(req, 13).has_value());
  const auto got = sim_->Received(12);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Link, SimLink::Command);
  EXPECT_EQ(got[0].Tag, 0x8005);
  EXPECT_EQ(got[0].From, *cmd_.LocalEndpoint());
  EXPECT_EQ(got[0].Bytes, req);
}

TEST_F(SimIdentity, RefusesToServeOutsideLoopbackAndOnNonAddresses) {
  // Addresses outside loopback are built from numbers: the tests hold no such
  // literal, so nothing here can ever be pointed at a real network.
  const std::string outside1 = Ipv4Address{0x0A000001}.ToString();
  const std::string outside2 = Ipv4Address{0x80000001}.ToString();
  for (const std::string& bad : {outside1, outside2, std::string("localhost"), std::string("127.1"),
                                 std::string("127.0.0.256")}) {
    SCOPED_TRACE(bad);
    SimConfig config;
    config.Address = bad;
    QmxSimulator sim(config);
    std::string error;
    // A refused address makes Start return false, fill the error text and leave the simulator not
    // running.
    EXPECT_FALSE(sim.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(sim.Running());
  }
}

TEST(SimAddress, AutomaticAddressesAreDistinctLoopbackAddressesAndAFixedOneIsExclusive) {
  QmxSimulator a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  EXPECT_TRUE(IsLoopback(a.Address()));
  EXPECT_NE(a.Address(), b.Address());
  for (const QmxSimulator* s : {&a, &b}) {
    const std::uint32_t second = s->Address().Value >> 16 & 0xFF;
    EXPECT_GE(second, 100u);  // the automatic block 127.100.0.1 .. 127.199.255.254
    EXPECT_LE(second, 199u);
  }

  SimConfig same;
  // A second simulator asked for exactly the first one's address must fail to bind.
  same.Address = a.AddressText();
  QmxSimulator c(same);
  std::string error;
  EXPECT_FALSE(c.Start(&error));  // port 44001 of that address is taken
  EXPECT_NE(error.find("bind"), std::string::npos);
}

TEST(SimAddress, StopsAndStartsAgainOnTheSameAddress) {
  QmxSimulator sim;
  ASSERT_TRUE(sim.Start());
  const Ipv4Address first = sim.Address();
  sim.Stop();
  EXPECT_FALSE(sim.Running());
  SimConfig again;
  again.Address = first.ToString();
  QmxSimulator next(again);
  // Stop alone, without destroying sim, has to let a new simulator bind the same address and port.
  EXPECT_TRUE(next.Start());  // the port was released
}

}  // namespace
}  // namespace qmx::sim::test
