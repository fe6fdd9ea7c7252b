#pragma once
// What qmx knows of the driver beyond the names IVornDriver gives: the numbers
// its operations take and report (channel types, acquisition modes, the status
// of an unknown sample format, the connection thread's error words), and the
// frame geometry its AcqSetup programs, which no property reports.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace qmx::tool {

// InsertICM's ChanType.
enum class ChanType : std::uint16_t { Ai = 0, Ctr = 1, Di = 2 };

// AcqSetup's Mode: stop the scan, or scan the input channel memory as filled.
enum class AcqMode : std::uint16_t { Stop = 0, Icm = 3 };

// GetSamplesEx's Status for a SampleFormat it does not know (the samples come
// normalised all the same).
constexpr std::uint16_t kInvalidFormat = 151;

// The connection thread's error words, which GetSamples reports in Status and
// ErrorCodeToString has no text for.
constexpr std::uint16_t kThreadOverrun = 0x2102;
struct ThreadErrorWord {
  std::uint16_t Word;
  std::string_view Text;
};
constexpr ThreadErrorWord kThreadErrorWords[] = {
    {kThreadOverrun, "acquisition ring overrun: the reader fell a whole ring behind"},
    {0x7002, "socket error"},
    {0x7003, "socket bind error"},
    {0x7005, "socket connect error"},
    {0x7008, "socket receive error"},
    {0x700B, "socket closed"},
};

// Samples per frame of a scan of AEntries entries (A/D, counters and DI
// ports) at ARate Hz, as AcqSetup programs the device: about 50 ms of
// samples (ARate / 20, halves to even), at least one, and never more values
// than a frame carries. IVornDriver reports the scan's entries and rate
// (nAiSignals, nCtrSignals, nDiSignals, SampleFreq) but not this count, so
// the driver's rule is repeated here; a test holds it to what the driver
// sends the device.
constexpr int kMaxFrameValues = 360;
constexpr double kFramesPerSecond = 20.0;
inline int SamplesPerFrame(double ARate, int AEntries) {
  if (AEntries <= 0) return 1;
  const long long d = std::max(1LL, std::llrint(ARate / kFramesPerSecond));  // halves to even
  return static_cast<int>(std::min<long long>(kMaxFrameValues / AEntries, d));
}

}  // namespace qmx::tool
