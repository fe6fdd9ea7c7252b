/*
 * Checks how command-line arguments become SimOptions: the device settings in Config, fault
 * settings kept beside it, and the Help and Quiet flags. ParseSimOptions takes an argument list
 * and returns an empty optional on success or an error text otherwise. AddSimOptions puts the same
 * option definitions on a CLI11 subcommand. ApplyFaults then hands the parsed faults to a
 * FaultPlan, whose frame and reply queries are checked against the arguments, and the usage text
 * is checked to name every option.
 */
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace qmx::sim {
namespace {

// Takes the list by value so tests can pass a braced list; an empty optional means the arguments
// were accepted, and a string gives the reason they were not.
std::optional<std::string> Parse(std::vector<std::string> args, SimOptions& o) {
  return ParseSimOptions(args, o);
}

TEST(SimOptions, DefaultsServeOn127001WithTheDevicesDefaults) {
  SimOptions o;
  // An empty argument list is accepted and leaves every setting at its default.
  ASSERT_EQ(Parse({}, o), std::nullopt);
  EXPECT_EQ(o.Config.Address, "127.0.0.1");
  EXPECT_EQ(o.Config.Serial, 4800001u);
  EXPECT_EQ(o.Config.Frequencies, SimConfig::DefaultFrequencies());
  EXPECT_EQ(o.Config.DiBits, 2);
  EXPECT_FALSE(o.Config.Fast);
  EXPECT_FALSE(o.Help);
}

TEST(SimOptions, EveryOptionLandsInTheConfigurationOrTheFaults) {
  SimOptions o;
  // Serial, key, withhold and ack-status numbers may be written in hex. Repeated --drop and
  // --withhold options accumulate. Lists are comma separated, and a colon adds a second value: the
  // reorder amount, truncated length, delay in milliseconds, withhold count or status.
  ASSERT_EQ(Parse({"--ip",
                   "127.0.0.9",
                   "--serial",
                   "0xFF000123",
                   "--model",
                   "QMX-A",
                   "--tag",
                   "bench 3",
                   "--firmware",
                   "515",
                   "--long-identity",
                   "--freqs",
                   "1000,-1,50,0,200",
                   "--di-bits",
                   "8",
                   "--conn-key",
                   "0x1234",
                   "--fast",
                   "--frame-rate",
                   "2500",
                   "--first-frame",
                   "4294967290",
                   "--seed",
                   "99",
                   "--drop",
                   "5,6",
                   "--drop",
                   "9",
                   "--drop-fraction",
                   "0.25",
                   "--duplicate",
                   "7",
                   "--reorder",
                   "10,11:3",
                   "--truncate",
                   "12:20",
                   "--decoys",
                   "--delay",
                   "12:300",
                   "--withhold",
                   "0x1002",
                   "--withhold",
                   "4:2",
                   "--ack-status",
                   "0x1000:7",
                   "--param-error",
                   "3",
                   "--quiet"},
                  o),
            std::nullopt);
  const SimConfig& c = o.Config;
  EXPECT_EQ(c.Address, "127.0.0.9");
  EXPECT_EQ(c.Serial, 0xFF000123u);
  EXPECT_EQ(c.Model, "QMX-A");
  EXPECT_EQ(c.Tag, "bench 3");
  EXPECT_EQ(c.Firmware, 515);
  EXPECT_TRUE(c.LongIdentity);
  EXPECT_EQ(c.Frequencies, (std::vector<float>{1000, -1, 50, 0, 200}));
  EXPECT_EQ(c.DiBits, 8);
  EXPECT_EQ(c.ConnectionKey, 0x1234);
  EXPECT_TRUE(c.Fast);
  EXPECT_EQ(c.FrameRate, 2500.0);
  // 4294967290 is six below 2^32, so the counter starts near the top of its 32-bit range.
  EXPECT_EQ(c.FirstFrameCounter, 4294967290u);
  EXPECT_EQ(c.Seed, 99u);
  EXPECT_EQ(o.Drop, (std::vector<std::uint32_t>{5, 6, 9}));
  EXPECT_EQ(o.DropFraction, 0.25);
  EXPECT_EQ(o.Duplicate, std::vector<std::uint32_t>{7});
  // The part before the colon is the frame list, and the part after it goes to ReorderBy.
  EXPECT_EQ(o.Reorder, (std::vector<std::uint32_t>{10, 11}));
  EXPECT_EQ(o.ReorderBy, 3u);
  EXPECT_EQ(o.Truncate, std::vector<std::uint32_t>{12});
  EXPECT_EQ(o.TruncateTo, 20);
  EXPECT_TRUE(o.Decoys);
  ASSERT_EQ(o.Delays.size(), 1u);
  EXPECT_EQ(o.Delays[0].first, 12);
  EXPECT_EQ(o.Delays[0].second, std::chrono::milliseconds(300));
  ASSERT_EQ(o.Withholds.size(), 2u);
  // A withhold given without a count is stored with -1, while "4:2" gives a count of 2.
  EXPECT_EQ(o.Withholds[0], (std::pair<std::uint16_t, int>{0x1002, -1}));
  EXPECT_EQ(o.Withholds[1], (std::pair<std::uint16_t, int>{4, 2}));
  ASSERT_EQ(o.AckStatuses.size(), 1u);
  EXPECT_EQ(o.AckStatuses[0], (std::pair<std::uint16_t, std::uint16_t>{0x1000, 7}));
  EXPECT_EQ(o.ParamsError, 3);
  EXPECT_TRUE(o.Quiet);

  // The plan is seeded with the parsed seed before the faults are applied.
  FaultPlan plan(c.Seed);
  o.ApplyFaults(plan);
  const FrameFaults f = plan.Frames();
  // Frame 9 comes from the second --drop, so both uses must have reached the plan.
  EXPECT_TRUE(f.Drops(9));
  EXPECT_TRUE(f.Duplicates(7));
  // Reordering shows up in the plan as a delay: frame 11 is held back by the ReorderBy amount of
  // 3.
  EXPECT_EQ(f.DelayOf(11), 3u);
  EXPECT_EQ(f.TruncationOf(12), std::optional<std::uint16_t>(20));
  EXPECT_TRUE(f.Decoys);
  EXPECT_EQ(plan.ParamsError(), 3);
  // Reply faults are looked up by message number: 0x1002 is withheld, 0x1000 gets status 7, and 12
  // is delayed by 300 ms.
  EXPECT_TRUE(plan.TakeReply(0x1002).Withhold);
  EXPECT_EQ(plan.TakeReply(0x1000).Status, std::optional<std::uint16_t>(7));
  EXPECT_EQ(plan.TakeReply(12).Delay, std::chrono::milliseconds(300));
}

TEST(SimOptions, AutoPicksAFreeAddress) {
  SimOptions o;
  ASSERT_EQ(Parse({"--ip", "auto"}, o), std::nullopt);
  // "auto" is kept as an empty address, not as the word itself.
  EXPECT_TRUE(o.Config.Address.empty());
}

TEST(SimOptions, WrongArgumentsAreRefusedWithAReason) {
  const std::string outside = Ipv4Address{0xC0A80001}.ToString();
  // 4294967296 is one past the 32-bit range, "seventeen chars.." is 17 characters long, and 65536
  // is one past 16 bits. Also refused: 21 frequencies, 9 data-input bits (one more than the 8
  // accepted above), a zero key, and a drop fraction above 1. "--truncate", "--delay" and
  // "--ack-status" fail when the part after the colon is missing.
  const std::vector<std::vector<std::string>> bad = {
      {"--ip", outside},
      {"--ip", "127.1"},
      {"--ip"},
      {"--serial", "4294967296"},
      {"--serial", "12a"},
      {"--model", "seventeen chars.."},
      {"--firmware", "65536"},
      {"--freqs", ""},
      {"--freqs", "1,,2"},
      {"--freqs", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"},
      {"--di-bits", "9"},
      {"--conn-key", "0"},
      {"--frame-rate", "0"},
      {"--frame-rate", "nan"},
      {"--drop", "1,x"},
      {"--drop-fraction", "1.5"},
      {"--reorder", "3:0"},
      {"--truncate", "3"},
      {"--delay", "12"},
      {"--withhold", "x:1"},
      {"--ack-status", "6:"},
      {"--param-error", "0"},
      {"--unknown"},
  };
  for (const auto& args : bad) {
    SimOptions o;
    const auto error = Parse(args, o);
    // The failure message names the option and its value, if any, so the failing case can be
    // found.
    EXPECT_TRUE(error.has_value()) << args[0] << (args.size() > 1 ? " " + args[1] : "");
  }
}

// `qmx sim` puts the same definition on a subcommand: the options land in the
// configuration the same way, and the program's own options stay apart.
TEST(SimOptions, TheSameDefinitionServesASubcommand) {
  CLI::App app;
  bool verbose = false;
  app.add_flag("--verbose", verbose);
  CLI::App* sub = app.add_subcommand("sim");
  SimOptions o;
  AddSimOptions(*sub, o);
  std::vector<std::string> args = {"sim", "--ip",   "127.0.0.9", "--drop",
                                   "5",   "--drop", "6,7",       "--quiet"};
  // CLI11's vector form of parse reads the arguments from the back, so the list is reversed first.
  std::reverse(args.begin(), args.end());
  ASSERT_NO_THROW(app.parse(args));
  EXPECT_TRUE(sub->parsed());
  EXPECT_EQ(o.Config.Address, "127.0.0.9");
  EXPECT_EQ(o.Drop, (std::vector<std::uint32_t>{5, 6, 7}));
  EXPECT_TRUE(o.Quiet);
  // --verbose belongs to the outer app and was not given, so it stays false.
  EXPECT_FALSE(verbose);

  SimOptions refused;
  CLI::App app2;
  AddSimOptions(*app2.add_subcommand("sim"), refused);
  // This list is left unreversed, so parsing from the back meets "sim" first; the --serial that
  // follows inside the subcommand then has no value, and parse must throw.
  std::vector<std::string> bad = {"--serial", "sim"};
  EXPECT_THROW(app2.parse(bad), CLI::ParseError);
}

TEST(SimOptions, HelpAsksForNoDevice) {
  SimOptions o;
  // Both spellings set Help without counting as a failure.
  ASSERT_EQ(Parse({"--help"}, o), std::nullopt);
  EXPECT_TRUE(o.Help);
  SimOptions s;
  ASSERT_EQ(Parse({"-h"}, s), std::nullopt);
  EXPECT_TRUE(s.Help);
}

TEST(SimOptions, HelpDocumentsEveryOption) {
  const std::string usage = SimUsage();
  for (const char* opt : {"--ip",       "--serial",        "--model",         "--tag",
                          "--firmware", "--long-identity", "--freqs",         "--di-bits",
                          "--conn-key", "--fast",          "--frame-rate",    "--first-frame",
                          "--seed",     "--drop",          "--drop-fraction", "--duplicate",
                          "--reorder",  "--truncate",      "--decoys",        "--delay",
                          "--withhold", "--ack-status",    "--param-error",   "--quiet",
                          "--help",     "SIGINT"}) {
    // SIGINT is checked too, so the usage text must mention it alongside the options.
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
  }
}

}  // namespace
}  // namespace qmx::sim
