#pragma once
// TpParamQMX4800: the driver's local copy of the device's configurable
// parameters, with the array types it is built from and the array types the
// driver object keeps its maps, conversion pairs and last values in.
//
// The registrations of params/ParamGroups.h address the elements of these arrays
// by record-size arithmetic (first element + index x stride), so the strides are
// pinned below.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/ShortString.h"

namespace qmx {

inline constexpr std::size_t kAiChannels = 16;
inline constexpr std::size_t kAoChannels = 1;
inline constexpr std::size_t kCtrChannels = 2;
inline constexpr std::size_t kDiBits = 8;
inline constexpr std::size_t kDoBits = 2;
inline constexpr std::size_t kTabSampFreqLen = 20;
inline constexpr std::size_t kNameLen = 24;  // channel and bit names
inline constexpr std::size_t kTextLen = 20;  // units, level texts, addresses

using TpNameStr = ShortString<kNameLen>;
using TpTextStr = ShortString<kTextLen>;

using TpAiInt16 = std::array<std::int16_t, kAiChannels>;
using TpAiFloat = std::array<float, kAiChannels>;
using TpAiName = std::array<TpNameStr, kAiChannels>;
using TpAiUnit = std::array<TpTextStr, kAiChannels>;
using TpAoFloat = std::array<float, kAoChannels>;
using TpAoName = std::array<TpNameStr, kAoChannels>;
using TpAoUnit = std::array<TpTextStr, kAoChannels>;
using TpCtrUint8 = std::array<std::uint8_t, kCtrChannels>;
using TpCtrFloat = std::array<float, kCtrChannels>;
using TpCtrName = std::array<TpNameStr, kCtrChannels>;
using TpCtrUnit = std::array<TpTextStr, kCtrChannels>;
using TpDiBitName = std::array<TpNameStr, kDiBits>;
using TpDiBitLevel = std::array<TpTextStr, kDiBits>;
using TpDoBitName = std::array<TpNameStr, kDoBits>;
using TpDoBitLevel = std::array<TpTextStr, kDoBits>;
using TpTabSampFreq = std::array<float, kTabSampFreqLen>;
using TpVetBitDoSrc = std::array<std::uint8_t, kDoBits>;
using TpVetBitDo = std::array<std::uint8_t, kDoBits>;

// Driver object's maps, conversion tables and last values.
using TpSnMap = std::array<std::uint16_t, 20>;
using TpChMap = std::array<std::int16_t, 21>;  // indexed by channel number 0..20
struct TpConvRec {
  double m = 0.0;  // half span
  double b = 0.0;  // mid value
};
using TpTabConv = std::array<TpConvRec, 20>;
using TpBufLast = std::array<double, 20>;
using TpBufLastDi = std::array<std::uint32_t, 20>;
using TpVetPolNorm = std::array<double, 21>;
using TpVetPolDi = std::array<std::uint32_t, 2>;
using TpVetValueDo = std::array<std::uint32_t, 2>;

// Distances between consecutive elements that the registrations pass to
// DefineIndexI / DefineIndexJ.
inline constexpr std::int32_t kNameStride = 25;
inline constexpr std::int32_t kTextStride = 21;
inline constexpr std::int32_t kSingleStride = 4;

static_assert(sizeof(TpAiName) == kAiChannels * kNameStride);
static_assert(sizeof(TpAiUnit) == kAiChannels * kTextStride);
static_assert(sizeof(TpDiBitName) == kDiBits * kNameStride);
static_assert(sizeof(TpDiBitLevel) == kDiBits * kTextStride);
static_assert(sizeof(TpAiFloat) == kAiChannels * kSingleStride);
static_assert(sizeof(TpTabSampFreq) == kTabSampFreqLen * kSingleStride);
static_assert(sizeof(TpVetBitDo) == 2 && sizeof(TpVetBitDoSrc) == 2);

struct TpParamQMX4800 {
  TpAiInt16 AiType{};
  TpAiInt16 AiScale{};
  TpAiName AiName{};
  TpAiUnit AiUnit{};
  TpAiFloat AiHiLim{};
  TpAiFloat AiLoLim{};
  TpCtrUint8 CtrMode{};
  TpCtrUint8 CtrMode2{};
  TpCtrName CtrName{};
  TpCtrUnit CtrUnit{};
  TpCtrFloat CtrHiLim{};
  TpCtrFloat CtrLoLim{};
  TpCtrFloat CtrFactor{};
  TpDiBitName DiBitName{};
  TpDiBitLevel DiBitHigh{};
  TpDiBitLevel DiBitLow{};
  std::int16_t nBitsDi = 0;
  TpAoName AoName{};
  TpAoUnit AoUnit{};
  TpAoFloat AoHiLim{};
  TpAoFloat AoLoLim{};
  TpDoBitName DoBitName{};
  TpDoBitLevel DoBitHigh{};
  TpDoBitLevel DoBitLow{};
  TpTabSampFreq TabFreq{};
  TpVetBitDoSrc ValBitDoSrc{};
  TpVetBitDo ValBitDo{};
  std::uint8_t AoMode = 0;  // 0 voltage, 1 current
  float AoVOfs = 0.0f;
  float AoVAmp = 0.0f;
  float AoIOfs = 0.0f;
  float AoIAmp = 0.0f;
  std::uint8_t AoISel = 0;
};

// Default values shared by the defaults below and the registrations.
inline constexpr float kAiHiLimDefault = 10.0f;
inline constexpr float kAiLoLimDefault = -10.0f;
inline constexpr float kAoHiLimDefault = 10.0f;
inline constexpr float kAoLoLimDefault = -10.0f;
inline constexpr float kCtrHiLimDefault = 1966.08f;  // nearest single
inline constexpr float kCtrLoLimDefault = 0.0f;
inline constexpr std::uint8_t kCtrModeDefault = 1;
inline constexpr std::uint8_t kCtrMode2Default = 0;
inline constexpr std::uint8_t kAoISelDefault = 3;
inline constexpr std::int16_t kNBitsDiDefault = 2;
inline constexpr float kTabFreqUnset = -1.0f;

// Default values of each group, as the registrations of params/ParamGroups.h
// write them when asked to initialise. Kept apart so that the values can be set
// without a parameter handler.
void SetAiDefaults(TpParamQMX4800& AParam, std::int16_t AUnit);
void SetAoDefaults(TpParamQMX4800& AParam, std::int16_t AUnit);
void SetAoModeDefaults(TpParamQMX4800& AParam);
void SetCtrDefaults(TpParamQMX4800& AParam);
void SetDiDefaults(TpParamQMX4800& AParam, std::int16_t APort);
void SetDoDefaults(TpParamQMX4800& AParam, std::int16_t APort);
void SetDoValueDefaults(TpParamQMX4800& AParam);
// Counter modes of one counter (0 or 1) or of both (-1); any other channel
// changes nothing. Returns whether the channel was valid.
bool SetCtrModeValues(TpParamQMX4800& AParam, std::int16_t Channel);
// The sample group before a query: 2 DI bits and every table entry -1.0, so that
// entries the device does not send can be told apart.
void SetSampleValues(TpParamQMX4800& AParam);

}  // namespace qmx
