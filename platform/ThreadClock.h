#pragma once
// The CPU time a thread has used, from the system's per-thread clock: what a
// receive thread costs, measured from outside it.

#include <chrono>
#include <optional>
#include <thread>

namespace qmx {

// None when the thread has ended or the system has no clock for it.
std::optional<std::chrono::nanoseconds> ThreadCpuTime(std::thread& thread);

}  // namespace qmx
