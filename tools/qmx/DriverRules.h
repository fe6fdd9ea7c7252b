#pragma once
// The frame geometry AcqSetup programs, which no property of the driver
// reports. The numbers qmx passes and tests (channel types, acquisition modes,
// sample formats, status codes, the connection thread's error words) are the
// type library's enumerations, from the generated VornQMX4800.h.

#include <algorithm>
#include <cmath>

namespace qmx::tool {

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
