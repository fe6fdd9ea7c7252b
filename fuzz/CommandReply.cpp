// Fuzzes what the driver does with a datagram from the command link: the reply
// matching that pairs it with the request awaiting it, and every reply decoder,
// the identity decoder with what the driver then makes of the identity (texts
// through the code page, the serial number as decimal text).
//
// The input's first three bytes name the request awaiting a reply (a code of
// the table or the next two bytes, and its tag); the rest is the datagram, at
// most the command link's receive buffer. Invariants checked besides the
// sanitizers: the matching takes exactly a datagram carrying the code and the
// tag with bit 15 clear; each decoder takes exactly the datagrams of its code
// and length, and what it returns is what the datagram holds (texts at most 16
// characters and free of zeros, the serial number 24 bits, received parameter
// blocks copied and the cells after them cleared).
//
// QMX_FUZZ_WRITE_SEEDS=<dir> writes the seed corpus into <dir> and exits.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "link/CommandTags.h"
#include "link/WkmpMessages.h"
#include "link/WkmpRecords.h"
#include "platform/ByteOrder.h"
#include "platform/CodePage.h"

namespace {

using namespace qmx;
using fuzz::InputReader;

// The command link's receive buffer.
constexpr std::size_t kRxBufferSize = 4095;

constexpr std::array<std::uint16_t, 4> kAwaited = {wkmp::kCodeIdentityReply, wkmp::kCodeParamReply,
                                                   wkmp::kCodeAck, wkmp::kCodeDataFrame};

bool HasCode(std::span<const std::uint8_t> d, std::size_t minSize, std::uint16_t code) {
  return d.size() >= std::max(minSize, wkmp::kHeaderSize) &&
         le::LoadU16(d, wkmp::hdr::kPacketCode) == code;
}

void CheckText(const std::string& AText) {
  QMX_FUZZ_CHECK(AText.size() <= wkmp::identity::kTextSize);
  QMX_FUZZ_CHECK(AText.find('\0') == std::string::npos);
  // What the driver shows of it.
  QMX_FUZZ_CHECK(CodePageToUtf16(AText).size() == AText.size());
}

// The model (or tag) as the decoder must give it: the text when its whole
// field lies inside the reply, "" otherwise.
bool FieldMatches(const std::string& AText, std::span<const std::uint8_t> d, std::size_t AField) {
  namespace id = wkmp::identity;
  if (d.size() < AField + id::kTextSize) return AText.empty();
  return std::equal(AText.begin(), AText.end(), d.begin() + static_cast<std::ptrdiff_t>(AField),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

void CheckIdentity(std::span<const std::uint8_t> d) {
  namespace id = wkmp::identity;
  const bool isShort = d.size() == id::kShortReplySize;
  const auto reply = DecodeIdentityReply(d);
  QMX_FUZZ_CHECK(reply.has_value() == HasCode(d, id::kMinReplySize, wkmp::kCodeIdentityReply));
  if (!reply) return;
  QMX_FUZZ_CHECK(reply->SerialNumber <= id::kSerialMask);
  QMX_FUZZ_CHECK(reply->SerialNumber == (le::LoadU32(d, id::kSerial) & id::kSerialMask));
  const std::string sn = std::to_string(reply->SerialNumber);
  QMX_FUZZ_CHECK(!sn.empty() && sn.size() <= 8);
  CheckText(reply->Model);
  CheckText(reply->Tag);
  QMX_FUZZ_CHECK(FieldMatches(reply->Model, d, isShort ? id::kShortModel : id::kLongModel));
  QMX_FUZZ_CHECK(FieldMatches(reply->Tag, d, isShort ? id::kShortTag : id::kLongTag));
  const std::size_t firmware = isShort ? id::kShortFirmware : id::kLongFirmware;
  if (d.size() >= firmware + id::kFirmwareSize) {
    QMX_FUZZ_CHECK(reply->FirmwareVersion == le::LoadU16(d, firmware));
  } else {
    QMX_FUZZ_CHECK(!reply->FirmwareVersion.has_value());
  }
}

void CheckParamReply(std::span<const std::uint8_t> d) {
  TpWKMP_ParamDesc blocks;
  blocks.fill(0xA5);  // what an earlier reply left
  const auto reply = DecodeParamReply(d, blocks);
  QMX_FUZZ_CHECK(reply.has_value() ==
                 HasCode(d, wkmp::paramreply::kMinSize, wkmp::kCodeParamReply));
  if (!reply) {
    QMX_FUZZ_CHECK(
        std::all_of(blocks.begin(), blocks.end(), [](std::uint8_t b) { return b == 0xA5; }));
    return;
  }
  const std::size_t cells =
      std::min((d.size() - wkmp::paramreply::kData) / wkmp::kCellSize, wkmp::kParamDescCells);
  QMX_FUZZ_CHECK(reply->nValidCells == cells);
  const std::size_t bytes = cells * wkmp::kCellSize;
  QMX_FUZZ_CHECK(std::equal(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(bytes),
                            d.begin() + wkmp::paramreply::kData));
  QMX_FUZZ_CHECK(std::all_of(blocks.begin() + static_cast<std::ptrdiff_t>(bytes), blocks.end(),
                             [](std::uint8_t b) { return b == 0; }));
}

void CheckDatagram(std::span<const std::uint8_t> d, std::uint16_t AwaitedCode,
                   std::uint16_t AwaitedTag) {
  const bool matches = ReplyMatches(d, AwaitedCode, AwaitedTag);
  QMX_FUZZ_CHECK(matches ==
                 (d.size() >= wkmp::hdr::kCommandTag + 2 &&
                  le::LoadU16(d, wkmp::hdr::kPacketCode) == AwaitedCode &&
                  le::LoadU16(d, wkmp::hdr::kCommandTag) == (AwaitedTag & ~wkmp::kReplyTagBit)));

  const auto header = DecodeHeader(d);
  QMX_FUZZ_CHECK(header.has_value() == (d.size() >= wkmp::kHeaderSize));
  if (header) {
    QMX_FUZZ_CHECK(header->PacketCode == le::LoadU16(d, wkmp::hdr::kPacketCode));
    QMX_FUZZ_CHECK(header->CommandTag == le::LoadU16(d, wkmp::hdr::kCommandTag));
    QMX_FUZZ_CHECK(header->Reserved1 == le::LoadU16(d, wkmp::hdr::kReserved1));
  }

  CheckIdentity(d);
  CheckParamReply(d);

  const auto ack = DecodeAck(d);
  QMX_FUZZ_CHECK(ack.has_value() == HasCode(d, wkmp::ack::kMinSize, wkmp::kCodeAck));
  if (ack) QMX_FUZZ_CHECK(ack->Status == le::LoadU16(d, wkmp::ack::kStatus));
  const auto session = DecodeSessionAck(d);
  QMX_FUZZ_CHECK(session.has_value() == HasCode(d, wkmp::ack::kSessionMinSize, wkmp::kCodeAck));
  if (session) {
    QMX_FUZZ_CHECK(session->SessionPort == le::LoadU16(d, wkmp::ack::kSessionPort));
    QMX_FUZZ_CHECK(session->ConnKey == le::LoadU16(d, wkmp::ack::kConnKey));
  }
  const auto frame = DecodeFrameHeader(d);
  QMX_FUZZ_CHECK(frame.has_value() == HasCode(d, wkmp::kMinAcqDatagram, wkmp::kCodeDataFrame));
  if (frame) {
    QMX_FUZZ_CHECK(wkmp::frame::kSamples + frame->nValues * wkmp::frame::kValueSize <=
                   std::max(d.size(), wkmp::frame::kSamples));
    if (frame->nValues > 0) (void)FrameValue(d, frame->nValues - 1);
  }
}

std::vector<std::uint8_t> Seed(std::uint8_t APick, std::uint16_t ATag,
                               std::span<const std::uint8_t> AMsg) {
  std::vector<std::uint8_t> s = {APick, static_cast<std::uint8_t>(ATag),
                                 static_cast<std::uint8_t>(ATag >> 8)};
  s.insert(s.end(), AMsg.begin(), AMsg.end());
  return s;
}

void WriteSeeds() {
  const std::uint16_t tag = 0x0805;  // slot 1, its sixth request
  std::vector<std::uint8_t> m(wkmp::identity::kShortReplySize, 0);
  EncodeHeader(m, wkmp::kCodeIdentityReply, tag, 0);
  le::StoreU32(m, wkmp::identity::kSerial, 291);
  const std::string model = "QMX4800", devTag = "Lab bench 3";
  std::copy(model.begin(), model.end(), m.begin() + wkmp::identity::kShortModel);
  std::copy(devTag.begin(), devTag.end(), m.begin() + wkmp::identity::kShortTag);
  le::StoreU16(m, wkmp::identity::kShortFirmware, 0x0203);
  fuzz::WriteSeed("seed-identity-short", Seed(0, tag, m));

  m.assign(200, 0);
  EncodeHeader(m, wkmp::kCodeIdentityReply, tag, 0);
  le::StoreU32(m, wkmp::identity::kSerial, 0xFF000123);
  std::fill_n(m.begin() + wkmp::identity::kLongModel, wkmp::identity::kTextSize, 'M');
  std::copy(devTag.begin(), devTag.end(), m.begin() + wkmp::identity::kLongTag);
  le::StoreU16(m, wkmp::identity::kLongFirmware, 0x0301);
  fuzz::WriteSeed("seed-identity-long", Seed(0, tag, m));

  m.assign(wkmp::paramreply::kData + 6 * wkmp::kCellSize, 0);
  EncodeHeader(m, wkmp::kCodeParamReply, tag, 2);
  le::StoreU16(m, wkmp::paramreply::kNBlocks, 2);
  le::StoreU16(m, wkmp::paramreply::kData, 70);
  fuzz::WriteSeed("seed-params", Seed(1, tag, m));

  m.assign(wkmp::ack::kSessionMinSize, 0);
  EncodeHeader(m, wkmp::kCodeAck, tag, 0);
  le::StoreU16(m, wkmp::ack::kSessionPort, 50123);
  le::StoreU16(m, wkmp::ack::kConnKey, 0x4242);
  fuzz::WriteSeed("seed-session-ack", Seed(2, tag, m));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(WriteSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  InputReader in({AData, ASize});
  const std::uint8_t pick = in.U8();
  const std::uint16_t tag = in.U16();
  const std::uint16_t code =
      pick < kAwaited.size() ? kAwaited[pick] : static_cast<std::uint16_t>(pick);
  CheckDatagram(in.Bytes(kRxBufferSize), code, tag);
  return 0;
}
