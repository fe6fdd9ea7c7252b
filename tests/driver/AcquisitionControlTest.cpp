// The input channel memory and acquisition control: ICM capacity and maps,
// AcqSetup in each mode against the simulated device, frequency snapping, the
// stream and ring geometry, and the setup, start and stop messages on the wire.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "driver/StatusCodes.h"
#include "link/WkmpMessages.h"
#include "link/WkmpTime.h"
#include "platform/ByteOrder.h"
#include "tests/driver/AcqTestSupport.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace qmx::acqtest;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;
namespace wkmp = qmx::wkmp;
namespace le = qmx::le;

// The frequency table the driver falls back on, offered by the device.
std::vector<float> DefaultTable() {
  // The first kDefaultNSampFreq entries of kDefaultTabFS, handed to the simulated device as the
  // list it offers.
  return {qmx::kDefaultTabFS.begin(), qmx::kDefaultTabFS.begin() + qmx::kDefaultNSampFreq};
}

class AcquisitionControl : public ::testing::Test {
 protected:
  // Every host slot is released before each test, so a driver left over from an earlier test
  // cannot hold one.
  void SetUp() override {
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

TEST_F(AcquisitionControl, InsertICMChecksTypeCapacityAndChannelInThatOrder) {
  TVornDriver d;
  TVornDriverPeer p(d);
  struct Case {
    std::uint16_t type;
    std::int16_t channel;
    std::int16_t status;  // 0: accepted
  };
  // Type 0 takes channels 1 to 16, type 1 channels 1 and 2, type 2 only channel 1; any other type
  // gives ecInvChanType, and a status of 0 means LastError reads 0.
  const Case cases[] = {
      {0, 0, qmx::ecInvChannel},
      {0, 17, qmx::ecInvChannel},
      {0, -1, qmx::ecInvChannel},
      {1, 0, qmx::ecInvChannel},
      {1, 3, qmx::ecInvChannel},
      {2, 0, qmx::ecInvChannel},
      {2, 2, qmx::ecInvChannel},
      {3, 1, qmx::ecInvChanType},
      {0xFFFF, 1, qmx::ecInvChanType},
      {0, 1, 0},
      {0, 16, 0},
      {1, 1, 0},
      {1, 2, 0},
      {2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " channel " << c.channel);
    // Each case starts from an empty memory, so capacity plays no part.
    d.ClearICM();
    EXPECT_EQ(Insert(d, c.type, c.channel), c.status == 0);
    EXPECT_EQ(LastError(d), c.status);
  }

  // 16 A/D channels, 2 counters and the DI port fill 19 entries; a 20th
  // insertion succeeds, a 21st fails with 103 before its channel is looked at.
  d.ClearICM();
  for (std::int16_t c = 1; c <= 16; ++c) ASSERT_TRUE(Insert(d, 0, c));
  ASSERT_TRUE(InsertAll(d, {{1, 1}, {1, 2}, {2, 1}}));
  // The 20th entry repeats channel 4 and is still accepted: a repeated channel is a valid entry.
  EXPECT_TRUE(Insert(d, 0, 4));
  EXPECT_FALSE(Insert(d, 2, 1));
  EXPECT_EQ(LastError(d), qmx::ecICMfull);
  // Channel 99 is invalid, yet the full memory is reported first: capacity is checked before the
  // channel.
  EXPECT_FALSE(Insert(d, 0, 99));
  EXPECT_EQ(LastError(d), qmx::ecICMfull);
  // Type 7 gives ecInvChanType although the memory is full: the type is checked before capacity.
  EXPECT_FALSE(Insert(d, 7, 1));
  EXPECT_EQ(LastError(d), qmx::ecInvChanType);
  // nSignals counts 17 A/D entries (16 plus the repeat) and 2 counters; the DI entry is counted
  // only in FICM_DiCount.
  EXPECT_EQ(p.nSignals(), 19);
  EXPECT_EQ(p.FICM_DiCount(), 1);
}

TEST_F(AcquisitionControl, InsertICMFillsCodesAndMaps) {
  TVornDriver d;
  TVornDriverPeer p(d);
  // A counter before an A/D entry, the same channel twice.
  ASSERT_TRUE(InsertAll(d, {{0, 5}, {1, 2}, {2, 1}, {0, 5}, {0, 16}}));

  EXPECT_EQ(p.FICM_AiCount(), 3);
  EXPECT_EQ(p.FICM_CtrCount(), 1);
  EXPECT_EQ(p.FICM_DiCount(), 1);
  EXPECT_EQ(p.nSignals(), 4);
  // A/D entries are stored as channel minus one (5 gives 4, 16 gives 15); counter 2 is stored as
  // 1025 and the DI port as 2048.
  EXPECT_EQ(p.ICM_Ai()[0], 4);
  EXPECT_EQ(p.ICM_Ai()[1], 4);
  EXPECT_EQ(p.ICM_Ai()[2], 15);
  EXPECT_EQ(p.ICM_Ctr()[0], 1025);
  EXPECT_EQ(p.ICM_Di()[0], 2048);
  EXPECT_EQ(p.MapSnAi()[0], 5);
  EXPECT_EQ(p.MapSnAi()[2], 16);
  EXPECT_EQ(p.MapSnCtr()[0], 2);
  EXPECT_EQ(p.MapSnDi()[0], 1);
  // MapSn gives the channel of each signal in insertion order across A/D and counters, with the DI
  // entry left out: 5, 2, 5, 16.
  const std::vector<std::uint16_t> mapSn(p.MapSn().begin(), p.MapSn().begin() + 4);
  EXPECT_EQ(mapSn, (std::vector<std::uint16_t>{5, 2, 5, 16}));
  // Channel 5 was inserted as signals 0 and 2; the map keeps 2, the later one.
  EXPECT_EQ(p.MapChAiToSn()[5], 2);  // the later insertion
  EXPECT_EQ(p.MapChAiToSn()[16], 3);
  // Counter 2 is found at index 18 and maps to signal 1.
  EXPECT_EQ(p.MapChCtrToSn()[18], 1);
  // The DI port has its own numbering, starting at 0, apart from the signals.
  EXPECT_EQ(p.MapChDiToSn()[1], 0);

  std::int16_t n = 0;
  EXPECT_EQ(d.get_nAiSignals(&n), qmx::S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(d.get_nCtrSignals(&n), qmx::S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(d.get_nDiSignals(&n), qmx::S_OK);
  EXPECT_EQ(n, 1);

  // While a scan runs the memory is frozen: no insertion, no status code.
  p.FAcqOn() = true;
  EXPECT_FALSE(Insert(d, 0, 1));
  EXPECT_EQ(LastError(d), 0);
  p.FAcqOn() = false;

  // Clearing empties the counts and resets the channel-to-signal maps to -1.
  d.ClearICM();
  EXPECT_EQ(p.nSignals(), 0);
  EXPECT_EQ(p.MapChAiToSn()[5], -1);
  EXPECT_EQ(p.MapChCtrToSn()[18], -1);

  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d.ProgCtr(-3, 0xFFFF, 77, &ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_TRUE);
}

TEST_F(AcquisitionControl, NearestSampleFreqSnapsToTheTable) {
  TVornDriver d;
  TVornDriverPeer p(d);
  // The setup record starts with the default table of 12 entries.
  const std::pair<double, double> cases[] = {
      {300, 250}, {325, 400}, {0.5, 1}, {5000, 2000}, {1, 1},        {2000, 2000},  {250, 250},
      {-4, 1},    {3, 5},     {2.9, 1}, {900, 1000},  {899.99, 800}, {1e300, 2000}, {NAN, 1.0},
  };
  // Ties go to the higher entry (325 gives 400, 900 gives 1000, 3 gives 5), while 899.99 gives 800
  // and 2.9 gives 1; values below the table, including -4 and NaN, give 1, and values above it
  // give 2000.
  for (const auto& [x, want] : cases) {
    SCOPED_TRACE(x);
    EXPECT_EQ(p.NearestSampleFreq(x), want);
  }
}

TEST_F(AcquisitionControl, AcqSetupRefusesWithoutConnectionModeOrEntries) {
  TVornDriver d;
  double fs = 123;
  VARIANT_BOOL ok = 7;
  // Without a connection AcqSetup still returns S_OK, reports failure through ok with
  // ieNotConnected, and leaves fs as passed.
  EXPECT_EQ(d.AcqSetup(3, &fs, &ok), qmx::S_OK);
  EXPECT_EQ(ok, qmx::VARIANT_FALSE);
  EXPECT_EQ(LastError(d), qmx::ieNotConnected);
  EXPECT_EQ(fs, 123);
  EXPECT_EQ(d.AcqSetup(3, nullptr, &ok), qmx::E_POINTER);

  auto device = StartDevice();
  ASSERT_TRUE(Connect(d, *device));
  device->ClearReceived();
  // Mode 4 is refused as invalid; modes 3 and 2 with an empty memory are refused with ecNoSignal.
  EXPECT_FALSE(Program(d, 4, 100).Ok);
  EXPECT_EQ(LastError(d), qmx::ecInvAcqMode);
  EXPECT_FALSE(Program(d, 3, 100).Ok);
  EXPECT_EQ(LastError(d), qmx::ecNoSignal);
  EXPECT_FALSE(Program(d, 2, 100).Ok);
  EXPECT_EQ(LastError(d), qmx::ecNoSignal);
  // Mode 0 without a scan succeeds and sends nothing.
  EXPECT_TRUE(Program(d, 0, 100).Ok);
  EXPECT_TRUE(device->Received().empty());
  // After mode 0 no scan runs, so StartCapture is refused without setting a status code.
  EXPECT_FALSE(StartCapture(d, 10));
  EXPECT_EQ(LastError(d), 0);
}

TEST_F(AcquisitionControl, GeometryAndSetupMessageOfEachMode) {
  struct Case {
    const char* what;
    std::uint16_t mode;
    double fs;
    int ai, ctr, di;
    int burst;
    std::int64_t frameBuf, burstBuf, amsBuf;
  };
  // In every row nBurstBuf is nFrameBuf times the burst and nAmsBuf is nBurstBuf times the
  // entries, kept at or just under 3840000: for 3 entries at 1000 Hz, 25600 × 50 = 1280000 and × 3
  // = 3840000; for mode 1, 11228 × 18 = 202104 and × 19 = 3839976.
  const Case cases[] = {
      {"3 entries at 1000 Hz", 3, 1000, 2, 1, 0, 50, 25600, 1280000, 3840000},
      {"mode 1: 19 entries at 500 Hz", 1, 1000, 0, 0, 0, 18, 11228, 202104, 3839976},
      {"1 Hz: d is 0", 3, 1, 2, 0, 0, 1, 1920000, 1920000, 3840000},
      {"mode 2 at 1000 Hz", 2, 1000, 1, 1, 1, 1, 1280000, 1280000, 3840000},
      {"50 Hz: 2.5 rounds to even", 3, 50, 1, 0, 0, 2, 1920000, 3840000, 3840000},
      {"20 entries: 360 div 20", 3, 1000, 16, 2, 1, 18, 10666, 191988, 3839760},
  };
  auto device = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  const std::uint16_t key = device->Session().Key;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's scan is stopped first, because the memory is frozen while a scan runs.
    ASSERT_TRUE(Program(d, 0, 0).Ok);
    d.ClearICM();
    // Channels are inserted in descending order, so the expected codes follow insertion order
    // rather than channel number.
    for (int k = 0; k < c.ai; ++k) ASSERT_TRUE(Insert(d, 0, static_cast<std::int16_t>(16 - k)));
    for (int k = 0; k < c.ctr; ++k) ASSERT_TRUE(Insert(d, 1, static_cast<std::int16_t>(2 - k)));
    for (int k = 0; k < c.di; ++k) ASSERT_TRUE(Insert(d, 2, 1));
    if (c.ai == 16) {
      // This A/D entry comes after the DI entry, so the message must still place it among the A/D
      // codes.
      ASSERT_TRUE(Insert(d, 0, 1));  // the 20th entry
    }
    device->ClearReceived();
    const SetupResult r = Program(d, c.mode, c.fs);
    ASSERT_TRUE(r.Ok);
    // Mode 1 always programs 500 Hz, whatever was asked (1000 here).
    const double fs = c.mode == 1 ? 500.0 : c.fs;
    EXPECT_EQ(r.Fs, fs);

    const auto& g = p.UdpThread()->Acq.geometry();
    EXPECT_EQ(g.nBurstFrame, c.burst);
    EXPECT_EQ(g.nFrameBuf, c.frameBuf);
    EXPECT_EQ(g.nBurstBuf, c.burstBuf);
    EXPECT_EQ(g.nAmsBuf, c.amsBuf);
    // The host's entry count includes the DI entries as well as the signals.
    EXPECT_EQ(g.nSnHost, p.nSignals() + p.FICM_DiCount());

    // The setup as it went out: the entries grouped A/D, counters, DI.
    const auto setups = device->Received(wkmp::kCodeAcqSetup);
    ASSERT_EQ(setups.size(), 1u);
    const auto& m = setups[0].Bytes;
    ASSERT_EQ(m.size(), wkmp::acqsetup::kSize);
    // The setup carries the reply tag bit and the session key the device issued on connect.
    EXPECT_NE(setups[0].Tag & wkmp::kReplyTagBit, 0);
    EXPECT_EQ(le::LoadU16(m, wkmp::hdr::kReserved1), key);
    EXPECT_EQ(m[wkmp::hdr::kProtocol], 1);
    EXPECT_EQ(m[wkmp::hdr::kDomain], 0);
    EXPECT_EQ(le::LoadF32(m, wkmp::acqsetup::kSampleFreq), static_cast<float>(fs));
    EXPECT_EQ(le::LoadU16(m, wkmp::acqsetup::kNEntries), g.nSnHost);
    EXPECT_EQ(le::LoadU16(m, wkmp::acqsetup::kBurstFrame), c.burst);
    // Bytes 16 to 19 are fixed except for the DI count at 17; bytes 20 to 31 are zero.
    EXPECT_EQ(m[16], 9);
    EXPECT_EQ(m[17], p.FICM_DiCount());
    EXPECT_EQ(m[18], 1);
    EXPECT_EQ(m[19], 0);
    for (std::size_t b = 20; b < 32; ++b) EXPECT_EQ(m[b], 0) << b;
    std::vector<std::uint16_t> codes;
    // Entry codes start at byte 32, two little-endian bytes each, in the group order built in
    // want.
    for (int e = 0; e < g.nSnHost; ++e) codes.push_back(le::LoadU16(m, 32 + 2 * std::size_t(e)));
    std::vector<std::uint16_t> want;
    for (int k = 0; k < p.FICM_AiCount(); ++k) want.push_back(p.ICM_Ai()[std::size_t(k)]);
    for (int k = 0; k < p.FICM_CtrCount(); ++k) want.push_back(p.ICM_Ctr()[std::size_t(k)]);
    for (int k = 0; k < p.FICM_DiCount(); ++k) want.push_back(p.ICM_Di()[std::size_t(k)]);
    EXPECT_EQ(codes, want);
    ASSERT_TRUE(device->Program().has_value());
    EXPECT_EQ(device->Program()->Codes, want);

    // Then the start, and the device streams.
    const auto starts = device->Received(wkmp::kCodeAcqStart);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].Bytes.size(), wkmp::acqstart::kSize);
    // The start message carries a 32-bit 1 at offset 8, followed by zeros up to byte 31.
    EXPECT_EQ(le::LoadU32(starts[0].Bytes, 8), 1u);
    for (std::size_t b = 12; b < 32; ++b) EXPECT_EQ(starts[0].Bytes[b], 0) << b;
    EXPECT_TRUE(device->Scanning());
    VARIANT_BOOL on = 0;
    EXPECT_EQ(d.get_IsAcqOn(&on), qmx::S_OK);
    EXPECT_EQ(on, qmx::VARIANT_TRUE);
    double sampleFreq = 0;
    EXPECT_EQ(d.get_SampleFreq(&sampleFreq), qmx::S_OK);
    EXPECT_EQ(sampleFreq, fs);
    // LastFrame stays below 0 until the decoder has taken a frame, so this shows that the stream
    // is really flowing.
    EXPECT_TRUE(WaitFor([&] { return p.UdpThread()->Acq.LastFrame() >= 0; }));
  }
}

TEST_F(AcquisitionControl, FrequencySnapsToTheDevicesTable) {
  qmx::sim::SimConfig config;
  config.Frequencies = DefaultTable();
  auto device = StartDevice(config);
  TVornDriver d;
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 1));
  // With the device offering the default table, it snaps the same way as NearestSampleFreq, and
  // the frequency the device was programmed with matches what AcqSetup returned.
  const std::pair<double, double> cases[] = {{300, 250}, {325, 400}, {0.5, 1}, {5000, 2000}};
  for (const auto& [asked, programmed] : cases) {
    SCOPED_TRACE(asked);
    const SetupResult r = Program(d, 3, asked);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Fs, programmed);
    ASSERT_TRUE(device->Program().has_value());
    EXPECT_EQ(device->Program()->Frequency, static_cast<float>(programmed));
  }
}

TEST_F(AcquisitionControl, ModeOneWhileStreamingRestartsTheSameScanAt500Hz) {
  auto device = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(InsertAll(d, {{0, 2}, {1, 1}}));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  device->ClearReceived();

  // Mode 1 during a scan sends stop, setup and start in that order; it keeps the two entries
  // (codes 1 and 1024) and only changes the rate to 500 Hz.
  const SetupResult r = Program(d, 1, 1000);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Fs, 500.0);
  EXPECT_EQ(p.nSignals(), 2);
  const auto received = device->Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].Code, wkmp::kCodeAcqStop);
  EXPECT_EQ(received[1].Code, wkmp::kCodeAcqSetup);
  EXPECT_EQ(received[2].Code, wkmp::kCodeAcqStart);
  ASSERT_TRUE(device->Program().has_value());
  EXPECT_EQ(device->Program()->Codes, (std::vector<std::uint16_t>{1, 1024}));
  EXPECT_EQ(device->Program()->Frequency, 500.0f);
}

TEST_F(AcquisitionControl, ModeZeroStopsWithTheTimeOfSending) {
  auto device = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 1));
  ASSERT_TRUE(Program(d, 3, 100).Ok);
  ASSERT_TRUE(StartCapture(d, 1000000));
  device->ClearReceived();

  const qmx::WkmpTime before = qmx::WkmpTimeNow();
  ASSERT_TRUE(Program(d, 0, 0).Ok);
  const qmx::WkmpTime after = qmx::WkmpTimeNow();
  const auto stops = device->Received(wkmp::kCodeAcqStop);
  ASSERT_EQ(stops.size(), 1u);
  const auto& m = stops[0].Bytes;
  ASSERT_EQ(m.size(), wkmp::acqstop::kSize);
  // The stop message carries mode 257 and a seconds field that must lie between the clocks read
  // before and after the call.
  EXPECT_EQ(le::LoadU32(m, wkmp::acqstop::kMode), 257u);
  const std::uint32_t seconds = le::LoadU32(m, wkmp::acqstop::kSeconds);
  EXPECT_GE(seconds, before.Seconds);
  EXPECT_LE(seconds, after.Seconds);
  for (std::size_t b = 20; b < 32; ++b) EXPECT_EQ(m[b], 0) << b;
  EXPECT_FALSE(device->Scanning());

  VARIANT_BOOL on = 7;
  EXPECT_EQ(d.get_IsAcqOn(&on), qmx::S_OK);
  EXPECT_EQ(on, qmx::VARIANT_FALSE);
  // Stopping the scan also ends the capture: tSample and nSampProg read 0, and a new capture is
  // refused.
  EXPECT_FALSE(p.UdpThread()->Acq.CaptureOn());
  std::int64_t t = -1;
  std::int32_t n = -1;
  EXPECT_EQ(d.get_tSample(&t), qmx::S_OK);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(d.get_nSampProg(&n), qmx::S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(StartCapture(d, 10));
}

TEST_F(AcquisitionControl, RefusedSetupOrStartLeavesTheDecoderOut) {
  auto device = StartDevice();
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 3));
  ASSERT_TRUE(Program(d, 3, 1000).Ok);
  EXPECT_TRUE(p.UdpThread()->Acq.ScanEnabled());

  // On each pass the device refuses one message, first the setup, then the start, with status 4.
  for (const std::uint16_t refused : {wkmp::kCodeAcqSetup, wkmp::kCodeAcqStart}) {
    SCOPED_TRACE(refused);
    // Faults are cleared on each pass, so only the message named in this pass is refused.
    device->Faults().ClearReplyFaults();
    device->Faults().SetAckStatus(refused, 4);
    const SetupResult r = Program(d, 3, 200);
    EXPECT_FALSE(r.Ok);
    // Even when refused, the snapped rate (200) is stored and returned, while the scan is off, the
    // decoder is disabled and the memory is kept.
    EXPECT_EQ(r.Fs, 200.0);
    double fs = 0;
    EXPECT_EQ(d.get_SampleFreq(&fs), qmx::S_OK);
    EXPECT_EQ(fs, 200.0);
    VARIANT_BOOL on = 7;
    EXPECT_EQ(d.get_IsAcqOn(&on), qmx::S_OK);
    EXPECT_EQ(on, qmx::VARIANT_FALSE);
    EXPECT_FALSE(p.UdpThread()->Acq.ScanEnabled());
    EXPECT_EQ(p.FICM_AiCount(), 1);
    EXPECT_FALSE(StartCapture(d, 10));
  }
  // With the faults gone, the same program is accepted and the decoder is enabled again.
  device->Faults().ClearReplyFaults();
  EXPECT_TRUE(Program(d, 3, 200).Ok);
  EXPECT_TRUE(p.UdpThread()->Acq.ScanEnabled());
}

TEST_F(AcquisitionControl, CapturePropertiesFollowTheStream) {
  qmx::sim::SimConfig config;
  config.FrameRate = 200;
  auto device = StartDevice(config);
  TVornDriver d;
  TVornDriverPeer p(d);
  ASSERT_TRUE(Connect(d, *device));
  ASSERT_TRUE(Insert(d, 0, 1));
  ASSERT_TRUE(Program(d, 3, 100).Ok);  // 5 samples per frame
  const qmx::TAcqStream& acq = p.UdpThread()->Acq;

  std::int32_t n = -1;
  EXPECT_EQ(d.get_nSamples(&n), qmx::S_OK);
  EXPECT_EQ(n, 0);  // no capture yet
  ASSERT_TRUE(StartCapture(d, 500));
  EXPECT_EQ(d.get_nSampProg(&n), qmx::S_OK);
  EXPECT_EQ(n, 500);
  // While it runs: the first sample of the newest frame, counted from the scan's start.
  ASSERT_TRUE(WaitFor([&] { return acq.CaptureOn() && acq.nSamples() > 0; }));
  EXPECT_EQ(d.get_nSamples(&n), qmx::S_OK);
  // nSamples and tSample report the first sample of the newest frame, so both are multiples of the
  // 5 samples per frame.
  EXPECT_EQ(n % 5, 0);
  EXPECT_GE(n, 0);
  std::int64_t t = 0;
  EXPECT_EQ(d.get_tSample(&t), qmx::S_OK);
  EXPECT_GT(t, 0);
  EXPECT_EQ(t % 5, 0);
  // Once the programmed samples are in, the capture has ended and reads 0.
  ASSERT_TRUE(WaitFor([&] { return !acq.CaptureOn(); }));
  // The decoder's count stops at the programmed 500, while the interface reads 0 once the capture
  // has ended.
  EXPECT_EQ(acq.nSamples(), 500);
  EXPECT_EQ(d.get_nSamples(&n), qmx::S_OK);
  EXPECT_EQ(n, 0);

  // StopCapture ends a capture at once.
  ASSERT_TRUE(StartCapture(d, 1000000));
  ASSERT_TRUE(WaitFor([&] { return acq.nSamples() > 0; }));
  EXPECT_EQ(d.StopCapture(), qmx::S_OK);
  // StopCapture takes effect before it returns: the capture is already off when the next line
  // runs.
  EXPECT_FALSE(acq.CaptureOn());
}

}  // namespace
