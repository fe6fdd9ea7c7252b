#pragma once
// What an acquisition hands its record: for every unit the signals with their
// names and units and the metadata, the rows as they arrive, the rows the
// driver filled in for lost frames, the unit's state as it goes, and at the
// end its loss summary. CSV records (one file per unit) and HDF5 records (one
// file, one group per unit) implement Record.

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
  double Rate = 0;  // programmed
  std::int64_t SamplesRequested = 0;
  int SamplesPerFrame = 1;
  // The sample number of this file's first row: 0, or where the previous
  // file of a split record ended.
  std::int64_t FirstSample = 0;
  int Part = 0;                 // 1, 2, ... in a split record; 0 when not split
  std::vector<Signal> Signals;  // A/D, then counters, then DI: the row order

  std::size_t Count(SignalGroup AGroup) const;
};

// Whether a unit's record is whole, as far as IVornDriver shows it (see
// Acquire.h), and where it stands: updated while the record is written.
struct LossSummary {
  std::int64_t SamplesWritten = 0;    // rows in the record
  std::int64_t SamplesDelivered = 0;  // by the driver in this capture, fills included
  std::int64_t SamplesReceived = 0;   // from the device in this capture
  std::int64_t SamplesFilled = 0;     // delivered but not received: lost frames, filled
  std::int64_t FramesLost = 0;        // SamplesFilled in frames of this scan, rounded up
  std::int64_t RowsMarked = 0;        // rows whose filled marks are final
  std::int64_t RowsFilled = 0;        // rows marked filled among those written
  int SamplesPerFrame = 1;
  bool Overrun = false;           // the ring was lapped: stale samples were delivered
  std::uint16_t ThreadError = 0;  // another error word of the connection thread
  bool Interrupted = false;       // the record ended early: Ctrl-C, the unit lost, a write failed
  bool Stalled = false;           // the device stopped sending
  // The unit's first recorded frame: its 64-bit frame number (the device's
  // counter, extended) and the host's UTC clock when it came; -1 and empty
  // until the first frame is known.
  std::int64_t FirstFrame = -1;
  std::string StartTime;
  std::string StopTime, StopReason;  // when and why the unit stopped early; empty otherwise

  bool Lost() const { return SamplesFilled > 0 || Overrun || ThreadError != 0 || Stalled; }
  bool Complete(std::int64_t ARequested) const { return SamplesWritten >= ARequested; }
};

class Record {
 public:
  virtual ~Record() = default;
  // Every unit's description, before the first row; AFailed lists the hosts
  // that could not be recorded at all ("HOST: reason").
  virtual void Begin(const std::vector<CaptureInfo>& AUnits,
                     const std::vector<std::string>& AFailed) = 0;
  // ARows rows of unit AUnit from its row AFirst: AValues holds ARows x (A/D
  // + counter signals) values, ADi ARows x DI signals words, both row by row.
  virtual void Rows(std::size_t AUnit, std::int64_t AFirst, std::size_t ARows,
                    const double* AValues, const std::uint32_t* ADi) = 0;
  // The rows [AFrom, ATo) of a unit (sample numbers) were filled in for lost
  // frames. Only rows already handed to Rows are named.
  virtual void Filled(std::size_t AUnit, std::int64_t AFrom, std::int64_t ATo) = 0;
  // The unit's state: rows below ALoss.RowsMarked have their final marks.
  virtual void Update(std::size_t AUnit, const LossSummary& ALoss) = 0;
  // Makes what was written durable: readers (and a file left by a crash) see
  // every row and every unit's state handed over before. Called about twice a
  // second.
  virtual void Flush() = 0;
  // Completes the record with every unit's summary; it is valid from here on
  // (and, for HDF5, from every flush before). ANext names the file the
  // record goes on in (a split record), empty for its last one.
  virtual void End(const std::vector<LossSummary>& ALosses, bool AInterrupted,
                   const std::string& ANext = {}) = 0;
};

struct RecordOptions {
  std::string Path;         // "-" or empty: CSV on standard output
  int Compress = 1;         // HDF5 deflate level, 0 for none
  bool MarkFilled = false;  // CSV: a column marking filled rows
};

// Whether APath names HDF5 (it ends in .h5).
bool IsHdf5Path(const std::string& APath);

// The file of part APart of a split record: run.h5 -> run_0001.h5,
// run-{serial}.csv -> run-{serial}_0001.csv.
std::string PartPath(const std::string& APath, int APart);

// "--split" values: "10min", "90s", "2h" -> seconds; "1GB", "500MB", "64kB"
// -> bytes (powers of 1000). False when the text is neither.
struct SplitLimit {
  double Seconds = 0;
  std::int64_t Bytes = 0;
};
bool ParseSplit(const std::string& AText, SplitLimit& AOut);

// The CSV file of a unit: APath with "{serial}" replaced by its serial number.
std::string UnitPath(const std::string& APath, const std::string& ASerial);

// Refuses, with the reason, a destination that cannot be written: a missing
// folder, one without write permission, an existing file that cannot be
// replaced, a single CSV name for several hosts. Empty when it can be written.
std::string CheckDestination(const std::string& APath, std::size_t AHosts);

// The record for a path: HDF5 when it ends in .h5, CSV otherwise. Throws
// std::runtime_error when a file cannot be created.
std::unique_ptr<Record> MakeRecord(const RecordOptions& AOptions);

}  // namespace qmx::tool
