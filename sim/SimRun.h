#pragma once
// Runs the simulated device from the command line until SIGINT (Ctrl-C) or
// SIGTERM, printing one line per session event unless quiet, and the frame
// counts at the end: the body of qmx4800-sim and of `qmx sim`.

#include "sim/SimOptions.h"

namespace qmx::sim {

// The process's exit status: 0 after a signal stopped it, 1 when the device
// could not start. `program` prefixes the messages.
int RunSimulator(const SimOptions& options, const char* program);

}  // namespace qmx::sim
