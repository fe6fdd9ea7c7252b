#include "params/ParamHandler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "platform/ByteOrder.h"

namespace qmx {

namespace {

constexpr std::size_t kCellBytes = wkmp::kCellSize;
constexpr std::size_t kListCells = wkmp::kParamDescCells;

// Cell views: descriptor head (ParamID, ParamType), index selector (ParamIndexI,
// ParamIndexJ), both two unsigned 16-bit halves.
constexpr std::size_t kOffLow = 0;
constexpr std::size_t kOffHigh = 2;
constexpr std::size_t kHeadCells = 2;  // head and selector cell of every block

constexpr std::uint16_t kParamSizeMask = 0x3FF;
constexpr std::uint16_t kSelectorFirstMask = 0x1FF;
constexpr unsigned kSelectorCountShift = 9;
// A descriptor list carries the first index with 8 bits only.
constexpr std::uint16_t kDescFirstMask = 0xFF;

constexpr std::uint16_t kTypeCodeMask = 0x1F;
constexpr std::size_t kListGrowth = 49;
constexpr std::size_t kMaxShortString = 255;
constexpr std::size_t kMaxDescriptors = kListCells / kHeadCells;  // 182

// Local types allowed per type code, one bit per LocType.
constexpr std::uint16_t kAllowedLocTypes[] = {
    0x003F,  // UInt32: Boolean .. signed 32-bit
    0x00C0,  // Float: single, double
    0x0100,  // String: short string
    0x0002,  // UInt8: unsigned 8-bit
    0x000C,  // UInt16: unsigned and signed 16-bit
    0x0008,  // Int16: signed 16-bit
    0x0020,  // Int32: signed 32-bit
};

std::size_t CellOffset(std::size_t cell) {
  return cell * kCellBytes;
}

std::uint16_t LoadLow(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, CellOffset(cell) + kOffLow);
}
std::uint16_t LoadHigh(const TpWKMP_ParamDesc& d, std::size_t cell) {
  return le::LoadU16(d, CellOffset(cell) + kOffHigh);
}
void StorePair(TpWKMP_ParamDesc& d, std::size_t cell, std::uint16_t low, std::uint16_t high) {
  le::StoreU16(d, CellOffset(cell) + kOffLow, low);
  le::StoreU16(d, CellOffset(cell) + kOffHigh, high);
}

std::size_t TextCells(std::size_t size) {
  return (size + kCellBytes - 1) / kCellBytes;
}

std::uint16_t Selector(std::uint16_t count, std::uint16_t first) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(count) << kSelectorCountShift) |
                                    first);
}

// Characters a short-string local can hold: its registered maximum, never more
// than a length byte can count.
std::size_t TextCapacity(const TpParamDescRec& e) {
  return static_cast<std::size_t>(
      std::clamp<int>(e.MaxString, 0, static_cast<int>(kMaxShortString)));
}

// Local variable of element (i, j); the selector arithmetic keeps i >= iMin and
// j >= jMin for every element that is read or stored.
std::uint8_t* ElementAddress(const TpParamDescRec& e, int i, int j) {
  const std::ptrdiff_t off =
      static_cast<std::ptrdiff_t>(i - e.iMin) * static_cast<std::ptrdiff_t>(e.RecSizeI) +
      static_cast<std::ptrdiff_t>(j - e.jMin) * static_cast<std::ptrdiff_t>(e.RecSizeJ);
  return static_cast<std::uint8_t*>(e.pData) + off;
}

template <typename T>
T LoadLocal(const std::uint8_t* p) {
  T v{};
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
void StoreLocal(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// A double beyond the single range would make the conversion undefined; the
// device gets the infinity that IEEE rounding gives there.
float DoubleToSingle(double d) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // largest single + half an ulp
  if (d >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (d <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// The registered integer limits, widened. A 32-bit parameter bound to a narrower
// local is compared with its own registered limits, whatever width the local has.
void IntegerLimits(const TpParamDescRec& e, std::int64_t& lo, std::int64_t& hi) {
  switch (e.VarType & kTypeCodeMask) {
    case kParTypeUInt8:
      lo = e.Lim.u8.Min;
      hi = e.Lim.u8.Max;
      return;
    case kParTypeUInt16:
      lo = e.Lim.u16.Min;
      hi = e.Lim.u16.Max;
      return;
    case kParTypeInt16:
      lo = e.Lim.i16.Min;
      hi = e.Lim.i16.Max;
      return;
    case kParTypeUInt32:
      lo = e.Lim.u32.Min;
      hi = e.Lim.u32.Max;
      return;
    case kParTypeInt32:
      lo = e.Lim.i32.Min;
      hi = e.Lim.i32.Max;
      return;
    default:
      lo = std::numeric_limits<std::int64_t>::min();
      hi = std::numeric_limits<std::int64_t>::max();
      return;
  }
}

// A table whose unused entries the device marks with a value at or below 0.
bool MarksAbsentEntry(const TpParamDescRec& e) {
  return (e.VarType & kParAttribAbsentAtOrBelowZero) != 0;
}

// One numeric value cell of a set block: tested against the limits and, when
// dst is given, stored into the local. Returns false when out of limits.
bool TakeNumber(const TpParamDescRec& e, const TpWKMP_ParamDesc& d, std::size_t cell,
                std::uint8_t* dst) {
  const std::size_t off = CellOffset(cell);
  switch (e.LocType) {
    case kLocBool: {
      const std::uint8_t b = le::LoadU32(d, off) != 0 ? std::uint8_t{1} : std::uint8_t{0};
      if (dst != nullptr) StoreLocal(dst, b);
      return true;
    }
    case kLocSingle:
    case kLocDouble: {
      const float f = le::LoadF32(d, off);
      const double v = f;
      if (MarksAbsentEntry(e) && v <= 0.0) return true;  // neither stored nor refused
      if (!(v >= static_cast<double>(e.Lim.f32.Min) && v <= static_cast<double>(e.Lim.f32.Max))) {
        return false;  // a NaN fails here too
      }
      if (dst != nullptr) {
        if (e.LocType == kLocSingle) {
          StoreLocal(dst, f);
        } else {
          StoreLocal(dst, v);
        }
      }
      return true;
    }
    default:
      break;
  }
  std::int64_t v = 0;
  switch (e.LocType) {
    case kLocUInt8:
      v = le::LoadU8(d, off);
      break;
    case kLocUInt16:
      v = le::LoadU16(d, off);
      break;
    case kLocInt16:
      v = le::LoadI16(d, off);
      break;
    case kLocUInt32:
      v = le::LoadU32(d, off);
      break;
    case kLocInt32:
      v = le::LoadI32(d, off);
      break;
    default:
      return true;  // no numeric local
  }
  if (MarksAbsentEntry(e) && v <= 0) return true;
  std::int64_t lo = 0, hi = 0;
  IntegerLimits(e, lo, hi);
  if (v < lo || v > hi) return false;
  if (dst == nullptr) return true;
  switch (e.LocType) {
    case kLocUInt8:
      StoreLocal(dst, static_cast<std::uint8_t>(v));
      break;
    case kLocUInt16:
      StoreLocal(dst, static_cast<std::uint16_t>(v));
      break;
    case kLocInt16:
      StoreLocal(dst, static_cast<std::int16_t>(v));
      break;
    case kLocUInt32:
      StoreLocal(dst, static_cast<std::uint32_t>(v));
      break;
    default:
      StoreLocal(dst, static_cast<std::int32_t>(v));
      break;
  }
  return true;
}

// One numeric local as a value cell.
std::uint32_t NumberCell(const TpParamDescRec& e, const std::uint8_t* src) {
  switch (e.LocType) {
    case kLocBool:
    case kLocUInt8:
      return LoadLocal<std::uint8_t>(src);
    case kLocUInt16:
      return LoadLocal<std::uint16_t>(src);
    case kLocInt16:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(LoadLocal<std::int16_t>(src)));
    case kLocDouble:
      return std::bit_cast<std::uint32_t>(DoubleToSingle(LoadLocal<double>(src)));
    default:  // unsigned, signed 32-bit and single: the 4 bytes as they are
      return LoadLocal<std::uint32_t>(src);
  }
}

}  // namespace

TParamHandler::TParamHandler() = default;

TParamHandler::~TParamHandler() {
  FreeParamList();
}

void TParamHandler::DefineIndexI(std::uint16_t IndexMin, std::uint16_t IndexMax,
                                 std::uint16_t IndexIni, std::uint16_t IndexEnd,
                                 std::int32_t ARecSize) {
  if (IndexMin > IndexMax || IndexIni > IndexEnd) {
    throw EParamHandler("TParamHabler.DefineIndexI: invalid setting");
  }
  if (ARecSize < 0) throw EParamHandler("TParamHabler.DefineIndexI: invalid record size");
  if (IndexIni < IndexMin || IndexIni > IndexMax || IndexEnd < IndexMin || IndexEnd > IndexMax) {
    throw EParamHandler("TParamHabler.DefineIndexI: invalid index ini/end");
  }
  MaxIndI = IndexMax;
  MinIndI = IndexMin;
  NiMax = static_cast<std::uint16_t>(IndexMax - IndexMin + 1);
  SizeRecI = ARecSize;
  IndIniI = IndexIni;
  IndEndI = IndexEnd;
}

void TParamHandler::DefineIndexJ(std::uint16_t IndexMin, std::uint16_t IndexMax,
                                 std::uint16_t IndexIni, std::uint16_t IndexEnd,
                                 std::int32_t ARecSize) {
  if (IndexMin > IndexMax || IndexIni > IndexEnd) {
    throw EParamHandler("TParamHabler.DefineIndexJ: invalid index setting");
  }
  if (ARecSize < 0) throw EParamHandler("TParamHabler.DefineIndexJ: invalid record size");
  if (IndexIni < IndexMin || IndexIni > IndexMax || IndexEnd < IndexMin || IndexEnd > IndexMax) {
    throw EParamHandler("TParamHabler.DefineIndexJ: invalid index ini/end");
  }
  MaxIndJ = IndexMax;
  MinIndJ = IndexMin;
  NjMax = static_cast<std::uint16_t>(IndexMax - IndexMin + 1);
  SizeRecJ = ARecSize;
  IndIniJ = IndexIni;
  IndEndJ = IndexEnd;
}

void TParamHandler::ClearIndexI() {
  SizeRecI = -1;
}

void TParamHandler::ClearIndexJ() {
  SizeRecJ = -1;
}

void TParamHandler::InitParamIndexes(bool AUseIndexI, bool AUseIndexJ) {
  TpParamDescRec& e = ParamList[static_cast<std::size_t>(FCount)];
  e.fUseIndexI = AUseIndexI;
  if (AUseIndexI) {
    e.iMax = MaxIndI;
    e.iMin = MinIndI;
    e.MaxNi = NiMax;
    e.RecSizeI = SizeRecI;
    e.iIni = IndIniI;
    e.iEnd = IndEndI;
    e.Ni = static_cast<std::uint16_t>(IndEndI - IndIniI + 1);
  } else {
    e.iMax = e.iMin = e.MaxNi = e.iIni = e.iEnd = e.Ni = 0;
    e.RecSizeI = 0;
  }
  e.fUseIndexJ = AUseIndexJ;
  if (AUseIndexJ) {
    e.jMax = MaxIndJ;
    e.jMin = MinIndJ;
    e.MaxNj = NjMax;
    e.RecSizeJ = SizeRecJ;
    e.jIni = IndIniJ;
    e.jEnd = IndEndJ;
    e.Nj = static_cast<std::uint16_t>(IndEndJ - IndIniJ + 1);
  } else {
    e.jMax = e.jMin = e.MaxNj = e.jIni = e.jEnd = e.Nj = 0;
    e.RecSizeJ = 0;
  }
}

TpParamDescRec& TParamHandler::AddParam(std::uint32_t AAction, std::uint16_t AParamNo,
                                        std::uint16_t Attrib, std::uint16_t ALocType,
                                        bool AUseIndexI, bool AUseIndexJ, std::uint16_t ATypeCode,
                                        std::uint16_t ACellSize, void* ApValue) {
  if (AUseIndexJ && !AUseIndexI) {
    throw EParamHandler("TParamHandler: Index J can not be use without index I");
  }
  if (AUseIndexI && SizeRecI < 0) {
    throw EParamHandler("TParamHandler: Index I was not defined by DefineIndexI");
  }
  if (AUseIndexJ && SizeRecJ < 0) {
    throw EParamHandler("TParamHandler: Index J was not defined by DefineIndexJ");
  }
  if (ALocType > kLocShortString || (kAllowedLocTypes[ATypeCode] & (1u << ALocType)) == 0) {
    throw EParamHandler("TParamHandler: invalid LocType");
  }
  // Every handling writes through pData; a registration without a variable
  // would only fail later, at the first exchange.
  if (ApValue == nullptr) throw EParamHandler("TParamHandler: no local variable");
  // FCount is 16-bit and list positions must stay non-negative.
  if (FCount == std::numeric_limits<std::int16_t>::max()) {
    throw EParamHandler("TParamHandler: parameter list full");
  }

  if (static_cast<std::size_t>(FCount) + 1 >= ParamList.size()) {
    ParamList.resize(ParamList.size() + kListGrowth);
  }
  TpParamDescRec& e = ParamList[static_cast<std::size_t>(FCount)];
  e = TpParamDescRec{};
  e.pData = ApValue;
  e.Action = AAction;
  e.ParamNo = AParamNo;
  e.CellSize = ACellSize;
  // Only bits 0x40 and 0x80 of Attrib mean anything; its low bits would corrupt the
  // type code that the limit checks rely on.
  e.VarType = static_cast<std::uint16_t>((Attrib & ~kTypeCodeMask) | ATypeCode);
  e.LocType = ALocType;
  InitParamIndexes(AUseIndexI, AUseIndexJ);
  return e;
}

void TParamHandler::RegisterParamFloat(std::uint32_t AAction, std::uint16_t AParamNo,
                                       std::uint16_t Attrib, std::uint16_t ALocType,
                                       bool AUseIndexI, bool AUseIndexJ, float AMin, float AMax,
                                       float ADefault, void* ApValue) {
  TpParamDescRec& e = AddParam(AAction, AParamNo, Attrib, ALocType, AUseIndexI, AUseIndexJ,
                               kParTypeFloat, 4, ApValue);
  e.Lim.f32 = {AMax, AMin, ADefault};
  ++FCount;
}

void TParamHandler::RegisterParamInt16(std::uint32_t AAction, std::uint16_t AParamNo,
                                       std::uint16_t Attrib, std::uint16_t ALocType,
                                       bool AUseIndexI, bool AUseIndexJ, std::int16_t AMin,
                                       std::int16_t AMax, std::int16_t ADefault, void* ApValue) {
  TpParamDescRec& e = AddParam(AAction, AParamNo, Attrib, ALocType, AUseIndexI, AUseIndexJ,
                               kParTypeInt16, 2, ApValue);
  e.Lim.i16 = {AMax, AMin, ADefault};
  ++FCount;
}

void TParamHandler::RegisterParamInt32(std::uint32_t AAction, std::uint16_t AParamNo,
                                       std::uint16_t Attrib, std::uint16_t ALocType,
                                       bool AUseIndexI, bool AUseIndexJ, std::int32_t AMin,
                                       std::int32_t AMax, std::int32_t ADefault, void* ApValue) {
  TpParamDescRec& e = AddParam(AAction, AParamNo, Attrib, ALocType, AUseIndexI, AUseIndexJ,
                               kParTypeInt32, 4, ApValue);
  e.Lim.i32 = {AMax, AMin, ADefault};
  ++FCount;
}

void TParamHandler::RegisterParamUInt8(std::uint32_t AAction, std::uint16_t AParamNo,
                                       std::uint16_t Attrib, std::uint16_t ALocType,
                                       bool AUseIndexI, bool AUseIndexJ, std::uint8_t AMin,
                                       std::uint8_t AMax, std::uint8_t ADefault, void* ApValue) {
  TpParamDescRec& e = AddParam(AAction, AParamNo, Attrib, ALocType, AUseIndexI, AUseIndexJ,
                               kParTypeUInt8, 1, ApValue);
  e.Lim.u8 = {AMax, AMin, ADefault};
  ++FCount;
}

void TParamHandler::RegisterParamUInt16(std::uint32_t AAction, std::uint16_t AParamNo,
                                        std::uint16_t Attrib, std::uint16_t ALocType,
                                        bool AUseIndexI, bool AUseIndexJ, std::uint16_t AMin,
                                        std::uint16_t AMax, std::uint16_t ADefault, void* ApValue) {
  TpParamDescRec& e = AddParam(AAction, AParamNo, Attrib, ALocType, AUseIndexI, AUseIndexJ,
                               kParTypeUInt16, 2, ApValue);
  e.Lim.u16 = {AMax, AMin, ADefault};
  ++FCount;
}

void TParamHandler::RegisterParamUInt32(std::uint32_t AAction, std::uint16_t AParamNo,
                                        std::uint16_t Attrib, std::uint16_t ALocType,
                                        bool AUseIndexI, bool AUseIndexJ, std::uint32_t AMin,
                                        std::uint32_t AMax, std::uint32_t ADefault, void* ApValue) {
  TpParamDescRec& e = AddParam(AAction, AParamNo, Attrib, ALocType, AUseIndexI, AUseIndexJ,
                               kParTypeUInt32, 4, ApValue);
  e.Lim.u32 = {AMax, AMin, ADefault};
  ++FCount;
}

void TParamHandler::RegisterParamString(std::uint32_t AAction, std::uint16_t AParamNo,
                                        std::uint16_t Attrib, std::uint16_t ALocType,
                                        bool AUseIndexI, bool AUseIndexJ, std::int16_t AMaxString,
                                        std::string_view ADefault, void* ApValue) {
  TpParamDescRec& e = AddParam(AAction, AParamNo, Attrib, ALocType, AUseIndexI, AUseIndexJ,
                               kParTypeString, static_cast<std::uint16_t>(AMaxString), ApValue);
  e.MaxString = AMaxString;
  e.DefString.Assign(ADefault);
  ++FCount;
}

void TParamHandler::FreeParamList() {
  ParamList.clear();
  FCount = 0;
}

const TpParamDescRec& TParamHandler::Entry(std::int16_t i) const {
  if (i < 0 || i >= FCount) throw std::out_of_range("TParamHandler::Entry");
  return ParamList[static_cast<std::size_t>(i)];
}

std::int16_t TParamHandler::FindParam(std::uint16_t AParamNo) {
  for (std::int16_t i = 0; i < FCount; ++i) {
    if (ParamList[static_cast<std::size_t>(i)].ParamNo == AParamNo) return i;
  }
  // The first negative code of a handling stays, and a positive one is final.
  if (LErrorCode > kParErrNotRegistered && LErrorCode <= kParErrNone) {
    LErrorCode = kParErrNotRegistered;
    LParamError = AParamNo;
  }
  return -1;
}

void* TParamHandler::FloatParamPointer(std::uint16_t AParamNo) {
  const std::int16_t i = FindParam(AParamNo);
  if (i < 0) return nullptr;
  const TpParamDescRec& e = ParamList[static_cast<std::size_t>(i)];
  // A double local under a float number is no single to point at.
  if ((e.VarType & kTypeCodeMask) != kParTypeFloat || e.LocType != kLocSingle) return nullptr;
  return e.pData;
}

std::int16_t TParamHandler::BuildParamDesc(TpWKMP_ParamDesc& ParamDesc) {
  // More descriptors than the list holds are left out rather than written past it.
  const std::size_t n = std::min(static_cast<std::size_t>(FCount), kMaxDescriptors);
  for (std::size_t k = 0; k < n; ++k) {
    const TpParamDescRec& e = ParamList[k];
    const std::size_t cell = k * kHeadCells;
    StorePair(ParamDesc, cell, e.ParamNo, e.CellSize);
    const std::uint16_t selI =
        e.fUseIndexI ? Selector(e.Ni, static_cast<std::uint16_t>(e.iIni & kDescFirstMask)) : 0;
    const std::uint16_t selJ =
        e.fUseIndexJ ? Selector(e.Nj, static_cast<std::uint16_t>(e.jIni & kDescFirstMask)) : 0;
    StorePair(ParamDesc, cell + 1, selI, selJ);
  }
  return static_cast<std::int16_t>(n);
}

bool TParamHandler::CheckParamIndex(bool fRead, bool fUseIndex, std::uint16_t ParamIndex,
                                    std::uint16_t IndMin, std::uint16_t IndMax,
                                    std::uint16_t& Index, std::uint16_t& N,
                                    std::int16_t IndexError) {
  if (!fUseIndex) {
    Index = 0;
    N = 0;
    return true;
  }
  Index = static_cast<std::uint16_t>(ParamIndex & kSelectorFirstMask);
  N = static_cast<std::uint16_t>(ParamIndex >> kSelectorCountShift);
  const int first = Index;
  const int last = first + N - 1;
  const int lo = std::max(first, static_cast<int>(IndMin));
  const int hi = std::min(last, static_cast<int>(IndMax));
  // A read range that misses the valid indices altogether has nothing to answer
  // with; cutting it would give a negative count.
  if (N == 0 || IndMin > IndMax || (fRead && lo > hi)) {
    if (LErrorCode > kParErrNotRegistered && LErrorCode <= kParErrNone) LErrorCode = IndexError;
    return false;
  }
  if (fRead && (first < IndMin || last > IndMax)) {
    Index = static_cast<std::uint16_t>(lo);
    N = static_cast<std::uint16_t>(hi - lo + 1);
    if (LErrorCode == kParErrNone) LErrorCode = IndexError;
  }
  return true;
}

bool TParamHandler::CheckParamSize(bool fRead, std::int16_t iList, std::uint16_t ParamType,
                                   std::uint16_t& Size) {
  const TpParamDescRec& e = ParamList[static_cast<std::size_t>(iList)];
  Size = static_cast<std::uint16_t>(ParamType & kParamSizeMask);
  if (Size != 0 && (e.LocType == kLocShortString || Size == e.CellSize)) {
    if (fRead && e.LocType == kLocShortString && Size > e.CellSize) Size = e.CellSize;
    return true;
  }
  if (LErrorCode <= kParErrNone) {
    LErrorCode = kParErrSize;
    LParamError = e.ParamNo;
  }
  return false;
}

// A list that runs past the cells received or past the 365 of a list is
// malformed: the size code 33 ends the handling there, as a size mismatch
// does, and nothing beyond is read, written or stored.
void TParamHandler::StopOnBounds(std::uint16_t AParamNo) {
  LErrorCode = kParErrSize;
  LParamError = AParamNo;
}

bool TParamHandler::HandleRequestParam(bool fCheckOnly, std::int16_t nParam,
                                       const TpWKMP_ParamDesc& ParamDesc, std::int16_t& nParamOut,
                                       std::int16_t& ALength, TpWKMP_ParamDesc& ParamData,
                                       std::size_t AValidCells) {
  bool result = true;
  LErrorCode = kParErrNone;
  LParamError = 0;
  nParamOut = 0;
  ALength = 0;
  const std::size_t inCells = std::min(AValidCells, kListCells);
  std::size_t p = 0;  // output cell
  std::size_t q = 0;  // input cell
  for (int k = 0; k < nParam && LErrorCode <= kParErrNone; ++k) {
    if (inCells - q < kHeadCells) {
      StopOnBounds(0);
      result = false;
      break;
    }
    const std::uint16_t number = LoadLow(ParamDesc, q);
    const std::uint16_t type = LoadHigh(ParamDesc, q);
    const std::uint16_t selI = LoadLow(ParamDesc, q + 1);
    const std::uint16_t selJ = LoadHigh(ParamDesc, q + 1);
    q += kHeadCells;

    const std::int16_t iList = FindParam(number);
    if (iList < 0) {
      result = false;
      continue;
    }
    TpParamDescRec& e = ParamList[static_cast<std::size_t>(iList)];
    const std::int16_t before = LErrorCode;
    std::uint16_t firstI = 0;
    std::uint16_t firstJ = 0;
    if (!CheckParamIndex(true, e.fUseIndexI, selI, e.iMin, e.iMax, firstI, e.Ni, kParErrIndexI) ||
        !CheckParamIndex(true, e.fUseIndexJ, selJ, e.jMin, e.jMax, firstJ, e.Nj, kParErrIndexJ)) {
      result = false;
      LParamError = number;
      continue;
    }
    // A range cut to the valid part names its parameter with the code.
    if (before == kParErrNone && LErrorCode != kParErrNone) LParamError = number;

    std::uint16_t size = 0;
    if (!CheckParamSize(true, iList, type, size)) {
      result = false;
      continue;
    }

    const std::size_t nI = e.fUseIndexI ? e.Ni : 1;
    const std::size_t nJ = e.fUseIndexJ ? e.Nj : 1;
    const std::size_t perValue = e.LocType == kLocShortString ? TextCells(size) : 1;
    const std::size_t blockCells = kHeadCells + nI * nJ * perValue;
    if (kListCells - p < blockCells) {
      StopOnBounds(number);
      result = false;
      break;
    }
    if (fCheckOnly) {
      p += blockCells;  // nothing is written, but the answer must still fit
      continue;
    }

    StorePair(ParamData, p, number, size);
    StorePair(ParamData, p + 1, e.fUseIndexI ? Selector(e.Ni, firstI) : 0,
              e.fUseIndexJ ? Selector(e.Nj, firstJ) : 0);
    p += kHeadCells;
    for (std::size_t di = 0; di < nI; ++di) {
      for (std::size_t dj = 0; dj < nJ; ++dj) {
        const std::uint8_t* src =
            ElementAddress(e, firstI + static_cast<int>(di), firstJ + static_cast<int>(dj));
        if (e.LocType == kLocShortString) {
          // The whole cells are cleared, so no stale byte goes out as padding.
          std::uint8_t* out = ParamData.data() + CellOffset(p);
          std::memset(out, 0, perValue * kCellBytes);
          const std::size_t n = std::min(
              {static_cast<std::size_t>(src[0]), static_cast<std::size_t>(size), TextCapacity(e)});
          std::memcpy(out, src + 1, n);
          p += perValue;
        } else {
          le::StoreU32(ParamData, CellOffset(p), NumberCell(e, src));
          ++p;
        }
      }
    }
    ++nParamOut;
  }
  ALength = static_cast<std::int16_t>(p * kCellBytes);
  return result;
}

bool TParamHandler::HandleSetParam(bool fCheckOnly, std::int16_t nParam,
                                   const TpWKMP_ParamDesc& ParamData, std::size_t AValidCells) {
  bool result = true;
  LErrorCode = kParErrNone;
  LParamError = 0;
  const std::size_t inCells = std::min(AValidCells, kListCells);
  std::size_t p = 0;
  for (int k = 0; k < nParam && LErrorCode <= kParErrNone; ++k) {
    if (inCells - p < kHeadCells) {
      StopOnBounds(0);
      result = false;
      break;
    }
    const std::uint16_t number = LoadLow(ParamData, p);
    const std::uint16_t type = LoadHigh(ParamData, p);
    const std::uint16_t selI = LoadLow(ParamData, p + 1);
    const std::uint16_t selJ = LoadHigh(ParamData, p + 1);
    p += kHeadCells;

    const std::int16_t iList = FindParam(number);
    if (iList < 0) {
      result = false;
      const std::size_t a = TextCells(type & kParamSizeMask);
      const std::size_t nI = selI >> kSelectorCountShift;
      const std::size_t nJ = selJ >> kSelectorCountShift;
      const std::size_t skip = (nI == 0 && nJ == 0) ? a : (nJ == 0 ? a * nI : a * nI * nJ);
      if (inCells - p < skip) {
        StopOnBounds(number);
        break;
      }
      p += skip;
      continue;
    }
    TpParamDescRec& e = ParamList[static_cast<std::size_t>(iList)];
    if ((e.VarType & kParAttribReadOnly) != 0) {
      LErrorCode = kParErrReadOnly;
      LParamError = number;
      break;
    }
    std::uint16_t firstI = 0;
    std::uint16_t firstJ = 0;
    if (!CheckParamIndex(false, e.fUseIndexI, selI, e.iMin, e.iMax, firstI, e.Ni, kParErrIndexI) ||
        !CheckParamIndex(false, e.fUseIndexJ, selJ, e.jMin, e.jMax, firstJ, e.Nj, kParErrIndexJ)) {
      result = false;
      LParamError = number;
      continue;
    }
    std::uint16_t size = 0;
    if (!CheckParamSize(false, iList, type, size)) {
      result = false;
      break;
    }

    const std::size_t nI = e.fUseIndexI ? e.Ni : 1;
    const std::size_t nJ = e.fUseIndexJ ? e.Nj : 1;
    const std::size_t perValue = e.LocType == kLocShortString ? TextCells(size) : 1;
    if (inCells - p < nI * nJ * perValue) {
      StopOnBounds(number);
      result = false;
      break;
    }
    for (std::size_t di = 0; di < nI && LErrorCode != kParErrRange; ++di) {
      const int i = firstI + static_cast<int>(di);
      const bool inI = !e.fUseIndexI || (i >= e.iMin && i <= e.iMax);
      for (std::size_t dj = 0; dj < nJ && LErrorCode != kParErrRange; ++dj) {
        const int j = firstJ + static_cast<int>(dj);
        const bool inJ = !e.fUseIndexJ || (j >= e.jMin && j <= e.jMax);
        std::uint8_t* dst = (!fCheckOnly && inI && inJ) ? ElementAddress(e, i, j) : nullptr;
        if (e.LocType == kLocShortString) {
          const std::uint8_t* in = ParamData.data() + CellOffset(p);
          const std::size_t avail = std::min<std::size_t>(size, kMaxShortString);
          const std::size_t len =
              static_cast<std::size_t>(std::find(in, in + avail, std::uint8_t{0}) - in);
          if (dst != nullptr) {
            const std::size_t cap = TextCapacity(e);
            const std::size_t n = std::min(len, cap);
            dst[0] = static_cast<std::uint8_t>(n);
            std::memcpy(dst + 1, in, n);
            std::memset(dst + 1 + n, 0, cap - n);
          }
          p += perValue;
        } else {
          if (!TakeNumber(e, ParamData, p, dst)) {
            LErrorCode = kParErrRange;
            LParamError = number;
          }
          ++p;
        }
      }
    }
  }
  return result;
}

bool TParamHandler::RequestParameters(std::int16_t nParam, const TpWKMP_ParamDesc& ParamDesc,
                                      std::uint16_t& ParamError, std::int16_t& AError,
                                      std::int16_t& nParamOut, std::int16_t& ALenght,
                                      TpWKMP_ParamDesc& ParamData, std::size_t AValidCells) {
  const bool ok =
      HandleRequestParam(false, nParam, ParamDesc, nParamOut, ALenght, ParamData, AValidCells);
  ParamError = LParamError;
  AError = LErrorCode;
  return ok;
}

bool TParamHandler::SetParameters(std::int16_t nParam, const TpWKMP_ParamDesc& Data,
                                  std::uint16_t& ParamError, std::int16_t& AError,
                                  std::size_t AValidCells) {
  const bool ok = HandleSetParam(false, nParam, Data, AValidCells);
  ParamError = LParamError;
  AError = LErrorCode;
  return ok;
}

bool TParamHandler::CheckRequestParam(std::int16_t nParam, const TpWKMP_ParamDesc& ParamDesc,
                                      std::uint16_t& ParamError, std::int16_t& AError,
                                      std::size_t AValidCells) {
  std::int16_t nOut = 0;
  std::int16_t length = 0;
  TpWKMP_ParamDesc discarded{};
  const bool ok = HandleRequestParam(true, nParam, ParamDesc, nOut, length, discarded, AValidCells);
  ParamError = LParamError;
  AError = LErrorCode;
  return ok;
}

bool TParamHandler::CheckSetParameter(std::int16_t nParam, const TpWKMP_ParamDesc& ParamData,
                                      std::uint16_t& ParamError, std::int16_t& AError,
                                      std::size_t AValidCells) {
  const bool ok = HandleSetParam(true, nParam, ParamData, AValidCells);
  ParamError = LParamError;
  AError = LErrorCode;
  return ok;
}

}  // namespace qmx
