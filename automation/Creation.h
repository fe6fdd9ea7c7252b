#pragma once
// Object creation the way an automation client does it: by class identifier
// (or a ProgID turned into one) through the class registry (Registry.h). The
// runtime finds the class's library under CLSID\{...}\InprocServer32, loads it
// once per process (dlopen), asks its DllGetClassObject for the class object
// and has that make the instance. A library is unloaded only by
// CoFreeUnusedLibraries, and only when its DllCanUnloadNow says S_OK.
//
// When a library cannot be loaded, the reason (the loader's message) becomes
// the thread's error information (ErrorInfo.h) along with the failing result,
// so a client can tell a missing file from a broken one.
//
// Apartments: objects are called on the thread that created them. The
// CoInitialize family counts per thread and is accepted for clients written
// for it, but creation does not require it.

#include <cstddef>
#include <cstdint>

#include "automation/Bstr.h"
#include "automation/QmxAutomation.h"
#include "automation/Unknown.h"

namespace qmx {

using ::CLSCTX_ALL;
using ::CLSCTX_INPROC_HANDLER;
using ::CLSCTX_INPROC_SERVER;
using ::CLSCTX_LOCAL_SERVER;
using ::COINIT_APARTMENTTHREADED;
using ::COINIT_MULTITHREADED;

using ::CLSIDFromProgID;
using ::CLSIDFromString;
using ::CoCreateInstance;
using ::CoFreeUnusedLibraries;
using ::CoGetClassObject;
using ::CoInitialize;
using ::CoInitializeEx;
using ::CoTaskMemAlloc;
using ::CoTaskMemFree;
using ::CoTaskMemRealloc;
using ::CoUninitialize;
using ::IIDFromString;
using ::ProgIDFromCLSID;
using ::StringFromGUID2;

}  // namespace qmx
