#pragma once
// TParamHandler: a registry of typed parameters that ties WKMP parameter numbers
// to local variables, builds get-parameters descriptor lists from them, answers
// descriptor lists with their current values and stores received blocks into
// them with the checks and error codes of the WKMP parameter exchange.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/WkmpRecords.h"
#include "platform/ShortString.h"

namespace qmx {

// Registration errors; carries only a message.
class EParamHandler : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Value type codes (low 5 bits of VarType).
enum : std::uint16_t {
  kParTypeUInt32 = 0,
  kParTypeFloat = 1,
  kParTypeString = 2,
  kParTypeUInt8 = 3,
  kParTypeUInt16 = 4,
  kParTypeInt16 = 5,
  kParTypeInt32 = 6,
};

// Local variable types (LocType).
enum : std::uint16_t {
  kLocBool = 0,
  kLocUInt8 = 1,
  kLocUInt16 = 2,
  kLocInt16 = 3,
  kLocUInt32 = 4,
  kLocInt32 = 5,
  kLocSingle = 6,
  kLocDouble = 7,
  kLocShortString = 8,
};

inline constexpr std::uint16_t kParAttribReadOnly = 0x40;
// A received value at or below 0 marks an entry the device does not have: it is
// neither stored nor an error, and the handling goes on. Values between 0 and
// the minimum, and above the maximum, are still refused with code 38.
inline constexpr std::uint16_t kParAttribAbsentAtOrBelowZero = 0x80;

// Error codes of a request or set handling (LErrorCode).
enum : std::int16_t {
  kParErrNone = 0,
  kParErrNotRegistered = -31,
  kParErrIndexI = -34,
  kParErrIndexJ = -36,
  kParErrReadOnly = 32,
  kParErrSize = 33,
  kParErrRange = 38,
};

// One registered parameter.
struct TpParamDescRec {
  void* pData = nullptr;  // local variable, or element (iMin, jMin) of an indexed array
  std::uint32_t Action = 0;
  std::uint16_t ParamNo = 0;
  std::uint16_t CellSize = 0;
  std::uint16_t VarType = 0;
  std::uint16_t LocType = 0;
  bool fUseIndexI = false;
  std::uint16_t iMax = 0, iMin = 0, MaxNi = 0;
  std::int32_t RecSizeI = 0;
  std::uint16_t iIni = 0, iEnd = 0, Ni = 0;
  bool fUseIndexJ = false;
  std::uint16_t jMax = 0, jMin = 0, MaxNj = 0;
  std::int32_t RecSizeJ = 0;
  std::uint16_t jIni = 0, jEnd = 0, Nj = 0;
  std::uint16_t MaxNStr = 0;
  // Limits, interpreted by the type code; the defaults are recorded only.
  union Limits {
    struct {
      std::uint8_t Max, Min, Def;
    } u8;
    struct {
      std::uint16_t Max, Min, Def;
    } u16;
    struct {
      std::int16_t Max, Min, Def;
    } i16;
    struct {
      std::uint32_t Max, Min, Def;
    } u32;
    struct {
      std::int32_t Max, Min, Def;
    } i32;
    struct {
      float Max, Min, Def;
    } f32;
  } Lim{};
  std::int16_t MaxString = 0;
  ShortString<255> DefString;
};

class TParamHandler {
 public:
  TParamHandler();
  ~TParamHandler();
  TParamHandler(const TParamHandler&) = delete;
  TParamHandler& operator=(const TParamHandler&) = delete;

  void DefineIndexI(std::uint16_t IndexMin, std::uint16_t IndexMax, std::uint16_t IndexIni,
                    std::uint16_t IndexEnd, std::int32_t ARecSize);
  void DefineIndexJ(std::uint16_t IndexMin, std::uint16_t IndexMax, std::uint16_t IndexIni,
                    std::uint16_t IndexEnd, std::int32_t ARecSize);
  void ClearIndexI();
  void ClearIndexJ();

  void RegisterParamFloat(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                          std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ, float AMin,
                          float AMax, float ADefault, void* ApValue);
  void RegisterParamInt16(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                          std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ,
                          std::int16_t AMin, std::int16_t AMax, std::int16_t ADefault,
                          void* ApValue);
  void RegisterParamInt32(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                          std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ,
                          std::int32_t AMin, std::int32_t AMax, std::int32_t ADefault,
                          void* ApValue);
  void RegisterParamUInt8(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                          std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ,
                          std::uint8_t AMin, std::uint8_t AMax, std::uint8_t ADefault,
                          void* ApValue);
  void RegisterParamUInt16(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                           std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ,
                           std::uint16_t AMin, std::uint16_t AMax, std::uint16_t ADefault,
                           void* ApValue);
  void RegisterParamUInt32(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                           std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ,
                           std::uint32_t AMin, std::uint32_t AMax, std::uint32_t ADefault,
                           void* ApValue);
  void RegisterParamString(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                           std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ,
                           std::int16_t AMaxString, std::string_view ADefault, void* ApValue);

  void FreeParamList();
  // First registration of AParamNo, or -1; a miss records -31 with the number
  // unless a code of -31 or below, or a positive code, is already recorded.
  std::int16_t FindParam(std::uint16_t AParamNo);
  // Address of the single-precision local variable of a float parameter, or null
  // when the number is not registered (recorded as FindParam does), its type code
  // is not float or its local variable is a double. The local may sit at an odd
  // offset of a packed record: access it with memcpy, never through a float*.
  void* FloatParamPointer(std::uint16_t AParamNo);

  // Descriptor list of a get-parameters request; returns the descriptor count:
  // Count(), or the 182 that fit the list when more are registered.
  std::int16_t BuildParamDesc(TpWKMP_ParamDesc& ParamDesc);

  // AValidCells bounds the cells of the input list that may be read (the received
  // length of a reply); a list that would run past it or past the 365 cells stops
  // the handling with code 33 and stores nothing beyond; so does an answer that
  // would not fit the 365 output cells.
  bool RequestParameters(std::int16_t nParam, const TpWKMP_ParamDesc& ParamDesc,
                         std::uint16_t& ParamError, std::int16_t& AError, std::int16_t& nParamOut,
                         std::int16_t& ALenght, TpWKMP_ParamDesc& ParamData,
                         std::size_t AValidCells = wkmp::kParamDescCells);
  bool SetParameters(std::int16_t nParam, const TpWKMP_ParamDesc& Data, std::uint16_t& ParamError,
                     std::int16_t& AError, std::size_t AValidCells = wkmp::kParamDescCells);
  bool CheckRequestParam(std::int16_t nParam, const TpWKMP_ParamDesc& ParamDesc,
                         std::uint16_t& ParamError, std::int16_t& AError,
                         std::size_t AValidCells = wkmp::kParamDescCells);
  bool CheckSetParameter(std::int16_t nParam, const TpWKMP_ParamDesc& ParamData,
                         std::uint16_t& ParamError, std::int16_t& AError,
                         std::size_t AValidCells = wkmp::kParamDescCells);

  std::int16_t Count() const { return FCount; }
  // Registered entry i, 0 <= i < Count(); throws std::out_of_range otherwise.
  const TpParamDescRec& Entry(std::int16_t i) const;
  // Length of ParamList: it grows by 49 entries and always keeps one spare.
  std::size_t ListLength() const { return ParamList.size(); }
  std::uint16_t LastParamError() const { return LParamError; }
  std::int16_t LastErrorCode() const { return LErrorCode; }

 private:
  bool HandleRequestParam(bool fCheckOnly, std::int16_t nParam, const TpWKMP_ParamDesc& ParamDesc,
                          std::int16_t& nParamOut, std::int16_t& ALength,
                          TpWKMP_ParamDesc& ParamData, std::size_t AValidCells);
  bool HandleSetParam(bool fCheckOnly, std::int16_t nParam, const TpWKMP_ParamDesc& ParamData,
                      std::size_t AValidCells);
  bool CheckParamIndex(bool fRead, bool fUseIndex, std::uint16_t ParamIndex, std::uint16_t IndMin,
                       std::uint16_t IndMax, std::uint16_t& Index, std::uint16_t& N,
                       std::int16_t IndexError);
  bool CheckParamSize(bool fRead, std::int16_t iList, std::uint16_t ParamType, std::uint16_t& Size);
  void InitParamIndexes(bool AUseIndexI, bool AUseIndexJ);
  // Checks common to every registration, then a cleared entry at FCount with the
  // common fields and indexes filled; the caller adds the limits and counts it.
  TpParamDescRec& AddParam(std::uint32_t AAction, std::uint16_t AParamNo, std::uint16_t Attrib,
                           std::uint16_t ALocType, bool AUseIndexI, bool AUseIndexJ,
                           std::uint16_t ATypeCode, std::uint16_t ACellSize, void* ApValue);
  void StopOnBounds(std::uint16_t AParamNo);

  std::vector<TpParamDescRec> ParamList;
  std::int16_t FCount = 0;
  std::uint16_t LParamError = 0;
  std::int16_t LErrorCode = 0;
  std::uint16_t MaxIndI = 0, MinIndI = 0, NiMax = 0, IndIniI = 0, IndEndI = 0;
  std::int32_t SizeRecI = -1;
  std::uint16_t MaxIndJ = 0, MinIndJ = 0, NjMax = 0, IndIniJ = 0, IndEndJ = 0;
  std::int32_t SizeRecJ = -1;
};

}  // namespace qmx
