/*
 * Writes a capture record into one HDF5 file. Begin makes a group per unit with its metadata,
 * placeholder state attributes and extendable chunked datasets, then switches the file to
 * single-writer mode, after which nothing new can be created. Rows appends a block of rows to
 * every dataset of a unit and writes zeros into its filled marks; Filled later overwrites marks
 * with ones over a sample range. Update only stores a unit's loss summary. Flush writes rows, then
 * pending state, then flushes the file, and End writes the final state and root flags before
 * closing. Any failure goes through Fail, which sets broken_, so Rows, Filled, Flush and End then
 * return at once and the destructor leaves the file unclosed.
 */
#include "tools/qmx/Hdf5Sink.h"

#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qmx::tool {
namespace {

namespace fs = std::filesystem;

// The header stores identifiers as std::int64_t without including hdf5.h; this assertion
// guarantees they convert to and from hid_t without loss.
static_assert(sizeof(hid_t) == sizeof(std::int64_t), "hid_t is kept as a 64-bit integer");

// Rows per chunk of the two-dimensional datasets; the one-byte filled dataset uses eight times as
// many, so one of its chunks holds 65536 rows.
constexpr hsize_t kChunkRows = 8192;
// Fixed-size text attributes, so that they can be rewritten in place once
// single-writer mode began (a variable-length string would need new heap space).
constexpr std::size_t kTimeText = 32;
// Longest stop reason the file keeps; Fixed cuts a longer one to this many bytes.
constexpr std::size_t kReasonText = 200;
// Room for the name written into continued_in by End; only the file name is stored, not its
// directory.
constexpr std::size_t kPathText = 256;

// Raised by Check and CheckId; each public method that uses them catches it and passes its text to
// Fail.
class HdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// HDF5 calls returning herr_t report failure with a negative value; what names the step for Fail's
// message.
void Check(herr_t status, const char* what) {
  if (status < 0) throw HdfError(what);
}

// Identifier-returning calls fail with a negative id; a valid one is passed through so the call
// can be wrapped inline.
hid_t CheckId(hid_t id, const char* what) {
  if (id < 0) throw HdfError(what);
  return id;
}

// Closes an HDF5 identifier with its own close function when it leaves scope.
class Id {
 public:
  // Takes ownership of id; an id below zero is kept but never closed.
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  // Copying is disabled so one identifier is never closed twice.
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  ~Id() {
    if (id_ >= 0) close_(id_);
  }
  // Converts implicitly so an Id can be passed straight to HDF5 functions taking hid_t.
  operator hid_t() const { return id_; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// Creates the attribute with the given type and dataspace and writes value into it; the attribute
// handle is closed on return or when a check throws.
void NewAttribute(hid_t on, const char* name, hid_t type, hid_t space, const void* value) {
  Id attr(CheckId(H5Acreate2(on, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "make an attribute"),
          H5Aclose);
  // An empty list has nothing to write.
  if (value != nullptr) Check(H5Awrite(attr, type, value), "write an attribute");
}

// Scalar form: a one-element dataspace, used for numbers and single strings.
void NewAttribute(hid_t on, const char* name, hid_t type, const void* value) {
  Id space(CheckId(H5Screate(H5S_SCALAR), "make an attribute"), H5Sclose);
  NewAttribute(on, name, type, space, value);
}

void NewAttribute(hid_t on, const char* name, double value) {
  NewAttribute(on, name, H5T_NATIVE_DOUBLE, &value);
}

// Stored as 64-bit integers; SetAttribute later rewrites the state counters with this same type.
void NewAttribute(hid_t on, const char* name, std::int64_t value) {
  NewAttribute(on, name, H5T_NATIVE_INT64, &value);
}

// Strings as variable-length UTF-8, the form h5py and pandas read as str.
hid_t StringType() {
  // The returned type id is not checked; callers own it and wrap it in Id with H5Tclose.
  const hid_t t = H5Tcopy(H5T_C_S1);
  H5Tset_size(t, H5T_VARIABLE);
  H5Tset_cset(t, H5T_CSET_UTF8);
  return t;
}

// Null-padded text of a fixed size, so SetFixedAttribute can overwrite the attribute after
// single-writer mode started.
hid_t FixedStringType(std::size_t size) {
  const hid_t t = H5Tcopy(H5T_C_S1);
  H5Tset_size(t, size);
  H5Tset_strpad(t, H5T_STR_NULLPAD);
  H5Tset_cset(t, H5T_CSET_UTF8);
  return t;
}

void NewAttribute(hid_t on, const char* name, const std::string& value) {
  Id type(StringType(), H5Tclose);
  // A variable-length string is written as a pointer to its characters, so the address of that
  // pointer is passed, not the text.
  const char* p = value.c_str();
  NewAttribute(on, name, type, &p);
}

void NewAttribute(hid_t on, const char* name, const std::vector<std::string>& values) {
  Id type(StringType(), H5Tclose);
  // One pointer per string, valid while values lives, which covers the write below.
  std::vector<const char*> p;
  for (const std::string& v : values) p.push_back(v.c_str());
  const hsize_t n = p.size();
  Id space(CheckId(H5Screate_simple(1, &n, nullptr), "make an attribute"), H5Sclose);
  NewAttribute(on, name, type, space, p.data());
}

void NewAttribute(hid_t on, const char* name, const std::vector<int>& values) {
  const hsize_t n = values.size();
  Id space(CheckId(H5Screate_simple(1, &n, nullptr), "make an attribute"), H5Sclose);
  NewAttribute(on, name, H5T_NATIVE_INT, space, values.data());
}

// Copies value into exactly size bytes, zero-filled; longer text is cut, e.g. a 40-byte time in a
// 32-byte field keeps its first 32 bytes.
std::vector<char> Fixed(const std::string& value, std::size_t size) {
  std::vector<char> text(size, '\0');
  std::memcpy(text.data(), value.data(), std::min(value.size(), size));
  return text;
}

// Begin calls this with an empty string, reserving size zero bytes that SetFixedAttribute fills
// later.
void NewFixedAttribute(hid_t on, const char* name, const std::string& value, std::size_t size) {
  Id type(FixedStringType(size), H5Tclose);
  NewAttribute(on, name, type, Fixed(value, size).data());
}

// Rewrites an attribute made before writing began.
void SetAttribute(hid_t on, const char* name, hid_t type, const void* value) {
  // Opens by name, so an attribute that Begin did not create makes this throw HdfError.
  Id attr(CheckId(H5Aopen(on, name, H5P_DEFAULT), "update an attribute"), H5Aclose);
  Check(H5Awrite(attr, type, value), "update an attribute");
}

void SetAttribute(hid_t on, const char* name, std::int64_t value) {
  SetAttribute(on, name, H5T_NATIVE_INT64, &value);
}

// Uses the same size as the placeholder made in Begin, padding or cutting value to it.
void SetFixedAttribute(hid_t on, const char* name, const std::string& value, std::size_t size) {
  Id type(FixedStringType(size), H5Tclose);
  SetAttribute(on, name, type, Fixed(value, size).data());
}

// The summary's attributes of a unit, made before writing began.
const char* const kStateNumbers[] = {
    "rows_written",   "rows_marked", "rows_filled", "samples_received", "samples_delivered",
    "samples_filled", "frames_lost", "overrun",     "thread_error",     "stalled",
    "interrupted",    "complete",    "first_frame"};

}  // namespace

// Only the file is created here; groups and datasets wait for Begin, which needs the units.
Hdf5Record::Hdf5Record(const RecordOptions& AOptions) : options_(AOptions) {
  // A file whose write failed must stay as it was at its last flush: the
  // library must not flush and close it at exit behind our back.
  H5dont_atexit();
  // Our own messages say what failed; HDF5's stack dump would only repeat it.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  // Single-writer/multiple-reader mode needs the newest file format.
  H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  // errno is cleared so that a nonzero value after the create comes from it and adds the system's
  // text to the message.
  errno = 0;
  file_ = H5Fcreate(options_.Path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
  if (file_ < 0) {
    throw std::runtime_error("cannot create " + options_.Path +
                             (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
  }
}

Hdf5Record::~Hdf5Record() {
  // After a failed write the file is left as it was at its last flush.
  if (!broken_) Close();
}

// errno is saved first because building the message could change it; the message uses the system
// text when errno is set, otherwise the failed HDF5 step, and broken_ is set before throwing so
// later writes are skipped.
void Hdf5Record::Fail(const char* AWhat) {
  const int err = errno;
  broken_ = true;
  throw std::runtime_error("cannot write " + options_.Path +
                           (err != 0 ? std::string(": ") + std::strerror(err)
                                     : std::string(": HDF5 could not ") + AWhat) +
                           "; the file holds what was written up to its last flush");
}

// Datasets and groups are closed before the file and each id is reset to -1, so a second call, as
// from the destructor after End, does nothing.
void Hdf5Record::Close() {
  for (Unit& u : units_) {
    for (Dataset* d : {&u.Ai, &u.Ctr, &u.Di, &u.Filled}) {
      if (d->Id >= 0) H5Dclose(d->Id);
      d->Id = -1;
    }
    if (u.Group >= 0) H5Gclose(u.Group);
    u.Group = -1;
  }
  if (file_ >= 0) H5Fclose(file_);
  file_ = -1;
}

void Hdf5Record::Begin(const std::vector<CaptureInfo>& AUnits,
                       const std::vector<std::string>& AFailed) {
  try {
    std::vector<std::string> names;
    // units_ follows the order of AUnits; Rows, Filled and Update take that index.
    units_.resize(AUnits.size());
    for (std::size_t k = 0; k < AUnits.size(); ++k) {
      const CaptureInfo& info = AUnits[k];
      Unit& u = units_[k];
      // Two units that report one serial number still get a group each.
      std::string name = info.Serial.empty() ? "unit" : info.Serial;
      // A taken name gets a number appended from 2 on: serials A, A, A give groups A, A_2, A_3,
      // and units without a serial become unit, unit_2 and so on.
      for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n) {
        name = (info.Serial.empty() ? "unit" : info.Serial) + "_" + std::to_string(n);
      }
      names.push_back(name);
      u.Group = CheckId(H5Gcreate2(file_, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                        "make a group");
      const std::size_t nAi = info.Count(SignalGroup::Ai);
      const std::size_t nCtr = info.Count(SignalGroup::Ctr);
      const std::size_t nDi = info.Count(SignalGroup::Di);
      // Rows handed to Rows hold the A/D values followed by the counters, so Ctr starts at column
      // nAi; e.g. 3 A/D channels and 2 counters give rows of 5 doubles, ctr taking columns 3 and
      // 4.
      u.NValues = nAi + nCtr;
      u.Ai = {-1, nAi, 0};
      u.Ctr = {-1, nCtr, nAi};
      u.Di = {-1, nDi, 0};
      // filled has one column, so it is created for every unit whatever the scan.
      u.Filled = {-1, 1, 0};
      u.Requested = info.SamplesRequested;
      // Filled maps sample numbers to rows through this: row 0 holds sample FirstSample.
      u.FirstSample = info.FirstSample;

      const hid_t g = u.Group;
      NewAttribute(
          g, "description",
          std::string("one QMX4800 unit's record: row i of every dataset is its sample i"));
      NewAttribute(g, "device_model", info.Model);
      NewAttribute(g, "device_serial", info.Serial);
      NewAttribute(g, "device_tag", info.Tag);
      NewAttribute(g, "host", info.Host);
      NewAttribute(g, "rate_hz", info.Rate);
      NewAttribute(g, "requested_rate_hz", info.RequestedRate);
      NewAttribute(g, "format", info.Format);
      NewAttribute(g, "samples_requested", info.SamplesRequested);
      NewAttribute(g, "samples_per_frame", std::int64_t{info.SamplesPerFrame});
      NewAttribute(g, "first_sample", info.FirstSample);
      // Placeholder state numbers, 0 except first_frame at -1; WriteState overwrites them in the
      // order of kStateNumbers.
      for (const char* n : kStateNumbers)
        NewAttribute(g, n, std::int64_t{n == std::string("first_frame") ? -1 : 0});
      NewFixedAttribute(g, "start_time", "", kTimeText);
      NewFixedAttribute(g, "stop_time", "", kTimeText);
      NewFixedAttribute(g, "stop_reason", "", kReasonText);

      // One entry per dataset: its Dataset, the signal group whose signals fill its channel
      // attributes, its name, element type and description.
      const struct {
        Dataset* D;
        SignalGroup Kind;
        const char* Name;
        hid_t Type;
        const char* Description;
      } sets[] = {
          {&u.Ai, SignalGroup::Ai, "ai", H5T_NATIVE_DOUBLE, "A/D inputs, one column per channel"},
          {&u.Ctr, SignalGroup::Ctr, "ctr", H5T_NATIVE_DOUBLE, "counters, one column per counter"},
          {&u.Di, SignalGroup::Di, "di", H5T_NATIVE_UINT32, "digital input port words"},
          {&u.Filled, SignalGroup::Di, "filled", H5T_NATIVE_UINT8,
           "1 where the driver filled the row in for a lost frame (interpolated A/D and counter "
           "values, the DI word repeated), 0 where it came from the device; final for rows below "
           "the group's rows_marked"}};
      for (const auto& s : sets) {
        // A signal group with no channels gets no dataset and its Id stays -1, which Rows,
        // FlushRows and Close skip.
        if (s.D->Columns == 0) continue;
        const bool marks = s.D == &u.Filled;
        // filled is one-dimensional, one byte per row, so only the first element of dims, maxDims
        // and chunk is used for it.
        const int rank = marks ? 1 : 2;
        // Datasets start with zero rows and an unlimited first dimension; Rows grows them with
        // H5Dset_extent.
        const hsize_t dims[2] = {0, s.D->Columns};
        const hsize_t maxDims[2] = {H5S_UNLIMITED, s.D->Columns};
        const hsize_t chunk[2] = {marks ? kChunkRows * 8 : kChunkRows, s.D->Columns};
        Id space(CheckId(H5Screate_simple(rank, dims, maxDims), "make a dataset"), H5Sclose);
        Id props(CheckId(H5Pcreate(H5P_DATASET_CREATE), "make a dataset"), H5Pclose);
        Check(H5Pset_chunk(props, rank, chunk), "make a dataset");
        // Level 0 leaves the data uncompressed; otherwise shuffle is set before deflate, as
        // filters run in the order they are added.
        if (options_.Compress > 0) {
          Check(H5Pset_shuffle(props), "make a dataset");
          Check(H5Pset_deflate(props, static_cast<unsigned>(options_.Compress)), "make a dataset");
        }
        s.D->Id = CheckId(H5Dcreate2(g, s.Name, s.Type, space, H5P_DEFAULT, props, H5P_DEFAULT),
                          "make a dataset");
        NewAttribute(s.D->Id, "description", std::string(s.Description));
        if (marks) continue;
        // Entry j of each list describes the j-th signal of this group in info.Signals.
        std::vector<int> channels;
        std::vector<std::string> signalNames, units;
        for (const Signal& sig : info.Signals) {
          if (sig.Group != s.Kind) continue;
          channels.push_back(sig.Channel);
          signalNames.push_back(sig.Name);
          units.push_back(sig.Unit);
        }
        NewAttribute(s.D->Id, "channels", channels);
        NewAttribute(s.D->Id, "names", signalNames);
        NewAttribute(s.D->Id, "units", units);
      }
    }
    NewAttribute(file_, "description",
                 std::string("qmx acquire record: one group per unit, named by its serial number"));
    NewAttribute(file_, "units", names);
    NewAttribute(file_, "hosts_failed", AFailed);
    NewAttribute(file_, "compression", std::int64_t{options_.Compress});
    NewAttribute(file_, "interrupted", std::int64_t{0});
    NewAttribute(file_, "complete", std::int64_t{0});
    NewAttribute(file_, "finished", std::int64_t{0});
    // The part number is taken from the first unit; with no units it is 0.
    NewAttribute(file_, "part", std::int64_t{AUnits.empty() ? 0 : AUnits[0].Part});
    NewFixedAttribute(file_, "continued_in", "", kPathText);
    // The flush before H5Fstart_swmr_write puts all objects made above on disk.
    Check(H5Fflush(file_, H5F_SCOPE_GLOBAL), "flush the file");
    // From here on nothing can be added to the file, only written in place.
    Check(H5Fstart_swmr_write(file_), "start single-writer mode");
  } catch (const HdfError& e) {
    // Fail sets broken_ and rethrows the HDF5 step as a runtime_error naming the file.
    Fail(e.what());
  }
}

// Appends ARows rows to every dataset of the unit, from AValues (NValues doubles per row) and ADi
// (Di.Columns words per row); the sample number argument is not used, rows simply follow each
// other.
void Hdf5Record::Rows(std::size_t AUnit, std::int64_t, std::size_t ARows, const double* AValues,
                      const std::uint32_t* ADi) {
  if (ARows == 0 || broken_) return;
  Unit& u = units_[AUnit];
  const hsize_t n = ARows;
  // marks_ is shared with Filled; it grows only when needed and its first ARows bytes are zeroed,
  // so new rows start as not filled.
  if (marks_.size() < ARows) marks_.assign(ARows, 0);
  std::fill(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(ARows), 0);
  try {
    for (Dataset* d : {&u.Ai, &u.Ctr, &u.Di, &u.Filled}) {
      if (d->Id < 0) continue;
      const bool words = d == &u.Di;
      const bool marks = d == &u.Filled;
      // u.Rows is raised only after all datasets are written, so each dataset of the unit starts
      // at the same row.
      const hsize_t newDims[2] = {u.Rows + n, d->Columns};
      Check(H5Dset_extent(d->Id, newDims), "extend a dataset");
      Id fileSpace(CheckId(H5Dget_space(d->Id), "extend a dataset"), H5Sclose);
      const hsize_t start[2] = {u.Rows, 0};
      const hsize_t count[2] = {n, d->Columns};
      Check(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr),
            "select rows");
      // The filled dataset takes its zeros from marks_, one byte per row.
      if (marks) {
        Id memSpace(CheckId(H5Screate_simple(1, &n, nullptr), "select rows"), H5Sclose);
        Check(H5Dwrite(d->Id, H5T_NATIVE_UINT8, memSpace, fileSpace, H5P_DEFAULT, marks_.data()),
              "write rows");
        continue;
      }
      // The rows in memory hold every signal; the dataset's columns are a block of them.
      const hsize_t rowWidth = words ? u.Di.Columns : u.NValues;
      const hsize_t memDims[2] = {n, rowWidth};
      Id memSpace(CheckId(H5Screate_simple(2, memDims, nullptr), "select rows"), H5Sclose);
      // Doubles are read from the dataset's Offset column on: with rows of 5 values and ctr at
      // offset 3, count {n, 2} picks columns 3 and 4 of each row.
      const hsize_t memStart[2] = {0, words ? 0 : d->Offset};
      Check(H5Sselect_hyperslab(memSpace, H5S_SELECT_SET, memStart, nullptr, count, nullptr),
            "select rows");
      if (words) {
        Check(H5Dwrite(d->Id, H5T_NATIVE_UINT32, memSpace, fileSpace, H5P_DEFAULT, ADi),
              "write rows");
      } else {
        Check(H5Dwrite(d->Id, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, AValues),
              "write rows");
      }
    }
  } catch (const HdfError& e) {
    Fail(e.what());
  }
  // Reached only when every write succeeded, since Fail throws.
  u.Rows += n;
}

void Hdf5Record::Filled(std::size_t AUnit, std::int64_t AFrom, std::int64_t ATo) {
  if (broken_) return;
  Unit& u = units_[AUnit];
  // Sample numbers to the file's rows.
  AFrom = std::max<std::int64_t>(AFrom - u.FirstSample, 0);
  ATo = std::min<std::int64_t>(ATo - u.FirstSample, static_cast<std::int64_t>(u.Rows));
  // An empty range, or one wholly past the rows written, writes nothing.
  if (ATo <= AFrom || AFrom < 0) return;
  const hsize_t n = static_cast<hsize_t>(ATo - AFrom);
  // resize keeps earlier contents, so the range is set to ones explicitly below.
  if (marks_.size() < n) marks_.resize(n);
  std::fill(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(n), 1);
  try {
    // Filled.Id is valid here because the filled dataset is made for every unit in Begin.
    Id fileSpace(CheckId(H5Dget_space(u.Filled.Id), "mark rows"), H5Sclose);
    const hsize_t start = static_cast<hsize_t>(AFrom);
    Check(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, &start, nullptr, &n, nullptr),
          "mark rows");
    Id memSpace(CheckId(H5Screate_simple(1, &n, nullptr), "mark rows"), H5Sclose);
    Check(H5Dwrite(u.Filled.Id, H5T_NATIVE_UINT8, memSpace, fileSpace, H5P_DEFAULT, marks_.data()),
          "mark rows");
  } catch (const HdfError& e) {
    Fail(e.what());
  }
}

// values must list the state in the order of kStateNumbers; the static_assert checks only that the
// counts agree, and completeness is judged against the unit's requested samples.
void Hdf5Record::WriteState(Unit& u, const LossSummary& l) {
  const hid_t g = u.Group;
  const std::int64_t values[] = {
      l.SamplesWritten,   l.RowsMarked,      l.RowsFilled,          l.SamplesReceived,
      l.SamplesDelivered, l.SamplesFilled,   l.FramesLost,          l.Overrun ? 1 : 0,
      l.ThreadError,      l.Stalled ? 1 : 0, l.Interrupted ? 1 : 0, l.Complete(u.Requested) ? 1 : 0,
      l.FirstFrame};
  static_assert(std::size(values) == std::size(kStateNumbers));
  for (std::size_t i = 0; i < std::size(values); ++i) SetAttribute(g, kStateNumbers[i], values[i]);
  SetFixedAttribute(g, "start_time", l.StartTime, kTimeText);
  SetFixedAttribute(g, "stop_time", l.StopTime, kTimeText);
  SetFixedAttribute(g, "stop_reason", l.StopReason, kReasonText);
}

void Hdf5Record::Update(std::size_t AUnit, const LossSummary& ALoss) {
  // Kept until the rows it counts are in the file (Flush).
  units_[AUnit].State = ALoss;
  // Flush writes only units marked here, so a unit with no new summary keeps its attributes
  // untouched.
  units_[AUnit].StateDirty = true;
}

// Clears errno so Fail reports a system error only if a dataset flush set it; Fail throws
// std::runtime_error, which the callers' HdfError handlers do not catch.
void Hdf5Record::FlushRows() {
  errno = 0;
  for (Unit& u : units_) {
    for (Dataset* d : {&u.Ai, &u.Ctr, &u.Di, &u.Filled}) {
      if (d->Id >= 0 && H5Dflush(d->Id) < 0) Fail("write rows");
    }
  }
}

void Hdf5Record::Flush() {
  if (broken_) return;
  // The rows first, then the state that counts them: a write that fails
  // (a full disk) leaves the counts of the last flush, which the file holds.
  FlushRows();
  try {
    for (Unit& u : units_) {
      if (!u.StateDirty) continue;
      WriteState(u, u.State);
      u.StateDirty = false;
    }
  } catch (const HdfError& e) {
    Fail(e.what());
  }
  // Cleared again so a failure here is not reported with an older error.
  errno = 0;
  if (H5Fflush(file_, H5F_SCOPE_GLOBAL) < 0) Fail("flush the file");
}

// Writes each unit's final state from ALosses, read by unit index as units_, then the root flags,
// and closes the file.
void Hdf5Record::End(const std::vector<LossSummary>& ALosses, bool AInterrupted,
                     const std::string& ANext) {
  if (broken_) return;
  FlushRows();
  try {
    // complete is 1 only when not interrupted and every unit is complete: with two units, one
    // short of its requested samples, it ends 0.
    bool complete = !AInterrupted;
    for (std::size_t k = 0; k < units_.size(); ++k) {
      WriteState(units_[k], ALosses[k]);
      complete = complete && ALosses[k].Complete(units_[k].Requested);
    }
    SetAttribute(file_, "interrupted", std::int64_t{AInterrupted ? 1 : 0});
    SetAttribute(file_, "complete", std::int64_t{complete ? 1 : 0});
    SetAttribute(file_, "finished", std::int64_t{1});
    if (!ANext.empty()) {
      // Only the file name is stored, e.g. /data/run_0002.h5 becomes run_0002.h5.
      SetFixedAttribute(file_, "continued_in", fs::path(ANext).filename().string(), kPathText);
    }
    errno = 0;
    Check(H5Fflush(file_, H5F_SCOPE_GLOBAL), "flush the file");
  } catch (const HdfError& e) {
    Fail(e.what());
  }
  // After the flush; the destructor's later Close then finds every id at -1.
  Close();
}

}  // namespace qmx::tool
