#pragma once
// The class object of VornDriver: one per library, multi-instance (every
// CreateInstance makes a new object). References to it and LockServer locks
// keep the library loaded.

#include "automation/Unknown.h"

namespace qmx::typelib {

// Not AddRef'd.
IClassFactory* VornDriverFactory();

}  // namespace qmx::typelib
