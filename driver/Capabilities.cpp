// The fixed capabilities of the driver: channel and port counts, the range and
// resolution tables with their selected indices, and the channel numbering.
// Only the DI bit count comes from the device (read at Connect).

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "driver/RangeTables.h"
#include "driver/VornDriver.h"

namespace qmx {

namespace {

// A one-entry table: get_nFResol reports 1, get_FResol gives 0.001 for any index, and
// put_FResolIndex accepts only 0.
inline constexpr std::array<double, 1> kFResolTable = {0.001};
// This table also has one entry, so the TResol accessors behave like the FResol ones, with 1.0.
inline constexpr std::array<double, 1> kTResolTable = {1.0};
// get_nCtrBits reports this as is; nothing is read from the device for it.
constexpr std::int16_t kCtrBits = 32;
constexpr std::int16_t kDoPorts = 1;

// An index past the table reads its last entry.
template <class T, std::size_t N>
T Entry(const std::array<T, N>& table, std::uint16_t Index) {
  // Clamps instead of failing. With N = 1, Index 5 gives min(5, 0) = 0, the only entry, so a
  // reader never indexes past the array.
  return table[std::min<std::size_t>(Index, N - 1)];
}

// Stores Value when it names an entry of a table of N entries.
template <std::size_t N>
void Select(std::uint16_t& AField, std::uint16_t Value) {
  // A value of N or more is dropped silently, the old selection stays, and the put still returns
  // S_OK. With N = 1, only 0 is stored.
  if (Value < N) AField = Value;
}

// Narrows the size to 16 bits. A null out-pointer gives E_POINTER and nothing is written.
HRESULT Count(std::int16_t* Value, std::size_t n) {
  if (Value == nullptr) return E_POINTER;
  *Value = static_cast<std::int16_t>(n);
  return S_OK;
}

// The text is read as UTF-8, and release() passes the new string to the caller, who then owns it.
HRESULT Text(BSTR* Value, std::string_view text) {
  if (Value == nullptr) return E_POINTER;
  *Value = BstrFromUtf8(text).release();
  return S_OK;
}

HRESULT Number(double* Value, double x) {
  if (Value == nullptr) return E_POINTER;
  *Value = x;
  return S_OK;
}

HRESULT SelectedIndex(std::uint16_t* Value, std::uint16_t i) {
  if (Value == nullptr) return E_POINTER;
  *Value = i;
  return S_OK;
}

}  // namespace

HRESULT TVornDriver::get_nAiChannels(std::int16_t* Value) {
  return Count(Value, kAiChannels);
}
HRESULT TVornDriver::get_nAiRange(std::int16_t* Value) {
  // The count is the table's own size, so it agrees with get_AiRange and put_AiRangeIndex on which
  // indices are valid.
  return Count(Value, kAiRangeTable.size());
}
HRESULT TVornDriver::get_AiRange(std::uint16_t Index, double* Value) {
  return Number(Value, Entry(kAiRangeTable, Index));
}
HRESULT TVornDriver::get_AiRangeUnit(std::uint16_t Index, BSTR* Value) {
  return Text(Value, Entry(kAiRangeUnits, Index));
}
HRESULT TVornDriver::get_AiRangeIndex(std::uint16_t* Value) {
  return SelectedIndex(Value, FAiRangeIndex);
}
HRESULT TVornDriver::put_AiRangeIndex(std::uint16_t Value) {
  Select<kAiRangeTable.size()>(FAiRangeIndex, Value);
  return S_OK;
}

HRESULT TVornDriver::get_nAoChannels(std::int16_t* Value) {
  return Count(Value, kAoChannels);
}
HRESULT TVornDriver::get_nAoRange(std::int16_t* Value) {
  return Count(Value, kAoRangeTable.size());
}
HRESULT TVornDriver::get_AoRange(std::uint16_t Index, double* Value) {
  return Number(Value, Entry(kAoRangeTable, Index));
}
HRESULT TVornDriver::get_AoRangeUnit(std::uint16_t Index, BSTR* Value) {
  return Text(Value, Entry(kAoRangeUnits, Index));
}
HRESULT TVornDriver::get_AoRangeIndex(std::uint16_t* Value) {
  return SelectedIndex(Value, FAoRangeIndex);
}
HRESULT TVornDriver::put_AoRangeIndex(std::uint16_t Value) {
  // Only selects the range that the next D/A write uses; nothing is sent.
  Select<kAoRangeTable.size()>(FAoRangeIndex, Value);
  return S_OK;
}

HRESULT TVornDriver::get_nCtrChannels(std::int16_t* Value) {
  return Count(Value, kCtrChannels);
}
HRESULT TVornDriver::get_nCtrBits(std::int16_t* Value) {
  return Count(Value, kCtrBits);
}

HRESULT TVornDriver::get_nFResol(std::int16_t* Value) {
  return Count(Value, kFResolTable.size());
}
HRESULT TVornDriver::get_FResol(std::uint16_t Index, double* Value) {
  return Number(Value, Entry(kFResolTable, Index));
}
HRESULT TVornDriver::get_FResolIndex(std::uint16_t* Value) {
  // Returns the stored index, which put_FResolIndex only ever sets to a value below the table
  // size.
  return SelectedIndex(Value, FFResolIndex);
}
HRESULT TVornDriver::put_FResolIndex(std::uint16_t Value) {
  Select<kFResolTable.size()>(FFResolIndex, Value);
  return S_OK;
}

HRESULT TVornDriver::get_nTResol(std::int16_t* Value) {
  return Count(Value, kTResolTable.size());
}
HRESULT TVornDriver::get_TResol(std::uint16_t Index, double* Value) {
  return Number(Value, Entry(kTResolTable, Index));
}
HRESULT TVornDriver::get_TResolIndex(std::uint16_t* Value) {
  return SelectedIndex(Value, FTResolIndex);
}
HRESULT TVornDriver::put_TResolIndex(std::uint16_t Value) {
  Select<kTResolTable.size()>(FTResolIndex, Value);
  return S_OK;
}

HRESULT TVornDriver::get_nDiPorts(std::int16_t* Value) {
  return Count(Value, kDiPorts);
}
HRESULT TVornDriver::get_nDiBits(std::int16_t* Value) {
  // Unlike the counts above, this is not a constant: it reads the first host entry of SetupDriver,
  // so it gives whatever was stored there.
  if (Value == nullptr) return E_POINTER;
  *Value = SetupDriver.HostData[0].nBitsDi;
  return S_OK;
}
HRESULT TVornDriver::get_nDoPorts(std::int16_t* Value) {
  return Count(Value, kDoPorts);
}
HRESULT TVornDriver::get_nDoBits(std::int16_t* Value) {
  // Also taken from the first host entry, like nBitsDi.
  if (Value == nullptr) return E_POINTER;
  *Value = SetupDriver.HostData[0].nBitsDo;
  return S_OK;
}

// Always true: channels are numbered from 1, the same base that the channel checks in ChannelSetup
// use.
HRESULT TVornDriver::get_EnumStart1(VARIANT_BOOL* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = VARIANT_TRUE;
  return S_OK;
}

}  // namespace qmx
