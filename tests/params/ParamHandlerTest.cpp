// Request and set handling of TParamHandler: answers to descriptor lists, stores
// of block lists, their error codes and the bounds of both lists.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "params/ParamHandler.h"
#include "tests/params/ParamBlocks.h"

namespace qmx {
namespace {

using test::Arena;
using test::BlockList;
using test::CellHi;
using test::CellLo;
using test::CellText;
using test::CellU32;
using test::Sel;

// Collects what one handler call reports. paramError starts at 0xFFFF and nOut and length at -1,
// so a test that expects 0 fails if the call never writes the field.
struct Outcome {
  bool ok = false;
  std::uint16_t paramError = 0xFFFF;
  std::int16_t error = 0x7FFF;
  std::int16_t nOut = -1;
  std::int16_t length = -1;
};

// The fixture owns a fresh handler, an arena of bytes that the registered parameters point into,
// and the answer list `out`. Its helpers turn one call into an Outcome.
class Handler : public ::testing::Test {
 protected:
  // Runs the request, then the request check on the same list with the same cell bound, and
  // requires both to agree on ok, error and paramError. Every request test therefore covers
  // CheckRequestParam as well.
  Outcome Request(const BlockList& in, int n, std::size_t validCells = wkmp::kParamDescCells) {
    Outcome o;
    o.ok = h.RequestParameters(static_cast<std::int16_t>(n), in.List(), o.paramError, o.error,
                               o.nOut, o.length, out, validCells);
    Outcome c;
    c.ok = h.CheckRequestParam(static_cast<std::int16_t>(n), in.List(), c.paramError, c.error,
                               validCells);
    // The check runs the same checks and reports the same outcome.
    EXPECT_EQ(c.ok, o.ok);
    EXPECT_EQ(c.error, o.error);
    EXPECT_EQ(c.paramError, o.paramError);
    return o;
  }
  // Setting reports no answer counts, so nOut and length stay at -1 in the returned Outcome.
  Outcome Set(const BlockList& in, int n, std::size_t validCells = wkmp::kParamDescCells) {
    Outcome o;
    o.ok =
        h.SetParameters(static_cast<std::int16_t>(n), in.List(), o.paramError, o.error, validCells);
    return o;
  }
  // Tests compare this with Set to show that the check reaches the same verdict without storing.
  Outcome Check(const BlockList& in, int n, std::size_t validCells = wkmp::kParamDescCells) {
    Outcome o;
    o.ok = h.CheckSetParameter(static_cast<std::int16_t>(n), in.List(), o.paramError, o.error,
                               validCells);
    return o;
  }

  TParamHandler h;
  Arena a;
  // Tests fill `out` with a pattern before a request, so a cell that still holds the pattern shows
  // the answer stopped before it.
  TpWKMP_ParamDesc out{};
};

// ---------------------------------------------------------------- requests

// Every local type answered from a local at an odd offset.
TEST_F(Handler, RequestConvertsEachLocalTypeToOneCell) {
  struct Case {
    const char* name;
    std::uint16_t loc;
    std::function<void()> put;
    std::uint32_t want;
  };
  // Offset 1 puts every local off its natural alignment, whatever its width.
  std::size_t at = 1;
  // Each local type gets its own parameter number, 100 + loc. The lambda reads `at` by reference,
  // so it registers at the arena offset current when called.
  const auto u32 = [&](std::uint16_t loc) {
    h.RegisterParamUInt32(0, static_cast<std::uint16_t>(100 + loc), 0, loc, false, false, 0, 0, 0,
                          a.At(at));
  };
  // Signed locals are widened with their sign: -2 in 16 bits becomes 0xFFFFFFFE and -7 becomes
  // 0xFFFFFFF9.
  const Case cases[] = {
      {"bool", kLocBool, [&] { a.Put<std::uint8_t>(at, 1); }, 1u},
      {"u8", kLocUInt8, [&] { a.Put<std::uint8_t>(at, 0xFE); }, 0xFEu},
      {"u16", kLocUInt16, [&] { a.Put<std::uint16_t>(at, 0xFFFE); }, 0xFFFEu},
      {"i16", kLocInt16, [&] { a.Put<std::int16_t>(at, -2); }, 0xFFFFFFFEu},
      {"u32", kLocUInt32, [&] { a.Put<std::uint32_t>(at, 0xA1B2C3D4u); }, 0xA1B2C3D4u},
      {"i32", kLocInt32, [&] { a.Put<std::int32_t>(at, -7); }, 0xFFFFFFF9u},
  };
  for (const auto& c : cases) {
    // Emptying the registration lets each case reuse the same arena slot. Filling with 0xCC means
    // any byte read beyond the local's width would show up in the answer; for example u8 must give
    // 0xFE, not a value with 0xCC in its upper bytes.
    h.FreeParamList();
    a.Fill(0xCC);
    c.put();
    u32(c.loc);
    BlockList in;
    in.Head(static_cast<std::uint16_t>(100 + c.loc), 4).Selector(0, 0);
    const Outcome o = Request(in, 1);
    EXPECT_TRUE(o.ok) << c.name;
    EXPECT_EQ(o.error, kParErrNone) << c.name;
    EXPECT_EQ(o.nOut, 1) << c.name;
    // 12 bytes are three cells: head, selector and one value.
    EXPECT_EQ(o.length, 12) << c.name;
    EXPECT_EQ(CellLo(out, 0), 100 + c.loc) << c.name;
    EXPECT_EQ(CellHi(out, 0), 4) << c.name;
    // A parameter without an index is answered with a zero selector.
    EXPECT_EQ(CellU32(out, 1), 0u) << c.name;
    EXPECT_EQ(CellU32(out, 2), c.want) << c.name;
  }
}

// Single and double locals are both answered as single-precision cells. The doubles at offsets 5,
// 13 and 21 are 8 bytes apart.
TEST_F(Handler, RequestSendsSinglesAndDoublesAsSingles) {
  a.Put<float>(1, -2.5f);
  a.Put<double>(5, 1.0 / 3.0);
  a.Put<double>(13, 1e300);
  a.Put<double>(21, -1e300);
  h.RegisterParamFloat(0, 1, 0, kLocSingle, false, false, -9, 9, 0, a.At(1));
  h.RegisterParamFloat(0, 2, 0, kLocDouble, false, false, -9, 9, 0, a.At(5));
  h.RegisterParamFloat(0, 3, 0, kLocDouble, false, false, -9, 9, 0, a.At(13));
  h.RegisterParamFloat(0, 4, 0, kLocDouble, false, false, -9, 9, 0, a.At(21));
  BlockList in;
  for (std::uint16_t n = 1; n <= 4; ++n) in.Head(n, 4).Selector(0, 0);
  const Outcome o = Request(in, 4);
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.nOut, 4);
  // Each answered block here is three cells, so the value of block k sits in cell 3k + 2. bit_cast
  // reads the cell's bits as a float.
  const auto value = [&](std::size_t k) { return std::bit_cast<float>(CellU32(out, 3 * k + 2)); };
  EXPECT_EQ(value(0), -2.5f);
  // A double becomes the float that static_cast gives. ±1e300 lies outside float's range and
  // arrives as ±infinity.
  EXPECT_EQ(value(1), static_cast<float>(1.0 / 3.0));
  EXPECT_EQ(value(2), std::numeric_limits<float>::infinity());
  EXPECT_EQ(value(3), -std::numeric_limits<float>::infinity());
}

// A 16-element array answered for several selectors.
TEST_F(Handler, RequestCutsTheRangeToTheValidPart) {
  // Sixteen singles at 3, 7, ..., 63 hold 100 to 115, so each answered value shows which element
  // it came from.
  for (int k = 0; k < 16; ++k)
    a.Put<float>(3 + 4 * static_cast<std::size_t>(k), 100.0f + static_cast<float>(k));
  h.DefineIndexI(0, 15, 0, 15, 4);
  h.RegisterParamFloat(0, 1922, 0, kLocSingle, true, false, -1e20f, 1e20f, 10, a.At(3));
  struct Case {
    std::uint16_t sel;
    bool ok;
    std::int16_t error;
    std::uint16_t wantSel;  // 0: not answered
  };
  // Sel(16, 10) asks for elements 10..25. Only 10..15 exist, so the answer is cut to Sel(6, 10)
  // with kParErrIndexI, and ok stays true. A zero count, or a first index past 15, leaves nothing
  // to answer and makes ok false.
  const Case cases[] = {
      {Sel(16, 0), true, kParErrNone, Sel(16, 0)},
      {Sel(3, 1), true, kParErrNone, Sel(3, 1)},
      {Sel(16, 10), true, kParErrIndexI, Sel(6, 10)},
      {Sel(127, 15), true, kParErrIndexI, Sel(1, 15)},
      {Sel(0, 4), false, kParErrIndexI, 0},
      {Sel(3, 20), false, kParErrIndexI, 0},   // nothing of the range is valid
      {Sel(3, 511), false, kParErrIndexI, 0},  // 9-bit first index
  };
  for (const auto& c : cases) {
    // The 0xEE pattern marks cells that the answer must not reach.
    out.fill(0xEE);
    BlockList in;
    in.Head(1922, 4).Selector(c.sel, 0);
    const Outcome o = Request(in, 1);
    SCOPED_TRACE(c.sel);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.error, c.error);
    // Even the cut case, where ok stays true, names 1922 as the parameter in error.
    EXPECT_EQ(o.paramError, c.error != kParErrNone ? 1922 : 0);
    if (c.wantSel == 0) {
      EXPECT_EQ(o.nOut, 0);
      EXPECT_EQ(o.length, 0);
      EXPECT_EQ(CellU32(out, 0), 0xEEEEEEEEu);
      continue;
    }
    // A selector keeps the count above bit 9 and the first index in the low 9 bits.
    const int n = c.wantSel >> 9;
    const int first = c.wantSel & 0x1FF;
    EXPECT_EQ(o.nOut, 1);
    // For Sel(6, 10): n = 6, so length = 4 × (2 + 6) = 32 bytes, holding values 110..115.
    EXPECT_EQ(o.length, 4 * (2 + n));
    // The answer echoes the selector it actually served, not the one requested. The J half stays 0
    // for an I-only parameter.
    EXPECT_EQ(CellLo(out, 1), c.wantSel);
    EXPECT_EQ(CellHi(out, 1), 0);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(std::bit_cast<float>(CellU32(out, 2 + static_cast<std::size_t>(k))),
                100.0f + static_cast<float>(first + k));
    }
    EXPECT_EQ(CellU32(out, 2 + static_cast<std::size_t>(n)), 0xEEEEEEEEu);
  }
}

// Index J spans 0..1 with a stride of 3 bytes. Requesting J Sel(4, 1) is cut to Sel(1, 1) with its
// own code, kParErrIndexJ. The one element, (0, 1), lies at 1 + 0 × 10 + 1 × 3 = 4, which holds 0.
TEST_F(Handler, RequestCutsIndexJWithItsOwnCode) {
  // A bit array [port][bit] of 1 x 2 bytes, with a gap between elements.
  h.DefineIndexI(0, 0, 0, 0, 10);
  h.DefineIndexJ(0, 1, 0, 1, 3);
  a.Put<std::uint8_t>(1, 1);
  a.Put<std::uint8_t>(4, 0);
  h.RegisterParamUInt8(0, 7001, 0, kLocUInt8, true, true, 0, 1, 0, a.At(1));
  BlockList in;
  in.Head(7001, 1).Selector(Sel(1, 0), Sel(4, 1));
  const Outcome o = Request(in, 1);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.error, kParErrIndexJ);
  EXPECT_EQ(o.paramError, 7001);
  EXPECT_EQ(CellLo(out, 1), Sel(1, 0));
  EXPECT_EQ(CellHi(out, 1), Sel(1, 1));
  EXPECT_EQ(o.length, 12);
  EXPECT_EQ(CellU32(out, 2), 0u);
}

TEST_F(Handler, RequestAnswersElementsIOuterJInner) {
  h.DefineIndexI(0, 1, 0, 1, 100);
  h.DefineIndexJ(0, 2, 0, 2, 2);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      a.Put<std::int16_t>(1 + 100 * i + 2 * j, static_cast<std::int16_t>(-(10 * i + j)));
    }
  }
  h.RegisterParamInt16(0, 5, 0, kLocInt16, true, true, -100, 100, 0, a.At(1));
  BlockList in;
  in.Head(5, 2).Selector(Sel(2, 0), Sel(2, 1));
  const Outcome o = Request(in, 1);
  ASSERT_EQ(o.error, kParErrNone);
  // 4 × 6 bytes is head plus selector plus four value cells.
  ASSERT_EQ(o.length, 4 * 6);
  const std::int32_t want[] = {-1, -2, -11, -12};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(static_cast<std::int32_t>(CellU32(out, 2 + k)), want[k]) << k;
  }
}

// Parameter 70 is UInt16 over an Int16 local (size 2), 71 is a scalar byte (size 1), and 72 is an
// array of 16 bytes one apart at offset 10.
TEST_F(Handler, RequestErrorsAndWhichOfThemStays) {
  a.Put<std::uint16_t>(1, 5);
  a.Put<std::uint8_t>(3, 9);
  h.RegisterParamUInt16(0, 70, 0, kLocInt16, false, false, 0, 8, 2, a.At(1));
  h.RegisterParamUInt8(0, 71, 0, kLocUInt8, false, false, 0, 9, 2, a.At(3));
  h.DefineIndexI(0, 15, 0, 15, 1);
  h.RegisterParamUInt8(0, 72, 0, kLocUInt8, true, false, 0, 9, 2, a.At(10));

  struct Desc {
    std::uint16_t no, type, sel;
  };
  struct Case {
    const char* name;
    std::vector<Desc> list;
    bool ok;
    std::int16_t error;
    std::uint16_t paramError;
    std::vector<std::uint16_t> answered;
  };
  // In the type field only the bits below 0x400 count as size: 0x400 leaves 0 and 0xFC01 leaves 1.
  // In "first negative code stays", the Sel(0, 0) selector fails, while Sel(20, 0) is cut to 16
  // elements and answered. The miss code stays, but paramError becomes 72. In the last case 71 is
  // asked with size 2 against its size 1, so the size code replaces the earlier miss and nothing
  // after it is answered.
  const Case cases[] = {
      {"not registered, the others answered",
       {{99, 2, 0}, {70, 2, 0}, {71, 1, 0}},
       false,
       kParErrNotRegistered,
       99,
       {70, 71}},
      {"first negative code stays",
       {{98, 2, 0}, {97, 2, 0}, {72, 1, Sel(0, 0)}, {72, 1, Sel(20, 0)}},
       false,
       kParErrNotRegistered,
       72,  // a failed selector names its parameter in any case
       {72}},
      {"cut recorded first, then a miss keeps it",
       {{72, 1, Sel(20, 0)}, {98, 2, 0}, {70, 2, 0}},
       false,
       kParErrIndexI,
       72,
       {72, 70}},
      {"size mismatch ends the handling", {{70, 4, 0}, {71, 1, 0}}, false, kParErrSize, 70, {}},
      {"size 0 refused", {{71, 0x400, 0}, {70, 2, 0}}, false, kParErrSize, 71, {}},
      {"high bits of the type are ignored", {{71, 0xFC01, 0}}, true, kParErrNone, 0, {71}},
      {"positive code replaces a negative one",
       {{99, 2, 0}, {70, 2, 0}, {71, 2, 0}, {70, 2, 0}},
       false,
       kParErrSize,
       71,
       {70}},
  };
  for (const auto& c : cases) {
    BlockList in;
    for (const auto& d : c.list) in.Head(d.no, d.type).Selector(d.sel, 0);
    const Outcome o = Request(in, static_cast<int>(c.list.size()));
    SCOPED_TRACE(c.name);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.paramError, c.paramError);
    ASSERT_EQ(o.nOut, static_cast<std::int16_t>(c.answered.size()));
    // Walks the answer block by block: two cells of head and selector, then one value, or as many
    // as 72's answered selector counts. The total times 4 must equal the reported length.
    std::size_t cell = 0;
    for (std::uint16_t no : c.answered) {
      EXPECT_EQ(CellLo(out, cell), no);
      const std::size_t values = no == 72 ? (CellLo(out, cell + 1) >> 9) : 1;
      cell += 2 + values;
    }
    EXPECT_EQ(o.length, static_cast<std::int16_t>(4 * cell));
  }
}

TEST_F(Handler, RequestPadsTextsWithZerosAndCutsThemToTheSize) {
  // Index I 0..1 with a 25-byte stride puts string 1 at offset 26. The stride fits a length byte
  // plus 24 characters.
  h.DefineIndexI(0, 1, 0, 1, 25);
  a.PutText(1, "abc");
  a.PutText(26, "0123456789abcdefghijklmn");  // 24 characters
  h.RegisterParamString(0, 1901, 0, kLocShortString, true, false, 24, "A/D", a.At(1));
  h.DefineIndexI(0, 0, 0, 0, 21);
  a.PutText(60, "volts");
  h.RegisterParamString(0, 1902, 0, kLocShortString, true, false, 21, "V", a.At(60));

  struct Case {
    std::uint16_t no, type, sel, wantType;
    std::vector<std::string> want;
  };
  // The answered size is the smaller of the requested size and the registered maximum: type 40
  // gives 24, while 8 and 5 cut the text. Size 21 shows the 24-character bound applies to 1901,
  // not 1902.
  const Case cases[] = {
      {1901, 40, Sel(2, 0), 24, {"abc", "0123456789abcdefghijklmn"}},
      {1901, 24, Sel(1, 1), 24, {"0123456789abcdefghijklmn"}},
      {1901, 8, Sel(2, 0), 8, {"abc", "01234567"}},
      {1901, 5, Sel(1, 1), 5, {"01234"}},
      {1902, 21, Sel(1, 0), 21, {"volts"}},
  };
  for (const auto& c : cases) {
    out.fill(0xAA);
    BlockList in;
    in.Head(c.no, c.type).Selector(c.sel, 0);
    const Outcome o = Request(in, 1);
    SCOPED_TRACE(std::to_string(c.no) + " type " + std::to_string(c.type));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, kParErrNone);
    EXPECT_EQ(CellHi(out, 0), c.wantType);
    // Each element takes the size rounded up to whole cells. For example, 21 gives 6 cells and 5
    // gives 2.
    const std::size_t cells = (c.wantType + 3u) / 4u;
    // For 1901 with type 40 and Sel(2, 0): 4 × (2 + 6 × 2) = 56 bytes.
    EXPECT_EQ(o.length, static_cast<std::int16_t>(4 * (2 + cells * c.want.size())));
    for (std::size_t k = 0; k < c.want.size(); ++k) {
      // Every byte of the value cells is a character or a zero, padding included.
      std::string want = c.want[k];
      // Text shorter than its cells is padded with zeros up to the cell boundary, e.g. "01234" in
      // 8 bytes.
      want.resize(cells * 4, '\0');
      EXPECT_EQ(CellText(out, 2 + k * cells, cells * 4), want) << "element " << k;
    }
    // The cell after the last element keeps the 0xAA pattern.
    EXPECT_EQ(CellU32(out, 2 + cells * c.want.size()), 0xAAAAAAAAu);
  }
}

TEST_F(Handler, RequestTakesNoMoreCharactersThanTheLocalHolds) {
  // A damaged length byte must not lead past the registered capacity.
  a.Fill(0x7A);
  // The length byte claims 200 characters against a registered maximum of 20. Every following byte
  // is 0x7A, so each character read shows as 'z'.
  a.Put<std::uint8_t>(1, 200);
  h.RegisterParamString(0, 1, 0, kLocShortString, false, false, 20, "", a.At(1));
  BlockList in;
  in.Head(1, 40).Selector(0, 0);
  const Outcome o = Request(in, 1);
  EXPECT_EQ(o.error, kParErrNone);
  // The answered size is cut to 20, even though 40 was asked and the length byte says 200.
  EXPECT_EQ(CellHi(out, 0), 20);
  EXPECT_EQ(CellText(out, 2, 20), std::string(20, 'z'));
}

// BuildParamDesc first reports the full Sel(16, 0). After a request cut to six elements, it
// reports Sel(6, 0): the count comes from the cut request, and the first index goes back to 0.
TEST_F(Handler, HandlingOverwritesTheCountsThatBuildParamDescSends) {
  h.DefineIndexI(0, 15, 0, 15, 4);
  h.RegisterParamFloat(0, 1922, 0, kLocSingle, true, false, -1, 1, 0, a.At(0));
  TpWKMP_ParamDesc d{};
  h.BuildParamDesc(d);
  EXPECT_EQ(CellLo(d, 1), Sel(16, 0));
  BlockList in;
  in.Head(1922, 4).Selector(Sel(16, 10), 0);
  Request(in, 1);
  h.BuildParamDesc(d);
  EXPECT_EQ(CellLo(d, 1), Sel(6, 0));
}

// ------------------------------------------------------------ list bounds

TEST_F(Handler, RequestStopsWhereTheAnswerWouldLeaveTheList) {
  // Four A/D name blocks take 4 x 98 cells: the fourth does not fit.
  h.DefineIndexI(0, 15, 0, 15, 25);
  // Sixteen texts at 25-byte steps. All four parameters point at the same array, so each answers
  // 16 strings of 24 characters.
  for (std::size_t k = 0; k < 16; ++k) a.PutText(25 * k, "name");
  for (std::uint16_t n = 1; n <= 4; ++n) {
    h.RegisterParamString(0, n, 0, kLocShortString, true, false, 24, "", a.At(0));
  }
  TpWKMP_ParamDesc d{};
  // The handler's own descriptor list is fed back as the request. Each of its four descriptors
  // asks for all 16 elements.
  ASSERT_EQ(h.BuildParamDesc(d), 4);
  out.fill(0xEE);
  std::uint16_t paramError = 0;
  std::int16_t error = 0, nOut = 0, length = 0;
  // Each block answers 2 + 16 × 6 = 98 cells. Three take 294 cells; a fourth would pass the answer
  // list, so handling stops with a size error.
  const bool ok = h.RequestParameters(4, d, paramError, error, nOut, length, out);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, kParErrSize);
  // paramError names parameter 4, the block that did not fit, and nOut counts only the three
  // answered.
  EXPECT_EQ(paramError, 4);
  EXPECT_EQ(nOut, 3);
  EXPECT_EQ(length, 3 * 98 * 4);
  EXPECT_EQ(CellU32(out, 3 * 98), 0xEEEEEEEEu);  // nothing of the fourth block
  // The check reaches the same size error without writing an answer.
  EXPECT_FALSE(h.CheckRequestParam(4, d, paramError, error));
  EXPECT_EQ(error, kParErrSize);
}

TEST_F(Handler, RequestReadsNoDescriptorPastTheValidCells) {
  h.RegisterParamUInt8(0, 1, 0, kLocUInt8, false, false, 0, 9, 0, a.At(0));
  BlockList in;
  // Three two-cell descriptors of the same scalar parameter: cells 0..1, 2..3 and 4..5.
  in.Head(1, 1).Selector(0, 0).Head(1, 1).Selector(0, 0).Head(1, 1).Selector(0, 0);
  struct Case {
    int n;
    std::size_t valid;
    bool ok;
    std::int16_t error;
    std::int16_t nOut;
  };
  // validCells limits how much of the list may be read. With 5 or 4 cells the third descriptor
  // would cross the bound, so two are answered and a size error follows. With 0 cells nothing is
  // answered. A negative count asks for nothing and succeeds.
  const Case cases[] = {
      {3, 6, true, kParErrNone, 3},  {3, 5, false, kParErrSize, 2}, {3, 4, false, kParErrSize, 2},
      {3, 0, false, kParErrSize, 0}, {2, 4, true, kParErrNone, 2},  {-1, 0, true, kParErrNone, 0},
  };
  for (const auto& c : cases) {
    const Outcome o = Request(in, c.n, c.valid);
    SCOPED_TRACE(std::to_string(c.n) + " descriptors in " + std::to_string(c.valid) + " cells");
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.paramError, 0);  // no number could be read
    EXPECT_EQ(o.nOut, c.nOut);
    // Each answered scalar block is 12 bytes.
    EXPECT_EQ(o.length, 12 * c.nOut);
  }
}

TEST_F(Handler, RequestOfAFullDescriptorListStopsWhenTheAnswerIsFull) {
  // 182 descriptors of three answer cells each: 121 blocks fill 363 cells.
  h.RegisterParamUInt8(0, 1, 0, kLocUInt8, false, false, 0, 9, 0, a.At(0));
  BlockList in;
  // 182 two-cell descriptors fill 364 cells. Each answers with three cells, so 121 blocks take 363
  // cells, and a 122nd would need 3 more than the answer list holds.
  for (int k = 0; k < 182; ++k) in.Head(1, 1).Selector(0, 0);
  ASSERT_EQ(in.Cells(), 364u);
  const Outcome o = Request(in, 182);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, kParErrSize);
  EXPECT_EQ(o.paramError, 1);
  EXPECT_EQ(o.nOut, 121);
  EXPECT_EQ(o.length, 121 * 12);
}

// ------------------------------------------------------------------- sets

struct NumberCase {
  // reg registers parameter 9 over the given pointer. cell is the raw 32-bit value sent, and want
  // is what the local must read afterwards.
  const char* name;
  std::function<void(TParamHandler&, void*)> reg;
  std::uint32_t cell;
  bool stored;
  std::int64_t want;  // as read back at the local width
};

// Reads the local at its own width. Int16 is sign-extended, so -5 compares as -5. Every type not
// listed is read as Int32.
std::int64_t ReadBack(const Arena& a, std::size_t at, std::uint16_t loc) {
  switch (loc) {
    case kLocBool:
    case kLocUInt8:
      return a.Get<std::uint8_t>(at);
    case kLocUInt16:
      return a.Get<std::uint16_t>(at);
    case kLocInt16:
      return a.Get<std::int16_t>(at);
    case kLocUInt32:
      return a.Get<std::uint32_t>(at);
    default:
      return a.Get<std::int32_t>(at);
  }
}

TEST_F(Handler, SetTakesTheLocalWidthAndChecksTheLimits) {
  const auto u8 = [](std::uint8_t lo, std::uint8_t hi) {
    return [=](TParamHandler& r, void* p) {
      r.RegisterParamUInt8(0, 9, 0, kLocUInt8, false, false, lo, hi, 0, p);
    };
  };
  const auto u16 = [](std::uint16_t loc, std::uint16_t lo, std::uint16_t hi) {
    return [=](TParamHandler& r, void* p) {
      r.RegisterParamUInt16(0, 9, 0, loc, false, false, lo, hi, 0, p);
    };
  };
  const auto i16 = [](std::int16_t lo, std::int16_t hi) {
    return [=](TParamHandler& r, void* p) {
      r.RegisterParamInt16(0, 9, 0, kLocInt16, false, false, lo, hi, 0, p);
    };
  };
  const auto u32 = [](std::uint16_t loc, std::uint32_t lo, std::uint32_t hi) {
    return [=](TParamHandler& r, void* p) {
      r.RegisterParamUInt32(0, 9, 0, loc, false, false, lo, hi, 0, p);
    };
  };
  const auto i32 = [](std::int32_t lo, std::int32_t hi) {
    return [=](TParamHandler& r, void* p) {
      r.RegisterParamInt32(0, 9, 0, kLocInt32, false, false, lo, hi, 0, p);
    };
  };
  // Only the local's width of the cell is taken before the limits are tested. 0x1FF in a byte is
  // 0xFF, which is refused by limits 0..7. 0x101 is 1, below a minimum of 2. 0x0000FFFB in an
  // Int16 local is -5. A bool local stores 1 for any non-zero cell, even 0x01000000, and the 0..0
  // limits do not refuse it.
  const NumberCase cases[] = {
      {"u8 low byte only", u8(0, 255), 0x1FF, true, 0xFF},
      {"u8 low byte beyond 0..7", u8(0, 7), 0x1FF, false, 0},
      {"u8 at max", u8(0, 7), 7, true, 7},
      {"u8 below min", u8(2, 7), 0x101, false, 0},
      {"u16 signed local 8", u16(kLocInt16, 0, 8), 8, true, 8},
      {"u16 signed local 9", u16(kLocInt16, 0, 8), 9, false, 0},
      {"u16 signed local -1", u16(kLocInt16, 0, 8), 0xFFFF, false, 0},
      {"u16 two bytes only", u16(kLocUInt16, 0, 65535), 0x1FFFF, true, 0xFFFF},
      {"u16 upper limits", u16(kLocUInt16, 0, 40000), 40001, false, 0},
      {"i16 sign from two bytes", i16(-5, 5), 0x0000FFFB, true, -5},
      {"i16 below", i16(-5, 5), 0xFFFFFFFA, false, 0},
      {"u32 full range", u32(kLocUInt32, 0, 0xFFFFFFFF), 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"u32 above", u32(kLocUInt32, 10, 20), 21, false, 0},
      {"u32 as i32 local", u32(kLocInt32, 0, 100), 0xFFFFFFFF, false, 0},
      {"u32 as u8 local, own limits", u32(kLocUInt8, 0, 300), 0x1FF, true, 0xFF},
      {"u32 as u8 local, below own min", u32(kLocUInt8, 5, 300), 0x104, false, 0},
      {"u32 as bool local", u32(kLocBool, 0, 0), 2, true, 1},
      {"u32 as bool, high byte only", u32(kLocBool, 0, 0), 0x01000000, true, 1},
      {"u32 as bool, zero", u32(kLocBool, 0, 0), 0, true, 0},
      {"i32 min", i32(INT32_MIN, 0), 0x80000000, true, INT32_MIN},
      {"i32 above", i32(INT32_MIN, 0), 1, false, 0},
  };
  for (const auto& c : cases) {
    h.FreeParamList();
    // The 0x5A fill gives `before` a known value, so a refused store shows as an unchanged local.
    a.Fill(0x5A);
    c.reg(h, a.At(3));
    // The head's type is taken from the registration's CellSize, so only the value, not the size,
    // decides each case.
    const std::uint16_t loc = h.Entry(0).LocType;
    const std::int64_t before = ReadBack(a, 3, loc);
    BlockList in;
    in.Head(9, h.Entry(0).CellSize).Selector(0, 0).U32(c.cell);
    // The check runs first, so a store by it would change `before` and fail the next expectation.
    const Outcome chk = Check(in, 1);
    EXPECT_EQ(ReadBack(a, 3, loc), before) << c.name << ": the check stores nothing";
    const Outcome o = Set(in, 1);
    SCOPED_TRACE(c.name);
    // A range error does not make the call fail: ok stays true, and the error and paramError carry
    // it.
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, c.stored ? kParErrNone : kParErrRange);
    EXPECT_EQ(o.paramError, c.stored ? 0 : 9);
    EXPECT_EQ(chk.error, o.error);
    EXPECT_EQ(ReadBack(a, 3, loc), c.stored ? c.want : before);
  }
}

TEST_F(Handler, SetOfFloatsComparesInDoubleAndRefusesNaN) {
  struct Case {
    float value;
    bool stored;
  };
  // The limits are ±11. -11.000001f lies just below -11, so it is refused; exactly -11 is stored.
  // NaN and infinity fail the limit test.
  const Case cases[] = {
      {12.0f, false},
      {11.0f, true},
      {-11.0f, true},
      {-11.000001f, false},
      {std::numeric_limits<float>::quiet_NaN(), false},
      {std::numeric_limits<float>::infinity(), false},
  };
  for (const auto& c : cases) {
    // Both local widths must give the same verdict. A stored value must be the float widened
    // exactly, and a refused one leaves 0.25.
    for (std::uint16_t loc : {kLocSingle, kLocDouble}) {
      h.FreeParamList();
      if (loc == kLocSingle) {
        a.Put<float>(1, 0.25f);
      } else {
        a.Put<double>(1, 0.25);
      }
      h.RegisterParamFloat(0, 6001, 0, loc, false, false, -11.0f, 11.0f, 0, a.At(1));
      BlockList in;
      in.Head(6001, 4).Selector(0, 0).F32(c.value);
      const Outcome o = Set(in, 1);
      SCOPED_TRACE(std::to_string(c.value) + (loc == kLocSingle ? " single" : " double"));
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.error, c.stored ? kParErrNone : kParErrRange);
      const double got = loc == kLocSingle ? a.Get<float>(1) : a.Get<double>(1);
      EXPECT_EQ(got, c.stored ? static_cast<double>(c.value) : 0.25);
    }
  }
}

TEST_F(Handler, SetStoresElementsOfTheArrayAndIgnoresThoseOutside) {
  // 16 singles at an odd offset, with guards on both sides.
  for (std::size_t k = 0; k < 18; ++k) a.Put<float>(1 + 4 * k, -1.0f);
  h.DefineIndexI(0, 15, 0, 15, 4);
  h.RegisterParamFloat(0, 501, 0, kLocSingle, true, false, 1, 512000, 100, a.At(5));
  h.RegisterParamUInt8(0, 2, 0, kLocUInt8, false, false, 0, 255, 0, a.At(200));
  BlockList in;
  // Sel(10, 10) covers elements 10..19. Only 10..15 exist, so the values for 16..19 are read and
  // dropped.
  in.Head(501, 4).Selector(Sel(10, 10), 0);
  for (int k = 0; k < 10; ++k) in.F32(static_cast<float>(1000 + k));
  in.Head(2, 1).Selector(0, 0).U32(77);
  const Outcome o = Set(in, 2);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.error, kParErrNone);  // setting neither cuts nor flags the range
  for (std::size_t k = 0; k < 16; ++k) {
    // Element k ≥ 10 gets 1000 + (k - 10), i.e. 1000 to 1005.
    EXPECT_EQ(a.Get<float>(5 + 4 * k), k >= 10 ? static_cast<float>(1000 + k - 10) : -1.0f) << k;
  }
  EXPECT_EQ(a.Get<float>(1), -1.0f);
  // 5 + 4 × 16 = 69 is the guard past the last element.
  EXPECT_EQ(a.Get<float>(5 + 4 * 16), -1.0f);
  EXPECT_EQ(a.Byte(200), 77);  // read after the four ignored values
}

// A table whose unused entries the device marks with -1 or 0: those entries are
// passed over, the entries after them still stored, and values between 0 and the
// minimum or above the maximum still refused.
TEST_F(Handler, SetPassesOverAbsentEntriesOfATableThatMarksThem) {
  struct Case {
    float value;
    bool stored;
    std::int16_t error;
  };
  // With the attribute, values at or below 0 (including -0 and -1e30) are passed over with no
  // error. 0.5 lies between 0 and the minimum of 1, so it is still refused. NaN is refused as
  // well.
  const Case cases[] = {
      {-1.0f, false, kParErrNone},
      {0.0f, false, kParErrNone},
      {-0.0f, false, kParErrNone},
      {-1.0e30f, false, kParErrNone},
      {0.5f, false, kParErrRange},
      {512001.0f, false, kParErrRange},
      {std::numeric_limits<float>::quiet_NaN(), false, kParErrRange},
      {1.0f, true, kParErrNone},
      {512000.0f, true, kParErrNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    h.FreeParamList();
    // Restores the three elements and parameter 9's local before each case, since the previous
    // case may have stored into them.
    for (std::size_t k = 0; k < 3; ++k) a.Put<float>(1 + 4 * k, -7.0f);
    a.Put<std::int16_t>(40, 0);
    h.DefineIndexI(0, 2, 0, 2, 4);
    h.RegisterParamFloat(0, 501, kParAttribAbsentAtOrBelowZero, kLocSingle, true, false, 1, 512000,
                         100, a.At(1));
    h.RegisterParamInt16(0, 9, 0, kLocInt16, false, false, -5, 5, 0, a.At(40));
    BlockList in;
    // The middle value is the case under test. The first and third show whether handling went on
    // around it.
    in.Head(501, 4).Selector(Sel(3, 0), 0).F32(50.0f).F32(c.value).F32(200.0f);
    in.Head(9, 2).Selector(0, 0).U32(3);
    const Outcome o = Set(in, 2);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(a.Get<float>(1), 50.0f);
    if (c.stored) {
      EXPECT_EQ(a.Get<float>(5), c.value);
    } else {
      EXPECT_EQ(a.Get<float>(5), -7.0f);
    }
    // A range error ends the handling, so neither the third element nor parameter 9 is stored. A
    // passed-over entry lets both through.
    const bool handlingWentOn = c.error == kParErrNone;
    EXPECT_EQ(a.Get<float>(9), handlingWentOn ? 200.0f : -7.0f);
    EXPECT_EQ(a.Get<std::int16_t>(40), handlingWentOn ? 3 : 0);
  }
  // Without the attribute a value at or below 0 is refused as before.
  h.FreeParamList();
  h.DefineIndexI(0, 2, 0, 2, 4);
  h.RegisterParamFloat(0, 501, 0, kLocSingle, true, false, 1, 512000, 100, a.At(1));
  BlockList in;
  in.Head(501, 4).Selector(Sel(3, 0), 0).F32(50.0f).F32(-1.0f).F32(200.0f);
  // Without the attribute the same list stops at the -1 with a range error.
  EXPECT_EQ(Set(in, 1).error, kParErrRange);
}

// Integer locals honour the mark the same way: 0 and below are passed over.
TEST_F(Handler, SetPassesOverAbsentIntegerEntries) {
  a.Put<std::int16_t>(0, 9);
  a.Put<std::int16_t>(2, 9);
  a.Put<std::int16_t>(4, 9);
  // Three Int16 elements, 2 bytes apart, each set to 9 so a passed-over entry shows as unchanged.
  h.DefineIndexI(0, 2, 0, 2, 2);
  h.RegisterParamInt16(0, 9, kParAttribAbsentAtOrBelowZero, kLocInt16, true, false, 1, 100, 1,
                       a.At(0));
  BlockList in;
  in.Head(9, 2).Selector(Sel(3, 0), 0).U32(0).U32(0xFFFF).U32(42);  // 0, -1, 42
  const Outcome o = Set(in, 1);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.error, kParErrNone);
  EXPECT_EQ(a.Get<std::int16_t>(0), 9);
  EXPECT_EQ(a.Get<std::int16_t>(2), 9);
  EXPECT_EQ(a.Get<std::int16_t>(4), 42);
  // The check passes over the same entries and also reports no error.
  EXPECT_EQ(Check(in, 1).error, kParErrNone);
}

TEST_F(Handler, SetTestsValuesOutsideTheRangeToo) {
  h.DefineIndexI(0, 1, 0, 1, 1);
  h.RegisterParamUInt8(0, 4, 0, kLocUInt8, true, false, 0, 7, 0, a.At(0));
  BlockList in;
  in.Head(4, 1).Selector(Sel(3, 0), 0).U32(1).U32(2).U32(9);
  const Outcome o = Set(in, 1);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.error, kParErrRange);
  EXPECT_EQ(o.paramError, 4);
  EXPECT_EQ(a.Byte(0), 1);
  EXPECT_EQ(a.Byte(1), 2);
}

TEST_F(Handler, SetElementLoopStopsAtTheFirstValueOutOfLimits) {
  h.DefineIndexI(0, 1, 0, 1, 8);
  h.DefineIndexJ(0, 2, 0, 2, 1);
  h.RegisterParamUInt8(0, 3, 0, kLocUInt8, true, true, 0, 7, 0, a.At(0));
  h.RegisterParamUInt8(0, 5, 0, kLocUInt8, false, false, 0, 7, 0, a.At(100));
  BlockList in;
  in.Head(3, 1).Selector(Sel(2, 0), Sel(3, 0)).U32(1).U32(2).U32(3).U32(4).U32(8).U32(6);
  in.Head(5, 1).Selector(0, 0).U32(5);
  const Outcome o = Set(in, 2);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.error, kParErrRange);
  EXPECT_EQ(o.paramError, 3);
  const std::uint8_t want[] = {1, 2, 3, 0, 0, 0, 0, 0, 4, 0, 0};
  for (std::size_t k = 0; k < sizeof want; ++k) EXPECT_EQ(a.Byte(k), want[k]) << k;
  EXPECT_EQ(a.Byte(100), 0);  // the handling ended
}

TEST_F(Handler, SetOfJIndexOutsideItsRangeIsReadButNotStored) {
  h.DefineIndexI(0, 0, 0, 0, 2);
  h.DefineIndexJ(0, 1, 0, 1, 1);
  h.RegisterParamUInt8(0, 7001, 0, kLocUInt8, true, true, 0, 1, 0, a.At(1));
  h.RegisterParamUInt8(0, 6000, 0, kLocUInt8, false, false, 0, 1, 0, a.At(50));
  BlockList in;
  in.Head(7001, 1).Selector(Sel(2, 0), Sel(3, 0)).U32(1).U32(0).U32(1).U32(1).U32(1).U32(1);
  in.Head(6000, 1).Selector(0, 0).U32(1);
  const Outcome o = Set(in, 2);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.error, kParErrNone);
  EXPECT_EQ(a.Byte(1), 1);
  EXPECT_EQ(a.Byte(2), 0);
  EXPECT_EQ(a.Byte(3), 0);  // (0, 2) and the whole of I = 1 lie outside
  EXPECT_EQ(a.Byte(50), 1);
}

TEST_F(Handler, SetOfTextsStopsAtZeroAndCutsToMaxString) {
  struct Case {
    const char* name;
    std::string text;
    std::uint16_t size;
    std::string want;
  };
  // The registered maximum is 20 characters, so a 30-character text is cut to its first 20.
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  const Case cases[] = {
      {"cut to MaxString", thirty, 32, thirty.substr(0, 20)}, {"short", "V", 20, "V"},
      {"stops at zero", std::string("ab\0cd", 5), 20, "ab"},  {"empty", "", 20, ""},
      {"size smaller than text", "abcdefgh", 5, "abcde"},
  };
  for (const auto& c : cases) {
    h.FreeParamList();
    a.Fill(0x33);
    h.RegisterParamString(0, 1902, 0, kLocShortString, false, false, 20, "V", a.At(1));
    h.RegisterParamUInt8(0, 6000, 0, kLocUInt8, false, false, 0, 1, 0, a.At(40));
    BlockList in;
    // The text fills c.size bytes of cells, so the next block starts after (size + 3) / 4 cells.
    in.Head(1902, c.size).Selector(0, 0).Text(c.text, c.size);
    in.Head(6000, 1).Selector(0, 0).U32(1);
    const Outcome o = Set(in, 2);
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, kParErrNone);
    EXPECT_EQ(a.GetText(1), c.want);
    // Offset 1 is the length byte, and the characters run from 2 to 21. Every byte after the
    // stored text up to 21 is zeroed.
    for (std::size_t k = 2 + c.want.size(); k <= 21; ++k) EXPECT_EQ(a.Byte(k), 0) << k;
    EXPECT_EQ(a.Byte(22), 0x33);  // nothing beyond the 20 characters
    EXPECT_EQ(a.Byte(40), 1);     // the next block follows the text's cells
  }
}

TEST_F(Handler, SetOfTextTakesAtMost255Characters) {
  // Registered with a maximum of 255, so only the length-byte limit cuts the 300-character text.
  h.RegisterParamString(0, 1, 0, kLocShortString, false, false, 255, "", a.At(1));
  h.RegisterParamUInt8(0, 2, 0, kLocUInt8, false, false, 0, 1, 0, a.At(400));
  const std::string text(300, 'q');
  BlockList in;
  // Type 300 fits within the size bits. The text takes 75 cells, and the block for parameter 2
  // follows them.
  in.Head(1, 300).Selector(0, 0).Text(text, 300).Head(2, 1).Selector(0, 0).U32(1);
  const Outcome o = Set(in, 2);
  EXPECT_EQ(o.error, kParErrNone);
  EXPECT_EQ(a.GetText(1), std::string(255, 'q'));
  EXPECT_EQ(a.Byte(400), 1);
}

TEST_F(Handler, SetSkipsTheValuesOfUnregisteredBlocks) {
  struct Case {
    std::uint16_t type, selI, selJ;
    std::size_t skip;
  };
  const Case cases[] = {
      {4, 0, 0, 1},          {24, Sel(16, 0), 0, 96}, {21, Sel(2, 0), Sel(3, 0), 36},
      {0x0401, 0, 0, 1},     {0, Sel(5, 0), 0, 0},    {1, Sel(4, 3), 0, 4},
      {20, 0, Sel(3, 0), 0},  // no I count: a x 0 x 3
  };
  h.RegisterParamUInt8(0, 6000, 0, kLocUInt8, false, false, 0, 255, 0, a.At(0));
  for (const auto& c : cases) {
    a.Put<std::uint8_t>(0, 0);
    BlockList in;
    in.Head(1234, c.type).Selector(c.selI, c.selJ);
    for (std::size_t k = 0; k < c.skip; ++k) in.U32(0xFFFFFFFF);
    in.Head(6000, 1).Selector(0, 0).U32(42);
    const Outcome o = Set(in, 2);
    SCOPED_TRACE("type " + std::to_string(c.type) + " skip " + std::to_string(c.skip));
    // The miss fails the call, yet the block after it is still stored.
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, kParErrNotRegistered);
    EXPECT_EQ(o.paramError, 1234);
    EXPECT_EQ(a.Byte(0), 42);
  }
}

TEST_F(Handler, SetToReadOnlyEndsTheHandlingAndKeepsTheResult) {
  h.RegisterParamUInt8(0, 1, kParAttribReadOnly, kLocUInt8, false, false, 0, 9, 0, a.At(0));
  h.RegisterParamUInt8(0, 2, 0, kLocUInt8, false, false, 0, 9, 0, a.At(1));
  {
    BlockList in;
    // Block 2 stores 3. The read-only block 1 ends the handling, so the third block's 5 never
    // reaches offset 1.
    in.Head(2, 1).Selector(0, 0).U32(3).Head(1, 1).Selector(0, 0).U32(4);
    in.Head(2, 1).Selector(0, 0).U32(5);
    const Outcome o = Set(in, 3);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, kParErrReadOnly);
    EXPECT_EQ(o.paramError, 1);
    EXPECT_EQ(a.Byte(0), 0);
    EXPECT_EQ(a.Byte(1), 3);
  }
  {
    BlockList in;
    // The miss on 77 makes ok false. The read-only error that follows replaces its code and names
    // parameter 1.
    in.Head(77, 1).Selector(0, 0).U32(0).Head(1, 1).Selector(0, 0).U32(4);
    const Outcome o = Set(in, 2);
    EXPECT_FALSE(o.ok);  // from the miss before
    EXPECT_EQ(o.error, kParErrReadOnly);
    EXPECT_EQ(o.paramError, 1);
  }
  // A read-only parameter is still answered.
  BlockList q;
  q.Head(1, 1).Selector(0, 0);
  EXPECT_TRUE(Request(q, 1).ok);
}

TEST_F(Handler, SetSelectorAndSizeErrors) {
  h.DefineIndexI(0, 15, 0, 15, 1);
  h.RegisterParamUInt8(0, 10, 0, kLocUInt8, true, false, 0, 255, 0, a.At(0));
  h.DefineIndexJ(0, 1, 0, 1, 1);
  h.RegisterParamUInt8(0, 11, 0, kLocUInt8, true, true, 0, 255, 0, a.At(100));
  h.RegisterParamUInt8(0, 12, 0, kLocUInt8, false, false, 0, 255, 0, a.At(200));

  {  // count 0 for I: no value cells; the next block follows the selector
    BlockList in;
    in.Head(10, 1).Selector(Sel(0, 3), 0).Head(12, 1).Selector(0, 0).U32(9);
    const Outcome o = Set(in, 2);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, kParErrIndexI);
    EXPECT_EQ(o.paramError, 10);
    EXPECT_EQ(a.Byte(200), 9);
  }
  {  // count 0 for J
    BlockList in;
    in.Head(11, 1).Selector(Sel(1, 0), Sel(0, 0)).Head(12, 1).Selector(0, 0).U32(8);
    const Outcome o = Set(in, 2);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, kParErrIndexJ);
    EXPECT_EQ(o.paramError, 11);
    EXPECT_EQ(a.Byte(200), 8);
  }
  {  // a range past the end is not flagged on setting
    BlockList in;
    // Sel(127, 15) carries 127 values. Only element 15 exists and gets 5; the 126 skipped cells
    // keep the list in step.
    in.Head(10, 1).Selector(Sel(127, 15), 0).U32(5);
    in.Skip(126);
    const Outcome o = Set(in, 1);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, kParErrNone);
    EXPECT_EQ(a.Byte(15), 5);
  }
  {  // size mismatch ends the handling; result false
    BlockList in;
    // The first head claims size 4 against parameter 12's size 1. That ends the handling, so the
    // second block's 2 is not stored.
    in.Head(12, 4).Selector(0, 0).U32(1).Head(12, 1).Selector(0, 0).U32(2);
    a.Put<std::uint8_t>(200, 0);
    const Outcome o = Set(in, 2);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, kParErrSize);
    EXPECT_EQ(o.paramError, 12);
    EXPECT_EQ(a.Byte(200), 0);
  }
  {  // a miss, then a selector error: the first negative code stays
    BlockList in;
    in.Head(99, 0).Selector(0, 0).Head(10, 1).Selector(0, 0);
    const Outcome o = Set(in, 2);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, kParErrNotRegistered);
    EXPECT_EQ(o.paramError, 10);
  }
}

TEST_F(Handler, CheckSetParameterStoresNothing) {
  // Four 25-byte strings: element 0's length byte is at offset 0.
  h.DefineIndexI(0, 3, 0, 3, 25);
  a.PutText(0, "old");
  h.RegisterParamString(0, 1, 0, kLocShortString, true, false, 24, "", a.At(0));
  h.RegisterParamFloat(0, 2, 0, kLocSingle, false, false, -1, 1, 0, a.At(200));
  BlockList in;
  in.Head(1, 24).Selector(Sel(1, 0), 0).Text("new", 24).Head(2, 4).Selector(0, 0).F32(0.5f);
  const Outcome o = Check(in, 2);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.error, kParErrNone);
  // After the check both locals are as before. Only the following Set changes them.
  EXPECT_EQ(a.GetText(0), "old");
  EXPECT_EQ(a.Get<float>(200), 0.0f);
  EXPECT_TRUE(Set(in, 2).ok);
  EXPECT_EQ(a.GetText(0), "new");
  EXPECT_EQ(a.Get<float>(200), 0.5f);
}

// ------------------------------------------------------------ list bounds

TEST_F(Handler, SetStopsWhereABlockWouldRunPastTheReceivedCells) {
  h.DefineIndexI(0, 15, 0, 15, 1);
  h.RegisterParamUInt8(0, 1, 0, kLocUInt8, true, false, 0, 255, 0, a.At(0));
  h.RegisterParamUInt8(0, 2, 0, kLocUInt8, false, false, 0, 255, 0, a.At(100));
  BlockList in;
  // Parameter 2 takes cells 0..2 and the four-element block of parameter 1 takes cells 3..8.
  in.Head(2, 1).Selector(0, 0).U32(7);                               // cells 0..2
  in.Head(1, 1).Selector(Sel(4, 0), 0).U32(1).U32(2).U32(3).U32(4);  // cells 3..8
  struct Case {
    int n;
    std::size_t valid;
    bool ok;
    std::int16_t error;
    std::uint16_t paramError;
    bool secondStored;
  };
  // With 8 or 5 cells, the second head and selector are readable but the values are not, so
  // paramError names 1 and nothing of it is stored. With 4 or 3 cells the selector cannot be read
  // and paramError stays 0. The first block is stored in every case.
  const Case cases[] = {
      {2, 9, true, kParErrNone, 0, true},   {2, 8, false, kParErrSize, 1, false},
      {2, 5, false, kParErrSize, 1, false}, {2, 4, false, kParErrSize, 0, false},
      {2, 3, false, kParErrSize, 0, false}, {1, 3, true, kParErrNone, 0, false},
      {3, 9, false, kParErrSize, 0, true},  // a third head would lie past the list
  };
  for (const auto& c : cases) {
    a.Fill(0);
    const Outcome o = Set(in, c.n, c.valid);
    const Outcome chk = Check(in, c.n, c.valid);
    SCOPED_TRACE(std::to_string(c.n) + " blocks in " + std::to_string(c.valid) + " cells");
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.paramError, c.paramError);
    // The check stops at the same bound with the same error.
    EXPECT_EQ(chk.error, c.error);
    EXPECT_EQ(a.Byte(100), 7);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(a.Byte(k), c.secondStored ? static_cast<std::uint8_t>(k + 1) : 0)
          << "element " << k;
    }
  }
}

TEST_F(Handler, SetStopsWhereAnUnregisteredBlockWouldRunPastTheCells) {
  h.RegisterParamUInt8(0, 2, 0, kLocUInt8, false, false, 0, 255, 0, a.At(0));
  BlockList in;
  // Parameter 50's two 24-byte elements would take 2 × 6 = 12 value cells after its selector.
  in.Head(2, 1).Selector(0, 0).U32(7).Head(50, 24).Selector(Sel(2, 0), 0);
  // With the 12 cells inside the bound the block is skipped as a miss. One cell short gives a size
  // error that names 50.
  const Outcome fits = Set(in, 2, in.Cells() + 12);
  EXPECT_EQ(fits.error, kParErrNotRegistered);
  const Outcome past = Set(in, 2, in.Cells() + 11);
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.error, kParErrSize);
  EXPECT_EQ(past.paramError, 50);
}

TEST_F(Handler, SetNeverReadsPastTheListsOwnCells) {
  // An unregistered block carries the list to cell 360; a registered block of 16
  // values would need cells 362..377.
  h.DefineIndexI(0, 15, 0, 15, 4);
  for (std::size_t k = 0; k < 16; ++k) a.Put<float>(4 * k, -1.0f);
  h.RegisterParamFloat(0, 1, 0, kLocSingle, true, false, -10, 10, 0, a.At(0));
  h.RegisterParamFloat(0, 2, 0, kLocSingle, true, false, -10, 10, 0, a.At(0));
  BlockList in;
  // Each unregistered block is 2 + 127 cells. Two of them and a third of 2 + 102 cells bring the
  // list to 362.
  in.Head(900, 4).Selector(Sel(127, 0), Sel(0, 0));  // 127 cells of values
  in.Skip(127);
  in.Head(900, 4).Selector(Sel(127, 0), Sel(0, 0));
  in.Skip(127);
  in.Head(900, 4).Selector(Sel(102, 0), Sel(0, 0));
  in.Skip(102);
  ASSERT_EQ(in.Cells(), 362u);
  in.Head(1, 4).Selector(Sel(16, 0), 0);  // cells 362, 363; values would follow
  // A large cell bound does not lift the list's own bound: the 16 values of parameter 1 are
  // refused and its array stays -1.
  const Outcome o = Set(in, 4, 100000);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, kParErrSize);
  EXPECT_EQ(o.paramError, 1);
  for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(a.Get<float>(4 * k), -1.0f) << k;

  // A head that itself would cross the end.
  BlockList edge;
  // These blocks take 123, 122 and 120 cells, 365 in all. The fourth head would start past that,
  // so no number is read and paramError stays 0.
  edge.Head(900, 4).Selector(Sel(121, 0), 0).Skip(121);
  edge.Head(900, 4).Selector(Sel(120, 0), 0).Skip(120);
  edge.Head(900, 4).Selector(Sel(118, 0), 0).Skip(118);
  ASSERT_EQ(edge.Cells(), 365u);
  const Outcome e = Set(edge, 4);
  EXPECT_EQ(e.error, kParErrSize);
  EXPECT_EQ(e.paramError, 0);
}

}  // namespace
}  // namespace qmx
