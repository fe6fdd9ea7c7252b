#pragma once
// The interface table of IVornDriver as data, read at compile time from
// IVornDriverTable.h, with the enumerations of IVornDriverEnums.h, the eight
// scalar types a parameter can have, and the identity of the type library: its
// GUIDs, name, help string, version and locale. Everything the binding makes
// (the function table, Invoke, the type information, the C header, the IDL)
// reads this table; nothing else spells a DISPID, a slot, a parameter type or
// an enumeration member.
//
// The GUIDs were chosen once and never change: clients compiled against any
// build share them.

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
#include "driver/typelib/IVornDriverEnums.h"
#include "driver/typelib/IVornDriverTable.h"

namespace qmx::typelib {

inline constexpr GUID LIBID_VornQMX4800 = GuidLiteral("{787DD884-33B3-4F6B-9145-BB1E99F94799}");
inline constexpr IID IID_IVornDriver = GuidLiteral("{2EE31418-C0B8-4CB3-A293-A74AD79EE011}");
inline constexpr CLSID CLSID_VornDriver = GuidLiteral("{E2A0270F-B860-49C6-BB62-B092E1F746F9}");
inline constexpr GUID GUID_ieStatus = GuidLiteral("{621881A7-CBC4-44E2-9D22-AC9B43ACCA7A}");
// The custom datum of a function whose retval is a value (a reading, a
// property, a text) rather than a success flag: VT_I4 1 (ITypeInfo2's
// GetFuncCustData; [custom(..., 1)] in the IDL).
inline constexpr GUID GUID_RetValIsValue = GuidLiteral("{1208BA88-8061-4D53-9C3F-84E7AEB787B7}");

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

// ---- The scalar types -------------------------------------------------------
// S(name in the table, VARTYPE, C++ type, C type of the generated header,
// IDL type, VARIANT member). Safe arrays are SAFEARRAY(one of these).

// clang-format off
#define QMX_SCALAR_TYPES(S) \
  S(I2, VT_I2, std::int16_t, "SHORT", "short", iVal) \
  S(UI2, VT_UI2, std::uint16_t, "USHORT", "unsigned short", uiVal) \
  S(I4, VT_I4, std::int32_t, "LONG", "long", lVal) \
  S(UI4, VT_UI4, std::uint32_t, "ULONG", "unsigned long", ulVal) \
  S(I8, VT_I8, std::int64_t, "LONGLONG", "__int64", llVal) \
  S(R8, VT_R8, double, "double", "double", dblVal) \
  S(BOOL, VT_BOOL, VARIANT_BOOL, "VARIANT_BOOL", "VARIANT_BOOL", boolVal) \
  S(BSTR, VT_BSTR, BSTR, "BSTR", "BSTR", bstrVal)
// clang-format on

struct ScalarTypeInfo {
  std::string_view Name;  // as the table writes it
  VARTYPE Type = VT_EMPTY;
  std::string_view CType;
  std::string_view IdlType;
};

#define QMX_SCALAR_ROW(name, vt, cpp, c, idl, member) ScalarTypeInfo{#name, vt, c, idl},
inline constexpr std::array kScalarTypes{QMX_SCALAR_TYPES(QMX_SCALAR_ROW)};
#undef QMX_SCALAR_ROW

// The scalar type of t, or of the elements of an array type; null for any
// other type.
constexpr const ScalarTypeInfo* FindScalarType(VARTYPE t) {
  for (const ScalarTypeInfo& s : kScalarTypes) {
    if (s.Type == (t & VT_TYPEMASK)) return &s;
  }
  return nullptr;
}

// The C++ type of a scalar and the VARIANT member that holds it:
// ScalarOf<VT_I2>::type is std::int16_t, ScalarOf<VT_I2>::In(v) is v.iVal.
template <VARTYPE T>
struct ScalarOf;
#define QMX_SCALAR_OF(name, vt, cpp, c, idl, member) \
  template <>                                        \
  struct ScalarOf<vt> {                              \
    using type = cpp;                                \
    static type& In(VARIANT& v) { return v.member; } \
  };
QMX_SCALAR_TYPES(QMX_SCALAR_OF)
#undef QMX_SCALAR_OF

// ---- Enumerations ------------------------------------------------------------

struct EnumMemberInfo {
  std::string_view Name;
  std::int32_t Value = 0;
  std::string_view HelpText;
};

struct EnumInfo {
  std::string_view Name;
  GUID Guid{};
  std::string_view HelpText;
  std::span<const EnumMemberInfo> Members;
};

namespace detail {
#define QMX_ENUM_MEMBER_ROW(name, value, help) EnumMemberInfo{#name, value, help},
#define QMX_ENUM_MEMBERS(name, type, guid, help, members) \
  inline constexpr EnumMemberInfo k##name##Members[] = {members(QMX_ENUM_MEMBER_ROW)};
QMX_IVORNDRIVER_ENUMS(QMX_ENUM_MEMBERS)
#undef QMX_ENUM_MEMBERS
#undef QMX_ENUM_MEMBER_ROW
}  // namespace detail

// The enumerations after ieStatus, in the order the type library appends them.
#define QMX_ENUM_ROW(name, type, guid, help, members) \
  EnumInfo{#name, GuidLiteral(guid), help, detail::k##name##Members},
inline constexpr std::array kEnums{QMX_IVORNDRIVER_ENUMS(QMX_ENUM_ROW)};
#undef QMX_ENUM_ROW

// ---- Functions ---------------------------------------------------------------

struct ParamInfo {
  std::string_view Name;  // "Value" for the unnamed value of a put
  ParamDir Dir = ParamDir::In;
  VARTYPE Type = VT_EMPTY;  // VT_ARRAY | element type for SAFEARRAY(element)
  bool Unnamed = false;
  bool Value = false;  // a retval the table marks as a value, not a success flag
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
  // Whether the retval is a value (a reading, a property, a text, a number)
  // rather than the operation's success: a method's BOOL retval reports
  // success unless the table marks it "value".
  constexpr bool RetValIsValue() const {
    if (!HasRetVal()) return false;
    const ParamInfo& r = Param[ParamCount - 1];
    return r.Value || Kind != FuncKind::Method || r.Type != VT_BOOL;
  }
};

namespace detail {

constexpr std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

constexpr VARTYPE ScalarType(std::string_view t) {
  for (const ScalarTypeInfo& s : kScalarTypes) {
    if (s.Name == t) return s.Type;
  }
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
// "RetVal out retval BOOL", "RetVal out retval value BOOL", "(unnamed) in BSTR".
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
  } else if (dir == "out retval value") {
    p.Dir = ParamDir::RetVal;
    p.Value = true;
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

consteval bool ValueMarksChangeSomething() {
  for (const FunctionInfo& f : kFunctions) {
    for (const ParamInfo& p : f.Params()) {
      if (p.Value && (f.Kind != FuncKind::Method || p.Type != VT_BOOL)) return false;
    }
  }
  return true;
}
static_assert(ValueMarksChangeSomething(),
              "\"value\" marks only a method's BOOL retval: every other retval is a value anyway");

// ---- C++ types of parameters --------------------------------------------------
// In parameters by value, everything else through a pointer; safe arrays are
// always passed as SAFEARRAY** (the client's array, filled in place).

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
