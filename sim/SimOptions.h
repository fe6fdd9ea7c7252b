#pragma once
// The qmx4800-sim command line: parsing into a simulator configuration and a
// fault plan, and the help text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/FaultPlan.h"
#include "sim/QmxSimulator.h"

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

// Parses argv[1..]; the error text when an argument is wrong or unknown.
std::optional<std::string> ParseSimOptions(const std::vector<std::string>& args, SimOptions& out);

std::string SimUsage();

}  // namespace qmx::sim
