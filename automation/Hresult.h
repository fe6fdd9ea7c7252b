#pragma once
// Automation result codes, as the runtime's C header defines them for every
// client (SUCCEEDED and FAILED are its macros), named in namespace qmx as well.

#include "automation/QmxAutomation.h"

namespace qmx {

using ::HRESULT;
using ::SCODE;

using ::E_ACCESSDENIED;
using ::E_FAIL;
using ::E_INVALIDARG;
using ::E_NOINTERFACE;
using ::E_NOTIMPL;
using ::E_OUTOFMEMORY;
using ::E_POINTER;
using ::E_UNEXPECTED;
using ::S_FALSE;
using ::S_OK;

using ::CLASS_E_CLASSNOTAVAILABLE;
using ::CLASS_E_NOAGGREGATION;
using ::CO_E_CLASSSTRING;
using ::CO_E_DLLNOTFOUND;
using ::CO_E_ERRORINDLL;
using ::REGDB_E_CLASSNOTREG;
using ::REGDB_E_INVALIDVALUE;
using ::REGDB_E_KEYMISSING;
using ::REGDB_E_READREGDB;
using ::REGDB_E_WRITEREGDB;
using ::RPC_E_WRONG_THREAD;
using ::SELFREG_E_CLASS;
using ::SELFREG_E_TYPELIB;

using ::TYPE_E_ELEMENTNOTFOUND;
using ::TYPE_E_WRONGTYPEKIND;

using ::DISP_E_ARRAYISLOCKED;
using ::DISP_E_BADINDEX;
using ::DISP_E_BADPARAMCOUNT;
using ::DISP_E_BADVARTYPE;
using ::DISP_E_EXCEPTION;
using ::DISP_E_MEMBERNOTFOUND;
using ::DISP_E_NONAMEDARGS;
using ::DISP_E_OVERFLOW;
using ::DISP_E_PARAMNOTFOUND;
using ::DISP_E_PARAMNOTOPTIONAL;
using ::DISP_E_TYPEMISMATCH;
using ::DISP_E_UNKNOWNINTERFACE;
using ::DISP_E_UNKNOWNLCID;
using ::DISP_E_UNKNOWNNAME;

}  // namespace qmx
