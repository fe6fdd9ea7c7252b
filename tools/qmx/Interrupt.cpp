#include "tools/qmx/Interrupt.h"

#include <signal.h>

#include <atomic>

namespace qmx::tool {
namespace {

// Lock-free, so the handler may set it; relaxed is enough, the loop only
// needs to see it eventually.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int sig) {
  gInterrupted.store(true, std::memory_order_relaxed);
  // The next one takes the default action: a stuck program can still be stopped.
  ::signal(sig, SIG_DFL);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() {
  return gInterrupted.load(std::memory_order_relaxed);
}

}  // namespace qmx::tool
