#pragma once
// Automation result codes. A result is a signed 32-bit value: bit 31 set means
// failure, so every code below keeps its documented numeric value and the
// helpers test only the sign, as automation clients do.

#include <cstdint>

namespace qmx {

using HRESULT = std::int32_t;

namespace detail {
// The codes are documented as unsigned hexadecimal; C++20 defines the wrap.
constexpr HRESULT Code(std::uint32_t v) {
  return static_cast<HRESULT>(v);
}
}  // namespace detail

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_UNEXPECTED = detail::Code(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = detail::Code(0x80070005u);
inline constexpr HRESULT E_NOTIMPL = detail::Code(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = detail::Code(0x80004002u);
inline constexpr HRESULT E_POINTER = detail::Code(0x80004003u);
inline constexpr HRESULT E_FAIL = detail::Code(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = detail::Code(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = detail::Code(0x80070057u);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = detail::Code(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = detail::Code(0x80040111u);

// Registry and object creation.
inline constexpr HRESULT REGDB_E_READREGDB = detail::Code(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = detail::Code(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = detail::Code(0x80040152u);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = detail::Code(0x80040153u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = detail::Code(0x80040154u);
inline constexpr HRESULT CO_E_CLASSSTRING = detail::Code(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = detail::Code(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = detail::Code(0x800401F9u);
inline constexpr HRESULT SELFREG_E_TYPELIB = detail::Code(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = detail::Code(0x80040201u);

// A call on an object from a thread other than the one of its apartment.
inline constexpr HRESULT RPC_E_WRONG_THREAD = detail::Code(0x8001010Eu);

// Type information.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = detail::Code(0x8002802Bu);
inline constexpr HRESULT TYPE_E_WRONGTYPEKIND = detail::Code(0x8002802Au);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = detail::Code(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = detail::Code(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = detail::Code(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = detail::Code(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = detail::Code(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = detail::Code(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = detail::Code(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = detail::Code(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = detail::Code(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = detail::Code(0x8002000Bu);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = detail::Code(0x8002000Cu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = detail::Code(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = detail::Code(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = detail::Code(0x8002000Fu);

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}

}  // namespace qmx
