// qmx-regsvr: registers an in-process automation server in the class registry
// (or removes it), and lists what is registered. See --help.

#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "automation/Bstr.h"
#include "automation/Hresult.h"
#include "automation/Registry.h"
#include "automation/Unknown.h"

namespace {

using namespace qmx;

using RegisterFn = HRESULT (*)();
using InstallFn = HRESULT (*)(BOOL, const OLECHAR*);

// The HRESULT is printed as eight hex digits.
void PrintFailure(const char* what, HRESULT hr) {
  std::fprintf(stderr, "qmx-regsvr: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
}

// Loads the library and calls its registration entry point.
int RunEntryPoint(const std::string& library, bool install, bool user) {
  std::error_code ec;
  // A relative path becomes absolute so dlopen loads this file instead of searching the library
  // paths; a failure of absolute() is swallowed in ec.
  const std::string path = std::filesystem::absolute(library, ec).string();
  // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
  // instead of mid-call; RTLD_LOCAL keeps its symbols out of later lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "qmx-regsvr: cannot load %s: %s\n", path.c_str(),
                 why != nullptr ? why : "unknown reason");
    return 1;
  }
  // --user picks DllInstall in both directions and passes install as its BOOL; otherwise the
  // register or unregister entry point is used.
  const char* const entry =
      user ? "DllInstall" : (install ? "DllRegisterServer" : "DllUnregisterServer");
  void* const symbol = ::dlsym(handle, entry);
  if (symbol == nullptr) {
    std::fprintf(stderr, "qmx-regsvr: %s has no %s: it is no automation server\n", path.c_str(),
                 entry);
    ::dlclose(handle);
    return 1;
  }
  // The library is unloaded right after the call, before its result is checked.
  const HRESULT hr = user ? reinterpret_cast<InstallFn>(symbol)(install ? 1 : 0, u"user")
                          : reinterpret_cast<RegisterFn>(symbol)();
  ::dlclose(handle);
  if (FAILED(hr)) {
    PrintFailure(entry, hr);
    return 1;
  }
  std::fprintf(stderr, "qmx-regsvr: %s %s in the %s registry\n", path.c_str(),
               install ? "registered" : "unregistered", user ? "user's" : "system's");
  return 0;
}

// A missing value or a failed query yields an empty string, so the listing prints an empty column.
std::string Value(QMXREGSCOPE scope, const std::u16string& key) {
  BstrPtr v;
  if (FAILED(QmxRegQueryValue(scope, key.c_str(), nullptr, v.out()))) return {};
  return BstrToUtf8(v.get());
}

// One line per registered class: CLSID, ProgID, library, store.
int List() {
  // The user's registry is listed first, then the system's.
  for (const QMXREGSCOPE scope : {QMX_REG_USER, QMX_REG_SYSTEM}) {
    BstrPtr where;
    (void)QmxRegGetLocation(scope, where.out());
    // The location line goes to stderr, so stdout carries only the tab-separated rows.
    std::fprintf(stderr, "%s registry: %s\n", scope == QMX_REG_USER ? "user's" : "system's",
                 BstrToUtf8(where.get()).c_str());
    // Enumeration stops at the first index not returning exactly S_OK, so S_FALSE or any error
    // ends this store's list.
    for (DWORD i = 0;; ++i) {
      BstrPtr clsid;
      if (QmxRegEnumKey(scope, u"CLSID", i, clsid.out()) != S_OK) break;
      // ProgID and InprocServer32 are read as subkeys of CLSID\<clsid>.
      const std::u16string key = u"CLSID\\" + std::u16string(clsid.view());
      std::printf("%s\t%s\t%s\t%s\n", BstrToUtf8(clsid.get()).c_str(),
                  Value(scope, key + u"\\ProgID").c_str(),
                  Value(scope, key + u"\\InprocServer32").c_str(),
                  scope == QMX_REG_USER ? "user" : "system");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Registers in-process automation servers in the class registry, removes them, and lists "
      "what is registered.\n"
      "The user's registry is $XDG_CONFIG_HOME/qmx-automation/registry (~/.config/... without "
      "it) and is read first; the system's is where installed servers are registered. "
      "QMX_REGISTRY=<dir> moves both to <dir>/user and <dir>/system.",
      "qmx-regsvr"};
  // Exactly one subcommand must be given, or parsing fails.
  app.require_subcommand(1);

  std::string library;
  // register and unregister share library and user; only one of them is parsed.
  bool user = false;
  CLI::App* reg = app.add_subcommand("register", "register a server library (DllRegisterServer)");
  reg->add_option("library", library, "the server's shared library")->required();
  reg->add_flag("--user", user, "register for this user only (DllInstall \"user\")");
  CLI::App* unreg =
      app.add_subcommand("unregister", "remove a server's registration (DllUnregisterServer)");
  unreg->add_option("library", library, "the server's shared library")->required();
  unreg->add_flag("--user", user, "remove the user's registration (DllInstall \"user\")");
  CLI::App* list = app.add_subcommand(
      "list", "list the registered classes: CLSID, ProgID, library, registry (tab-separated)");

  // On --help or a parse error, CLI11_PARSE returns from main with the parser's exit code.
  CLI11_PARSE(app, argc, argv);
  if (reg->parsed()) return RunEntryPoint(library, true, user);
  if (unreg->parsed()) return RunEntryPoint(library, false, user);
  if (list->parsed()) return List();
  // Returned only if no subcommand reports being parsed.
  return 2;
}
