/*
 * Finds the library registered for a class, loads it at most once per process and asks its
 * DllGetClassObject for the class object; CoCreateInstance gets an IClassFactory through
 * CoGetClassObject and calls its CreateInstance. Loaded libraries sit in one process-wide list
 * guarded by gLibrariesMu, which both Load's callers and CoFreeUnusedLibraries hold, so a library
 * cannot be closed while a class object is being taken from it. The ProgID lookups read the merged
 * registry store and parse the braced text form, and the CoInitialize family only keeps a
 * per-thread count.
 */
#include "automation/Creation.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "automation/ErrorInfo.h"
#include "automation/Registry.h"
#include "automation/RuntimeGuard.h"
#include "platform/Unicode.h"

namespace qmx {

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// Source put on the error information that a failed load records.
constexpr std::u16string_view kRuntimeSource = u"qmx-automation";

// One loaded library; canUnloadNow may be null, and then CoFreeUnusedLibraries never closes it.
struct LoadedLibrary {
  std::string path;
  void* handle = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
};

// Libraries loaded for classes, one entry per path, for the whole process.
std::mutex gLibrariesMu;
std::vector<LoadedLibrary> gLibraries;

// Nesting depth of CoInitialize calls on this thread; only CoInitializeEx and CoUninitialize touch
// it.
thread_local int tInitCount = 0;

std::u16string GuidText(const GUID& g) {
  // 40 slots hold the 38 characters and the NUL; StringFromGUID2 writes nothing into a buffer
  // under 39.
  OLECHAR buf[40];
  StringFromGUID2(g, buf, 40);
  return std::u16string(buf);
}

// The library registered for a class, as UTF-8; empty when there is none.
std::string InprocServerPath(const CLSID& clsid) {
  const std::u16string key = u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32";
  BstrPtr path;
  // Any failed query, a missing key included, reads as no library, which CoGetClassObject turns
  // into REGDB_E_CLASSNOTREG.
  if (FAILED(QmxRegQueryValue(QMX_REG_MERGED, key.c_str(), nullptr, path.out()))) return {};
  return Utf16ToUtf8(path.view());
}

void RecordLoadFailure(const std::string& what) {
  (void)SetErrorDescription(Utf8ToUtf16(what), kRuntimeSource);
}

// Called with gLibrariesMu held.
HRESULT Load(const std::string& path, GetClassObjectFn& fn) {
  // The match is on the path text exactly as the registry stores it.
  for (const LoadedLibrary& l : gLibraries) {
    if (l.path == path) {
      fn = l.getClassObject;
      return S_OK;
    }
  }
  // RTLD_NOW resolves every symbol here, so a library with unresolved symbols fails now with
  // CO_E_DLLNOTFOUND rather than at a later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may give null; then a message naming the path is recorded.
    const char* why = ::dlerror();
    RecordLoadFailure(why != nullptr ? why : ("cannot load " + path));
    return CO_E_DLLNOTFOUND;
  }
  LoadedLibrary l;
  l.path = path;
  l.handle = handle;
  l.getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  l.canUnloadNow = reinterpret_cast<CanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
  // A library without DllGetClassObject is closed and never listed, so the next request tries the
  // load again.
  if (l.getClassObject == nullptr) {
    RecordLoadFailure(path + ": no DllGetClassObject");
    ::dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  gLibraries.push_back(l);
  fn = l.getClassObject;
  return S_OK;
}

// Non-ASCII code units reject the text before narrowing, so a wide character cannot be truncated
// into a valid hex digit; out is written only when parsing succeeds.
bool ParseGuidText(const OLECHAR* lpsz, GUID& out) {
  if (lpsz == nullptr) return false;
  std::u16string_view text(lpsz);
  if (text.size() != kGuidTextLength) return false;
  std::string narrow;
  for (const char16_t c : text) {
    if (c > 0x7F) return false;
    narrow += static_cast<char>(c);
  }
  const auto g = ParseGuid(narrow);
  if (!g) return false;
  out = *g;
  return true;
}

}  // namespace

}  // namespace qmx

// The runtime's C functions, declared by its C header: defined at global scope,
// so that each definition is that declaration's, exported with C linkage and
// the signature clients compile (one that strayed from it would be a new C++
// function, leaving the C name unexported).
using namespace qmx;

HRESULT CoInitialize(void* pvReserved) noexcept {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void* /*pvReserved*/, DWORD /*dwCoInit*/) noexcept {
  // The first call on a thread answers S_OK, later ones S_FALSE; the reserved pointer and
  // threading mode are ignored.
  return tInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() noexcept {
  // Extra calls at zero are ignored, so the count never goes negative.
  if (tInitCount > 0) --tInitCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* /*pvReserved*/, REFIID riid,
                         void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Only in-process contexts are served: CLSCTX_LOCAL_SERVER alone is refused, while CLSCTX_ALL
  // (0x17) includes 0x1 and passes.
  if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  return RuntimeGuarded([&] {
    const std::string path = InprocServerPath(rclsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    // The class object is asked under the lock, so CoFreeUnusedLibraries
    // cannot unload the library between the load and the reference that
    // keeps it (a server counts references to its class object).
    std::lock_guard lock(gLibrariesMu);
    GetClassObjectFn fn = nullptr;
    const HRESULT hr = Load(path, fn);
    if (FAILED(hr)) return hr;
    return fn(rclsid, riid, ppv);
  });
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return RuntimeGuarded([&] {
    ComPtr<IClassFactory> factory;
    const HRESULT hr =
        CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.out_void());
    if (FAILED(hr)) return hr;
    // factory is released when the lambda returns, after CreateInstance, so the new instance is
    // what then keeps the library in use.
    return factory->CreateInstance(pUnkOuter, riid, ppv);
  });
}

void CoFreeUnusedLibraries() noexcept {
  // Nothing to report: a library whose answer threw stays loaded.
  (void)RuntimeGuarded([] {
    std::lock_guard lock(gLibrariesMu);
    // Each entry is asked; a missing DllCanUnloadNow or any answer other than S_OK keeps the
    // library.
    std::erase_if(gLibraries, [](const LoadedLibrary& l) {
      if (l.canUnloadNow == nullptr || l.canUnloadNow() != S_OK) return false;
      ::dlclose(l.handle);
      return true;
    });
    return S_OK;
  });
}

HRESULT CLSIDFromProgID(const OLECHAR* lpszProgID, CLSID* lpclsid) noexcept {
  if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
  return RuntimeGuarded([&] {
    // The ProgID's CLSID subkey holds the braced text as its default value.
    const std::u16string key = std::u16string(lpszProgID) + u"\\CLSID";
    BstrPtr text;
    if (FAILED(QmxRegQueryValue(QMX_REG_MERGED, key.c_str(), nullptr, text.out()))) {
      return CO_E_CLASSSTRING;
    }
    // A value that is not exactly the braced form also gives CO_E_CLASSSTRING, leaving *lpclsid as
    // it was.
    return ParseGuidText(text.get(), *lpclsid) ? S_OK : CO_E_CLASSSTRING;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** lplpszProgID) noexcept {
  if (lplpszProgID == nullptr) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  return RuntimeGuarded([&] {
    const std::u16string key = u"CLSID\\" + GuidText(clsid) + u"\\ProgID";
    BstrPtr text;
    if (FAILED(QmxRegQueryValue(QMX_REG_MERGED, key.c_str(), nullptr, text.out()))) {
      return REGDB_E_CLASSNOTREG;
    }
    // n counts UTF-16 code units from the BSTR's stored length, so embedded NULs are copied too.
    const std::size_t n = text.size();
    // The caller frees this with CoTaskMemFree.
    auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((n + 1) * sizeof(OLECHAR)));
    if (out == nullptr) return E_OUTOFMEMORY;
    if (n > 0) std::memcpy(out, text.get(), n * sizeof(OLECHAR));
    out[n] = 0;
    *lplpszProgID = out;
    return S_OK;
  });
}

HRESULT CLSIDFromString(const OLECHAR* lpsz, CLSID* pclsid) noexcept {
  if (pclsid == nullptr) return E_INVALIDARG;
  return RuntimeGuarded([&] {
    if (ParseGuidText(lpsz, *pclsid)) return S_OK;
    // Empty text or text starting with a brace is never tried as a ProgID, so a malformed
    // identifier stays CO_E_CLASSSTRING.
    if (lpsz == nullptr || *lpsz == 0 || *lpsz == u'{') return CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
  });
}

HRESULT IIDFromString(const OLECHAR* lpsz, IID* lpiid) noexcept {
  if (lpiid == nullptr) return E_INVALIDARG;
  // Unlike CLSIDFromString, there is no ProgID fallback.
  return RuntimeGuarded([&] { return ParseGuidText(lpsz, *lpiid) ? S_OK : E_INVALIDARG; });
}

int StringFromGUID2(REFGUID rguid, OLECHAR* lpsz, int cchMax) noexcept {
  if (lpsz == nullptr || cchMax < static_cast<int>(kGuidTextLength) + 1) return 0;
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  int n = 0;
  // Writes the low digits*4 bits as upper-case hex, most significant first: put(0x2A, 2) writes
  // "2A".
  const auto put = [&](std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) lpsz[n++] = kHex[(v >> shift) & 0xF];
  };
  lpsz[n++] = u'{';
  put(rguid.Data1, 8);
  lpsz[n++] = u'-';
  put(rguid.Data2, 4);
  lpsz[n++] = u'-';
  put(rguid.Data3, 4);
  lpsz[n++] = u'-';
  // Data4's first two bytes make the fourth group and the other six the fifth, hence the hyphen
  // before byte 2.
  for (int i = 0; i < 8; ++i) {
    if (i == 2) lpsz[n++] = u'-';
    put(rguid.Data4[i], 2);
  }
  lpsz[n++] = u'}';
  lpsz[n++] = 0;
  // n is 39 here, the NUL included.
  return n;
}
