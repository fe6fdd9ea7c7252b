/*
 * Blocks SIGINT and SIGTERM, starts the simulated device with the options' configuration and
 * faults, then waits for one of those signals, stops the device and prints its frame counts.
 * Unless quiet, each device event is printed with the seconds since start, under a mutex so that
 * lines from concurrent callers do not interleave.
 */
#include "sim/SimRun.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace qmx::sim {

int RunSimulator(const SimOptions& options, const char* program) {
  // The signals are taken by sigwait below; blocked before any thread starts,
  // so every thread of the simulator inherits the mask and none is interrupted.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SimConfig config = options.Config;
  const auto t0 = std::chrono::steady_clock::now();
  std::mutex printMu;
  if (!options.Quiet) {
    // The lambda holds t0 and printMu by reference. Both are declared before sim, so they outlive
    // it.
    config.OnEvent = [&](const std::string& line) {
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::lock_guard lock(printMu);
      std::printf("[%9.3f] %s\n", t, line.c_str());
      std::fflush(stdout);
    };
  }

  QmxSimulator sim(config);
  options.ApplyFaults(sim.Faults());
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }

  int sig = 0;
  // Returns once either blocked signal is pending. sig tells which one, for the closing line.
  sigwait(&signals, &sig);
  sim.Stop();
  const StreamStats s = sim.Stats();
  std::printf("%s: %s: %llu frames sent, %llu dropped, %u scans\n", program,
              sig == SIGINT ? "interrupted" : "terminated",
              static_cast<unsigned long long>(s.FramesSent),
              static_cast<unsigned long long>(s.FramesDropped), s.Scans);
  return 0;
}

}  // namespace qmx::sim
