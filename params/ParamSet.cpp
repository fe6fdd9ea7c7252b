#include "params/ParamSet.h"

#include <string>

namespace qmx {

namespace {

// Widened before the arithmetic: unit and port numbers are 16-bit, the channel
// number computed from them need not be.
std::string Numbered(const char* APrefix, int ANumber) {
  return APrefix + std::to_string(ANumber);
}

}  // namespace

void SetAiDefaults(TpParamQMX4800& AParam, std::int16_t AUnit) {
  for (std::size_t i = 0; i < kAiChannels; ++i) {
    AParam.AiType[i] = 0;
    AParam.AiScale[i] = 0;
    AParam.AiName[i].Assign(Numbered("A/D ", AUnit * 16 + static_cast<int>(i) + 1));
    AParam.AiUnit[i].Assign("V");
    AParam.AiHiLim[i] = kAiHiLimDefault;
    AParam.AiLoLim[i] = kAiLoLimDefault;
  }
}

void SetAoDefaults(TpParamQMX4800& AParam, std::int16_t AUnit) {
  // The initial name has always read "Dd/A n" (the registered default reads
  // "D/A"); names already stored in devices and client setups carry it, so it
  // stays as it is.
  AParam.AoName[0].Assign(Numbered("Dd/A ", AUnit * 16 + 1));
  AParam.AoUnit[0].Assign("V");
  AParam.AoHiLim[0] = kAoHiLimDefault;
  AParam.AoLoLim[0] = kAoLoLimDefault;
}

void SetAoModeDefaults(TpParamQMX4800& AParam) {
  AParam.AoMode = 0;
  AParam.AoVOfs = 0.0f;
  AParam.AoVAmp = 0.0f;
  AParam.AoIOfs = 0.0f;
  AParam.AoIAmp = 0.0f;
  AParam.AoISel = kAoISelDefault;
}

void SetCtrDefaults(TpParamQMX4800& AParam) {
  for (std::size_t i = 0; i < kCtrChannels; ++i) {
    AParam.CtrMode[i] = kCtrModeDefault;
    AParam.CtrMode2[i] = kCtrMode2Default;
    AParam.CtrName[i].Assign(Numbered("CTR ", static_cast<int>(i) + 1));
    AParam.CtrUnit[i].Assign("s");
    AParam.CtrHiLim[i] = kCtrHiLimDefault;
    AParam.CtrLoLim[i] = kCtrLoLimDefault;
  }
}

void SetDiDefaults(TpParamQMX4800& AParam, std::int16_t APort) {
  for (std::size_t b = 0; b < kDiBits; ++b) {
    AParam.DiBitName[b].Assign(Numbered("DI ", APort) + "." + std::to_string(b));
    AParam.DiBitHigh[b].Assign("1");
    AParam.DiBitLow[b].Assign("0");
  }
}

void SetDoDefaults(TpParamQMX4800& AParam, std::int16_t APort) {
  for (std::size_t b = 0; b < kDoBits; ++b) {
    AParam.DoBitName[b].Assign(Numbered("DO ", APort) + "." + std::to_string(b));
    AParam.DoBitHigh[b].Assign("1");
    AParam.DoBitLow[b].Assign("0");
  }
}

void SetDoValueDefaults(TpParamQMX4800& AParam) {
  AParam.ValBitDoSrc.fill(0);
  AParam.ValBitDo.fill(0);
}

bool SetCtrModeValues(TpParamQMX4800& AParam, std::int16_t Channel) {
  if (Channel < -1 || Channel > 1) return false;
  for (std::size_t c = 0; c < kCtrChannels; ++c) {
    if (Channel == -1 || static_cast<std::size_t>(Channel) == c) {
      AParam.CtrMode[c] = kCtrModeDefault;
      AParam.CtrMode2[c] = kCtrMode2Default;
    }
  }
  return true;
}

void SetSampleValues(TpParamQMX4800& AParam) {
  AParam.nBitsDi = kNBitsDiDefault;
  AParam.TabFreq.fill(kTabFreqUnset);
}

}  // namespace qmx
