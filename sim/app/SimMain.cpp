// qmx4800-sim: the simulated QMX4800 on its own. See --help.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sim/QmxSimulator.h"
#include "sim/SimOptions.h"

int main(int argc, char** argv) {
  using namespace qmx::sim;
  const std::vector<std::string> args(argv + 1, argv + argc);
  SimOptions options;
  if (const auto error = ParseSimOptions(args, options)) {
    std::fprintf(stderr, "qmx4800-sim: %s\n", error->c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(SimUsage().c_str(), stdout);
    return 0;
  }

  // The signals are taken by sigwait below; blocked before any thread starts,
  // so every thread of the simulator inherits the mask and none is interrupted.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const auto t0 = std::chrono::steady_clock::now();
  std::mutex printMu;
  if (!options.Quiet) {
    options.Config.OnEvent = [&](const std::string& line) {
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::lock_guard lock(printMu);
      std::printf("[%9.3f] %s\n", t, line.c_str());
      std::fflush(stdout);
    };
  }

  QmxSimulator sim(options.Config);
  options.ApplyFaults(sim.Faults());
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "qmx4800-sim: %s\n", error.c_str());
    return 1;
  }

  int sig = 0;
  sigwait(&signals, &sig);
  sim.Stop();
  const StreamStats s = sim.Stats();
  std::printf("qmx4800-sim: %s: %llu frames sent, %llu dropped, %u scans\n",
              sig == SIGINT ? "interrupted" : "terminated",
              static_cast<unsigned long long>(s.FramesSent),
              static_cast<unsigned long long>(s.FramesDropped), s.Scans);
  return 0;
}
