// qmx: the QMX4800 from the command line, as an ordinary client of
// IVornDriver through the automation runtime. See qmx --help and the README.
//
// Each subcommand has a setup function that adds it, binds its options to a
// request of its own (held by its callback) and runs that request from the
// callback, which CLI11 calls once the whole line is parsed and checked. A
// value is read from its text once, by the reader its option is bound with.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/SimRun.h"
#include "tools/qmx/Acquire.h"
#include "tools/qmx/Commands.h"

namespace {

using namespace qmx::tool;

constexpr int kUsageError = 2;

// Options that are wrong only together: one line and exit status 2 (CLI11's
// own errors add a line that points to --help).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Binds an option to ATarget through AReader, as the option's conversion (the
// callback CLI11 runs with the option's text): the reader fills the value
// from the text, once, or says why it refuses it, which goes out as CLI11's
// validation error after the option's name.
template <class T, class TReader>
CLI::Option* Bind(CLI::App* ACmd, const std::string& ANames, T& ATarget, const std::string& AHelp,
                  TReader AReader) {
  auto name = std::make_shared<std::string>();
  CLI::Option* option = ACmd->add_option(
      ANames,
      [&ATarget, AReader, name](const CLI::results_t& AText) {
        const std::string why = AReader(AText.empty() ? std::string() : AText.back(), ATarget);
        if (!why.empty()) throw CLI::ValidationError(*name, why);
        return true;
      },
      AHelp);
  *name = option->get_name();
  return option;
}

// Readers. A number's reason says what is wanted and what was given, instead
// of the option library's range check, which writes its limits out in full
// (the largest double in 309 digits).
auto Real(std::string AWhat, bool (*AAccepts)(double)) {
  return [AWhat = std::move(AWhat), AAccepts](const std::string& AText, double& AOut) {
    const auto v = ParseReal(AText);
    if (!v || !AAccepts(*v)) return AWhat + " (not " + AText + ")";
    AOut = *v;
    return std::string();
  };
}

auto Whole(std::string AWhat, long long ALo, long long AHi) {
  return [AWhat = std::move(AWhat), ALo, AHi](const std::string& AText, std::int64_t& AOut) {
    const auto v = ParseWhole(AText);
    if (!v || *v < ALo || *v > AHi) return AWhat + " (not " + AText + ")";
    AOut = *v;
    return std::string();
  };
}

auto Channels(int ALo, int AHi) {
  return [ALo, AHi](const std::string& AText, std::vector<int>& AOut) {
    ChannelList list = ParseChannelList(AText, ALo, AHi);
    AOut = std::move(list.Channels);
    return list.Error;
  };
}

// A value of Arguments.h's kinds; AWhy leads the text when it is refused.
template <class T>
auto Parsed(std::optional<T> (*AParse)(std::string_view), std::string AWhy) {
  return [AParse, AWhy = std::move(AWhy)](const std::string& AText, std::optional<T>& AOut) {
    AOut = AParse(AText);
    return AOut ? std::string() : AWhy + AText;
  };
}

std::string ReadSplit(const std::string& AText, SplitLimit& AOut) {
  return ParseSplit(AText, AOut) ? "" : "not a time (s, min, h) or a size (kB, MB, GB): " + AText;
}

// "{norm,volts,eng}"
std::string FormatChoices() {
  std::string choices;
  for (const NamedFormat& f : kFormatNames)
    choices += (choices.empty() ? "{" : ",") + std::string(f.Name);
  return choices + "}";
}

std::string ReadFormat(const std::string& AText, Format& AOut) {
  for (const NamedFormat& f : kFormatNames) {
    if (AText == f.Name) {
      AOut = f.Value;
      return {};
    }
  }
  return AText + " not in " + FormatChoices();
}

bool Positive(double v) {
  return v > 0;
}

// A default as help shows it.
std::string Shown(double AValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", AValue);
  return text;
}

// The scan options of acquire and monitor, bound to AScan; the rate option,
// whose requirement or default is the subcommand's.
CLI::Option* AddScanOptions(CLI::App* ACmd, ScanRequest& AScan, const std::string& ARateHelp) {
  CLI::Option_group* scan =
      ACmd->add_option_group("Scan", "the signals, their values and the rate");
  Bind(scan, "--ai", AScan.Ai, "A/D channels to scan, 1..16: a list such as 1,3-5", Channels(1, 16))
      ->type_name("TEXT:LIST");
  Bind(scan, "--ctr", AScan.Ctr, "counters to scan, 1..2: 1, 2 or 1,2", Channels(1, 2))
      ->type_name("TEXT:LIST");
  scan->add_flag("--di", AScan.Di, "scan the DI port (its word in a column of its own)");
  Bind(scan, "--format", AScan.SampleFormat,
       "values as norm (normalised, -1..+1), volts (A/D in V, counters in counts) or eng "
       "(engineering units through the channels' limits)",
       ReadFormat)
      ->type_name("TEXT:" + FormatChoices())
      ->default_str(FormatName(AScan.SampleFormat));
  return Bind(scan, "--rate", AScan.Rate, ARateHelp, Real("a positive frequency in Hz", Positive))
      ->type_name("FLOAT");
}

void RequireSignals(const ScanRequest& AScan) {
  if (AScan.Ai.empty() && AScan.Ctr.empty() && !AScan.Di) {
    throw UsageError("nothing to scan: give --ai, --ctr or --di");
  }
}

struct Device {
  std::string Host, Local;
};

void AddLocalOption(CLI::App* ACmd, std::string& ALocal) {
  ACmd->add_option("--local", ALocal,
                   "this computer's address to use [the address of its host name]");
}

void AddDeviceOptions(CLI::App* ACmd, Device& ADevice) {
  ACmd->add_option("HOST", ADevice.Host, "the device's IP address")->required();
  AddLocalOption(ACmd, ADevice.Local);
}

// A device that does not answer keeps Connect busy for seconds: a person
// watching is told what is going on, and the line is taken back afterwards.
void ConnectSaying(DriverClient& ADriver, const Device& ADevice) {
  if (::isatty(STDERR_FILENO) != 1) return ADriver.Connect(ADevice.Host, ADevice.Local);
  std::fprintf(stderr, "connecting to %s ...", ADevice.Host.c_str());
  std::fflush(stderr);
  struct TakeLineBack {
    ~TakeLineBack() {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    }
  } back;
  ADriver.Connect(ADevice.Host, ADevice.Local);
}

// Runs AWork with a driver connected to the device; its exit status.
template <class TWork>
int WithDevice(const Device& ADevice, TWork AWork) {
  DriverClient driver;
  ConnectSaying(driver, ADevice);
  return AWork(driver);
}

void SetupInfo(CLI::App& AApp, int& AStatus) {
  struct Options {
    Device Unit;
    InfoRequest Request;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd =
      AApp.add_subcommand("info", "identity, capabilities, channel names, units and limits");
  AddDeviceOptions(cmd, o->Unit);
  cmd->add_flag("--rates", o->Request.ProbeRates,
                "also program a short scan twice to find the ends of the device's rate table");
  cmd->callback([o, &AStatus] {
    AStatus = WithDevice(o->Unit,
                         [&](const DriverClient& d) { return Info(d, o->Unit.Host, o->Request); });
  });
}

void SetupAcquire(CLI::App& AApp, int& AStatus) {
  struct Options {
    AcquireRequest Request;
    CLI::Option_group* Length = nullptr;
    CLI::Option* Split = nullptr;
  };
  auto o = std::make_shared<Options>();
  AcquireRequest& r = o->Request;
  CLI::App* cmd =
      AApp.add_subcommand("acquire", "capture samples of one or several units to CSV or HDF5");
  cmd->add_option("HOST", r.Hosts, "the devices' IP addresses: the same scan on each")->required();
  AddLocalOption(cmd, r.Local);
  AddScanOptions(cmd, r.Scan, "sample rate in Hz; the nearest of the device's table is used")
      ->required();

  o->Length = cmd->add_option_group("Length", "how much to capture: one of the two");
  auto* samples = Bind(o->Length, "--samples", r.Samples, "samples to capture",
                       Whole("a whole number of samples, 1 to 2147483647", 1,
                             std::numeric_limits<std::int32_t>::max()))
                      ->type_name("INT");
  auto* seconds = Bind(o->Length, "--seconds", r.Seconds, "seconds to capture",
                       Real("a positive number of seconds", Positive))
                      ->type_name("FLOAT");
  samples->excludes(seconds);

  cmd->add_option("-o,--output", r.Output.Path,
                  "the record: FILE.h5 for HDF5 (one group per unit), any other name for CSV "
                  "(several units: {serial} in the name, a file each) [CSV on standard output]");
  cmd->add_option("--compress", r.Output.Compress,
                  "HDF5 deflate level, 0 (none) to 9, after a byte shuffle")
      ->capture_default_str()
      ->check(CLI::Range(0, 9));
  cmd->add_flag("--mark-filled", r.Output.MarkFilled,
                "CSV: a last column \"filled\", 1 on rows filled in for lost frames");
  o->Split = Bind(cmd, "--split", r.Split,
                  "go on in numbered files (run_0001.h5, ...) after a time (90s, 10min, 2h) or a "
                  "size (500MB, 1GB); sample numbers carry on",
                  ReadSplit)
                 ->type_name("TEXT:TIME|SIZE");
  cmd->add_flag("--strict", r.Strict, "exit with 3 when samples were lost or a unit failed");

  cmd->callback([o, &AStatus] {
    const AcquireRequest& request = o->Request;
    if (o->Length->count_all() == 0) throw UsageError("give --samples or --seconds");
    RequireSignals(request.Scan);
    const std::string& path = request.Output.Path;
    if (o->Split->count() > 0 && (path.empty() || path == "-")) {
      throw UsageError("--split needs a file: -o NAME.h5 or -o NAME.csv");
    }
    if (request.Hosts.size() > 1 && !IsHdf5Path(path) &&
        path.find("{serial}") == std::string::npos) {
      throw UsageError(
          "several units need a CSV file each: put {serial} in the name (-o run-{serial}.csv) "
          "or record to one HDF5 file (-o run.h5)");
    }
    AStatus = Acquire(request);
  });
}

void SetupMonitor(CLI::App& AApp, int& AStatus) {
  struct Options {
    Device Unit;
    MonitorRequest Request;
  };
  auto o = std::make_shared<Options>();
  MonitorRequest& r = o->Request;
  CLI::App* cmd =
      AApp.add_subcommand("monitor", "the newest values, refreshed in place until Ctrl-C");
  AddDeviceOptions(cmd, o->Unit);
  AddScanOptions(cmd, r.Scan, "sample rate in Hz")->default_str(Shown(r.Scan.Rate));
  Bind(cmd, "--interval", r.Interval, "seconds between refreshes",
       Real("seconds between refreshes, 0.02 to 3600",
            [](double v) { return v >= 0.02 && v <= 3600.0; }))
      ->type_name("FLOAT")
      ->default_str(Shown(r.Interval));
  Bind(cmd, "--count", r.Count, "refreshes before it ends [until Ctrl-C]",
       Whole("a whole number of refreshes, 0 or more", 0, std::numeric_limits<std::int64_t>::max()))
      ->type_name("INT");
  cmd->callback([o, &AStatus] {
    RequireSignals(o->Request.Scan);
    AStatus = WithDevice(o->Unit, [&](const DriverClient& d) { return Monitor(d, o->Request); });
  });
}

void SetupWrite(CLI::App& AApp, int& AStatus) {
  struct Options {
    Device Unit;
    WriteRequest Request;
    CLI::Option_group* Outputs = nullptr;
  };
  auto o = std::make_shared<Options>();
  WriteRequest& r = o->Request;
  CLI::App* cmd = AApp.add_subcommand("write", "set the digital or the analog output");
  AddDeviceOptions(cmd, o->Unit);
  o->Outputs = cmd->add_option_group("Outputs", "what to write: one or more of these");
  Bind(o->Outputs, "--do", r.Do, "the DO port's value (decimal or 0x hex)",
       Parsed(ParseWord, "not a 32-bit value: "))
      ->type_name("TEXT:VALUE");
  Bind(o->Outputs, "--do-bit", r.Bit, "one DO bit: B=0 or B=1",
       Parsed(ParseDoBit, "not B=0 or B=1: "))
      ->type_name("TEXT:B=0|1");
  Bind(o->Outputs, "--ao", r.Ao,
       "the analog output: VALUE normalised (-1..+1), VALUEV volts, VALUEmA milliamperes (the "
       "current output) or VALUEeng in the output's units",
       Parsed(ParseAoValue, "not a value with V, mA or eng: "))
      ->type_name("TEXT:VALUE[V|mA|eng]");
  cmd->callback([o, &AStatus] {
    if (o->Outputs->count_all() == 0) {
      throw UsageError("nothing to write: give --do, --do-bit or --ao");
    }
    AStatus = WithDevice(o->Unit, [&](const DriverClient& d) { return Write(d, o->Request); });
  });
}

void SetupSim(CLI::App& AApp, int& AStatus) {
  auto o = std::make_shared<qmx::sim::SimOptions>();
  CLI::App* cmd = AApp.add_subcommand("sim", "run a simulated QMX4800 on a loopback address");
  qmx::sim::AddSimOptions(*cmd, *o);
  cmd->callback([o, &AStatus] { AStatus = qmx::sim::RunSimulator(*o, "qmx sim"); });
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

  int status = 0;
  SetupInfo(app, status);
  SetupAcquire(app, status);
  SetupMonitor(app, status);
  SetupWrite(app, status);
  SetupSim(app, status);

  // The subcommand runs inside parse, from its callback.
  try {
    app.parse(argc, argv);
    return status;
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsageError;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "qmx: %s\n", e.what());
    return kUsageError;
  } catch (const std::exception& e) {
    // QmxError, EOleException and the rest: one line, a failure.
    std::fprintf(stderr, "qmx: %s\n", e.what());
    return 1;
  }
}
