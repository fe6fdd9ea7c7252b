#pragma once
// The interface table of IVornDriver as data, read at compile time from
// IVornDriverTable.h, with the identity of the type library: its four GUIDs,
// name, help string, version and locale. Everything the binding makes (the
// function table, Invoke, the type information, the C header, the IDL) reads
// this table; nothing else spells a DISPID, a slot or a parameter type.
//
// The four GUIDs were chosen once and never change: clients compiled against
// any build share them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "automation/Bstr.h"
#include "automation/Dispatch.h"
#include "automation/Guid.h"
#include "automation/SafeArray.h"
#include "automation/VarType.h"
#include "automation/VariantBool.h"
#include "driver/typelib/IVornDriverTable.h"

namespace qmx::typelib {

inline constexpr GUID LIBID_VornQMX4800 = GuidLiteral("{787DD884-33B3-4F6B-9145-BB1E99F94799}");
inline constexpr IID IID_IVornDriver = GuidLiteral("{2EE31418-C0B8-4CB3-A293-A74AD79EE011}");
inline constexpr CLSID CLSID_VornDriver = GuidLiteral("{E2A0270F-B860-49C6-BB62-B092E1F746F9}");
inline constexpr GUID GUID_ieStatus = GuidLiteral("{621881A7-CBC4-44E2-9D22-AC9B43ACCA7A}");

inline constexpr std::string_view kLibraryName = "VornQMX4800";
inline constexpr std::string_view kLibraryHelp = "VornDriver for QMX4800";
inline constexpr std::uint16_t kLibraryMajor = 2;
inline constexpr std::uint16_t kLibraryMinor = 2;
inline constexpr std::uint32_t kLibraryLcid = 0x409;
inline constexpr std::string_view kInterfaceName = "IVornDriver";
inline constexpr std::string_view kCoclassName = "VornDriver";
inline constexpr std::string_view kEnumName = "ieStatus";
// The library name, a dot and the coclass name.
inline constexpr std::string_view kProgId = "VornQMX4800.VornDriver";
inline constexpr std::u16string_view kProgId16 = u"VornQMX4800.VornDriver";
// What the registration calls the class.
inline constexpr std::string_view kClassDescription = "VornDriver Object";

// IUnknown (3) and IDispatch (4) come before slot 0.
inline constexpr std::size_t kInheritedFunctions = 7;
inline constexpr std::size_t kFunctionCount = 119;

enum class FuncKind : std::uint8_t { Method, Get, Put };
enum class ParamDir : std::uint8_t { In, Out, InOut, RetVal };

struct ParamInfo {
  std::string_view Name;  // "Value" for the unnamed value of a put
  ParamDir Dir = ParamDir::In;
  VARTYPE Type = VT_EMPTY;  // VT_ARRAY | element type for SAFEARRAY(element)
  bool Unnamed = false;
};

inline constexpr std::size_t kMaxParams = 8;

struct FunctionInfo {
  std::uint16_t Slot = 0;
  DISPID DispId = 0;
  FuncKind Kind = FuncKind::Method;
  std::string_view Name;
  std::array<ParamInfo, kMaxParams> Param{};
  std::uint8_t ParamCount = 0;

  constexpr std::span<const ParamInfo> Params() const { return {Param.data(), ParamCount}; }
  constexpr bool HasRetVal() const {
    return ParamCount > 0 && Param[ParamCount - 1].Dir == ParamDir::RetVal;
  }
  // The parameters a late-bound caller passes: all but the retval.
  constexpr std::size_t ArgCount() const { return ParamCount - (HasRetVal() ? 1u : 0u); }
};

namespace detail {

constexpr std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

constexpr VARTYPE ScalarType(std::string_view t) {
  if (t == "I2") return VT_I2;
  if (t == "UI2") return VT_UI2;
  if (t == "I4") return VT_I4;
  if (t == "UI4") return VT_UI4;
  if (t == "I8") return VT_I8;
  if (t == "R8") return VT_R8;
  if (t == "BOOL") return VT_BOOL;
  if (t == "BSTR") return VT_BSTR;
  throw "unknown parameter type in the interface table";
}

constexpr VARTYPE ParseType(std::string_view t) {
  constexpr std::string_view kArray = "SAFEARRAY(";
  if (t.starts_with(kArray) && t.ends_with(")")) {
    const VARTYPE element = ScalarType(t.substr(kArray.size(), t.size() - kArray.size() - 1));
    return static_cast<VARTYPE>(VT_ARRAY | element);
  }
  return ScalarType(t);
}

// "Name in I2", "Status out UI2", "Map in/out SAFEARRAY(UI2)",
// "RetVal out retval BOOL", "(unnamed) in BSTR".
constexpr ParamInfo ParseParam(std::string_view text) {
  text = Trim(text);
  const std::size_t nameEnd = text.find(' ');
  const std::size_t typeStart = text.rfind(' ');
  if (nameEnd == std::string_view::npos || typeStart == nameEnd) {
    throw "malformed parameter in the interface table";
  }
  ParamInfo p;
  const std::string_view name = text.substr(0, nameEnd);
  const std::string_view dir = Trim(text.substr(nameEnd, typeStart - nameEnd));
  if (name == "(unnamed)") {
    p.Name = "Value";
    p.Unnamed = true;
  } else {
    p.Name = name;
  }
  if (dir == "in") {
    p.Dir = ParamDir::In;
  } else if (dir == "out") {
    p.Dir = ParamDir::Out;
  } else if (dir == "in/out") {
    p.Dir = ParamDir::InOut;
  } else if (dir == "out retval") {
    p.Dir = ParamDir::RetVal;
  } else {
    throw "unknown parameter direction in the interface table";
  }
  p.Type = ParseType(text.substr(typeStart + 1));
  return p;
}

constexpr FunctionInfo Row(std::uint16_t slot, DISPID dispId, FuncKind kind, std::string_view name,
                           std::string_view params) {
  FunctionInfo f;
  f.Slot = slot;
  f.DispId = dispId;
  f.Kind = kind;
  f.Name = name;
  params = Trim(params);
  while (!params.empty()) {
    const std::size_t comma = params.find(',');
    if (f.ParamCount == kMaxParams) throw "too many parameters in the interface table";
    f.Param[f.ParamCount++] = ParseParam(params.substr(0, comma));
    params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
  }
  for (std::size_t i = 0; i + 1 < f.ParamCount; ++i) {
    if (f.Param[i].Dir == ParamDir::RetVal) throw "a retval must be the last parameter";
  }
  return f;
}

}  // namespace detail

#define QMX_TABLE_ROW(slot, dispid, kind, name, params) \
  detail::Row(slot, dispid, FuncKind::kind, #name, params),

inline constexpr std::array<FunctionInfo, kFunctionCount> kFunctions{
    {QMX_IVORNDRIVER_FUNCTIONS(QMX_TABLE_ROW)}};

#undef QMX_TABLE_ROW

consteval bool SlotsAreInOrder() {
  for (std::size_t i = 0; i < kFunctions.size(); ++i) {
    if (kFunctions[i].Slot != i) return false;
  }
  return true;
}
static_assert(SlotsAreInOrder(), "the interface table lists every slot once, in order");

// ---- C++ types of parameters --------------------------------------------------
// In parameters by value, everything else through a pointer; safe arrays are
// always passed as SAFEARRAY** (the client's array, filled in place).

template <VARTYPE T>
struct ScalarOf;
template <>
struct ScalarOf<VT_I2> {
  using type = std::int16_t;
};
template <>
struct ScalarOf<VT_UI2> {
  using type = std::uint16_t;
};
template <>
struct ScalarOf<VT_I4> {
  using type = std::int32_t;
};
template <>
struct ScalarOf<VT_UI4> {
  using type = std::uint32_t;
};
template <>
struct ScalarOf<VT_I8> {
  using type = std::int64_t;
};
template <>
struct ScalarOf<VT_R8> {
  using type = double;
};
template <>
struct ScalarOf<VT_BOOL> {
  using type = VARIANT_BOOL;
};
template <>
struct ScalarOf<VT_BSTR> {
  using type = BSTR;
};

template <VARTYPE T, ParamDir D>
struct ParamCpp {
  using type = std::conditional_t<D == ParamDir::In, typename ScalarOf<T>::type,
                                  typename ScalarOf<T>::type*>;
};
template <VARTYPE T, ParamDir D>
requires((T & VT_ARRAY) != 0) struct ParamCpp<T, D> {
  using type = SAFEARRAY**;
};

// The C++ type of parameter I of function-table slot S.
template <std::size_t S, std::size_t I>
using ParamType = typename ParamCpp<kFunctions[S].Param[I].Type, kFunctions[S].Param[I].Dir>::type;

}  // namespace qmx::typelib
