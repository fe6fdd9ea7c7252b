#pragma once
// The CSV record: '#' lines with the metadata, one header row with the
// columns' names and units ("AI 1 [V]"), then one row per sample with its
// sample number. Values are written in their shortest exact form, so a
// reader parses back the very doubles the driver delivered.

#include <cstdio>
#include <string>

#include "tools/qmx/Capture.h"

namespace qmx::tool {

class CsvSink : public SampleSink {
 public:
  // AFile is written, not closed, when AOwned is false (standard output).
  CsvSink(std::FILE* AFile, bool AOwned);
  ~CsvSink() override;
  void Begin(const CaptureInfo& AInfo) override;
  void Rows(std::int64_t AFirst, std::size_t ARows, const double* AValues,
            const std::uint32_t* ADi) override;
  void End(const LossSummary& ALoss) override;

 private:
  void Flush();

  std::FILE* file_;
  bool owned_;
  std::size_t nValues_ = 0, nDi_ = 0;
  std::string buf_;
};

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& AText);

}  // namespace qmx::tool
