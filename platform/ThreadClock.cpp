/*
 * Reads a running std::thread's own CPU clock through its pthread handle; none whenever any step
 * fails.
 */
#include "platform/ThreadClock.h"

#include <pthread.h>
#include <time.h>

namespace qmx {

std::optional<std::chrono::nanoseconds> ThreadCpuTime(std::thread& thread) {
  if (!thread.joinable()) return std::nullopt;
  clockid_t clock{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return std::nullopt;
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return std::nullopt;
  // For example, 2 s and 500000 ns give 2000500000 ns.
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace qmx
