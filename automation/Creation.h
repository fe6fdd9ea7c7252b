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
#include "automation/Export.h"
#include "automation/Unknown.h"

namespace qmx {

enum : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_ALL = 0x17,
};

enum : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
};

extern "C" {

QMX_AUTOMATION_API HRESULT CoInitialize(void* pvReserved);
QMX_AUTOMATION_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
QMX_AUTOMATION_API void CoUninitialize();

// REGDB_E_CLASSNOTREG when no library is registered for the class (or
// dwClsContext leaves out in-process servers), CO_E_DLLNOTFOUND when the
// library does not load, CO_E_ERRORINDLL when it has no DllGetClassObject,
// else what the library answers.
QMX_AUTOMATION_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved,
                                            REFIID riid, void** ppv);
// The class object's CreateInstance, after CoGetClassObject.
QMX_AUTOMATION_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter,
                                            DWORD dwClsContext, REFIID riid, void** ppv);
// Asks every loaded library whether it can go and unloads those that say so.
QMX_AUTOMATION_API void CoFreeUnusedLibraries();

// CO_E_CLASSSTRING when the ProgID is not registered.
QMX_AUTOMATION_API HRESULT CLSIDFromProgID(const OLECHAR* lpszProgID, CLSID* lpclsid);
// *lplpszProgID from CoTaskMemAlloc; REGDB_E_CLASSNOTREG when none is registered.
QMX_AUTOMATION_API HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** lplpszProgID);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or a registered ProgID;
// CO_E_CLASSSTRING otherwise.
QMX_AUTOMATION_API HRESULT CLSIDFromString(const OLECHAR* lpsz, CLSID* pclsid);
// The braced text only; E_INVALIDARG otherwise.
QMX_AUTOMATION_API HRESULT IIDFromString(const OLECHAR* lpsz, IID* lpiid);
// Writes the braced upper-case text and its NUL; returns the characters
// written (39), or 0 when cchMax is too small.
QMX_AUTOMATION_API int StringFromGUID2(REFGUID rguid, OLECHAR* lpsz, int cchMax);

QMX_AUTOMATION_API void* CoTaskMemAlloc(std::size_t cb);
QMX_AUTOMATION_API void* CoTaskMemRealloc(void* pv, std::size_t cb);
QMX_AUTOMATION_API void CoTaskMemFree(void* pv);

}  // extern "C"

}  // namespace qmx
