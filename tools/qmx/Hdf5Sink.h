#pragma once
// The HDF5 record: one group per unit, named by its serial number, holding the
// datasets "ai" and "ctr" (doubles) and "di" (32-bit words), two-dimensional,
// row i being sample i, each with the attributes "channels", "names", "units"
// and "description", and "filled", one byte per row: 1 where the driver filled
// the row in for a lost frame. The unit's metadata and its state (rows
// written, rows whose marks are final, losses, first frame, start and stop)
// are attributes of its group; the record's "units", "hosts_failed",
// "interrupted", "complete" and "finished" those of the root.
//
// Long runs: the datasets are chunked, byte-shuffled and deflated (level
// RecordOptions::Compress, 0 for none), and the file is written in
// single-writer/multiple-reader mode: every object and attribute is made
// before writing starts and updated in place, and each Flush leaves a file
// that readers open while it grows and that a crash leaves readable up to
// that flush. A write that fails (a full disk) leaves the file as of its last
// flush: nothing more is written to it, not even at exit.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/qmx/Capture.h"

namespace qmx::tool {

class Hdf5Record : public Record {
 public:
  explicit Hdf5Record(const RecordOptions& AOptions);  // throws when the file cannot be created
  ~Hdf5Record() override;
  void Begin(const std::vector<CaptureInfo>& AUnits,
             const std::vector<std::string>& AFailed) override;
  void Rows(std::size_t AUnit, std::int64_t AFirst, std::size_t ARows, const double* AValues,
            const std::uint32_t* ADi) override;
  void Filled(std::size_t AUnit, std::int64_t AFrom, std::int64_t ATo) override;
  void Update(std::size_t AUnit, const LossSummary& ALoss) override;
  void Flush() override;
  void End(const std::vector<LossSummary>& ALosses, bool AInterrupted,
           const std::string& ANext) override;

 private:
  struct Dataset {
    std::int64_t Id = -1;  // hid_t
    std::size_t Columns = 0;
    std::size_t Offset = 0;  // of its first column in a row
  };
  struct Unit {
    std::int64_t Group = -1;  // hid_t
    Dataset Ai, Ctr, Di, Filled;
    std::size_t NValues = 0;
    std::uint64_t Rows = 0;
    std::int64_t Requested = 0;
    std::int64_t FirstSample = 0;  // of the file's row 0
    LossSummary State;             // to be written at the next flush
    bool StateDirty = false;
  };
  void FlushRows();
  void WriteState(Unit& AUnit, const LossSummary& ALoss);
  void Close();
  [[noreturn]] void Fail(const char* AWhat);

  RecordOptions options_;
  std::int64_t file_ = -1;  // hid_t
  std::vector<Unit> units_;
  std::vector<std::uint8_t> marks_;  // zeros for new rows, ones for filled ones
  bool broken_ = false;
};

}  // namespace qmx::tool
