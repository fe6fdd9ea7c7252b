// qmx against the simulated device, run as a user runs it: the built program
// with the built server registered in a registry of this binary's own.

#include <gtest/gtest.h>
#include <hdf5.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <charconv>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UdpSocket.h"
#include "sim/QmxSimulator.h"
#include "sim/SampleModel.h"
#include "tests/tools/QmxRun.h"
#include "tools/qmx/DriverClient.h"

namespace qmx::tool::test {
namespace {

const std::string kQmx = QMX_TOOL_PATH;

// The server registered once for the whole binary, in a scratch registry.
class RegisteredServer : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QMX_REGISTRY", dir_.path().c_str(), 1);
    // The tests look at files that may not open yet; HDF5 need not print why.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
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
// Rows marked in `skip` (filled ones) are left out.
void ExpectWaveform(const std::vector<std::vector<double>>& rows, std::size_t expectedRows,
                    const std::vector<std::uint8_t>& skip = {}) {
  ASSERT_EQ(rows.size(), expectedRows);
  ASSERT_EQ(rows[0].size(), 8u);
  const std::uint64_t s0 = FirstSample(rows[0][5]);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k < skip.size() && skip[k] != 0) continue;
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
  const std::vector<std::string> meta = {"# rate_hz: 200000",
                                         "# requested_rate_hz: 200000",
                                         "# format: volts",
                                         "# requested_samples: 1000000",
                                         "# rows_written: 1000000",
                                         "# samples_filled: 0",
                                         "# record: complete, nothing lost"};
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

// A fixed-size text attribute (a unit's times and stop reason).
std::string TextAttribute(hid_t on, const char* name) {
  const hid_t a = H5Aopen(on, name, H5P_DEFAULT);
  if (a < 0) return "?";
  const hid_t type = H5Aget_type(a);
  std::string text(H5Tget_size(type), '\0');
  H5Aread(a, type, text.data());
  H5Tclose(type);
  H5Aclose(a);
  return text.substr(0, text.find('\0'));
}

// The HDF5 record of a unit, put together as CSV rows: sample number, A/D,
// counters, DI; at most `limit` rows.
std::vector<std::vector<double>> Hdf5Rows(hid_t group, std::size_t limit = SIZE_MAX) {
  std::size_t nAi = 0, nCtr = 0, nDi = 0;
  const auto ai = ReadDataset(group, "ai", nAi);
  const auto ctr = ReadDataset(group, "ctr", nCtr);
  const auto di = ReadDataset(group, "di", nDi);
  std::vector<std::vector<double>> rows;
  // A file left by a failed write may hold more rows in one dataset than in another.
  const std::size_t n = std::min({ai.size(), ctr.size(), di.size(), limit});
  for (std::size_t k = 0; k < n; ++k) {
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
  EXPECT_EQ(StringsAttribute(file, "units"), std::vector<std::string>{"4800001"});
  EXPECT_EQ(DoubleAttribute(file, "complete"), 1.0);
  EXPECT_EQ(DoubleAttribute(file, "finished"), 1.0);
  const hid_t unit = H5Gopen2(file, "4800001", H5P_DEFAULT);
  ASSERT_GE(unit, 0);
  EXPECT_EQ(DoubleAttribute(unit, "rate_hz"), 200000.0);
  for (const char* zero : {"rows_filled", "samples_filled", "interrupted", "overrun"}) {
    EXPECT_EQ(DoubleAttribute(unit, zero), 0.0) << zero;
  }
  for (const char* all : {"rows_written", "rows_marked", "samples_requested"}) {
    EXPECT_EQ(DoubleAttribute(unit, all), 1e6) << all;
  }
  const hid_t ai = H5Dopen2(unit, "ai", H5P_DEFAULT);
  EXPECT_EQ(StringsAttribute(ai, "names"),
            (std::vector<std::string>{"AI 1", "AI 3", "AI 4", "AI 5"}));
  EXPECT_EQ(StringsAttribute(ai, "units"), (std::vector<std::string>{"V", "V", "V", "V"}));
  // Shuffled and deflated by default.
  const hid_t props = H5Dget_create_plist(ai);
  EXPECT_EQ(H5Pget_nfilters(props), 2);
  H5Pclose(props);
  H5Dclose(ai);
  const std::string start = TextAttribute(unit, "start_time");
  EXPECT_TRUE(start.starts_with("20") && start.ends_with("Z")) << start;
  const auto rows = Hdf5Rows(unit);
  ExpectWaveform(rows, 1'000'000);
  // The first frame's number tells the device's first sample: counter 1 counts samples.
  EXPECT_EQ(DoubleAttribute(unit, "first_frame") * 51, rows[0][5]);
  H5Gclose(unit);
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
    // What was asked stays in the header; the trailer says what came of it.
    EXPECT_NE(std::find(csv.Meta.begin(), csv.Meta.end(), "# requested_samples: 6000000"),
              csv.Meta.end());
    EXPECT_NE(std::find(csv.Meta.begin(), csv.Meta.end(),
                        "# rows_written: " + std::to_string(rows.size())),
              csv.Meta.end());
    EXPECT_EQ(csv.Meta.back(), "# record: incomplete, interrupted, nothing lost");
  } else {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0) << "the interrupted HDF5 file does not open";
    EXPECT_EQ(DoubleAttribute(file, "interrupted"), 1.0);
    EXPECT_EQ(DoubleAttribute(file, "complete"), 0.0);
    const hid_t unit = H5Gopen2(file, "4800001", H5P_DEFAULT);
    EXPECT_EQ(DoubleAttribute(unit, "interrupted"), 1.0);
    EXPECT_EQ(DoubleAttribute(unit, "complete"), 0.0);
    rows = Hdf5Rows(unit);
    EXPECT_EQ(DoubleAttribute(unit, "rows_written"), double(rows.size()));
    H5Gclose(unit);
    H5Fclose(file);
  }
  ASSERT_GE(rows.size(), 5000u);
  ExpectWaveform(rows, rows.size());
}

INSTANTIATE_TEST_SUITE_P(Records, Interrupt, ::testing::Values(".csv", ".h5"));

// A unit's filled marks ("filled", one byte per row), its first N rows at most.
std::vector<std::uint8_t> Marks(hid_t group, std::size_t limit = SIZE_MAX) {
  const hid_t ds = H5Dopen2(group, "filled", H5P_DEFAULT);
  if (ds < 0) return {};
  const hid_t space = H5Dget_space(ds);
  hsize_t n = 0;
  H5Sget_simple_extent_dims(space, &n, nullptr);
  std::vector<std::uint8_t> marks(n);
  H5Dread(ds, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, marks.data());
  H5Sclose(space);
  H5Dclose(ds);
  if (marks.size() > limit) marks.resize(limit);
  return marks;
}

// Opens a record the way a reader does while it is written or after its
// writer died: single-writer/multiple-reader mode.
hid_t OpenLive(const std::string& path) {
  return H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT);
}

// Rows up to the last flush, as a reader finds them: every one of them
// follows the waveform and the first frame's number gives the first sample.
void ExpectFlushedRows(hid_t unit, std::size_t atLeast) {
  const double written = DoubleAttribute(unit, "rows_written");
  ASSERT_GE(written, double(atLeast));
  const auto rows = Hdf5Rows(unit, std::size_t(written));
  ExpectWaveform(rows, std::size_t(written));
  EXPECT_EQ(DoubleAttribute(unit, "first_frame") * DoubleAttribute(unit, "samples_per_frame"),
            rows[0][5]);
  EXPECT_EQ(DoubleAttribute(unit, "interrupted"), 0.0) << "as last flushed, nothing ended yet";
}

TEST_F(QmxTool, AKilledWriterLeavesAFileThatOpensWithEveryFlushedRow) {
  const std::string path = dir / "killed.h5";
  const pid_t pid =
      Spawn(Args(Command("acquire"),
                 Args(kSevenSignals, {"--rate", "10000", "--seconds", "600", "-o", path})),
            dir / "out", dir / "err");
  ASSERT_GT(pid, 0);
  // Read while it is written: the rows grow, as a reader sees them.
  double seen = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const hid_t f = OpenLive(path);
        if (f < 0) return false;
        const hid_t unit = H5Gopen2(f, "4800001", H5P_DEFAULT);
        if (unit >= 0) {
          seen = DoubleAttribute(unit, "rows_written");
          H5Gclose(unit);
        }
        H5Fclose(f);
        return seen >= 15000;
      },
      std::chrono::seconds(60)))
      << ReadFile(dir / "err");
  ::kill(pid, SIGKILL);
  ASSERT_EQ(WaitStatus(pid), 128 + SIGKILL);

  // A plain open refuses a file its writer left open; a reader's open works.
  EXPECT_LT(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), 0);
  const hid_t file = OpenLive(path);
  ASSERT_GE(file, 0);
  EXPECT_EQ(DoubleAttribute(file, "finished"), 0.0);
  const hid_t unit = H5Gopen2(file, "4800001", H5P_DEFAULT);
  ExpectFlushedRows(unit, std::size_t(seen));
  H5Gclose(unit);
  H5Fclose(file);
}

// A disk that fills mid-record (a file-size limit here): one line, status 1,
// and the record holds every row up to its last flush.
class FullDisk : public QmxTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullDisk, OneLineStatusOneAndTheFlushedRowsStay) {
  const std::string path = dir / (std::string("full") + GetParam());
  // Uncompressed, so that 3 MB fill in seconds at a rate any build keeps up with.
  const auto args = Args(
      Command("acquire"),
      Args(kSevenSignals, {"--rate", "10000", "--seconds", "600", "-o", path, "--compress", "0"}));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{3'000'000, 3'000'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ASSERT_EQ(WaitStatus(pid), 1);
  const std::string err = ReadFile(dir / "err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.starts_with("qmx: cannot write " + path + ": File too large")) << err;

  if (std::string(GetParam()) == ".csv") {
    Csv csv = ParseCsv(ReadFile(path));
    if (!csv.EndsWithNewline) csv.Rows.pop_back();  // the row the limit cut
    ASSERT_GE(csv.Rows.size(), 1000u);
    ExpectWaveform(csv.Rows, csv.Rows.size());
  } else {
    const hid_t file = OpenLive(path);
    ASSERT_GE(file, 0);
    const hid_t unit = H5Gopen2(file, "4800001", H5P_DEFAULT);
    ExpectFlushedRows(unit, 1000);
    H5Gclose(unit);
    H5Fclose(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, FullDisk, ::testing::Values(".csv", ".h5"));

TEST_F(QmxTool, BadDestinationsAreRefusedBeforeAnythingIsSent) {
  const std::string file = dir / "plain";
  std::ofstream(file) << "x";
  const struct {
    std::vector<std::string> Hosts;
    std::string Output;
    int Status;
    std::string Says;
  } cases[] = {
      {{Host()}, dir / "missing/run.h5", 1, "no folder"},
      {{Host()}, file + "/run.csv", 1, "no folder"},
      {{Host()}, dir.path().string(), 1, "it is a folder"},
      {{Host(), "127.0.0.1"}, dir / "run.csv", 2, "put {serial} in the name"},
      {{Host(), "127.0.0.1"}, "-", 2, "put {serial} in the name"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {kQmx, "acquire"};
    args.insert(args.end(), c.Hosts.begin(), c.Hosts.end());
    const Outcome r = RunQmx(Args(args, {"--local", "127.0.0.1", "--ai", "1", "--rate", "1000",
                                         "--samples", "10", "-o", c.Output}));
    EXPECT_EQ(r.Status, c.Status) << c.Output << ": " << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
  }
  EXPECT_TRUE(device.Received().empty()) << "a refused record sent something";
}

// The rows the driver filled for lost frames: the frames of `lost` that came
// after the capture's first frame, as rows of a record of `rows` rows.
std::vector<std::uint8_t> ExpectedMarks(const std::vector<std::uint32_t>& lost, double first,
                                        std::size_t perFrame, std::size_t rows) {
  std::vector<std::uint8_t> marks(rows, 0);
  for (std::uint32_t f : lost) {
    if (f <= first) continue;
    const std::size_t from = (f - std::size_t(first)) * perFrame;
    for (std::size_t r = from; r < std::min(rows, from + perFrame); ++r) marks[r] = 1;
  }
  return marks;
}

// Every filled row is marked; a mark on a received row may only come from a
// read that found several frames after a gap at once, so every run of marked
// rows holds filled ones.
void ExpectMarksCover(const std::vector<std::uint8_t>& marks,
                      const std::vector<std::uint8_t>& want) {
  ASSERT_EQ(marks.size(), want.size());
  for (std::size_t r = 0; r < want.size();) {
    if (want[r] != 0) {
      ASSERT_EQ(marks[r], 1) << "filled row " << r << " is not marked";
    }
    if (marks[r] == 0) {
      ++r;
      continue;
    }
    const std::size_t from = r;
    bool filled = false;
    for (; r < marks.size() && marks[r] != 0; ++r) filled = filled || want[r] != 0;
    EXPECT_TRUE(filled) << "rows " << from << " to " << r << " are marked, none was filled";
  }
}

TEST_F(QmxTool, CsvMarksFilledRowsAndEndsWithTheSummary) {
  const std::vector<std::uint32_t> lost = {5, 6, 20};
  device.Faults().DropFrames(lost);
  const std::string path = dir / "marked.csv";
  const Outcome r =
      RunQmx(Args(Command("acquire"), {"--ai", "1", "--ctr", "1", "--rate", "1000", "--samples",
                                       "2000", "-o", path, "--mark-filled"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  const Csv csv = ParseCsv(ReadFile(path));
  EXPECT_EQ(csv.Header, "sample,AI 1 [V],Counter 1 [counts],filled");
  ASSERT_EQ(csv.Rows.size(), 2000u);
  // 2 signals at 1000 Hz: 50 samples per frame; counter 1 counts samples.
  const double first = csv.Rows[0][2] / 50;
  std::vector<std::uint8_t> marks;
  for (const auto& row : csv.Rows) marks.push_back(std::uint8_t(row[3]));
  ExpectMarksCover(marks, ExpectedMarks(lost, first, 50, 2000));
  for (const std::string& line :
       {std::string("# rows_written: 2000"), std::string("# samples_filled: 150"),
        std::string("# frames_lost: 3"), "# first_frame: " + std::to_string(int(first)),
        std::string("# record: complete, samples lost (filled rows are interpolated)")}) {
    EXPECT_NE(std::find(csv.Meta.begin(), csv.Meta.end(), line), csv.Meta.end()) << line;
  }
}

// Several units, one record: one is left out (nobody answers), one loses
// frames, one vanishes mid-record; the others go on to the end.
TEST_F(QmxTool, SeveralUnitsRecordTogetherAndOneLostUnitStopsOnlyItself) {
  std::vector<std::unique_ptr<sim::QmxSimulator>> units;
  for (std::uint32_t serial : {4800101u, 4800102u, 4800103u}) {
    sim::SimConfig c = FastTable();
    c.Serial = serial;
    units.push_back(std::make_unique<sim::QmxSimulator>(c));
    ASSERT_TRUE(units.back()->Start());
  }
  const std::string nobody = Host();
  device.Stop();

  const std::string path = dir / "units.h5";
  std::vector<std::string> args = {kQmx,
                                   "acquire",
                                   units[0]->AddressText(),
                                   nobody,
                                   units[1]->AddressText(),
                                   units[2]->AddressText()};
  // 7 signals at 10 kHz: 51 samples per frame, 196 frames a second.
  const pid_t pid =
      Spawn(Args(args, Args(kSevenSignals, {"--local", "127.0.0.1", "--rate", "10000", "--samples",
                                            "60000", "-o", path, "--strict"})),
            dir / "out", dir / "err");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(units[2]->WaitUntil([&] { return units[2]->Stats().FramesSent >= 300; },
                                  std::chrono::seconds(60)));
  units[2]->SetGone(true);
  // The captures run by now (each unit's 1177 frames take 6 s): frames ahead are lost.
  const auto sent = std::uint32_t(units[1]->Stats().FramesSent);
  const std::vector<std::uint32_t> lost = {sent + 100, sent + 101, sent + 102, sent + 300};
  units[1]->Faults().DropFrames(lost);
  ASSERT_EQ(WaitStatus(pid), 3) << ReadFile(dir / "err");
  const std::string err = ReadFile(dir / "err");
  EXPECT_NE(err.find("qmx: unit at " + nobody + " is left out: cannot connect"), std::string::npos)
      << err;
  EXPECT_NE(err.find("qmx: unit 4800103 at " + units[2]->AddressText() + " stopped at 20"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("qmx: 4800102 at " + units[1]->AddressText() +
                     ": frames lost and filled: 4 (204 samples, 51 per frame)"),
            std::string::npos)
      << err;

  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  EXPECT_EQ(StringsAttribute(file, "units"),
            (std::vector<std::string>{"4800101", "4800102", "4800103"}));
  const auto failed = StringsAttribute(file, "hosts_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with(nobody + ": cannot connect")) << failed[0];
  EXPECT_EQ(DoubleAttribute(file, "interrupted"), 1.0);
  EXPECT_EQ(DoubleAttribute(file, "complete"), 0.0);

  std::vector<std::string> starts;
  for (const char* serial : {"4800101", "4800102", "4800103"}) {
    const hid_t unit = H5Gopen2(file, serial, H5P_DEFAULT);
    ASSERT_GE(unit, 0) << serial;
    starts.push_back(TextAttribute(unit, "start_time"));
    const auto rows = Hdf5Rows(unit);
    const auto marks = Marks(unit);
    ASSERT_EQ(marks.size(), rows.size());
    EXPECT_EQ(DoubleAttribute(unit, "rows_written"), double(rows.size()));
    EXPECT_EQ(DoubleAttribute(unit, "rows_marked"), double(rows.size()));
    const double first = DoubleAttribute(unit, "first_frame");
    EXPECT_EQ(first * 51, rows[0][5]) << serial;
    if (std::string(serial) == "4800103") {
      EXPECT_EQ(DoubleAttribute(unit, "interrupted"), 1.0);
      EXPECT_EQ(DoubleAttribute(unit, "complete"), 0.0);
      EXPECT_EQ(DoubleAttribute(unit, "stalled"), 1.0);
      EXPECT_TRUE(TextAttribute(unit, "stop_time").starts_with("20"));
      EXPECT_EQ(TextAttribute(unit, "stop_reason"),
                "the device stopped sending (no frame for 3 s)");
      EXPECT_GE(rows.size(), 200u * 51);
      EXPECT_LT(rows.size(), 60000u);
      ExpectWaveform(rows, rows.size());
    } else {
      EXPECT_EQ(DoubleAttribute(unit, "complete"), 1.0) << serial;
      EXPECT_EQ(DoubleAttribute(unit, "interrupted"), 0.0) << serial;
      ASSERT_EQ(rows.size(), 60000u);
      const auto want = std::string(serial) == "4800102"
                            ? ExpectedMarks(lost, first, 51, rows.size())
                            : std::vector<std::uint8_t>(rows.size(), 0);
      ExpectMarksCover(marks, want);
      EXPECT_EQ(DoubleAttribute(unit, "rows_filled"),
                double(std::count(marks.begin(), marks.end(), 1)));
      // Rows the device sent follow the waveform; filled ones are interpolated.
      ExpectWaveform(rows, rows.size(), marks);
    }
    H5Gclose(unit);
  }
  H5Fclose(file);
  for (const std::string& s : starts) EXPECT_TRUE(s.starts_with("20") && s.ends_with("Z")) << s;
}

// --split: the record goes on in numbered files, sample numbers carrying on,
// no row lost or repeated at the seams.
class Split : public QmxTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(Split, TheRecordGoesOnInNumberedFilesWithoutALostOrRepeatedRow) {
  const bool hdf5 = std::string(GetParam()) == ".h5";
  const std::string path = dir / (std::string("run") + GetParam());
  // 7 signals at 10 kHz for 4 s: a file a second, or one per 300 kB of CSV.
  const Outcome r = RunQmx(
      Args(Command("acquire"), Args(kSevenSignals, {"--rate", "10000", "--samples", "40000", "-o",
                                                    path, "--split", hdf5 ? "1s" : "300kB"})));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto partName = [&](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "run_%04d%s", n, GetParam());
    return std::string(name);
  };
  std::vector<std::vector<double>> rows;
  int parts = 0;
  for (int n = 1; std::filesystem::exists(dir / partName(n)); ++n) {
    const std::string part = dir / partName(n);
    parts = n;
    if (!hdf5) {
      const Csv csv = ParseCsv(ReadFile(part));
      // Sample numbers carry on from file to file.
      ASSERT_FALSE(csv.Rows.empty()) << part;
      EXPECT_EQ(csv.Rows[0][0], double(rows.size())) << part;
      rows.insert(rows.end(), csv.Rows.begin(), csv.Rows.end());
      continue;
    }
    const hid_t file = H5Fopen(part.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0) << part;
    EXPECT_EQ(DoubleAttribute(file, "part"), double(n));
    const hid_t unit = H5Gopen2(file, "4800001", H5P_DEFAULT);
    EXPECT_EQ(DoubleAttribute(unit, "first_sample"), double(rows.size())) << part;
    auto partRows = Hdf5Rows(unit);
    for (auto& row : partRows) row[0] += double(rows.size());
    rows.insert(rows.end(), partRows.begin(), partRows.end());
    EXPECT_EQ(DoubleAttribute(unit, "rows_written"), double(rows.size())) << part;
    const std::string next = TextAttribute(file, "continued_in");
    EXPECT_TRUE(next.empty() || next == partName(n + 1)) << next;
    EXPECT_EQ(DoubleAttribute(file, "complete"), next.empty() ? 1.0 : 0.0);
    H5Gclose(unit);
    H5Fclose(file);
  }
  EXPECT_GE(parts, 3);
  ExpectWaveform(rows, 40000);
}

INSTANTIATE_TEST_SUITE_P(Records, Split, ::testing::Values(".h5", ".csv"));

// A failure the driver reports is one line: the status code and its text.
TEST_F(QmxTool, ErrorsAreOneLineWithTheStatusCodeAndItsText) {
  device.Stop();  // nobody answers at that address now
  const Outcome r = RunQmx(Command("info"));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_TRUE(r.Err.starts_with("qmx: cannot connect to " + Host() + ": status 20")) << r.Err;
  EXPECT_TRUE(r.Err.ends_with(")\n")) << r.Err;
}

// The connection thread's error words are no status codes: their texts are
// the help texts of the type library's ieThreadError, everything else is the
// driver's ErrorCodeToString.
TEST(QmxStatusText, ThreadErrorWordsReadTheTypeLibraryAndStatusCodesTheDriver) {
  const DriverClient d;
  EXPECT_EQ(d.StatusText(teRingOverrun), "The acquisition buffer overran: samples were lost");
  EXPECT_EQ(d.StatusText(teRecvClosed), "Reading the command link returned no data");
  for (const int code : {static_cast<int>(ecNoResponse), static_cast<int>(ecInvSFormat), 0x7001}) {
    EXPECT_EQ(d.StatusText(code), d.Get(&IVornDriver::ErrorCodeToString, code)) << code;
  }
}

TEST_F(QmxTool, InfoShowsIdentityChannelsAndTheRateTableEnds) {
  const Outcome r = RunQmx(Args(Command("info"), {"--rates"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* want :
       {"QMX4800  serial 4800001  tag SIM", "16 channels", "±20 mA", "1 .. 200000 Hz", "AI 16",
        "Counter 2", "AO 1", "DO bits", "(this computer 127.0.0.1)\n",
        // The device's bit texts, read at Connect.
        "Digital in 1", "Low / High", "Digital out 1", "Off / On"}) {
    EXPECT_NE(r.Out.find(want), std::string::npos) << want << "\n" << r.Out;
  }
}

// Without --local the driver binds to the first address of the host name:
// info names that address. On a terminal, the wait for the device is said.
TEST_F(QmxTool, InfoNamesTheAddressTheDriverChoseAndATerminalHearsOfTheConnect) {
  const auto chosen = LocalHostAddress();
  if (!chosen || !IsLoopback(*chosen)) {
    GTEST_SKIP() << "the host name's address is not a loopback address: nothing is sent there";
  }
  const Outcome r = RunOnTerminal({kQmx, "info", Host()});
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_NE(r.Out.find("(this computer " + chosen->ToString() + ", the address of its host name)"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("connecting to " + Host() + " ...\r\033[K"), std::string::npos) << r.Out;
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

// IVornDriver does not report samples per frame: qmx derives them from the
// scan the driver reports. The record must say what the driver programmed
// the device with (nBurstFrame of the acquisition setup, offset 14), also
// where a frame's 360 values or the one-sample floor set the count.
TEST_F(QmxTool, TheRecordsSamplesPerFrameAreThoseTheDevicesSetupCarries) {
  const struct {
    std::vector<std::string> Scan;
    int Expected;
  } cases[] = {
      {{"--ai", "1", "--rate", "1000"}, 50},
      {{"--ctr", "1,2", "--rate", "10000"}, 180},
      {Args(kSevenSignals, {"--rate", "200000"}), 51},
      {{"--ai", "1-16", "--ctr", "1,2", "--di", "--rate", "10000"}, 18},
      {{"--di", "--rate", "1"}, 1},
  };
  for (const auto& c : cases) {
    device.ClearReceived();
    const std::string path = dir / "frames.csv";
    const Outcome r =
        RunQmx(Args(Command("acquire"), Args(c.Scan, {"--samples", "1", "-o", path})));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto setups = device.Received(0x1000);
    ASSERT_FALSE(setups.empty());
    const std::vector<std::uint8_t>& setup = setups.back().Bytes;
    ASSERT_GE(setup.size(), 16u);
    const int burst = setup[14] | setup[15] << 8;
    EXPECT_EQ(burst, c.Expected) << c.Scan.back();
    const Csv csv = ParseCsv(ReadFile(path));
    const std::string line = "# samples_per_frame: " + std::to_string(burst);
    EXPECT_NE(std::find(csv.Meta.begin(), csv.Meta.end(), line), csv.Meta.end())
        << c.Scan.back() << ": " << ReadFile(path);
  }
}

// A wrong number is refused before anything is sent, in one line that says
// what the option wants and what it got.
TEST(QmxArguments, NumericOptionsSayWhatIsWanted) {
  const std::string acquire[] = {kQmx, "acquire", "127.0.0.1", "--ai", "1"};
  const std::string monitor[] = {kQmx, "monitor", "127.0.0.1", "--ai", "1"};
  const struct {
    const std::string* Command;
    std::vector<std::string> Options;
    std::string Says;
  } cases[] = {
      {acquire, {"--rate", "-5", "--samples", "10"}, "--rate: a positive frequency in Hz (not -5)"},
      {acquire,
       {"--rate", "abc", "--samples", "10"},
       "--rate: a positive frequency in Hz (not abc)"},
      {acquire,
       {"--rate", "nan", "--samples", "10"},
       "--rate: a positive frequency in Hz (not nan)"},
      {acquire,
       {"--rate", "1", "--samples", "0"},
       "--samples: a whole number of samples, 1 to 2147483647 (not 0)"},
      {acquire,
       {"--rate", "1", "--samples", "1e3"},
       "--samples: a whole number of samples, 1 to 2147483647 (not 1e3)"},
      {acquire,
       {"--rate", "1", "--seconds", "0"},
       "--seconds: a positive number of seconds (not 0)"},
      {monitor, {"--rate", "0"}, "--rate: a positive frequency in Hz (not 0)"},
      {monitor,
       {"--interval", "0.01"},
       "--interval: seconds between refreshes, 0.02 to 3600 (not 0.01)"},
      {monitor, {"--count", "-1"}, "--count: a whole number of refreshes, 0 or more (not -1)"},
  };
  for (const auto& c : cases) {
    const Outcome r = RunQmx(Args({c.Command, c.Command + 5}, c.Options));
    EXPECT_EQ(r.Status, 2) << c.Says;
    EXPECT_TRUE(r.Err.starts_with("qmx: " + c.Says + "\n")) << r.Err;
    EXPECT_LT(r.Err.size(), 200u) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

// Options that belong to another subcommand, values given twice, and
// requests wrong only as a whole are refused before anything is sent: CLI11's
// own errors with a pointer to --help, qmx's in one line, all with status 2.
TEST(QmxArguments, EachSubcommandTakesItsOwnOptionsAndSaysWhatIsMissing) {
  const std::string host = "127.0.0.1";
  const std::string help = "\nRun with --help for more information.\n";
  const struct {
    std::vector<std::string> Args;
    std::string Says;
  } cases[] = {
      {{"write", host, "--ao", "1V", "--ai", "1"},
       "The following arguments were not expected: 1 --ai" + help},
      {{"info", host, "--rate", "5"}, "The following arguments were not expected: 5 --rate" + help},
      {{"monitor", host, "--ai", "1", "--samples", "3"},
       "The following arguments were not expected: 3 --samples" + help},
      {{"acquire", host, "--ai", "1", "--rate", "1", "--samples", "3", "--interval", "1"},
       "The following argument was not expected: --interval" + help},
      {{"write", host, "--do", "1", "--do", "2"}, "--do: At Most 1 required but received 2" + help},
      {{"acquire", host, "--ai", "1", "--rate", "1", "--samples", "1", "--seconds", "2"},
       "--samples excludes --seconds" + help},
      {{"acquire", host, "--ai", "1", "--format", "x", "--rate", "1", "--samples", "1"},
       "--format: x not in {norm,volts,eng}" + help},
      {{"acquire", host, "--ai", "1", "--rate", "1", "--samples", "1", "--split", "10x"},
       "--split: not a time (s, min, h) or a size (kB, MB, GB): 10x" + help},
      {{"write", host, "--do-bit", "1=2"}, "--do-bit: not B=0 or B=1: 1=2" + help},
      {{"acquire", host, "--ai", "1", "--rate", "1"}, "give --samples or --seconds\n"},
      {{"acquire", host, "--rate", "1", "--samples", "3"},
       "nothing to scan: give --ai, --ctr or --di\n"},
      {{"monitor", host, "--format", "eng"}, "nothing to scan: give --ai, --ctr or --di\n"},
      {{"write", host}, "nothing to write: give --do, --do-bit or --ao\n"},
      {{"acquire", host, "--ai", "1", "--rate", "1", "--samples", "3", "--split", "10s"},
       "--split needs a file: -o NAME.h5 or -o NAME.csv\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = RunQmx(Args({kQmx}, c.Args));
    EXPECT_EQ(r.Status, 2) << c.Says;
    EXPECT_EQ(r.Err, "qmx: " + c.Says);
    EXPECT_EQ(r.Out, "");
  }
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
