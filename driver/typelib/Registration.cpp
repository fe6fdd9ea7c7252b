/*
 * Writes and removes the registry entries for the in-process server, its ProgID, its type library
 * and its interface, all spelled from the interface table's constants. Registration runs in two
 * phases, first the class entries and then the type-library entries. A failure in either phase
 * removes everything written so far before the error is returned.
 */
#include "driver/typelib/Registration.h"

#include <filesystem>
#include <string_view>

#include "driver/typelib/InterfaceTable.h"
#include "platform/Unicode.h"

namespace qmx::typelib {

namespace {

std::u16string Text(std::string_view utf8) {
  return Utf8ToUtf16(utf8);
}

std::u16string Braced(const GUID& g) {
  return Text(FormatGuid(g));
}

std::u16string Version() {
  return Text(std::to_string(kLibraryMajor) + "." + std::to_string(kLibraryMinor));
}

// Hex without a prefix, as the registry spells a locale.
std::u16string LcidKey() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  // The locale is written in lowercase hex, most significant digit first: 0x409 gives 9, then 09,
  // then 409. A zero locale would leave the string empty, hence the 0.
  for (std::uint32_t v = kLibraryLcid; v != 0; v >>= 4) s.insert(s.begin(), kHex[v & 0xF]);
  return Text(s.empty() ? "0" : s);
}

// Keeps the first failure: once hr has failed, every later Set does nothing, so a run of writes
// needs only one check at its end.
struct Writer {
  QMXREGSCOPE scope;
  HRESULT hr = S_OK;
  void Set(const std::u16string& key, const char16_t* name, const std::u16string& value) {
    if (FAILED(hr)) return;
    hr = QmxRegSetValue(scope, key.c_str(), name, value.c_str());
  }
};

std::u16string ClassKey() {
  return u"CLSID\\" + Braced(CLSID_VornDriver);
}
std::u16string LibraryKey() {
  return u"TypeLib\\" + Braced(LIBID_VornQMX4800);
}
std::u16string InterfaceKey() {
  return u"Interface\\" + Braced(IID_IVornDriver);
}

}  // namespace

HRESULT RegisterServer(QMXREGSCOPE scope, const std::string& libraryPath) {
  try {
    const std::u16string path = Text(libraryPath);
    const std::u16string dir = Text(std::filesystem::path(libraryPath).parent_path().string());
    const std::u16string description = Text(kClassDescription);
    const std::u16string progId(kProgId16);
    Writer w{scope};
    w.Set(ClassKey(), nullptr, description);
    w.Set(ClassKey() + u"\\InprocServer32", nullptr, path);
    w.Set(ClassKey() + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
    w.Set(ClassKey() + u"\\ProgID", nullptr, progId);
    w.Set(ClassKey() + u"\\TypeLib", nullptr, Braced(LIBID_VornQMX4800));
    w.Set(ClassKey() + u"\\Version", nullptr, Version());
    w.Set(progId, nullptr, description);
    w.Set(progId + u"\\CLSID", nullptr, Braced(CLSID_VornDriver));
    // A failure among the class entries is returned as the registry's own error, after the partial
    // writes are undone.
    if (FAILED(w.hr)) {
      (void)UnregisterServer(scope);
      return w.hr;
    }
    const std::u16string lib = LibraryKey() + u"\\" + Version();
    w.Set(lib, nullptr, Text(kLibraryHelp));
    w.Set(lib + u"\\" + LcidKey() + u"\\win64", nullptr, path);
    w.Set(lib + u"\\FLAGS", nullptr, u"0");
    w.Set(lib + u"\\HELPDIR", nullptr, dir);
    w.Set(InterfaceKey(), nullptr, Text(kInterfaceName));
    w.Set(InterfaceKey() + u"\\TypeLib", nullptr, Braced(LIBID_VornQMX4800));
    w.Set(InterfaceKey() + u"\\TypeLib", u"Version", Version());
    // A failure in the type-library part is reported as SELFREG_E_TYPELIB, again only after
    // everything written has been removed.
    if (FAILED(w.hr)) {
      (void)UnregisterServer(scope);
      return SELFREG_E_TYPELIB;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    // Building the key strings can throw bad_alloc; turning it into an HRESULT keeps any exception
    // from leaving the call.
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterServer(QMXREGSCOPE scope) {
  try {
    HRESULT result = S_OK;
    for (const std::u16string& key :
         {ClassKey(), std::u16string(kProgId16), LibraryKey(), InterfaceKey()}) {
      // Every tree is tried even after a failure; the result is the last failing HRESULT, or S_OK
      // when all succeed.
      const HRESULT hr = QmxRegDeleteTree(scope, key.c_str());
      if (FAILED(hr)) result = hr;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace qmx::typelib
