#pragma once
// The type library VornQMX4800, built from the interface table when first
// asked for: what a client discovers through IDispatch::GetTypeInfo and
// ITypeInfo::GetContainingTypeLib.
//
//   library   VornQMX4800, "VornDriver for QMX4800", version 2.2, locale
//             0x409, 64-bit system kind
//   index 0   ieStatus (enumeration): the 24 status codes with their help
//             texts, in the library's order (ecInvSFormat last)
//   index 1   IVornDriver (dispatch view of the dual interface); its
//             GetRefTypeOfImplType(-1) gives the function-table view
//   index 2   VornDriver (coclass, creatable; default interface IVornDriver)
//   index 3.. the enumerations of IVornDriverEnums.h (ieChanType, ieAcqMode,
//             ieSampleFormat, ieThreadError), with their help texts; added
//             after the first three so that nothing a client found by index
//             moved
//
// Both views list the 119 functions of the table (the 7 inherited ones are
// not repeated). The function-table view gives each function its vtable
// offset, HRESULT result and every parameter; the dispatch view moves the
// retval to the function's result, as late-bound clients see it. Every type
// information is also an ITypeInfo2; the one custom datum it holds is
// GUID_RetValIsValue on each function whose retval is a value. Descriptions
// handed out stay valid as long as the library is loaded; the Release
// functions do nothing. References to these objects keep the server loaded.

#include "automation/TypeInfo.h"

namespace qmx::typelib {

// Neither adds a reference.
ITypeLib* VornTypeLibrary();
ITypeInfo* IVornDriverDispatchInfo();

}  // namespace qmx::typelib
