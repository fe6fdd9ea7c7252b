// Immediate I/O: single reads of the newest values during a stream, checked
// against the device's known waveform, the values remembered when a channel
// is not scanned, and the DO and D/A writes as the simulated device receives
// them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "link/WkmpMessages.h"
#include "tests/driver/AcqTestSupport.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace qmx::acqtest;
using qmx::BstrPtr;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;
using qmx::sim::QmxSimulator;
using qmx::sim::SetParamMessage;

class ImmediateIO : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

double Ai(TVornDriver& d, std::int16_t ch, std::int16_t format = -1) {
  double v = -777.0;
  EXPECT_EQ(format < 0 ? d.ReadAi(ch, &v) : d.ReadAiEx(ch, format, &v), qmx::S_OK);
  return v;
}

double Ctr(TVornDriver& d, std::int16_t ch, std::int16_t format = -1) {
  double v = -777.0;
  EXPECT_EQ(format < 0 ? d.ReadCtr(ch, &v) : d.ReadCtrEx(ch, format, &v), qmx::S_OK);
  return v;
}

std::uint32_t Di(TVornDriver& d, std::int16_t ch) {
  std::uint32_t v = 777;
  EXPECT_EQ(d.ReadDi(ch, &v), qmx::S_OK);
  return v;
}

std::uint32_t Do(TVornDriver& d, std::int16_t ch) {
  std::uint32_t v = 777;
  EXPECT_EQ(d.ReadDo(ch, &v), qmx::S_OK);
  return v;
}

VARIANT_BOOL Bit(TVornDriver& d, bool di, std::int16_t ch, std::int16_t bit) {
  VARIANT_BOOL v = 7;
  EXPECT_EQ(di ? d.ReadBitDi(ch, bit, &v) : d.ReadBitDo(ch, bit, &v), qmx::S_OK);
  return v;
}

std::u16string Level(TVornDriver& d, bool di, std::int16_t ch, std::int16_t bit) {
  BstrPtr s;
  EXPECT_EQ(di ? d.ReadBitDiEx(ch, bit, s.out()) : d.ReadBitDoEx(ch, bit, s.out()), qmx::S_OK);
  EXPECT_NE(s.get(), nullptr);
  return std::u16string(s.view());
}

TEST_F(ImmediateIO, WithoutAStreamReadsGiveTheRememberedValues) {
  TVornDriver d;
  TVornDriverPeer p(d);
  p.VetValueDo()[1] = 0x10002;
  for (const std::int16_t ch :
       {std::int16_t(0), std::int16_t(1), std::int16_t(16), std::int16_t(17)}) {
    EXPECT_EQ(Ai(d, ch), 0.0) << ch;
    EXPECT_EQ(Ai(d, ch, 2), 0.0) << ch;
  }
  for (const std::int16_t ch :
       {std::int16_t(0), std::int16_t(1), std::int16_t(2), std::int16_t(3)}) {
    EXPECT_EQ(Ctr(d, ch), 0.0) << ch;
    EXPECT_EQ(Ctr(d, ch, 1), 0.0) << ch;
  }
  EXPECT_EQ(Di(d, 1), 0u);
  EXPECT_EQ(Di(d, 2), 0u);
  // The DO copy needs no device.
  EXPECT_EQ(Do(d, 1), 0x10002u);
  EXPECT_EQ(Do(d, 0), 0u);
  EXPECT_EQ(Do(d, 2), 0u);
  EXPECT_EQ(Bit(d, false, 1, 1), qmx::VARIANT_TRUE);
  EXPECT_EQ(Bit(d, false, 1, 0), qmx::VARIANT_FALSE);
  EXPECT_EQ(Bit(d, false, 1, 2), qmx::VARIANT_FALSE);  // beyond the port's two bits
  EXPECT_EQ(Bit(d, false, 2, 1), qmx::VARIANT_FALSE);
  // Level texts of a driver that never met a device: empty until set.
  p.ParamQMX4800().DoBitHigh[1].Assign("on");
  EXPECT_EQ(Level(d, false, 1, 1), u"on");
  EXPECT_EQ(Level(d, false, 1, 2), u"");
  EXPECT_EQ(Level(d, true, 1, 0), u"");

  // Writes without a connection do nothing at all.
  EXPECT_EQ(d.WriteDo(1, 5), qmx::S_OK);
  EXPECT_EQ(d.WriteBitDo(1, 0, qmx::VARIANT_TRUE), qmx::S_OK);
  EXPECT_EQ(d.WriteAo(1, 0.5), qmx::S_OK);
  EXPECT_EQ(d.WriteAoEx(1, 2, 0.5), qmx::S_OK);
  EXPECT_EQ(Do(d, 1), 0x10002u);
  EXPECT_EQ(p.ParamQMX4800().AoVOfs, 0.0f);

  EXPECT_EQ(d.ReadAi(1, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.ReadCtrEx(1, 0, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.ReadDi(1, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.ReadDo(1, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.ReadBitDi(1, 0, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.ReadBitDoEx(1, 0, nullptr), qmx::E_POINTER);
  EXPECT_EQ(LastError(d), 0);
}

TEST_F(ImmediateIO, ReadsDuringAStreamAreTheNewestFrame) {
  qmx::sim::SimConfig config;
  config.FrameRate = 200;
  config.DiBits = 3;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  std::int16_t diBits = 0;
  EXPECT_EQ(d.get_nDiBits(&diBits), qmx::S_OK);
  EXPECT_EQ(diBits, 3);
  // A counter inserted before the A/D channels: the newest values are kept
  // A/D first, whatever the order of insertion.
  ASSERT_TRUE(InsertAll(d, {{1, 2}, {0, 3}, {2, 1}, {0, 16}}));
  // Before the scan: nothing remembered yet.
  EXPECT_EQ(Ai(d, 3), 0.0);
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  const auto& acq = p.UdpThread()->Acq;
  constexpr int kBurst = 50;
  ASSERT_EQ(acq.geometry().nBurstFrame, kBurst);

  // Values change while the stream runs.
  ASSERT_TRUE(WaitFor([&] { return acq.LastFrame() >= 1; }));
  const double early = Ai(d, 3);
  ASSERT_TRUE(WaitFor([&] { return Ai(d, 3) != early; }));

  // Freeze the stream, then wait until the driver has taken its last frame.
  device->SetGone(true);
  ASSERT_TRUE(WaitFor([&] {
    return acq.LastFrame() == static_cast<std::int64_t>(device->Stats().FramesSent) - 1;
  }));
  const std::int64_t F = acq.LastFrame();
  const std::int64_t last = F * kBurst + kBurst - 1;
  const auto mean = [&](std::uint16_t code) {
    std::int64_t sum = 0;
    for (int k = 0; k < kBurst; ++k) sum += RawValue(code, F * kBurst + k);
    return static_cast<double>(sum) / kBurst / qmx::kAiFullScale;
  };
  const double ai3 = mean(2);
  const double ai16 = mean(15);
  const std::int32_t ctr2 = RawValue(1025, last);
  const auto word = qmx::sim::EntryValue(2048, static_cast<std::uint64_t>(last), 3);

  EXPECT_EQ(Ai(d, 3), ai3);
  EXPECT_EQ(Ai(d, 16), ai16);
  EXPECT_EQ(Ai(d, 3, 0), ai3);
  EXPECT_EQ(Ai(d, 3, 1), ai3 * 10.0);
  const qmx::TpConvRec c3 = p.ConvChAi()[2];
  EXPECT_EQ(Ai(d, 3, 2), c3.m * ai3 + c3.b);
  EXPECT_EQ(Ai(d, 3, 9), ai3);  // an unknown format is the normalised value
  EXPECT_EQ(Ctr(d, 2), ctr2 / qmx::kCtrFullScale);
  EXPECT_EQ(Ctr(d, 2, 1), static_cast<double>(ctr2));
  const qmx::TpConvRec k2 = p.ConvChCtr()[1];
  EXPECT_EQ(Ctr(d, 2, 2), k2.m * (ctr2 / qmx::kCtrFullScale) + k2.b);
  EXPECT_EQ(Di(d, 1), word);
  for (std::int16_t b = 0; b < 3; ++b) {
    const bool high = ((word >> b) & 1u) != 0;
    EXPECT_EQ(Bit(d, true, 1, b), high ? qmx::VARIANT_TRUE : qmx::VARIANT_FALSE) << b;
    // Level texts as the device holds them, read at Connect.
    EXPECT_EQ(Level(d, true, 1, b), high ? u"High" : u"Low") << b;
  }
  EXPECT_EQ(Bit(d, true, 1, 3), qmx::VARIANT_FALSE);  // beyond the device's three bits
  EXPECT_EQ(Level(d, true, 1, 3), u"");
  EXPECT_EQ(Bit(d, true, 2, 0), qmx::VARIANT_FALSE);

  // Channels not scanned, and invalid ones.
  EXPECT_EQ(Ai(d, 4), 0.0);
  EXPECT_EQ(Ctr(d, 1), 0.0);
  EXPECT_EQ(Ai(d, 0), 0.0);
  EXPECT_EQ(Ai(d, 17, 2), 0.0);
  EXPECT_EQ(Ctr(d, 3, 1), 0.0);
  EXPECT_EQ(Di(d, 2), 0u);

  // After the scan stops, the reads repeat what they gave last.
  device->SetGone(false);
  EXPECT_TRUE(Program(d, 0, 0).Ok);
  EXPECT_EQ(p.VetPolNorm()[3], ai3);
  EXPECT_EQ(p.VetPolNorm()[18], ctr2 / qmx::kCtrFullScale);
  EXPECT_EQ(Ai(d, 3), ai3);
  EXPECT_EQ(Ctr(d, 2, 1), static_cast<double>(ctr2));
  EXPECT_EQ(Di(d, 1), word);
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d.Disconnect(&ok), qmx::S_OK);
  EXPECT_EQ(Ai(d, 16), ai16);
  EXPECT_EQ(LastError(d), 0);
}

// The A/D channel (1..16) whose waveform a newest value belongs to: each
// channel's values lie on a level of its own, 0.05 of full scale high.
int AdChannelOf(double normalised) {
  const double raw = normalised * qmx::kAiFullScale;
  return static_cast<int>(std::floor(raw / static_cast<double>(qmx::sim::kAdLevelStep))) + 9;
}

// A layout change that moves channels: until the new layout's first frame the
// newest values read as before any frame arrived (0), never as the signal that
// sat at the position before; then each is its own signal's. The same layout
// programmed again keeps them: they are the same signals' values.
TEST_F(ImmediateIO, AfterALayoutChangeNoSignalReadsAnothersValue) {
  auto device = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(InsertAll(d, {{0, 1}, {0, 2}, {1, 1}, {2, 1}}));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  ASSERT_TRUE(WaitFor([&] { return Ai(d, 1) != 0.0 && Ai(d, 2) != 0.0 && Ctr(d, 1) != 0.0; }));
  EXPECT_EQ(AdChannelOf(Ai(d, 1)), 1);
  EXPECT_EQ(AdChannelOf(Ai(d, 2)), 2);

  // No frame of the scans below arrives until the drops end.
  device->Faults().SetDropFraction(1.0);
  ASSERT_TRUE(Program(d, 0, 0).Ok);
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  const double ai1 = Ai(d, 1);
  EXPECT_NE(ai1, 0.0);
  EXPECT_EQ(AdChannelOf(ai1), 1);
  EXPECT_EQ(AdChannelOf(Ai(d, 2)), 2);
  const double ctr1 = Ctr(d, 1);

  // A/D 1 and 2 change places, counter 2 takes counter 1's.
  ASSERT_TRUE(Program(d, 0, 0).Ok);
  d.ClearICM();
  ASSERT_TRUE(InsertAll(d, {{0, 2}, {0, 1}, {1, 2}, {2, 1}}));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  EXPECT_EQ(Ai(d, 1), 0.0);
  EXPECT_EQ(Ai(d, 2, 1), 0.0);
  EXPECT_EQ(Ctr(d, 2), 0.0);
  EXPECT_EQ(Ctr(d, 2, 1), 0.0);
  EXPECT_EQ(Di(d, 1), 0u);
  EXPECT_EQ(Ctr(d, 1), ctr1);  // not scanned: its own last value
  ClientArray values = ClientArray::Vector(qmx::VT_R8, 3);
  ClientArray words = ClientArray::Vector(qmx::VT_UI4, 1);
  values.data<double>()[0] = values.data<double>()[1] = values.data<double>()[2] = -7.0;
  words.data<std::uint32_t>()[0] = 7;
  std::uint16_t status = 77;
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(d.GetLastEx(&status, qmx::sfVoltsOrCounts, values.ref(), words.ref(), &ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(values.data<double>()[i], 0.0) << i;
  EXPECT_EQ(words.data<std::uint32_t>()[0], 0u);

  // The new layout's frames: every signal its own.
  device->Faults().SetDropFraction(0.0);
  ASSERT_TRUE(WaitFor([&] { return Ai(d, 1) != 0.0 && Ai(d, 2) != 0.0; }));
  EXPECT_EQ(AdChannelOf(Ai(d, 1)), 1);
  EXPECT_EQ(AdChannelOf(Ai(d, 2)), 2);
  EXPECT_TRUE(WaitFor([&] { return Ctr(d, 2) != 0.0; }));
  EXPECT_EQ(LastError(d), 0);
}

// ---- Writes, as the device receives them ---------------------------------------------

class Writes : public ImmediateIO {
 protected:
  void SetUp() override {
    ImmediateIO::SetUp();
    device_ = StartDevice();
    ASSERT_TRUE(Connect(d_, *device_));
  }

  // The set-parameters messages an operation sent. A marker sent after it (the
  // D/A name group) arrives after anything the operation sent.
  std::vector<SetParamMessage> SentBy(const std::function<void()>& op) {
    const std::size_t before = device_->SetParameterMessages().size();
    op();
    p_.SendAoSetup();
    EXPECT_TRUE(device_->WaitUntil(
        [&] {
          const auto all = device_->SetParameterMessages();
          return all.size() > before && !all.back().Blocks.empty() &&
                 all.back().Blocks[0].Number == 6901;
        },
        kDeadline));
    auto all = device_->SetParameterMessages();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end() - 1};
  }

  std::vector<std::uint32_t> DeviceBits() const {
    const auto store = device_->Parameters();
    return {store.Number(7001, 0, 0).value_or(9), store.Number(7001, 0, 1).value_or(9)};
  }

  std::unique_ptr<QmxSimulator> device_;
  TVornDriver d_;
  TVornDriverPeer p_{d_};
};

TEST_F(Writes, DoImageAndBits) {
  struct Step {
    const char* what;
    std::function<void(TVornDriver&)> op;
    std::uint32_t image;                // ReadDo afterwards
    std::vector<std::uint32_t> device;  // ValBitDo at the device; empty: nothing sent
  };
  const Step steps[] = {
      {"WriteDo 5", [](TVornDriver& d) { d.WriteDo(1, 5); }, 5, {1, 0}},
      {"WriteDo bits 0, 1, 16", [](TVornDriver& d) { d.WriteDo(1, 0x10003); }, 0x10003, {1, 1}},
      // Clearing a bit clears bits 16..31 of the image as well.
      {"clear bit 0", [](TVornDriver& d) { d.WriteBitDo(1, 0, qmx::VARIANT_FALSE); }, 2, {0, 1}},
      {"set bit 0 with 1", [](TVornDriver& d) { d.WriteBitDo(1, 0, 1); }, 3, {1, 1}},
      {"WriteDo high bits", [](TVornDriver& d) { d.WriteDo(1, 0xFFFF0000u); }, 0xFFFF0000u, {0, 0}},
      {"set bit 1 keeps them",
       [](TVornDriver& d) { d.WriteBitDo(1, 1, qmx::VARIANT_TRUE); },
       0xFFFF0002u,
       {0, 1}},
      {"bit 2 ignored",
       [](TVornDriver& d) { d.WriteBitDo(1, 2, qmx::VARIANT_TRUE); },
       0xFFFF0002u,
       {}},
      {"bit -1 ignored",
       [](TVornDriver& d) { d.WriteBitDo(1, -1, qmx::VARIANT_FALSE); },
       0xFFFF0002u,
       {}},
      {"port 2 ignored", [](TVornDriver& d) { d.WriteDo(2, 1); }, 0xFFFF0002u, {}},
      {"port 0 ignored",
       [](TVornDriver& d) { d.WriteBitDo(0, 1, qmx::VARIANT_FALSE); },
       0xFFFF0002u,
       {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const auto sent = SentBy([&] { s.op(d_); });
    EXPECT_EQ(Do(d_, 1), s.image);
    if (s.device.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].Blocks.size(), 2u);
    EXPECT_EQ(sent[0].Blocks[0].Number, 7000);
    EXPECT_EQ(sent[0].Blocks[0].Cells, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(sent[0].Blocks[1].Number, 7001);
    EXPECT_EQ(sent[0].Blocks[1].Cells, s.device);
    EXPECT_EQ(DeviceBits(), s.device);
  }
  EXPECT_EQ(Bit(d_, false, 1, 1), qmx::VARIANT_TRUE);
  EXPECT_EQ(Bit(d_, false, 1, 0), qmx::VARIANT_FALSE);

  // A new session reads the port back from the device: bits 0 and 1 only.
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d_.Disconnect(&ok), qmx::S_OK);
  ASSERT_TRUE(Connect(d_, *device_));
  EXPECT_EQ(Do(d_, 1), 2u);
  EXPECT_EQ(LastError(d_), 0);
}

TEST_F(Writes, AnalogOutputInEachRangeAndFormat) {
  struct Case {
    const char* what;
    std::uint16_t range;  // AoRangeIndex
    float hi, lo;         // AoHiLim, AoLoLim
    std::function<void(TVornDriver&)> op;
    bool sends;
    std::uint32_t mode;
    float vOfs, iOfs;
  };
  const Case cases[] = {
      {"WriteAo 1.5 is limited", 0, 10, -10, [](TVornDriver& d) { d.WriteAo(1, 1.5); }, true, 0,
       10.0f, 0.0f},
      {"WriteAo -0.25", 0, 10, -10, [](TVornDriver& d) { d.WriteAo(1, -0.25); }, true, 0, -2.5f,
       0.0f},
      {"current WriteAo -0.5", 1, 10, -10, [](TVornDriver& d) { d.WriteAo(1, -0.5); }, true, 1,
       0.0f, -10.0f},
      {"current WriteAo -3 is limited", 1, 10, -10, [](TVornDriver& d) { d.WriteAo(1, -3); }, true,
       1, 0.0f, -20.0f},
      {"engineering 5 of -10..10", 0, 10, -10, [](TVornDriver& d) { d.WriteAoEx(1, 2, 5.0); }, true,
       0, 5.0f, 0.0f},
      {"engineering 16 of 4..20 mA", 1, 20, 4, [](TVornDriver& d) { d.WriteAoEx(1, 2, 16.0); },
       true, 1, 0.0f, 10.0f},
      {"engineering, equal limits", 0, 3, 3, [](TVornDriver& d) { d.WriteAoEx(1, 2, 5.0); }, true,
       0, 0.0f, 0.0f},
      {"volts 5", 0, 10, -10, [](TVornDriver& d) { d.WriteAoEx(1, 1, 5.0); }, true, 0, 5.0f, 0.0f},
      {"milliamperes 5", 1, 10, -10, [](TVornDriver& d) { d.WriteAoEx(1, 1, 5.0); }, true, 1, 0.0f,
       5.0f},
      {"unknown format is normalised", 0, 10, -10, [](TVornDriver& d) { d.WriteAoEx(1, 7, 0.3); },
       true, 0, 3.0f, 0.0f},
      {"channel 2", 0, 10, -10, [](TVornDriver& d) { d.WriteAo(2, 0.5); }, false, 0, 0, 0},
      {"channel 0", 0, 10, -10, [](TVornDriver& d) { d.WriteAoEx(0, 2, 0.5); }, false, 0, 0, 0},
      {"not a number", 0, 10, -10,
       [](TVornDriver& d) { d.WriteAo(1, std::numeric_limits<double>::quiet_NaN()); }, false, 0, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(d_.put_AoRangeIndex(c.range), qmx::S_OK);
    p_.ParamQMX4800().AoHiLim[0] = c.hi;
    p_.ParamQMX4800().AoLoLim[0] = c.lo;
    const auto sent = SentBy([&] { c.op(d_); });
    if (!c.sends) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::uint16_t> numbers;
    for (const auto& b : sent[0].Blocks) {
      numbers.push_back(b.Number);
      EXPECT_EQ(b.Outcome, qmx::sim::SetOutcome::Applied) << b.Number;
    }
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{6000, 6001, 6002, 6003, 6004, 6007}));
    const auto store = device_->Parameters();
    EXPECT_EQ(store.Number(6000), c.mode);
    EXPECT_EQ(store.Float(6001), c.vOfs);
    EXPECT_EQ(store.Float(6002), 0.0f);
    EXPECT_EQ(store.Float(6003), c.iOfs);
    EXPECT_EQ(store.Float(6004), 0.0f);
    EXPECT_EQ(store.Number(6007), 3u);
  }
  EXPECT_EQ(LastError(d_), 0);
}

}  // namespace
