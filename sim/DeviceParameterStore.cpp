/*
 * Holds the simulated device's parameters. The constant table is copied into defs_, alongside a
 * parallel slots_ vector of values, either texts or 32-bit cells, and the constructor fills both
 * with defaults. IndexOf finds a parameter by its current or older number, and ElementOf finds an
 * element by (i, j). Answer writes the requested parameters into a reply and leaves out whole
 * groups that do not fit. Apply parses set blocks, stores the values that are in range and reports
 * one outcome per block.
 */
#include "sim/DeviceParameterStore.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/ByteOrder.h"
#include "sim/SimProtocol.h"

namespace qmx::sim {
namespace {

// The bound for the float limit parameters. An infinite limit is above it and is refused by
// ValueAllowed.
constexpr double kLimFloat = 1.0e20;

// One table row: Size is a value's byte size, CountI and CountJ are index counts (0 means no such
// index), and Min and Max bound numeric values.
struct Def {
  std::uint16_t No, Old;
  const char* Name;
  ParamKind Kind;
  std::uint16_t Size, CountI, CountJ;
  double Min, Max;
  bool ReadOnly;
  std::uint8_t Group;
};

// The device's parameter groups: a reply too long for one message leaves a
// group out whole rather than send part of it.
enum : std::uint8_t {
  kGroupAi,
  kGroupAo,
  kGroupAoMode,
  kGroupCtr,
  kGroupCtrMode,
  kGroupDi,
  kGroupDo,
  kGroupDoValue,
  kGroupSample,
};

// The device parameter set. TabFreq's index count is the configured table's.
constexpr Def kTable[] = {
    {1901, 820, "AiName", ParamKind::Text, 24, 16, 0, 0, 0, false, kGroupAi},
    {1902, 821, "AiUnit", ParamKind::Text, 20, 16, 0, 0, 0, false, kGroupAi},
    {1922, 831, "AiHiLim", ParamKind::F32, 4, 16, 0, -kLimFloat, kLimFloat, false, kGroupAi},
    {1921, 830, "AiLoLim", ParamKind::F32, 4, 16, 0, -kLimFloat, kLimFloat, false, kGroupAi},
    {6901, 826, "AoName", ParamKind::Text, 24, 1, 0, 0, 0, false, kGroupAo},
    {6902, 827, "AoUnit", ParamKind::Text, 20, 1, 0, 0, 0, false, kGroupAo},
    {6922, 838, "AoHiLim", ParamKind::F32, 4, 1, 0, -kLimFloat, kLimFloat, false, kGroupAo},
    {6921, 839, "AoLoLim", ParamKind::F32, 4, 1, 0, -kLimFloat, kLimFloat, false, kGroupAo},
    {6000, 200, "AoMode", ParamKind::U8, 1, 0, 0, 0, 1, false, kGroupAoMode},
    {6001, 201, "AoVOfs", ParamKind::F32, 4, 0, 0, -11, 11, false, kGroupAoMode},
    {6002, 202, "AoVAmp", ParamKind::F32, 4, 0, 0, -11, 11, false, kGroupAoMode},
    {6003, 203, "AoIOfs", ParamKind::F32, 4, 0, 0, -25, 25, false, kGroupAoMode},
    {6004, 204, "AoIAmp", ParamKind::F32, 4, 0, 0, -25, 25, false, kGroupAoMode},
    {6007, 207, "AoISel", ParamKind::U8, 1, 0, 0, 0, 3, false, kGroupAoMode},
    {2901, 822, "CtrName", ParamKind::Text, 24, 2, 0, 0, 0, false, kGroupCtr},
    {2902, 823, "CtrUnit", ParamKind::Text, 20, 2, 0, 0, 0, false, kGroupCtr},
    {2922, 833, "CtrHiLim", ParamKind::F32, 4, 2, 0, -kLimFloat, kLimFloat, false, kGroupCtr},
    {2921, 832, "CtrLoLim", ParamKind::F32, 4, 2, 0, -kLimFloat, kLimFloat, false, kGroupCtr},
    {2000, 300, "CtrMode[0]", ParamKind::U8, 1, 0, 0, 0, 7, false, kGroupCtrMode},
    {2003, 303, "CtrMode2[0]", ParamKind::U8, 1, 0, 0, 0, 3, false, kGroupCtrMode},
    {2103, 403, "CtrMode[1]", ParamKind::U8, 1, 0, 0, 0, 3, false, kGroupCtrMode},
    {3901, 824, "DiBitName", ParamKind::Text, 24, 1, 8, 0, 0, false, kGroupDi},
    {3922, 834, "DiBitHigh", ParamKind::Text, 20, 1, 8, 0, 0, false, kGroupDi},
    {3921, 835, "DiBitLow", ParamKind::Text, 20, 1, 8, 0, 0, false, kGroupDi},
    {7901, 825, "DoBitName", ParamKind::Text, 24, 1, 2, 0, 0, false, kGroupDo},
    {7922, 836, "DoBitHigh", ParamKind::Text, 20, 1, 2, 0, 0, false, kGroupDo},
    {7921, 837, "DoBitLow", ParamKind::Text, 20, 1, 2, 0, 0, false, kGroupDo},
    {7000, 0, "ValBitDoSrc", ParamKind::U8, 1, 1, 2, 0, 1, false, kGroupDoValue},
    {7001, 990, "ValBitDo", ParamKind::U8, 1, 1, 2, 0, 1, false, kGroupDoValue},
    {70, 60, "nBitsDi", ParamKind::U16, 2, 0, 0, 0, 8, true, kGroupSample},
    {501, 801, "TabFreq", ParamKind::F32, 4, 20, 0, 1, 512000, true, kGroupSample},
};

// TabFreq's number. The constructor replaces its index count with that of the configured table.
constexpr std::uint16_t kTabFreq = 501;

// Floats are kept as their bit pattern in a 32-bit cell.
std::uint32_t FloatCell(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

struct Range {
  std::uint16_t First = 0;
  std::uint16_t Count = 0;  // 0 with an index: nothing of the device's
};

// Cuts an asked selector to the device's indices 0..have-1.
Range CutToDevice(std::uint16_t selector, std::uint16_t have) {
  // Example: first 14, count 5 and have 16 give last = min(18, 15) = 15, so the range is {14, 2}.
  const std::uint16_t first = selector & wire::kSelectorFirstMask;
  const std::uint16_t count = static_cast<std::uint16_t>(selector >> wire::kSelectorCountShift);
  if (count == 0 || first >= have) return {};
  // The arithmetic is unsigned int, so first + count - 1 cannot wrap at 16 bits.
  const auto last = std::min<unsigned>(first + count - 1u, have - 1u);
  return {first, static_cast<std::uint16_t>(last - first + 1)};
}

std::uint16_t Selector(Range r) {
  // The inverse of CutToDevice's decoding, packed with the cut range so the reply states what was
  // actually sent.
  return static_cast<std::uint16_t>((r.Count << wire::kSelectorCountShift) | r.First);
}

}  // namespace

std::size_t ParamDefinition::ValueCount() const {
  // A zero count stands for one. DiBitName (1 by 8) holds 8 values and AiName (16, none) holds 16.
  return std::size_t{CountI == 0 ? 1u : CountI} * (CountJ == 0 ? 1u : CountJ);
}

std::string_view ToString(SetOutcome outcome) {
  switch (outcome) {
    case SetOutcome::Applied:
      return "applied";
    case SetOutcome::PartlyApplied:
      return "partly applied";
    case SetOutcome::Refused:
      return "refused";
    case SetOutcome::UnknownNumber:
      return "unknown number";
    case SetOutcome::SizeMismatch:
      return "size mismatch";
    case SetOutcome::ReadOnly:
      return "read-only";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

DeviceParameterStore::DeviceParameterStore(std::span<const float> frequencies,
                                           std::uint16_t diBits) {
  // The table count is clamped to 1..20. An empty list still gives one entry, set to 0.0 below,
  // and entries past 20 are ignored.
  const auto nFreq = static_cast<std::uint16_t>(std::clamp<std::size_t>(frequencies.size(), 1, 20));
  for (const Def& t : kTable) {
    ParamDefinition d{t.No,     t.Old, t.Name, t.Kind,     t.Size, t.CountI,
                      t.CountJ, t.Min, t.Max,  t.ReadOnly, t.Group};
    if (t.No == kTabFreq) d.CountI = nFreq;
    defs_.push_back(d);
    Slot s;
    // Text values live in Texts and every other kind in zeroed Cells, each sized to ValueCount.
    if (d.Kind == ParamKind::Text) {
      s.Texts.resize(d.ValueCount());
    } else {
      s.Cells.resize(d.ValueCount(), 0);
    }
    slots_.push_back(std::move(s));
  }

  // Defaults go through the setters, so they are index-checked and cut to Size. AI 1..8 get ±10 V,
  // 9..12 get ±5 V and 13..16 get 0..20 mA.
  for (std::uint16_t i = 0; i < 16; ++i) {
    SetText(1901, i, 0, "AI " + std::to_string(i + 1));
    SetText(1902, i, 0, i < 12 ? "V" : "mA");
    SetFloat(1922, i, 0, i < 8 ? 10.0f : (i < 12 ? 5.0f : 20.0f));
    SetFloat(1921, i, 0, i < 8 ? -10.0f : (i < 12 ? -5.0f : 0.0f));
  }
  SetText(6901, 0, 0, "AO 1");
  SetText(6902, 0, 0, "V");
  SetFloat(6922, 0, 0, 10.0f);
  SetFloat(6921, 0, 0, -10.0f);
  SetNumber(6000, 0, 0, 0);
  SetFloat(6001, 0, 0, 0.0f);
  SetFloat(6002, 0, 0, 10.0f);
  SetFloat(6003, 0, 0, 4.0f);
  SetFloat(6004, 0, 0, 16.0f);
  SetNumber(6007, 0, 0, 3);
  for (std::uint16_t i = 0; i < 2; ++i) {
    SetText(2901, i, 0, "Counter " + std::to_string(i + 1));
    SetText(2902, i, 0, "s");
    SetFloat(2922, i, 0, 1966.08f);
    SetFloat(2921, i, 0, 0.0f);
  }
  SetNumber(2000, 0, 0, 1);
  SetNumber(2003, 0, 0, 0);
  SetNumber(2103, 0, 0, 1);
  for (std::uint16_t b = 0; b < 8; ++b) {
    SetText(3901, 0, b, "Digital in " + std::to_string(b));
    SetText(3922, 0, b, "High");
    SetText(3921, 0, b, "Low");
  }
  for (std::uint16_t b = 0; b < 2; ++b) {
    SetText(7901, 0, b, "Digital out " + std::to_string(b));
    SetText(7922, 0, b, "On");
    SetText(7921, 0, b, "Off");
    SetNumber(7000, 0, b, 0);
    SetNumber(7001, 0, b, 0);
  }
  // SetNumber skips ValueAllowed, so diBits is kept as given even past the definition's Max.
  SetNumber(70, 0, 0, diBits);
  for (std::uint16_t i = 0; i < nFreq; ++i) {
    // Only with an empty frequency list is an entry left at 0.0.
    SetFloat(kTabFreq, i, 0, i < frequencies.size() ? frequencies[i] : 0.0f);
  }
}

std::optional<std::size_t> DeviceParameterStore::IndexOf(std::uint16_t number) const {
  // Numbers of the numbering in use win over the older numbering (the two
  // never collide in this set, but a lookup must still be unambiguous).
  for (std::size_t k = 0; k < defs_.size(); ++k) {
    // Linear scans over the few definitions. A number matching both numberings resolves to the
    // current one.
    if (defs_[k].Number == number) return k;
  }
  for (std::size_t k = 0; k < defs_.size(); ++k) {
    if (defs_[k].OldNumber == number) return k;
  }
  return std::nullopt;
}

const ParamDefinition* DeviceParameterStore::Find(std::uint16_t number) const {
  const auto k = IndexOf(number);
  return k ? &defs_[*k] : nullptr;
}

std::optional<std::size_t> DeviceParameterStore::ElementOf(const ParamDefinition& d,
                                                           std::uint16_t i, std::uint16_t j) const {
  // A missing index counts as one, so only index 0 is valid for it.
  const std::uint16_t ni = d.CountI == 0 ? 1 : d.CountI;
  const std::uint16_t nj = d.CountJ == 0 ? 1 : d.CountJ;
  if (i >= ni || j >= nj) return std::nullopt;
  return std::size_t{i} * nj + j;
}

std::optional<std::uint32_t> DeviceParameterStore::Number(std::uint16_t number, std::uint16_t i,
                                                          std::uint16_t j) const {
  const auto k = IndexOf(number);
  // Number also serves F32 parameters and returns their raw bit pattern. Only texts are refused.
  if (!k || defs_[*k].Kind == ParamKind::Text) return std::nullopt;
  const auto e = ElementOf(defs_[*k], i, j);
  if (!e) return std::nullopt;
  return slots_[*k].Cells[*e];
}

std::optional<float> DeviceParameterStore::Float(std::uint16_t number, std::uint16_t i,
                                                 std::uint16_t j) const {
  const auto k = IndexOf(number);
  if (!k || defs_[*k].Kind != ParamKind::F32) return std::nullopt;
  const auto e = ElementOf(defs_[*k], i, j);
  if (!e) return std::nullopt;
  return std::bit_cast<float>(slots_[*k].Cells[*e]);
}

std::optional<std::string> DeviceParameterStore::Text(std::uint16_t number, std::uint16_t i,
                                                      std::uint16_t j) const {
  const auto k = IndexOf(number);
  if (!k || defs_[*k].Kind != ParamKind::Text) return std::nullopt;
  const auto e = ElementOf(defs_[*k], i, j);
  if (!e) return std::nullopt;
  return slots_[*k].Texts[*e];
}

bool DeviceParameterStore::SetNumber(std::uint16_t number, std::uint16_t i, std::uint16_t j,
                                     std::uint32_t cell) {
  const auto k = IndexOf(number);
  if (!k || defs_[*k].Kind == ParamKind::Text) return false;
  const auto e = ElementOf(defs_[*k], i, j);
  if (!e) return false;
  slots_[*k].Cells[*e] = cell;
  return true;
}

bool DeviceParameterStore::SetFloat(std::uint16_t number, std::uint16_t i, std::uint16_t j,
                                    float value) {
  const auto k = IndexOf(number);
  if (!k || defs_[*k].Kind != ParamKind::F32) return false;
  // The kind is checked here because SetNumber would accept any non-text kind.
  return SetNumber(number, i, j, FloatCell(value));
}

bool DeviceParameterStore::SetText(std::uint16_t number, std::uint16_t i, std::uint16_t j,
                                   std::string_view text) {
  const auto k = IndexOf(number);
  if (!k || defs_[*k].Kind != ParamKind::Text) return false;
  const auto e = ElementOf(defs_[*k], i, j);
  if (!e) return false;
  // The cut is in bytes, so it may split a multi-byte UTF-8 character.
  slots_[*k].Texts[*e] = std::string(text.substr(0, defs_[*k].Size));
  return true;
}

ParamsAnswer DeviceParameterStore::Answer(std::span<const std::uint8_t> descriptors,
                                          std::size_t count, std::span<std::uint8_t> out) const {
  ParamsAnswer answer;
  // Room is capped at kMaxBlockCells cells, however large out is.
  const std::size_t room = std::min(out.size(), wire::kMaxBlockCells * wire::kCellSize);
  std::size_t p = 0;  // bytes written
  bool full = false;
  // The run of blocks of one group answered last: where it starts and how
  // many blocks it holds, so that a group that does not fit is taken back.
  int runGroup = -1;
  std::size_t runStart = 0;
  std::uint16_t runBlocks = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = n * 2 * wire::kCellSize;
    const std::uint16_t number = le::LoadU16(descriptors, at);
    const std::uint16_t selI = le::LoadU16(descriptors, at + 4);
    const std::uint16_t selJ = le::LoadU16(descriptors, at + 6);
    const auto k = IndexOf(number);
    // Unknown numbers, and selectors that hit none of the device's indices, are skipped without
    // counting in LeftOut.
    if (!k) continue;
    const ParamDefinition& d = defs_[*k];
    Range ri{0, 1};
    Range rj{0, 1};
    if (d.CountI > 0) {
      ri = CutToDevice(selI, d.CountI);
      if (ri.Count == 0) continue;
    }
    if (d.CountJ > 0) {
      rj = CutToDevice(selJ, d.CountJ);
      if (rj.Count == 0) continue;
    }
    // The two head cells plus CellsPerValue cells for each element.
    const std::size_t cells = 2 + std::size_t{ri.Count} * rj.Count * d.CellsPerValue();
    if (d.Group != runGroup) {
      runGroup = d.Group;
      runStart = p;
      runBlocks = 0;
    }
    // Once full, every later block is counted in LeftOut, even one small enough to fit.
    if (full || p + cells * wire::kCellSize > room) {
      // A reply is cut where it is full: this block's group, its blocks
      // already answered included, and every later block stay out.
      if (!full) {
        // Example: two Ai blocks were answered and a third does not fit. p returns to the run's
        // start, Blocks drops by 2, and LeftOut ends at 3. Bytes past p remain in out but are
        // excluded from Bytes.
        p = runStart;
        answer.Blocks = static_cast<std::uint16_t>(answer.Blocks - runBlocks);
        answer.LeftOut += runBlocks;
      }
      full = true;
      ++answer.LeftOut;
      continue;
    }
    le::StoreU16(out, p, number);  // answered under the number asked for
    le::StoreU16(out, p + 2, d.Size);
    // Each selector holds the cut range, or 0 for an index the parameter lacks.
    le::StoreU16(out, p + 4, d.CountI > 0 ? Selector(ri) : 0);
    le::StoreU16(out, p + 6, d.CountJ > 0 ? Selector(rj) : 0);
    p += 8;
    const Slot& s = slots_[*k];
    for (std::uint16_t i = ri.First; i < ri.First + ri.Count; ++i) {
      for (std::uint16_t j = rj.First; j < rj.First + rj.Count; ++j) {
        // The ranges were cut to the device, so ElementOf cannot fail here.
        const std::size_t e = *ElementOf(d, i, j);
        if (d.Kind == ParamKind::Text) {
          const std::size_t bytes = d.CellsPerValue() * wire::kCellSize;
          // A text is zero-filled to its full cell width. Setters cut texts to Size, so the copy
          // never overruns.
          std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(p), bytes, std::uint8_t{0});
          const std::string& t = s.Texts[e];
          std::copy_n(t.begin(), std::min<std::size_t>(t.size(), d.Size),
                      out.begin() + static_cast<std::ptrdiff_t>(p));
          p += bytes;
        } else {
          // A numeric value takes one 4-byte cell, whatever its Size.
          le::StoreU32(out, p, s.Cells[e]);
          p += 4;
        }
      }
    }
    ++answer.Blocks;
    ++runBlocks;
  }
  answer.Bytes = p;
  return answer;
}

bool DeviceParameterStore::ValueAllowed(const ParamDefinition& d, std::uint32_t cell) const {
  if (d.Kind == ParamKind::F32) {
    // NaN is refused, and infinities fall outside the ±kLimFloat limits.
    const double v = std::bit_cast<float>(cell);
    return !std::isnan(v) && v >= d.Min && v <= d.Max;
  }
  // AoMode (0..1) refuses 2 and also 0x100, because the whole cell is compared, not its low byte.
  const double v = cell;  // zero-extended on the wire: the whole cell is the value
  return v >= d.Min && v <= d.Max;
}

std::vector<SetParamBlock> DeviceParameterStore::Apply(std::span<const std::uint8_t> blocks,
                                                       std::int16_t count, bool& malformed) {
  std::vector<SetParamBlock> result;
  // A negative count is malformed, and the loop does not run.
  malformed = count < 0;
  std::size_t p = 0;
  for (std::int16_t n = 0; n < count; ++n) {
    // A short head ends parsing. Earlier blocks keep their results and their stored values.
    if (p + 8 > blocks.size()) {
      malformed = true;
      break;
    }
    SetParamBlock b;
    b.Number = le::LoadU16(blocks, p);
    b.Type = le::LoadU16(blocks, p + 2);
    b.IndexI = le::LoadU16(blocks, p + 4);
    b.IndexJ = le::LoadU16(blocks, p + 6);
    p += 8;
    // The block's length follows from its head alone, known number or not.
    const std::size_t size = b.Type & wire::kParamTypeSizeMask;
    // A value's cells are its size rounded up to 4 bytes: size 20 takes 5 cells and size 1 takes
    // 1.
    const std::size_t a = (size + 3) / 4;
    const std::size_t ni = b.IndexI >> wire::kSelectorCountShift;
    const std::size_t nj = b.IndexJ >> wire::kSelectorCountShift;
    const std::size_t cells = ni == 0 && nj == 0 ? a : (nj == 0 ? a * ni : a * ni * nj);
    // The whole value area must be present before anything is taken.
    if (p + cells * 4 > blocks.size()) {
      malformed = true;
      break;
    }
    for (std::size_t c = 0; c < cells; ++c) b.Cells.push_back(le::LoadU32(blocks, p + 4 * c));
    const std::size_t valueStart = p;
    p += cells * 4;

    const auto k = IndexOf(b.Number);
    // Blocks that are unknown, read-only or mismatched in size were already stepped over by
    // length, so later blocks still parse.
    if (!k) {
      b.Outcome = SetOutcome::UnknownNumber;
      result.push_back(std::move(b));
      continue;
    }
    const ParamDefinition& d = defs_[*k];
    if (d.ReadOnly) {
      b.Outcome = SetOutcome::ReadOnly;
      result.push_back(std::move(b));
      continue;
    }
    // A text may arrive with any non-zero size, but a numeric size must equal the definition's,
    // for example 1 for U8.
    if (size == 0 || (d.Kind != ParamKind::Text && size != d.Size)) {
      b.Outcome = SetOutcome::SizeMismatch;
      result.push_back(std::move(b));
      continue;
    }
    // A selector for an index the parameter does not have makes the block's
    // layout ambiguous: nothing of it is stored.
    if ((d.CountI == 0 && ni != 0) || (d.CountJ == 0 && nj != 0)) {
      b.Outcome = SetOutcome::Refused;
      result.push_back(std::move(b));
      continue;
    }
    // Elements in wire order: I outer, J inner; one element without indices.
    const std::size_t countI = d.CountI > 0 ? ni : 1;
    const std::size_t countJ = d.CountJ > 0 ? nj : 1;
    const std::size_t firstI = d.CountI > 0 ? (b.IndexI & wire::kSelectorFirstMask) : 0;
    const std::size_t firstJ = d.CountJ > 0 ? (b.IndexJ & wire::kSelectorFirstMask) : 0;
    std::size_t stored = 0, skipped = 0;
    std::size_t q = valueStart;
    Slot& s = slots_[*k];
    for (std::size_t ei = 0; ei < countI; ++ei) {
      for (std::size_t ej = 0; ej < countJ; ++ej) {
        // First index below 512 plus a count below 128: always a 16-bit index.
        const auto e = ElementOf(d, static_cast<std::uint16_t>(firstI + ei),
                                 static_cast<std::uint16_t>(firstJ + ej));
        if (d.Kind == ParamKind::Text) {
          std::string text;
          // A text ends at the first zero byte or after size bytes, then is cut to the
          // definition's Size.
          for (std::size_t c = 0; c < size && blocks[q + c] != 0; ++c) {
            text.push_back(static_cast<char>(blocks[q + c]));
          }
          // An element outside the device's indices is counted as skipped, and q still advances so
          // the next element lines up.
          if (e) {
            s.Texts[*e] = text.substr(0, d.Size);
            ++stored;
          } else {
            ++skipped;
          }
        } else {
          const std::uint32_t cell = le::LoadU32(blocks, q);
          if (e && ValueAllowed(d, cell)) {
            s.Cells[*e] = cell;
            ++stored;
          } else {
            ++skipped;
          }
        }
        q += a * 4;
      }
    }
    // Three elements with one skipped give PartlyApplied. A zero count on an existing index stores
    // nothing and gives Refused.
    b.Outcome = skipped == 0 && stored > 0
                    ? SetOutcome::Applied
                    : (stored > 0 ? SetOutcome::PartlyApplied : SetOutcome::Refused);
    result.push_back(std::move(b));
  }
  return result;
}

}  // namespace qmx::sim
