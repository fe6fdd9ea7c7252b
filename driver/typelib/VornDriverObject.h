#pragma once
// The VornDriver object as clients see it: a TVornDriver behind the function
// table of IVornDriver (dual: IUnknown, IDispatch, then the 119 functions in
// slot order), with ISupportErrorInfo beside it.
//
// Each entry of the table is a thunk that does three things: it refuses a
// call from a thread other than the one that created the object
// (RPC_E_WRONG_THREAD: objects live in their creator's apartment and are not
// marshalled), calls the TVornDriver operation, and lets the guard
// (Guard.h) turn an escaping exception into E_UNEXPECTED. Invoke converts its
// arguments and calls the same thunks, so a call by name behaves exactly as
// the call through the slot. Reference counting works from any thread; the
// object is destroyed (and disconnected) by whichever thread releases it last.

#include "automation/Unknown.h"

namespace qmx::typelib {

// A new object, handing out interface riid. CLASS_E_NOAGGREGATION with an
// outer object; E_OUTOFMEMORY, or E_UNEXPECTED with error information, when
// the driver cannot be made.
HRESULT CreateVornDriver(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace qmx::typelib
