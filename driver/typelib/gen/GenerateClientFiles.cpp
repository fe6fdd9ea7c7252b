// qmx-typelib-gen: writes the C header and the IDL text of the type library
// VornQMX4800 from the interface table, when the server is built:
//
//   qmx-typelib-gen <VornQMX4800.h> <VornQMX4800.idl>
//
// Both come from the table that also drives the function table, Invoke and
// the type information, so none of the four can drift from the others.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/StatusCodes.h"
#include "driver/typelib/InterfaceTable.h"

namespace {

using namespace qmx;
using namespace qmx::typelib;

std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// {0x787DD884, 0x33B3, 0x4F6B, {0x91, 0x45, ...}}
std::string GuidInitializer(const GUID& g) {
  std::string s = "{" + Hex(g.Data1, 8) + ", " + Hex(g.Data2, 4) + ", " + Hex(g.Data3, 4) + ", {";
  for (int i = 0; i < 8; ++i) s += (i ? ", " : "") + Hex(g.Data4[i], 2);
  return s + "}}";
}

// 787DD884-33B3-4F6B-9145-BB1E99F94799, as IDL writes it.
std::string GuidBare(const GUID& g) {
  const std::string braced = FormatGuid(g);
  return braced.substr(1, braced.size() - 2);
}

// Small members in decimal, words such as 0x7002 as the driver writes them.
std::string EnumValue(std::int32_t v) {
  return v >= 0 && v < 0x100 ? std::to_string(v) : Hex(static_cast<std::uint32_t>(v), 4);
}

const ScalarTypeInfo& Scalar(VARTYPE t) {
  const ScalarTypeInfo* s = FindScalarType(t);
  if (s == nullptr) throw std::runtime_error("no scalar type for a parameter type");
  return *s;
}

std::string CScalar(VARTYPE t) {
  return std::string(Scalar(t).CType);
}

std::string IdlScalar(VARTYPE t) {
  return std::string(Scalar(t).IdlType);
}

std::string CParamType(const ParamInfo& p) {
  if ((p.Type & VT_ARRAY) != 0) return "SAFEARRAY**";
  return CScalar(p.Type) + (p.Dir == ParamDir::In ? "" : "*");
}

std::string IdlParam(const ParamInfo& p) {
  std::string attrs;
  switch (p.Dir) {
    case ParamDir::In:
      attrs = "[in]";
      break;
    case ParamDir::Out:
      attrs = "[out]";
      break;
    case ParamDir::InOut:
      attrs = "[in, out]";
      break;
    case ParamDir::RetVal:
      attrs = "[out, retval]";
      break;
  }
  std::string type = (p.Type & VT_ARRAY) != 0
                         ? "SAFEARRAY(" + IdlScalar(p.Type) + ")*"
                         : IdlScalar(p.Type) + (p.Dir == ParamDir::In ? "" : "*");
  return attrs + " " + type + " " + std::string(p.Name);
}

std::string MemberName(const FunctionInfo& f) {
  switch (f.Kind) {
    case FuncKind::Get:
      return "get_" + std::string(f.Name);
    case FuncKind::Put:
      return "put_" + std::string(f.Name);
    case FuncKind::Method:
      break;
  }
  return std::string(f.Name);
}

std::string CParams(const FunctionInfo& f, bool withThis) {
  std::string s = withThis ? "IVornDriver* This" : "";
  for (const ParamInfo& p : f.Params()) {
    if (!s.empty()) s += ", ";
    s += CParamType(p) + " " + std::string(p.Name);
  }
  return s.empty() ? "void" : s;
}

std::string Comment(const FunctionInfo& f) {
  return "/* slot " + std::to_string(f.Slot) + ", DISPID " + std::to_string(f.DispId) + " */";
}

std::string Header() {
  std::ostringstream o;
  o << R"(/*
 * VornQMX4800.h: the automation server VornQMX4800 (type library VornQMX4800 )"
    << kLibraryMajor << '.' << kLibraryMinor << R"(,
 ")" << kLibraryHelp
    << R"(") for C and C++ clients. Generated from the
 * server's interface table when the server is built; do not edit.
 *
 * Create a VornDriver with the runtime (QmxAutomation.h):
 *
 *   IVornDriver* d = NULL;
 *   CoCreateInstance(&CLSID_VornDriver, NULL, CLSCTX_INPROC_SERVER,
 *                    &IID_IVornDriver, (void**)&d);          C
 *   CoCreateInstance(CLSID_VornDriver, nullptr, CLSCTX_INPROC_SERVER,
 *                    IID_IVornDriver, reinterpret_cast<void**>(&d));   C++
 *
 * or find the class by its ProgID first (CLSIDFromProgID(VornQMX4800_ProgID,
 * &clsid)). The runtime finds libVornQMX4800.so through the class registry,
 * where qmx-regsvr (or an installed package) has registered it.
 *
 * Every function returns S_OK; an operation reports its own outcome through
 * RetVal (true is VARIANT_TRUE, -1) or its Status output, and the status code
 * it stores (LastErrorCode, ieStatus below). E_UNEXPECTED means an internal
 * error escaped the operation: GetErrorInfo then gives its message as the
 * description and "VornQMX4800.VornDriver" as the source.
 *
 * Threads: an object belongs to the thread that created it (apartment
 * threading, no marshalling). A call from any other thread is refused with
 * RPC_E_WRONG_THREAD and does not touch the object; AddRef and Release may be
 * called from any thread.
 *
 * Strings: out strings are new BSTRs that the caller frees with
 * SysFreeString. Arrays: sample and map arrays are made by the caller
 * (SafeArrayCreate / SafeArrayCreateVector) and filled in place.
 */
#ifndef VORNQMX4800_H
#define VORNQMX4800_H

#include "QmxAutomation.h"

#ifdef __cplusplus
extern "C" {
#endif

static const GUID LIBID_VornQMX4800 QMX_UNUSED = )"
    << GuidInitializer(LIBID_VornQMX4800) << R"(;
static const IID IID_IVornDriver QMX_UNUSED = )"
    << GuidInitializer(IID_IVornDriver) << R"(;
static const CLSID CLSID_VornDriver QMX_UNUSED = )"
    << GuidInitializer(CLSID_VornDriver) << R"(;
static const GUID GUID_ieStatus QMX_UNUSED = )"
    << GuidInitializer(GUID_ieStatus) << R"(;
)";
  for (const EnumInfo& e : kEnums) {
    o << "static const GUID GUID_" << e.Name << " QMX_UNUSED = " << GuidInitializer(e.Guid)
      << ";\n";
  }
  o << R"(
/* The custom datum (ITypeInfo2::GetFuncCustData) of every function whose
 * retval is a value (a reading, a property, a text, a number) and not the
 * operation's success: VT_I4 1. A function without it reports success in its
 * BOOL RetVal. */
static const GUID GUID_RetValIsValue QMX_UNUSED = )"
    << GuidInitializer(GUID_RetValIsValue) << R"(;

#define VornQMX4800_ProgID u")"
    << kProgId << R"("

/* Status codes, with the type library's help texts. */
typedef enum ieStatus {
)";
  const auto codes = StatusCodeTable();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    o << "  " << codes[i].Name << " = " << codes[i].Code << (i + 1 < codes.size() ? "," : "");
    if (!codes[i].HelpText.empty()) o << " /* " << codes[i].HelpText << " */";
    o << '\n';
  }
  o << R"(} ieStatus;
)";
  for (const EnumInfo& e : kEnums) {
    o << "\n/* " << e.HelpText << ". */\ntypedef enum " << e.Name << " {\n";
    for (std::size_t i = 0; i < e.Members.size(); ++i) {
      const EnumMemberInfo& m = e.Members[i];
      o << "  " << m.Name << " = " << EnumValue(m.Value) << (i + 1 < e.Members.size() ? "," : "")
        << " /* " << m.HelpText << " */\n";
    }
    o << "} " << e.Name << ";\n";
  }
  o << R"(
/* Dispatch identifiers (a property's get and put share one). */
enum {
)";
  for (const FunctionInfo& f : kFunctions) {
    if (f.Kind == FuncKind::Put) continue;
    o << "  DISPID_IVornDriver_" << f.Name << " = " << f.DispId << ",\n";
  }
  o << R"(};

typedef struct IVornDriver IVornDriver;

#if defined(__cplusplus) && !defined(CINTERFACE)
} /* extern "C" */

struct IVornDriver : public IDispatch {
)";
  for (const FunctionInfo& f : kFunctions) {
    o << "  virtual HRESULT " << MemberName(f) << "(" << CParams(f, false) << ") = 0; "
      << Comment(f) << '\n';
  }
  o << R"(
 protected:
  ~IVornDriver() = default;
};

extern "C" {
#else /* C, or C++ with CINTERFACE */

typedef struct IVornDriverVtbl {
  QMX_IDISPATCH_METHODS(IVornDriver)
)";
  for (const FunctionInfo& f : kFunctions) {
    o << "  HRESULT (*" << MemberName(f) << ")(" << CParams(f, true) << "); " << Comment(f) << '\n';
  }
  o << R"(} IVornDriverVtbl;

struct IVornDriver {
  const IVornDriverVtbl* lpVtbl;
};

#endif /* interface views */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VORNQMX4800_H */
)";
  return o.str();
}

std::string Idl() {
  std::ostringstream o;
  o << "// VornQMX4800.idl: the type library VornQMX4800 in MIDL syntax. Generated from the\n"
       "// server's interface table when the server is built; do not edit.\n\n";
  o << "[\n  uuid(" << GuidBare(LIBID_VornQMX4800) << "),\n  version(" << kLibraryMajor << '.'
    << kLibraryMinor << "),\n  lcid(" << Hex(kLibraryLcid, 4) << "),\n  helpstring(\""
    << kLibraryHelp << "\")\n]\nlibrary " << kLibraryName << "\n{\n";
  o << "  importlib(\"stdole2.tlb\");\n\n  interface " << kInterfaceName << ";\n\n";
  o << "  [\n    uuid(" << GuidBare(GUID_ieStatus) << ")\n  ]\n  typedef enum " << kEnumName
    << "\n  {\n";
  const auto codes = StatusCodeTable();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    o << "    ";
    if (!codes[i].HelpText.empty()) o << "[helpstring(\"" << codes[i].HelpText << "\")] ";
    o << codes[i].Name << " = " << codes[i].Code << (i + 1 < codes.size() ? "," : "") << '\n';
  }
  o << "  } " << kEnumName << ";\n\n";
  for (const EnumInfo& e : kEnums) {
    o << "  [\n    uuid(" << GuidBare(e.Guid) << "),\n    helpstring(\"" << e.HelpText
      << "\")\n  ]\n  typedef enum " << e.Name << "\n  {\n";
    for (std::size_t i = 0; i < e.Members.size(); ++i) {
      const EnumMemberInfo& m = e.Members[i];
      o << "    [helpstring(\"" << m.HelpText << "\")] " << m.Name << " = " << EnumValue(m.Value)
        << (i + 1 < e.Members.size() ? "," : "") << '\n';
    }
    o << "  } " << e.Name << ";\n\n";
  }
  o << "  [\n    uuid(" << GuidBare(IID_IVornDriver)
    << "),\n    dual,\n    oleautomation\n  ]\n  interface " << kInterfaceName
    << " : IDispatch\n  {\n";
  for (const FunctionInfo& f : kFunctions) {
    o << "    [";
    if (f.Kind == FuncKind::Get) o << "propget, ";
    if (f.Kind == FuncKind::Put) o << "propput, ";
    o << "id(" << Hex(static_cast<std::uint32_t>(f.DispId), 8) << ")";
    if (f.RetValIsValue()) o << ", custom(" << GuidBare(GUID_RetValIsValue) << ", 1)";
    o << "]\n    HRESULT " << f.Name << "(";
    bool first = true;
    for (const ParamInfo& p : f.Params()) {
      o << (first ? "" : ", ") << IdlParam(p);
      first = false;
    }
    o << ");\n";
  }
  o << "  };\n\n";
  o << "  [\n    uuid(" << GuidBare(CLSID_VornDriver) << ")\n  ]\n  coclass " << kCoclassName
    << "\n  {\n    [default] interface " << kInterfaceName << ";\n  };\n};\n";
  return o.str();
}

bool Write(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qmx-typelib-gen <VornQMX4800.h> <VornQMX4800.idl>\n");
    return 2;
  }
  try {
    if (!Write(argv[1], Header()) || !Write(argv[2], Idl())) {
      std::fprintf(stderr, "qmx-typelib-gen: cannot write the output files\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qmx-typelib-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
