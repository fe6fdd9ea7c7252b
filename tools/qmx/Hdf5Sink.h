#pragma once
// The HDF5 record: one two-dimensional dataset per signal group ("ai" and
// "ctr" as doubles, "di" as 32-bit words; row i is sample i), each with the
// attributes "channels", "names" and "units"; the capture's metadata and, at
// the end, its loss summary as attributes of the file's root group. The
// datasets grow by chunks and the file is flushed about once a second, and
// End closes it, so an interrupted capture leaves a valid file.

#include <chrono>
#include <string>

#include "tools/qmx/Capture.h"

namespace qmx::tool {

class Hdf5Sink : public SampleSink {
 public:
  explicit Hdf5Sink(const std::string& APath);  // throws when the file cannot be created
  ~Hdf5Sink() override;
  void Begin(const CaptureInfo& AInfo) override;
  void Rows(std::int64_t AFirst, std::size_t ARows, const double* AValues,
            const std::uint32_t* ADi) override;
  void End(const LossSummary& ALoss) override;

 private:
  struct Group {
    std::int64_t Dataset = -1;  // hid_t
    std::size_t Columns = 0;
    std::size_t Offset = 0;  // of its first column in a row
  };
  void Close();

  std::string path_;
  std::int64_t file_ = -1;  // hid_t
  Group ai_, ctr_, di_;
  std::size_t nValues_ = 0;
  std::uint64_t rows_ = 0;
  std::chrono::steady_clock::time_point lastFlush_{};
};

}  // namespace qmx::tool
