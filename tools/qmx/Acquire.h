#pragma once
// qmx acquire and the scan programming it shares with qmx monitor.
//
// How losses are known. IVornDriver has no operation that reads the receive
// side's continuity counters, but GetSamples tells enough to account for every
// sample: nSamples counts the samples received from the device in this
// capture, iLast the samples delivered since it started, and the driver
// delivers a sample for every position of the capture, filling those of lost
// frames. So once the capture has ended and the ring is drained, delivered
// minus received is exactly the number of samples that never came from the
// device (lost or truncated frames, and late frames, whose place was filled
// before they came). An overrun shows in Status (0x2102). Late frames as a
// count of their own are not visible through the interface; they are among
// the frames lost and filled.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qmx/Capture.h"
#include "tools/qmx/DriverClient.h"

namespace qmx::tool {

// The sample formats by the names qmx gives them.
enum class Format : std::int16_t {
  Norm = sfNormalised,
  Volts = sfVoltsOrCounts,
  Eng = sfEngineering,
};
struct NamedFormat {
  Format Value;
  const char* Name;
};
inline constexpr NamedFormat kFormatNames[] = {
    {Format::Norm, "norm"}, {Format::Volts, "volts"}, {Format::Eng, "eng"}};
const char* FormatName(Format AFormat);

struct ScanRequest {
  std::vector<int> Ai, Ctr;
  bool Di = false;
  double Rate = 1000;
  Format SampleFormat = Format::Volts;
};

// Fills the input channel memory (A/D, counters, DI port 1, in that order, so
// the signal map and the rows agree) and returns the signals with their
// names and the units of the format.
std::vector<Signal> ProgramChannels(const DriverClient& ADriver, const ScanRequest& AScan);

struct AcquireRequest {
  ScanRequest Scan;
  std::int64_t Samples = 0;  // when 0, Seconds at the programmed rate
  double Seconds = 0;
  std::vector<std::string> Hosts;
  std::string Local;     // this computer's address; blank: the host name's
  RecordOptions Output;  // path "-" or empty for CSV on standard output
  // Above 0: the record goes on in numbered files (PartPath) after this
  // long or this many bytes, sample numbers carrying on.
  SplitLimit Split;
  bool Strict = false;
  bool ForceProgress = false;
};

// Connects to every host, programs the same scan on each, starts their
// captures back to back and records them all until each has its samples, or
// stopped; throws QmxError, EOleException or std::runtime_error (a single
// host that cannot be recorded, a record that cannot be written). A unit that
// cannot be connected or programmed, or that stops sending, is named on
// standard error and the others go on. Prints the summary of every unit on
// standard error and returns the exit status: 0; 1 when no unit recorded its
// samples; 3 when samples were lost or a unit failed, and Strict; 130 after
// Ctrl-C.
int Acquire(const AcquireRequest& ARequest);

// The summary's lines for standard error; ALabel ("4800001 at 127.0.0.5")
// leads each line when several units are recorded.
std::string SummaryText(const LossSummary& ALoss, std::int64_t ARequested, double ASeconds,
                        const std::string& ALabel = {});

}  // namespace qmx::tool
