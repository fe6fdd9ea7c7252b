// The entry points of libVornQMX4800.so, the only names it exports: the
// class-object and self-registration contract of an in-process server.
//
// Loading the library constructs the class factory and nothing else is
// needed: sockets on this platform need no start-up (nor clean-up at
// unload), so the library has no socket library state to keep.

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "automation/RuntimeGuard.h"
#include "automation/Unknown.h"
#include "driver/typelib/ClassFactory.h"
#include "driver/typelib/InterfaceTable.h"
#include "driver/typelib/Module.h"
#include "driver/typelib/Names.h"
#include "driver/typelib/Registration.h"

#define QMX_SERVER_API extern "C" __attribute__((visibility("default")))

using qmx::BOOL;
using qmx::HRESULT;
using qmx::OLECHAR;

// Like the runtime's functions, none lets an exception reach the loader or a
// client: each is noexcept, and those that can throw run in the runtime's
// guard.
QMX_SERVER_API HRESULT DllGetClassObject(const qmx::CLSID& rclsid, const qmx::IID& riid,
                                         void** ppv) noexcept;
QMX_SERVER_API HRESULT DllCanUnloadNow() noexcept;
QMX_SERVER_API HRESULT DllRegisterServer() noexcept;
QMX_SERVER_API HRESULT DllUnregisterServer() noexcept;
QMX_SERVER_API HRESULT DllInstall(BOOL bInstall, const OLECHAR* pszCmdLine) noexcept;

namespace {

// The class factory exists from the moment the library is loaded.
[[maybe_unused]] const bool kFactoryMade = qmx::typelib::VornDriverFactory() != nullptr;

// The absolute path of this library, as the registry records it.
std::string LibraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  char* real = ::realpath(info.dli_fname, nullptr);
  if (real == nullptr) return info.dli_fname;
  std::string path(real);
  std::free(real);
  return path;
}

// "user" (any case) registers for the user only; empty or "system" for the
// system, as DllRegisterServer does.
bool ScopeFromCommandLine(const OLECHAR* cmd, qmx::QMXREGSCOPE& scope) {
  if (cmd == nullptr || *cmd == 0 || qmx::typelib::SameName(cmd, "system")) {
    scope = qmx::QMX_REG_SYSTEM;
    return true;
  }
  if (qmx::typelib::SameName(cmd, "user")) {
    scope = qmx::QMX_REG_USER;
    return true;
  }
  return false;
}

HRESULT Register(qmx::QMXREGSCOPE scope) {
  const std::string path = LibraryPath();
  if (path.empty()) return qmx::SELFREG_E_CLASS;
  return qmx::typelib::RegisterServer(scope, path);
}

}  // namespace

HRESULT DllGetClassObject(const qmx::CLSID& rclsid, const qmx::IID& riid, void** ppv) noexcept {
  if (ppv == nullptr) return qmx::E_POINTER;
  *ppv = nullptr;
  if (rclsid != qmx::typelib::CLSID_VornDriver) return qmx::CLASS_E_CLASSNOTAVAILABLE;
  return qmx::typelib::VornDriverFactory()->QueryInterface(riid, ppv);
}

HRESULT DllCanUnloadNow() noexcept {
  return qmx::typelib::ModuleInUse() ? qmx::S_FALSE : qmx::S_OK;
}

HRESULT DllRegisterServer() noexcept {
  return qmx::RuntimeGuarded([] { return Register(qmx::QMX_REG_SYSTEM); }, qmx::SELFREG_E_CLASS);
}

HRESULT DllUnregisterServer() noexcept {
  return qmx::RuntimeGuarded([] { return qmx::typelib::UnregisterServer(qmx::QMX_REG_SYSTEM); },
                             qmx::SELFREG_E_CLASS);
}

HRESULT DllInstall(BOOL bInstall, const OLECHAR* pszCmdLine) noexcept {
  return qmx::RuntimeGuarded(
      [&] {
        qmx::QMXREGSCOPE scope = qmx::QMX_REG_SYSTEM;
        if (!ScopeFromCommandLine(pszCmdLine, scope)) return qmx::E_INVALIDARG;
        return bInstall != 0 ? Register(scope) : qmx::typelib::UnregisterServer(scope);
      },
      qmx::SELFREG_E_CLASS);
}
