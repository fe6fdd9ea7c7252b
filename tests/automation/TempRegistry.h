#pragma once
// A class registry of the test's own: QMX_REGISTRY points the user's and the
// system's store into a fresh temporary directory for the test's lifetime, so
// no test ever reads or writes a real registry.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qmx::test {

class TempRegistry {
 public:
  TempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmx-registry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    ::setenv("QMX_REGISTRY", dir_.c_str(), 1);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  ~TempRegistry() {
    ::unsetenv("QMX_REGISTRY");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path User() const { return dir_ / "user"; }
  std::filesystem::path System() const { return dir_ / "system"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace qmx::test
