#pragma once
// The parameters the simulated device holds, with its own block codec: it
// answers get-parameters requests from its store and applies set-parameters
// messages to it.
//
// Device values after power-up (indices counted from 0):
//   AiName 1901  "AI 1" .. "AI 16"          AiUnit 1902  "V" (0..11), "mA" (12..15)
//   AiHiLim 1922 10 (0..7), 5 (8..11), 20 (12..15)
//   AiLoLim 1921 -10 (0..7), -5 (8..11), 0 (12..15)
//   AoName 6901 "AO 1"   AoUnit 6902 "V"   AoHiLim 6922 10   AoLoLim 6921 -10
//   AoMode 6000 0   AoVOfs 6001 0   AoVAmp 6002 10   AoIOfs 6003 4   AoIAmp 6004 16
//   AoISel 6007 3
//   CtrName 2901 "Counter 1", "Counter 2"   CtrUnit 2902 "s"
//   CtrHiLim 2922 1966.08   CtrLoLim 2921 0
//   CtrMode[0] 2000 1   CtrMode2[0] 2003 0   CtrMode[1] 2103 1
//   DiBitName 3901 "Digital in 0" .. "Digital in 7"   DiBitHigh 3922 "High"
//   DiBitLow 3921 "Low"
//   DoBitName 7901 "Digital out 0", "Digital out 1"   DoBitHigh 7922 "On"
//   DoBitLow 7921 "Off"
//   ValBitDoSrc 7000 0, 0   ValBitDo 7001 0, 0
//   nBitsDi 70   the configured DI bit count (2 unless told)
//   TabFreq 501  the configured frequency table, as many entries as it has
// Each parameter also answers to its number of the older numbering (820 for
// AiName, ...), in requests and in set messages alike.
//
// Answering: each asked parameter gets one block with the device's own value
// size and the asked index range cut to the indices the device has; a
// parameter the device does not know, or a range that holds none of its
// indices, gets no block. Blocks are answered in the order asked until the
// next one would not fit the 365 cells of a block list; that one, the blocks
// of its group answered just before it, and all after it are left out: a
// group (A/D, D/A, D/A mode, counter, counter mode, DI, DO, DO values, sample)
// is answered whole or not at all.
//
// Applying: each block is stored element by element. Numbers must come with the
// device's value size and lie within the parameter's limits (the whole 32-bit
// cell is checked, so an 8-bit value must arrive zero-extended); texts of any
// size are taken up to their first zero byte and cut to the device's length.
// Elements outside the device's indices are skipped. nBitsDi and TabFreq are
// facts of the hardware and refuse every set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::sim {

enum class ParamKind : std::uint8_t { U8, U16, F32, Text };

struct ParamDefinition {
  std::uint16_t Number = 0;     // the numbering in use
  std::uint16_t OldNumber = 0;  // the older numbering, answered alike
  std::string_view Name;
  ParamKind Kind = ParamKind::U8;
  std::uint16_t Size = 0;    // bytes of one value; for a text its greatest length
  std::uint16_t CountI = 0;  // number of I indices (0: no index I)
  std::uint16_t CountJ = 0;  // number of J indices (0: no index J)
  double Min = 0;            // numbers only, inclusive
  double Max = 0;
  bool ReadOnly = false;
  std::uint8_t Group = 0;  // the device's parameter group; a reply leaves one out whole

  std::size_t ValueCount() const;
  std::size_t CellsPerValue() const { return (Size + 3u) / 4u; }
};

// What became of one block of a set-parameters message.
enum class SetOutcome : std::uint8_t {
  Applied,        // every element stored
  PartlyApplied,  // some elements refused (out of limits) or outside the device's indices
  Refused,        // nothing stored: no element valid
  UnknownNumber,
  SizeMismatch,
  ReadOnly,
};
std::string_view ToString(SetOutcome outcome);

struct SetParamBlock {
  std::uint16_t Number = 0;
  std::uint16_t Type = 0;
  std::uint16_t IndexI = 0;
  std::uint16_t IndexJ = 0;
  std::vector<std::uint32_t> Cells;  // the value cells as received
  SetOutcome Outcome = SetOutcome::Applied;
};

struct SetParamMessage {
  std::uint16_t Tag = 0;
  std::int16_t Count = 0;   // nParameters as received
  std::uint32_t Owner = 0;  // OwnerID as received
  std::vector<SetParamBlock> Blocks;
  bool Malformed = false;  // the message ended inside a block, or Count was negative
};

struct ParamsAnswer {
  std::uint16_t Blocks = 0;
  std::size_t Bytes = 0;    // from the first block on
  std::size_t LeftOut = 0;  // asked parameters the device knows but had no room for
};

class DeviceParameterStore {
 public:
  // frequencies: the table as the device reports it (1 to 20 entries, any
  // values, so that a test can give the driver a table to refuse).
  DeviceParameterStore(std::span<const float> frequencies, std::uint16_t diBits);

  const std::vector<ParamDefinition>& Definitions() const { return defs_; }
  // By either numbering.
  const ParamDefinition* Find(std::uint16_t number) const;

  // Values of one element; none for an unknown number, a wrong kind or an index
  // outside the device's.
  std::optional<std::uint32_t> Number(std::uint16_t number, std::uint16_t i = 0,
                                      std::uint16_t j = 0) const;
  std::optional<float> Float(std::uint16_t number, std::uint16_t i = 0, std::uint16_t j = 0) const;
  std::optional<std::string> Text(std::uint16_t number, std::uint16_t i = 0,
                                  std::uint16_t j = 0) const;
  // Presets for tests; no limits are checked, so out-of-range device values
  // can be served on purpose. False for an unknown element or a wrong kind.
  bool SetNumber(std::uint16_t number, std::uint16_t i, std::uint16_t j, std::uint32_t cell);
  bool SetFloat(std::uint16_t number, std::uint16_t i, std::uint16_t j, float value);
  bool SetText(std::uint16_t number, std::uint16_t i, std::uint16_t j, std::string_view text);

  // descriptors: count pairs of cells (number, size; selector I, J) as received;
  // the caller checked that they are all there. out: room for the blocks.
  ParamsAnswer Answer(std::span<const std::uint8_t> descriptors, std::size_t count,
                      std::span<std::uint8_t> out) const;

  // blocks: everything after the set message's 12-byte head.
  std::vector<SetParamBlock> Apply(std::span<const std::uint8_t> blocks, std::int16_t count,
                                   bool& malformed);

 private:
  struct Slot {
    std::vector<std::uint32_t> Cells;  // numbers: the value as its wire cell
    std::vector<std::string> Texts;
  };
  std::optional<std::size_t> IndexOf(std::uint16_t number) const;
  std::optional<std::size_t> ElementOf(const ParamDefinition& d, std::uint16_t i,
                                       std::uint16_t j) const;
  bool ValueAllowed(const ParamDefinition& d, std::uint32_t cell) const;

  std::vector<ParamDefinition> defs_;
  std::vector<Slot> slots_;
};

}  // namespace qmx::sim
