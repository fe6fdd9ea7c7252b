// Channel setup and the properties of the interface: the fixed capabilities
// and their index rules, every per-channel and per-bit property with its
// invalid-argument answer, texts through the 8-bit code page with their cuts,
// and what each change sends, checked at the simulated device.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/WkmpMessages.h"
#include "platform/ByteOrder.h"
#include "tests/driver/AcqTestSupport.h"
#include "tests/driver/DriverPeer.h"

namespace {

using namespace qmx::acqtest;
using qmx::BSTR;
using qmx::BstrPtr;
using qmx::HRESULT;
using qmx::TVornDriver;
using qmx::TVornDriverPeer;
using qmx::VARIANT_BOOL;
using qmx::sim::QmxSimulator;
using qmx::sim::SetParamMessage;

using TextGet = HRESULT (TVornDriver::*)(std::int16_t, BSTR*);
using TextPut = HRESULT (TVornDriver::*)(std::int16_t, BSTR);
using NumGet = HRESULT (TVornDriver::*)(std::int16_t, double*);
using NumPut = HRESULT (TVornDriver::*)(std::int16_t, double);
using BitGet = HRESULT (TVornDriver::*)(std::int16_t, std::int16_t, BSTR*);
using BitPut = HRESULT (TVornDriver::*)(std::int16_t, std::int16_t, BSTR);

class ChannelSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Releases every host slot from 0 to kHostSlots - 1 before each test, so a slot still held by
    // an earlier test cannot change what a new TVornDriver gets. DeviceSide runs this before it
    // starts its device.
    for (std::int16_t s = 0; s < qmx::kHostSlots; ++s) qmx::ReleaseHostSlot(s);
  }
};

// Calls a text getter through its member pointer and checks that it answers S_OK with a real
// string. An invalid channel must still hand back a non-null string to pass the second check, and
// its value is then compared with an empty text.
std::u16string Get(TVornDriver& d, TextGet get, std::int16_t ch) {
  BstrPtr s;
  EXPECT_EQ((d.*get)(ch, s.out()), qmx::S_OK);
  EXPECT_NE(s.get(), nullptr);
  return std::u16string(s.view());
}

// Converts the UTF-16 text to a BSTR and expects S_OK. The tests below rely on puts answering S_OK
// even for invalid channels, where the value is dropped.
void Put(TVornDriver& d, TextPut put, std::int16_t ch, std::u16string_view text) {
  BstrPtr s = qmx::BstrFromUtf16(text);
  EXPECT_EQ((d.*put)(ch, s.get()), qmx::S_OK);
}

double Get(TVornDriver& d, NumGet get, std::int16_t ch) {
  // The getter must overwrite this preset. A getter that returns S_OK without writing shows up as
  // -12345 in the failure.
  double v = -12345.0;
  EXPECT_EQ((d.*get)(ch, &v), qmx::S_OK);
  return v;
}

// Same as the channel text getter, with a bit index after the channel. Unlike the channel form, it
// does not check for a null result.
std::u16string Get(TVornDriver& d, BitGet get, std::int16_t ch, std::int16_t bit) {
  BstrPtr s;
  EXPECT_EQ((d.*get)(ch, bit, s.out()), qmx::S_OK);
  return std::u16string(s.view());
}

void Put(TVornDriver& d, BitPut put, std::int16_t ch, std::int16_t bit, std::u16string_view text) {
  BstrPtr s = qmx::BstrFromUtf16(text);
  EXPECT_EQ((d.*put)(ch, bit, s.get()), qmx::S_OK);
}

// For A/D and D/A setups, A is the high limit and B the low one: an invalid channel reads A = 10,
// B = -10. For a counter setup only A is written, and it holds the factor.
struct ChannelValues {
  std::u16string Name, Unit;
  double A = 0, B = 0;  // limits, or the factor in A
};

ChannelValues GetAi(TVornDriver& d, std::int16_t ch, bool ao = false) {
  BstrPtr name, unit;
  // The "?" texts and the -1 numbers show any output that the call left unwritten. With ao set,
  // the D/A getter is called instead.
  ChannelValues s{u"?", u"?", -1, -1};
  EXPECT_EQ(ao ? d.GetAoSetup(ch, name.out(), unit.out(), &s.A, &s.B)
               : d.GetAiSetup(ch, name.out(), unit.out(), &s.A, &s.B),
            qmx::S_OK);
  s.Name = name.view();
  s.Unit = unit.view();
  return s;
}

ChannelValues GetCtr(TVornDriver& d, std::int16_t ch) {
  BstrPtr name, unit;
  ChannelValues s{u"?", u"?", -1, -1};
  EXPECT_EQ(d.GetCtrSetup(ch, name.out(), unit.out(), &s.A), qmx::S_OK);
  s.Name = name.view();
  s.Unit = unit.view();
  return s;
}

// Reads a signal's name and unit by its position in the sample row.
std::pair<std::u16string, std::u16string> SnProp(TVornDriver& d, std::int16_t signal) {
  BstrPtr name, unit;
  EXPECT_EQ(d.GetSnProp(signal, name.out(), unit.out()), qmx::S_OK);
  return {std::u16string(name.view()), std::u16string(unit.view())};
}

// ---- Capabilities ---------------------------------------------------------------

TEST_F(ChannelSetup, CountsAndTablesWithTheirIndexRules) {
  TVornDriver d;
  using CountGet = HRESULT (TVornDriver::*)(std::int16_t*);
  // Each row names one fixed count, its getter and the value it must give.
  const struct {
    const char* name;
    CountGet get;
    std::int16_t want;
  } counts[] = {
      {"nAiChannels", &TVornDriver::get_nAiChannels, 16},
      {"nAiRange", &TVornDriver::get_nAiRange, 1},
      {"nAoChannels", &TVornDriver::get_nAoChannels, 1},
      {"nAoRange", &TVornDriver::get_nAoRange, 2},
      {"nCtrChannels", &TVornDriver::get_nCtrChannels, 2},
      {"nCtrBits", &TVornDriver::get_nCtrBits, 32},
      {"nFResol", &TVornDriver::get_nFResol, 1},
      {"nTResol", &TVornDriver::get_nTResol, 1},
      {"nDiPorts", &TVornDriver::get_nDiPorts, 1},
      {"nDiBits", &TVornDriver::get_nDiBits, 2},
      {"nDoPorts", &TVornDriver::get_nDoPorts, 1},
      {"nDoBits", &TVornDriver::get_nDoBits, 2},
  };
  // Each count is read once for its value and once with a null pointer, which must answer
  // E_POINTER.
  for (const auto& c : counts) {
    std::int16_t v = -1;
    EXPECT_EQ((d.*c.get)(&v), qmx::S_OK) << c.name;
    EXPECT_EQ(v, c.want) << c.name;
    EXPECT_EQ((d.*c.get)(nullptr), qmx::E_POINTER) << c.name;
  }

  using TableGet = HRESULT (TVornDriver::*)(std::uint16_t, double*);
  using UnitGet = HRESULT (TVornDriver::*)(std::uint16_t, BSTR*);
  // Each row holds a table getter, an optional unit getter, the index to ask for, and the expected
  // value and unit.
  const struct {
    const char* name;
    TableGet get;
    UnitGet unit;
    std::uint16_t index;
    double want;
    const char16_t* wantUnit;
  } tables[] = {
      {"AiRange", &TVornDriver::get_AiRange, &TVornDriver::get_AiRangeUnit, 0, -10.0, u"V"},
      {"AiRange", &TVornDriver::get_AiRange, &TVornDriver::get_AiRangeUnit, 5, -10.0, u"V"},
      {"AiRange", &TVornDriver::get_AiRange, &TVornDriver::get_AiRangeUnit, 65535, -10.0, u"V"},
      {"AoRange", &TVornDriver::get_AoRange, &TVornDriver::get_AoRangeUnit, 0, -10.0, u"V"},
      {"AoRange", &TVornDriver::get_AoRange, &TVornDriver::get_AoRangeUnit, 1, -20.0, u"mA"},
      {"AoRange", &TVornDriver::get_AoRange, &TVornDriver::get_AoRangeUnit, 9, -20.0, u"mA"},
      {"FResol", &TVornDriver::get_FResol, nullptr, 0, 0.001, nullptr},
      {"FResol", &TVornDriver::get_FResol, nullptr, 3, 0.001, nullptr},
      {"TResol", &TVornDriver::get_TResol, nullptr, 0, 1.0, nullptr},
      {"TResol", &TVornDriver::get_TResol, nullptr, 3, 1.0, nullptr},
  };
  // An index past the last entry answers the last entry. AiRange has one entry, so 5 and 65535
  // both give -10 V. AoRange index 9 gives the -20 mA of index 1. Rows with no unit getter skip
  // the unit check.
  for (const auto& t : tables) {
    SCOPED_TRACE(std::string(t.name) + " index " + std::to_string(t.index));
    double v = 0;
    EXPECT_EQ((d.*t.get)(t.index, &v), qmx::S_OK);
    EXPECT_EQ(v, t.want);
    EXPECT_EQ((d.*t.get)(t.index, nullptr), qmx::E_POINTER);
    if (t.unit != nullptr) {
      BstrPtr u;
      EXPECT_EQ((d.*t.unit)(t.index, u.out()), qmx::S_OK);
      EXPECT_EQ(u.view(), t.wantUnit);
    }
  }

  // Selected indices: a put that names no entry is ignored.
  using IndexGet = HRESULT (TVornDriver::*)(std::uint16_t*);
  using IndexPut = HRESULT (TVornDriver::*)(std::uint16_t);
  // Each row puts a selected index and states what the getter must then read.
  const struct {
    const char* name;
    IndexGet get;
    IndexPut put;
    std::uint16_t value;
    std::uint16_t want;
  } indices[] = {
      {"AiRangeIndex", &TVornDriver::get_AiRangeIndex, &TVornDriver::put_AiRangeIndex, 1, 0},
      {"AiRangeIndex", &TVornDriver::get_AiRangeIndex, &TVornDriver::put_AiRangeIndex, 0, 0},
      {"AoRangeIndex", &TVornDriver::get_AoRangeIndex, &TVornDriver::put_AoRangeIndex, 1, 1},
      {"AoRangeIndex", &TVornDriver::get_AoRangeIndex, &TVornDriver::put_AoRangeIndex, 2, 1},
      {"AoRangeIndex", &TVornDriver::get_AoRangeIndex, &TVornDriver::put_AoRangeIndex, 0, 0},
      {"FResolIndex", &TVornDriver::get_FResolIndex, &TVornDriver::put_FResolIndex, 1, 0},
      {"TResolIndex", &TVornDriver::get_TResolIndex, &TVornDriver::put_TResolIndex, 7, 0},
  };
  // The rows run in order on one driver and build on each other. AoRangeIndex put 1 is kept. The
  // next put of 2 names no entry and leaves 1. The put of 0 then brings it back to 0. The 99
  // preset proves the getter wrote.
  for (const auto& i : indices) {
    SCOPED_TRACE(std::string(i.name) + " put " + std::to_string(i.value));
    EXPECT_EQ((d.*i.put)(i.value), qmx::S_OK);
    std::uint16_t v = 99;
    EXPECT_EQ((d.*i.get)(&v), qmx::S_OK);
    EXPECT_EQ(v, i.want);
    EXPECT_EQ((d.*i.get)(nullptr), qmx::E_POINTER);
  }

  // EnumStart1 reads true, in keeping with channel 0 being rejected as invalid in every test
  // below.
  VARIANT_BOOL one = 0;
  EXPECT_EQ(d.get_EnumStart1(&one), qmx::S_OK);
  EXPECT_EQ(one, qmx::VARIANT_TRUE);
  EXPECT_EQ(d.get_EnumStart1(nullptr), qmx::E_POINTER);
  // At the end LastError is still 0, so neither the E_POINTER answers nor the ignored index puts
  // left an error behind.
  EXPECT_EQ(LastError(d), 0);
}

// ---- Per-channel properties -------------------------------------------------------

TEST_F(ChannelSetup, TextPropertiesOfValidAndInvalidChannels) {
  TVornDriver d;
  const struct {
    const char* name;
    TextGet get;
    TextPut put;
    std::int16_t last;  // the last valid channel
    // The longest text the field keeps: 24 characters for names, 20 for units.
    std::size_t cut;
  } props[] = {
      {"AiName", &TVornDriver::get_AiName, &TVornDriver::put_AiName, 16, 24},
      {"AiUnit", &TVornDriver::get_AiUnit, &TVornDriver::put_AiUnit, 16, 20},
      {"AoName", &TVornDriver::get_AoName, &TVornDriver::put_AoName, 1, 24},
      {"AoUnit", &TVornDriver::get_AoUnit, &TVornDriver::put_AoUnit, 1, 20},
      {"CtrName", &TVornDriver::get_CtrName, &TVornDriver::put_CtrName, 2, 24},
      {"CtrUnit", &TVornDriver::get_CtrUnit, &TVornDriver::put_CtrUnit, 2, 20},
  };
  // Thirty characters, longer than either cut, so the read-back shows exactly where the cut falls.
  const std::u16string thirty = u"abcdefghijklmnopqrstuvwxyz0123";
  for (const auto& p : props) {
    SCOPED_TRACE(p.name);
    for (std::int16_t ch = 1; ch <= p.last; ++ch) {
      // Channel n gets "ch" plus the character '@' + n. Channel 1 gets "chA" and channel 16 gets
      // "chP", so every channel holds a different text and a stray write would show.
      Put(d, p.put, ch, u"ch" + std::u16string(1, char16_t(u'@' + ch)));
    }
    // Invalid channels: an empty text, and the put changes nothing anywhere.
    for (const std::int16_t ch : {std::int16_t(0), std::int16_t(-1), std::int16_t(p.last + 1),
                                  std::int16_t(32767), std::int16_t(-32768)}) {
      Put(d, p.put, ch, u"intruder");
      EXPECT_EQ(Get(d, p.get, ch), u"") << ch;
    }
    // Every valid channel still holds its own text after the invalid puts, so those puts landed
    // nowhere.
    for (std::int16_t ch = 1; ch <= p.last; ++ch) {
      EXPECT_EQ(Get(d, p.get, ch), u"ch" + std::u16string(1, char16_t(u'@' + ch))) << ch;
    }
    // A long text is cut to the field's length.
    Put(d, p.put, p.last, thirty);
    // For AiName, the text keeps "abcdefghijklmnopqrstuvwx", its first 24 characters. For AiUnit
    // it keeps the first 20.
    EXPECT_EQ(Get(d, p.get, p.last), thirty.substr(0, p.cut));
    EXPECT_EQ((d.*p.get)(1, nullptr), qmx::E_POINTER);
  }
  EXPECT_EQ(LastError(d), 0);
}

TEST_F(ChannelSetup, TextsCrossTheEightBitCodePage) {
  TVornDriver d;
  // The euro sign and the umlaut have a byte of their own; a character
  // without one becomes '?', one per character (also outside the basic plane).
  Put(d, &TVornDriver::put_AiUnit, 3, u"\u20AC/m\u00B2");
  EXPECT_EQ(Get(d, &TVornDriver::get_AiUnit, 3), u"\u20AC/m\u00B2");
  TVornDriverPeer p(d);
  // The peer shows the stored bytes. Channel 3 sits at index 2, the euro sign is stored as 0x80,
  // and the superscript two as 0xB2.
  EXPECT_EQ(p.ParamQMX4800().AiUnit[2].str(), "\x80/m\xB2");
  Put(d, &TVornDriver::put_AiName, 3, u"Dr\u00FCck \u0100 \U0001F600");
  // U+0100 and the emoji each become a single '?', even though the emoji takes two UTF-16 units.
  EXPECT_EQ(Get(d, &TVornDriver::get_AiName, 3), u"Dr\u00FCck ? ?");
  // The cut counts characters of the code page: 25 euro signs keep 24.
  Put(d, &TVornDriver::put_CtrName, 1, std::u16string(25, u'\u20AC'));
  // The cut counts stored characters, and each euro is one byte there, so 25 of them keep exactly
  // 24.
  EXPECT_EQ(Get(d, &TVornDriver::get_CtrName, 1), std::u16string(24, u'\u20AC'));
  // A null string is an empty one.
  EXPECT_EQ(d.put_AoUnit(1, nullptr), qmx::S_OK);
  EXPECT_EQ(Get(d, &TVornDriver::get_AoUnit, 1), u"");
}

TEST_F(ChannelSetup, LimitsAndFactorsOfValidAndInvalidChannels) {
  TVornDriver d;
  TVornDriverPeer p(d);
  const struct {
    const char* name;
    NumGet get;
    NumPut put;
    std::int16_t last;
    double invalid;  // what a get of an invalid channel answers
  } props[] = {
      {"AiHiLim", &TVornDriver::get_AiHiLim, &TVornDriver::put_AiHiLim, 16, 10.0},
      {"AiLoLim", &TVornDriver::get_AiLoLim, &TVornDriver::put_AiLoLim, 16, -10.0},
      {"AoHiLim", &TVornDriver::get_AoHiLim, &TVornDriver::put_AoHiLim, 1, 10.0},
      {"AoLoLim", &TVornDriver::get_AoLoLim, &TVornDriver::put_AoLoLim, 1, -10.0},
  };
  for (const auto& pr : props) {
    SCOPED_TRACE(pr.name);
    // Channel n gets n * 1.5, for example 1.5 for channel 1 and 24.0 for channel 16. All of these
    // are exact in single precision, so they read back unchanged.
    for (std::int16_t ch = 1; ch <= pr.last; ++ch) EXPECT_EQ((d.*pr.put)(ch, ch * 1.5), qmx::S_OK);
    for (const std::int16_t ch : {std::int16_t(0), std::int16_t(pr.last + 1), std::int16_t(-3)}) {
      // Puts to invalid channels answer S_OK and are dropped. Gets answer a fixed value: 10 for
      // the high limits and -10 for the low ones.
      EXPECT_EQ((d.*pr.put)(ch, 77.0), qmx::S_OK);
      EXPECT_EQ(Get(d, pr.get, ch), pr.invalid) << ch;
    }
    for (std::int16_t ch = 1; ch <= pr.last; ++ch) EXPECT_EQ(Get(d, pr.get, ch), ch * 1.5) << ch;
    // Limits are singles: 0.1 reads back as the single nearest to it, and a
    // value beyond the single range as an infinity.
    EXPECT_EQ((d.*pr.put)(1, 0.1), qmx::S_OK);
    // 0.1 has no exact binary form. Stored as a float, it reads back as static_cast<double>(0.1f),
    // about 0.100000001, not as 0.1.
    EXPECT_EQ(Get(d, pr.get, 1), static_cast<double>(0.1f));
    EXPECT_EQ((d.*pr.put)(1, -1e300), qmx::S_OK);
    // -1e300 lies far beyond the float range of about ±3.4e38, so narrowing it gives negative
    // infinity.
    EXPECT_EQ(Get(d, pr.get, 1), -std::numeric_limits<double>::infinity());
    EXPECT_EQ((d.*pr.get)(1, nullptr), qmx::E_POINTER);
  }

  // A/D limits rebuild the channel's conversion pair at once.
  EXPECT_EQ(d.put_AiHiLim(4, 5.0), qmx::S_OK);
  EXPECT_EQ(d.put_AiLoLim(4, -1.0), qmx::S_OK);
  // Channel 4, high limit 5 and low limit -1, gives m = (5 - -1) / 2 = 3 and b = (5 + -1) / 2 = 2.
  // It sits in ConvChAi[3] because storage is zero-based. The same half-span and midpoint rule
  // fits every conversion pair checked in this file.
  EXPECT_EQ(p.ConvChAi()[3].m, 3.0);
  EXPECT_EQ(p.ConvChAi()[3].b, 2.0);

  // CtrFactor follows the counter's limits: a put does not last.
  auto& par = p.ParamQMX4800();
  // The limits are written straight into the parameter block through the peer, with one entry per
  // counter channel, so no put is involved.
  par.CtrHiLim = {100.0f, 1966.08f};
  par.CtrLoLim = {0.0f, -50.0f};
  for (const std::int16_t ch : {std::int16_t(1), std::int16_t(2)}) {
    // The put of 7.0 answers S_OK, but the get then answers the factor worked out from the limits.
    EXPECT_EQ(d.put_CtrFactor(ch, 7.0), qmx::S_OK);
    const auto k = static_cast<std::size_t>(ch - 1);
    // The span is computed in double from the float limits, divided by 2^32 and narrowed to float.
    // Channel 1 gives 100 / 4294967296, about 2.33e-8. Channel 2 gives (1966.08 - -50) /
    // 4294967296.
    const double want =
        static_cast<float>((static_cast<double>(par.CtrHiLim[k]) - par.CtrLoLim[k]) / 4294967296.0);
    EXPECT_EQ(Get(d, &TVornDriver::get_CtrFactor, ch), want) << ch;
  }
  for (const std::int16_t ch : {std::int16_t(0), std::int16_t(3)}) {
    EXPECT_EQ(d.put_CtrFactor(ch, 7.0), qmx::S_OK);
    // Invalid counter channels answer a factor of 1.0, whatever was put.
    EXPECT_EQ(Get(d, &TVornDriver::get_CtrFactor, ch), 1.0);
  }
  EXPECT_EQ(LastError(d), 0);
}

TEST_F(ChannelSetup, BitTextsFollowTheDevicesBitCounts) {
  TVornDriver d;
  TVornDriverPeer p(d);
  const struct {
    const char* name;
    BitGet get;
    BitPut put;
    bool di;
    std::size_t cut;
  } props[] = {
      {"DiBitName", &TVornDriver::get_DiBitName, &TVornDriver::put_DiBitName, true, 24},
      {"DiBitHigh", &TVornDriver::get_DiBitHigh, &TVornDriver::put_DiBitHigh, true, 20},
      {"DiBitLow", &TVornDriver::get_DiBitLow, &TVornDriver::put_DiBitLow, true, 20},
      {"DoBitName", &TVornDriver::get_DoBitName, &TVornDriver::put_DoBitName, false, 24},
      {"DoBitHigh", &TVornDriver::get_DoBitHigh, &TVornDriver::put_DoBitHigh, false, 20},
      {"DoBitLow", &TVornDriver::get_DoBitLow, &TVornDriver::put_DoBitLow, false, 20},
  };
  // Twenty-five characters, over both cuts, so a valid put reads back its first 24 or first 20.
  const std::u16string text = u"twenty-five characters!!!";
  // One put-then-get, made with the bit count forced beforehand, together with whether the text
  // must stick.
  struct Case {
    std::int16_t nBits;  // nDiBits (DI) or nDoBits (DO)
    std::int16_t ch, bit;
    bool valid;
  };
  // For DI only port 1 is valid, and bits run from 0 to nBits - 1. With 2 bits, bit 2 is rejected.
  // With 8 bits, bit 7 is kept and bit 8 rejected. Negative bits are rejected.
  const Case diCases[] = {
      {2, 1, 0, true},  {2, 1, 1, true},   {2, 1, 2, false}, {2, 2, 0, false},
      {2, 0, 0, false}, {2, 1, -1, false}, {8, 1, 7, true},  {8, 1, 8, false},
  };
  // DO has two bits whatever its count says.
  const Case doCases[] = {
      {2, 1, 0, true},  {2, 1, 1, true},  {2, 1, 2, false},
      {2, 2, 1, false}, {1, 1, 1, false}, {8, 1, 2, false},
  };
  for (const auto& pr : props) {
    SCOPED_TRACE(pr.name);
    for (const Case& c : pr.di ? std::span<const Case>(diCases) : std::span<const Case>(doCases)) {
      SCOPED_TRACE("bits " + std::to_string(c.nBits) + ", channel " + std::to_string(c.ch) +
                   ", bit " + std::to_string(c.bit));
      // Each case writes the count straight into the driver's first host record through the peer,
      // so validity follows the count stored at the moment of the call.
      auto& host = p.SetupDriver().HostData[0];
      (pr.di ? host.nBitsDi : host.nBitsDo) = c.nBits;
      Put(d, pr.put, c.ch, c.bit, text);
      EXPECT_EQ(Get(d, pr.get, c.ch, c.bit), c.valid ? text.substr(0, pr.cut) : u"");
    }
    // Both counts go back to two, so the next property and the E_POINTER check start from the
    // usual counts.
    auto& host = p.SetupDriver().HostData[0];
    host.nBitsDi = 2;
    host.nBitsDo = 2;
    EXPECT_EQ((d.*pr.get)(1, 0, nullptr), qmx::E_POINTER);
  }
  // Bits beyond the count keep what they held.
  EXPECT_EQ(p.ParamQMX4800().DiBitName[2].str(), "");
  EXPECT_EQ(LastError(d), 0);
}

// The channel setup's whole answer does not fit one reply, and the device
// leaves the DI and DO groups out: Connect asks for those once more, on their
// own. The texts the device holds arrive, and a put of one bit's text sends
// the group's other texts back as the device had them.
TEST_F(ChannelSetup, ConnectReadsTheDevicesBitTextsAndAPutSendsThemBackUnchanged) {
  // The simulated device reports 8 DI bits, so after Connect all eight DI texts can be read, while
  // DO stays at two bits.
  qmx::sim::SimConfig config;
  config.DiBits = 8;
  auto device = StartDevice(config);
  // Builds texts such as "Valve 3" from a prefix and a bit number.
  const auto di = [](const char* what, int b) { return what + std::to_string(b); };
  // Fills the device store with a distinct text per parameter number and bit. These are the texts
  // that the DiBit and DoBit getters must return after Connect.
  device->EditParameters([&](qmx::sim::DeviceParameterStore& s) {
    for (std::uint16_t b = 0; b < 8; ++b) {
      s.SetText(3901, 0, b, di("Valve ", b));
      s.SetText(3922, 0, b, di("open ", b));
      s.SetText(3921, 0, b, di("shut ", b));
    }
    for (std::uint16_t b = 0; b < 2; ++b) {
      s.SetText(7901, 0, b, di("Pump ", b));
      s.SetText(7922, 0, b, di("running ", b));
      s.SetText(7921, 0, b, di("stopped ", b));
    }
  });
  TVornDriver d;
  ASSERT_TRUE(Connect(d, *device));

  // Four queries as ever, then one for the two groups left out.
  const auto queries = device->Received(qmx::wkmp::kCodeGetParam);
  // Connect must send exactly five get-param messages. Only the fifth one is picked apart here.
  ASSERT_EQ(queries.size(), 5u);
  const auto& last = queries.back().Bytes;
  std::vector<std::uint16_t> asked;
  // The entry count is the little-endian word at byte 6. Entries are 8 bytes each, starting at
  // byte 8, with the parameter number in their first word, so entry 5 starts at byte 48.
  for (std::uint16_t k = 0; k < qmx::le::LoadU16(last, 6); ++k) {
    asked.push_back(qmx::le::LoadU16(last, 8 + 8u * k));
  }
  EXPECT_EQ(asked, (std::vector<std::uint16_t>{3901, 3922, 3921, 7901, 7922, 7921}));

  // Widens each byte to one UTF-16 unit. The texts compared here are plain ASCII.
  const auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  for (std::int16_t b = 0; b < 8; ++b) {
    EXPECT_EQ(Get(d, &TVornDriver::get_DiBitName, 1, b), u16(di("Valve ", b)));
    EXPECT_EQ(Get(d, &TVornDriver::get_DiBitHigh, 1, b), u16(di("open ", b)));
    EXPECT_EQ(Get(d, &TVornDriver::get_DiBitLow, 1, b), u16(di("shut ", b)));
  }
  for (std::int16_t b = 0; b < 2; ++b) {
    EXPECT_EQ(Get(d, &TVornDriver::get_DoBitName, 1, b), u16(di("Pump ", b)));
    EXPECT_EQ(Get(d, &TVornDriver::get_DoBitHigh, 1, b), u16(di("running ", b)));
    EXPECT_EQ(Get(d, &TVornDriver::get_DoBitLow, 1, b), u16(di("stopped ", b)));
  }

  // Only DI bit 3's high text and DO bit 1's low text change. Every other text in both groups must
  // reach the device as it was read at Connect.
  Put(d, &TVornDriver::put_DiBitHigh, 1, 3, u"wide open");
  Put(d, &TVornDriver::put_DoBitLow, 1, 1, u"halted");
  // Polls the device store until both new texts appear, giving up at kDeadline.
  ASSERT_TRUE(device->WaitUntil(
      [&] {
        const auto store = device->Parameters();
        return store.Text(3922, 0, 3) == std::optional<std::string>("wide open") &&
               store.Text(7921, 0, 1) == std::optional<std::string>("halted");
      },
      kDeadline));
  const auto store = device->Parameters();
  // Each untouched text equals its Connect value, so the messages carried the group's other texts
  // unchanged rather than blanks or defaults.
  for (std::uint16_t b = 0; b < 8; ++b) {
    EXPECT_EQ(store.Text(3901, 0, b), di("Valve ", b));
    EXPECT_EQ(store.Text(3922, 0, b), b == 3 ? "wide open" : di("open ", b));
    EXPECT_EQ(store.Text(3921, 0, b), di("shut ", b));
  }
  for (std::uint16_t b = 0; b < 2; ++b) {
    EXPECT_EQ(store.Text(7901, 0, b), di("Pump ", b));
    EXPECT_EQ(store.Text(7922, 0, b), di("running ", b));
    EXPECT_EQ(store.Text(7921, 0, b), b == 1 ? "halted" : di("stopped ", b));
  }
  EXPECT_EQ(LastError(d), 0);
}

TEST_F(ChannelSetup, WholeChannelSetupsAndTheirInvalidChannelAnswers) {
  TVornDriver d;
  TVornDriverPeer p(d);
  const BstrPtr name = qmx::BstrFromUtf8("Pressure of the inlet manifold");  // 30 characters
  const BstrPtr unit = qmx::BstrFromUtf8("bar (gauge, absolute)");           // 21 characters

  // High limit 4 and low limit 0 give m = (4 - 0) / 2 = 2 and b = (4 + 0) / 2 = 2, in ConvChAi[2].
  EXPECT_EQ(d.SetAiSetup(3, name.get(), unit.get(), 4.0, 0.0), qmx::S_OK);
  const ChannelValues ai = GetAi(d, 3);
  // The 30-character name is cut to 24 and the 21-character unit to 20.
  EXPECT_EQ(ai.Name, u"Pressure of the inlet ma");
  EXPECT_EQ(ai.Unit, u"bar (gauge, absolute");
  EXPECT_EQ(ai.A, 4.0);
  EXPECT_EQ(ai.B, 0.0);
  EXPECT_EQ(p.ConvChAi()[2].m, 2.0);
  EXPECT_EQ(p.ConvChAi()[2].b, 2.0);

  EXPECT_EQ(d.SetAoSetup(1, name.get(), unit.get(), 20.0, 4.0), qmx::S_OK);
  const ChannelValues ao = GetAi(d, 1, true);
  EXPECT_EQ(ao.Name, u"Pressure of the inlet ma");
  EXPECT_EQ(ao.A, 20.0);
  EXPECT_EQ(ao.B, 4.0);

  // The factor given is not used: it follows from the counter's limits.
  p.ParamQMX4800().CtrHiLim[0] = 2.0f;
  p.BuildCtrConv();
  EXPECT_EQ(d.SetCtrSetup(1, name.get(), unit.get(), 2.5), qmx::S_OK);
  const ChannelValues ctr = GetCtr(d, 1);
  EXPECT_EQ(ctr.Name, u"Pressure of the inlet ma");
  EXPECT_EQ(ctr.Unit, u"bar (gauge, absolute");
  EXPECT_EQ(ctr.A, static_cast<double>(static_cast<float>(2.0 / 4294967296.0)));

  // Invalid channels: the sets change nothing, the gets give fixed values.
  for (const std::int16_t ch : {std::int16_t(0), std::int16_t(17), std::int16_t(-1)}) {
    // Invalid A/D channels 0, 17 and -1 answer an empty name, "V", 10 and -10. D/A answers the
    // same, and counters answer empty texts and -10.
    SCOPED_TRACE(ch);
    EXPECT_EQ(d.SetAiSetup(ch, name.get(), unit.get(), 1.0, 1.0), qmx::S_OK);
    const ChannelValues s = GetAi(d, ch);
    EXPECT_EQ(s.Name, u"");
    EXPECT_EQ(s.Unit, u"V");
    EXPECT_EQ(s.A, 10.0);
    EXPECT_EQ(s.B, -10.0);
  }
  for (const std::int16_t ch : {std::int16_t(0), std::int16_t(2)}) {
    EXPECT_EQ(d.SetAoSetup(ch, name.get(), unit.get(), 1.0, 1.0), qmx::S_OK);
    const ChannelValues s = GetAi(d, ch, true);
    EXPECT_EQ(s.Name, u"");
    EXPECT_EQ(s.Unit, u"V");
    EXPECT_EQ(s.A, 10.0);
    EXPECT_EQ(s.B, -10.0);
  }
  for (const std::int16_t ch : {std::int16_t(0), std::int16_t(3)}) {
    EXPECT_EQ(d.SetCtrSetup(ch, name.get(), unit.get(), 1.0), qmx::S_OK);
    const ChannelValues s = GetCtr(d, ch);
    EXPECT_EQ(s.Name, u"");
    EXPECT_EQ(s.Unit, u"");
    EXPECT_EQ(s.A, -10.0);
  }
  // The valid channels still hold what SetAiSetup and SetAoSetup gave them, so the invalid sets
  // touched nothing.
  EXPECT_EQ(GetAi(d, 3).A, 4.0);
  EXPECT_EQ(GetAi(d, 1, true).B, 4.0);

  BstrPtr s1, s2;
  double a = 0, b = 0;
  // A single null out-pointer makes the whole get answer E_POINTER, even when the other pointers
  // are valid.
  EXPECT_EQ(d.GetAiSetup(1, s1.out(), nullptr, &a, &b), qmx::E_POINTER);
  EXPECT_EQ(d.GetAoSetup(1, s1.out(), s2.out(), &a, nullptr), qmx::E_POINTER);
  EXPECT_EQ(d.GetCtrSetup(1, nullptr, s2.out(), &a), qmx::E_POINTER);
  EXPECT_EQ(d.GetSnProp(0, s1.out(), nullptr), qmx::E_POINTER);
  EXPECT_EQ(LastError(d), 0);
}

// ---- Against the device -------------------------------------------------------------

// The set-parameters messages the device records, with a marker to prove what
// did not arrive: a message sent after the operation arrives after anything
// the operation sent.
class DeviceSide : public ChannelSetup {
 protected:
  // Starts the simulator and connects before each test. Connect itself must send no set-param
  // message, so every one counted later comes from the test body.
  void SetUp() override {
    ChannelSetup::SetUp();
    device_ = StartDevice();
    ASSERT_TRUE(Connect(d_, *device_));
    ASSERT_EQ(device_->CountReceived(qmx::wkmp::kCodeSetParam), 0u);
  }

  // The messages that arrived for `op`, the marker's own left out.
  std::vector<SetParamMessage> SentBy(const std::function<void()>& op) {
    // Only messages after this count can belong to op.
    const std::size_t before = device_->SetParameterMessages().size();
    op();
    // The marker goes out after op returns. Because messages arrive in order, reaching the marker
    // means everything op sent has arrived, so an empty result proves op sent nothing.
    EXPECT_TRUE(p_.SendDoOutputs());  // the marker: the DO image, 7000 and 7001
    EXPECT_TRUE(device_->WaitUntil(
        [&] {
          const auto all = device_->SetParameterMessages();
          // Done once a message beyond `before` exists and the last one starts with block 7000.
          return all.size() > before && !all.back().Blocks.empty() &&
                 all.back().Blocks[0].Number == 7000;
        },
        kDeadline));
    auto all = device_->SetParameterMessages();
    // Keeps the messages from `before` up to the end, dropping the marker itself.
    std::vector<SetParamMessage> out(all.begin() + static_cast<std::ptrdiff_t>(before),
                                     all.end() - 1);
    return out;
  }

  // Returns a message's block numbers in the order they were sent.
  static std::vector<std::uint16_t> Numbers(const SetParamMessage& m) {
    std::vector<std::uint16_t> n;
    for (const auto& b : m.Blocks) n.push_back(b.Number);
    return n;
  }

  std::unique_ptr<QmxSimulator> device_;
  TVornDriver d_;
  // p_ is built from d_, so d_ must be declared above it and be constructed first.
  TVornDriverPeer p_{d_};
};

// Packs a channel count into bit 9 and up, and a first index into bits 0 to 8. For example,
// Sel(16, 0) = 16 << 9 = 8192.
std::uint16_t Sel(unsigned count, unsigned first) {
  return static_cast<std::uint16_t>((count << 9) | first);
}

TEST_F(DeviceSide, AiHiLimSendsTheWholeAdGroupInOneMessage) {
  // Setting the low limit first leaves channel 1 at -5 to 5 after the next put. That put also
  // sends exactly one message.
  EXPECT_EQ(SentBy([&] { EXPECT_EQ(d_.put_AiLoLim(1, -5.0), qmx::S_OK); }).size(), 1u);
  const auto sent = SentBy([&] { EXPECT_EQ(d_.put_AiHiLim(1, 5.0), qmx::S_OK); });
  ASSERT_EQ(sent.size(), 1u);
  // One message with four blocks, in this order. Each block covers all 16 channels from index 0,
  // and the device applies every block.
  EXPECT_EQ(Numbers(sent[0]), (std::vector<std::uint16_t>{1901, 1902, 1922, 1921}));
  for (const auto& b : sent[0].Blocks) {
    EXPECT_EQ(b.IndexI, Sel(16, 0)) << b.Number;
    EXPECT_EQ(b.Outcome, qmx::sim::SetOutcome::Applied) << b.Number;
  }
  // m = (5 - -5) / 2 = 5 and b = (5 + -5) / 2 = 0.
  EXPECT_EQ(p_.ConvChAi()[0].m, 5.0);
  EXPECT_EQ(p_.ConvChAi()[0].b, 0.0);
  const auto store = device_->Parameters();
  EXPECT_EQ(store.Float(1922, 0), 5.0f);
  EXPECT_EQ(store.Float(1921, 0), -5.0f);
  // The other channels go out as they stand: the device keeps its values.
  EXPECT_EQ(store.Float(1922, 12), 20.0f);
  EXPECT_EQ(store.Text(1901, 15), "AI 16");
  EXPECT_EQ(store.Text(1902, 15), "mA");
}

TEST_F(DeviceSide, EachChangeSendsItsChannelGroup) {
  // The blocks, in order, that a change to each channel group must send.
  const std::vector<std::uint16_t> ai = {1901, 1902, 1922, 1921};
  const std::vector<std::uint16_t> ao = {6901, 6902, 6922, 6921};
  const std::vector<std::uint16_t> di = {3901, 3922, 3921};
  const std::vector<std::uint16_t> dout = {7901, 7922, 7921};
  const std::vector<std::uint16_t> none;
  const BstrPtr text = qmx::BstrFromUtf16(u"Druck \u20AC");
  // Borrowed from text, which outlives every case.
  BSTR t = text.get();
  // The cases run in order on d_, so later cases see the state left by earlier ones.
  const struct {
    const char* what;
    std::function<void(TVornDriver&)> op;
    const std::vector<std::uint16_t>& group;
  } cases[] = {
      {"AiName", [&](TVornDriver& d) { d.put_AiName(2, t); }, ai},
      {"AiUnit", [&](TVornDriver& d) { d.put_AiUnit(16, t); }, ai},
      {"AiLoLim", [&](TVornDriver& d) { d.put_AiLoLim(5, -2.5); }, ai},
      {"SetAiSetup", [&](TVornDriver& d) { d.SetAiSetup(4, t, t, 3.0, 1.0); }, ai},
      {"AoName", [&](TVornDriver& d) { d.put_AoName(1, t); }, ao},
      {"AoUnit", [&](TVornDriver& d) { d.put_AoUnit(1, t); }, ao},
      {"AoHiLim", [&](TVornDriver& d) { d.put_AoHiLim(1, 8.0); }, ao},
      {"AoLoLim", [&](TVornDriver& d) { d.put_AoLoLim(1, -8.0); }, ao},
      {"SetAoSetup", [&](TVornDriver& d) { d.SetAoSetup(1, t, t, 5.0, 0.0); }, ao},
      {"DiBitName", [&](TVornDriver& d) { d.put_DiBitName(1, 1, t); }, di},
      {"DiBitHigh", [&](TVornDriver& d) { d.put_DiBitHigh(1, 0, t); }, di},
      {"DiBitLow", [&](TVornDriver& d) { d.put_DiBitLow(1, 1, t); }, di},
      {"DoBitName", [&](TVornDriver& d) { d.put_DoBitName(1, 0, t); }, dout},
      {"DoBitHigh", [&](TVornDriver& d) { d.put_DoBitHigh(1, 1, t); }, dout},
      {"DoBitLow", [&](TVornDriver& d) { d.put_DoBitLow(1, 0, t); }, dout},
      // Counter settings stay here; invalid arguments and index puts send nothing.
      {"CtrName", [&](TVornDriver& d) { d.put_CtrName(1, t); }, none},
      {"CtrUnit", [&](TVornDriver& d) { d.put_CtrUnit(2, t); }, none},
      {"CtrFactor", [&](TVornDriver& d) { d.put_CtrFactor(1, 3.0); }, none},
      {"SetCtrSetup", [&](TVornDriver& d) { d.SetCtrSetup(2, t, t, 3.0); }, none},
      {"AiName 17", [&](TVornDriver& d) { d.put_AiName(17, t); }, none},
      {"AoHiLim 2", [&](TVornDriver& d) { d.put_AoHiLim(2, 1.0); }, none},
      {"DiBitName bit 2", [&](TVornDriver& d) { d.put_DiBitName(1, 2, t); }, none},
      {"DoBitHigh port 2", [&](TVornDriver& d) { d.put_DoBitHigh(2, 0, t); }, none},
      {"SetAiSetup 0", [&](TVornDriver& d) { d.SetAiSetup(0, t, t, 1.0, 0.0); }, none},
      {"AoRangeIndex", [&](TVornDriver& d) { d.put_AoRangeIndex(1); }, none},
      {"AiRangeIndex", [&](TVornDriver& d) { d.put_AiRangeIndex(0); }, none},
      {"SendCtrSetup", [&](TVornDriver&) { p_.SendCtrSetup(); }, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sent = SentBy([&] { c.op(d_); });
    // Counter changes, invalid arguments, index puts and SendCtrSetup must send nothing between op
    // and the marker.
    if (c.group.empty()) {
      EXPECT_TRUE(sent.empty()) << sent.size() << " messages";
      continue;
    }
    // Every other case sends exactly one message, with its group's block numbers in order, and the
    // device applies each block.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Numbers(sent[0]), c.group);
    for (const auto& b : sent[0].Blocks) {
      EXPECT_EQ(b.Outcome, qmx::sim::SetOutcome::Applied) << b.Number;
    }
  }
  // What arrived, through the code page.
  const auto store = device_->Parameters();
  // AiName on channel 2 landed at index 1 and AiUnit on channel 16 at index 15, with the euro sign
  // stored as byte 0x80.
  EXPECT_EQ(store.Text(1901, 1), "Druck \x80");
  EXPECT_EQ(store.Text(1902, 15), "Druck \x80");
  EXPECT_EQ(store.Float(1921, 4), -2.5f);
  EXPECT_EQ(store.Float(1922, 3), 3.0f);
  EXPECT_EQ(store.Float(1921, 3), 1.0f);
  // AoHiLim put 8 earlier, but SetAoSetup with 5 and 0 came later, so the device holds 5 and 0.
  EXPECT_EQ(store.Float(6922, 0), 5.0f);
  EXPECT_EQ(store.Float(6921, 0), 0.0f);
  EXPECT_EQ(store.Text(3901, 0, 1), "Druck \x80");
  EXPECT_EQ(store.Text(3922, 0, 0), "Druck \x80");
  EXPECT_EQ(store.Text(7921, 0, 0), "Druck \x80");
  EXPECT_EQ(store.Text(2901, 0), "Counter 1");  // never sent
  EXPECT_EQ(LastError(d_), 0);
}

TEST_F(DeviceSide, SettingsLiveInTheDeviceAcrossConnections) {
  // Made while connected: sent, and read back from the device next time.
  Put(d_, &TVornDriver::put_AiName, 2, u"Flow");
  // Waits until the name sent while connected shows in the device store.
  ASSERT_TRUE(device_->WaitUntil(
      [&] { return device_->Parameters().Text(1901, 1) == std::optional<std::string>("Flow"); },
      kDeadline));
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d_.Disconnect(&ok), qmx::S_OK);

  // Made while disconnected: kept here only until the next Connect.
  const std::size_t sets = device_->CountReceived(qmx::wkmp::kCodeSetParam);
  const BstrPtr name = qmx::BstrFromUtf8("Pressure");
  const BstrPtr unit = qmx::BstrFromUtf8("bar");
  EXPECT_EQ(d_.SetAiSetup(3, name.get(), unit.get(), 4.0, 0.0), qmx::S_OK);
  Put(d_, &TVornDriver::put_CtrName, 2, u"Revolutions");
  EXPECT_EQ(d_.put_AoHiLim(1, 2.0), qmx::S_OK);
  // Locally the changes take effect at once. The conversion pair becomes m = (4 - 0) / 2 = 2.
  EXPECT_EQ(GetAi(d_, 3).Name, u"Pressure");
  EXPECT_EQ(p_.ConvChAi()[2].m, 2.0);
  EXPECT_EQ(device_->CountReceived(qmx::wkmp::kCodeSetParam), sets);

  // Connect reads the device again and replaces the local changes. AI 3, counter 2 and the D/A
  // high limit are back to the device's values. AiName 2 keeps "Flow" because the device stored
  // it.
  ASSERT_TRUE(Connect(d_, *device_));
  const ChannelValues ai3 = GetAi(d_, 3);
  EXPECT_EQ(ai3.Name, u"AI 3");
  EXPECT_EQ(ai3.Unit, u"V");
  EXPECT_EQ(ai3.A, 10.0);
  EXPECT_EQ(ai3.B, -10.0);
  EXPECT_EQ(p_.ConvChAi()[2].m, 10.0);
  EXPECT_EQ(p_.ConvChAi()[2].b, 0.0);
  EXPECT_EQ(Get(d_, &TVornDriver::get_CtrName, 2), u"Counter 2");
  EXPECT_EQ(Get(d_, &TVornDriver::get_AoHiLim, 1), 10.0);
  EXPECT_EQ(Get(d_, &TVornDriver::get_AiName, 2), u"Flow");
  // The DI bit count is the device's.
  std::int16_t bits = 0;
  EXPECT_EQ(d_.get_nDiBits(&bits), qmx::S_OK);
  // The DeviceSide device uses the default configuration, whose DI count of 2 replaces any count
  // set locally.
  EXPECT_EQ(bits, 2);
}

TEST_F(DeviceSide, SignalPropertiesFollowTheSampleRow) {
  // A counter inserted before the A/D channels: the sample row still holds
  // the A/D signals first.
  ASSERT_TRUE(InsertAll(d_, {{1, 2}, {0, 3}, {2, 1}, {0, 16}}));
  const std::pair<std::u16string, std::u16string> want[] = {
      {u"AI 3", u"V"}, {u"AI 16", u"mA"}, {u"Counter 2", u"s"}};
  // Signals 0 to 2, in row order.
  for (std::int16_t s = 0; s < 3; ++s) EXPECT_EQ(SnProp(d_, s), want[s]) << s;
  const std::pair<std::u16string, std::u16string> empty;
  // Positions past the last signal, and negative ones, answer a pair of empty texts.
  for (const std::int16_t s : {std::int16_t(3), std::int16_t(-1), std::int16_t(20)}) {
    EXPECT_EQ(SnProp(d_, s), empty) << s;
  }
  // Changes show at once.
  Put(d_, &TVornDriver::put_CtrUnit, 2, u"rev");
  // SnProp reads the current CtrUnit, so the new unit shows without a new insert.
  EXPECT_EQ(SnProp(d_, 2).second, u"rev");

  VARIANT_BOOL ok = 0;
  EXPECT_EQ(d_.Disconnect(&ok), qmx::S_OK);
  // After Disconnect, even position 0 answers an empty pair.
  EXPECT_EQ(SnProp(d_, 0), empty);
}

}  // namespace
