#include "platform/AsymmetricFence.h"

#if QMX_ASYMMETRIC_FENCE

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qmx {

namespace {

long Membarrier(int cmd) {
  return ::syscall(__NR_membarrier, cmd, 0u, 0);
}

bool RegisterMembarrier() {
  const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
  if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

namespace detail {
// Decided before any thread of ours runs, so both sides always agree on the kind.
const bool kMembarrierReady = RegisterMembarrier();
}  // namespace detail

void HeavyFence() {
  if (!detail::kMembarrierReady || Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

}  // namespace qmx
#endif
