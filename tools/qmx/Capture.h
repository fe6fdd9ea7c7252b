#pragma once
// What an acquisition hands its record: the signals with their names and
// units, the metadata, the rows as they arrive, and at the end the loss
// summary. CSV and HDF5 records implement SampleSink.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmx::tool {

enum class SignalGroup { Ai, Ctr, Di };

struct Signal {
  SignalGroup Group = SignalGroup::Ai;
  int Channel = 0;
  std::string Name;  // the device's channel name, or "AI3", "CTR1", "DI1"
  std::string Unit;  // of the values as written; empty for normalised values and DI words
};

struct CaptureInfo {
  std::string Host, Model, Serial, Tag;
  std::string Format;  // norm, volts or eng
  double RequestedRate = 0;
  double Rate = 0;        // programmed
  std::string StartTime;  // ISO 8601, UTC, when the capture was armed
  std::int64_t SamplesRequested = 0;
  std::vector<Signal> Signals;  // A/D, then counters, then DI: the row order

  std::size_t Count(SignalGroup AGroup) const;
};

// Whether the record is whole, as far as IVornDriver shows it (see Acquire.h).
struct LossSummary {
  std::int64_t SamplesWritten = 0;
  std::int64_t SamplesDelivered = 0;  // by the driver in this capture, fills included
  std::int64_t SamplesReceived = 0;   // from the device in this capture
  std::int64_t SamplesFilled = 0;     // delivered but not received: lost frames, filled
  std::int64_t FramesLost = 0;        // SamplesFilled in frames of this scan, rounded up
  int SamplesPerFrame = 1;
  bool Overrun = false;           // the ring was lapped: stale samples were delivered
  std::uint16_t ThreadError = 0;  // another error word of the connection thread
  bool Interrupted = false;       // Ctrl-C
  bool Stalled = false;           // the device stopped sending

  bool Lost() const { return SamplesFilled > 0 || Overrun || ThreadError != 0 || Stalled; }
};

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Begin(const CaptureInfo& AInfo) = 0;
  // ARows rows from sample number AFirst: AValues holds ARows x (A/D + counter
  // signals) values, ADi ARows x DI signals words, both row by row.
  virtual void Rows(std::int64_t AFirst, std::size_t ARows, const double* AValues,
                    const std::uint32_t* ADi) = 0;
  // Completes the record; it is valid from here on (and, for HDF5, from every
  // flush before).
  virtual void End(const LossSummary& ALoss) = 0;
};

// The record for a path: HDF5 when it ends in .h5, CSV otherwise; "-" or
// empty is CSV on standard output. Throws std::runtime_error when the file
// cannot be created.
std::unique_ptr<SampleSink> MakeSink(const std::string& APath);

}  // namespace qmx::tool
