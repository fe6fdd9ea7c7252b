// Connect, capture and disconnect cycles against the simulated device leave
// nothing behind: no file descriptor, no thread and no byte of heap. Each cycle
// creates a driver object, connects it, programs a scan, captures and reads a
// capture to its end, disconnects and releases the object. Several workers run
// cycles side by side, each with its own device: a cycle spends most of its
// time waiting for replies.
//
// QMX_SOAK_CYCLES sets the number of cycles (20 by default; `./run soak` runs
// 1,000). Memory: the heap in use is compared before and after (exactly with
// the sanitizer's count; within a small allowance with the C library's, see
// below), and under AddressSanitizer LeakSanitizer checks at exit that nothing
// was left unreachable.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/driver/AcqTestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of bytes allocated and not freed (its header
// does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define QMX_SANITIZER_HEAP 1
#endif

namespace {

using namespace qmx::acqtest;
using qmx::TVornDriver;

std::size_t CountEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

std::size_t HeapInUse() {
#ifdef QMX_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

int Cycles() {
  const char* v = std::getenv("QMX_SOAK_CYCLES");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 20;
}

// One cycle: a new object, a session, a capture read to its end, and gone.
::testing::AssertionResult Cycle(const qmx::sim::QmxSimulator& device) {
  constexpr std::int32_t kProg = 500;
  auto d = std::make_unique<TVornDriver>();
  if (!Connect(*d, device)) return ::testing::AssertionFailure() << "Connect";
  if (auto r = InsertAll(*d, {{0, 1}, {1, 1}, {2, 1}}); !r) return r;
  if (!Program(*d, 3, 1000).Ok) return ::testing::AssertionFailure() << "AcqSetup";
  if (!StartCapture(*d, kProg)) return ::testing::AssertionFailure() << "StartCapture";
  const CaptureRead c = ReadCapture(*d, qmx::sfVoltsOrCounts, 2, 1, kProg);
  if (!c.Complete || c.Rows < kProg) {
    return ::testing::AssertionFailure() << "capture of " << c.Rows << " rows";
  }
  qmx::VARIANT_BOOL ok = 0;
  (void)d->Disconnect(&ok);
  if (ok != qmx::VARIANT_TRUE) return ::testing::AssertionFailure() << "Disconnect";
  return ::testing::AssertionSuccess();
}

TEST(SessionSoak, CyclesLeaveNoDescriptorThreadOrHeapBehind) {
  constexpr int kWorkers = 4;
  const int cycles = Cycles();
#ifndef QMX_SANITIZER_HEAP
  // One arena for every thread: the headers of arenas made for new threads
  // would count as memory in use.
  mallopt(M_ARENA_MAX, 1);
#endif
  std::vector<std::unique_ptr<qmx::sim::QmxSimulator>> devices;
  qmx::sim::SimConfig config;
  config.FrameRate = 200;  // a capture of 500 samples (10 frames) takes 50 ms
  for (int k = 0; k < kWorkers; ++k) devices.push_back(StartDevice(config));
  std::atomic<int> failed{0};
  // n cycles shared by the workers, each worker on its own device.
  const auto run = [&](int n) {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int k = 0; k < kWorkers; ++k) {
      workers.emplace_back([&, k] {
        const auto& device = *devices[static_cast<std::size_t>(k)];
        while (next.fetch_add(1) < n && failed.load() == 0) {
          const auto r = Cycle(device);
          if (!r) {
            ++failed;
            ADD_FAILURE() << r.message();
          }
        }
      });
    }
    for (auto& w : workers) w.join();
    // Disconnect returns once the session close is sent; the device takes it
    // in on its own thread. Counted before it has, its session's socket and
    // program would still be there.
    for (const auto& device : devices) {
      EXPECT_TRUE(device->WaitUntil([&] { return !device->Session().Open; }, kDeadline));
      device->ClearReceived();
    }
  };
  // One cycle per device first: what is made once per process (the host name's
  // address, the allocator's arenas) and the devices' first sessions are in
  // place before the count.
  run(kWorkers);
  run(kWorkers);

  const std::size_t fds = CountEntries("/proc/self/fd");
  const std::size_t threads = CountEntries("/proc/self/task");
  const std::size_t heap = HeapInUse();
  const auto t0 = std::chrono::steady_clock::now();
  run(cycles);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const std::size_t fdsAfter = CountEntries("/proc/self/fd");
  const std::size_t threadsAfter = CountEntries("/proc/self/task");
  const std::size_t heapAfter = HeapInUse();
  std::printf(
      "soak: %d cycles in %.1f s (%.0f ms each, %d workers); descriptors %zu -> %zu, threads "
      "%zu -> %zu, heap in use %zu -> %zu bytes\n",
      cycles, seconds, 1000.0 * seconds * kWorkers / cycles, kWorkers, fds, fdsAfter, threads,
      threadsAfter, heap, heapAfter);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(fdsAfter, fds);
  EXPECT_EQ(threadsAfter, threads);
#ifdef QMX_SANITIZER_HEAP
  EXPECT_EQ(heapAfter, heap);
#else
  // The C library keeps the thread-local storage vector of each thread stack it
  // caches for reuse on the heap (tens of bytes per new stack), and that counts
  // as memory in use here; the exact check is the sanitizer build's.
  const std::size_t allowance = 8192 + 48 * static_cast<std::size_t>(cycles);
  EXPECT_LE(heapAfter, heap + allowance) << "grew by " << (heapAfter - heap) << " bytes";
#endif
}

}  // namespace
