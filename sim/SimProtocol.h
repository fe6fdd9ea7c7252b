#pragma once
// The WKMP messages as the simulated device reads and writes them: codes,
// offsets and sizes. The device keeps its own table, written from the message
// layouts and independent of the driver's, so that a misplaced field on one
// side is not copied to the other and missed by the tests of both.

#include <cstddef>
#include <cstdint>

namespace qmx::sim::wire {

// Message codes.
inline constexpr std::uint16_t kSetParameters = 2;
inline constexpr std::uint16_t kGetParameters = 4;
inline constexpr std::uint16_t kParametersReply = 5;
inline constexpr std::uint16_t kSessionOpen = 6;
inline constexpr std::uint16_t kSessionClose = 8;
inline constexpr std::uint16_t kIdentityRequest = 12;
inline constexpr std::uint16_t kIdentityReply = 13;
inline constexpr std::uint16_t kAcqSetup = 0x1000;
inline constexpr std::uint16_t kAcqStart = 0x1002;
inline constexpr std::uint16_t kAcqStop = 0x1004;
inline constexpr std::uint16_t kKeepAlive = 0x1006;
inline constexpr std::uint16_t kDataFrame = 0x100D;
inline constexpr std::uint16_t kAcknowledge = 0x100F;

inline constexpr std::uint16_t kCommandPort = 44001;

// Every message: the 8-byte header.
inline constexpr std::size_t kOfsPacketCode = 0;
inline constexpr std::size_t kOfsProtocol = 2;
inline constexpr std::size_t kOfsDomain = 3;
inline constexpr std::size_t kOfsCommandTag = 4;
inline constexpr std::size_t kOfsReserved1 = 6;  // descriptor count, connection key or 0
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::uint8_t kProtocol = 1;
inline constexpr std::uint8_t kDomain = 0;
// A request that awaits a reply sets bit 15 of its tag; the reply echoes the
// tag with the bit clear.
inline constexpr std::uint16_t kTagReplyAwaited = 0x8000;

// Largest message either side holds.
inline constexpr std::size_t kMaxMessage = 1476;

// Identity reply (13). The serial number field's low 24 bits are the serial
// number. Two layouts: the 176-byte short one and the long one (any other
// length; the device sends kIdentityLongSize bytes).
inline constexpr std::size_t kOfsIdSerial = 8;
inline constexpr std::size_t kIdentityShortSize = 176;
inline constexpr std::size_t kOfsIdShortModel = 60;
inline constexpr std::size_t kOfsIdShortTag = 76;
inline constexpr std::size_t kOfsIdShortFirmware = 96;
inline constexpr std::size_t kIdentityLongSize = 200;
inline constexpr std::size_t kOfsIdLongModel = 80;
inline constexpr std::size_t kOfsIdLongTag = 96;
inline constexpr std::size_t kOfsIdLongFirmware = 116;
inline constexpr std::size_t kIdTextSize = 16;

// Get parameters (4): Reserved1 = descriptor count n, then n pairs of cells
// (number and size; index selectors I and J) from offset 8.
inline constexpr std::size_t kOfsGetDescriptors = 8;
inline constexpr std::size_t kCellSize = 4;

// Parameters reply (5).
inline constexpr std::size_t kOfsReplyBlockCount = 6;  // unsigned 16-bit
inline constexpr std::size_t kOfsReplyError = 8;       // signed 16-bit, above 0 = failed
inline constexpr std::size_t kOfsReplyBlocks = 12;
// The driver holds a block list in 365 cells (1460 bytes); a reply never carries
// more, so that every block it sends can be read whole.
inline constexpr std::size_t kMaxBlockCells = 365;

// Set parameters (2).
inline constexpr std::size_t kOfsSetCount = 6;  // signed 16-bit
inline constexpr std::size_t kOfsSetOwner = 8;
inline constexpr std::size_t kOfsSetBlocks = 12;

// Index selector: bits 0..8 first index, bits 9..15 number of indices.
inline constexpr std::uint16_t kSelectorFirstMask = 0x1FF;
inline constexpr int kSelectorCountShift = 9;
// Low 10 bits of ParamType give the value size.
inline constexpr std::uint16_t kParamTypeSizeMask = 0x3FF;

// Acknowledge (0x100F), also the session-open acknowledge.
inline constexpr std::size_t kOfsAckStatus = 16;
inline constexpr std::size_t kOfsAckSessionPort = 20;
inline constexpr std::size_t kOfsAckConnKey = 22;
inline constexpr std::size_t kAckSize = 24;

// Acquisition setup (0x1000).
inline constexpr std::size_t kAcqSetupSize = 1056;
inline constexpr std::size_t kOfsSetupFrequency = 8;   // single, Hz
inline constexpr std::size_t kOfsSetupEntries = 12;    // unsigned 16-bit
inline constexpr std::size_t kOfsSetupBurst = 14;      // samples per frame
inline constexpr std::size_t kOfsSetupConst9 = 16;     // the byte 9
inline constexpr std::size_t kOfsSetupDiEntries = 17;  // byte
inline constexpr std::size_t kOfsSetupConst1 = 18;     // the byte 1
inline constexpr std::size_t kOfsSetupConst0 = 19;     // the byte 0
inline constexpr std::size_t kOfsSetupChannels = 32;   // 2 bytes per entry
inline constexpr std::uint8_t kSetupConst9 = 9;
inline constexpr std::uint8_t kSetupConst1 = 1;

// Acquisition start (0x1002) and stop (0x1004), 32 bytes each.
inline constexpr std::size_t kAcqControlSize = 32;
inline constexpr std::size_t kOfsControlWord = 8;
inline constexpr std::uint32_t kStartWord = 1;
inline constexpr std::uint32_t kStopWord = 0x101;
inline constexpr std::size_t kOfsStopFraction = 12;
inline constexpr std::size_t kOfsStopSeconds = 16;

// Keep-alive (0x1006) and session open/close: 16 bytes.
inline constexpr std::size_t kShortMessageSize = 16;

// Data frame (0x100D). Bytes 12..31 are the device's own: the simulator puts the
// frame's geometry and its first absolute sample number there, for people
// reading captures; the driver does not read them.
inline constexpr std::size_t kOfsFrameCounter = 8;
inline constexpr std::size_t kOfsFrameBurst = 12;        // unsigned 16-bit
inline constexpr std::size_t kOfsFrameEntries = 14;      // unsigned 16-bit
inline constexpr std::size_t kOfsFrameFirstSample = 16;  // unsigned 64-bit
inline constexpr std::size_t kOfsFrameSamples = 32;
inline constexpr std::size_t kMaxFrameValues = (kMaxMessage - kOfsFrameSamples) / 4;  // 361

// Device channel codes in the setup's channel list.
inline constexpr std::uint16_t kCodeFirstAd = 0;  // A/D channel c (1..16) is c - 1
inline constexpr std::uint16_t kCodeLastAd = 15;
inline constexpr std::uint16_t kCodeFirstCounter = 1024;  // counter c (1..2) is 1023 + c
inline constexpr std::uint16_t kCodeLastCounter = 1025;
inline constexpr std::uint16_t kCodeDi = 2048;  // DI port 1

// Acknowledge statuses of the simulated device. 0 accepts; the others refuse
// the request, which then takes no effect.
inline constexpr std::uint16_t kStatusOk = 0;
inline constexpr std::uint16_t kStatusMalformed = 1;     // too short, or a constant field is wrong
inline constexpr std::uint16_t kStatusWrongKey = 2;      // Reserved1 is not the connection key
inline constexpr std::uint16_t kStatusBadFrequency = 3;  // not in the device's frequency table
inline constexpr std::uint16_t kStatusBadChannels = 4;   // channel list or frame geometry refused
inline constexpr std::uint16_t kStatusNotSetUp = 5;      // start before any accepted setup

// Error code of a parameters reply to a malformed get-parameters request.
inline constexpr std::int16_t kParamErrorMalformed = 1;

}  // namespace qmx::sim::wire
