#include "driver/HostSlots.h"

#include <array>
#include <atomic>

namespace qmx {

namespace {
// Only the flag itself is shared: no other data is published through it, so
// relaxed ordering is enough; the compare-exchange keeps two creators apart.
std::array<std::atomic<std::uint8_t>, kHostSlots> g_slots{};
}  // namespace

std::int16_t ClaimHostSlot() {
  for (std::int16_t s = 0; s < kHostSlots - 1; ++s) {
    std::uint8_t free_flag = 0;
    if (g_slots[static_cast<std::size_t>(s)].compare_exchange_strong(free_flag, 1,
                                                                     std::memory_order_relaxed)) {
      return s;
    }
  }
  g_slots[kHostSlots - 1].store(1, std::memory_order_relaxed);
  return kHostSlots - 1;
}

void ReleaseHostSlot(std::int16_t slot) {
  if (slot >= 0 && slot < kHostSlots) {
    g_slots[static_cast<std::size_t>(slot)].store(0, std::memory_order_relaxed);
  }
}

bool HostSlotTaken(std::int16_t slot) {
  return slot >= 0 && slot < kHostSlots &&
         g_slots[static_cast<std::size_t>(slot)].load(std::memory_order_relaxed) != 0;
}

}  // namespace qmx
