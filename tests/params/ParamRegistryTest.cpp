// The registry side of TParamHandler: index definitions, registrations with their
// checks, list growth, lookups and descriptor lists.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "params/ParamHandler.h"
#include "tests/params/ParamBlocks.h"

namespace qmx {
namespace {

using test::Arena;
using test::CellHi;
using test::CellLo;
using test::Sel;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EParamHandler& e) {
    return e.what();
  }
  return "(no exception)";
}

struct IndexDefCase {
  bool j;
  std::uint16_t min, max, ini, end;
  std::int32_t rec;
  const char* message;  // nullptr: accepted
};

TEST(ParamRegistry, IndexDefinitionsCheckInOrder) {
  const IndexDefCase cases[] = {
      {false, 0, 15, 0, 15, -1, "TParamHabler.DefineIndexI: invalid record size"},
      {false, 2, 15, 0, 15, 4, "TParamHabler.DefineIndexI: invalid index ini/end"},
      {false, 5, 4, 0, 0, 4, "TParamHabler.DefineIndexI: invalid setting"},
      {false, 0, 15, 9, 8, 4, "TParamHabler.DefineIndexI: invalid setting"},
      {false, 5, 4, 0, 0, -1, "TParamHabler.DefineIndexI: invalid setting"},  // setting first
      {false, 2, 15, 0, 15, -1, "TParamHabler.DefineIndexI: invalid record size"},
      {false, 0, 15, 0, 16, 4, "TParamHabler.DefineIndexI: invalid index ini/end"},
      {false, 0, 15, 0, 15, 0, nullptr},  // a record size of 0 is accepted
      {false, 7, 7, 7, 7, 25, nullptr},
      {true, 0, 7, 0, 7, -1, "TParamHabler.DefineIndexJ: invalid record size"},
      {true, 2, 7, 0, 7, 4, "TParamHabler.DefineIndexJ: invalid index ini/end"},
      {true, 5, 4, 0, 0, 4, "TParamHabler.DefineIndexJ: invalid index setting"},
      {true, 0, 7, 3, 2, 4, "TParamHabler.DefineIndexJ: invalid index setting"},
      {true, 0, 1, 0, 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    TParamHandler h;
    const std::string got = MessageOf([&] {
      if (c.j) {
        h.DefineIndexJ(c.min, c.max, c.ini, c.end, c.rec);
      } else {
        h.DefineIndexI(c.min, c.max, c.ini, c.end, c.rec);
      }
    });
    EXPECT_EQ(got, c.message ? c.message : "(no exception)")
        << (c.j ? "J " : "I ") << c.min << ".." << c.max << " ini " << c.ini << " end " << c.end
        << " rec " << c.rec;
  }
}

TEST(ParamRegistry, IndexUseIsCheckedBeforeAnythingIsAdded) {
  Arena a;
  struct Case {
    bool defineI, defineJ, useI, useJ;
    const char* message;
  };
  const Case cases[] = {
      {true, true, false, true, "TParamHandler: Index J can not be use without index I"},
      {false, false, false, true, "TParamHandler: Index J can not be use without index I"},
      {false, false, true, false, "TParamHandler: Index I was not defined by DefineIndexI"},
      {false, true, true, true, "TParamHandler: Index I was not defined by DefineIndexI"},
      {true, false, true, true, "TParamHandler: Index J was not defined by DefineIndexJ"},
  };
  for (const auto& c : cases) {
    TParamHandler h;
    if (c.defineI) h.DefineIndexI(0, 3, 0, 3, 4);
    if (c.defineJ) h.DefineIndexJ(0, 1, 0, 1, 1);
    const std::string got = MessageOf(
        [&] { h.RegisterParamUInt32(0, 10, 0, kLocUInt32, c.useI, c.useJ, 0, 9, 0, a.At(0)); });
    EXPECT_EQ(got, c.message) << "defI " << c.defineI << " defJ " << c.defineJ << " useI " << c.useI
                              << " useJ " << c.useJ;
    EXPECT_EQ(h.Count(), 0);
  }
}

TEST(ParamRegistry, ClearedIndexMustBeDefinedAgain) {
  Arena a;
  TParamHandler h;
  h.DefineIndexI(0, 3, 0, 3, 4);
  h.DefineIndexJ(0, 1, 0, 1, 1);
  h.ClearIndexJ();
  EXPECT_EQ(
      MessageOf([&] { h.RegisterParamUInt8(0, 1, 0, kLocUInt8, true, true, 0, 1, 0, a.At(0)); }),
      "TParamHandler: Index J was not defined by DefineIndexJ");
  h.RegisterParamUInt8(0, 1, 0, kLocUInt8, true, false, 0, 1, 0, a.At(0));
  h.ClearIndexI();
  EXPECT_EQ(
      MessageOf([&] { h.RegisterParamUInt8(0, 2, 0, kLocUInt8, true, false, 0, 1, 0, a.At(0)); }),
      "TParamHandler: Index I was not defined by DefineIndexI");
  EXPECT_EQ(h.Count(), 1);
}

TEST(ParamRegistry, IndexDefinitionsSurviveFreeParamList) {
  Arena a;
  TParamHandler h;
  EXPECT_EQ(
      MessageOf([&] { h.RegisterParamUInt8(0, 1, 0, kLocUInt8, true, false, 0, 1, 0, a.At(0)); }),
      "TParamHandler: Index I was not defined by DefineIndexI");
  h.DefineIndexI(0, 3, 0, 3, 4);
  h.FreeParamList();
  h.RegisterParamUInt8(0, 1, 0, kLocUInt8, true, false, 0, 1, 0, a.At(0));
  EXPECT_EQ(h.Count(), 1);
  EXPECT_EQ(h.Entry(0).iMax, 3);
}

// Allowed LocType values per registration, one bit per LocType 0..8.
TEST(ParamRegistry, LocalTypeMustSuitTheValueType) {
  Arena a;
  using Reg = std::function<void(TParamHandler&, std::uint16_t)>;
  struct Case {
    const char* name;
    Reg reg;
    unsigned allowed;
  };
  const Case cases[] = {
      {"UInt32",
       [&](TParamHandler& h, std::uint16_t t) {
         h.RegisterParamUInt32(0, 1, 0, t, false, false, 0, 1, 0, a.At(0));
       },
       0x03F},
      {"Float",
       [&](TParamHandler& h, std::uint16_t t) {
         h.RegisterParamFloat(0, 1, 0, t, false, false, 0, 1, 0, a.At(0));
       },
       0x0C0},
      {"String",
       [&](TParamHandler& h, std::uint16_t t) {
         h.RegisterParamString(0, 1, 0, t, false, false, 20, "x", a.At(0));
       },
       0x100},
      {"UInt8",
       [&](TParamHandler& h, std::uint16_t t) {
         h.RegisterParamUInt8(0, 1, 0, t, false, false, 0, 1, 0, a.At(0));
       },
       0x002},
      {"UInt16",
       [&](TParamHandler& h, std::uint16_t t) {
         h.RegisterParamUInt16(0, 1, 0, t, false, false, 0, 1, 0, a.At(0));
       },
       0x00C},
      {"Int16",
       [&](TParamHandler& h, std::uint16_t t) {
         h.RegisterParamInt16(0, 1, 0, t, false, false, 0, 1, 0, a.At(0));
       },
       0x008},
      {"Int32",
       [&](TParamHandler& h, std::uint16_t t) {
         h.RegisterParamInt32(0, 1, 0, t, false, false, 0, 1, 0, a.At(0));
       },
       0x020},
  };
  for (const auto& c : cases) {
    for (std::uint16_t t = 0; t <= 10; ++t) {
      TParamHandler h;
      const bool allowed = t <= 8 && ((c.allowed >> t) & 1u) != 0;
      EXPECT_EQ(MessageOf([&] { c.reg(h, t); }),
                allowed ? "(no exception)" : "TParamHandler: invalid LocType")
          << c.name << " LocType " << t;
      EXPECT_EQ(h.Count(), allowed ? 1 : 0) << c.name << " LocType " << t;
    }
  }
}

TEST(ParamRegistry, RegistrationWithoutLocalVariableIsRefused) {
  TParamHandler h;
  EXPECT_EQ(
      MessageOf([&] { h.RegisterParamUInt8(0, 1, 0, kLocUInt8, false, false, 0, 1, 0, nullptr); }),
      "TParamHandler: no local variable");
  EXPECT_EQ(h.Count(), 0);
}

TEST(ParamRegistry, EntriesRecordTypeSizeIndexesAndLimits) {
  Arena a;
  TParamHandler h;
  h.DefineIndexI(2, 17, 4, 9, 25);
  h.DefineIndexJ(0, 7, 1, 3, 300);
  h.RegisterParamString(5, 1901, 0x40, kLocShortString, true, true, 24, "A/D", a.At(1));
  h.ClearIndexJ();
  h.RegisterParamUInt16(0, 70, 0, kLocInt16, false, false, 0, 8, 2, a.At(3));
  h.RegisterParamFloat(0, 501, 0, kLocDouble, true, false, 1.0f, 512000.0f, 100.0f, a.At(5));
  ASSERT_EQ(h.Count(), 3);

  const TpParamDescRec& s = h.Entry(0);
  EXPECT_EQ(s.pData, a.At(1));
  EXPECT_EQ(s.Action, 5u);
  EXPECT_EQ(s.ParamNo, 1901);
  EXPECT_EQ(s.CellSize, 24);
  EXPECT_EQ(s.VarType, 0x40 | kParTypeString);
  EXPECT_EQ(s.LocType, kLocShortString);
  EXPECT_EQ(s.MaxString, 24);
  EXPECT_EQ(s.DefString, "A/D");
  EXPECT_TRUE(s.fUseIndexI);
  EXPECT_EQ(s.iMin, 2);
  EXPECT_EQ(s.iMax, 17);
  EXPECT_EQ(s.MaxNi, 16);
  EXPECT_EQ(s.RecSizeI, 25);
  EXPECT_EQ(s.iIni, 4);
  EXPECT_EQ(s.iEnd, 9);
  EXPECT_EQ(s.Ni, 6);
  EXPECT_TRUE(s.fUseIndexJ);
  EXPECT_EQ(s.jMax, 7);
  EXPECT_EQ(s.MaxNj, 8);
  EXPECT_EQ(s.RecSizeJ, 300);
  EXPECT_EQ(s.Nj, 3);

  const TpParamDescRec& u = h.Entry(1);
  EXPECT_EQ(u.CellSize, 2);
  EXPECT_EQ(u.VarType, kParTypeUInt16);
  EXPECT_EQ(u.LocType, kLocInt16);
  EXPECT_FALSE(u.fUseIndexI);
  EXPECT_EQ(u.Ni, 0);
  EXPECT_EQ(u.RecSizeI, 0);
  EXPECT_FALSE(u.fUseIndexJ);
  EXPECT_EQ(u.Lim.u16.Min, 0);
  EXPECT_EQ(u.Lim.u16.Max, 8);
  EXPECT_EQ(u.Lim.u16.Def, 2);

  const TpParamDescRec& f = h.Entry(2);
  EXPECT_EQ(f.CellSize, 4);
  EXPECT_EQ(f.VarType, kParTypeFloat);
  EXPECT_TRUE(f.fUseIndexI);
  EXPECT_FALSE(f.fUseIndexJ);  // index J was cleared, and not asked for
  EXPECT_EQ(f.Lim.f32.Max, 512000.0f);
  EXPECT_EQ(f.Lim.f32.Min, 1.0f);

  EXPECT_THROW(h.Entry(3), std::out_of_range);
  EXPECT_THROW(h.Entry(-1), std::out_of_range);
}

TEST(ParamRegistry, ListGrowsBy49AndKeepsOneSpare) {
  Arena a;
  TParamHandler h;
  EXPECT_EQ(h.ListLength(), 0u);
  const auto reg = [&](int n) {
    for (int k = 0; k < n; ++k) {
      h.RegisterParamUInt8(0, static_cast<std::uint16_t>(h.Count()), 0, kLocUInt8, false, false, 0,
                           1, 0, a.At(0));
    }
  };
  reg(1);
  EXPECT_EQ(h.ListLength(), 49u);
  reg(47);
  EXPECT_EQ(h.Count(), 48);
  EXPECT_EQ(h.ListLength(), 49u);
  reg(1);
  EXPECT_EQ(h.ListLength(), 98u);
  reg(48);
  EXPECT_EQ(h.Count(), 97);
  EXPECT_EQ(h.ListLength(), 98u);
  reg(1);
  EXPECT_EQ(h.ListLength(), 147u);
  for (std::int16_t k = 0; k < h.Count(); ++k) ASSERT_EQ(h.Entry(k).ParamNo, k);
  h.FreeParamList();
  EXPECT_EQ(h.Count(), 0);
  EXPECT_EQ(h.ListLength(), 0u);
}

TEST(ParamRegistry, FindParamTakesTheFirstRegistrationAndRecordsMisses) {
  Arena a;
  TParamHandler h;
  h.RegisterParamUInt8(0, 7, 0, kLocUInt8, false, false, 0, 1, 0, a.At(0));
  h.RegisterParamUInt8(0, 8, 0, kLocUInt8, false, false, 0, 1, 0, a.At(1));
  h.RegisterParamUInt8(0, 7, 0, kLocUInt8, false, false, 0, 1, 0, a.At(2));
  EXPECT_EQ(h.FindParam(7), 0);
  EXPECT_EQ(h.FindParam(8), 1);
  EXPECT_EQ(h.LastErrorCode(), kParErrNone);
  EXPECT_EQ(h.FindParam(9), -1);
  EXPECT_EQ(h.LastErrorCode(), kParErrNotRegistered);
  EXPECT_EQ(h.LastParamError(), 9);
  EXPECT_EQ(h.FindParam(10), -1);  // the first miss stays recorded
  EXPECT_EQ(h.LastParamError(), 9);
}

TEST(ParamRegistry, FloatParamPointerOnlyForSingleLocals) {
  Arena a;
  TParamHandler h;
  h.RegisterParamFloat(0, 1, 0, kLocSingle, false, false, 0, 1, 0, a.At(3));
  h.RegisterParamFloat(0, 2, 0, kLocDouble, false, false, 0, 1, 0, a.At(8));
  h.RegisterParamUInt32(0, 3, 0, kLocUInt32, false, false, 0, 1, 0, a.At(16));
  EXPECT_EQ(h.FloatParamPointer(1), a.At(3));
  EXPECT_EQ(h.FloatParamPointer(2), nullptr);
  EXPECT_EQ(h.FloatParamPointer(3), nullptr);
  EXPECT_EQ(h.LastErrorCode(), kParErrNone);
  EXPECT_EQ(h.FloatParamPointer(4), nullptr);
  EXPECT_EQ(h.LastErrorCode(), kParErrNotRegistered);
  EXPECT_EQ(h.LastParamError(), 4);
}

TEST(ParamRegistry, DescriptorListAsksForTheRegisteredRanges) {
  Arena a;
  TParamHandler h;
  h.RegisterParamUInt8(0, 6000, 0, kLocUInt8, false, false, 0, 1, 0, a.At(0));
  h.DefineIndexI(0, 15, 0, 15, 25);
  h.RegisterParamString(0, 1901, 0, kLocShortString, true, false, 24, "A/D", a.At(1));
  h.DefineIndexI(0, 0, 0, 0, 2);
  h.DefineIndexJ(0, 1, 0, 1, 1);
  h.RegisterParamUInt8(0, 7001, 0, kLocUInt8, true, true, 0, 1, 0, a.At(500));
  // The first index goes out with 8 bits: 300 is sent as 44.
  h.DefineIndexI(0, 400, 300, 301, 4);
  h.DefineIndexJ(0, 7, 3, 7, 1);
  h.RegisterParamUInt32(0, 9, 0, kLocUInt32, true, true, 0, 1, 0, a.At(600));

  TpWKMP_ParamDesc d{};
  ASSERT_EQ(h.BuildParamDesc(d), 4);
  const std::uint16_t want[4][4] = {
      {6000, 1, 0, 0},
      {1901, 24, Sel(16, 0), 0},
      {7001, 1, Sel(1, 0), Sel(2, 0)},
      {9, 4, Sel(2, 44), Sel(5, 3)},
  };
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(CellLo(d, 2 * k), want[k][0]) << "descriptor " << k;
    EXPECT_EQ(CellHi(d, 2 * k), want[k][1]) << "descriptor " << k;
    EXPECT_EQ(CellLo(d, 2 * k + 1), want[k][2]) << "descriptor " << k;
    EXPECT_EQ(CellHi(d, 2 * k + 1), want[k][3]) << "descriptor " << k;
  }
  h.FreeParamList();
  EXPECT_EQ(h.BuildParamDesc(d), 0);
}

TEST(ParamRegistry, DescriptorListStopsAtWhatFitsTheList) {
  Arena a;
  TParamHandler h;
  for (std::uint16_t k = 0; k < 200; ++k) {
    h.RegisterParamUInt8(0, k, 0, kLocUInt8, false, false, 0, 1, 0, a.At(0));
  }
  TpWKMP_ParamDesc d{};
  EXPECT_EQ(h.BuildParamDesc(d), 182);
  EXPECT_EQ(CellLo(d, 362), 181);
}

}  // namespace
}  // namespace qmx
