// qmx against the simulated device, run as a user runs it: the built program
// with the built server registered in a registry of this binary's own.

#include <gtest/gtest.h>
#include <hdf5.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/QmxSimulator.h"
#include "sim/SampleModel.h"
#include "tests/tools/QmxRun.h"

namespace qmx::tool::test {
namespace {

const std::string kQmx = QMX_TOOL_PATH;

// The server registered once for the whole binary, in a scratch registry.
class RegisteredServer : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QMX_REGISTRY", dir_.path().c_str(), 1);
    const Outcome r = RunQmx({QMX_REGSVR_PATH, "register", "--user", QMX_SERVER_PATH});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }

 private:
  ScratchDir dir_;
};
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new RegisteredServer);

// 7 signals: A/D 1, 3, 4, 5, both counters, the DI port.
const std::vector<std::string> kSevenSignals = {"--ai", "1,3-5", "--ctr", "1,2", "--di"};
constexpr unsigned kAiCodes[] = {0, 2, 3, 4};

// A device whose table offers a rate at which a million samples take seconds.
sim::SimConfig FastTable() {
  sim::SimConfig c;
  c.Frequencies = {1, 1000, 10000, 200000};
  return c;
}

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The row the device's waveform gives for absolute sample s, in volts and counts.
std::vector<double> ExpectedRow(std::uint64_t s) {
  std::vector<double> row;
  for (unsigned c : kAiCodes) row.push_back(double(sim::AdValue(c, s)) / 1966080000.0 * 10.0 + 0.0);
  for (unsigned j : {0u, 1u}) {
    row.push_back(double(sim::CounterValue(j, s)) / 2147483648.0 * 2147483648.0 + 0.0);
  }
  row.push_back(double(sim::DiWord(s, 2)));
  return row;
}

// Where the capture started on the device's count: counter 1 counts samples.
std::uint64_t FirstSample(double counter1) {
  return static_cast<std::uint64_t>(counter1);
}

struct Csv {
  std::vector<std::string> Meta;  // the '#' lines
  std::string Header;
  std::vector<std::vector<double>> Rows;  // sample number first
  bool EndsWithNewline = false;
};

Csv ParseCsv(const std::string& text) {
  Csv csv;
  csv.EndsWithNewline = !text.empty() && text.back() == '\n';
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line.starts_with("#")) {
      csv.Meta.emplace_back(line);
    } else if (csv.Header.empty()) {
      csv.Header = line;
    } else {
      std::vector<double> row;
      std::size_t at = 0;
      while (at <= line.size()) {
        std::size_t comma = line.find(',', at);
        if (comma == std::string_view::npos) comma = line.size();
        double v = 0;
        const auto [p, ec] = std::from_chars(line.data() + at, line.data() + comma, v);
        if (ec != std::errc() || p != line.data() + comma) v = -1e300;  // marks a bad field
        row.push_back(v);
        at = comma + 1;
      }
      csv.Rows.push_back(std::move(row));
    }
  }
  return csv;
}

// Every row holds its sample number and the waveform's values at the
// device's sample number; the first mismatch is reported.
void ExpectWaveform(const std::vector<std::vector<double>>& rows, std::size_t expectedRows) {
  ASSERT_EQ(rows.size(), expectedRows);
  ASSERT_EQ(rows[0].size(), 8u);
  const std::uint64_t s0 = FirstSample(rows[0][5]);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::vector<double> want = ExpectedRow(s0 + k);
    ASSERT_EQ(rows[k][0], double(k)) << "row " << k;
    // Every value exactly: the text round-trips the double.
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(rows[k][i + 1], want[i])
          << "row " << k << " column " << i + 1 << ": " << rows[k][i + 1] << " vs " << want[i];
    }
  }
}

class QmxTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device.Start()); }
  std::string Host() const { return device.AddressText(); }
  std::vector<std::string> Command(const std::string& cmd) const {
    return {kQmx, cmd, Host(), "--local", "127.0.0.1"};
  }

  sim::QmxSimulator device{FastTable()};
  ScratchDir dir;
};

TEST_F(QmxTool, AcquireWritesAMillionSamplesOfSevenSignalsToCsvExactly) {
  const std::string path = dir / "record.csv";
  const Outcome r = RunQmx(Args(
      Command("acquire"),
      Args(kSevenSignals, {"--rate", "200000", "--samples", "1000000", "-o", path, "--strict"})));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("nothing lost: the record is whole"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("frames lost and filled: 0 (0 samples"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("ETA"), std::string::npos) << "a progress bar into a file";

  const Csv csv = ParseCsv(ReadFile(path));
  EXPECT_EQ(csv.Header,
            "sample,AI 1 [V],AI 3 [V],AI 4 [V],AI 5 [V],Counter 1 [counts],Counter 2 [counts],DI1");
  const std::vector<std::string> meta = {"# rate_hz: 200000", "# requested_rate_hz: 200000",
                                         "# format: volts", "# samples: 1000000"};
  for (const std::string& m : meta) {
    EXPECT_NE(std::find(csv.Meta.begin(), csv.Meta.end(), m), csv.Meta.end()) << m;
  }
  EXPECT_TRUE(std::any_of(csv.Meta.begin(), csv.Meta.end(),
                          [](const std::string& m) { return m.starts_with("# start_time: 20"); }));
  ExpectWaveform(csv.Rows, 1'000'000);
}

// The HDF5 record of a dataset: its rows, read as doubles.
std::vector<std::vector<double>> ReadDataset(hid_t file, const char* name, std::size_t& columns) {
  const hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
  if (ds < 0) return {};
  const hid_t space = H5Dget_space(ds);
  hsize_t dims[2] = {0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  columns = dims[1];
  std::vector<double> flat(dims[0] * dims[1]);
  H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, flat.data());
  H5Sclose(space);
  H5Dclose(ds);
  std::vector<std::vector<double>> rows(dims[0]);
  for (std::size_t k = 0; k < dims[0]; ++k) {
    rows[k].assign(flat.begin() + std::ptrdiff_t(k * dims[1]),
                   flat.begin() + std::ptrdiff_t((k + 1) * dims[1]));
  }
  return rows;
}

double DoubleAttribute(hid_t on, const char* name) {
  double v = -1;
  const hid_t a = H5Aopen(on, name, H5P_DEFAULT);
  if (a < 0) return v;
  H5Aread(a, H5T_NATIVE_DOUBLE, &v);
  H5Aclose(a);
  return v;
}

std::vector<std::string> StringsAttribute(hid_t on, const char* name) {
  const hid_t a = H5Aopen(on, name, H5P_DEFAULT);
  if (a < 0) return {};
  const hid_t space = H5Aget_space(a);
  const auto n = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space));
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  std::vector<char*> p(n, nullptr);
  H5Aread(a, type, p.data());
  std::vector<std::string> out(p.begin(), p.end());
  H5Dvlen_reclaim(type, space, H5P_DEFAULT, p.data());
  H5Tclose(type);
  H5Sclose(space);
  H5Aclose(a);
  return out;
}

// The HDF5 record, put together as CSV rows: sample number, A/D, counters, DI.
std::vector<std::vector<double>> Hdf5Rows(hid_t file) {
  std::size_t nAi = 0, nCtr = 0, nDi = 0;
  const auto ai = ReadDataset(file, "ai", nAi);
  const auto ctr = ReadDataset(file, "ctr", nCtr);
  const auto di = ReadDataset(file, "di", nDi);
  std::vector<std::vector<double>> rows;
  if (ai.size() != ctr.size() || ai.size() != di.size()) return rows;
  for (std::size_t k = 0; k < ai.size(); ++k) {
    std::vector<double> row = {double(k)};
    row.insert(row.end(), ai[k].begin(), ai[k].end());
    row.insert(row.end(), ctr[k].begin(), ctr[k].end());
    row.insert(row.end(), di[k].begin(), di[k].end());
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST_F(QmxTool, AcquireWritesAMillionSamplesOfSevenSignalsToHdf5Exactly) {
  const std::string path = dir / "record.h5";
  const Outcome r = RunQmx(Args(
      Command("acquire"),
      Args(kSevenSignals, {"--rate", "200000", "--samples", "1000000", "-o", path, "--strict"})));
  ASSERT_EQ(r.Status, 0) << r.Err;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  EXPECT_EQ(DoubleAttribute(file, "rate_hz"), 200000.0);
  const hid_t ai = H5Dopen2(file, "ai", H5P_DEFAULT);
  EXPECT_EQ(StringsAttribute(ai, "names"),
            (std::vector<std::string>{"AI 1", "AI 3", "AI 4", "AI 5"}));
  EXPECT_EQ(StringsAttribute(ai, "units"), (std::vector<std::string>{"V", "V", "V", "V"}));
  H5Dclose(ai);
  const std::vector<std::string> start = StringsAttribute(file, "start_time");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_TRUE(start[0].starts_with("20") && start[0].ends_with("Z")) << start[0];
  ExpectWaveform(Hdf5Rows(file), 1'000'000);
  H5Fclose(file);
}

TEST_F(QmxTool, TheProgressBarShowsOnATerminalOnly) {
  const auto args = Args(Command("acquire"), {"--ai", "1", "--rate", "10000", "--samples", "5000",
                                              "-o", dir / "t.csv"});
  const Outcome tty = RunOnTerminal(args);
  ASSERT_EQ(tty.Status, 0) << tty.Out;
  EXPECT_NE(tty.Out.find("kS/s"), std::string::npos) << tty.Out;
  EXPECT_NE(tty.Out.find("ETA"), std::string::npos) << tty.Out;
  EXPECT_NE(tty.Out.find("5000/5000"), std::string::npos) << tty.Out;

  const Outcome piped = RunQmx(args);
  ASSERT_EQ(piped.Status, 0) << piped.Err;
  EXPECT_EQ(piped.Err.find("ETA"), std::string::npos) << piped.Err;
  EXPECT_EQ(piped.Err.find('\r'), std::string::npos) << piped.Err;
  EXPECT_NE(piped.Err.find("nothing lost"), std::string::npos) << piped.Err;
}

TEST_F(QmxTool, LostFramesAreCountedAndStrictFails) {
  const std::vector<std::uint32_t> lost = {5, 6, 20};
  device.Faults().DropFrames(lost);
  // 1000 Hz, 1 A/D channel: 50 samples per frame; 40 frames go out.
  const auto args = Args(Command("acquire"),
                         {"--ai", "1", "--rate", "1000", "--samples", "2000", "-o", dir / "l.csv"});
  const Outcome lax = RunQmx(args);
  EXPECT_EQ(lax.Status, 0) << lax.Err;
  EXPECT_NE(lax.Err.find("frames lost and filled: 3 (150 samples, 50 per frame)"),
            std::string::npos)
      << lax.Err;
  EXPECT_NE(lax.Err.find("SAMPLES WERE LOST"), std::string::npos) << lax.Err;
  EXPECT_EQ(ParseCsv(ReadFile(dir / "l.csv")).Rows.size(), 2000u);

  const Outcome strict = RunQmx(Args(args, {"--strict"}));
  EXPECT_EQ(strict.Status, 3) << strict.Err;
  EXPECT_NE(strict.Err.find("frames lost and filled: 3"), std::string::npos) << strict.Err;
}

// Ctrl-C in the middle of a long capture: the record keeps what came, whole.
class Interrupt : public QmxTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(Interrupt, CtrlCKeepsAValidRecord) {
  const std::string path = dir / (std::string("long") + GetParam());
  const pid_t pid =
      Spawn(Args(Command("acquire"),
                 Args(kSevenSignals, {"--rate", "10000", "--seconds", "600", "-o", path})),
            dir / "out", dir / "err");
  ASSERT_GT(pid, 0);
  // A second of samples, then Ctrl-C.
  ASSERT_TRUE(
      device.WaitUntil([&] { return device.Stats().FramesSent >= 200; }, std::chrono::seconds(60)));
  ::kill(pid, SIGINT);
  ASSERT_EQ(WaitStatus(pid), 130) << ReadFile(dir / "err");
  const std::string err = ReadFile(dir / "err");
  EXPECT_NE(err.find("(interrupted)"), std::string::npos) << err;

  std::vector<std::vector<double>> rows;
  if (std::string(GetParam()) == ".csv") {
    const Csv csv = ParseCsv(ReadFile(path));
    EXPECT_TRUE(csv.EndsWithNewline);
    rows = csv.Rows;
  } else {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0) << "the interrupted HDF5 file does not open";
    EXPECT_EQ(DoubleAttribute(file, "interrupted"), 1.0);
    EXPECT_EQ(DoubleAttribute(file, "complete"), 0.0);
    rows = Hdf5Rows(file);
    H5Fclose(file);
  }
  ASSERT_GE(rows.size(), 5000u);
  ExpectWaveform(rows, rows.size());
}

INSTANTIATE_TEST_SUITE_P(Records, Interrupt, ::testing::Values(".csv", ".h5"));

// A failure the driver reports is one line: the status code and its text.
TEST_F(QmxTool, ErrorsAreOneLineWithTheStatusCodeAndItsText) {
  device.Stop();  // nobody answers at that address now
  const Outcome r = RunQmx(Command("info"));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_TRUE(r.Err.starts_with("qmx: cannot connect to " + Host() + ": status 20")) << r.Err;
  EXPECT_TRUE(r.Err.ends_with(")\n")) << r.Err;
}

TEST_F(QmxTool, InfoShowsIdentityChannelsAndTheRateTableEnds) {
  const Outcome r = RunQmx(Args(Command("info"), {"--rates"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* want : {"QMX4800  serial 4800001  tag SIM", "16 channels", "±20 mA",
                           "1 .. 200000 Hz", "AI 16", "Counter 2", "AO 1", "DO bits",
                           // The device's bit texts, read at Connect.
                           "Digital in 1", "Low / High", "Digital out 1", "Off / On"}) {
    EXPECT_NE(r.Out.find(want), std::string::npos) << want << "\n" << r.Out;
  }
}

TEST_F(QmxTool, WriteSetsTheOutputsAndRefusesWhatTheDeviceCannotDo) {
  const std::size_t before = device.CountReceived(2);
  const Outcome r =
      RunQmx(Args(Command("write"), {"--do", "0x5", "--do-bit", "1=1", "--ao", "2.5V"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("DO port 1 = 0x5"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("AO 1 = 2.5 V"), std::string::npos) << r.Out;
  EXPECT_TRUE(device.WaitUntil([&] { return device.CountReceived(2) >= before + 3; },
                               std::chrono::seconds(10)));

  const std::size_t after = device.CountReceived(2);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--ao", "10.5V"},
                                              {"--ao", "-21mA"},
                                              {"--do-bit", "2=1"},
                                              {"--ao", "1.5"}}) {
    const Outcome refused = RunQmx(Args(Command("write"), bad));
    EXPECT_EQ(refused.Status, 1) << bad[1];
    EXPECT_EQ(std::count(refused.Err.begin(), refused.Err.end(), '\n'), 1) << refused.Err;
  }
  EXPECT_EQ(device.CountReceived(2), after) << "a refused write sent something";
}

TEST_F(QmxTool, MonitorPrintsTheNewestValuesLineByLineIntoAPipe) {
  const Outcome r = RunQmx(Args(Command("monitor"), {"--ai", "2", "--ctr", "1", "--di", "--count",
                                                     "3", "--interval", "0.1"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 4) << r.Out;
  EXPECT_TRUE(r.Out.starts_with("# 1000 Hz:  AI 2 [V]  Counter 1 [counts]  DI1\n")) << r.Out;
  EXPECT_EQ(r.Out.find('\r'), std::string::npos);
}

TEST(QmxHelp, EveryCommandHasHelp) {
  for (const char* cmd : {"info", "acquire", "monitor", "write", "sim"}) {
    const Outcome r = RunQmx({kQmx, cmd, "--help"});
    EXPECT_EQ(r.Status, 0) << cmd;
    EXPECT_NE(r.Out.find("Usage: qmx " + std::string(cmd)), std::string::npos) << r.Out;
  }
  const Outcome sim = RunQmx({kQmx, "sim", "--help"});
  EXPECT_NE(sim.Out.find("--drop-fraction"), std::string::npos);
  const Outcome top = RunQmx({kQmx, "--help"});
  EXPECT_EQ(top.Status, 0);
  const Outcome wrong =
      RunQmx({kQmx, "acquire", "127.0.0.1", "--ai", "17", "--rate", "1", "--samples", "1"});
  EXPECT_EQ(wrong.Status, 2);
  EXPECT_NE(wrong.Err.find("outside 1..16"), std::string::npos) << wrong.Err;
}

}  // namespace
}  // namespace qmx::tool::test
