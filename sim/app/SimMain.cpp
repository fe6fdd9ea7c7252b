// qmx4800-sim: the simulated QMX4800 on its own. See --help.

#include <CLI/CLI.hpp>

#include "sim/SimOptions.h"
#include "sim/SimRun.h"

int main(int argc, char** argv) {
  using namespace qmx::sim;
  CLI::App app;
  app.name("qmx4800-sim");
  SimOptions options;
  AddSimOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Wrong arguments exit with 2, as before the options moved to CLI11.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return RunSimulator(options, "qmx4800-sim");
}
