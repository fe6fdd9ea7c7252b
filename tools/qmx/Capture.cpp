#include "tools/qmx/Capture.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tools/qmx/CsvSink.h"
#include "tools/qmx/Hdf5Sink.h"

namespace qmx::tool {

std::size_t CaptureInfo::Count(SignalGroup AGroup) const {
  return static_cast<std::size_t>(std::count_if(
      Signals.begin(), Signals.end(), [&](const Signal& s) { return s.Group == AGroup; }));
}

std::unique_ptr<SampleSink> MakeSink(const std::string& APath) {
  if (APath.empty() || APath == "-") return std::make_unique<CsvSink>(stdout, false);
  if (APath.size() > 3 && APath.compare(APath.size() - 3, 3, ".h5") == 0) {
    return std::make_unique<Hdf5Sink>(APath);
  }
  std::FILE* f = std::fopen(APath.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + APath);
  return std::make_unique<CsvSink>(f, true);
}

}  // namespace qmx::tool
