// Names, units, limits and level texts of the channels. They live in the
// parameter set as 8-bit short strings and singles; a change is kept there and,
// while a session is open, the channel's whole group goes to the device at
// once, without a reply. Invalid channels and bits never fail a call: a put is
// ignored and a get gives a fixed default.

#include <limits>

#include "driver/VornDriver.h"
#include "params/ParamGroups.h"

namespace qmx {

namespace {

// These limits are reported, with the unit V, for an A/D or D/A channel outside the valid range.
constexpr double kDefaultHiLim = 10.0;
constexpr double kDefaultLoLim = -10.0;
// GetCtrSetup reports this factor for an invalid counter, while get_CtrFactor reports
// kInvalidCtrFactor (1.0) for the same case.
constexpr double kInvalidCtrSetupFactor = -10.0;
constexpr double kInvalidCtrFactor = 1.0;

// Channels are numbered from 1: 0, negatives and any value above the channel count are invalid.
bool ValidAi(std::int16_t Channel) {
  return Channel >= 1 && Channel <= static_cast<std::int16_t>(kAiChannels);
}
bool ValidAo(std::int16_t Channel) {
  return Channel >= 1 && Channel <= static_cast<std::int16_t>(kAoChannels);
}
bool ValidCtr(std::int16_t Channel) {
  return Channel >= 1 && Channel <= static_cast<std::int16_t>(kCtrChannels);
}
// Turns a 1-based channel into an array index, so channel 1 becomes 0. Every caller checks the
// channel first, so the subtraction never goes below zero.
std::size_t Index(std::int16_t Channel) {
  return static_cast<std::size_t>(Channel - 1);
}

// A double beyond the single range would make the conversion undefined: it
// becomes the infinity that IEEE rounding gives there.
float ToSingle(double d) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // largest single + half an ulp
  // FLT_MAX itself, and doubles above it but below the threshold, are left to the cast, which
  // rounds them to FLT_MAX. A value such as 1e39 becomes infinity here. A NaN fails both
  // comparisons and goes to the cast.
  if (d >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (d <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// The automation string in the 8-bit code page, cut to the field's length.
template <std::size_t N>
void StoreText(ShortString<N>& dst, BSTR text) {
  dst.Assign(BstrToCodePage(text));
}

template <std::size_t N>
BSTR TextOf(const ShortString<N>& s) {
  return BstrFromCodePage(s.view()).release();
}

BSTR Empty() {
  // Gives an allocated empty string, not a null one, for the invalid-channel and unmapped-signal
  // paths.
  return BstrFromUtf16(u"").release();
}

}  // namespace

// ---- Sending a group ----------------------------------------------------------

void TVornDriver::SendGroup(void (*ARegister)(bool, TParamHandler&, TpParamQMX4800&, std::int16_t,
                                              bool)) {
  // Without a session or a running connection thread nothing is sent; the change stays in
  // ParamQMX4800 only.
  if (!FConnected || !ThreadRuns()) return;
  // Clears the list first, so only the entries of this group are registered and sent.
  objParam->FreeParamList();
  // The registration function puts this group's fields of ParamQMX4800 into objParam, which
  // SendParams then encodes.
  ARegister(fNewParID, *objParam, ParamQMX4800, 0, false);
  std::int16_t error = 0;
  std::int16_t ok = 0;
  // SendParams sends the encoded set directly, without waiting for an answer. Its error and ok
  // results are dropped here, so a failed send is not reported to the caller.
  SendParams(error, ok);
}

void TVornDriver::SendAiSetup() {
  SendGroup(RegisterAiParams);
}
void TVornDriver::SendAoSetup() {
  SendGroup(RegisterAoParams);
}
void TVornDriver::SendDiSetup() {
  SendGroup(RegisterDiParams);
}
void TVornDriver::SendDoSetup() {
  SendGroup(RegisterDoParams);
}

// ---- Whole channels -------------------------------------------------------------

HRESULT TVornDriver::SetAiSetup(std::int16_t Channel, BSTR sName, BSTR sUnit, double HiLim,
                                double LoLim) {
  // An invalid channel is ignored and the call still reports success, as every put here does.
  if (!ValidAi(Channel)) return S_OK;
  const std::size_t k = Index(Channel);
  StoreText(ParamQMX4800.AiName[k], sName);
  StoreText(ParamQMX4800.AiUnit[k], sUnit);
  // Limits are held as singles, so any extra precision is lost, and a later get returns the
  // rounded value widened back.
  ParamQMX4800.AiHiLim[k] = ToSingle(HiLim);
  ParamQMX4800.AiLoLim[k] = ToSingle(LoLim);
  // BuildAiConv runs after both limits are stored and before the group is sent, so it sees the new
  // pair. The D/A path has no such step.
  BuildAiConv();
  SendAiSetup();
  return S_OK;
}

HRESULT TVornDriver::GetAiSetup(std::int16_t Channel, BSTR* sName, BSTR* sUnit, double* HiLim,
                                double* LoLim) {
  // All out-pointers are checked before any is written, so one null pointer leaves every output
  // untouched.
  if (sName == nullptr || sUnit == nullptr || HiLim == nullptr || LoLim == nullptr) {
    return E_POINTER;
  }
  // An invalid channel is not an error: it reads as an unnamed channel in V with limits 10 and
  // -10.
  if (!ValidAi(Channel)) {
    *sName = Empty();
    *sUnit = BstrFromUtf16(u"V").release();
    *HiLim = kDefaultHiLim;
    *LoLim = kDefaultLoLim;
    return S_OK;
  }
  const std::size_t k = Index(Channel);
  *sName = TextOf(ParamQMX4800.AiName[k]);
  *sUnit = TextOf(ParamQMX4800.AiUnit[k]);
  *HiLim = ParamQMX4800.AiHiLim[k];
  *LoLim = ParamQMX4800.AiLoLim[k];
  return S_OK;
}

HRESULT TVornDriver::SetAoSetup(std::int16_t Channel, BSTR sName, BSTR sUnit, double HiLim,
                                double LoLim) {
  if (!ValidAo(Channel)) return S_OK;
  const std::size_t k = Index(Channel);
  StoreText(ParamQMX4800.AoName[k], sName);
  StoreText(ParamQMX4800.AoUnit[k], sUnit);
  // The D/A limits go through the same single conversion as the A/D ones.
  ParamQMX4800.AoHiLim[k] = ToSingle(HiLim);
  ParamQMX4800.AoLoLim[k] = ToSingle(LoLim);
  SendAoSetup();
  return S_OK;
}

HRESULT TVornDriver::GetAoSetup(std::int16_t Channel, BSTR* sName, BSTR* sUnit, double* HiLim,
                                double* LoLim) {
  if (sName == nullptr || sUnit == nullptr || HiLim == nullptr || LoLim == nullptr) {
    return E_POINTER;
  }
  if (!ValidAo(Channel)) {
    *sName = Empty();
    *sUnit = BstrFromUtf16(u"V").release();
    *HiLim = kDefaultHiLim;
    *LoLim = kDefaultLoLim;
    return S_OK;
  }
  const std::size_t k = Index(Channel);
  *sName = TextOf(ParamQMX4800.AoName[k]);
  *sUnit = TextOf(ParamQMX4800.AoUnit[k]);
  *HiLim = ParamQMX4800.AoHiLim[k];
  *LoLim = ParamQMX4800.AoLoLim[k];
  return S_OK;
}

// The factor argument is ignored: only name and unit change, and CtrFactor is set only through
// put_CtrFactor.
HRESULT TVornDriver::SetCtrSetup(std::int16_t Channel, BSTR sName, BSTR sUnit, double /*Factor*/) {
  if (!ValidCtr(Channel)) return S_OK;
  const std::size_t k = Index(Channel);
  StoreText(ParamQMX4800.CtrName[k], sName);
  StoreText(ParamQMX4800.CtrUnit[k], sUnit);
  SendCtrSetup();
  return S_OK;
}

HRESULT TVornDriver::GetCtrSetup(std::int16_t Channel, BSTR* sName, BSTR* sUnit, double* Factor) {
  if (sName == nullptr || sUnit == nullptr || Factor == nullptr) return E_POINTER;
  if (!ValidCtr(Channel)) {
    *sName = Empty();
    *sUnit = Empty();
    *Factor = kInvalidCtrSetupFactor;
    return S_OK;
  }
  const std::size_t k = Index(Channel);
  *sName = TextOf(ParamQMX4800.CtrName[k]);
  *sUnit = TextOf(ParamQMX4800.CtrUnit[k]);
  *Factor = ParamQMX4800.CtrFactor[k];
  return S_OK;
}

HRESULT TVornDriver::GetSnProp(std::int16_t Signal, BSTR* sName, BSTR* sUnit) {
  if (sName == nullptr || sUnit == nullptr) return E_POINTER;
  // Signals are counted as in a sample row, A/D signals first: the channel
  // comes from the A/D or counter entry list, so a counter inserted before an
  // A/D channel still gets its own name.
  const std::int16_t ai = FICM_AiCount;
  // A name is looked up only while connected and for a signal below both nSignals and
  // kICMCapacity. Anything else falls through to two empty strings with S_OK.
  if (FConnected && Signal >= 0 && Signal < nSignals && Signal < kICMCapacity) {
    const auto s = static_cast<std::size_t>(Signal);
    // With FICM_AiCount 3, signal 2 reads MapSnAi[2], and signal 4 reads MapSnCtr[4 - 3] =
    // MapSnCtr[1].
    if (Signal < ai) {
      const auto c = static_cast<std::int16_t>(MapSnAi[s]);
      // A map entry that is not a valid channel number also ends in empty strings rather than an
      // error.
      if (ValidAi(c)) {
        *sName = TextOf(ParamQMX4800.AiName[Index(c)]);
        *sUnit = TextOf(ParamQMX4800.AiUnit[Index(c)]);
        return S_OK;
      }
    } else {
      const auto c = static_cast<std::int16_t>(MapSnCtr[s - static_cast<std::size_t>(ai)]);
      if (ValidCtr(c)) {
        *sName = TextOf(ParamQMX4800.CtrName[Index(c)]);
        *sUnit = TextOf(ParamQMX4800.CtrUnit[Index(c)]);
        return S_OK;
      }
    }
  }
  *sName = Empty();
  *sUnit = Empty();
  return S_OK;
}

// ---- A/D channels ---------------------------------------------------------------

HRESULT TVornDriver::get_AiName(std::int16_t Channel, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAi(Channel) ? TextOf(ParamQMX4800.AiName[Index(Channel)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_AiName(std::int16_t Channel, BSTR Value) {
  if (!ValidAi(Channel)) return S_OK;
  StoreText(ParamQMX4800.AiName[Index(Channel)], Value);
  // Changing a name or unit sends the A/D group without calling BuildAiConv, which only the limit
  // setters call.
  SendAiSetup();
  return S_OK;
}

HRESULT TVornDriver::get_AiUnit(std::int16_t Channel, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAi(Channel) ? TextOf(ParamQMX4800.AiUnit[Index(Channel)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_AiUnit(std::int16_t Channel, BSTR Value) {
  if (!ValidAi(Channel)) return S_OK;
  StoreText(ParamQMX4800.AiUnit[Index(Channel)], Value);
  SendAiSetup();
  return S_OK;
}

HRESULT TVornDriver::get_AiHiLim(std::int16_t Channel, double* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAi(Channel) ? ParamQMX4800.AiHiLim[Index(Channel)] : kDefaultHiLim;
  return S_OK;
}

HRESULT TVornDriver::put_AiHiLim(std::int16_t Channel, double Value) {
  if (!ValidAi(Channel)) return S_OK;
  ParamQMX4800.AiHiLim[Index(Channel)] = ToSingle(Value);
  BuildAiConv();
  // Each put sends the whole A/D group, so setting both limits one after the other sends it twice,
  // the first time still with the old low limit.
  SendAiSetup();
  return S_OK;
}

HRESULT TVornDriver::get_AiLoLim(std::int16_t Channel, double* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAi(Channel) ? ParamQMX4800.AiLoLim[Index(Channel)] : kDefaultLoLim;
  return S_OK;
}

HRESULT TVornDriver::put_AiLoLim(std::int16_t Channel, double Value) {
  if (!ValidAi(Channel)) return S_OK;
  // Same sequence as put_AiHiLim: store, rebuild, then send the group.
  ParamQMX4800.AiLoLim[Index(Channel)] = ToSingle(Value);
  BuildAiConv();
  SendAiSetup();
  return S_OK;
}

// ---- Counters -------------------------------------------------------------------

HRESULT TVornDriver::get_CtrName(std::int16_t Channel, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidCtr(Channel) ? TextOf(ParamQMX4800.CtrName[Index(Channel)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_CtrName(std::int16_t Channel, BSTR Value) {
  if (!ValidCtr(Channel)) return S_OK;
  StoreText(ParamQMX4800.CtrName[Index(Channel)], Value);
  SendCtrSetup();
  return S_OK;
}

HRESULT TVornDriver::get_CtrUnit(std::int16_t Channel, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidCtr(Channel) ? TextOf(ParamQMX4800.CtrUnit[Index(Channel)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_CtrUnit(std::int16_t Channel, BSTR Value) {
  if (!ValidCtr(Channel)) return S_OK;
  StoreText(ParamQMX4800.CtrUnit[Index(Channel)], Value);
  SendCtrSetup();
  return S_OK;
}

HRESULT TVornDriver::get_CtrFactor(std::int16_t Channel, double* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidCtr(Channel) ? ParamQMX4800.CtrFactor[Index(Channel)] : kInvalidCtrFactor;
  return S_OK;
}

HRESULT TVornDriver::put_CtrFactor(std::int16_t Channel, double Value) {
  if (!ValidCtr(Channel)) return S_OK;
  // The factor is stored as a single, and BuildCtrConv runs before the group is sent, as for the
  // A/D limits.
  ParamQMX4800.CtrFactor[Index(Channel)] = ToSingle(Value);
  BuildCtrConv();
  SendCtrSetup();
  return S_OK;
}

// ---- D/A channel ----------------------------------------------------------------

HRESULT TVornDriver::get_AoName(std::int16_t Channel, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAo(Channel) ? TextOf(ParamQMX4800.AoName[Index(Channel)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_AoName(std::int16_t Channel, BSTR Value) {
  if (!ValidAo(Channel)) return S_OK;
  StoreText(ParamQMX4800.AoName[Index(Channel)], Value);
  SendAoSetup();
  return S_OK;
}

HRESULT TVornDriver::get_AoUnit(std::int16_t Channel, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAo(Channel) ? TextOf(ParamQMX4800.AoUnit[Index(Channel)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_AoUnit(std::int16_t Channel, BSTR Value) {
  if (!ValidAo(Channel)) return S_OK;
  StoreText(ParamQMX4800.AoUnit[Index(Channel)], Value);
  SendAoSetup();
  return S_OK;
}

HRESULT TVornDriver::get_AoHiLim(std::int16_t Channel, double* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAo(Channel) ? ParamQMX4800.AoHiLim[Index(Channel)] : kDefaultHiLim;
  return S_OK;
}

HRESULT TVornDriver::put_AoHiLim(std::int16_t Channel, double Value) {
  if (!ValidAo(Channel)) return S_OK;
  // The D/A limits are stored and sent, but nothing is rebuilt, unlike put_AiHiLim.
  ParamQMX4800.AoHiLim[Index(Channel)] = ToSingle(Value);
  SendAoSetup();
  return S_OK;
}

HRESULT TVornDriver::get_AoLoLim(std::int16_t Channel, double* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidAo(Channel) ? ParamQMX4800.AoLoLim[Index(Channel)] : kDefaultLoLim;
  return S_OK;
}

HRESULT TVornDriver::put_AoLoLim(std::int16_t Channel, double Value) {
  if (!ValidAo(Channel)) return S_OK;
  ParamQMX4800.AoLoLim[Index(Channel)] = ToSingle(Value);
  SendAoSetup();
  return S_OK;
}

// ---- DI and DO bits -------------------------------------------------------------

HRESULT TVornDriver::get_DiBitName(std::int16_t Channel, std::int16_t Bit, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidDiBit(Channel, Bit) ? TextOf(ParamQMX4800.DiBitName[std::size_t(Bit)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_DiBitName(std::int16_t Channel, std::int16_t Bit, BSTR Value) {
  if (!ValidDiBit(Channel, Bit)) return S_OK;
  StoreText(ParamQMX4800.DiBitName[std::size_t(Bit)], Value);
  // A DI text change sends the whole DI group, like the A/D puts.
  SendDiSetup();
  return S_OK;
}

HRESULT TVornDriver::get_DiBitLow(std::int16_t Channel, std::int16_t Bit, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidDiBit(Channel, Bit) ? TextOf(ParamQMX4800.DiBitLow[std::size_t(Bit)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_DiBitLow(std::int16_t Channel, std::int16_t Bit, BSTR Value) {
  if (!ValidDiBit(Channel, Bit)) return S_OK;
  StoreText(ParamQMX4800.DiBitLow[std::size_t(Bit)], Value);
  SendDiSetup();
  return S_OK;
}

HRESULT TVornDriver::get_DiBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidDiBit(Channel, Bit) ? TextOf(ParamQMX4800.DiBitHigh[std::size_t(Bit)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_DiBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR Value) {
  if (!ValidDiBit(Channel, Bit)) return S_OK;
  StoreText(ParamQMX4800.DiBitHigh[std::size_t(Bit)], Value);
  SendDiSetup();
  return S_OK;
}

HRESULT TVornDriver::get_DoBitName(std::int16_t Channel, std::int16_t Bit, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidDoBit(Channel, Bit) ? TextOf(ParamQMX4800.DoBitName[std::size_t(Bit)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_DoBitName(std::int16_t Channel, std::int16_t Bit, BSTR Value) {
  if (!ValidDoBit(Channel, Bit)) return S_OK;
  StoreText(ParamQMX4800.DoBitName[std::size_t(Bit)], Value);
  // Sends the DO text group. The output levels themselves go through SendDoOutputs, which uses a
  // separate registration.
  SendDoSetup();
  return S_OK;
}

HRESULT TVornDriver::get_DoBitLow(std::int16_t Channel, std::int16_t Bit, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidDoBit(Channel, Bit) ? TextOf(ParamQMX4800.DoBitLow[std::size_t(Bit)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_DoBitLow(std::int16_t Channel, std::int16_t Bit, BSTR Value) {
  if (!ValidDoBit(Channel, Bit)) return S_OK;
  StoreText(ParamQMX4800.DoBitLow[std::size_t(Bit)], Value);
  SendDoSetup();
  return S_OK;
}

HRESULT TVornDriver::get_DoBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = ValidDoBit(Channel, Bit) ? TextOf(ParamQMX4800.DoBitHigh[std::size_t(Bit)]) : Empty();
  return S_OK;
}

HRESULT TVornDriver::put_DoBitHigh(std::int16_t Channel, std::int16_t Bit, BSTR Value) {
  if (!ValidDoBit(Channel, Bit)) return S_OK;
  StoreText(ParamQMX4800.DoBitHigh[std::size_t(Bit)], Value);
  SendDoSetup();
  return S_OK;
}

}  // namespace qmx
