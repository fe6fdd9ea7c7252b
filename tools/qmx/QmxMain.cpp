// qmx: the QMX4800 from the command line, as an ordinary client of
// IVornDriver through the automation runtime. See qmx --help and the README.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/SimRun.h"
#include "tools/qmx/Acquire.h"
#include "tools/qmx/Commands.h"

namespace {

using namespace qmx::tool;

constexpr int kUsageError = 2;

// Channel lists are checked by our own parser; CLI11 carries its reason.
CLI::Validator ChannelListCheck(int lo, int hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) { return ParseChannelList(text, lo, hi).Error; }, "LIST");
}

// A numeric option's check that says what is wanted and what was given,
// instead of the option library's range check, which writes its limits out
// in full (the largest double in 309 digits).
CLI::Validator Wants(const std::string& AWhat, const std::function<bool(double)>& AAccepts) {
  return CLI::Validator(
      [AWhat, AAccepts](std::string& text) -> std::string {
        const auto v = ParseReal(text);
        return v && AAccepts(*v) ? "" : AWhat + " (not " + text + ")";
      },
      "");
}

CLI::Validator WantsWhole(const std::string& AWhat, long long ALo, long long AHi) {
  return CLI::Validator(
      [AWhat, ALo, AHi](std::string& text) -> std::string {
        const auto v = ParseWhole(text);
        return v && *v >= ALo && *v <= AHi ? "" : AWhat + " (not " + text + ")";
      },
      "");
}

const CLI::Validator kFrequency =
    Wants("a positive frequency in Hz", [](double v) { return v > 0; });

void AddScanOptions(CLI::App* cmd, std::string& ai, std::string& ctr, bool& di, double& rate,
                    std::string& format) {
  cmd->add_option("--ai", ai, "A/D channels to scan, 1..16: a list such as 1,3-5")
      ->check(ChannelListCheck(1, 16));
  cmd->add_option("--ctr", ctr, "counters to scan, 1..2: 1, 2 or 1,2")
      ->check(ChannelListCheck(1, 2));
  cmd->add_flag("--di", di, "scan the DI port (its word in a column of its own)");
  cmd->add_option("--format", format,
                  "values as norm (normalised, -1..+1), volts (A/D in V, counters in counts) or "
                  "eng (engineering units through the channels' limits)")
      ->check(CLI::IsMember({"norm", "volts", "eng"}))
      ->capture_default_str();
  (void)rate;
}

// A device that does not answer keeps Connect busy for seconds: a person
// watching is told what is going on, and the line is taken back afterwards.
void ConnectSaying(DriverClient& ADriver, const std::string& AHost, const std::string& ALocal) {
  if (::isatty(STDERR_FILENO) != 1) return ADriver.Connect(AHost, ALocal);
  std::fprintf(stderr, "connecting to %s ...", AHost.c_str());
  std::fflush(stderr);
  struct TakeLineBack {
    ~TakeLineBack() {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    }
  } back;
  ADriver.Connect(AHost, ALocal);
}

ScanRequest MakeScan(const std::string& ai, const std::string& ctr, bool di, double rate,
                     const std::string& format) {
  ScanRequest scan;
  if (!ai.empty()) scan.Ai = ParseChannelList(ai, 1, 16).Channels;
  if (!ctr.empty()) scan.Ctr = ParseChannelList(ctr, 1, 2).Channels;
  scan.Di = di;
  scan.Rate = rate;
  scan.SampleFormat = format == "norm"  ? Format::Norm
                      : format == "eng" ? Format::Eng
                                        : Format::Volts;
  if (scan.Ai.empty() && scan.Ctr.empty() && !scan.Di) {
    throw CLI::ValidationError("nothing to scan: give --ai, --ctr or --di");
  }
  return scan;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit must arrive as a write error the record reports, not
  // as a signal that kills the program mid-write.
  ::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{
      "qmx: the QMX4800 data acquisition unit from the command line. Data goes to standard "
      "output or a file, progress and messages to standard error; the exit status is 0 only on "
      "success."};
  app.name("qmx");
  // Set before the subcommands are added: they copy it.
  app.failure_message([](const CLI::App* a, const CLI::Error& e) {
    return "qmx: " + CLI::FailureMessage::simple(a, e);
  });
  app.require_subcommand(1);
  app.footer(
      "Errors are one line with the driver's status code and its text. Exit status: 0 success, "
      "1 failure, 2 wrong arguments, 3 samples lost or a unit failed with --strict, 130 "
      "interrupted by Ctrl-C.");

  std::string host, local;
  auto addHost = [&](CLI::App* cmd) {
    cmd->add_option("HOST", host, "the device's IP address")->required();
    cmd->add_option("--local", local,
                    "this computer's address to use [the address of its host name]");
  };

  CLI::App* info =
      app.add_subcommand("info", "identity, capabilities, channel names, units and limits");
  addHost(info);
  InfoRequest infoRequest;
  info->add_flag("--rates", infoRequest.ProbeRates,
                 "also program a short scan twice to find the ends of the device's rate table");

  CLI::App* acquire =
      app.add_subcommand("acquire", "capture samples of one or several units to CSV or HDF5");
  std::vector<std::string> hosts;
  acquire->add_option("HOST", hosts, "the devices' IP addresses: the same scan on each")
      ->required();
  acquire->add_option("--local", local,
                      "this computer's address to use [the address of its host name]");
  std::string ai, ctr, format = "volts", output;
  bool di = false;
  double rate = 0;
  AcquireRequest acq;
  AddScanOptions(acquire, ai, ctr, di, rate, format);
  acquire
      ->add_option("--rate", rate, "sample rate in Hz; the nearest of the device's table is used")
      ->required()
      ->check(kFrequency);
  auto* samples =
      acquire->add_option("--samples", acq.Samples, "samples to capture")
          ->check(WantsWhole("a whole number of samples, 1 to 2147483647", 1, 2147483647));
  auto* seconds =
      acquire->add_option("--seconds", acq.Seconds, "seconds to capture")
          ->check(Wants("a positive number of seconds", [](double v) { return v > 0; }));
  samples->excludes(seconds);
  acquire->add_option(
      "-o,--output", output,
      "the record: FILE.h5 for HDF5 (one group per unit), any other name for CSV "
      "(several units: {serial} in the name, a file each) [CSV on standard output]");
  acquire
      ->add_option("--compress", acq.Output.Compress,
                   "HDF5 deflate level, 0 (none) to 9, after a byte shuffle")
      ->capture_default_str()
      ->check(CLI::Range(0, 9));
  acquire->add_flag("--mark-filled", acq.Output.MarkFilled,
                    "CSV: a last column \"filled\", 1 on rows filled in for lost frames");
  std::string split;
  acquire
      ->add_option("--split", split,
                   "go on in numbered files (run_0001.h5, ...) after a time (90s, 10min, 2h) or a "
                   "size (500MB, 1GB); sample numbers carry on")
      ->check(CLI::Validator(
          [](std::string& t) {
            SplitLimit l;
            return ParseSplit(t, l) ? "" : "not a time (s, min, h) or a size (kB, MB, GB): " + t;
          },
          "TIME|SIZE"));
  acquire->add_flag("--strict", acq.Strict, "exit with 3 when samples were lost or a unit failed");

  CLI::App* monitor =
      app.add_subcommand("monitor", "the newest values, refreshed in place until Ctrl-C");
  addHost(monitor);
  MonitorRequest mon;
  double monRate = 1000;
  AddScanOptions(monitor, ai, ctr, di, monRate, format);
  monitor->add_option("--rate", monRate, "sample rate in Hz")
      ->capture_default_str()
      ->check(kFrequency);
  monitor->add_option("--interval", mon.Interval, "seconds between refreshes")
      ->capture_default_str()
      ->check(Wants("seconds between refreshes, 0.02 to 3600",
                    [](double v) { return v >= 0.02 && v <= 3600.0; }));
  monitor->add_option("--count", mon.Count, "refreshes before it ends [until Ctrl-C]")
      ->check(WantsWhole("a whole number of refreshes, 0 or more", 0,
                         std::numeric_limits<std::int64_t>::max()));

  CLI::App* write = app.add_subcommand("write", "set the digital or the analog output");
  addHost(write);
  std::string doText, bitText, aoText;
  write->add_option("--do", doText, "the DO port's value (decimal or 0x hex)")
      ->check(CLI::Validator(
          [](std::string& t) { return ParseWord(t) ? "" : "not a 32-bit value: " + t; }, "VALUE"));
  write->add_option("--do-bit", bitText, "one DO bit: B=0 or B=1")
      ->check(CLI::Validator(
          [](std::string& t) { return ParseDoBit(t) ? "" : "not B=0 or B=1: " + t; }, "B=0|1"));
  write
      ->add_option("--ao", aoText,
                   "the analog output: VALUE normalised (-1..+1), VALUEV volts, VALUEmA "
                   "milliamperes (the current output) or VALUEeng in the output's units")
      ->check(CLI::Validator(
          [](std::string& t) {
            return ParseAoValue(t) ? "" : "not a value with V, mA or eng: " + t;
          },
          "VALUE[V|mA|eng]"));

  CLI::App* sim = app.add_subcommand("sim", "run a simulated QMX4800 on a loopback address");
  qmx::sim::SimOptions simOptions;
  qmx::sim::AddSimOptions(*sim, simOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kUsageError;
  }

  try {
    if (sim->parsed()) return qmx::sim::RunSimulator(simOptions, "qmx sim");
    if (write->parsed() && doText.empty() && bitText.empty() && aoText.empty()) {
      throw CLI::ValidationError("nothing to write: give --do, --do-bit or --ao");
    }
    ScanRequest scan;
    if (acquire->parsed()) {
      if (samples->count() == 0 && seconds->count() == 0) {
        throw CLI::ValidationError("give --samples or --seconds");
      }
      scan = MakeScan(ai, ctr, di, rate, format);
      if (!split.empty()) {
        if (output.empty() || output == "-") {
          throw CLI::ValidationError("--split needs a file: -o NAME.h5 or -o NAME.csv");
        }
        ParseSplit(split, acq.Split);
      }
      if (hosts.size() > 1 && !IsHdf5Path(output) && output.find("{serial}") == std::string::npos) {
        throw CLI::ValidationError(
            "several units need a CSV file each: put {serial} in the name (-o run-{serial}.csv) "
            "or record to one HDF5 file (-o run.h5)");
      }
    } else if (monitor->parsed()) {
      scan = MakeScan(ai, ctr, di, monRate, format);
    }

    if (acquire->parsed()) {
      acq.Scan = scan;
      acq.Hosts = hosts;
      acq.Local = local;
      acq.Output.Path = output;
      return Acquire(acq);
    }
    DriverClient driver;
    ConnectSaying(driver, host, local);
    if (info->parsed()) return Info(driver, host, infoRequest);
    if (monitor->parsed()) {
      mon.Scan = scan;
      return Monitor(driver, mon);
    }
    WriteRequest w;
    if (!doText.empty()) w.Do = ParseWord(doText);
    if (!bitText.empty()) w.Bit = ParseDoBit(bitText);
    if (!aoText.empty()) w.Ao = ParseAoValue(aoText);
    return Write(driver, w);
  } catch (const CLI::ValidationError& e) {
    std::fprintf(stderr, "qmx: %s\n", e.what());
    return kUsageError;
  } catch (const QmxError& e) {
    std::fprintf(stderr, "qmx: %s\n", e.what());
    return 1;
  } catch (const EOleException& e) {
    std::fprintf(stderr, "qmx: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qmx: %s\n", e.what());
    return 1;
  }
}
