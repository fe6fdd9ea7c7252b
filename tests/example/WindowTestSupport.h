#pragma once
// What the window's tests against the simulated device share: the built
// server registered in a class registry under the build tree (the runtime
// finds it through QMX_REGISTRY, as a client finds an installed server), and
// waiting for a condition while the window's events go on.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QString>
#include <QTest>
#include <chrono>
#include <functional>
#include <ostream>

#include "QmxAutomation.h"

// Pane lines print as text when a comparison fails.
inline void PrintTo(const QString& AText, std::ostream* AOut) {
  *AOut << '"' << AText.toStdString() << '"';
}

namespace qmx::window::test {

// The server library as built and the registry directory the tests and
// `./run demo --window` use (compile definitions of the test).
inline const char* ServerPath() {
  return QMX_SERVER_PATH;
}
inline const char* RegistryDir() {
  return QMX_TEST_REGISTRY_DIR;
}

// Points the runtime at the build tree's registry and registers the server
// there for the user, through the server's own DllInstall. Registering again
// writes the same values, so tests running in parallel may all do it.
class RegisteredServer {
 public:
  RegisteredServer() {
    ::setenv("QMX_REGISTRY", RegistryDir(), 1);
    void* lib = ::dlopen(ServerPath(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << ::dlerror();
    if (lib == nullptr) return;
    using InstallFn = HRESULT (*)(BOOL, const OLECHAR*);
    const auto install = reinterpret_cast<InstallFn>(::dlsym(lib, "DllInstall"));
    EXPECT_NE(install, nullptr);
    if (install != nullptr) ok_ = install(1, u"user") >= 0;
    EXPECT_TRUE(ok_) << "DllInstall of " << ServerPath();
    ::dlclose(lib);
  }
  RegisteredServer(const RegisteredServer&) = delete;
  RegisteredServer& operator=(const RegisteredServer&) = delete;
  ~RegisteredServer() { ::unsetenv("QMX_REGISTRY"); }

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

inline constexpr std::chrono::seconds kDeadline{20};

// Polls the condition, letting the window's events run, until it holds or the
// deadline passes; the condition's last answer.
inline bool WaitFor(const std::function<bool()>& ACondition,
                    std::chrono::milliseconds ADeadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + ADeadline;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= end) return ACondition();
    QTest::qWait(10);
  }
  return true;
}

}  // namespace qmx::window::test
