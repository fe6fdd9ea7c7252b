#include "link/CommandTags.h"

#include "platform/ByteOrder.h"

namespace qmx {

namespace {
// Zero-initialised before any code runs, so a driver object created during static
// initialisation of another unit still sees fresh counters.
constinit CommandTagCounters gCounters;
}  // namespace

// The counters publish nothing but their own value, so relaxed order suffices:
// each read-modify-write still sees the latest value in the counter's own order.

std::uint16_t CommandTagCounters::NextHostTag(int slot) {
  if (slot < 0 || slot >= wkmp::kHostSlots) return NextGlobalTag();
  std::atomic<std::uint16_t>& counter = host_[static_cast<std::size_t>(slot)];
  std::uint16_t current = counter.load(std::memory_order_relaxed);
  std::uint16_t next;
  do {
    next = current + 1u < wkmp::kTagsPerSlot ? static_cast<std::uint16_t>(current + 1u) : 0;
  } while (!counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return static_cast<std::uint16_t>(current + static_cast<unsigned>(slot) * wkmp::kSlotTagSpan);
}

std::uint16_t CommandTagCounters::NextGlobalTag() {
  // 2^32 is a multiple of the cycle, so the wrap of the 32-bit count keeps the order.
  return static_cast<std::uint16_t>(global_.fetch_add(1, std::memory_order_relaxed) %
                                    wkmp::kGlobalTags);
}

std::uint16_t NextHostTag(int slot) {
  return gCounters.NextHostTag(slot);
}

std::uint16_t NextGlobalTag() {
  return gCounters.NextGlobalTag();
}

bool ReplyMatches(std::span<const std::uint8_t> datagram, std::uint16_t expectedCode,
                  std::uint16_t tag) {
  if (datagram.size() < wkmp::hdr::kCommandTag + 2) return false;
  return ReplyMatches(le::LoadU16(datagram, wkmp::hdr::kPacketCode),
                      le::LoadU16(datagram, wkmp::hdr::kCommandTag), expectedCode, tag);
}

}  // namespace qmx
