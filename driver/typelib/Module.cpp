#include "driver/typelib/Module.h"

#include <atomic>

namespace qmx::typelib {

namespace {
// Objects may be created and released in several apartments (threads) at once.
// acq_rel on the changes and acquire on the read: an unload decided on a zero
// count sees every release that led to it.
std::atomic<long> gModuleCount{0};
}  // namespace

void LockModule() noexcept {
  gModuleCount.fetch_add(1, std::memory_order_acq_rel);
}

void UnlockModule() noexcept {
  gModuleCount.fetch_sub(1, std::memory_order_acq_rel);
}

bool ModuleInUse() noexcept {
  return gModuleCount.load(std::memory_order_acquire) != 0;
}

}  // namespace qmx::typelib
