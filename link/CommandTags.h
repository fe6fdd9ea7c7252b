#pragma once
// Command tags pair a reply with its request. Each of the 16 host slots owns the
// tags slot * 2048 .. slot * 2048 + 2043, so two driver objects never await the
// same tag; messages that await nothing may draw from the global sequence.

#include "link/WkmpRecords.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace qmx {

namespace wkmp {
inline constexpr int kHostSlots = 16;
inline constexpr std::uint16_t kSlotTagSpan = 2048;
inline constexpr std::uint16_t kTagsPerSlot = 2044;
inline constexpr std::uint32_t kGlobalTags = 32768;
}  // namespace wkmp

// The two tag sequences. Safe to call from any thread: every value of a cycle is
// handed out exactly once, in order of the calls' atomic updates.
class CommandTagCounters {
 public:
  // slot 0..15: slot * 2048 + 0, 1, ... 2043, then again from slot * 2048.
  // Any other slot draws NextGlobalTag().
  std::uint16_t NextHostTag(int slot);
  // 0, 1, ... 32767, then again from 0.
  std::uint16_t NextGlobalTag();

 private:
  std::array<std::atomic<std::uint16_t>, wkmp::kHostSlots> host_{};
  std::atomic<std::uint32_t> global_{0};
};

// The process-wide counters shared by every driver object.
std::uint16_t NextHostTag(int slot);
std::uint16_t NextGlobalTag();

// CommandTag of a request that awaits a reply.
constexpr std::uint16_t AwaitReplyTag(std::uint16_t tag) {
  return static_cast<std::uint16_t>(tag | wkmp::kReplyTagBit);
}

// A reply belongs to the request with tag `tag` when it carries the expected code
// and the tag with bit 15 clear.
constexpr bool ReplyMatches(std::uint16_t packetCode, std::uint16_t commandTag,
                            std::uint16_t expectedCode, std::uint16_t tag) {
  return packetCode == expectedCode &&
         commandTag == static_cast<std::uint16_t>(tag & ~wkmp::kReplyTagBit);
}

// The same rule over a received datagram; one too short to hold a CommandTag
// matches nothing.
bool ReplyMatches(std::span<const std::uint8_t> datagram, std::uint16_t expectedCode,
                  std::uint16_t tag);

}  // namespace qmx
