#pragma once
// The process-wide table of 16 host slots. A slot fixes the command-tag range of
// the driver object that holds it. Objects may be created and destroyed on
// several threads at once, so each flag is claimed with a compare-exchange.

#include <cstdint>

namespace qmx {

inline constexpr int kHostSlots = 16;

// Takes the lowest free slot of 0..14; when those are all taken, slot 15,
// whether or not another object already shares it.
std::int16_t ClaimHostSlot();

// Frees the slot (slot 15 even when another object still shares it); a value
// outside 0..15 is ignored.
void ReleaseHostSlot(std::int16_t slot);

bool HostSlotTaken(std::int16_t slot);

}  // namespace qmx
