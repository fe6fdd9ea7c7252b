#include "tools/qmx/Hdf5Sink.h"

#include <hdf5.h>

#include <stdexcept>
#include <vector>

namespace qmx::tool {
namespace {

static_assert(sizeof(hid_t) == sizeof(std::int64_t), "hid_t is kept as a 64-bit integer");

constexpr hsize_t kChunkRows = 8192;

void Check(herr_t status, const char* what) {
  if (status < 0) throw std::runtime_error(std::string("HDF5: cannot ") + what);
}

hid_t CheckId(hid_t id, const char* what) {
  if (id < 0) throw std::runtime_error(std::string("HDF5: cannot ") + what);
  return id;
}

// Closes an HDF5 identifier with its own close function when it leaves scope.
class Id {
 public:
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  ~Id() {
    if (id_ >= 0) close_(id_);
  }
  operator hid_t() const { return id_; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

void WriteAttribute(hid_t on, const char* name, hid_t type, const void* value) {
  Id space(CheckId(H5Screate(H5S_SCALAR), "make an attribute"), H5Sclose);
  if (H5Aexists(on, name) > 0) H5Adelete(on, name);
  Id attr(CheckId(H5Acreate2(on, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "make an attribute"),
          H5Aclose);
  Check(H5Awrite(attr, type, value), "write an attribute");
}

void WriteAttribute(hid_t on, const char* name, double value) {
  WriteAttribute(on, name, H5T_NATIVE_DOUBLE, &value);
}

void WriteAttribute(hid_t on, const char* name, std::int64_t value) {
  WriteAttribute(on, name, H5T_NATIVE_INT64, &value);
}

// Strings as variable-length UTF-8, the form h5py and pandas read as str.
hid_t StringType() {
  const hid_t t = H5Tcopy(H5T_C_S1);
  H5Tset_size(t, H5T_VARIABLE);
  H5Tset_cset(t, H5T_CSET_UTF8);
  return t;
}

void WriteAttribute(hid_t on, const char* name, const std::string& value) {
  Id type(StringType(), H5Tclose);
  const char* p = value.c_str();
  WriteAttribute(on, name, type, &p);
}

void WriteAttribute(hid_t on, const char* name, const std::vector<std::string>& values) {
  Id type(StringType(), H5Tclose);
  std::vector<const char*> p;
  for (const std::string& v : values) p.push_back(v.c_str());
  const hsize_t n = p.size();
  Id space(CheckId(H5Screate_simple(1, &n, nullptr), "make an attribute"), H5Sclose);
  Id attr(CheckId(H5Acreate2(on, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "make an attribute"),
          H5Aclose);
  Check(H5Awrite(attr, type, p.data()), "write an attribute");
}

void WriteAttribute(hid_t on, const char* name, const std::vector<int>& values) {
  const hsize_t n = values.size();
  Id space(CheckId(H5Screate_simple(1, &n, nullptr), "make an attribute"), H5Sclose);
  Id attr(CheckId(H5Acreate2(on, name, H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT),
                  "make an attribute"),
          H5Aclose);
  Check(H5Awrite(attr, H5T_NATIVE_INT, values.data()), "write an attribute");
}

}  // namespace

Hdf5Sink::Hdf5Sink(const std::string& APath) : path_(APath) {
  // Our own messages say what failed; HDF5's stack dump would only repeat it.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  file_ = H5Fcreate(APath.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file_ < 0) throw std::runtime_error("cannot create " + APath);
}

Hdf5Sink::~Hdf5Sink() {
  Close();
}

void Hdf5Sink::Close() {
  for (Group* g : {&ai_, &ctr_, &di_}) {
    if (g->Dataset >= 0) H5Dclose(g->Dataset);
    g->Dataset = -1;
  }
  if (file_ >= 0) H5Fclose(file_);
  file_ = -1;
}

void Hdf5Sink::Begin(const CaptureInfo& AInfo) {
  const std::size_t nAi = AInfo.Count(SignalGroup::Ai);
  const std::size_t nCtr = AInfo.Count(SignalGroup::Ctr);
  const std::size_t nDi = AInfo.Count(SignalGroup::Di);
  nValues_ = nAi + nCtr;
  ai_ = {-1, nAi, 0};
  ctr_ = {-1, nCtr, nAi};
  di_ = {-1, nDi, 0};

  WriteAttribute(file_, "device_model", AInfo.Model);
  WriteAttribute(file_, "device_serial", AInfo.Serial);
  WriteAttribute(file_, "device_tag", AInfo.Tag);
  WriteAttribute(file_, "host", AInfo.Host);
  WriteAttribute(file_, "rate_hz", AInfo.Rate);
  WriteAttribute(file_, "requested_rate_hz", AInfo.RequestedRate);
  WriteAttribute(file_, "start_time", AInfo.StartTime);
  WriteAttribute(file_, "format", AInfo.Format);
  WriteAttribute(file_, "samples_requested", AInfo.SamplesRequested);

  const struct {
    Group* G;
    SignalGroup Kind;
    const char* Name;
    hid_t Type;
  } groups[] = {{&ai_, SignalGroup::Ai, "ai", H5T_NATIVE_DOUBLE},
                {&ctr_, SignalGroup::Ctr, "ctr", H5T_NATIVE_DOUBLE},
                {&di_, SignalGroup::Di, "di", H5T_NATIVE_UINT32}};
  for (const auto& g : groups) {
    if (g.G->Columns == 0) continue;
    const hsize_t dims[2] = {0, g.G->Columns};
    const hsize_t maxDims[2] = {H5S_UNLIMITED, g.G->Columns};
    const hsize_t chunk[2] = {kChunkRows, g.G->Columns};
    Id space(CheckId(H5Screate_simple(2, dims, maxDims), "make a dataset"), H5Sclose);
    Id props(CheckId(H5Pcreate(H5P_DATASET_CREATE), "make a dataset"), H5Pclose);
    Check(H5Pset_chunk(props, 2, chunk), "make a dataset");
    g.G->Dataset =
        CheckId(H5Dcreate2(file_, g.Name, g.Type, space, H5P_DEFAULT, props, H5P_DEFAULT),
                "make a dataset");
    std::vector<int> channels;
    std::vector<std::string> names, units;
    for (const Signal& s : AInfo.Signals) {
      if (s.Group != g.Kind) continue;
      channels.push_back(s.Channel);
      names.push_back(s.Name);
      units.push_back(s.Unit);
    }
    WriteAttribute(g.G->Dataset, "channels", channels);
    WriteAttribute(g.G->Dataset, "names", names);
    WriteAttribute(g.G->Dataset, "units", units);
  }
  Check(H5Fflush(file_, H5F_SCOPE_GLOBAL), "flush the file");
  lastFlush_ = std::chrono::steady_clock::now();
}

void Hdf5Sink::Rows(std::int64_t, std::size_t ARows, const double* AValues,
                    const std::uint32_t* ADi) {
  if (ARows == 0) return;
  const hsize_t n = ARows;
  for (Group* g : {&ai_, &ctr_, &di_}) {
    if (g->Dataset < 0) continue;
    const bool words = g == &di_;
    const hsize_t rowWidth = words ? di_.Columns : nValues_;
    const hsize_t newDims[2] = {rows_ + n, g->Columns};
    Check(H5Dset_extent(g->Dataset, newDims), "extend a dataset");
    Id fileSpace(CheckId(H5Dget_space(g->Dataset), "extend a dataset"), H5Sclose);
    const hsize_t start[2] = {rows_, 0};
    const hsize_t count[2] = {n, g->Columns};
    Check(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr),
          "select rows");
    // The rows in memory hold every signal; the group's columns are a block of them.
    const hsize_t memDims[2] = {n, rowWidth};
    Id memSpace(CheckId(H5Screate_simple(2, memDims, nullptr), "select rows"), H5Sclose);
    const hsize_t memStart[2] = {0, words ? 0 : g->Offset};
    Check(H5Sselect_hyperslab(memSpace, H5S_SELECT_SET, memStart, nullptr, count, nullptr),
          "select rows");
    if (words) {
      Check(H5Dwrite(g->Dataset, H5T_NATIVE_UINT32, memSpace, fileSpace, H5P_DEFAULT, ADi),
            "write rows");
    } else {
      Check(H5Dwrite(g->Dataset, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, AValues),
            "write rows");
    }
  }
  rows_ += n;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastFlush_ >= std::chrono::seconds(1)) {
    Check(H5Fflush(file_, H5F_SCOPE_GLOBAL), "flush the file");
    lastFlush_ = now;
  }
}

void Hdf5Sink::End(const LossSummary& ALoss) {
  WriteAttribute(file_, "samples", ALoss.SamplesWritten);
  WriteAttribute(file_, "samples_filled", ALoss.SamplesFilled);
  WriteAttribute(file_, "frames_lost", ALoss.FramesLost);
  WriteAttribute(file_, "overrun", std::int64_t{ALoss.Overrun ? 1 : 0});
  WriteAttribute(file_, "interrupted", std::int64_t{ALoss.Interrupted ? 1 : 0});
  WriteAttribute(file_, "complete", std::int64_t{ALoss.Lost() || ALoss.Interrupted ? 0 : 1});
  Close();
}

}  // namespace qmx::tool
