#include "params/ParamSet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qmx::TpParamQMX4800;

// A record whose every field holds something other than a default, so that a
// default that is not written shows.
TpParamQMX4800 Dirty() {
  TpParamQMX4800 p;
  p.AiType.fill(7);
  p.AiScale.fill(7);
  for (auto& s : p.AiName) s.Assign("old");
  for (auto& s : p.AiUnit) s.Assign("old");
  p.AiHiLim.fill(99.0f);
  p.AiLoLim.fill(99.0f);
  p.CtrMode.fill(5);
  p.CtrMode2.fill(5);
  for (auto& s : p.CtrName) s.Assign("old");
  for (auto& s : p.CtrUnit) s.Assign("old");
  p.CtrHiLim.fill(99.0f);
  p.CtrLoLim.fill(99.0f);
  for (auto& s : p.DiBitName) s.Assign("old");
  for (auto& s : p.DiBitHigh) s.Assign("old");
  for (auto& s : p.DiBitLow) s.Assign("old");
  p.nBitsDi = 7;
  p.AoName[0].Assign("old");
  p.AoUnit[0].Assign("old");
  p.AoHiLim[0] = 99.0f;
  p.AoLoLim[0] = 99.0f;
  for (auto& s : p.DoBitName) s.Assign("old");
  for (auto& s : p.DoBitHigh) s.Assign("old");
  for (auto& s : p.DoBitLow) s.Assign("old");
  p.TabFreq.fill(99.0f);
  p.ValBitDoSrc.fill(1);
  p.ValBitDo.fill(1);
  p.AoMode = 1;
  p.AoVOfs = p.AoVAmp = p.AoIOfs = p.AoIAmp = 9.0f;
  p.AoISel = 1;
  return p;
}

TEST(ParamSet, StartsAllZero) {
  const TpParamQMX4800 p{};
  EXPECT_EQ(p.AiName[15].Len, 0);
  EXPECT_EQ(p.TabFreq[19], 0.0f);
  EXPECT_EQ(p.nBitsDi, 0);
  EXPECT_EQ(p.AoISel, 0);
}

TEST(ParamSet, AiDefaultsNumberChannelsFromTheUnit) {
  for (const std::int16_t unit : {std::int16_t{0}, std::int16_t{1}}) {
    SCOPED_TRACE(unit);
    TpParamQMX4800 p = Dirty();
    qmx::SetAiDefaults(p, unit);
    for (std::size_t i = 0; i < qmx::kAiChannels; ++i) {
      EXPECT_EQ(p.AiName[i].view(), "A/D " + std::to_string(unit * 16 + static_cast<int>(i) + 1));
      EXPECT_EQ(p.AiUnit[i].view(), "V");
      EXPECT_EQ(p.AiHiLim[i], 10.0f);
      EXPECT_EQ(p.AiLoLim[i], -10.0f);
      EXPECT_EQ(p.AiType[i], 0);
      EXPECT_EQ(p.AiScale[i], 0);
    }
    EXPECT_EQ(p.AiName[15].view(), unit == 0 ? "A/D 16" : "A/D 32");
    // Nothing outside the group.
    EXPECT_EQ(p.AoName[0].view(), "old");
    EXPECT_EQ(p.nBitsDi, 7);
  }
}

TEST(ParamSet, AoDefaultsKeepTheirHistoricName) {
  TpParamQMX4800 p = Dirty();
  qmx::SetAoDefaults(p, 0);
  EXPECT_EQ(p.AoName[0].view(), "Dd/A 1");
  EXPECT_EQ(p.AoUnit[0].view(), "V");
  EXPECT_EQ(p.AoHiLim[0], 10.0f);
  EXPECT_EQ(p.AoLoLim[0], -10.0f);
  qmx::SetAoDefaults(p, 1);
  EXPECT_EQ(p.AoName[0].view(), "Dd/A 17");
  EXPECT_EQ(p.AiName[0].view(), "old");
}

TEST(ParamSet, AoModeDefaults) {
  TpParamQMX4800 p = Dirty();
  qmx::SetAoModeDefaults(p);
  EXPECT_EQ(p.AoMode, 0);
  EXPECT_EQ(p.AoVOfs, 0.0f);
  EXPECT_EQ(p.AoVAmp, 0.0f);
  EXPECT_EQ(p.AoIOfs, 0.0f);
  EXPECT_EQ(p.AoIAmp, 0.0f);
  EXPECT_EQ(p.AoISel, 3);
}

TEST(ParamSet, CtrDefaults) {
  TpParamQMX4800 p = Dirty();
  qmx::SetCtrDefaults(p);
  for (std::size_t i = 0; i < qmx::kCtrChannels; ++i) {
    EXPECT_EQ(p.CtrName[i].view(), "CTR " + std::to_string(i + 1));
    EXPECT_EQ(p.CtrUnit[i].view(), "s");
    EXPECT_EQ(p.CtrHiLim[i], 1966.08f);
    EXPECT_EQ(p.CtrLoLim[i], 0.0f);
    EXPECT_EQ(p.CtrMode[i], 1);
    EXPECT_EQ(p.CtrMode2[i], 0);
  }
  EXPECT_NEAR(p.CtrHiLim[0], 1966.08, 1e-4);
}

TEST(ParamSet, DiAndDoDefaultsNamePortAndBit) {
  TpParamQMX4800 p = Dirty();
  qmx::SetDiDefaults(p, 0);
  qmx::SetDoDefaults(p, 0);
  for (std::size_t b = 0; b < qmx::kDiBits; ++b) {
    EXPECT_EQ(p.DiBitName[b].view(), "DI 0." + std::to_string(b));
    EXPECT_EQ(p.DiBitHigh[b].view(), "1");
    EXPECT_EQ(p.DiBitLow[b].view(), "0");
  }
  for (std::size_t b = 0; b < qmx::kDoBits; ++b) {
    EXPECT_EQ(p.DoBitName[b].view(), "DO 0." + std::to_string(b));
    EXPECT_EQ(p.DoBitHigh[b].view(), "1");
    EXPECT_EQ(p.DoBitLow[b].view(), "0");
  }
  qmx::SetDiDefaults(p, 3);
  qmx::SetDoDefaults(p, -2);
  EXPECT_EQ(p.DiBitName[7].view(), "DI 3.7");
  EXPECT_EQ(p.DoBitName[1].view(), "DO -2.1");
  EXPECT_EQ(p.ValBitDo[0], 1);  // the DO values group is separate
}

TEST(ParamSet, DoValueDefaults) {
  TpParamQMX4800 p = Dirty();
  qmx::SetDoValueDefaults(p);
  EXPECT_EQ(p.ValBitDoSrc, (qmx::TpVetBitDoSrc{0, 0}));
  EXPECT_EQ(p.ValBitDo, (qmx::TpVetBitDo{0, 0}));
}

TEST(ParamSet, CtrModeValuesTouchOnlyTheSelectedCounters) {
  struct Case {
    std::int16_t channel;
    bool valid;
    bool counter0, counter1;
  };
  const Case cases[] = {
      {-1, true, true, true},   {0, true, true, false},    {1, true, false, true},
      {2, false, false, false}, {-2, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    TpParamQMX4800 p = Dirty();
    EXPECT_EQ(qmx::SetCtrModeValues(p, c.channel), c.valid);
    EXPECT_EQ(p.CtrMode[0], c.counter0 ? 1 : 5);
    EXPECT_EQ(p.CtrMode2[0], c.counter0 ? 0 : 5);
    EXPECT_EQ(p.CtrMode[1], c.counter1 ? 1 : 5);
    EXPECT_EQ(p.CtrMode2[1], c.counter1 ? 0 : 5);
  }
}

TEST(ParamSet, SampleValuesMarkEveryFrequencyUnset) {
  TpParamQMX4800 p = Dirty();
  qmx::SetSampleValues(p);
  EXPECT_EQ(p.nBitsDi, 2);
  for (const float f : p.TabFreq) EXPECT_EQ(f, -1.0f);
}

TEST(ParamSet, LongTextsAreCutWithoutTouchingTheNextElement) {
  TpParamQMX4800 p{};
  qmx::SetAiDefaults(p, 0);
  p.AiName[0].Assign(std::string(40, 'n'));
  p.AiUnit[0].Assign(std::string(40, 'u'));
  EXPECT_EQ(p.AiName[0].view(), std::string(24, 'n'));
  EXPECT_EQ(p.AiUnit[0].view(), std::string(20, 'u'));
  EXPECT_EQ(p.AiName[1].view(), "A/D 2");
  EXPECT_EQ(p.AiUnit[1].view(), "V");
}

}  // namespace
