#pragma once
// The simulated device's command line, defined once for CLI11 and used by
// both qmx4800-sim and `qmx sim`: options parsed into a simulator
// configuration and a fault plan, and the help text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/FaultPlan.h"
#include "sim/QmxSimulator.h"

namespace CLI {
class App;
}

namespace qmx::sim {

struct SimOptions {
  SimConfig Config;
  bool Help = false;
  bool Quiet = false;

  // Faults given on the command line.
  std::vector<std::uint32_t> Drop, Duplicate;
  std::vector<std::uint32_t> Reorder;
  std::uint32_t ReorderBy = 1;
  std::vector<std::uint32_t> Truncate;
  std::uint16_t TruncateTo = 0;
  double DropFraction = 0;
  bool Decoys = false;
  std::vector<std::pair<std::uint16_t, std::chrono::milliseconds>> Delays;
  std::vector<std::pair<std::uint16_t, int>> Withholds;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> AckStatuses;
  std::int16_t ParamsError = 0;

  void ApplyFaults(FaultPlan& plan) const;
};

// Defines every option of the simulated device on `app` (a program or a
// subcommand), parsed into `out` when the app parses; the description and
// the footer (statuses, sample values) become the app's help. `out` starts
// serving on 127.0.0.1.
void AddSimOptions(CLI::App& app, SimOptions& out);

// Parses argv[1..] as qmx4800-sim does; the error text when an argument is
// wrong or unknown. --help sets out.Help.
std::optional<std::string> ParseSimOptions(const std::vector<std::string>& args, SimOptions& out);

// The help text of qmx4800-sim.
std::string SimUsage();

}  // namespace qmx::sim
