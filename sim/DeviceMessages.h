#pragma once
// Composing the simulated device's replies and reading the requests it
// acts on. Each function works on a caller's buffer and allocates nothing
// except the channel list of an accepted setup.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sim/SimRecords.h"

namespace qmx::sim {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

struct DeviceIdentity {
  std::uint32_t Serial = 0;  // the whole field; the driver keeps its low 24 bits
  std::string Model;         // up to 16 characters
  std::string Tag;           // up to 16 characters
  std::uint16_t Firmware = 0;
  bool LongLayout = false;
};

// The reply's tag: the request's with bit 15 clear.
std::uint16_t ReplyTag(std::uint16_t requestTag);

void WriteHeader(Bytes out, std::uint16_t code, std::uint16_t tag, std::uint16_t reserved1);

// Each returns the message length; out holds at least wire::kMaxMessage bytes.
std::size_t ComposeIdentityReply(Bytes out, const DeviceIdentity& id, std::uint16_t requestTag);
std::size_t ComposeAck(Bytes out, std::uint16_t requestTag, std::uint16_t key,
                       std::uint16_t status);
std::size_t ComposeSessionAck(Bytes out, std::uint16_t requestTag, std::uint16_t status,
                              std::uint16_t sessionPort, std::uint16_t key);
std::size_t ComposeParamsReplyHead(Bytes out, std::uint16_t requestTag, std::uint16_t blocks,
                                   std::int16_t error);

// Frame head: code, key, counter and the device's own bytes 12..31.
void WriteFrameHead(Bytes out, std::uint16_t key, std::uint32_t counter, std::uint16_t burst,
                    std::uint16_t entries, std::uint64_t firstSample);

struct SetupCheck {
  std::uint16_t Status = 0;
  AcqProgram Program;  // valid when Status is 0
};

// Validates an acquisition setup against the device: the message length and
// constant bytes, a frequency of the device's table, a channel list of known
// codes with the A/D codes first, then the counters, then the DI entries, as
// many DI entries as byte 17 says, and a frame that fits one message.
SetupCheck CheckAcqSetup(ConstBytes msg, std::span<const float> frequencies);

// Acquisition start and stop: 32 bytes with their control word.
std::uint16_t CheckAcqControl(ConstBytes msg, std::uint32_t controlWord);

}  // namespace qmx::sim
