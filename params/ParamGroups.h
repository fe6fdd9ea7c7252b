#pragma once
// The nine groups of the device parameter set: each registration procedure binds
// one group of TpParamQMX4800 to its WKMP parameter numbers in a parameter
// handler, after writing the group's defaults when fInit asks for them. They only
// append; a caller that wants a group alone clears the handler's list first.
//
// Every parameter has two numbers: fNewParID true selects the current numbering,
// false the one of older firmware.

#include <cstdint>

#include "params/ParamHandler.h"
#include "params/ParamSet.h"

namespace qmx {

struct TpParamNo {
  std::uint16_t New;  // fNewParID true
  std::uint16_t Old;  // fNewParID false

  constexpr std::uint16_t Select(bool fNewParID) const { return fNewParID ? New : Old; }
};

namespace parno {
inline constexpr TpParamNo kAiName{1901, 820};
inline constexpr TpParamNo kAiUnit{1902, 821};
inline constexpr TpParamNo kAiHiLim{1922, 831};
inline constexpr TpParamNo kAiLoLim{1921, 830};
inline constexpr TpParamNo kAoName{6901, 826};
inline constexpr TpParamNo kAoUnit{6902, 827};
inline constexpr TpParamNo kAoHiLim{6922, 838};
inline constexpr TpParamNo kAoLoLim{6921, 839};
inline constexpr TpParamNo kAoMode{6000, 200};
inline constexpr TpParamNo kAoVOfs{6001, 201};
inline constexpr TpParamNo kAoVAmp{6002, 202};
inline constexpr TpParamNo kAoIOfs{6003, 203};
inline constexpr TpParamNo kAoIAmp{6004, 204};
inline constexpr TpParamNo kAoISel{6007, 207};
inline constexpr TpParamNo kCtrName{2901, 822};
inline constexpr TpParamNo kCtrUnit{2902, 823};
inline constexpr TpParamNo kCtrHiLim{2922, 833};
inline constexpr TpParamNo kCtrLoLim{2921, 832};
inline constexpr TpParamNo kCtrMode0{2000, 300};
inline constexpr TpParamNo kCtrMode2_0{2003, 303};
inline constexpr TpParamNo kCtrMode1{2103, 403};
inline constexpr TpParamNo kDiBitName{3901, 824};
inline constexpr TpParamNo kDiBitHigh{3922, 834};
inline constexpr TpParamNo kDiBitLow{3921, 835};
inline constexpr TpParamNo kDoBitName{7901, 825};
inline constexpr TpParamNo kDoBitHigh{7922, 836};
inline constexpr TpParamNo kDoBitLow{7921, 837};
inline constexpr TpParamNo kValBitDoSrc{7000, 0};
inline constexpr TpParamNo kValBitDo{7001, 990};
inline constexpr TpParamNo kNBitsDi{70, 60};
inline constexpr TpParamNo kTabFreq{501, 801};
}  // namespace parno

// Limits as registered. 1.0E20 is not exact in single precision; the nearest
// single is what the device and the handler compare against.
inline constexpr float kParLimitMax = 1.0E20f;
inline constexpr float kParLimitMin = -1.0E20f;
inline constexpr float kAoVoltLimit = 11.0f;
inline constexpr float kAoCurrentLimit = 25.0f;
inline constexpr std::uint8_t kCtrMode0Max = 7;
inline constexpr std::uint8_t kCtrModeMax = 3;  // CtrMode2[0] and CtrMode[1]
inline constexpr std::uint8_t kAoISelMax = 3;
inline constexpr std::uint16_t kNBitsDiMax = 8;
inline constexpr float kTabFreqMin = 1.0f;
inline constexpr float kTabFreqMax = 512000.0f;
inline constexpr float kTabFreqRegDefault = 100.0f;

void RegisterAiParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t AUnit, bool fInit);
void RegisterAoParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t AUnit, bool fInit);
void RegisterAoModeParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                          bool fInit);
void RegisterCtrParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam, bool fInit);
// Channel -1 both counters, 0 or 1 one counter; sets the selected counters' modes
// to 1 / 0 before registering. Any other channel registers and changes nothing.
void RegisterCtrModeParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                           std::int16_t Channel);
void RegisterDiParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t APort, bool fInit);
void RegisterDoParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                      std::int16_t APort, bool fInit);
void RegisterDoValueParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam,
                           bool fInit);
// Sets nBitsDi to 2 and every TabFreq entry to -1.0 before registering, so that
// after a query the entries the device did not send are recognisable.
void RegisterSampleParams(bool fNewParID, TParamHandler& AHandler, TpParamQMX4800& AParam);

}  // namespace qmx
