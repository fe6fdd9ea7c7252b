/*
 * Tests of the qmx tool's text parsers and formatters, each called directly with no device or file
 * involved. They cover split limits and the names of numbered part files and per-unit files,
 * channel lists with their error reasons, analog-output values with units, DO bit and word forms,
 * whole-text numeric options, CSV field quoting and the progress line.
 */
#include "tools/qmx/Arguments.h"

#include <gtest/gtest.h>

#include "tools/qmx/CsvSink.h"
#include "tools/qmx/Progress.h"

namespace qmx::tool {
namespace {

// Time suffixes set only Seconds and size suffixes only Bytes, with the other left 0; sizes are
// decimal, so 64kB is 64000 bytes, not 65536.
TEST(RecordNames, SplitLimitsAndTheFilesOfPartsAndUnits) {
  const struct {
    const char* Text;
    double Seconds;
    std::int64_t Bytes;
  } limits[] = {{"10min", 600, 0},         {"90s", 90, 0},
                {"2h", 7200, 0},           {"1GB", 0, 1'000'000'000},
                {"500MB", 0, 500'000'000}, {"64kB", 0, 64'000}};
  for (const auto& c : limits) {
    SplitLimit l;
    ASSERT_TRUE(ParseSplit(c.Text, l)) << c.Text;
    EXPECT_EQ(l.Seconds, c.Seconds) << c.Text;
    EXPECT_EQ(l.Bytes, c.Bytes) << c.Text;
  }
  // Refused cases include a bare number, zero, a negative number, a space before the unit, a
  // lower-case unit, a unit with no number and an exponent too large for a double.
  for (const char* bad : {"", "10", "0s", "-1min", "1 GB", "1gb", "min", "1e400s"}) {
    SplitLimit l;
    EXPECT_FALSE(ParseSplit(bad, l)) << bad;
  }
  // The four-digit part number goes before the extension of the file name only: in "a.b/run" the
  // dot belongs to the directory, so the number is appended.
  EXPECT_EQ(PartPath("run.h5", 1), "run_0001.h5");
  EXPECT_EQ(PartPath("out/run-{serial}.csv", 12), "out/run-{serial}_0012.csv");
  EXPECT_EQ(PartPath("a.b/run", 2), "a.b/run_0002");
  EXPECT_EQ(UnitPath("run-{serial}_0001.csv", "4800001"), "run-4800001_0001.csv");
  EXPECT_TRUE(IsHdf5Path("x.h5") && !IsHdf5Path("x.h5.csv") && !IsHdf5Path(".h5"));
}

TEST(ChannelList, ListsAndRangesInTheOrderGiven) {
  // Entries keep the order given rather than being sorted, and ranges are inclusive, so "3-5"
  // gives 3, 4 and 5.
  EXPECT_EQ(ParseChannelList("1,3-5", 1, 16).Channels, (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(ParseChannelList("16,2", 1, 16).Channels, (std::vector<int>{16, 2}));
  EXPECT_EQ(ParseChannelList("1-16", 1, 16).Channels.size(), 16u);
  EXPECT_EQ(ParseChannelList("2", 1, 2).Channels, std::vector<int>{2});
}

TEST(ChannelList, WrongListsSayWhy) {
  const struct {
    const char* Text;
    const char* Why;
  } cases[] = {{"0", "outside 1..16"},      {"17", "outside 1..16"}, {"3-1", "backwards"},
               {"1,,2", "not a channel"},   {"a", "not a channel"},  {"1-", "not a channel"},
               {"1,3-5,4", "listed twice"}, {"", "not a channel"}};
  // Every wrong list yields no channels at all, even when a prefix of it was valid; "4" after
  // "3-5" counts as listed twice.
  for (const auto& c : cases) {
    const ChannelList l = ParseChannelList(c.Text, 1, 16);
    EXPECT_TRUE(l.Channels.empty()) << c.Text;
    EXPECT_NE(l.Error.find(c.Why), std::string::npos) << c.Text << ": " << l.Error;
  }
}

TEST(AoValue, UnitsAndBareNumbers) {
  const struct {
    const char* Text;
    double Value;
    AoUnit Unit;
  } good[] = {{"0.5", 0.5, AoUnit::Normalised},   {"-1", -1, AoUnit::Normalised},
              {"2.5V", 2.5, AoUnit::Volts},       {"+10V", 10, AoUnit::Volts},
              {"12mA", 12, AoUnit::MilliAmperes}, {"-3.25eng", -3.25, AoUnit::Engineering},
              {"1e1V", 10, AoUnit::Volts}};
  // A number with no suffix is Normalised; the exponent in "1e1V" is read before the unit.
  for (const auto& g : good) {
    const auto v = ParseAoValue(g.Text);
    ASSERT_TRUE(v) << g.Text;
    EXPECT_EQ(v->Value, g.Value) << g.Text;
    EXPECT_EQ(v->Unit, g.Unit) << g.Text;
  }
  // Units are case-sensitive and must follow the number directly; non-finite values and comma
  // decimals are refused.
  for (const char* bad : {"", "V", "mA", "2.5 V", "2.5v", "nanV", "inf", "3A", "1,5"}) {
    EXPECT_FALSE(ParseAoValue(bad)) << bad;
  }
}

TEST(DoBitAndWord, Forms) {
  ASSERT_TRUE(ParseDoBit("1=1"));
  EXPECT_EQ(ParseDoBit("1=1")->Bit, 1);
  EXPECT_TRUE(ParseDoBit("1=1")->Value);
  EXPECT_FALSE(ParseDoBit("0=0")->Value);
  for (const char* bad : {"1", "1=2", "=1", "-1=0", "x=1", "1=on"})
    EXPECT_FALSE(ParseDoBit(bad)) << bad;
  // Words accept a 0x prefix and go up to 2^32-1, so 4294967296 is one over the limit.
  EXPECT_EQ(ParseWord("0x5"), 5u);
  EXPECT_EQ(ParseWord("4294967295"), 4294967295u);
  EXPECT_FALSE(ParseWord("4294967296"));
  EXPECT_FALSE(ParseWord("-1"));
  EXPECT_FALSE(ParseWord("0x"));
}

// What a numeric option accepts: the whole text one finite number; CLI11
// converts it afterwards, so nothing it would read differently may pass.
TEST(NumberTexts, WholeFiniteDecimalsOnly) {
  EXPECT_EQ(ParseReal("200000"), 200000.0);
  EXPECT_EQ(ParseReal("+2.5e3"), 2500.0);
  EXPECT_EQ(ParseReal("-.5"), -0.5);
  for (const char* bad :
       {"", "+", "abc", "5Hz", " 5", "0x10", "inf", "-inf", "nan", "1e999", "+-5"}) {
    EXPECT_FALSE(ParseReal(bad)) << bad;
  }
  EXPECT_EQ(ParseWhole("+12"), 12);
  EXPECT_EQ(ParseWhole("-1"), -1);
  for (const char* bad : {"", "1.0", "1e3", "0x10", "12 ", "+-1"})
    EXPECT_FALSE(ParseWhole(bad)) << bad;
}

TEST(Csv, FieldsWithCommasOrQuotesAreQuoted) {
  EXPECT_EQ(CsvField("AI 1 [V]"), "AI 1 [V]");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST(Progress, TheBarShowsShareCountRateAndTimeLeft) {
  // 500 of 1000 samples after 2.0 s fills 5 of 10 cells at 250 S/s, shown as 0.2 kS/s, and leaves
  // 500/250 = 2.0 s to go; with no time elapsed, no ETA can be given.
  EXPECT_EQ(Progress::Line(500, 1000, 2.0, 10), "[#####.....]  50%  500/1000  0.2 kS/s  ETA 2.0 s");
  EXPECT_EQ(Progress::Line(0, 1000, 0.0, 4), "[....]   0%  0/1000  0.0 kS/s  ETA --");
  EXPECT_EQ(Progress::Line(1000, 1000, 1.0, 4), "[####] 100%  1000/1000  1.0 kS/s  ETA 0.0 s");
}

}  // namespace
}  // namespace qmx::tool
