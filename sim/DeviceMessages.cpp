/*
 * Builds the simulated device's replies in caller buffers and checks the requests it acts on. Each
 * composer zeroes the part it owns, writes the common header through WriteHeader, stores its
 * fields little-endian at wire offsets and returns the length. The check functions return a wire
 * status. CheckAcqSetup also builds the AcqProgram for an accepted setup, which is its only
 * allocation.
 */
#include "sim/DeviceMessages.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "sim/SampleModel.h"
#include "sim/SimProtocol.h"

namespace qmx::sim {
namespace {

void WriteText(Bytes out, std::size_t off, const std::string& text) {
  // A longer text is cut to kIdTextSize bytes and a shorter one is zero-padded. A text of exactly
  // kIdTextSize bytes has no terminating zero.
  const std::size_t n = std::min(text.size(), wire::kIdTextSize);
  std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(off), wire::kIdTextSize, std::uint8_t{0});
  std::copy_n(text.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(off));
}

void Zero(Bytes out, std::size_t n) {
  std::fill_n(out.begin(), n, std::uint8_t{0});
}

}  // namespace

std::uint16_t ReplyTag(std::uint16_t requestTag) {
  return static_cast<std::uint16_t>(requestTag & ~wire::kTagReplyAwaited);
}

void WriteHeader(Bytes out, std::uint16_t code, std::uint16_t tag, std::uint16_t reserved1) {
  le::StoreU16(out, wire::kOfsPacketCode, code);
  le::StoreU8(out, wire::kOfsProtocol, wire::kProtocol);
  le::StoreU8(out, wire::kOfsDomain, wire::kDomain);
  le::StoreU16(out, wire::kOfsCommandTag, tag);
  // The reserved1 slot carries the connection key in acks and frame heads, and the block count in
  // a parameters reply.
  le::StoreU16(out, wire::kOfsReserved1, reserved1);
}

std::size_t ComposeIdentityReply(Bytes out, const DeviceIdentity& id, std::uint16_t requestTag) {
  const std::size_t size = id.LongLayout ? wire::kIdentityLongSize : wire::kIdentityShortSize;
  // Zeroing the whole layout first leaves every field not written below at zero.
  Zero(out, size);
  WriteHeader(out, wire::kIdentityReply, ReplyTag(requestTag), 0);
  le::StoreU32(out, wire::kOfsIdSerial, id.Serial);
  if (id.LongLayout) {
    WriteText(out, wire::kOfsIdLongModel, id.Model);
    WriteText(out, wire::kOfsIdLongTag, id.Tag);
    le::StoreU16(out, wire::kOfsIdLongFirmware, id.Firmware);
  } else {
    WriteText(out, wire::kOfsIdShortModel, id.Model);
    WriteText(out, wire::kOfsIdShortTag, id.Tag);
    le::StoreU16(out, wire::kOfsIdShortFirmware, id.Firmware);
  }
  return size;
}

std::size_t ComposeAck(Bytes out, std::uint16_t requestTag, std::uint16_t key,
                       std::uint16_t status) {
  Zero(out, wire::kAckSize);
  WriteHeader(out, wire::kAcknowledge, ReplyTag(requestTag), key);
  le::StoreU16(out, wire::kOfsAckStatus, status);
  return wire::kAckSize;
}

std::size_t ComposeSessionAck(Bytes out, std::uint16_t requestTag, std::uint16_t status,
                              std::uint16_t sessionPort, std::uint16_t key) {
  const std::size_t n = ComposeAck(out, requestTag, key, status);
  // The key therefore appears twice: in the header's reserved1 slot and at kOfsAckConnKey.
  le::StoreU16(out, wire::kOfsAckSessionPort, sessionPort);
  le::StoreU16(out, wire::kOfsAckConnKey, key);
  return n;
}

std::size_t ComposeParamsReplyHead(Bytes out, std::uint16_t requestTag, std::uint16_t blocks,
                                   std::int16_t error) {
  // Only the head is zeroed. The blocks start at the returned length, and the caller writes them.
  Zero(out, wire::kOfsReplyBlocks);
  WriteHeader(out, wire::kParametersReply, ReplyTag(requestTag), blocks);
  le::StoreU16(out, wire::kOfsReplyBlockCount, blocks);
  le::StoreI16(out, wire::kOfsReplyError, error);
  return wire::kOfsReplyBlocks;
}

void WriteFrameHead(Bytes out, std::uint16_t key, std::uint32_t counter, std::uint16_t burst,
                    std::uint16_t entries, std::uint64_t firstSample) {
  Zero(out, wire::kOfsFrameSamples);
  // Frames answer no request, so their tag is 0.
  WriteHeader(out, wire::kDataFrame, 0, key);
  le::StoreU32(out, wire::kOfsFrameCounter, counter);
  le::StoreU16(out, wire::kOfsFrameBurst, burst);
  le::StoreU16(out, wire::kOfsFrameEntries, entries);
  le::StoreU64(out, wire::kOfsFrameFirstSample, firstSample);
}

SetupCheck CheckAcqSetup(ConstBytes msg, std::span<const float> frequencies) {
  SetupCheck check;
  // Too short for the fixed part, or any constant byte wrong, and the message is malformed.
  if (msg.size() < wire::kOfsSetupChannels ||
      le::LoadU8(msg, wire::kOfsSetupConst9) != wire::kSetupConst9 ||
      le::LoadU8(msg, wire::kOfsSetupConst1) != wire::kSetupConst1 ||
      le::LoadU8(msg, wire::kOfsSetupConst0) != 0) {
    check.Status = wire::kStatusMalformed;
    return check;
  }
  const std::uint16_t entries = le::LoadU16(msg, wire::kOfsSetupEntries);
  // This is unsigned arithmetic on a 16-bit count, so at most 131070 extra bytes are required and
  // nothing overflows.
  if (msg.size() < wire::kOfsSetupChannels + 2u * entries) {
    check.Status = wire::kStatusMalformed;
    return check;
  }
  const float fs = le::LoadF32(msg, wire::kOfsSetupFrequency);
  // The frequency must compare equal to a table entry. The fs > 0 test turns away zero, negatives
  // and NaN, so zero padding in the table never matches.
  const bool offered =
      fs > 0.0f && std::find(frequencies.begin(), frequencies.end(), fs) != frequencies.end();
  if (!offered) {
    check.Status = wire::kStatusBadFrequency;
    return check;
  }
  const std::uint16_t burst = le::LoadU16(msg, wire::kOfsSetupBurst);
  const std::uint8_t diEntries = le::LoadU8(msg, wire::kOfsSetupDiEntries);
  // The product is taken in size_t. For example, 8 entries with burst 100 is 800 values, which
  // must not exceed kMaxFrameValues.
  if (entries == 0 || burst == 0 || std::size_t{entries} * burst > wire::kMaxFrameValues) {
    check.Status = wire::kStatusBadChannels;
    return check;
  }
  // Groups in frame order: A/D, then counters, then DI.
  int group = 0;
  std::size_t diSeen = 0;
  std::vector<std::uint16_t> codes;
  codes.reserve(entries);
  for (std::size_t e = 0; e < entries; ++e) {
    const std::uint16_t code = le::LoadU16(msg, wire::kOfsSetupChannels + 2 * e);
    const auto kind = KindOfCode(code);
    // Kinds may repeat but never go back: an unknown code, or one whose kind is below a kind
    // already seen, fails the whole setup.
    if (!kind || static_cast<int>(*kind) < group) {
      check.Status = wire::kStatusBadChannels;
      return check;
    }
    group = static_cast<int>(*kind);
    if (*kind == EntryKind::Di) ++diSeen;
    codes.push_back(code);
  }
  // The DI codes counted in the list must equal the setup's own DI entry count exactly.
  if (diSeen != diEntries) {
    check.Status = wire::kStatusBadChannels;
    return check;
  }
  // Status keeps its default 0 only on this path, which marks the Program as valid.
  check.Program = AcqProgram{fs, burst, diEntries, std::move(codes)};
  return check;
}

std::uint16_t CheckAcqControl(ConstBytes msg, std::uint32_t controlWord) {
  if (msg.size() < wire::kAcqControlSize ||
      le::LoadU32(msg, wire::kOfsControlWord) != controlWord) {
    return wire::kStatusMalformed;
  }
  return wire::kStatusOk;
}

}  // namespace qmx::sim
