// qmx acquire recording simulated units for minutes, run as a user runs it:
// the built program with the built server registered in a scratch registry,
// the units simulated in this process on their own loopback addresses.
//
//   BM_RecordFourUnits   four units at 200 kHz x 7 signals into one compressed
//                        HDF5 file
//   BM_RecordTopRate     one unit at 512 kHz x 19 entries (all the channels qmx
//                        names: 16 A/D, 2 counters, the DI port) into one file
//
// Each reports the rows written against those asked (the samples filled for
// lost frames apart), the qmx process's share of a core (its CPU time over the
// wall time: the driver's receive threads and the writer together), the bytes
// on disk per sample, and the resident size 5 s in and at the end (flat
// memory over a long record). QMX_BENCH_RECORD_SECONDS sets the length (60).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/QmxSimulator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder with the server registered in a registry of its own.
class Scratch {
 public:
  Scratch() {
    std::string dir = (fs::temp_directory_path() / "qmx-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) != nullptr) path_ = dir;
    ::setenv("QMX_REGISTRY", (path_ / "registry").c_str(), 1);
    fs::create_directories(path_ / "registry");
    const std::string cmd =
        std::string(QMX_REGSVR_PATH) + " register --user " + QMX_SERVER_PATH + " >/dev/null";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  bool Ok() const { return ok_ && !path_.empty(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
  bool ok_ = false;
};

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void Record(benchmark::State& state, int units, double rate, std::vector<std::string> scan,
            int signals) {
  const char* env = std::getenv("QMX_BENCH_RECORD_SECONDS");
  const double seconds = env != nullptr ? std::atof(env) : 60.0;
  Scratch dir;
  if (!dir.Ok()) {
    state.SkipWithError("cannot register the server");
    return;
  }
  std::vector<std::unique_ptr<qmx::sim::QmxSimulator>> devices;
  std::vector<std::string> args = {QMX_TOOL_PATH, "acquire"};
  for (int k = 0; k < units; ++k) {
    qmx::sim::SimConfig c;
    c.Frequencies = {1000, 200000, 512000};
    c.Serial = 4800900u + static_cast<std::uint32_t>(k);
    devices.push_back(std::make_unique<qmx::sim::QmxSimulator>(c));
    if (!devices.back()->Start()) {
      state.SkipWithError("cannot start a simulated unit");
      return;
    }
    args.push_back(devices.back()->AddressText());
  }
  const std::string path = (dir / "run.h5").string();
  args.insert(args.end(), scan.begin(), scan.end());
  for (const std::string& a :
       {std::string("--local"), std::string("127.0.0.1"), std::string("--rate"),
        std::to_string(static_cast<long>(rate)), std::string("--seconds"), std::to_string(seconds),
        std::string("-o"), path}) {
    args.push_back(a);
  }

  for (auto _ : state) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string err = (dir / "err").string();
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      state.SkipWithError("cannot start qmx");
      return;
    }
    long rssStart = -1, rssEnd = -1;
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) break;
      const long rss = RssKb(pid);
      const double at =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (rss > 0) {
        if (rssStart < 0 && at >= 5.0) rssStart = rss;
        rssEnd = rss;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    const std::string text = ReadText(err);
    // "qmx: ... 12000000 of 12000000 samples written" and "frames lost and filled: 0 (0 samples"
    double written = 0, requested = 0, filled = 0;
    const std::regex rows(R"((\d+) of (\d+) samples written)");
    for (std::sregex_iterator m(text.begin(), text.end(), rows), end; m != end; ++m) {
      written += std::stod((*m)[1]);
      requested += std::stod((*m)[2]);
    }
    const std::regex fills(R"(frames lost and filled: \d+ \((\d+) samples)");
    for (std::sregex_iterator m(text.begin(), text.end(), fills), end; m != end; ++m) {
      filled += std::stod((*m)[1]);
    }
    std::error_code ec;
    const double bytes = double(fs::file_size(path, ec));
    if (WEXITSTATUS(status) != 0 || requested == 0) {
      state.SkipWithError(("qmx failed: " + text.substr(0, 200)).c_str());
      return;
    }
    state.counters["rows_ratio"] = written / requested;
    state.counters["samples_filled"] = filled;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["bytes_per_sample"] = bytes / (written * signals);
    state.counters["rss_start_kb"] = double(rssStart);
    state.counters["rss_end_kb"] = double(rssEnd);
    state.counters["seconds"] = wall;
  }
}

void BM_RecordFourUnits(benchmark::State& state) {
  Record(state, 4, 200000, {"--ai", "1,3-5", "--ctr", "1,2", "--di"}, 7);
}
BENCHMARK(BM_RecordFourUnits)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RecordTopRate(benchmark::State& state) {
  Record(state, 1, 512000, {"--ai", "1-16", "--ctr", "1,2", "--di"}, 19);
}
BENCHMARK(BM_RecordTopRate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
