#pragma once
// The CSV record, one file per unit: '#' lines with the metadata and what was
// asked (requested_samples), one header row with the columns' names and units
// ("AI 1 [V]"), then one row per sample with its sample number, and at the end
// '#' lines with the loss summary and whether the record is complete. Values
// are written in their shortest exact form, so a reader parses back the very
// doubles the driver delivered. With --mark-filled a last column "filled" is 1
// on the rows the driver filled in for lost frames; those rows are held until
// their marks are final.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/qmx/Capture.h"

namespace qmx::tool {

class CsvRecord : public Record {
 public:
  explicit CsvRecord(const RecordOptions& AOptions);
  ~CsvRecord() override;
  void Begin(const std::vector<CaptureInfo>& AUnits,
             const std::vector<std::string>& AFailed) override;
  void Rows(std::size_t AUnit, std::int64_t AFirst, std::size_t ARows, const double* AValues,
            const std::uint32_t* ADi) override;
  void Filled(std::size_t AUnit, std::int64_t AFrom, std::int64_t ATo) override;
  void Update(std::size_t AUnit, const LossSummary& ALoss) override;
  void Flush() override {}
  void End(const std::vector<LossSummary>& ALosses, bool AInterrupted,
           const std::string& ANext) override;

 private:
  struct Unit {
    std::FILE* File = nullptr;
    bool Owned = false;
    std::string Path;
    CaptureInfo Info;
    LossSummary Loss;
    std::size_t NValues = 0, NDi = 0;
    bool HeaderDone = false;
    std::string Buf;
    // Rows not yet written (--mark-filled): from row PendingFirst on.
    std::int64_t PendingFirst = 0;
    std::vector<double> PendingValues;
    std::vector<std::uint32_t> PendingDi;
    std::vector<std::pair<std::int64_t, std::int64_t>> FilledRanges;
  };
  void Header(Unit& AUnit);
  void Format(Unit& AUnit, std::int64_t AFirst, std::size_t ARows, const double* AValues,
              const std::uint32_t* ADi, bool AMarks);
  void Release(Unit& AUnit, std::int64_t AUpTo);
  void Write(Unit& AUnit);

  RecordOptions options_;
  std::vector<Unit> units_;
};

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& AText);

}  // namespace qmx::tool
