#pragma once
// Composition and reading of every WKMP message the driver sends or receives.
//
// Encoders clear the whole buffer, write the message and return the number of
// bytes to send, or 0 when the arguments do not fit the message. `tag` is always
// the host or global tag itself: encoders of requests that await a reply set bit
// 15 on the wire, so the caller keeps `tag` as the tag the reply must echo.
//
// Decoders take the bytes received (at most the receive buffer) and return
// nothing when the datagram carries another code or is too short for the fields
// read; the caller can then trust every field returned.

#include "link/WkmpRecords.h"
#include "link/WkmpTime.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qmx {

struct WkmpHeader {
  std::uint16_t PacketCode = 0;
  std::uint8_t Protocol = 0;
  std::uint8_t Domain = 0;
  std::uint16_t CommandTag = 0;
  std::uint16_t Reserved1 = 0;
};

// Writes the 8 header bytes (Protocol 1, Domain 0) and leaves the body alone;
// commandTag goes out as given. Returns 8, or 0 for a span shorter than that.
std::size_t EncodeHeader(std::span<std::uint8_t> msg, std::uint16_t packetCode,
                         std::uint16_t commandTag, std::uint16_t reserved1);
std::optional<WkmpHeader> DecodeHeader(std::span<const std::uint8_t> msg);

// Device channel codes of the acquisition setup's channel list.
constexpr std::uint16_t AiChannelCode(int channel) {
  return static_cast<std::uint16_t>(channel + wkmp::acqsetup::kAiCodeBase);
}
constexpr std::uint16_t CtrChannelCode(int channel) {
  return static_cast<std::uint16_t>(channel + wkmp::acqsetup::kCtrCodeBase);
}
constexpr std::uint16_t DiChannelCode(int port) {
  return static_cast<std::uint16_t>(port + wkmp::acqsetup::kDiCodeBase);
}

// --- Command link -------------------------------------------------------------

// Get parameters (4): the first nDescs descriptor pairs (head and index selector)
// of descs. 0 when nDescs is negative or more than the 182 pairs a list holds.
std::size_t EncodeGetParams(TpWKMP_BufMsg& msg, std::uint16_t tag, const TpWKMP_ParamDesc& descs,
                            std::int16_t nDescs);

// Parameters reply (5).
struct ParamReply {
  std::uint16_t nBlocks = 0;    // as the device states it; the blocks may be fewer
  std::int16_t ErrorCode = 0;   // above 0: the request failed
  std::size_t nValidCells = 0;  // whole cells received from offset 12, at most 365
};
// Copies the received blocks into `blocks` and zeroes the cells after them, so no
// earlier reply shows through; `blocks` is untouched when the reply is refused.
std::optional<ParamReply> DecodeParamReply(std::span<const std::uint8_t> msg,
                                           TpWKMP_ParamDesc& blocks);

// Set parameters (2), sent without a reply: the first blockBytes bytes of blocks.
// 0 when nParameters is negative or blockBytes exceeds the 1460-byte block area.
std::size_t EncodeSetParams(TpWKMP_SetParam& msg, std::uint16_t tag, std::int16_t nParameters,
                            const TpWKMP_ParamDesc& blocks, std::size_t blockBytes);

// Identity request (12).
std::size_t EncodeIdentityRequest(TpWKMP_BufMsg& msg, std::uint16_t tag);

// Identity reply (13). A reply of 176 bytes has the short layout, any other
// length the long one. A reply too short for the serial number is refused; of
// the other fields, each one that does not lie wholly inside the received bytes
// is left empty (a text "", the firmware version none), so nothing is read from
// beyond the reply.
struct IdentityReply {
  std::uint32_t SerialNumber = 0;  // low 24 bits of the field
  std::string Model;               // 8-bit characters, at most 16
  std::string Tag;
  std::optional<std::uint16_t> FirmwareVersion;
};
std::optional<IdentityReply> DecodeIdentityReply(std::span<const std::uint8_t> msg);

// --- Acquisition link ---------------------------------------------------------

// Session open (6), sent from the acquisition socket to the device port.
std::size_t EncodeSessionOpen(TpWKMP_BufMsg& msg, std::uint16_t tag);
// Session close (8) and keep-alive (0x1006) await nothing.
std::size_t EncodeSessionClose(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey);
std::size_t EncodeKeepAlive(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey);

// Acknowledge (0x100F) of session open, acquisition setup, start and stop.
struct AckReply {
  std::uint16_t Status = 0;  // wkmp::ack::kStatusOk: accepted
};
std::optional<AckReply> DecodeAck(std::span<const std::uint8_t> msg);

// The session-open acknowledge also names the session port and connection key.
struct SessionAck {
  std::uint16_t Status = 0;
  std::uint16_t SessionPort = 0;
  std::uint16_t ConnKey = 0;
};
std::optional<SessionAck> DecodeSessionAck(std::span<const std::uint8_t> msg);

// Acquisition setup (0x1000): the channel list holds the A/D codes, then the
// counter codes, then the DI codes. 0 when the list exceeds the message's 512
// entries or there are more than 255 DI entries.
struct AcqSetupRequest {
  float SampleFreq = 0.0f;
  std::uint16_t nBurstFrame = 0;
  std::span<const std::uint16_t> AiCodes;
  std::span<const std::uint16_t> CtrCodes;
  std::span<const std::uint16_t> DiCodes;
};
std::size_t EncodeAcqSetup(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey,
                           const AcqSetupRequest& setup);

// Acquisition start (0x1002) and stop (0x1004); the stop carries the moment of sending.
std::size_t EncodeAcqStart(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey);
std::size_t EncodeAcqStop(TpWKMP_BufMsg& msg, std::uint16_t tag, std::uint16_t connKey,
                          WkmpTime sent);

// Acquisition data frame (0x100D), at least 20 bytes. Reads no more than the
// header: safe on the datagram path.
struct FrameHeader {
  std::uint32_t FrameNumber = 0;
  std::size_t nValues = 0;  // whole 32-bit values received from offset 32
};
std::optional<FrameHeader> DecodeFrameHeader(std::span<const std::uint8_t> msg);

// Value i of a frame; i < FrameHeader::nValues.
inline std::int32_t FrameValue(std::span<const std::uint8_t> msg, std::size_t i) {
  return le::LoadI32(msg, wkmp::frame::kSamples + i * wkmp::frame::kValueSize);
}

}  // namespace qmx
