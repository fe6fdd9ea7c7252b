#pragma once
// Type information: what a client reads to discover an interface (its
// functions with their DISPIDs, kinds, parameter names and types), the
// enumerations of a type library, and custom data (ITypeInfo2). The records, flags and interfaces
// are the runtime's C header's, with their layouts asserted there; here they are named in namespace
// qmx.

#include "automation/Dispatch.h"
#include "automation/QmxAutomation.h"

namespace qmx {

using ::HREFTYPE;

using ::IID_ITypeInfo;
using ::IID_ITypeInfo2;
using ::IID_ITypeLib;

using enum ::TYPEKIND;
using enum ::FUNCKIND;
using enum ::INVOKEKIND;
using enum ::CALLCONV;
using enum ::VARKIND;
using enum ::SYSKIND;
using ::CALLCONV;
using ::FUNCKIND;
using ::INVOKEKIND;
using ::SYSKIND;
using ::TYPEKIND;
using ::VARKIND;

using ::PARAMFLAG_FHASDEFAULT;
using ::PARAMFLAG_FIN;
using ::PARAMFLAG_FLCID;
using ::PARAMFLAG_FOPT;
using ::PARAMFLAG_FOUT;
using ::PARAMFLAG_FRETVAL;
using ::PARAMFLAG_NONE;

using ::TYPEFLAG_FAGGREGATABLE;
using ::TYPEFLAG_FAPPOBJECT;
using ::TYPEFLAG_FCANCREATE;
using ::TYPEFLAG_FCONTROL;
using ::TYPEFLAG_FDISPATCHABLE;
using ::TYPEFLAG_FDUAL;
using ::TYPEFLAG_FHIDDEN;
using ::TYPEFLAG_FLICENSED;
using ::TYPEFLAG_FNONEXTENSIBLE;
using ::TYPEFLAG_FOLEAUTOMATION;
using ::TYPEFLAG_FPREDECLID;
using ::TYPEFLAG_FREPLACEABLE;
using ::TYPEFLAG_FRESTRICTED;

using ::IMPLTYPEFLAG_FDEFAULT;
using ::IMPLTYPEFLAG_FRESTRICTED;
using ::IMPLTYPEFLAG_FSOURCE;

using ::CUSTDATA;
using ::CUSTDATAITEM;
using ::ELEMDESC;
using ::FUNCDESC;
using ::IDLDESC;
using ::PARAMDESC;
using ::TLIBATTR;
using ::TYPEATTR;
using ::TYPEDESC;
using ::VARDESC;

using ::ITypeComp;
using ::ITypeInfo;
using ::ITypeInfo2;
using ::ITypeLib;

}  // namespace qmx
