#pragma once
// The one guard at the interface boundary: every function of IVornDriver runs
// inside it. A normal return passes the operation's HRESULT through (S_OK:
// the operation's own outcome travels in RetVal or its status outputs). An
// exception escaping the operation (a parameter handler error, memory
// exhaustion) never crosses the interface: it becomes E_UNEXPECTED, with the
// exception's message as the error description and the ProgID as the source
// in the thread's error information.

#include <exception>
#include <string_view>

#include "automation/Hresult.h"

namespace qmx::typelib {

// Sets the error information for an escaped exception; returns E_UNEXPECTED.
HRESULT RaiseUnexpected(std::string_view message) noexcept;

template <typename Operation>
HRESULT Guarded(Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const std::exception& e) {
    return RaiseUnexpected(e.what());
  } catch (...) {
    return RaiseUnexpected("Unknown exception");
  }
}

}  // namespace qmx::typelib
