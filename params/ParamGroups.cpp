/*
 * Implements the nine group registrations on top of three small wrappers that fix the action,
 * attribute and storage kind of text, float and byte parameters. Each index range is defined on
 * the handler just before the registrations that use it, with the stride of the array being
 * indexed. Every range covers the whole array. The A/D, D/A and counter groups share one template
 * for name, unit and the two limits; the DI and DO groups share one for bit names and level texts.
 * Groups given fInit write their defaults into AParam first; the counter-mode and sample groups
 * always write their values.
 */
#include "params/ParamGroups.h"

#include <string_view>

namespace qmx {

namespace {

constexpr std::uint32_t kNoAction = 0;
constexpr std::uint16_t kNoAttrib = 0;
// The handler takes string maxima as int16_t.
constexpr std::int16_t kNameMax = static_cast<std::int16_t>(kNameLen);
constexpr std::int16_t kTextMax = static_cast<std::int16_t>(kTextLen);

// Index ranges: every descriptor list asks for the whole range.
void DefineI(TParamHandler& AHandler, std::size_t ACount, std::int32_t AStride) {
  // Both the defined and the requested range run 0..ACount-1; 8 channels give 0..7. ACount must be
  // at least 1: 0 wraps hi to 65535.
  const auto hi = static_cast<std::uint16_t>(ACount - 1);
  AHandler.DefineIndexI(0, hi, 0, hi, AStride);
}

void DefineJ(TParamHandler& AHandler, std::size_t ACount, std::int32_t AStride) {
  const auto hi = static_cast<std::uint16_t>(ACount - 1);
  AHandler.DefineIndexJ(0, hi, 0, hi, AStride);
}

// Text parameters always use index I; index J only when asked, as the bit groups do.
void RegText(TParamHandler& AHandler, std::uint16_t AParamNo, bool AUseIndexJ,
             std::int16_t AMaxString, std::string_view ADefault, void* ApValue) {
  AHandler.RegisterParamString(kNoAction, AParamNo, kNoAttrib, kLocShortString, true, AUseIndexJ,
                               AMaxString, ADefault, ApValue);
}

// Single-precision parameters never use index J.
void RegSingle(TParamHandler& AHandler, std::uint16_t AParamNo, bool AUseIndexI, float AMin,
               float AMax, float ADefault, float* ApValue) {
  AHandler.RegisterParamFloat(kNoAction, AParamNo, kNoAttrib, kLocSingle, AUseIndexI, false, AMin,
                              AMax, ADefault, ApValue);
}

void RegByte(TParamHandler& AHandler, std::uint16_t AParamNo, bool AUseIndex, std::uint8_t AMax,
             std::uint8_t ADefault, std::uint8_t* ApValue) {
  AHandler.RegisterParamUInt8(kNoAction, AParamNo, kNoAttrib, kLocUInt8, AUseIndex, AUseIndex, 0,
                              AMax, ADefault, ApValue);
}

// Names, units and the two limits of a group of analog-like channels (A/D, D/A,
// counters), indexed by channel.
struct ChannelGroupNos {
  TpParamNo Name, Unit, HiLim, LoLim;
};

// N is deduced from the arrays, so all four must have the same length, and that length sets the
// channel range.
template <std::size_t N>
void RegisterChannelGroup(bool fNewParID, TParamHandler& AHandler, const ChannelGroupNos& ANo,
                          std::string_view ADefName, std::string_view ADefUnit, float ADefHi,
                          float ADefLo, std::array<TpNameStr, N>& AName,
                          std::array<TpTextStr, N>& AUnit, std::array<float, N>& AHiLim,
                          std::array<float, N>& ALoLim) {
  // Each array has its own element size, so the range is redefined with the matching stride before
  // its registration. HiLim and LoLim share the float stride set once.
  DefineI(AHandler, N, kNameStride);
  RegText(AHandler, ANo.Name.Select(fNewParID), false, kNameMax, ADefName, AName.data());
  DefineI(AHandler, N, kTextStride);
  RegText(AHandler, ANo.Unit.Select(fNewParID), false, kTextMax, ADefUnit, AUnit.data());
  DefineI(AHandler, N, kSingleStride);
  RegSingle(AHandler, ANo.HiLim.Select(fNewParID), true, kParLimitMin, kParLimitMax, ADefHi,
            AHiLim.data());
  RegSingle(AHandler, ANo.LoLim.Select(fNewParID), true, kParLimitMin, kParLimitMax, ADefLo,
            ALoLim.data());
}

// Names and the two level texts of the bits of a digital port: index I is the
// port (only port 0), index J the bit.
struct BitGroupNos {
  TpParamNo Name, High, Low;
};

template <std::size_t N>
void RegisterBitGroup(bool fNewParID, TParamHandler& AHandler, const BitGroupNos& ANo,
                      std::string_view ADefName, std::array<TpNameStr, N>& AName,
                      std::array<TpTextStr, N>& AHigh, std::array<TpTextStr, N>& ALow) {
  DefineI(AHandler, 1, kNameStride);
  DefineJ(AHandler, N, kNameStride);
  RegText(AHandler, ANo.Name.Select(fNewParID), true, kNameMax, ADefName, AName.data());
  DefineI(AHandler, 1, kTextStride);
  DefineJ(AHandler, N, kTextStride);
  RegText(AHandler, ANo.High.Select(fNewParID), true, kTextMax, "1", AHigh.data());
  RegText(AHandler, ANo.Low.Select(fNewParID), true, kTextMax, "0", ALow.data());
}

}  // namespace

void RegisterAiParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t AUnit, bool fInit) {
  if (fInit) SetAiDefaults(AParam, AUnit);
  RegisterChannelGroup(fNewParID, AHandler,
                       {parno::kAiName, parno::kAiUnit, parno::kAiHiLim, parno::kAiLoLim}, "A/D",
                       "V", kAiHiLimDefault, kAiLoLimDefault, AParam.AiName, AParam.AiUnit,
                       AParam.AiHiLim, AParam.AiLoLim);
}

void RegisterAoParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t AUnit, bool fInit) {
  if (fInit) SetAoDefaults(AParam, AUnit);
  RegisterChannelGroup(fNewParID, AHandler,
                       {parno::kAoName, parno::kAoUnit, parno::kAoHiLim, parno::kAoLoLim}, "D/A",
                       "V", kAoHiLimDefault, kAoLoLimDefault, AParam.AoName, AParam.AoUnit,
                       AParam.AoHiLim, AParam.AoLoLim);
}

void RegisterAoModeParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                          bool fInit) {
  if (fInit) SetAoModeDefaults(AParam);
  // None of the analog-output mode parameters is indexed. The mode byte ranges 0..1 and the
  // offsets and amplitudes default to 0 within their symmetric limits.
  RegByte(AHandler, parno::kAoMode.Select(fNewParID), false, 1, 0, &AParam.AoMode);
  RegSingle(AHandler, parno::kAoVOfs.Select(fNewParID), false, -kAoVoltLimit, kAoVoltLimit, 0.0f,
            &AParam.AoVOfs);
  RegSingle(AHandler, parno::kAoVAmp.Select(fNewParID), false, -kAoVoltLimit, kAoVoltLimit, 0.0f,
            &AParam.AoVAmp);
  RegSingle(AHandler, parno::kAoIOfs.Select(fNewParID), false, -kAoCurrentLimit, kAoCurrentLimit,
            0.0f, &AParam.AoIOfs);
  RegSingle(AHandler, parno::kAoIAmp.Select(fNewParID), false, -kAoCurrentLimit, kAoCurrentLimit,
            0.0f, &AParam.AoIAmp);
  RegByte(AHandler, parno::kAoISel.Select(fNewParID), false, kAoISelMax, kAoISelDefault,
          &AParam.AoISel);
}

void RegisterCtrParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                       bool fInit) {
  if (fInit) SetCtrDefaults(AParam);
  RegisterChannelGroup(fNewParID, AHandler,
                       {parno::kCtrName, parno::kCtrUnit, parno::kCtrHiLim, parno::kCtrLoLim},
                       "CTR", "s", kCtrHiLimDefault, kCtrLoLimDefault, AParam.CtrName,
                       AParam.CtrUnit, AParam.CtrHiLim, AParam.CtrLoLim);
}

void RegisterCtrModeParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                           std::int16_t Channel) {
  // A false return means the channel was neither -1, 0 nor 1, and nothing is registered. Otherwise
  // -1 registers three bytes, 0 registers CtrMode[0] (0..7) and CtrMode2[0] (0..3), and 1
  // registers only CtrMode[1] (0..3). Each defaults to 1.
  if (!SetCtrModeValues(AParam, Channel)) return;
  if (Channel == -1 || Channel == 0) {
    RegByte(AHandler, parno::kCtrMode0.Select(fNewParID), false, kCtrMode0Max, 1,
            &AParam.CtrMode[0]);
    RegByte(AHandler, parno::kCtrMode2_0.Select(fNewParID), false, kCtrModeMax, 1,
            &AParam.CtrMode2[0]);
  }
  if (Channel == -1 || Channel == 1) {
    RegByte(AHandler, parno::kCtrMode1.Select(fNewParID), false, kCtrModeMax, 1,
            &AParam.CtrMode[1]);
  }
}

void RegisterDiParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t APort, bool fInit) {
  if (fInit) SetDiDefaults(AParam, APort);
  RegisterBitGroup(fNewParID, AHandler, {parno::kDiBitName, parno::kDiBitHigh, parno::kDiBitLow},
                   "DI", AParam.DiBitName, AParam.DiBitHigh, AParam.DiBitLow);
}

void RegisterDoParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t APort, bool fInit) {
  if (fInit) SetDoDefaults(AParam, APort);
  RegisterBitGroup(fNewParID, AHandler, {parno::kDoBitName, parno::kDoBitHigh, parno::kDoBitLow},
                   "DO", AParam.DoBitName, AParam.DoBitHigh, AParam.DoBitLow);
}

void RegisterDoValueParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                           bool fInit) {
  if (fInit) SetDoValueDefaults(AParam);
  // Index I is the port (one, its stride the whole bit array), index J the bit.
  AHandler.DefineIndexI(0, 0, 0, 0, static_cast<std::int32_t>(sizeof(TpVetBitDo)));
  DefineJ(AHandler, kDoBits, 1);
  RegByte(AHandler, parno::kValBitDoSrc.Select(fNewParID), true, 1, 0, AParam.ValBitDoSrc.data());
  RegByte(AHandler, parno::kValBitDo.Select(fNewParID), true, 1, 0, AParam.ValBitDo.data());
}

void RegisterSampleParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam) {
  // Writing nBitsDi and the -1.0 table entries here, before registration, is what lets the entries
  // the device did not send be told apart after a query.
  SetSampleValues(AParam);
  // The device sends the bit count as an unsigned 16-bit value; the local copy is
  // signed, as everywhere else in the driver.
  AHandler.RegisterParamUInt16(kNoAction, parno::kNBitsDi.Select(fNewParID), kNoAttrib, kLocInt16,
                               false, false, 0, kNBitsDiMax,
                               static_cast<std::uint16_t>(kNBitsDiDefault), &AParam.nBitsDi);
  // A device with fewer frequencies sends its table with -1 (or 0) in the unused
  // entries; those must not end the handling before the valid entries after them.
  DefineI(AHandler, kTabSampFreqLen, kSingleStride);
  AHandler.RegisterParamFloat(kNoAction, parno::kTabFreq.Select(fNewParID),
                              kParAttribAbsentAtOrBelowZero, kLocSingle, true, false, kTabFreqMin,
                              kTabFreqMax, kTabFreqRegDefault, AParam.TabFreq.data());
}

}  // namespace qmx
