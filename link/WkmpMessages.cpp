/*
 * Builds and reads WKMP datagrams in buffers the caller owns, storing and loading little-endian
 * fields at offsets named in the wkmp namespaces. Each encoder starts with StartMessage, which
 * zeroes the buffer and writes the header. Requests that await a reply go out with AwaitReplyTag,
 * and the rest with PlainTag. Each decoder first checks the packet code and a minimum length
 * through HasCode. It then reads only fields inside the received span, cutting variable parts down
 * to whole cells or values.
 */
#include "link/WkmpMessages.h"

#include "link/CommandTags.h"

#include <algorithm>

namespace qmx {

using namespace wkmp;

namespace {

// Messages that await nothing carry the tag with bit 15 clear.
constexpr std::uint16_t PlainTag(std::uint16_t tag) {
  // Strips the reply bit, so a caller may pass a tag with or without it: 0x8003 and 0x0003 both go
  // out as 0x0003.
  return static_cast<std::uint16_t>(tag & ~kReplyTagBit);
}

// Clears the buffer and writes the header: every field a message leaves unnamed is 0.
void StartMessage(std::span<std::uint8_t> msg, std::uint16_t packetCode, std::uint16_t commandTag,
                  std::uint16_t reserved1) {
  // Zeroing comes first because mailbox buffers are reused, and without it bytes of an earlier,
  // longer message would stay in fields this one leaves unnamed.
  std::fill(msg.begin(), msg.end(), std::uint8_t{0});
  EncodeHeader(msg, packetCode, commandTag, reserved1);
}

bool HasCode(std::span<const std::uint8_t> msg, std::size_t minSize, std::uint16_t code) {
  // The length test runs before the load through short-circuit, and taking the larger of minSize
  // and kHeaderSize keeps the packet-code read in range even when a caller's minimum is smaller
  // than the header.
  return msg.size() >= std::max(minSize, kHeaderSize) && le::LoadU16(msg, hdr::kPacketCode) == code;
}

// A text field ends at its first zero byte or after kTextSize characters; one
// that the message does not hold whole is empty.
std::string LoadText(std::span<const std::uint8_t> msg, std::size_t off) {
  // A field cut off by the end of the datagram yields "" rather than a truncated text.
  if (msg.size() < off + identity::kTextSize) return {};
  const auto field = msg.subspan(off, identity::kTextSize);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

}  // namespace

std::size_t EncodeHeader(std::span<std::uint8_t> msg, std::uint16_t packetCode,
                         std::uint16_t commandTag, std::uint16_t reserved1) {
  // A short span is refused before anything is written.
  if (msg.size() < kHeaderSize) return 0;
  le::StoreU16(msg, hdr::kPacketCode, packetCode);
  le::StoreU8(msg, hdr::kProtocol, kProtocolId);
  le::StoreU8(msg, hdr::kDomain, kDomainId);
  le::StoreU16(msg, hdr::kCommandTag, commandTag);
  le::StoreU16(msg, hdr::kReserved1, reserved1);
  return kHeaderSize;
}

std::optional<WkmpHeader> DecodeHeader(std::span<const std::uint8_t> msg) {
  if (msg.size() < kHeaderSize) return std::nullopt;
  return WkmpHeader{le::LoadU16(msg, hdr::kPacketCode), le::LoadU8(msg, hdr::kProtocol),
                    le::LoadU8(msg, hdr::kDomain), le::LoadU16(msg, hdr::kCommandTag),
                    le::LoadU16(msg, hdr::kReserved1)};
}

std::size_t EncodeGetParams(TpWKMP_BufMsg& msg, std::uint16_t tag, const TpWKMP_ParamDesc& descs,
                            std::int16_t nDescs) {
  // The check comes before StartMessage, so a refused count leaves msg untouched instead of
  // cleared.
  if (nDescs < 0 || static_cast<std::size_t>(nDescs) > getparam::kMaxDescs) return 0;
  const auto n = static_cast<std::size_t>(nDescs);
  // The descriptor count travels in the header's reserved1 word.
  StartMessage(msg, kCodeGetParam, AwaitReplyTag(tag), static_cast<std::uint16_t>(n));
  const std::size_t bytes = n * getparam::kBytesPerDesc;
  std::copy_n(descs.begin(), bytes, msg.begin() + getparam::kData);
  return getparam::kData + bytes;
}

std::optional<ParamReply> DecodeParamReply(std::span<const std::uint8_t> msg,
                                           TpWKMP_ParamDesc& blocks) {
  if (!HasCode(msg, paramreply::kMinSize, kCodeParamReply)) return std::nullopt;
  ParamReply reply;
  reply.nBlocks = le::LoadU16(msg, paramreply::kNBlocks);
  reply.ErrorCode = le::LoadI16(msg, paramreply::kError);
  // Only whole cells past kData count; with 4-byte cells, a 10-byte remainder gives 2 cells and 8
  // bytes copied, and the 2 trailing bytes are dropped.
  const std::size_t received = msg.size() - paramreply::kData;
  reply.nValidCells = std::min(received / kCellSize, kParamDescCells);
  const std::size_t bytes = reply.nValidCells * kCellSize;
  std::copy_n(msg.begin() + paramreply::kData, bytes, blocks.begin());
  std::fill(blocks.begin() + static_cast<std::ptrdiff_t>(bytes), blocks.end(), std::uint8_t{0});
  return reply;
}

std::size_t EncodeSetParams(TpWKMP_SetParam& msg, std::uint16_t tag, std::int16_t nParameters,
                            const TpWKMP_ParamDesc& blocks, std::size_t blockBytes) {
  // The blockBytes bound keeps the copy inside the block area. nParameters is only checked for
  // sign, not against blockBytes.
  if (nParameters < 0 || blockBytes > kParamDescSize) return 0;
  StartMessage(msg, kCodeSetParam, PlainTag(tag), 0);
  le::StoreI16(msg, setparam::kNParameters, nParameters);
  // The owner ID is always sent as 0.
  le::StoreU32(msg, setparam::kOwnerID, 0);
  std::copy_n(blocks.begin(), blockBytes, msg.begin() + setparam::kData);
  return setparam::kData + blockBytes;
}

std::size_t EncodeIdentityRequest(TpWKMP_BufMsg& msg, std::uint16_t tag) {
  // The body is all zeros from StartMessage, so the fixed request size is all that varies.
  StartMessage(msg, kCodeIdentityRequest, AwaitReplyTag(tag), 0);
  return identity::kRequestSize;
}

std::optional<IdentityReply> DecodeIdentityReply(std::span<const std::uint8_t> msg) {
  if (!HasCode(msg, identity::kMinReplySize, kCodeIdentityReply)) return std::nullopt;
  // Only an exact length match selects the short layout, so a truncated long reply is read with
  // long offsets.
  const bool isShort = msg.size() == identity::kShortReplySize;
  IdentityReply reply;
  reply.SerialNumber = le::LoadU32(msg, identity::kSerial) & identity::kSerialMask;
  reply.Model = LoadText(msg, isShort ? identity::kShortModel : identity::kLongModel);
  reply.Tag = LoadText(msg, isShort ? identity::kShortTag : identity::kLongTag);
  const std::size_t firmware = isShort ? identity::kShortFirmware : identity::kLongFirmware;
  // When the field is not wholly received, FirmwareVersion stays empty instead of reading past the
  // reply.
  if (msg.size() >= firmware + identity::kFirmwareSize) {
    reply.FirmwareVersion = le::LoadU16(msg, firmware);
  }
  return reply;
}

std::size_t EncodeSessionOpen(TpWKMP_BufMsg& msg, std::uint16_t tag) {
  StartMessage(msg, kCodeSessionOpen, AwaitReplyTag(tag), 0);
  return session::kOpenSize;
}

std::size_t EncodeSessionClose(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey) {
  // Session messages carry the connection key in reserved1; keep-alive and the acquisition
  // requests below do the same.
  StartMessage(msg, kCodeSessionClose, PlainTag(tag), connKey);
  return session::kCloseSize;
}

std::size_t EncodeKeepAlive(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey) {
  StartMessage(msg, kCodeKeepAlive, PlainTag(tag), connKey);
  return session::kKeepAliveSize;
}

std::optional<AckReply> DecodeAck(std::span<const std::uint8_t> msg) {
  if (!HasCode(msg, ack::kMinSize, kCodeAck)) return std::nullopt;
  return AckReply{le::LoadU16(msg, ack::kStatus)};
}

std::optional<SessionAck> DecodeSessionAck(std::span<const std::uint8_t> msg) {
  // This shares kCodeAck with DecodeAck but demands the longer session minimum, so an ordinary
  // acknowledge is refused here rather than yielding a garbage port and key.
  if (!HasCode(msg, ack::kSessionMinSize, kCodeAck)) return std::nullopt;
  return SessionAck{le::LoadU16(msg, ack::kStatus), le::LoadU16(msg, ack::kSessionPort),
                    le::LoadU16(msg, ack::kConnKey)};
}

std::size_t EncodeAcqSetup(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey,
                           const AcqSetupRequest& setup) {
  const std::size_t nEntries = setup.AiCodes.size() + setup.CtrCodes.size() + setup.DiCodes.size();
  // Both limits are checked before writing: the total must fit the channel list, and the DI count
  // must fit its one-byte field.
  if (nEntries > acqsetup::kMaxEntries || setup.DiCodes.size() > 0xFF) return 0;
  StartMessage(msg, kCodeAcqSetup, AwaitReplyTag(tag), connKey);
  le::StoreF32(msg, acqsetup::kSampleFreq, setup.SampleFreq);
  le::StoreU16(msg, acqsetup::kNEntries, static_cast<std::uint16_t>(nEntries));
  le::StoreU16(msg, acqsetup::kBurstFrame, setup.nBurstFrame);
  le::StoreU8(msg, acqsetup::kConstA, acqsetup::kConstAValue);
  le::StoreU8(msg, acqsetup::kNDi, static_cast<std::uint8_t>(setup.DiCodes.size()));
  le::StoreU8(msg, acqsetup::kConstB, acqsetup::kConstBValue);
  std::size_t off = acqsetup::kChannels;
  // The codes are written back to back, two bytes each, in this order. The return value is the
  // fixed message size whatever the entry count.
  for (const auto codes : {setup.AiCodes, setup.CtrCodes, setup.DiCodes}) {
    for (const std::uint16_t code : codes) {
      le::StoreU16(msg, off, code);
      off += 2;
    }
  }
  return acqsetup::kSize;
}

std::size_t EncodeAcqStart(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey) {
  StartMessage(msg, kCodeAcqStart, AwaitReplyTag(tag), connKey);
  le::StoreU32(msg, acqstart::kMode, acqstart::kModeValue);
  return acqstart::kSize;
}

std::size_t EncodeAcqStop(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey,
                          WkmpTime sent) {
  StartMessage(msg, kCodeAcqStop, AwaitReplyTag(tag), connKey);
  le::StoreU32(msg, acqstop::kMode, acqstop::kModeValue);
  // The stop time is written fraction first, then seconds, at their own offsets.
  le::StoreU32(msg, acqstop::kFraction, sent.Fraction);
  le::StoreU32(msg, acqstop::kSeconds, sent.Seconds);
  return acqstop::kSize;
}

std::optional<FrameHeader> DecodeFrameHeader(std::span<const std::uint8_t> msg) {
  if (!HasCode(msg, kMinAcqDatagram, kCodeDataFrame)) return std::nullopt;
  // The guard avoids unsigned underflow when the datagram ends at or before the samples. With
  // 4-byte values at offset 32, a 42-byte frame gives (42-32)/4 = 2 values.
  const std::size_t values =
      msg.size() > frame::kSamples ? (msg.size() - frame::kSamples) / frame::kValueSize : 0;
  return FrameHeader{le::LoadU32(msg, frame::kFrameNumber), values};
}

}  // namespace qmx
