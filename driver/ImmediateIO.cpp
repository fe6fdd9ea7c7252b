// Single reads and the outputs. Reads take the newest values that the receive
// thread keeps as atomics (each read whole, two reads may come from different
// frames) and never talk to the device; writes change the driver's output
// image or D/A mode group and send it as one set-parameters message.

#include <algorithm>
#include <cmath>

#include "driver/RangeTables.h"
#include "driver/VornDriver.h"
#include "params/ParamGroups.h"

namespace qmx {

namespace {

// Channel numbers start at 1, so a valid channel c reads its conversion pair at index c - 1.
constexpr std::int16_t kFirstChannel = 1;
constexpr std::size_t kCtrSlot = kAiChannels;  // counter k is remembered at 16 + k
// The DO image lives at index 1 of VetValueDo, the same place the image read from the device at
// connect is stored.
constexpr std::uint32_t kDoPort = 1;

// Accepts 1..kAiChannels inclusive; anything else makes the reads return 0.0 with S_OK and no
// error code.
bool ValidAi(std::int16_t Channel) {
  return Channel >= kFirstChannel && Channel <= static_cast<std::int16_t>(kAiChannels);
}

bool ValidCtr(std::int16_t Channel) {
  return Channel >= kFirstChannel && Channel <= static_cast<std::int16_t>(kCtrChannels);
}

// A normalised value in a SampleFormat: 1 scales it to volts or counts, 2 goes
// through the channel's conversion pair, any other leaves it normalised.
double InFormat(double v, std::int16_t SampleFormat, double APhysical, const TpConvRec& conv) {
  switch (SampleFormat) {
    case sfVoltsOrCounts:
      // Format 1 example: a normalised 0.25 with APhysical 10.0 gives 2.5 (volts).
      return v * APhysical;
    case sfEngineering:
      return conv.m * v + conv.b;
    default:
      return v;
  }
}

// The caller receives the BSTR itself, released from its owner.
BSTR LevelText(bool high, const TpTextStr& AHigh, const TpTextStr& ALow) {
  return BstrFromCodePage(high ? AHigh.view() : ALow.view()).release();
}

}  // namespace

// The channel maps hold each channel's place in the order of insertion, but the
// newest values are kept in sample-row order (A/D signals first). The two
// differ once a counter was inserted before an A/D channel, so the row is found
// from the entry lists instead.
int TVornDriver::AiRowOf(std::int16_t Channel) const {
  // A channel not in the scan is marked -1 in the map. Otherwise the row is its position among the
  // first FICM_AiCount entries of MapSnAi, clamped to the map's size. Example: MapSnAi = {3, 1}
  // gives channel 1 row 1.
  if (MapChAiToSn[static_cast<std::size_t>(Channel)] == -1) return -1;
  const int n = std::clamp<int>(FICM_AiCount, 0, static_cast<int>(MapSnAi.size()));
  for (int k = 0; k < n; ++k) {
    if (MapSnAi[static_cast<std::size_t>(k)] == static_cast<std::uint16_t>(Channel)) return k;
  }
  return -1;
}

int TVornDriver::CtrRowOf(std::int16_t Channel) const {
  // Counter rows follow all A/D rows, so the row is ai + k, and n is clamped so that ai + n stays
  // within kMaxSignals. Example: two A/D signals and MapSnCtr = {2} give counter 2 row 2.
  if (MapChCtrToSn[kCtrSlot + static_cast<std::size_t>(Channel)] == -1) return -1;
  const int ai = std::clamp<int>(FICM_AiCount, 0, static_cast<int>(kMaxSignals));
  const int n = std::clamp<int>(FICM_CtrCount, 0, static_cast<int>(kMaxSignals) - ai);
  for (int k = 0; k < n; ++k) {
    if (MapSnCtr[static_cast<std::size_t>(k)] == static_cast<std::uint16_t>(Channel)) {
      return ai + k;
    }
  }
  return -1;
}

double TVornDriver::PollAi(std::int16_t Channel) {
  const auto c = static_cast<std::size_t>(Channel);
  // The value is taken from the ring's newest row only while a scan runs and the channel is in it.
  // Otherwise the value remembered from the last such read is returned.
  const int row = ScanRuns() ? AiRowOf(Channel) : -1;
  if (row >= 0) VetPolNorm[c] = UdpThread->Acq.LastValue(static_cast<std::size_t>(row));
  return VetPolNorm[c];
}

double TVornDriver::PollCtr(std::int16_t Channel) {
  const std::size_t slot = kCtrSlot + static_cast<std::size_t>(Channel);
  const int row = ScanRuns() ? CtrRowOf(Channel) : -1;
  if (row >= 0) VetPolNorm[slot] = UdpThread->Acq.LastValue(static_cast<std::size_t>(row));
  return VetPolNorm[slot];
}

std::uint32_t TVornDriver::PollDi() {
  // The DI port's position among the DI words; a negative or out-of-range position leaves the
  // remembered word in place.
  const std::int16_t k = MapChDiToSn[1];
  if (ScanRuns() && k >= 0 && k < static_cast<std::int16_t>(kMaxSignals)) {
    VetPolDi[1] = UdpThread->Acq.LastDi(static_cast<std::size_t>(k));
  }
  return VetPolDi[1];
}

bool TVornDriver::ValidDiBit(std::int16_t Channel, std::int16_t Bit) const {
  // The bit must lie below both the fixed width and the device's bit count, which
  // ReadFrequencyTable stores at connect. This also keeps every later shift by Bit in range.
  return Channel == 1 && Bit >= 0 && Bit < static_cast<std::int16_t>(kDiBits) &&
         Bit < SetupDriver.HostData[0].nBitsDi;
}

bool TVornDriver::ValidDoBit(std::int16_t Channel, std::int16_t Bit) const {
  return Channel == 1 && Bit >= 0 && Bit < static_cast<std::int16_t>(kDoBits) &&
         Bit < SetupDriver.HostData[0].nBitsDo;
}

HRESULT TVornDriver::ReadAi(std::int16_t Channel, double* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ValidAi(Channel) ? PollAi(Channel) : 0.0;
  return S_OK;
}

// The volt full scale is the negated first A/D range entry, 10.0.
HRESULT TVornDriver::ReadAiEx(std::int16_t Channel, std::int16_t SampleFormat, double* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ValidAi(Channel) ? InFormat(PollAi(Channel), SampleFormat, -kAiRangeTable[0],
                                        ConvChAi[static_cast<std::size_t>(Channel - 1)])
                             : 0.0;
  return S_OK;
}

HRESULT TVornDriver::ReadCtr(std::int16_t Channel, double* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ValidCtr(Channel) ? PollCtr(Channel) : 0.0;
  return S_OK;
}

// For counters, format 1 multiplies by kCtrFullScale, turning the normalised value back into a
// count.
HRESULT TVornDriver::ReadCtrEx(std::int16_t Channel, std::int16_t SampleFormat, double* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ValidCtr(Channel) ? InFormat(PollCtr(Channel), SampleFormat, kCtrFullScale,
                                         ConvChCtr[static_cast<std::size_t>(Channel - 1)])
                              : 0.0;
  return S_OK;
}

HRESULT TVornDriver::ReadDi(std::int16_t Channel, std::uint32_t* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = Channel == 1 ? PollDi() : 0u;
  return S_OK;
}

HRESULT TVornDriver::ReadBitDi(std::int16_t Channel, std::int16_t Bit, VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ToVariantBool(ValidDiBit(Channel, Bit) && ((PollDi() >> Bit) & 1u) != 0);
  return S_OK;
}

HRESULT TVornDriver::ReadBitDiEx(std::int16_t Channel, std::int16_t Bit, BSTR* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = nullptr;
  // An invalid bit yields an empty string rather than a null BSTR.
  if (!ValidDiBit(Channel, Bit)) {
    *RetVal = BstrFromUtf16(u"").release();
    return S_OK;
  }
  const auto b = static_cast<std::size_t>(Bit);
  *RetVal =
      LevelText(((PollDi() >> b) & 1u) != 0, ParamQMX4800.DiBitHigh[b], ParamQMX4800.DiBitLow[b]);
  return S_OK;
}

// The driver's own image is returned, never read back from the device. It is loaded at connect and
// changed only by the writes below.
HRESULT TVornDriver::ReadDo(std::int16_t Channel, std::uint32_t* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = Channel == 1 ? VetValueDo[kDoPort] : 0u;
  return S_OK;
}

HRESULT TVornDriver::ReadBitDo(std::int16_t Channel, std::int16_t Bit, VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = ToVariantBool(ValidDoBit(Channel, Bit) && ((VetValueDo[kDoPort] >> Bit) & 1u) != 0);
  return S_OK;
}

HRESULT TVornDriver::ReadBitDoEx(std::int16_t Channel, std::int16_t Bit, BSTR* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = nullptr;
  if (!ValidDoBit(Channel, Bit)) {
    *RetVal = BstrFromUtf16(u"").release();
    return S_OK;
  }
  const auto b = static_cast<std::size_t>(Bit);
  *RetVal = LevelText(((VetValueDo[kDoPort] >> b) & 1u) != 0, ParamQMX4800.DoBitHigh[b],
                      ParamQMX4800.DoBitLow[b]);
  return S_OK;
}

HRESULT TVornDriver::WriteDo(std::int16_t Channel, std::uint32_t Value) {
  // When not connected, when the thread is not running, or for any channel but 1, the call does
  // nothing and still reports S_OK. The image is changed before the send, whose result is not
  // reported.
  if (!FConnected || !ThreadRuns() || Channel != 1) return S_OK;
  VetValueDo[kDoPort] = Value;
  (void)SendDoOutputs();
  return S_OK;
}

HRESULT TVornDriver::WriteBitDo(std::int16_t Channel, std::int16_t Bit, VARIANT_BOOL Value) {
  if (!FConnected || !ThreadRuns() || Channel != 1) return S_OK;
  // Bits 16 and above are refused because the mask below is 16 bits wide.
  if (Bit < 0 || Bit >= SetupDriver.HostData[0].nBitsDo || Bit >= 16) return S_OK;
  // The mask is 16 bits wide: its complement clears bits 16..31 of the image too.
  const auto mask = static_cast<std::uint16_t>(1u << Bit);
  if (FromVariantBool(Value)) {
    VetValueDo[kDoPort] |= mask;
  } else {
    VetValueDo[kDoPort] &= static_cast<std::uint16_t>(~mask);
  }
  (void)SendDoOutputs();
  return S_OK;
}

HRESULT TVornDriver::WriteAo(std::int16_t Channel, double Value) {
  if (!FConnected || !ThreadRuns() || Channel != 1) return S_OK;
  // A NaN passes any limit: no output level follows from it.
  if (std::isnan(Value)) return S_OK;
  // Example: 1.7 becomes 1.0. A level beyond full scale is clipped, not refused.
  const double x = std::clamp(Value, -1.0, 1.0);
  // The D/A mode group is registered alone, so the set-parameters message carries exactly that
  // group.
  objParam->FreeParamList();
  RegisterAoModeParams(fNewParID, *objParam, ParamQMX4800, true);
  TpParamQMX4800& p = ParamQMX4800;
  // With both amplitudes at 0, the output is the constant level given by the offset.
  p.AoVAmp = 0.0f;
  p.AoIAmp = 0.0f;
  p.AoISel = kAoISelDefault;
  // Range 0 sets a voltage offset of x × 10.0; range 1 sets a current offset of x × 20.0. Example:
  // x = 0.5 gives 5 V or 10 mA.
  if (FAoRangeIndex == 0) {
    p.AoMode = 0;
    p.AoVOfs = static_cast<float>(x * -kAoRangeTable[0]);
    p.AoIOfs = 0.0f;
  } else {
    p.AoMode = 1;
    p.AoVOfs = 0.0f;
    p.AoIOfs = static_cast<float>(x * -kAoRangeTable[1]);
  }
  std::int16_t error = 0;
  std::int16_t ok = 0;
  // The send's error and ok flags are not passed on to the caller.
  SendParams(error, ok);
  return S_OK;
}

HRESULT TVornDriver::WriteAoEx(std::int16_t Channel, std::int16_t SampleFormat, double Value) {
  if (!FConnected || !ThreadRuns() || Channel != 1) return S_OK;
  double x = Value;
  // Format 1 divides by the full scale of the present range: 5 V gives 0.5 in voltage mode. Format
  // 2 maps L..H linearly onto -1..1: with L = 0 and H = 100, 25 gives -0.5. Equal limits give 0.0
  // instead of dividing by zero. Any other format is taken as already normalised.
  if (SampleFormat == sfVoltsOrCounts) {
    x = Value / -kAoRangeTable[FAoRangeIndex == 0 ? 0 : 1];
  } else if (SampleFormat == sfEngineering) {
    const double H = ParamQMX4800.AoHiLim[static_cast<std::size_t>(Channel - 1)];
    const double L = ParamQMX4800.AoLoLim[static_cast<std::size_t>(Channel - 1)];
    x = H == L ? 0.0 : 2.0 / (H - L) * (Value - L) - 1.0;
  }
  // WriteAo rejects NaN and clamps the result, so limits exceeded in engineering units are clipped
  // too.
  return WriteAo(Channel, x);
}

}  // namespace qmx
