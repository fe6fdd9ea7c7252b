#pragma once
// WKMP buffers are plain byte arrays; fields are read and written at their named
// offsets with the little-endian helpers of platform/ByteOrder.h.

#include "platform/ByteOrder.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qmx {

namespace wkmp {
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kDataSize = 1468;
inline constexpr std::size_t kMsgSize = kHeaderSize + kDataSize;  // 1476
inline constexpr std::size_t kCellSize = 4;
inline constexpr std::size_t kParamDescCells = 365;
inline constexpr std::size_t kParamDescSize = kParamDescCells * kCellSize;  // 1460
}  // namespace wkmp

// Any message or reply: 8-byte header and 1468-byte body.
using TpWKMP_BufMsg = std::array<std::uint8_t, wkmp::kMsgSize>;
// 365 cells of 4 bytes: a descriptor list or a list of parameter blocks.
using TpWKMP_ParamDesc = std::array<std::uint8_t, wkmp::kParamDescSize>;

namespace wkmp {

// The device's fixed command port; the session port is the device's choice.
inline constexpr std::uint16_t kDevicePort = 44001;

// A request that awaits a reply carries its tag with this bit set; the reply
// echoes the tag with the bit clear.
inline constexpr std::uint16_t kReplyTagBit = 0x8000;

// Message codes.
inline constexpr std::uint16_t kCodeSetParam = 2;
inline constexpr std::uint16_t kCodeGetParam = 4;
inline constexpr std::uint16_t kCodeParamReply = 5;
inline constexpr std::uint16_t kCodeSessionOpen = 6;
inline constexpr std::uint16_t kCodeSessionClose = 8;
inline constexpr std::uint16_t kCodeIdentityRequest = 12;
inline constexpr std::uint16_t kCodeIdentityReply = 13;
inline constexpr std::uint16_t kCodeAcqSetup = 0x1000;
inline constexpr std::uint16_t kCodeAcqStart = 0x1002;
inline constexpr std::uint16_t kCodeAcqStop = 0x1004;
inline constexpr std::uint16_t kCodeKeepAlive = 0x1006;
inline constexpr std::uint16_t kCodeDataFrame = 0x100D;
inline constexpr std::uint16_t kCodeAck = 0x100F;

// Header values of every message the driver sends.
inline constexpr std::uint8_t kProtocolId = 1;
inline constexpr std::uint8_t kDomainId = 0;

// Shorter datagrams on the acquisition link are dropped unread.
inline constexpr std::size_t kMinAcqDatagram = 20;

// Header of every message.
namespace hdr {
inline constexpr std::size_t kPacketCode = 0;
inline constexpr std::size_t kProtocol = 2;
inline constexpr std::size_t kDomain = 3;
inline constexpr std::size_t kCommandTag = 4;
inline constexpr std::size_t kReserved1 = 6;
inline constexpr std::size_t kData = 8;
}  // namespace hdr

// Set parameters (2), record TpWKMP_SetParam; sent as 12 + block bytes.
namespace setparam {
inline constexpr std::size_t kNParameters = 6;
inline constexpr std::size_t kOwnerID = 8;
inline constexpr std::size_t kData = 12;
inline constexpr std::size_t kSize = kData + kParamDescSize;  // 1472
}  // namespace setparam

// Get parameters (4): Reserved1 holds the descriptor count; sent as 8 + 8 per
// descriptor (its head cell and its index selector cell).
namespace getparam {
inline constexpr std::size_t kDescCount = hdr::kReserved1;
inline constexpr std::size_t kData = 8;
inline constexpr std::size_t kBytesPerDesc = 2 * kCellSize;
inline constexpr std::size_t kMaxDescs = kParamDescSize / kBytesPerDesc;  // 182
}  // namespace getparam

// Parameters reply (5); bytes 10..11 are not read.
namespace paramreply {
inline constexpr std::size_t kNBlocks = 6;
inline constexpr std::size_t kError = 8;
inline constexpr std::size_t kData = 12;
inline constexpr std::size_t kMinSize = kData;
}  // namespace paramreply

// Identity request (12) and reply (13). The reply has two layouts, told apart
// only by its length.
namespace identity {
inline constexpr std::size_t kRequestSize = 16;
inline constexpr std::size_t kSerial = 8;
inline constexpr std::uint32_t kSerialMask = 0x00FFFFFF;
inline constexpr std::size_t kTextSize = 16;
inline constexpr std::size_t kShortReplySize = 176;
inline constexpr std::size_t kShortModel = 60;
inline constexpr std::size_t kShortTag = 76;
inline constexpr std::size_t kShortFirmware = 96;
inline constexpr std::size_t kLongModel = 80;
inline constexpr std::size_t kLongTag = 96;
inline constexpr std::size_t kLongFirmware = 116;
inline constexpr std::size_t kFirmwareSize = 2;
// A reply must carry the serial number; the other fields are read where they fit.
inline constexpr std::size_t kMinReplySize = kSerial + 4;  // 12
}  // namespace identity

// Session open (6), session close (8) and keep-alive (0x1006): header and 8 zero
// bytes. Close and keep-alive carry the connection key in Reserved1.
namespace session {
inline constexpr std::size_t kOpenSize = 16;
inline constexpr std::size_t kCloseSize = 16;
inline constexpr std::size_t kKeepAliveSize = 16;
}  // namespace session

// Acknowledge (0x100F); the session-open acknowledge adds port and key.
namespace ack {
inline constexpr std::size_t kStatus = 16;
inline constexpr std::size_t kSessionPort = 20;
inline constexpr std::size_t kConnKey = 22;
inline constexpr std::size_t kMinSize = kStatus + 2;          // 18
inline constexpr std::size_t kSessionMinSize = kConnKey + 2;  // 24
inline constexpr std::uint16_t kStatusOk = 0;
}  // namespace ack

// Acquisition setup (0x1000). The bytes 9 and 1 at offsets 16 and 18 are sent as
// the device expects them; the driver gives them no meaning.
namespace acqsetup {
inline constexpr std::size_t kSize = 1056;
inline constexpr std::size_t kSampleFreq = 8;
inline constexpr std::size_t kNEntries = 12;
inline constexpr std::size_t kBurstFrame = 14;
inline constexpr std::size_t kConstA = 16;
inline constexpr std::size_t kNDi = 17;
inline constexpr std::size_t kConstB = 18;
inline constexpr std::size_t kChannels = 32;
inline constexpr std::uint8_t kConstAValue = 9;
inline constexpr std::uint8_t kConstBValue = 1;
inline constexpr std::size_t kMaxEntries = (kSize - kChannels) / 2;  // 512
// Device channel code bases: A/D c -> c - 1, counter c -> 1023 + c, DI p -> 2047 + p.
inline constexpr int kAiCodeBase = -1;
inline constexpr int kCtrCodeBase = 1023;
inline constexpr int kDiCodeBase = 2047;
}  // namespace acqsetup

// Acquisition start (0x1002).
namespace acqstart {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kMode = 8;
inline constexpr std::uint32_t kModeValue = 1;
}  // namespace acqstart

// Acquisition stop (0x1004), stamped with the moment of sending.
namespace acqstop {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kMode = 8;
inline constexpr std::uint32_t kModeValue = 0x101;
inline constexpr std::size_t kFraction = 12;
inline constexpr std::size_t kSeconds = 16;
}  // namespace acqstop

// Acquisition data frame (0x100D); bytes 12..31 are the device's.
namespace frame {
inline constexpr std::size_t kFrameNumber = 8;
inline constexpr std::size_t kSamples = 32;
inline constexpr std::size_t kValueSize = 4;
}  // namespace frame

// Parameter blocks. A block is a descriptor head cell (ParamID, ParamType), an
// index selector cell (ParamIndexI, ParamIndexJ) and its value cells.
inline constexpr std::uint16_t kParamSizeMask = 0x3FF;
inline constexpr unsigned kSelectorCountShift = 9;
inline constexpr std::uint16_t kSelectorFirstMask = 0x1FF;

// Size in bytes of one value of a parameter, from its ParamType.
constexpr std::uint16_t ParamValueSize(std::uint16_t paramType) {
  return static_cast<std::uint16_t>(paramType & kParamSizeMask);
}
// Index selector: bits 0..8 the first index, bits 9..15 the number of indices.
constexpr std::uint16_t IndexSelector(std::uint16_t count, std::uint16_t first) {
  return static_cast<std::uint16_t>((count << kSelectorCountShift) | (first & kSelectorFirstMask));
}
constexpr std::uint16_t SelectorCount(std::uint16_t selector) {
  return static_cast<std::uint16_t>(selector >> kSelectorCountShift);
}
constexpr std::uint16_t SelectorFirst(std::uint16_t selector) {
  return static_cast<std::uint16_t>(selector & kSelectorFirstMask);
}

constexpr std::size_t CellOffset(std::size_t cell) {
  return cell * kCellSize;
}

// Views of one cell of a descriptor list or block list; cell < kParamDescCells.
inline std::uint16_t ParamID(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, CellOffset(cell));
}
inline std::uint16_t ParamType(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, CellOffset(cell) + 2);
}
inline std::uint16_t ParamIndexI(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, CellOffset(cell));
}
inline std::uint16_t ParamIndexJ(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, CellOffset(cell) + 2);
}
inline std::span<const std::uint8_t, kCellSize> ValueChar(const TpWKMP_ParamDesc& d,
                                                          std::size_t cell) {
  assert(cell < kParamDescCells);
  return std::span<const std::uint8_t, kCellSize>(d.data() + CellOffset(cell), kCellSize);
}
inline std::int32_t ValueI32(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadI32(d, CellOffset(cell));
}
inline std::uint32_t ValueU32(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU32(d, CellOffset(cell));
}
inline float ValueFloat(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadF32(d, CellOffset(cell));
}
inline std::int16_t ValueI16(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadI16(d, CellOffset(cell));
}
inline std::uint16_t ValueU16(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, CellOffset(cell));
}
inline std::uint8_t ValueU8(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU8(d, CellOffset(cell));
}

inline void SetDescHead(TpWKMP_ParamDesc& d, std::size_t cell, std::uint16_t paramID,
                        std::uint16_t paramType) {
  le::StoreU16(d, CellOffset(cell), paramID);
  le::StoreU16(d, CellOffset(cell) + 2, paramType);
}
inline void SetIndexSelector(TpWKMP_ParamDesc& d, std::size_t cell, std::uint16_t indexI,
                             std::uint16_t indexJ) {
  le::StoreU16(d, CellOffset(cell), indexI);
  le::StoreU16(d, CellOffset(cell) + 2, indexJ);
}
inline std::span<std::uint8_t, kCellSize> ValueChar(TpWKMP_ParamDesc& d, std::size_t cell) {
  assert(cell < kParamDescCells);
  return std::span<std::uint8_t, kCellSize>(d.data() + CellOffset(cell), kCellSize);
}
inline void SetValueI32(TpWKMP_ParamDesc& d, std::size_t cell, std::int32_t v) {
  le::StoreI32(d, CellOffset(cell), v);
}
inline void SetValueU32(TpWKMP_ParamDesc& d, std::size_t cell, std::uint32_t v) {
  le::StoreU32(d, CellOffset(cell), v);
}
inline void SetValueFloat(TpWKMP_ParamDesc& d, std::size_t cell, float v) {
  le::StoreF32(d, CellOffset(cell), v);
}

}  // namespace wkmp

// Set-parameters message: 12-byte head and the parameter blocks.
using TpWKMP_SetParam = std::array<std::uint8_t, wkmp::setparam::kSize>;

}  // namespace qmx
