#pragma once
// Late binding by name, answered from the interface table: names to DISPIDs,
// a DISPID and Invoke flags to the function-table row, and Invoke's argument
// list (last first, named arguments first) to the row's parameters.

#include <array>
#include <cstdint>

#include "automation/Dispatch.h"
#include "driver/typelib/InterfaceTable.h"

namespace qmx::typelib {

// The index in rgvarg of each parameter of a row (the retval has none).
using ArgIndex = std::array<std::uint32_t, kMaxParams>;

// names[0] a member, names[1..] its parameters (case-insensitive, as late-bound
// clients spell them); a parameter's DISPID is its position. Unknown names get
// DISPID_UNKNOWN and the result DISP_E_UNKNOWNNAME. A property's parameters
// are those of its get.
HRESULT NamesToDispIds(OLECHAR** names, UINT count, DISPID* ids);

// The row a call with this DISPID and these flags means: a put for
// DISPATCH_PROPERTYPUT(REF); a get for DISPATCH_PROPERTYGET; a method, or a
// property's get, for DISPATCH_METHOD. Null when there is none.
const FunctionInfo* FindMember(DISPID id, WORD flags);

// Checks the count (DISP_E_BADPARAMCOUNT), the named arguments
// (DISP_E_PARAMNOTFOUND, *argErr the named argument) and, for a put, that the
// value is the named argument DISPID_PROPERTYPUT (DISP_E_PARAMNOTOPTIONAL).
HRESULT MapArguments(const FunctionInfo& f, const DISPPARAMS& params, ArgIndex& index,
                     UINT* argErr);

// After a failed call: the thread's error information (taken) and the result
// in the caller's EXCEPINFO.
void FillExcepInfo(EXCEPINFO* info, HRESULT hr);

}  // namespace qmx::typelib
