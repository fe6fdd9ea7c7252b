#pragma once
// The one guard at the runtime's C boundary. Every exported function is
// noexcept, and each one whose body can throw runs that body inside
// RuntimeGuarded, so no exception ever unwinds into a C or ctypes caller
// (undefined behaviour there) nor ends the process. The runtime throws nothing
// of its own; what can escape is the standard library's (lack of memory for a
// string or a path, a lock or filesystem error) or a server's, from the code
// a function calls into (a class object, a factory, DllCanUnloadNow).
//
// Lack of memory becomes E_OUTOFMEMORY, as the documented functions report
// it; any other exception becomes the failure the function names for its own
// kind of work (REGDB_E_READREGDB for a registry read), E_UNEXPECTED where
// none fits better.

#include <new>
#include <utility>

#include "automation/Hresult.h"

namespace qmx {

template <typename Operation>
HRESULT RuntimeGuarded(Operation&& operation, HRESULT failure = E_UNEXPECTED) noexcept {
  try {
    return std::forward<Operation>(operation)();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return failure;
  }
}

}  // namespace qmx
