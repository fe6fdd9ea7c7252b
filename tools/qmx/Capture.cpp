/*
 * Gives the path and option helpers used around records. They count signals by group, spot ".h5"
 * paths, number split parts and parse split limits. They also put a unit's serial into "{serial}",
 * check before connecting that the destination folder and file can be written, and pick an HDF5 or
 * CSV record by the path's ending.
 */
#include "tools/qmx/Capture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tools/qmx/CsvSink.h"
#include "tools/qmx/Hdf5Sink.h"

namespace qmx::tool {

namespace {
constexpr const char* kSerialField = "{serial}";
}  // namespace

std::size_t CaptureInfo::Count(SignalGroup AGroup) const {
  return static_cast<std::size_t>(std::count_if(
      Signals.begin(), Signals.end(), [&](const Signal& s) { return s.Group == AGroup; }));
}

bool IsHdf5Path(const std::string& APath) {
  // The test needs at least one character before ".h5" and is case-sensitive, so "run.H5" is
  // recorded as CSV.
  return APath.size() > 3 && APath.compare(APath.size() - 3, 3, ".h5") == 0;
}

std::string PartPath(const std::string& APath, int APart) {
  char number[16];
  // For example, part 1 of "out/run.csv" becomes "out/run_0001.csv". A dot that lies only in a
  // folder name, as in "a.b/run", leads to "a.b/run_0001".
  std::snprintf(number, sizeof number, "_%04d", APart);
  const std::size_t slash = APath.find_last_of('/');
  const std::size_t dot = APath.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return APath + number;
  }
  return APath.substr(0, dot) + number + APath.substr(dot);
}

bool ParseSplit(const std::string& AText, SplitLimit& AOut) {
  std::size_t end = 0;
  double v = 0;
  try {
    v = std::stod(AText, &end);
  } catch (const std::exception&) {
    return false;
  }
  // The unit must follow the number with no space and match exactly. "1.5h" gives 5400 seconds and
  // "10MB" gives 10000000 bytes. A byte count that truncates to 0, such as "0.0001kB", is refused.
  if (!(v > 0) || end == 0) return false;
  const std::string unit = AText.substr(end);
  const struct {
    const char* Name;
    double Seconds;
    double Bytes;
  } units[] = {{"s", 1, 0},    {"min", 60, 0}, {"h", 3600, 0},
               {"kB", 0, 1e3}, {"MB", 0, 1e6}, {"GB", 0, 1e9}};
  for (const auto& u : units) {
    if (unit != u.Name) continue;
    AOut = {};
    AOut.Seconds = v * u.Seconds;
    AOut.Bytes = static_cast<std::int64_t>(v * u.Bytes);
    return AOut.Seconds > 0 || AOut.Bytes > 0;
  }
  return false;
}

std::string UnitPath(const std::string& APath, const std::string& ASerial) {
  std::string out = APath;
  // The search resumes past the inserted serial, so text inside the serial is never replaced
  // again.
  for (std::size_t at = out.find(kSerialField); at != std::string::npos;
       at = out.find(kSerialField, at + ASerial.size())) {
    out.replace(at, std::strlen(kSerialField), ASerial);
  }
  return out;
}

std::string CheckDestination(const std::string& APath, std::size_t AHosts) {
  if (APath.empty() || APath == "-") {
    if (AHosts > 1) {
      return "several units need a file each: give -o NAME-{serial}.csv (or one -o FILE.h5)";
    }
    return {};
  }
  const bool hdf5 = IsHdf5Path(APath);
  if (!hdf5 && AHosts > 1 && APath.find(kSerialField) == std::string::npos) {
    return "several units need a CSV file each: put {serial} in the name (-o run-{serial}.csv) "
           "or record to one HDF5 file (-o run.h5)";
  }
  namespace fs = std::filesystem;
  const fs::path path(APath);
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return "cannot write " + APath + ": no folder " + dir.string();
  // The folder must allow both writing and searching for a file to be created in it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return "cannot write " + APath + ": " + std::strerror(errno) + " (folder " + dir.string() + ")";
  }
  // A name with {serial} is known only after connecting; its folder is what can be checked.
  if (APath.find(kSerialField) != std::string::npos) return {};
  // An existing file must be writable; a path that does not exist yet passes.
  if (fs::exists(path, ec)) {
    if (fs::is_directory(path, ec)) return "cannot write " + APath + ": it is a folder";
    if (::access(APath.c_str(), W_OK) != 0) {
      return "cannot write " + APath + ": " + std::strerror(errno);
    }
  }
  return {};
}

std::unique_ptr<Record> MakeRecord(const RecordOptions& AOptions) {
  if (IsHdf5Path(AOptions.Path)) return std::make_unique<Hdf5Record>(AOptions);
  return std::make_unique<CsvRecord>(AOptions);
}

}  // namespace qmx::tool
