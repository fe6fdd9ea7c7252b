// The input channel memory and the control of a scan: which entries are
// scanned, at which frequency, how the stream and the ring are laid out for
// it, and the setup, start and stop exchanges on the acquisition link.

#include <algorithm>
#include <array>
#include <span>

#include "driver/StatusCodes.h"
#include "driver/VornDriver.h"
#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "link/WkmpTime.h"

namespace qmx {

namespace {

std::uint16_t ChannelCode(int base, std::uint16_t channel) {
  return static_cast<std::uint16_t>(base + channel);
}

std::span<const std::uint16_t> Entries(const TpSnMap& codes, std::int16_t count) {
  return {codes.data(), static_cast<std::size_t>(std::clamp<std::int16_t>(count, 0, 20))};
}

}  // namespace

HRESULT TVornDriver::ClearICM() {
  if (FAcqOn) return S_OK;  // the scan in force keeps its channel memory
  FICM_AiCount = 0;
  FICM_DiCount = 0;
  FICM_CtrCount = 0;
  nSignals = 0;
  // Element 20 is outside every channel range and keeps its value.
  for (std::size_t ch = 0; ch < 20; ++ch) {
    MapChAiToSn[ch] = -1;
    MapChCtrToSn[ch] = -1;
    MapChDiToSn[ch] = -1;
  }
  return S_OK;
}

HRESULT TVornDriver::InsertICM(std::uint16_t ChanType, std::int16_t Channel, VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ToVariantBool(DoInsertICM(ChanType, Channel));
  return S_OK;
}

bool TVornDriver::DoInsertICM(std::uint16_t ChanType, std::int16_t Channel) {
  if (FAcqOn) return false;
  std::int16_t last = 0;
  switch (ChanType) {
    case ctAi:
      last = static_cast<std::int16_t>(kAiChannels);
      break;
    case ctCtr:
      last = static_cast<std::int16_t>(kCtrChannels);
      break;
    case ctDi:
      last = kDiPorts;
      break;
    default:
      FLastErrorCode = ecInvChanType;
      return false;
  }
  if (nSignals + FICM_DiCount >= kICMCapacity) {
    FLastErrorCode = ecICMfull;
    return false;
  }
  if (Channel < 1 || Channel > last) {
    FLastErrorCode = ecInvChannel;
    return false;
  }
  const auto c = static_cast<std::uint16_t>(Channel);
  const auto sn = static_cast<std::size_t>(nSignals);
  switch (ChanType) {
    case ctAi: {
      const auto k = static_cast<std::size_t>(FICM_AiCount);
      ICM_Ai[k] = ChannelCode(wkmp::acqsetup::kAiCodeBase, c);
      MapSnAi[k] = c;
      MapChAiToSn[c] = nSignals;
      MapSn[sn] = c;
      ++nSignals;
      ++FICM_AiCount;
      break;
    }
    case ctCtr: {
      const auto k = static_cast<std::size_t>(FICM_CtrCount);
      ICM_Ctr[k] = ChannelCode(wkmp::acqsetup::kCtrCodeBase, c);
      MapSnCtr[k] = c;
      // Counters share the channel-to-signal map above the 16 A/D channels.
      MapChCtrToSn[kAiChannels + c] = nSignals;
      MapSn[sn] = c;
      ++nSignals;
      ++FICM_CtrCount;
      break;
    }
    default: {
      const auto k = static_cast<std::size_t>(FICM_DiCount);
      ICM_Di[k] = ChannelCode(wkmp::acqsetup::kDiCodeBase, c);
      MapSnDi[k] = c;
      MapChDiToSn[c] = FICM_DiCount;
      ++FICM_DiCount;
      break;
    }
  }
  return true;
}

HRESULT TVornDriver::ProgCtr(std::int16_t /*Channel*/, std::uint16_t /*Mode*/,
                             std::uint16_t /*PreScaler*/, VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = VARIANT_TRUE;
  return S_OK;
}

HRESULT TVornDriver::AcqSetup(std::uint16_t Mode, double* FsUser, VARIANT_BOOL* RetVal) {
  if (FsUser == nullptr || RetVal == nullptr) return E_POINTER;
  *RetVal = VARIANT_FALSE;
  if (!FConnected || !ThreadRuns()) {
    FLastErrorCode = ieNotConnected;
    return S_OK;
  }
  UdpThread->Acq.ClearCapture();
  bool ok = false;
  switch (Mode) {
    case amStop:
      StopAcq();
      ok = true;
      break;
    case amAllChannels: {
      // While a scan runs the channel memory is frozen: that scan restarts.
      (void)ClearICM();
      for (std::int16_t c = 1; c <= static_cast<std::int16_t>(kAiChannels); ++c) {
        (void)DoInsertICM(ctAi, c);
      }
      for (std::int16_t c = 1; c <= static_cast<std::int16_t>(kCtrChannels); ++c) {
        (void)DoInsertICM(ctCtr, c);
      }
      (void)DoInsertICM(ctDi, 1);
      *FsUser = kAcqModeAllFreq;
      ok = ProgramAcquisition(Mode, *FsUser);
      break;
    }
    case amIcmOnePerFrame:
    case amIcm:
      ok = ProgramAcquisition(Mode, *FsUser);
      break;
    default:
      FLastErrorCode = ecInvAcqMode;
      break;
  }
  *RetVal = ToVariantBool(ok);
  return S_OK;
}

bool TVornDriver::ProgramAcquisition(std::uint16_t AMode, double& AFs) {
  const int total = FICM_AiCount + FICM_DiCount + FICM_CtrCount;
  if (total <= 0) {
    FLastErrorCode = ecNoSignal;
    return false;
  }
  StopAcq();
  nSignals = static_cast<std::int16_t>(FICM_AiCount + FICM_CtrCount);
  AFs = NearestSampleFreq(AFs);
  FSampleFreq = AFs;

  // Geometry change. Frames of the previous scan may still be arriving (the
  // stop only ends the device's stream; what is already under way is still
  // decoded), and DecodeFrame reads the geometry on the receive thread without
  // a lock. So the decoder is shut out first: DisableDecoding returns once no
  // decode runs and none can start. The new geometry and the position resets
  // are written while it is out, and it comes back only in StartAcq, right
  // before the device is asked to stream the new scan. A frame that arrives in
  // between is dropped; it belongs to the old scan anyway.
  TAcqStream& acq = UdpThread->Acq;
  acq.DisableDecoding();
  const int burst = TAcqStream::BurstFrameFor(AFs, total, AMode == amIcmOnePerFrame);
  acq.SetGeometry(FICM_AiCount, FICM_CtrCount, FICM_DiCount, burst);
  // The newest values are kept by position in the row: once the positions
  // hold other signals, the values of the old layout would read as theirs.
  std::array<std::uint16_t, kMaxSignals> layout{};
  std::size_t n = 0;
  for (const auto list : {Entries(ICM_Ai, FICM_AiCount), Entries(ICM_Ctr, FICM_CtrCount),
                          Entries(ICM_Di, FICM_DiCount)}) {
    for (const std::uint16_t code : list) {
      if (n < layout.size()) layout[n++] = code;
    }
  }
  acq.KeepNewestFor(std::span<const std::uint16_t>(layout.data(), n));

  if (!SendAcqSetup()) return false;
  if (!StartAcq()) return false;
  FAcqOn = true;
  return true;
}

double TVornDriver::NearestSampleFreq(double x) const {
  const TpHostDataRec& host = SetupDriver.HostData[0];
  const TpTabSampFreq F = host.TabFS.Load();
  const auto n = static_cast<std::size_t>(
      std::clamp<std::int16_t>(host.nSampFreq, 1, static_cast<std::int16_t>(F.size())));
  std::size_t i = 0;
  while (i < n && x > F[i]) ++i;
  if (i == 0) return F[0];
  if (i == n) return F[n - 1];
  const double lower = F[i - 1];
  const double upper = F[i];
  // A tie goes to the upper entry.
  return upper - x > x - lower ? lower : upper;
}

bool TVornDriver::SendAcqSetup() {
  if (!WaitAcqIdle(kSetupIdlePolls)) return false;
  TUdpThread& t = *UdpThread;
  const std::uint16_t tag = NextHostTag(iHost);
  AcqSetupRequest setup;
  setup.SampleFreq = static_cast<float>(FSampleFreq);
  setup.nBurstFrame = static_cast<std::uint16_t>(t.Acq.geometry().nBurstFrame);
  setup.AiCodes = Entries(ICM_Ai, FICM_AiCount);
  setup.CtrCodes = Entries(ICM_Ctr, FICM_CtrCount);
  setup.DiCodes = Entries(ICM_Di, FICM_DiCount);
  t.LocTxBCliSize =
      static_cast<std::int16_t>(EncodeAcqSetup(t.LocTxBufCli, tag, t.ConnKey(), setup));
  t.LocPCodeCli.store(wkmp::kCodeAck, std::memory_order_relaxed);
  t.LocCmdTagCli.store(tag, std::memory_order_relaxed);
  // Whatever is queued behind the acknowledge was streamed for the old setup.
  t.LocClearRCV.store(true, std::memory_order_relaxed);  // published by the post
  return ExchangeAcqAck(kSetupPolls, kAcqTries);
}

bool TVornDriver::StartAcq() {
  if (!ThreadRuns()) return false;
  TUdpThread& t = *UdpThread;
  // Decoding is let in before the request goes out: the first frames may
  // overtake the acknowledge on its way to this thread.
  t.Acq.DisableDecoding();
  t.Acq.ResetPositions();
  t.Acq.EnableDecoding();
  bool ok = false;
  if (WaitAcqIdle(kStartIdlePolls)) {
    const std::uint16_t tag = NextHostTag(iHost);
    t.LocTxBCliSize = static_cast<std::int16_t>(EncodeAcqStart(t.LocTxBufCli, tag, t.ConnKey()));
    t.LocPCodeCli.store(wkmp::kCodeAck, std::memory_order_relaxed);
    t.LocCmdTagCli.store(tag, std::memory_order_relaxed);
    t.LocStartAck.store(true, std::memory_order_relaxed);  // published by the post
    ok = ExchangeAcqAck(kStartPolls, kAcqTries);
  }
  if (!ok) t.Acq.DisableDecoding();
  FAcqOn = ok;
  return ok;
}

void TVornDriver::StopAcq() {
  if (!FAcqOn || !ThreadRuns()) return;
  if (WaitAcqIdle(kStopIdlePolls)) {
    TUdpThread& t = *UdpThread;
    const std::uint16_t tag = NextHostTag(iHost);
    const std::size_t n = EncodeAcqStop(t.LocTxBufCli, tag, t.ConnKey(), WkmpTimeNow());
    t.LocTxBCliSize = static_cast<std::int16_t>(n);
    t.LocPCodeCli.store(wkmp::kCodeAck, std::memory_order_relaxed);
    t.LocCmdTagCli.store(tag, std::memory_order_relaxed);
    // The frames queued behind the acknowledge belong to the stopped scan.
    t.LocClearRCV.store(true, std::memory_order_relaxed);
    (void)ExchangeAcqAck(kStopPolls, kAcqTries);
  }
  FAcqOn = false;
}

HRESULT TVornDriver::StartCapture(std::int32_t nSampProg, VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  const bool ok = ScanRuns();
  if (ok) UdpThread->Acq.StartCapture(nSampProg);
  *RetVal = ToVariantBool(ok);
  return S_OK;
}

HRESULT TVornDriver::StopCapture() {
  if (FConnected && ThreadRuns()) UdpThread->Acq.StopCapture();
  return S_OK;
}

HRESULT TVornDriver::get_IsAcqOn(VARIANT_BOOL* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ToVariantBool(FAcqOn);
  return S_OK;
}

HRESULT TVornDriver::get_SampleFreq(double* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = FSampleFreq;
  return S_OK;
}

HRESULT TVornDriver::get_nAiSignals(std::int16_t* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = FICM_AiCount;
  return S_OK;
}

HRESULT TVornDriver::get_nCtrSignals(std::int16_t* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = FICM_CtrCount;
  return S_OK;
}

HRESULT TVornDriver::get_nDiSignals(std::int16_t* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = FICM_DiCount;
  return S_OK;
}

HRESULT TVornDriver::get_tSample(std::int64_t* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ScanRuns() ? UdpThread->Acq.iAmsThread() : 0;
  return S_OK;
}

HRESULT TVornDriver::get_nSampProg(std::int32_t* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ScanRuns() ? UdpThread->Acq.nSampProg() : 0;
  return S_OK;
}

HRESULT TVornDriver::get_nSamples(std::int32_t* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = 0;
  if (ScanRuns() && UdpThread->Acq.CaptureOn()) {
    *Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(UdpThread->Acq.iAmsHost()));
  }
  return S_OK;
}

TReceiveBuffer TVornDriver::ReceiveBuffer() const {
  if (!UdpThread) return {};
  return {kAcqRcvBuf, UdpThread->AcqRcvBufGranted()};
}

TStreamCounters TVornDriver::StreamCounters() const {
  if (!UdpThread) return {};
  const TAcqStream& acq = UdpThread->Acq;
  return {acq.UdpContError(), acq.UdpLostPacket(), acq.UdpOldPacket()};
}

}  // namespace qmx
