#include <gtest/gtest.h>

#include <string>

#include "tests/sim/RawDeviceClient.h"

namespace qmx::sim::test {
namespace {

// A reply's blocks read back: number, size, selectors and value cells.
struct ReadBlock {
  // The type and the two selectors are kept as they came in the reply, undecoded.
  std::uint16_t Number, Type, IndexI, IndexJ;
  std::vector<std::uint32_t> Cells;
};

std::size_t CellsOf(std::uint16_t type, std::uint16_t selI, std::uint16_t selJ) {
  // The low 10 bits of the type are the element size in bytes, rounded up to whole cells: type 24
  // gives 6, type 20 gives 5, and types 1, 2 and 4 give 1.
  const std::size_t a = ((type & 0x3FFu) + 3) / 4;
  // The bits from bit 9 up are a selector's count; when both counts are zero the block holds one
  // element.
  const std::size_t ni = selI >> 9, nj = selJ >> 9;
  return ni == 0 && nj == 0 ? a : (nj == 0 ? a * ni : a * ni * nj);
}

std::vector<ReadBlock> Blocks(const Msg& reply) {
  std::vector<ReadBlock> out;
  // Blocks start right after the 12-byte header, and their count is read from offset 6.
  std::size_t p = 12;
  for (unsigned n = 0; n < le::LoadU16(reply, 6); ++n) {
    ReadBlock b{le::LoadU16(reply, p),
                le::LoadU16(reply, p + 2),
                le::LoadU16(reply, p + 4),
                le::LoadU16(reply, p + 6),
                {}};
    p += 8;
    const std::size_t cells = CellsOf(b.Type, b.IndexI, b.IndexJ);
    EXPECT_LE(p + 4 * cells, reply.size()) << "block " << b.Number << " runs past the reply";
    // A block that would run past the end stops the walk after the failed expectation, so no cell
    // is read outside the reply.
    if (p + 4 * cells > reply.size()) break;
    for (std::size_t c = 0; c < cells; ++c) b.Cells.push_back(le::LoadU32(reply, p + 4 * c));
    p += 4 * cells;
    out.push_back(b);
  }
  // After the last block the position has to land exactly on the end of the reply.
  EXPECT_EQ(p, reply.size()) << "bytes after the last block";
  return out;
}

std::string CellsText(const std::vector<std::uint32_t>& cells, std::size_t first, std::size_t n) {
  std::string s;
  for (std::size_t c = first; c < first + n; ++c) {
    for (int b = 0; b < 4; ++b) {
      // Bytes are taken low byte first within each cell, and the text runs on from one cell into
      // the next until a zero byte.
      const char ch = static_cast<char>((cells[c] >> (8 * b)) & 0xFF);
      if (ch == 0) return s;
      s.push_back(ch);
    }
  }
  return s;
}

float CellFloat(std::uint32_t c) {
  // Reinterprets the cell's bits as a float rather than converting its value.
  return std::bit_cast<float>(c);
}

class SimParameters : public SimFixture {
 protected:
  Msg Get(const std::vector<Descriptor>& ds) {
    // Tag 33 goes out with bit 15 set and must come back at offset 4 without it.
    const auto reply = Ask(GetParameters(0x8000 | 33, ds), 5);
    EXPECT_TRUE(reply.has_value());
    // Returns an empty message when there is no reply, so the caller's size and block checks fail
    // instead of reading a missing value.
    if (!reply) return {};
    EXPECT_EQ(le::LoadU16(*reply, 4), 33);
    return *reply;
  }

  // Sends a set message and waits until the device has recorded it.
  SetParamMessage Set(const std::vector<Block>& blocks) {
    // A set message gets no answer, so the only sign it was handled is the simulator's list of set
    // messages growing past the size taken here before sending.
    const std::size_t before = sim_->SetParameterMessages().size();
    EXPECT_TRUE(cmd_.Send(SetParameters(44, blocks)).Ok());
    EXPECT_TRUE(
        sim_->WaitUntil([&] { return sim_->SetParameterMessages().size() > before; }, kDeadline));
    // If nothing was recorded, an empty SetParamMessage comes back, and the caller's checks then
    // fail on it.
    return sim_->LastSetParameters().value_or(SetParamMessage{});
  }
};

TEST_F(SimParameters, SampleGroupCarriesTheDiBitsAndOnlyTheEntriesOfTheTable) {
  SimConfig config;
  config.Frequencies = {1000, -1, 50, 0, 200};
  config.DiBits = 3;
  StartDevice(config);
  const Msg reply = Get({{70, 2, 0, 0}, {501, 4, Sel(20, 0), 0}});
  // The reply is 52 bytes: a 12-byte header, an 8-byte head and one cell for block 70, and an
  // 8-byte head and five float cells for block 501.
  ASSERT_EQ(reply.size(), 12u + 12 + 8 + 20);
  EXPECT_EQ(le::LoadI16(reply, 8), 0);  // no error
  const auto b = Blocks(reply);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].Number, 70);
  EXPECT_EQ(b[0].Type, 2);
  EXPECT_EQ(b[0].IndexI, 0);
  EXPECT_EQ(b[0].Cells, std::vector<std::uint32_t>{3});
  EXPECT_EQ(b[1].Number, 501);
  EXPECT_EQ(b[1].IndexI, Sel(5, 0));  // the device has five entries, not twenty
  ASSERT_EQ(b[1].Cells.size(), 5u);
  const float want[] = {1000, -1, 50, 0, 200};
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(CellFloat(b[1].Cells[k]), want[k]);
}

TEST_F(SimParameters, AnalogGroupAnswersTextsLimitsAndTheOlderNumbering) {
  StartDevice();
  const Msg reply = Get({{1901, 24, Sel(16, 0), 0},
                         {1902, 20, Sel(16, 0), 0},
                         {1922, 4, Sel(16, 0), 0},
                         {1921, 4, Sel(16, 0), 0},
                         {820, 24, Sel(1, 15), 0}});
  const auto b = Blocks(reply);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[0].Cells.size(), 16u * 6);  // 24 characters: 6 cells each
  EXPECT_EQ(CellsText(b[0].Cells, 0, 6), "AI 1");
  EXPECT_EQ(b[0].Cells[1], 0u);  // zero padded after the text
  EXPECT_EQ(CellsText(b[0].Cells, 15 * 6, 6), "AI 16");
  EXPECT_EQ(b[1].Type, 20);
  EXPECT_EQ(b[1].Cells.size(), 16u * 5);
  EXPECT_EQ(CellsText(b[1].Cells, 0, 5), "V");
  EXPECT_EQ(CellsText(b[1].Cells, 12 * 5, 5), "mA");
  // b[2] holds the 1922 values and b[3] the 1921 values, one float cell per channel.
  EXPECT_EQ(CellFloat(b[2].Cells[0]), 10.0f);
  EXPECT_EQ(CellFloat(b[2].Cells[8]), 5.0f);
  EXPECT_EQ(CellFloat(b[3].Cells[0]), -10.0f);
  EXPECT_EQ(CellFloat(b[3].Cells[15]), 0.0f);
  EXPECT_EQ(b[4].Number, 820);  // answered under the number asked for
  EXPECT_EQ(b[4].IndexI, Sel(1, 15));
  EXPECT_EQ(CellsText(b[4].Cells, 0, 6), "AI 16");
}

TEST_F(SimParameters, RangesAreCutToTheDevicesIndicesAndUnknownOnesLeftOut) {
  StartDevice();
  // 9999 is unknown, Sel(10, 10) runs past the sixteenth channel, Sel(8, 4) asks for J indices 4
  // to 11, Sel(0, 0) asks for none, and Sel(3, 16) starts past the last channel.
  const Msg reply = Get({{9999, 4, 0, 0},
                         {1922, 4, Sel(10, 10), 0},
                         {3901, 24, Sel(1, 0), Sel(8, 4)},
                         {1921, 4, Sel(0, 0), 0},
                         {1921, 4, Sel(3, 16), 0},
                         {6007, 1, 0, 0}});
  const auto b = Blocks(reply);
  // Only three blocks come back: the unknown number and the two empty 1921 selections are left out
  // entirely.
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].Number, 1922);
  // Only indices 10 to 15 exist, so the count is cut from 10 to 6 while the start stays at 10.
  EXPECT_EQ(b[0].IndexI, Sel(6, 10));
  EXPECT_EQ(b[0].Cells.size(), 6u);
  EXPECT_EQ(b[1].Number, 3901);
  EXPECT_EQ(b[1].IndexI, Sel(1, 0));
  // Only four J indices from 4 on exist, so the J count is cut to 4.
  EXPECT_EQ(b[1].IndexJ, Sel(4, 4));
  EXPECT_EQ(CellsText(b[1].Cells, 0, 6), "Digital in 4");
  EXPECT_EQ(b[2].Number, 6007);
  EXPECT_EQ(b[2].Type, 1);
  EXPECT_EQ(b[2].Cells, std::vector<std::uint32_t>{3});
}

TEST_F(SimParameters, AnAnswerTooLargeForOneMessageLeavesOutTheGroupThatDoesNotFitWhole) {
  StartDevice();
  // The whole channel setup at once: A/D, D/A, counters, counter modes, DI, DO.
  std::vector<Descriptor> ds = {{1901, 24, Sel(16, 0), 0},
                                {1902, 20, Sel(16, 0), 0},
                                {1922, 4, Sel(16, 0), 0},
                                {1921, 4, Sel(16, 0), 0},
                                {6901, 24, Sel(1, 0), 0},
                                {6902, 20, Sel(1, 0), 0},
                                {6922, 4, Sel(1, 0), 0},
                                {6921, 4, Sel(1, 0), 0},
                                {2901, 24, Sel(2, 0), 0},
                                {2902, 20, Sel(2, 0), 0},
                                {2922, 4, Sel(2, 0), 0},
                                {2921, 4, Sel(2, 0), 0},
                                {2000, 1, 0, 0},
                                {2003, 1, 0, 0},
                                {2103, 1, 0, 0},
                                {3901, 24, Sel(1, 0), Sel(8, 0)},
                                {3922, 20, Sel(1, 0), Sel(8, 0)},
                                {3921, 20, Sel(1, 0), Sel(8, 0)},
                                {7901, 24, Sel(1, 0), Sel(2, 0)},
                                {7922, 20, Sel(1, 0), Sel(2, 0)},
                                {7921, 20, Sel(1, 0), Sel(2, 0)}};
  const Msg reply = Get(ds);
  // 1476 bytes is the largest message, and no more than 365 cells may follow the header.
  EXPECT_LE(reply.size(), 1476u);
  EXPECT_LE(reply.size() - 12, 365u * 4);
  const auto b = Blocks(reply);
  // 216 + 21 + 34 + 9 = 280 cells; DiBitName (50) would still fit, DiBitHigh
  // (42 more) would not: the DI group is left out whole, DiBitName included,
  // and nothing after it is answered either.
  ASSERT_EQ(b.size(), 15u);
  for (std::size_t k = 0; k < b.size(); ++k) EXPECT_EQ(b[k].Number, ds[k].Number);
  // Each 8-byte block head counts as two cells. The A/D group is 96 + 80 + 16 + 16 value cells
  // plus four heads, 216 in all, and the reply is 12 + 280 * 4 = 1132 bytes.
  EXPECT_EQ(reply.size(), 12u + 280 * 4);
  EXPECT_EQ(CellsText(b[4].Cells, 0, 6), "AO 1");
  EXPECT_EQ(CellsText(b[8].Cells, 6, 6), "Counter 2");
  EXPECT_EQ(b[12].Cells, std::vector<std::uint32_t>{1});
  EXPECT_EQ(b[13].Cells, std::vector<std::uint32_t>{0});
}

TEST_F(SimParameters, ErrorCodeAnswersWithoutBlocksAndMalformedRequestsGetError1) {
  StartDevice();
  // With an error code set, the reply carries only the header: zero blocks and the code at offset
  // 8.
  sim_->Faults().SetParamsError(3);
  Msg reply = Get({{70, 2, 0, 0}});
  ASSERT_EQ(reply.size(), 12u);
  EXPECT_EQ(le::LoadU16(reply, 6), 0);
  EXPECT_EQ(le::LoadI16(reply, 8), 3);

  sim_->Faults().SetParamsError(0);
  Msg lying = GetParameters(0x8000 | 33, {{70, 2, 0, 0}});
  le::StoreU16(lying, 6, 5);  // claims five descriptors, carries one
  const auto bad = Ask(lying, 5);
  ASSERT_TRUE(bad.has_value());
  // A count larger than the descriptors actually carried is answered with error 1 and no blocks.
  EXPECT_EQ(le::LoadI16(*bad, 8), 1);
  EXPECT_EQ(le::LoadU16(*bad, 6), 0);
  EXPECT_EQ(Blocks(Get({{70, 2, 0, 0}})).size(), 1u);  // cleared: answered again
}

TEST_F(SimParameters, SetBlocksAreAppliedWithinLimitsAndRecordedOneByOne) {
  StartDevice();
  const SetParamMessage m = Set({
      {7001, 1, Sel(1, 0), Sel(2, 0), {1, 0}},                                // DO values
      {4242, 24, Sel(16, 0), 0, std::vector<std::uint32_t>(96, 0x41414141)},  // unknown: skipped
      {1901, 24, Sel(1, 3), 0, TextCells("Inlet pressure, north side", 24)},
      {1902, 40, Sel(1, 0), 0, TextCells("a unit text longer than twenty", 40)},
      {6001, 4, 0, 0, {FloatCell(12.0f)}},  // above 11: refused
      {6002, 4, 0, 0, {FloatCell(-7.5f)}},
      {6000, 1, 0, 0, {0x101}},  // not zero-extended: refused
      {6007, 1, 0, 0, {2}},
      {6003, 2, 0, 0, {0}},  // wrong size for a single
      {70, 2, 0, 0, {4}},    // hardware fact: read-only
      {1922,
       4,
       Sel(10, 10),
       0,
       {FloatCell(1), FloatCell(2), FloatCell(3), FloatCell(4), FloatCell(5), FloatCell(6),
        FloatCell(7), FloatCell(8), FloatCell(9), FloatCell(10)}},
      {830, 4, Sel(1, 2), 0, {FloatCell(-2.5f)}},  // older numbering of AiLoLim
  });
  EXPECT_FALSE(m.Malformed);
  EXPECT_EQ(m.Tag, 44);
  // Count is the block count from the message header, and Blocks has one record per block in the
  // order sent.
  EXPECT_EQ(m.Count, 12);
  ASSERT_EQ(m.Blocks.size(), 12u);
  const SetOutcome want[] = {
      SetOutcome::Applied,  SetOutcome::UnknownNumber, SetOutcome::Applied,
      SetOutcome::Applied,  SetOutcome::Refused,       SetOutcome::Applied,
      SetOutcome::Refused,  SetOutcome::Applied,       SetOutcome::SizeMismatch,
      SetOutcome::ReadOnly, SetOutcome::PartlyApplied, SetOutcome::Applied};
  for (std::size_t k = 0; k < 12; ++k) {
    SCOPED_TRACE(m.Blocks[k].Number);
    EXPECT_EQ(m.Blocks[k].Outcome, want[k]) << ToString(m.Blocks[k].Outcome);
  }
  // The recorded block keeps its cells exactly as they were sent.
  EXPECT_EQ(m.Blocks[0].Cells, (std::vector<std::uint32_t>{1, 0}));

  const DeviceParameterStore p = sim_->Parameters();
  EXPECT_EQ(p.Number(7001, 0, 0), 1u);
  EXPECT_EQ(p.Number(7001, 0, 1), 0u);
  EXPECT_EQ(p.Text(1901, 3), "Inlet pressure, north si");  // cut to 24
  EXPECT_EQ(p.Text(1902, 0), "a unit text longer t");      // cut to 20
  // Refused and read-only blocks leave the stored values as they were: 6001 and 6000 stay 0, and
  // 70 keeps 2.
  EXPECT_EQ(p.Float(6001), 0.0f);
  EXPECT_EQ(p.Float(6002), -7.5f);
  EXPECT_EQ(p.Number(6000), 0u);
  EXPECT_EQ(p.Number(6007), 2u);
  EXPECT_EQ(p.Number(70), 2u);
  // The partly applied block wrote its first six values to indices 10 to 15 and dropped the other
  // four, since the device has only 16 channels.
  EXPECT_EQ(p.Float(1922, 10), 1.0f);
  EXPECT_EQ(p.Float(1922, 15), 6.0f);
  EXPECT_EQ(p.Float(1922, 9), 5.0f);  // untouched device value
  // Block 830 with Sel(1, 2) landed on index 2 of 1921.
  EXPECT_EQ(p.Float(1921, 2), -2.5f);

  // The device's answer now carries the new values, and the set got no reply.
  const auto b = Blocks(Get({{7001, 1, Sel(1, 0), Sel(2, 0)}}));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Cells, (std::vector<std::uint32_t>{1, 0}));
  std::array<std::uint8_t, 64> buf{};
  // Nothing is waiting on the command socket, so the set message produced no reply.
  EXPECT_EQ(cmd_.TryReceive(buf).Status, SocketStatus::Timeout);
}

TEST_F(SimParameters, ASetMessageThatEndsInsideABlockIsMarkedMalformed) {
  StartDevice();
  // Both blocks are built complete; only the header count is raised afterwards.
  Msg m = SetParameters(45, {{6007, 1, 0, 0, {1}}, {6002, 4, 0, 0, {FloatCell(3)}}});
  le::StoreU16(m, 6, 3);  // one block more than it carries
  const std::size_t before = sim_->SetParameterMessages().size();
  ASSERT_TRUE(cmd_.Send(m).Ok());
  ASSERT_TRUE(
      sim_->WaitUntil([&] { return sim_->SetParameterMessages().size() > before; }, kDeadline));
  const auto last = sim_->LastSetParameters();
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->Malformed);
  // The missing third block marks the message Malformed, while the two whole blocks are still
  // recorded and applied.
  EXPECT_EQ(last->Blocks.size(), 2u);  // what was whole is still applied
  EXPECT_EQ(sim_->Parameters().Float(6002), 3.0f);
}

TEST_F(SimParameters, TestsCanPresetDeviceValuesTheDriverMustRefuse) {
  StartDevice();
  // EditParameters changes the store directly, so a value above a set message's limit is accepted,
  // while a float into a text or an index past the last is still refused.
  sim_->EditParameters([](DeviceParameterStore& p) {
    EXPECT_TRUE(p.SetNumber(2000, 0, 0, 8));  // above the counter mode limit of 7
    EXPECT_TRUE(p.SetText(2901, 1, 0, "Flow"));
    EXPECT_FALSE(p.SetFloat(2901, 0, 0, 1));    // a text, not a float
    EXPECT_FALSE(p.SetText(1901, 16, 0, "x"));  // no index 16
  });
  const auto b = Blocks(Get({{2000, 1, 0, 0}, {2901, 24, Sel(2, 0), 0}}));
  ASSERT_EQ(b.size(), 2u);
  // Reading back returns the preset 8 even though it is above the limit.
  EXPECT_EQ(b[0].Cells, std::vector<std::uint32_t>{8});
  EXPECT_EQ(CellsText(b[1].Cells, 6, 6), "Flow");
}

}  // namespace
}  // namespace qmx::sim::test
