// qmx-read-samples-client: the C++ side of the read benchmark of the Python
// package (bench/read_samples.py runs both and prints the ratio). A plain
// client of the automation server, through the generated header and the
// runtime, like any third-party program:
//
//   qmx-read-samples-client ADDRESS SAMPLES BLOCK REPEATS [DEVICE_PID]
//
// Each repeat captures SAMPLES samples of A/D 1, A/D 2 and counter 1 at
// 10 kHz into the driver's ring (the simulated device paced fast), waits until
// the capture is complete, then times reading all of them with GetSamplesEx
// (volts) into one caller-owned block of BLOCK rows, read after read. Prints
// one line per repeat: "seconds <s> reads <n>". The values are checked against
// the sample numbers that counter 1 carries, so the timing is of a correct read.
// With DEVICE_PID, the simulated device's process is paused (SIGSTOP) while
// the reads are timed, so that its frames and their decoding, which go on
// after the capture, do not compete for the machine's cores.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VornQMX4800.h"

namespace {

constexpr int kSignals = 3;
constexpr double kRate = 10000.0;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "qmx-read-samples-client: %s\n", what);
  std::exit(1);
}

BSTR Bstr(const std::string& s) {
  std::u16string wide(s.begin(), s.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// ok is read here, after the call: an argument passed by value could be
// copied before the call writes it.
void Require(HRESULT hr, const VARIANT_BOOL* ok, const char* what) {
  if (hr != S_OK || *ok != VARIANT_TRUE) Fail(what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    Fail("usage: qmx-read-samples-client ADDRESS SAMPLES BLOCK REPEATS [DEVICE_PID]");
  }
  const pid_t device = argc == 6 ? static_cast<pid_t>(std::atol(argv[5])) : 0;
  const std::string address = argv[1];
  const long samples = std::atol(argv[2]);
  const long block = std::atol(argv[3]);
  const int repeats = std::atoi(argv[4]);
  if (samples <= 0 || block <= 0 || repeats <= 0) Fail("SAMPLES, BLOCK and REPEATS are positive");

  CLSID clsid{};
  IVornDriver* d = nullptr;
  if (CLSIDFromProgID(VornQMX4800_ProgID, &clsid) != S_OK ||
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVornDriver,
                       reinterpret_cast<void**>(&d)) != S_OK) {
    Fail("no VornDriver");
  }
  VARIANT_BOOL ok = 0;
  BSTR pc = Bstr("127.0.0.1");
  BSTR host = Bstr(address);
  Require(d->Connect(pc, host, &ok), &ok, "Connect");
  SysFreeString(pc);
  SysFreeString(host);
  d->ClearICM();
  Require(d->InsertICM(ctAi, 1, &ok), &ok, "InsertICM A/D 1");
  Require(d->InsertICM(ctAi, 2, &ok), &ok, "InsertICM A/D 2");
  Require(d->InsertICM(ctCtr, 1, &ok), &ok, "InsertICM counter 1");

  // The caller's block, described by a descriptor of its own (rows of the
  // three signals), as the Python package does over a NumPy array.
  std::vector<double> values(static_cast<std::size_t>(block) * kSignals);
  SAFEARRAY desc{};
  desc.cDims = 1;
  desc.fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
  desc.cbElements = sizeof(double);
  desc.pvData = values.data();
  desc.rgsabound[0].cElements = static_cast<ULONG>(values.size());
  SAFEARRAY* pValues = &desc;
  SAFEARRAY* pWords = nullptr;  // no DI entry: not looked at

  for (int r = 0; r < repeats; ++r) {
    double fs = kRate;
    Require(d->AcqSetup(amIcm, &fs, &ok), &ok, "AcqSetup");
    Require(d->StartCapture(static_cast<LONG>(samples), &ok), &ok, "StartCapture");
    // The capture is complete when the driver has received its samples: a
    // read into an empty block reports that count and consumes nothing (the
    // nSamples property shows the newest frame's sample number instead).
    SAFEARRAY empty{};
    empty.cDims = 1;
    empty.fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
    empty.cbElements = sizeof(double);
    SAFEARRAY* pEmpty = &empty;
    LONG received = 0;
    for (int polls = 0; received < samples; ++polls) {
      if (polls > 6000) Fail("the capture did not complete within a minute");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      USHORT status = 0;
      LONG delivered = 0, got = 0;
      Require(d->GetSamplesEx(&status, 1, &received, &delivered, &got, &pEmpty, &pWords, &ok), &ok,
              "GetSamplesEx (count)");
    }

    if (device > 0) kill(device, SIGSTOP);
    long have = 0;
    long reads = 0;
    long first = -1;
    long wrong = 0;
    const auto start = std::chrono::steady_clock::now();
    while (have < samples) {
      USHORT status = 0;
      LONG total = 0, delivered = 0, got = 0;
      Require(d->GetSamplesEx(&status, 1, &total, &delivered, &got, &pValues, &pWords, &ok), &ok,
              "GetSamplesEx");
      if (status != 0) Fail("GetSamplesEx reported a thread error");
      ++reads;
      if (got == 0) Fail("the ring ran dry before the capture was read");
      // Counter 1 in counts is the sample number: one comparison per row
      // keeps the read honest without weighing on it.
      if (first < 0) first = std::lround(values[2]);
      if (std::lround(values[static_cast<std::size_t>(got - 1) * kSignals + 2]) !=
          first + have + got - 1) {
        ++wrong;
      }
      have += got;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (device > 0) kill(device, SIGCONT);
    if (wrong != 0) Fail("samples out of sequence");
    std::printf("seconds %.9f reads %ld\n", seconds, reads);
    std::fflush(stdout);
    Require(d->AcqSetup(amStop, &fs, &ok), &ok, "AcqSetup stop");
  }
  Require(d->Disconnect(&ok), &ok, "Disconnect");
  d->Release();
  return 0;
}
