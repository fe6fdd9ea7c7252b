/*
 * Tests that registering each parameter group binds parameter numbers to fields of a
 * TpParamQMX4800 record in a TParamHandler, with the right types, index ranges, limits and
 * defaults. The Groups table drives four generic tests: registry entries, old numbering, cell
 * count of a full set message, and a round trip from one record to another. Per-group tests then
 * feed hand-built replies through SetParameters and check which fields change and which stay.
 * BlockList writes replies independently of the handler's encoding, and RequestAll gets what the
 * handler itself would send. Every test registers on a fresh handler and record before it requests
 * or applies anything, because entries point into that record.
 */
#include "params/ParamGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteOrder.h"

namespace {

using qmx::TParamHandler;
using qmx::TpParamQMX4800;
using qmx::TpWKMP_ParamDesc;

// The count sits in bits 9 and up and the first index in the low 9 bits: Sel(16, 0) is 8192 and
// Sel(2, 14) is 1024 | 14 = 1038.
constexpr std::uint16_t Sel(unsigned count, unsigned first) {
  return static_cast<std::uint16_t>((count << 9) | first);
}

// Parameter blocks written cell by cell with the byte-order helpers, independently
// of the handler's own encoding.
class BlockList {
 public:
  BlockList& Head(std::uint16_t no, std::uint16_t type, std::uint16_t selI = 0,
                  std::uint16_t selJ = 0) {
    // Counts blocks, not cells; SetParameters receives it as the number of blocks.
    ++count_;
    Pair(no, type);
    Pair(selI, selJ);
    return *this;
  }
  BlockList& U32(std::uint32_t v) {
    qmx::le::StoreU32(buf_, off_, v);
    off_ += 4;
    return *this;
  }
  BlockList& F32(float v) {
    qmx::le::StoreF32(buf_, off_, v);
    off_ += 4;
    return *this;
  }
  // Copies at most `size` characters and advances by `size` rounded up to whole cells, so 24 bytes
  // take 6 cells and 20 take 5. The bytes after a short text stay zero because buf_ starts zeroed
  // and offsets only grow: "Flow" in 24 bytes leaves 20 zero bytes.
  BlockList& Text(std::string_view s, std::size_t size) {
    std::memcpy(buf_.data() + off_, s.data(), std::min(s.size(), size));
    off_ += (size + 3) / 4 * 4;
    return *this;
  }

  const TpWKMP_ParamDesc& data() const { return buf_; }
  std::int16_t count() const { return count_; }
  // off_ is always a multiple of 4, since every writer advances by whole cells.
  std::size_t cells() const { return off_ / 4; }

 private:
  void Pair(std::uint16_t lo, std::uint16_t hi) {
    qmx::le::StoreU16(buf_, off_, lo);
    qmx::le::StoreU16(buf_, off_ + 2, hi);
    off_ += 4;
  }
  TpWKMP_ParamDesc buf_{};
  std::size_t off_ = 0;
  std::int16_t count_ = 0;
};

struct SetOutcome {
  bool ok;
  std::uint16_t paramError;
  std::int16_t error;
};

// Passes the block count and the list length in cells; the handler fills paramError and error.
SetOutcome Apply(TParamHandler& h, const BlockList& blocks) {
  SetOutcome r{};
  r.ok = h.SetParameters(blocks.count(), blocks.data(), r.paramError, r.error, blocks.cells());
  return r;
}

// What a set-parameters message of the registered parameters would carry.
struct Answer {
  bool ok = false;
  std::int16_t error = 0;
  std::int16_t nParamOut = 0;
  // In bytes; Cells() turns it into 4-byte cells.
  std::int16_t length = 0;
  TpWKMP_ParamDesc data{};

  std::size_t Cells() const { return static_cast<std::size_t>(length) / 4; }
  std::uint32_t Cell(std::size_t i) const { return qmx::le::LoadU32(data, i * 4); }
};

// BuildParamDesc writes one 8-byte descriptor per entry and returns their number. The descriptors
// therefore span n * 2 cells, which is passed as their length. The parameter error of the request
// is not kept.
Answer RequestAll(TParamHandler& h) {
  TpWKMP_ParamDesc desc{};
  const std::int16_t n = h.BuildParamDesc(desc);
  Answer a;
  std::uint16_t paramError = 0;
  a.ok = h.RequestParameters(n, desc, paramError, a.error, a.nParamOut, a.length, a.data,
                             static_cast<std::size_t>(n) * 2);
  return a;
}

// In registration order, which is also the order of the descriptors and answer blocks.
std::vector<std::uint16_t> Numbers(const TParamHandler& h) {
  std::vector<std::uint16_t> out;
  for (std::int16_t i = 0; i < h.Count(); ++i) out.push_back(h.Entry(i).ParamNo);
  return out;
}

// ---------------------------------------------------------------------------
// The registry entries of every group.

using RegisterFn = std::function<void(bool fNewParID, TParamHandler&, TpParamQMX4800&)>;

// One row per registry entry, in registration order. Strides are bytes in the record: 25 for a
// 24-character short string (length byte plus characters), 21 for 20 characters, 4 for a single.
struct Expected {
  qmx::TpParamNo no;
  std::uint16_t typeCode;
  std::uint16_t locType;
  std::uint16_t cellSize;
  unsigned countI;  // 0: no index
  std::int32_t recI;
  unsigned countJ;
  std::int32_t recJ;
  double min, max, def;  // numbers
  const char* defText;   // texts
  // Taken from the record handed to `expected`, so it compares against the same instance the
  // handler was bound to.
  const void* data;
};

struct Group {
  const char* name;
  RegisterFn reg;
  // Each value takes whole cells, plus two cells per block. For A/D: names 16 × 6 + 2 = 98, units
  // 16 × 5 + 2 = 82, each limit 16 + 2 = 18, total 216. Bytes take a full cell each: D/A mode is 6
  // × (2 + 1) = 18.
  std::size_t cells;  // of a complete set-parameters message
  std::function<std::vector<Expected>(TpParamQMX4800&)> expected;
};

// The float nearest to 1e20, widened. Casting it back to float in ExpectLimits gives exactly the
// float the handler holds.
constexpr double kBig = 1.0E20f;

const std::vector<Group>& Groups() {
  namespace pn = qmx::parno;
  using qmx::kLocShortString, qmx::kLocSingle, qmx::kLocUInt8, qmx::kLocInt16;
  constexpr auto kText = qmx::kParTypeString, kFloat = qmx::kParTypeFloat, kU8 = qmx::kParTypeUInt8,
                 kU16 = qmx::kParTypeUInt16;
  // Built once. The lambdas capture nothing, so each test can call them with its own handler and
  // record.
  static const std::vector<Group> groups = {
      {"A/D",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) { qmx::RegisterAiParams(f, h, p, 0, true); },
       216,
       [](TpParamQMX4800& p) {
         // Sixteen channels on index I. HiLim defaults to 10, LoLim to -10, and both are bounded
         // by ±kBig.
         return std::vector<Expected>{
             {pn::kAiName, kText, kLocShortString, 24, 16, 25, 0, 0, 0, 0, 0, "A/D", &p.AiName[0]},
             {pn::kAiUnit, kText, kLocShortString, 20, 16, 21, 0, 0, 0, 0, 0, "V", &p.AiUnit[0]},
             {pn::kAiHiLim, kFloat, kLocSingle, 4, 16, 4, 0, 0, -kBig, kBig, 10, "", &p.AiHiLim[0]},
             {pn::kAiLoLim, kFloat, kLocSingle, 4, 16, 4, 0, 0, -kBig, kBig, -10, "",
              &p.AiLoLim[0]},
         };
       }},
      {"D/A",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) { qmx::RegisterAoParams(f, h, p, 0, true); },
       21,
       [](TpParamQMX4800& p) {
         return std::vector<Expected>{
             {pn::kAoName, kText, kLocShortString, 24, 1, 25, 0, 0, 0, 0, 0, "D/A", &p.AoName[0]},
             {pn::kAoUnit, kText, kLocShortString, 20, 1, 21, 0, 0, 0, 0, 0, "V", &p.AoUnit[0]},
             {pn::kAoHiLim, kFloat, kLocSingle, 4, 1, 4, 0, 0, -kBig, kBig, 10, "", &p.AoHiLim[0]},
             {pn::kAoLoLim, kFloat, kLocSingle, 4, 1, 4, 0, 0, -kBig, kBig, -10, "", &p.AoLoLim[0]},
         };
       }},
      {"D/A mode",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) {
         qmx::RegisterAoModeParams(f, h, p, true);
       },
       18,
       [](TpParamQMX4800& p) {
         // Unindexed values. AoISel ranges over 0 to 3 and defaults to 3.
         return std::vector<Expected>{
             {pn::kAoMode, kU8, kLocUInt8, 1, 0, 0, 0, 0, 0, 1, 0, "", &p.AoMode},
             {pn::kAoVOfs, kFloat, kLocSingle, 4, 0, 0, 0, 0, -11, 11, 0, "", &p.AoVOfs},
             {pn::kAoVAmp, kFloat, kLocSingle, 4, 0, 0, 0, 0, -11, 11, 0, "", &p.AoVAmp},
             {pn::kAoIOfs, kFloat, kLocSingle, 4, 0, 0, 0, 0, -25, 25, 0, "", &p.AoIOfs},
             {pn::kAoIAmp, kFloat, kLocSingle, 4, 0, 0, 0, 0, -25, 25, 0, "", &p.AoIAmp},
             {pn::kAoISel, kU8, kLocUInt8, 1, 0, 0, 0, 0, 0, 3, 3, "", &p.AoISel},
         };
       }},
      {"counter",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) { qmx::RegisterCtrParams(f, h, p, true); },
       34,
       [](TpParamQMX4800& p) {
         // Two channels, with the same strides as the A/D rows.
         return std::vector<Expected>{
             {pn::kCtrName, kText, kLocShortString, 24, 2, 25, 0, 0, 0, 0, 0, "CTR", &p.CtrName[0]},
             {pn::kCtrUnit, kText, kLocShortString, 20, 2, 21, 0, 0, 0, 0, 0, "s", &p.CtrUnit[0]},
             {pn::kCtrHiLim, kFloat, kLocSingle, 4, 2, 4, 0, 0, -kBig, kBig, 1966.08f, "",
              &p.CtrHiLim[0]},
             {pn::kCtrLoLim, kFloat, kLocSingle, 4, 2, 4, 0, 0, -kBig, kBig, 0, "", &p.CtrLoLim[0]},
         };
       }},
      {"counter mode",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) { qmx::RegisterCtrModeParams(f, h, p, -1); },
       9,
       [](TpParamQMX4800& p) {
         // Channel -1 registers both counters, in the order 2000, 2003, 2103. Counter 0's mode
         // reaches 7; its second mode and counter 1's mode reach 3.
         return std::vector<Expected>{
             {pn::kCtrMode0, kU8, kLocUInt8, 1, 0, 0, 0, 0, 0, 7, 1, "", &p.CtrMode[0]},
             {pn::kCtrMode2_0, kU8, kLocUInt8, 1, 0, 0, 0, 0, 0, 3, 1, "", &p.CtrMode2[0]},
             {pn::kCtrMode1, kU8, kLocUInt8, 1, 0, 0, 0, 0, 0, 3, 1, "", &p.CtrMode[1]},
         };
       }},
      {"DI",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) { qmx::RegisterDiParams(f, h, p, 0, true); },
       134,
       [](TpParamQMX4800& p) {
         return std::vector<Expected>{
             {pn::kDiBitName, kText, kLocShortString, 24, 1, 25, 8, 25, 0, 0, 0, "DI",
              &p.DiBitName[0]},
             {pn::kDiBitHigh, kText, kLocShortString, 20, 1, 21, 8, 21, 0, 0, 0, "1",
              &p.DiBitHigh[0]},
             {pn::kDiBitLow, kText, kLocShortString, 20, 1, 21, 8, 21, 0, 0, 0, "0",
              &p.DiBitLow[0]},
         };
       }},
      {"DO",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) { qmx::RegisterDoParams(f, h, p, 0, true); },
       38,
       [](TpParamQMX4800& p) {
         return std::vector<Expected>{
             {pn::kDoBitName, kText, kLocShortString, 24, 1, 25, 2, 25, 0, 0, 0, "DO",
              &p.DoBitName[0]},
             {pn::kDoBitHigh, kText, kLocShortString, 20, 1, 21, 2, 21, 0, 0, 0, "1",
              &p.DoBitHigh[0]},
             {pn::kDoBitLow, kText, kLocShortString, 20, 1, 21, 2, 21, 0, 0, 0, "0",
              &p.DoBitLow[0]},
         };
       }},
      {"DO values",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) {
         qmx::RegisterDoValueParams(f, h, p, true);
       },
       8,
       [](TpParamQMX4800& p) {
         return std::vector<Expected>{
             {pn::kValBitDoSrc, kU8, kLocUInt8, 1, 1, 2, 2, 1, 0, 1, 0, "", &p.ValBitDoSrc[0]},
             {pn::kValBitDo, kU8, kLocUInt8, 1, 1, 2, 2, 1, 0, 1, 0, "", &p.ValBitDo[0]},
         };
       }},
      {"sample",
       [](bool f, TParamHandler& h, TpParamQMX4800& p) { qmx::RegisterSampleParams(f, h, p); }, 25,
       [](TpParamQMX4800& p) {
         // nBitsDi has an unsigned 16-bit type but a signed 16-bit local. TabFreq has twenty
         // singles ranging from 1 to 512000.
         return std::vector<Expected>{
             {pn::kNBitsDi, kU16, kLocInt16, 2, 0, 0, 0, 0, 0, 8, 2, "", &p.nBitsDi},
             {pn::kTabFreq, kFloat, kLocSingle, 4, 20, 4, 0, 0, 1, 512000, 100, "", &p.TabFreq[0]},
         };
       }},
  };
  return groups;
}

// Compares only the union member for the entry's type; strings check the maximum length and
// default text instead. Floats are compared after casting to float, so kBig matches exactly.
void ExpectLimits(const qmx::TpParamDescRec& e, const Expected& x) {
  switch (x.typeCode) {
    case qmx::kParTypeString:
      EXPECT_EQ(e.MaxString, x.cellSize);
      EXPECT_EQ(e.DefString.view(), x.defText);
      break;
    case qmx::kParTypeFloat:
      EXPECT_EQ(e.Lim.f32.Min, static_cast<float>(x.min));
      EXPECT_EQ(e.Lim.f32.Max, static_cast<float>(x.max));
      EXPECT_EQ(e.Lim.f32.Def, static_cast<float>(x.def));
      break;
    case qmx::kParTypeUInt8:
      EXPECT_EQ(e.Lim.u8.Min, x.min);
      EXPECT_EQ(e.Lim.u8.Max, x.max);
      EXPECT_EQ(e.Lim.u8.Def, x.def);
      break;
    case qmx::kParTypeUInt16:
      EXPECT_EQ(e.Lim.u16.Min, x.min);
      EXPECT_EQ(e.Lim.u16.Max, x.max);
      EXPECT_EQ(e.Lim.u16.Def, x.def);
      break;
    default:
      // Catches table rows with a type code outside the four handled.
      ADD_FAILURE() << "unexpected type code " << x.typeCode;
  }
}

// For count 0 only the flag is checked, and the other fields may hold anything. Otherwise the
// whole range is expected: count 16 gives min 0, max 15, ini 0, end 15, n 16.
void ExpectIndex(bool use, std::uint16_t min, std::uint16_t max, std::uint16_t ini,
                 std::uint16_t end, std::uint16_t n, std::int32_t rec, unsigned count,
                 std::int32_t expectedRec) {
  EXPECT_EQ(use, count > 0);
  if (count == 0) return;
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, count - 1);
  EXPECT_EQ(ini, 0);
  EXPECT_EQ(end, count - 1);
  EXPECT_EQ(n, count);
  EXPECT_EQ(rec, expectedRec);
}

TEST(ParamGroups, EveryGroupRegistersItsFieldsWithTheirTypesIndexesAndLimits) {
  for (const Group& g : Groups()) {
    SCOPED_TRACE(g.name);
    TParamHandler h;
    TpParamQMX4800 p{};
    // true selects the new numbers; the record is written with defaults.
    g.reg(true, h, p);
    const std::vector<Expected> expected = g.expected(p);
    // ASSERT keeps the loop from reading entries that are not there.
    ASSERT_EQ(static_cast<std::size_t>(h.Count()), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const Expected& x = expected[k];
      const qmx::TpParamDescRec& e = h.Entry(static_cast<std::int16_t>(k));
      SCOPED_TRACE(x.no.New);
      EXPECT_EQ(e.ParamNo, x.no.New);
      // Nothing is read-only; only the frequency table marks absent entries.
      const std::uint16_t attrib =
          x.no.New == qmx::parno::kTabFreq.New ? qmx::kParAttribAbsentAtOrBelowZero : 0;
      // The type code and attribute bits share VarType and are combined by OR.
      EXPECT_EQ(e.VarType, x.typeCode | attrib);
      EXPECT_EQ(e.LocType, x.locType);
      EXPECT_EQ(e.CellSize, x.cellSize);
      EXPECT_EQ(e.Action, 0u);
      EXPECT_EQ(e.pData, x.data);
      ExpectIndex(e.fUseIndexI, e.iMin, e.iMax, e.iIni, e.iEnd, e.Ni, e.RecSizeI, x.countI, x.recI);
      ExpectIndex(e.fUseIndexJ, e.jMin, e.jMax, e.jIni, e.jEnd, e.Nj, e.RecSizeJ, x.countJ, x.recJ);
      ExpectLimits(e, x);
    }
  }
}

TEST(ParamGroups, OldNumberingSelectsTheSecondNumberOfEveryParameter) {
  for (const Group& g : Groups()) {
    SCOPED_TRACE(g.name);
    TParamHandler h;
    TpParamQMX4800 p{};
    // The same entries in the same order, so only the number of each entry may differ.
    g.reg(false, h, p);
    std::vector<std::uint16_t> old;
    for (const Expected& x : g.expected(p)) old.push_back(x.no.Old);
    EXPECT_EQ(Numbers(h), old);
  }
}

TEST(ParamGroups, CellsOfAFullSetMessagePerGroup) {
  for (const Group& g : Groups()) {
    SCOPED_TRACE(g.name);
    TParamHandler h;
    TpParamQMX4800 p{};
    g.reg(true, h, p);
    const Answer a = RequestAll(h);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.nParamOut, h.Count());
    // Compared with the table's hand-counted totals, which bear out the stride and cell rounding.
    EXPECT_EQ(a.Cells(), g.cells);
  }
}

// Every group that is sent to the device reads back into another record through
// a reply made of the same blocks: numbers, strides and indexes agree both ways.
TEST(ParamGroups, BlocksOfAGroupStoreBackIntoTheSameFields) {
  for (const Group& g : Groups()) {
    SCOPED_TRACE(g.name);
    TParamHandler source;
    TpParamQMX4800 a{};
    g.reg(true, source, a);
    // Registration resets TabFreq to -1 and nBitsDi to 2. Values written afterwards (10, 20, … 200
    // and 5) make the transfer visible, and all lie within the limits.
    if (std::string_view(g.name) == "sample") {
      for (std::size_t i = 0; i < a.TabFreq.size(); ++i)
        a.TabFreq[i] = 10.0f * static_cast<float>(i + 1);
      a.nBitsDi = 5;
    }
    // Written after g.reg, which would overwrite them with defaults. Fields of groups other than g
    // have no entry and never reach the blocks. Each value is within its limits; CtrMode[0] = 7 is
    // counter 0's maximum.
    a.AiName[15].Assign("last input");
    a.DiBitLow[7].Assign("open");
    a.CtrHiLim[1] = 3.5f;
    a.ValBitDo[1] = 1;
    a.CtrMode[0] = 7;
    // An answer has the same block layout as a reply, so its data feeds SetParameters unchanged.
    const Answer blocks = RequestAll(source);
    ASSERT_EQ(blocks.error, 0);

    TParamHandler target;
    TpParamQMX4800 b{};
    g.reg(true, target, b);
    std::uint16_t paramError = 0;
    std::int16_t error = 0;
    // nParamOut serves as the block count and Cells() as the length.
    EXPECT_TRUE(
        target.SetParameters(blocks.nParamOut, blocks.data, paramError, error, blocks.Cells()));
    EXPECT_EQ(error, 0);
    // Compare the group's fields through a second answer from the target.
    const Answer back = RequestAll(target);
    ASSERT_EQ(back.Cells(), blocks.Cells());
    // Byte equality over the whole length covers numbers, selectors and every value cell.
    EXPECT_EQ(std::memcmp(back.data.data(), blocks.data.data(), blocks.Cells() * 4), 0);
  }
}

// ---------------------------------------------------------------------------
// A/D, D/A

TEST(ParamGroups, AiGroupAsksForAllSixteenChannelsOfEachParameter) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterAiParams(true, h, p, 0, true);
  // 1922 comes before 1921 because the high limit is registered before the low one.
  EXPECT_EQ(Numbers(h), (std::vector<std::uint16_t>{1901, 1902, 1922, 1921}));
  TpWKMP_ParamDesc desc{};
  ASSERT_EQ(h.BuildParamDesc(desc), 4);
  const std::uint16_t types[] = {24, 20, 4, 4};
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(qmx::le::LoadU16(desc, k * 8 + 2), types[k]);
    // Sel(16, 0) asks for channels 0 to 15.
    EXPECT_EQ(qmx::le::LoadU16(desc, k * 8 + 4), Sel(16, 0));
    EXPECT_EQ(qmx::le::LoadU16(desc, k * 8 + 6), 0);
  }
}

TEST(ParamGroups, InitWritesTheDefaultsAndOnlyThen) {
  TParamHandler h;
  TpParamQMX4800 p{};
  p.AiName[15].Assign("kept");
  p.AoName[0].Assign("kept");
  p.AoISel = 2;
  p.CtrName[1].Assign("kept");
  p.DiBitName[7].Assign("kept");
  p.DoBitName[1].Assign("kept");
  p.ValBitDo[1] = 1;
  // With the last argument false, registration leaves the record as it is, so every preset value
  // survives.
  qmx::RegisterAiParams(true, h, p, 0, false);
  qmx::RegisterAoParams(true, h, p, 0, false);
  qmx::RegisterAoModeParams(true, h, p, false);
  qmx::RegisterCtrParams(true, h, p, false);
  qmx::RegisterDiParams(true, h, p, 0, false);
  qmx::RegisterDoParams(true, h, p, 0, false);
  qmx::RegisterDoValueParams(true, h, p, false);
  EXPECT_EQ(p.AiName[15].view(), "kept");
  EXPECT_EQ(p.AoName[0].view(), "kept");
  EXPECT_EQ(p.AoISel, 2);
  EXPECT_EQ(p.CtrName[1].view(), "kept");
  EXPECT_EQ(p.DiBitName[7].view(), "kept");
  EXPECT_EQ(p.DoBitName[1].view(), "kept");
  EXPECT_EQ(p.ValBitDo[1], 1);

  // Empties the registry, so the second round does not append after the first round's entries.
  h.FreeParamList();
  qmx::RegisterAiParams(true, h, p, 0, true);
  qmx::RegisterAoParams(true, h, p, 0, true);
  qmx::RegisterAoModeParams(true, h, p, true);
  qmx::RegisterCtrParams(true, h, p, true);
  qmx::RegisterDiParams(true, h, p, 0, true);
  qmx::RegisterDoParams(true, h, p, 0, true);
  qmx::RegisterDoValueParams(true, h, p, true);
  // Defaults number each channel by index + 1, so index 15 gives "A/D 16". DI and DO names use
  // unit.bit, as in "DI 0.7".
  EXPECT_EQ(p.AiName[15].view(), "A/D 16");
  EXPECT_EQ(p.AoName[0].view(), "Dd/A 1");
  EXPECT_EQ(p.AoISel, 3);
  EXPECT_EQ(p.CtrName[1].view(), "CTR 2");
  EXPECT_EQ(p.DiBitName[7].view(), "DI 0.7");
  EXPECT_EQ(p.DoBitName[1].view(), "DO 0.1");
  EXPECT_EQ(p.ValBitDo[1], 0);
}

TEST(ParamGroups, AiUnitNumbersTheChannelNames) {
  TParamHandler h;
  TpParamQMX4800 p{};
  // Unit 1 shifts the numbering by sixteen: index 0 becomes 17 and index 15 becomes 32.
  qmx::RegisterAiParams(true, h, p, 1, true);
  EXPECT_EQ(p.AiName[0].view(), "A/D 17");
  EXPECT_EQ(p.AiName[15].view(), "A/D 32");
}

TEST(ParamGroups, AoInitialNameDiffersFromItsRegisteredDefault) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterAoParams(true, h, p, 0, true);
  EXPECT_EQ(p.AoName[0].view(), "Dd/A 1");
  ASSERT_EQ(h.Entry(0).ParamNo, 6901);
  // The record gets "Dd/A 1", while the registry's default text is "D/A".
  EXPECT_EQ(h.Entry(0).DefString.view(), "D/A");
}

TEST(ParamGroups, AiReplyStoresIntoTheAddressedChannelsOnly) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterAiParams(true, h, p, 0, true);
  BlockList reply;
  // Sel(2, 14) selects channels 14 and 15, so two 24-byte texts (6 cells each) follow.
  reply.Head(1901, 24, Sel(2, 14)).Text("Pressure", 24).Text("Flow", 24);
  reply.Head(1902, 20, Sel(1, 15)).Text("bar", 20);
  reply.Head(1922, 4, Sel(1, 3)).F32(250.0f);
  reply.Head(1921, 4, Sel(1, 3)).F32(-5.0f);
  const SetOutcome r = Apply(h, reply);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, 0);
  // Channel 13 is outside the selection and keeps its default name.
  EXPECT_EQ(p.AiName[13].view(), "A/D 14");
  EXPECT_EQ(p.AiName[14].view(), "Pressure");
  EXPECT_EQ(p.AiName[15].view(), "Flow");
  EXPECT_EQ(p.AiUnit[14].view(), "V");
  EXPECT_EQ(p.AiUnit[15].view(), "bar");
  EXPECT_EQ(p.AiHiLim[3], 250.0f);
  EXPECT_EQ(p.AiLoLim[3], -5.0f);
  // Channels 2 and 4 are outside Sel(1, 3) and keep the default 10.
  EXPECT_EQ(p.AiHiLim[2], 10.0f);
  EXPECT_EQ(p.AiHiLim[4], 10.0f);
}

TEST(ParamGroups, LongNamesAndUnitsAreCutWhenStored) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterAiParams(true, h, p, 0, true);
  const std::string name(30, 'n'), unit(25, 'u');
  BlockList reply;
  // The reply's value size 40 exceeds the 24-character local, so the name is cut to 24 characters;
  // the 32-byte unit is cut to 20.
  reply.Head(1901, 40, Sel(1, 0)).Text(name, 40);
  reply.Head(1902, 32, Sel(1, 0)).Text(unit, 32);
  EXPECT_EQ(Apply(h, reply).error, 0);
  EXPECT_EQ(p.AiName[0].view(), name.substr(0, 24));
  EXPECT_EQ(p.AiUnit[0].view(), unit.substr(0, 20));
  // The cut keeps each write within its own 25-byte record.
  EXPECT_EQ(p.AiName[1].view(), "A/D 2");  // the neighbours are intact
  EXPECT_EQ(p.AiUnit[1].view(), "V");
}

TEST(ParamGroups, AnalogLimitsAcceptTheSingleNearestToOneE20) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterAiParams(true, h, p, 0, true);
  BlockList reply;
  // Channels 0 and 1: the first value is exactly the maximum, and the second is the next float
  // above it.
  reply.Head(1922, 4, Sel(2, 0)).F32(1.0E20f).F32(std::nextafter(1.0E20f, 2.0E20f));
  const SetOutcome r = Apply(h, reply);
  // The maximum is inclusive. The refused value reports its number, the value before it is stored,
  // and channel 1 keeps 10.
  EXPECT_EQ(r.error, qmx::kParErrRange);
  EXPECT_EQ(r.paramError, 1922);
  EXPECT_EQ(p.AiHiLim[0], 1.0E20f);
  EXPECT_EQ(p.AiHiLim[1], 10.0f);
}

// ---------------------------------------------------------------------------
// Counters

TEST(ParamGroups, CtrModeChannelSelectsTheCountersItSetsAndRegisters) {
  struct Case {
    std::int16_t channel;
    std::vector<std::uint16_t> numbers;
    bool counter0, counter1;
  };
  // Channel -1 covers both counters, 0 gives counter 0's two numbers, and 1 gives 2103. Channels 2
  // and -2 register and write nothing.
  const Case cases[] = {
      {-1, {2000, 2003, 2103}, true, true},
      {0, {2000, 2003}, true, false},
      {1, {2103}, false, true},
      {2, {}, false, false},
      {-2, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    TParamHandler h;
    TpParamQMX4800 p{};
    // 5 is not a default, so any write by registration shows.
    p.CtrMode = {5, 5};
    p.CtrMode2 = {5, 5};
    qmx::RegisterCtrModeParams(true, h, p, c.channel);
    EXPECT_EQ(Numbers(h), c.numbers);
    EXPECT_EQ(p.CtrMode[0], c.counter0 ? 1 : 5);
    EXPECT_EQ(p.CtrMode2[0], c.counter0 ? 0 : 5);
    EXPECT_EQ(p.CtrMode[1], c.counter1 ? 1 : 5);
    // CtrMode2[1] is reset for counter 1 even though no number is registered for it.
    EXPECT_EQ(p.CtrMode2[1], c.counter1 ? 0 : 5);
  }
  TParamHandler h;
  TpParamQMX4800 p{};
  // Counter 1 alone: one entry with range 0 to 3, bound to CtrMode[1].
  qmx::RegisterCtrModeParams(true, h, p, 1);
  ASSERT_EQ(h.Count(), 1);
  EXPECT_EQ(h.Entry(0).Lim.u8.Min, 0);
  EXPECT_EQ(h.Entry(0).Lim.u8.Max, 3);
  EXPECT_EQ(h.Entry(0).pData, &p.CtrMode[1]);
}

TEST(ParamGroups, CtrModeReplyIsCheckedAgainstEachCountersRange) {
  struct Case {
    std::uint16_t no;
    std::uint32_t value;
    std::int16_t error;
  };
  // Each number at its maximum and at one above: 7 and 8 for 2000, 3 and 4 for the others.
  const Case cases[] = {
      {2000, 7, 0}, {2000, 8, qmx::kParErrRange}, {2003, 3, 0}, {2003, 4, qmx::kParErrRange},
      {2103, 3, 0}, {2103, 4, qmx::kParErrRange},
  };
  for (const Case& c : cases) {
    // A unique label per case, such as 2000 * 100 + 8 = 200008.
    SCOPED_TRACE(c.no * 100 + c.value);
    TParamHandler h;
    TpParamQMX4800 p{};
    qmx::RegisterCtrModeParams(true, h, p, -1);
    BlockList reply;
    // Type 1 with one byte in one cell; the zero selectors fit the unindexed entries.
    reply.Head(c.no, 1).U32(c.value);
    const SetOutcome r = Apply(h, reply);
    EXPECT_TRUE(r.ok);  // a refused value leaves the result as it was
    EXPECT_EQ(r.error, c.error);
    const std::uint8_t stored =
        c.no == 2000 ? p.CtrMode[0] : (c.no == 2003 ? p.CtrMode2[0] : p.CtrMode[1]);
    // A refused value leaves the registration default: 0 for 2003 and 1 for the mode fields.
    EXPECT_EQ(stored, c.error == 0 ? c.value : (c.no == 2003 ? 0u : 1u));
    if (c.error != 0) {
      EXPECT_EQ(r.paramError, c.no);
    }
  }
}

// ---------------------------------------------------------------------------
// DI, DO, DO values

TEST(ParamGroups, DiReplyAddressesBitsThroughIndexJ) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterDiParams(true, h, p, 0, true);
  BlockList reply;
  reply.Head(3901, 24, Sel(1, 0), Sel(2, 6)).Text("door", 24).Text("window", 24);
  reply.Head(3922, 20, Sel(1, 0), Sel(1, 7)).Text("open", 20);
  EXPECT_EQ(Apply(h, reply).error, 0);
  EXPECT_EQ(p.DiBitName[5].view(), "DI 0.5");
  EXPECT_EQ(p.DiBitName[6].view(), "door");
  EXPECT_EQ(p.DiBitName[7].view(), "window");
  EXPECT_EQ(p.DiBitHigh[7].view(), "open");
  EXPECT_EQ(p.DiBitHigh[6].view(), "1");
  EXPECT_EQ(p.DiBitLow[7].view(), "0");
}

TEST(ParamGroups, DoValuesDescriptorsAndSetMessageCells) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterDoValueParams(true, h, p, true);
  TpWKMP_ParamDesc desc{};
  ASSERT_EQ(h.BuildParamDesc(desc), 2);
  // Offset 8 is the second descriptor, with J selector Sel(2, 0) = 1024.
  EXPECT_EQ(qmx::le::LoadU16(desc, 8), 7001);
  EXPECT_EQ(qmx::le::LoadU16(desc, 10), 1);
  EXPECT_EQ(qmx::le::LoadU16(desc, 12), Sel(1, 0));
  EXPECT_EQ(qmx::le::LoadU16(desc, 14), Sel(2, 0));

  // The answer reads the record at the time of the call, so the fields are set first.
  p.ValBitDoSrc = {0, 0};
  p.ValBitDo = {1, 0};
  const Answer a = RequestAll(h);
  ASSERT_EQ(a.Cells(), 8u);
  const std::uint32_t head = 1u << 16;  // ParamType 1 in the high half
  const std::uint32_t sel = (static_cast<std::uint32_t>(Sel(2, 0)) << 16) | Sel(1, 0);
  // Each block has four cells: head, selector, and one value cell per bit. The 7000 block carries
  // ValBitDoSrc.
  const std::vector<std::uint32_t> expected = {7000 | head, sel, 0, 0, 7001 | head, sel, 1, 0};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(a.Cell(i), expected[i]) << i;

  p.ValBitDo = {0, 1};
  // Each RequestAll reads the fields again, so the change shows in cells 6 and 7.
  EXPECT_EQ(RequestAll(h).Cell(6), 0u);
  EXPECT_EQ(RequestAll(h).Cell(7), 1u);
}

TEST(ParamGroups, DoValuesAcceptOnlyZeroAndOne) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterDoValueParams(true, h, p, true);
  BlockList reply;
  // The second value, 2, is above the maximum of 1.
  reply.Head(7001, 1, Sel(1, 0), Sel(2, 0)).U32(1).U32(2);
  const SetOutcome r = Apply(h, reply);
  EXPECT_EQ(r.error, qmx::kParErrRange);
  EXPECT_EQ(r.paramError, 7001);
  // The first value is stored before the refusal; the second field keeps 0.
  EXPECT_EQ(p.ValBitDo[0], 1);
  EXPECT_EQ(p.ValBitDo[1], 0);
}

// ---------------------------------------------------------------------------
// Sample group

TEST(ParamGroups, SampleRegistrationResetsBitsAndFrequencies) {
  TParamHandler h;
  TpParamQMX4800 p{};
  // Preset values show that registration overwrites them; this call has no flag to prevent it.
  p.nBitsDi = 8;
  p.TabFreq.fill(100.0f);
  qmx::RegisterSampleParams(true, h, p);
  EXPECT_EQ(Numbers(h), (std::vector<std::uint16_t>{70, 501}));
  EXPECT_EQ(p.nBitsDi, 2);
  // The record is filled with -1, although the registered default is 100.
  for (const float f : p.TabFreq) EXPECT_EQ(f, -1.0f);
}

TEST(ParamGroups, SampleReplyStoresBitCountInItsSignedLocal) {
  struct Case {
    std::uint32_t cell;
    std::int16_t error;
    std::int16_t stored;
  };
  // 8 is the maximum and 0 the minimum. 9 and 0xFFFF are both above the maximum and leave the
  // reset value 2.
  const Case cases[] = {
      {8, 0, 8}, {0, 0, 0}, {9, qmx::kParErrRange, 2}, {0xFFFF, qmx::kParErrRange, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    TParamHandler h;
    TpParamQMX4800 p{};
    qmx::RegisterSampleParams(true, h, p);
    BlockList reply;
    reply.Head(70, 2).U32(c.cell);
    const SetOutcome r = Apply(h, reply);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(p.nBitsDi, c.stored);
  }
}

TEST(ParamGroups, SampleReplyWithAShortTableLeavesTheRestUnset) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterSampleParams(true, h, p);
  BlockList reply;
  reply.Head(70, 2).U32(4);
  // Only the first three entries are sent. 1 and 512000 are the limits, and both are accepted.
  reply.Head(501, 4, Sel(3, 0)).F32(1.0f).F32(2000.0f).F32(512000.0f);
  const SetOutcome r = Apply(h, reply);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(p.nBitsDi, 4);
  EXPECT_EQ(p.TabFreq[0], 1.0f);
  EXPECT_EQ(p.TabFreq[1], 2000.0f);
  EXPECT_EQ(p.TabFreq[2], 512000.0f);
  // The rest keep the -1 written at registration.
  for (std::size_t i = 3; i < p.TabFreq.size(); ++i) EXPECT_EQ(p.TabFreq[i], -1.0f) << i;
}

TEST(ParamGroups, SampleFrequencyOutOfRangeEndsTheReply) {
  // 0.5 is below the minimum of 1; 512001 and infinity are above the maximum.
  for (const float bad : {0.5f, 512001.0f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    TParamHandler h;
    TpParamQMX4800 p{};
    qmx::RegisterSampleParams(true, h, p);
    BlockList reply;
    reply.Head(501, 4, Sel(3, 0)).F32(100.0f).F32(bad).F32(200.0f);
    // A valid block after the refused one shows that it is not applied either.
    reply.Head(70, 2).U32(6);
    const SetOutcome r = Apply(h, reply);
    EXPECT_EQ(r.error, qmx::kParErrRange);
    EXPECT_EQ(r.paramError, 501);
    EXPECT_EQ(p.TabFreq[0], 100.0f);
    EXPECT_EQ(p.TabFreq[1], -1.0f);
    EXPECT_EQ(p.TabFreq[2], -1.0f);  // the handling ended at the refused value
    // Still 2, because the block for 70 was never handled.
    EXPECT_EQ(p.nBitsDi, 2);
  }
}

// A device with fewer frequencies marks the unused entries of its table with -1
// or 0: they are passed over and the valid entries after them kept.
TEST(ParamGroups, SampleReplyPassesOverTheEntriesTheDeviceMarksUnused) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterSampleParams(true, h, p);
  BlockList reply;
  // Entries 1 and 3 are -1 and 0. The table's entry carries kParAttribAbsentAtOrBelowZero, and
  // such values are passed over instead of refused.
  reply.Head(501, 4, Sel(20, 0)).F32(1000.0f).F32(-1.0f).F32(50.0f).F32(0.0f).F32(200.0f);
  // Pads the block to the twenty values its selector announces.
  for (int k = 5; k < 20; ++k) reply.F32(-1.0f);
  reply.Head(70, 2).U32(6);
  const SetOutcome r = Apply(h, reply);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, 0);
  const float want[] = {1000.0f, -1.0f, 50.0f, -1.0f, 200.0f};
  // Entry 3 reads -1, not 0: it was passed over, so the record keeps its registration value.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.TabFreq[i], want[i]) << i;
  for (std::size_t i = 5; i < p.TabFreq.size(); ++i) EXPECT_EQ(p.TabFreq[i], -1.0f) << i;
  // The block after the table is applied, so passing over entries does not end the reply.
  EXPECT_EQ(p.nBitsDi, 6);
}

// ---------------------------------------------------------------------------
// Groups together, as the fourth query of a connection registers them.

TEST(ParamGroups, GroupsAppendToTheList) {
  TParamHandler h;
  TpParamQMX4800 p{};
  qmx::RegisterAiParams(true, h, p, 0, true);
  qmx::RegisterAoParams(true, h, p, 0, true);
  qmx::RegisterCtrParams(true, h, p, true);
  qmx::RegisterCtrModeParams(true, h, p, -1);
  qmx::RegisterDiParams(true, h, p, 0, true);
  qmx::RegisterDoParams(true, h, p, 0, true);
  // 4 A/D + 4 D/A + 4 counter + 3 counter mode + 3 DI + 3 DO = 21.
  EXPECT_EQ(h.Count(), 4 + 4 + 4 + 3 + 3 + 3);
  TpWKMP_ParamDesc desc{};
  EXPECT_EQ(h.BuildParamDesc(desc), h.Count());
  // The DI block comes after the counter modes, with its own I and J ranges
  // although both indexes were redefined by the groups before.
  EXPECT_EQ(qmx::le::LoadU16(desc, 15 * 8), 3901);
  // Fifteen entries come before DI, at 8 bytes each, so its descriptor starts at byte 120.
  EXPECT_EQ(qmx::le::LoadU16(desc, 15 * 8 + 4), Sel(1, 0));
  EXPECT_EQ(qmx::le::LoadU16(desc, 15 * 8 + 6), Sel(8, 0));
}

}  // namespace
