/*
 * Checks the WKMP link message encoders and decoders against golden byte images and exact border
 * lengths. Encoders get a buffer pre-filled with 0xA5, so each test also proves that every byte
 * past the message is cleared. Each encoder returns the length to send, or 0 when the content
 * cannot fit. Decoders take a span of received bytes and return an empty optional when the span is
 * too short or carries another packet code; several tests cut one full image at growing lengths to
 * pin the exact border. Multi-byte fields are little-endian, as the header round trip shows.
 */
#include "link/WkmpMessages.h"

#include "link/CommandTags.h"
#include "tests/link/ByteCompare.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace qmx;
using qmx::test::BytesEqual;
using qmx::test::Hex;
using qmx::test::Image;

// Every encoder must clear what an earlier message left in the buffer.
TpWKMP_BufMsg DirtyBuffer() {
  TpWKMP_BufMsg buf;
  // Any byte an encoder fails to clear keeps this pattern and so breaks the comparison with the
  // mostly zero Image.
  buf.fill(0xA5);
  return buf;
}

// --- Golden bytes of the fixed-size messages ---------------------------------

struct FixedCase {
  const char* Name;
  std::size_t (*Encode)(TpWKMP_BufMsg&);
  // The returned length can exceed the bytes spelled out in Want; the gap up to Length must be
  // zeros, e.g. AcqStart shows 12 bytes but returns 32.
  std::size_t Length;
  std::vector<std::uint8_t> Want;  // the whole 1476-byte buffer
};

// The tags show the reply bit being set: IdentityRequest's 0x0123 comes out as 23 81 (0x8123) and
// SessionOpen's 6144 (0x1800) as 00 98 (0x9800), while SessionClose and KeepAlive keep their tags
// as given.
std::vector<FixedCase> FixedCases() {
  return {
      {"IdentityRequest", [](TpWKMP_BufMsg& b) { return EncodeIdentityRequest(b, 0x0123); }, 16,
       Image(wkmp::kMsgSize, {{0, "0C 00 01 00 23 81 00 00"}})},
      {"SessionOpen", [](TpWKMP_BufMsg& b) { return EncodeSessionOpen(b, 6144); }, 16,
       Image(wkmp::kMsgSize, {{0, "06 00 01 00 00 98 00 00"}})},
      {"SessionClose", [](TpWKMP_BufMsg& b) { return EncodeSessionClose(b, 5, 0xBEEF); }, 16,
       Image(wkmp::kMsgSize, {{0, "08 00 01 00 05 00 EF BE"}})},
      {"KeepAlive", [](TpWKMP_BufMsg& b) { return EncodeKeepAlive(b, 0x7FFF, 0x1234); }, 16,
       Image(wkmp::kMsgSize, {{0, "06 10 01 00 FF 7F 34 12"}})},
      {"AcqStart", [](TpWKMP_BufMsg& b) { return EncodeAcqStart(b, 0x0010, 0x0102); }, 32,
       Image(wkmp::kMsgSize, {{0, "02 10 01 00 10 80 02 01 01 00 00 00"}})},
      {"AcqStop",
       [](TpWKMP_BufMsg& b) {
         // The time is written fraction first, then seconds: 0x80000000 appears as 00 00 00 80 and
         // 0x65920080 as 80 00 92 65.
         return EncodeAcqStop(b, 0x0011, 0x0102, WkmpTime{0x65920080u, 0x80000000u});
       },
       32,
       Image(wkmp::kMsgSize, {{0, "04 10 01 00 11 80 02 01 01 01 00 00 00 00 00 80 80 00 92 65"}})},
  };
}

TEST(WkmpMessages, FixedSizeMessagesMatchGoldenBytes) {
  for (const FixedCase& c : FixedCases()) {
    // All cases share one loop, so the trace names the failing case.
    SCOPED_TRACE(c.Name);
    TpWKMP_BufMsg buf = DirtyBuffer();
    EXPECT_EQ(c.Encode(buf), c.Length);
    EXPECT_TRUE(BytesEqual(buf, c.Want));
  }
}

TEST(WkmpMessages, MessagesThatAwaitNothingNeverSetTheReplyBit) {
  TpWKMP_BufMsg buf = DirtyBuffer();
  // 0x8003 arrives with the reply bit already set; an encoder for a message that expects no answer
  // must clear it, leaving 0x0003.
  EncodeKeepAlive(buf, 0x8003, 7);
  EXPECT_EQ(DecodeHeader(buf)->CommandTag, 0x0003);
  EncodeSessionClose(buf, 0x8003, 7);
  EXPECT_EQ(DecodeHeader(buf)->CommandTag, 0x0003);
}

TEST(WkmpMessages, HeaderRoundTripsAndRefusesShortInput) {
  std::array<std::uint8_t, 8> head{};
  EXPECT_EQ(EncodeHeader(head, 0x100F, 0x8123, 0xCAFE), 8u);
  EXPECT_TRUE(BytesEqual(head, Hex("0F 10 01 00 23 81 FE CA")));
  const auto h = DecodeHeader(head);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->PacketCode, 0x100F);
  EXPECT_EQ(h->Protocol, 1);
  EXPECT_EQ(h->Domain, 0);
  EXPECT_EQ(h->CommandTag, 0x8123);
  EXPECT_EQ(h->Reserved1, 0xCAFE);

  // Seven bytes are one short of the 8-byte header, so encoding returns 0 and decoding the first 7
  // bytes of a good header is refused.
  std::array<std::uint8_t, 7> shortHead{};
  EXPECT_EQ(EncodeHeader(shortHead, 1, 2, 3), 0u);
  EXPECT_FALSE(DecodeHeader(std::span<const std::uint8_t>(head).first(7)));
}

// --- Parameter messages ---------------------------------------------------------

// Two descriptors and a third that must not be sent: parameter 0x0102 of 4 bytes for
// indices 1..3, and a 21-character text parameter 0x0203 without indices.
TpWKMP_ParamDesc ThreeDescriptors() {
  // Each descriptor takes two 4-byte cells, a head and an index selector, so descriptors start at
  // cells 0, 2 and 4; the one at cell 4 lies outside a count of 2.
  TpWKMP_ParamDesc d{};
  wkmp::SetDescHead(d, 0, 0x0102, 4);
  wkmp::SetIndexSelector(d, 1, wkmp::IndexSelector(3, 1), 0);
  wkmp::SetDescHead(d, 2, 0x0203, 21);
  wkmp::SetIndexSelector(d, 3, 0, 0);
  wkmp::SetDescHead(d, 4, 0x0999, 2);
  return d;
}

TEST(WkmpMessages, GetParamsCarriesOnlyTheCountedDescriptors) {
  TpWKMP_BufMsg buf = DirtyBuffer();
  // 24 = 8 header bytes plus 2 descriptors of 8 bytes; the tag 2 shows as 02 80 because a request
  // awaits a reply.
  EXPECT_EQ(EncodeGetParams(buf, 2, ThreeDescriptors(), 2), 24u);
  EXPECT_TRUE(BytesEqual(
      buf, Image(wkmp::kMsgSize, {{0, "04 00 01 00 02 80 02 00"},
                                  {8, "02 01 04 00 01 06 00 00 03 02 15 00 00 00 00 00"}})));
}

TEST(WkmpMessages, GetParamsRefusesCountsTheListCannotHold) {
  TpWKMP_BufMsg buf{};
  const TpWKMP_ParamDesc descs{};
  // 182 descriptors of 8 bytes take 1456 bytes and fit the 1460-byte list; 183 would need 1464 and
  // are refused, as is a negative count, while a count of 0 gives the bare header.
  EXPECT_EQ(EncodeGetParams(buf, 0, descs, 182), 8u + 8u * 182u);
  EXPECT_EQ(EncodeGetParams(buf, 0, descs, 183), 0u);
  EXPECT_EQ(EncodeGetParams(buf, 0, descs, -1), 0u);
  EXPECT_EQ(EncodeGetParams(buf, 0, descs, 0), 8u);
}

TEST(WkmpMessages, SetParamsMatchesGoldenBytes) {
  TpWKMP_ParamDesc blocks{};
  wkmp::SetDescHead(blocks, 0, 0x0301, 4);
  wkmp::SetIndexSelector(blocks, 1, wkmp::IndexSelector(3, 1), 0);
  wkmp::SetValueU32(blocks, 2, 1);
  wkmp::SetValueI32(blocks, 3, -1);
  wkmp::SetValueFloat(blocks, 4, 1.0f);
  wkmp::SetValueU32(blocks, 5, 0xDEADBEEF);  // beyond the stated length: not sent

  TpWKMP_SetParam msg;
  msg.fill(0xA5);
  // 20 bytes of blocks are five cells (head, selector, u32 1, i32 -1, float 1.0), and 12 bytes in
  // front give 32.
  EXPECT_EQ(EncodeSetParams(msg, 0x0805, 1, blocks, 20), 32u);
  EXPECT_TRUE(BytesEqual(
      msg, Image(wkmp::setparam::kSize, {{0, "02 00 01 00 05 08 01 00 00 00 00 00"},
                                         {12, "01 03 04 00 01 06 00 00 01 00 00 00 FF FF FF FF"},
                                         {28, "00 00 80 3F"}})));
}

TEST(WkmpMessages, SetParamsRefusesWhatDoesNotFit) {
  TpWKMP_SetParam msg{};
  const TpWKMP_ParamDesc blocks{};
  // The set message has 12 bytes before the blocks, so 1460 bytes of blocks give 1472 and one more
  // byte is refused; a negative block count is refused too.
  EXPECT_EQ(EncodeSetParams(msg, 0, 0, blocks, 1460), 1472u);
  EXPECT_EQ(EncodeSetParams(msg, 0, 0, blocks, 1461), 0u);
  EXPECT_EQ(EncodeSetParams(msg, 0, -1, blocks, 0), 0u);
}

TEST(WkmpMessages, ParamReplyCopiesWholeCellsAndClearsTheRest) {
  // Two blocks announced, error -3 (a warning), three whole cells and two stray bytes.
  const auto reply =
      Hex("05 00 01 00 02 00 02 00 FD FF 77 77 "
          "02 01 04 00 00 00 00 00 2A 00 00 00 EE EE");
  TpWKMP_ParamDesc blocks;
  blocks.fill(0xAA);
  // After the 12-byte front come 14 bytes: the 3 whole cells are copied, the 2 stray bytes are
  // dropped, and everything in blocks from byte 12 on is zeroed over the 0xAA fill.
  const auto r = DecodeParamReply(reply, blocks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nBlocks, 2);
  EXPECT_EQ(r->ErrorCode, -3);
  EXPECT_EQ(r->nValidCells, 3u);
  EXPECT_EQ(wkmp::ParamID(blocks, 0), 0x0102);
  EXPECT_EQ(wkmp::ValueI32(blocks, 2), 42);
  EXPECT_TRUE(BytesEqual(std::span<const std::uint8_t>(blocks).subspan(12),
                         std::vector<std::uint8_t>(wkmp::kParamDescSize - 12, 0)));
}

TEST(WkmpMessages, ParamReplyBorders) {
  TpWKMP_ParamDesc blocks;
  blocks.fill(0xAA);
  std::vector<std::uint8_t> reply = Hex("05 00 01 00 01 00 00 00 05 00 00 00");

  // Too short for the error field's neighbourhood: refused, blocks untouched.
  EXPECT_FALSE(DecodeParamReply(std::span<const std::uint8_t>(reply).first(11), blocks));
  EXPECT_EQ(blocks[0], 0xAA);

  // Header and error only: an error reply without blocks.
  const auto bare = DecodeParamReply(reply, blocks);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->ErrorCode, 5);
  EXPECT_EQ(bare->nValidCells, 0u);
  // Even with no cells, the first block byte is zeroed over the 0xAA fill.
  EXPECT_EQ(blocks[0], 0);

  // A full receive buffer holds one cell more than a block list: capped at 365.
  reply.resize(wkmp::kMsgSize, 0x11);
  const auto full = DecodeParamReply(reply, blocks);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->nValidCells, wkmp::kParamDescCells);

  reply[0] = 13;  // another code
  EXPECT_FALSE(DecodeParamReply(reply, blocks));
}

// --- Identity -------------------------------------------------------------------

// A reply image with its fields at the places of the layout its size implies. The
// layouts overlap, so a reply read with the wrong one gives other texts.
std::vector<std::uint8_t> IdentityImage(std::size_t size) {
  // Exactly 176 bytes places the fields where the short layout reads them, and any other size
  // places them where the long layout reads them. put stops at the end of msg, so small sizes
  // simply lose the tail of a field.
  std::vector<std::uint8_t> msg(size, 0);
  const auto put = [&msg](std::size_t off, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && off + i < msg.size(); ++i) {
      msg[off + i] = static_cast<std::uint8_t>(text[i]);
    }
  };
  put(0, std::string_view("\x0D\x00\x01\x00\x05\x00\x00\x00", 8));
  put(8, std::string_view("\x23\x01\x00\xFF", 4));  // top byte all ones, low 24 bits 291
  if (size == 176) {
    put(60, "SHORT-MODEL");
    put(76, "ABCDEFGHIJKLMNOPxyz");  // 16 characters without a zero, then other bytes
    put(96, "\x03\x21");
  } else {
    put(80, std::string_view("LONG-MODEL\0junk", 15));
    put(96, "\xE9tiqueta");  // 8-bit characters pass as they are
    put(116, "\x10\x22");
  }
  return msg;
}

TEST(WkmpMessages, IdentityReplyLayoutFollowsLength) {
  // The short tag field holds 16 characters with no zero, so the decoded text stops at 16;
  // firmware bytes 03 21 read as 0x2103.
  const auto shortReply = DecodeIdentityReply(IdentityImage(176));
  ASSERT_TRUE(shortReply);
  EXPECT_EQ(shortReply->SerialNumber, 291u);
  EXPECT_EQ(shortReply->Model, "SHORT-MODEL");
  EXPECT_EQ(shortReply->Tag, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(shortReply->FirmwareVersion, 0x2103);

  // Sizes one above and one below 176, and 118, which just holds the long firmware field at 116,
  // all take the long layout.
  for (const std::size_t size : {std::size_t{177}, std::size_t{175}, std::size_t{118}}) {
    SCOPED_TRACE(size);
    const auto longReply = DecodeIdentityReply(IdentityImage(size));
    ASSERT_TRUE(longReply);
    EXPECT_EQ(longReply->SerialNumber, 291u);
    EXPECT_EQ(longReply->Model, "LONG-MODEL");
    EXPECT_EQ(longReply->Tag, "\xE9tiqueta");
    EXPECT_EQ(longReply->FirmwareVersion, 0x2210);
  }
}

// A reply between the two layouts keeps the fields that lie wholly inside it
// and leaves the others empty. Each reply here is the start of a complete
// long-layout image, so a decoder reading past the reply's end would find the
// fields there.
TEST(WkmpMessages, IdentityReplyOfAnyLengthKeepsTheFieldsItHoldsWhole) {
  const std::vector<std::uint8_t> full = IdentityImage(200);
  const std::string model = "LONG-MODEL";
  const std::string tag = "\xE9tiqueta";
  constexpr std::optional<std::uint16_t> none;
  struct Case {
    std::size_t size;
    std::string model, tag;
    std::optional<std::uint16_t> firmware;
  };
  // The borders follow the long layout's field ends: the model at 80 needs 96 bytes, the tag at 96
  // needs 112 and the firmware at 116 needs 118, and one byte short leaves that field empty. The
  // serial number alone needs 12 bytes.
  const Case cases[] = {
      {12, "", "", none},        {20, "", "", none},        {95, "", "", none},
      {96, model, "", none},     {100, model, "", none},    {111, model, "", none},
      {112, model, tag, none},   {117, model, tag, none},   {118, model, tag, 0x2210},
      {175, model, tag, 0x2210}, {177, model, tag, 0x2210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto reply = DecodeIdentityReply(std::span(full).first(c.size));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->SerialNumber, 291u);
    EXPECT_EQ(reply->Model, c.model);
    EXPECT_EQ(reply->Tag, c.tag);
    EXPECT_EQ(reply->FirmwareVersion, c.firmware);
  }
}

TEST(WkmpMessages, IdentityReplyWithoutItsSerialNumberIsRefused) {
  // Eleven bytes end before the serial number's last byte, so the reply is refused; an empty span
  // and a packet code of 5 are refused as well.
  EXPECT_FALSE(DecodeIdentityReply(IdentityImage(11)));
  EXPECT_FALSE(DecodeIdentityReply({}));
  auto wrongCode = IdentityImage(176);
  wrongCode[0] = 5;
  EXPECT_FALSE(DecodeIdentityReply(wrongCode));
}

// --- Acquisition link -----------------------------------------------------------

TEST(WkmpMessages, AcqSetupMatchesGoldenBytes) {
  const std::array<std::uint16_t, 2> ai{AiChannelCode(1), AiChannelCode(16)};
  const std::array<std::uint16_t, 1> ctr{CtrChannelCode(1)};
  const std::array<std::uint16_t, 1> di{DiChannelCode(1)};
  TpWKMP_BufMsg buf = DirtyBuffer();
  // 1056 = 32 bytes before the code list plus room for 512 two-byte codes, whatever number of
  // codes is given; the rate 1000.0f shows as 00 00 7A 44 at byte 8.
  EXPECT_EQ(EncodeAcqSetup(buf, 0x0007, 0xABCD, {1000.0f, 50, ai, ctr, di}), 1056u);
  EXPECT_TRUE(BytesEqual(buf, Image(wkmp::kMsgSize, {{0, "00 10 01 00 07 80 CD AB"},
                                                     {8, "00 00 7A 44 04 00 32 00 09 01 01 00"},
                                                     {32, "00 00 0F 00 00 04 00 08"}})));
}

TEST(WkmpMessages, ChannelCodes) {
  // Each kind has its own base: analog input n maps to n-1, counter n to 1024+n-1, digital input n
  // to 2048+n-1.
  EXPECT_EQ(AiChannelCode(1), 0);
  EXPECT_EQ(AiChannelCode(16), 15);
  EXPECT_EQ(CtrChannelCode(1), 1024);
  EXPECT_EQ(CtrChannelCode(2), 1025);
  EXPECT_EQ(DiChannelCode(1), 2048);
}

TEST(WkmpMessages, AcqSetupRefusesListsTheMessageCannotHold) {
  TpWKMP_BufMsg buf{};
  const std::vector<std::uint16_t> many(513, 0);
  const std::span<const std::uint16_t> all(many);
  // 512 codes fill the list exactly, the last one at byte 1054 = 32 + 511*2, while 300+212+1 = 513
  // overflow it. Digital inputs have a lower limit: 255 is accepted and shows at byte 17, but 256
  // is refused.
  EXPECT_EQ(EncodeAcqSetup(buf, 0, 0, {1.0f, 1, all.first(512), {}, {}}), 1056u);
  EXPECT_EQ(le::LoadU16(buf, 1054), 0);
  EXPECT_EQ(EncodeAcqSetup(buf, 0, 0, {1.0f, 1, all.first(300), all.first(212), all.first(1)}), 0u);
  EXPECT_EQ(EncodeAcqSetup(buf, 0, 0, {1.0f, 1, {}, {}, all.first(256)}), 0u);
  EXPECT_EQ(EncodeAcqSetup(buf, 0, 0, {1.0f, 1, {}, {}, all.first(255)}), 1056u);
  EXPECT_EQ(buf[17], 255);
}

struct AckCase {
  const char* Name;
  std::size_t Size;
  bool Ack;      // DecodeAck accepts it
  bool Session;  // DecodeSessionAck accepts it
};

TEST(WkmpMessages, AcknowledgeLengthsAtTheBorder) {
  // Status 1 at 16, session port 50000 at 20, connection key 0x4321 at 22.
  const auto full = Image(32, {{0, "0F 10 01 00 09 00 00 00"}, {16, "01 00 00 00 50 C3 21 43"}});
  // DecodeAck needs the 2-byte status at 16, hence 18 bytes; DecodeSessionAck needs the key that
  // ends at byte 24.
  const AckCase cases[] = {
      {"header only", 8, false, false}, {"no status", 17, false, false},
      {"status", 18, true, false},      {"no key", 23, true, false},
      {"session", 24, true, true},      {"longer", 32, true, true},
  };
  for (const AckCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto msg = std::span<const std::uint8_t>(full).first(c.Size);
    const auto a = DecodeAck(msg);
    ASSERT_EQ(a.has_value(), c.Ack);
    if (a) {
      EXPECT_EQ(a->Status, 1);
    }
    const auto s = DecodeSessionAck(msg);
    ASSERT_EQ(s.has_value(), c.Session);
    if (s) {
      EXPECT_EQ(s->Status, 1);
      EXPECT_EQ(s->SessionPort, 50000);
      EXPECT_EQ(s->ConnKey, 0x4321);
    }
  }
  auto other = full;
  // 0x0D is another packet code, and both decoders refuse it.
  other[0] = 0x0D;
  EXPECT_FALSE(DecodeAck(other));
  EXPECT_FALSE(DecodeSessionAck(other));
}

TEST(WkmpMessages, FrameHeaderCountsWholeValues) {
  // Frame 0xFFFFFFFE, three values and two stray bytes.
  const auto frame = Image(46, {{0, "0D 10 01 00 00 00 00 00 FE FF FF FF"},
                                {32, "01 00 00 00 FF FF FF 7F 00 00 00 80 99 99"}});
  // Values start at byte 32 and only whole 4-byte values count: 46 bytes give (46-32)/4 = 3,
  // leaving the two 99 bytes over.
  const auto h = DecodeFrameHeader(frame);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->FrameNumber, 0xFFFFFFFEu);
  EXPECT_EQ(h->nValues, 3u);
  EXPECT_EQ(FrameValue(frame, 0), 1);
  EXPECT_EQ(FrameValue(frame, 1), 0x7FFFFFFF);
  EXPECT_EQ(FrameValue(frame, 2), INT32_MIN);

  const auto span = std::span<const std::uint8_t>(frame);
  // 20 bytes is the shortest header accepted; at 35 bytes no whole value fits yet, and at 36 one
  // does.
  const auto bare = DecodeFrameHeader(span.first(20));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->nValues, 0u);
  EXPECT_EQ(DecodeFrameHeader(span.first(35))->nValues, 0u);
  EXPECT_EQ(DecodeFrameHeader(span.first(36))->nValues, 1u);
  EXPECT_FALSE(DecodeFrameHeader(span.first(19)));

  auto ack = frame;
  ack[0] = 0x0F;
  EXPECT_FALSE(DecodeFrameHeader(ack));
}

// A request's reply, built as the device builds it, is recognised by the tag the
// driver kept; the request itself is not.
TEST(WkmpMessages, ReplyToAnEncodedRequestMatchesItsTag) {
  TpWKMP_BufMsg request{};
  // 15*2048+2043 = 32763 = 0x7FFB. The request carries it with the reply bit as 0xFFFB, while
  // EncodeHeader writes the reply's tag as given, so the reply matches the kept tag. The request
  // also fails on its packet code 0x0C, which is not 13.
  const std::uint16_t tag = 15 * 2048 + 2043;
  EncodeIdentityRequest(request, tag);
  EXPECT_EQ(DecodeHeader(request)->CommandTag, 0xFFFB);
  EXPECT_FALSE(ReplyMatches(std::span<const std::uint8_t>(request).first(16), 13, tag));

  TpWKMP_BufMsg reply{};
  EncodeHeader(reply, wkmp::kCodeIdentityReply, tag, 0);
  EXPECT_TRUE(ReplyMatches(std::span<const std::uint8_t>(reply).first(176), 13, tag));
}

}  // namespace
