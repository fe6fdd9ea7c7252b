#pragma once
// Shared by the acquisition, readout and stress tests: a simulated device of
// the test's own on a free loopback address, a connected driver, scans
// programmed through the interface, the client's safe arrays, and the values
// the device is known to send (sim/SampleModel.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/SafeArray.h"
#include "driver/HostSlots.h"
#include "driver/VornDriver.h"
#include "link/AcqStream.h"
#include "sim/QmxSimulator.h"
#include "sim/SampleModel.h"

namespace qmx::acqtest {

using namespace std::chrono_literals;

inline constexpr auto kDeadline = std::chrono::milliseconds(20000);
inline constexpr const char* kPcAddress = "127.0.0.1";
inline constexpr unsigned kDiBits = 2;  // the simulated device's default

inline std::unique_ptr<sim::QmxSimulator> StartDevice(sim::SimConfig config = {}) {
  auto device = std::make_unique<sim::QmxSimulator>(std::move(config));
  std::string why;
  EXPECT_TRUE(device->Start(&why)) << why;
  return device;
}

inline bool Connect(TVornDriver& d, const sim::QmxSimulator& device) {
  VARIANT_BOOL ok = 7;
  EXPECT_EQ(
      d.Connect(BstrFromUtf8(kPcAddress).get(), BstrFromUtf8(device.AddressText()).get(), &ok),
      S_OK);
  return ok == VARIANT_TRUE;
}

inline bool Insert(TVornDriver& d, std::uint16_t type, std::int16_t channel) {
  VARIANT_BOOL ok = 7;
  EXPECT_EQ(d.InsertICM(type, channel, &ok), S_OK);
  EXPECT_TRUE(ok == VARIANT_TRUE || ok == VARIANT_FALSE) << ok;
  return ok == VARIANT_TRUE;
}

struct IcmEntry {
  std::uint16_t Type;
  std::int16_t Channel;
};

// Fills the input channel memory in order; names the first entry refused.
inline ::testing::AssertionResult InsertAll(TVornDriver& d,
                                            std::initializer_list<IcmEntry> entries) {
  for (const IcmEntry& e : entries) {
    if (!Insert(d, e.Type, e.Channel)) {
      return ::testing::AssertionFailure()
             << "InsertICM(" << e.Type << ", " << e.Channel << ") refused";
    }
  }
  return ::testing::AssertionSuccess();
}

struct SetupResult {
  bool Ok = false;
  double Fs = 0;  // FsUser as AcqSetup returned it
};

inline SetupResult Program(TVornDriver& d, std::uint16_t mode, double fs) {
  VARIANT_BOOL ok = 7;
  EXPECT_EQ(d.AcqSetup(mode, &fs, &ok), S_OK);
  EXPECT_TRUE(ok == VARIANT_TRUE || ok == VARIANT_FALSE) << ok;
  return {ok == VARIANT_TRUE, fs};
}

inline bool StartCapture(TVornDriver& d, std::int32_t samples) {
  VARIANT_BOOL ok = 7;
  EXPECT_EQ(d.StartCapture(samples, &ok), S_OK);
  return ok == VARIANT_TRUE;
}

inline std::int16_t LastError(TVornDriver& d) {
  std::int16_t code = 12345;
  EXPECT_EQ(d.get_LastErrorCode(&code), S_OK);
  return code;
}

// Looks at the condition every millisecond until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A client's array, made with the automation runtime and passed by reference.
class ClientArray {
 public:
  ClientArray() = default;
  explicit ClientArray(SAFEARRAY* psa) : p_(psa) {}
  ClientArray(ClientArray&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ClientArray& operator=(ClientArray&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ClientArray() { (void)SafeArrayDestroy(p_); }

  static ClientArray Vector(VARTYPE vt, std::uint32_t n, std::int32_t lower = 0) {
    return ClientArray(SafeArrayCreateVector(vt, lower, n));
  }
  // dim1 varies fastest: a(1 To dim1, 1 To dim2).
  static ClientArray Matrix(VARTYPE vt, std::uint32_t dim1, std::uint32_t dim2) {
    const SAFEARRAYBOUND b[2] = {{dim1, 1}, {dim2, 1}};
    return ClientArray(SafeArrayCreate(vt, 2, b));
  }
  static ClientArray Cube(VARTYPE vt, std::uint32_t n) {
    const SAFEARRAYBOUND b[3] = {{n, 0}, {n, 0}, {n, 0}};
    return ClientArray(SafeArrayCreate(vt, 3, b));
  }

  SAFEARRAY** ref() { return &p_; }
  SAFEARRAY* get() const { return p_; }
  template <class T>
  T* data() const {
    return static_cast<T*>(p_->pvData);
  }
  template <class T>
  void Fill(T value) const {
    std::size_t n = 1;
    for (std::uint32_t d = 1; d <= SafeArrayGetDim(p_); ++d) n *= SafeArrayExtent(p_, d);
    for (std::size_t i = 0; i < n; ++i) data<T>()[i] = value;
  }

 private:
  SAFEARRAY* p_ = nullptr;
};

// The raw value the device sends for an entry at absolute sample s.
inline std::int32_t RawValue(std::uint16_t code, std::int64_t s) {
  return static_cast<std::int32_t>(sim::EntryValue(code, static_cast<std::uint64_t>(s), kDiBits));
}

// A raw frame value as GetSamplesEx converts it; conv is the channel's pair
// for format 2.
inline double Converted(std::int32_t raw, bool isAi, std::int16_t format, TpConvRec conv = {}) {
  const double norm = raw / (isAi ? kAiFullScale : kCtrFullScale);
  switch (format) {
    case sfVoltsOrCounts:
      return norm * (isAi ? 10.0 : kCtrFullScale);
    case sfEngineering:
      return norm * conv.m + conv.b;
    default:
      return norm;
  }
}

// The values the driver fills `count` lost samples with, between the stored
// value y0 before the gap and the first value y1 after it: equal steps, added
// up in double, clamped to the 32-bit range, rounded half to even.
inline std::vector<std::int32_t> InterpolatedFill(std::int32_t y0, std::int32_t y1,
                                                  std::int32_t count) {
  std::vector<std::int32_t> out;
  double y = y0;
  const double step = (y1 - y) / (static_cast<double>(count) + 1);
  for (std::int32_t n = 0; n < count; ++n) {
    y += step;
    y = std::clamp(y, -2147483648.0, 2147483647.0);
    out.push_back(static_cast<std::int32_t>(std::nearbyint(y)));
  }
  return out;
}

// Everything one capture delivers, read in calls of up to `chunk` rows.
struct CaptureRead {
  std::vector<double> Values;        // rows of nSignals values
  std::vector<std::uint32_t> Words;  // rows of the DI words
  std::int64_t Rows = 0;
  std::int32_t nSamples = 0;  // as the last call reported it
  std::int32_t iLast = 0;
  std::uint16_t Status = 0;  // the first nonzero status seen
  bool Complete = false;
};

inline CaptureRead ReadCapture(TVornDriver& d, std::int16_t format, int ns, int nd,
                               std::int32_t prog, std::uint32_t chunk = 1000) {
  CaptureRead c;
  ClientArray values = ClientArray::Vector(VT_R8, static_cast<std::uint32_t>(ns) * chunk);
  ClientArray words = ClientArray::Vector(VT_UI4, static_cast<std::uint32_t>(nd) * chunk);
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    std::uint16_t status = 0;
    std::int32_t nSamples = 0, iLast = 0, got = 0;
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(
        d.GetSamplesEx(&status, format, &nSamples, &iLast, &got, values.ref(), words.ref(), &ok),
        S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    if (ok != VARIANT_TRUE) break;
    if (c.Status == 0) c.Status = status;
    c.Values.insert(c.Values.end(), values.data<double>(), values.data<double>() + got * ns);
    c.Words.insert(c.Words.end(), words.data<std::uint32_t>(),
                   words.data<std::uint32_t>() + got * nd);
    c.Rows += got;
    c.nSamples = nSamples;
    c.iLast = iLast;
    // The call after the one that saw the capture complete takes what was
    // stored meanwhile; an empty one after that ends it.
    if (got == 0 && ended) {
      c.Complete = true;
      break;
    }
    if (nSamples >= prog) ended = true;
    if (got == 0) std::this_thread::sleep_for(1ms);
  }
  return c;
}

}  // namespace qmx::acqtest
