/*
 * Implements the registry's C functions over a store in which each key is a directory and its
 * named text values are the lines of one file inside it. StoreRoot picks the root directory for a
 * scope from the environment, and KeyDir turns a backslash key path into a directory below that
 * root. ReadValues and WriteValues load a key's file into a sorted map and replace it whole, so
 * setting a value reads, changes and rewrites all of that key's values. Queries and enumeration in
 * the merged scope walk the user store and then the system store. Each function runs its body
 * inside RuntimeGuarded.
 */
#include "automation/Registry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "automation/RuntimeGuard.h"
#include "platform/Unicode.h"

#ifndef QMX_SYSTEM_REGISTRY_DIR
#define QMX_SYSTEM_REGISTRY_DIR "/usr/local/etc/qmx-automation/registry"
#endif

namespace qmx {

namespace {

namespace fs = std::filesystem;

constexpr const char* kValuesFile = ".values";
constexpr const char* kDefaultName = "@";

// A null pointer gives an empty string, which the value functions then treat as the default name
// "@".
std::string Utf8(const OLECHAR* z) {
  return z == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(z));
}

BSTR ToBstr(std::string_view utf8) {
  const std::u16string s = Utf8ToUtf16(utf8);
  return SysAllocStringLen(s.data(), static_cast<std::uint32_t>(s.size()));
}

// QMX_REGISTRY, when set and non-empty, overrides both scopes. Otherwise the system root is fixed,
// and the user root comes from XDG_CONFIG_HOME and then HOME, each used only if it is an absolute
// path. Example: QMX_REGISTRY=/tmp/r gives /tmp/r/user for the user scope.
std::optional<fs::path> StoreRoot(QMXREGSCOPE scope) {
  // Callers pass only user or system here, so every scope that is not user maps to "system".
  const char* const scopeDir = scope == QMX_REG_USER ? "user" : "system";
  if (const char* over = std::getenv("QMX_REGISTRY"); over != nullptr && *over != '\0') {
    return fs::path(over) / scopeDir;
  }
  if (scope == QMX_REG_SYSTEM) return fs::path(QMX_SYSTEM_REGISTRY_DIR);
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "qmx-automation" / "registry";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".config" / "qmx-automation" / "registry";
  }
  return std::nullopt;
}

// The directory of a key below a store; nullopt for a malformed key path.
std::optional<fs::path> KeyDir(const fs::path& root, const OLECHAR* key) {
  if (key == nullptr) return std::nullopt;
  const std::string k = Utf8(key);
  fs::path dir = root;
  std::size_t start = 0;
  // Using <= lets a trailing backslash produce an empty last part, which is rejected. "CLSID\{x}"
  // gives root/CLSID/{x}, while "A\" and the empty key both give nullopt. Refusing parts that
  // start with '.' keeps "..", ".values" and the temporary files from ever being keys.
  while (start <= k.size()) {
    // On the last part find returns npos, which min clamps to the string's end.
    const std::size_t end = std::min(k.find('\\', start), k.size());
    const std::string part = k.substr(start, end - start);
    if (part.empty() || part[0] == '.' || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    dir /= part;
    start = end + 1;
  }
  return dir;
}

// An '=' in a name would split its line at the wrong place when read back, and a line break would
// start a new line.
bool ValidName(const std::string& name) {
  return name.find_first_of("=\n\r") == std::string::npos && name.find('\0') == std::string::npos;
}

using Values = std::map<std::string, std::string>;

// False when the file exists but cannot be read.
bool ReadValues(const fs::path& dir, Values& out) {
  // A key with no values file counts as an empty key and returns true; false comes only when the
  // file exists but cannot be opened.
  out.clear();
  std::ifstream in(dir / kValuesFile);
  if (!in) {
    std::error_code ec;
    return !fs::exists(dir / kValuesFile, ec);
  }
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // not ours: ignored rather than fatal
    // Splits at the first '=', so a value may itself contain '='. If a name appears twice, the
    // later line wins.
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return !in.bad();
}

HRESULT WriteError(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::read_only_file_system
             ? E_ACCESSDENIED
             : REGDB_E_WRITEREGDB;
}

HRESULT WriteValues(const fs::path& dir, const Values& values) {
  std::error_code ec;
  // Creates the key and any missing parent keys, so setting a value creates its key path.
  fs::create_directories(dir, ec);
  if (ec) return WriteError(ec);
  // A name of our own per writer: two writers never share a temporary file.
  static std::atomic<unsigned> serial{0};
  // Gives names like ".values.tmp.<pid>.<n>". The leading '.' keeps these files out of SubKeys.
  const fs::path tmp = dir / (std::string(kValuesFile) + ".tmp." + std::to_string(::getpid()) +
                              "." + std::to_string(serial.fetch_add(1, std::memory_order_relaxed)));
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return errno == EACCES || errno == EROFS ? E_ACCESSDENIED : REGDB_E_WRITEREGDB;
    for (const auto& [name, value] : values) out << name << '=' << value << '\n';
    // Flushing and then checking the stream catches a failed write before the rename can put a
    // partial file in place.
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return REGDB_E_WRITEREGDB;
    }
  }
  // The rename replaces the old file in one step. On failure the temporary file is removed and the
  // old file stays.
  fs::rename(tmp, dir / kValuesFile, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return WriteError(ec);
  }
  return S_OK;
}

std::vector<std::string> SubKeys(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Iteration stops silently at the first error, so a missing key gives an empty list. Names
  // starting with '.' are skipped, which includes the values file.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.' && it->is_directory(ignored)) names.push_back(name);
  }
  return names;
}

std::vector<QMXREGSCOPE> ScopesToRead(QMXREGSCOPE scope) {
  // User comes first, so a user value shadows the system value for the same name.
  if (scope == QMX_REG_MERGED) return {QMX_REG_USER, QMX_REG_SYSTEM};
  return {scope};
}

bool ValidScope(QMXREGSCOPE scope) {
  return scope == QMX_REG_MERGED || scope == QMX_REG_USER || scope == QMX_REG_SYSTEM;
}

}  // namespace

}  // namespace qmx

// The runtime's C functions, declared by its C header: defined at global scope,
// so that each definition is that declaration's, exported with C linkage and
// the signature clients compile (one that strayed from it would be a new C++
// function, leaving the C name unexported).
using namespace qmx;

HRESULT QmxRegSetValue(QMXREGSCOPE scope, const OLECHAR* key, const OLECHAR* name,
                       const OLECHAR* value) noexcept {
  // The merged scope is read-only and is refused here.
  if (scope != QMX_REG_USER && scope != QMX_REG_SYSTEM) return E_INVALIDARG;
  return RuntimeGuarded(
      [&] {
        const auto root = StoreRoot(scope);
        if (!root) return REGDB_E_WRITEREGDB;
        const auto dir = KeyDir(*root, key);
        std::string n = Utf8(name);
        if (n.empty()) n = kDefaultName;
        const std::string v = Utf8(value);
        if (!dir || !ValidName(n) || v.find_first_of("\n\r") != std::string::npos) {
          return E_INVALIDARG;
        }
        Values values;
        // If the existing file cannot be read, nothing is written, so its other values are not
        // lost.
        if (!ReadValues(*dir, values)) return REGDB_E_READREGDB;
        values[n] = v;
        return WriteValues(*dir, values);
      },
      REGDB_E_WRITEREGDB);
}

HRESULT QmxRegQueryValue(QMXREGSCOPE scope, const OLECHAR* key, const OLECHAR* name,
                         BSTR* value) noexcept {
  if (value == nullptr || !ValidScope(scope)) return E_INVALIDARG;
  *value = nullptr;
  return RuntimeGuarded(
      [&] {
        std::string n = Utf8(name);
        if (n.empty()) n = kDefaultName;
        // The first store holding the name wins, and a scope with no root is skipped. A read error
        // in the user store ends the lookup rather than falling through to the system store.
        for (const QMXREGSCOPE s : ScopesToRead(scope)) {
          const auto root = StoreRoot(s);
          if (!root) continue;
          const auto dir = KeyDir(*root, key);
          if (!dir) return E_INVALIDARG;
          Values values;
          if (!ReadValues(*dir, values)) return REGDB_E_READREGDB;
          const auto it = values.find(n);
          if (it == values.end()) continue;
          *value = ToBstr(it->second);
          return *value == nullptr ? E_OUTOFMEMORY : S_OK;
        }
        // Returned both when the key is missing and when the name is.
        return REGDB_E_KEYMISSING;
      },
      REGDB_E_READREGDB);
}

HRESULT QmxRegDeleteTree(QMXREGSCOPE scope, const OLECHAR* key) noexcept {
  if (scope != QMX_REG_USER && scope != QMX_REG_SYSTEM) return E_INVALIDARG;
  return RuntimeGuarded(
      [&] {
        const auto root = StoreRoot(scope);
        if (!root) return REGDB_E_WRITEREGDB;
        const auto dir = KeyDir(*root, key);
        if (!dir) return E_INVALIDARG;
        std::error_code ec;
        const auto removed = fs::remove_all(*dir, ec);
        if (ec) return WriteError(ec);
        // remove_all returns the number of entries removed, which is 0 for a key that did not
        // exist, and that case gives S_FALSE.
        return removed > 0 ? S_OK : S_FALSE;
      },
      REGDB_E_WRITEREGDB);
}

HRESULT QmxRegEnumKey(QMXREGSCOPE scope, const OLECHAR* key, DWORD index, BSTR* name) noexcept {
  if (name == nullptr || !ValidScope(scope)) return E_INVALIDARG;
  *name = nullptr;
  return RuntimeGuarded(
      [&] {
        // Names found in both stores are merged into one sorted set. Example: user {A,C} and
        // system {B,C} give A,B,C, so index 2 is C and index 3 gives S_FALSE.
        std::set<std::string> names;
        for (const QMXREGSCOPE s : ScopesToRead(scope)) {
          const auto root = StoreRoot(s);
          if (!root) continue;
          // An empty key names the store's top.
          const bool top = key == nullptr || *key == 0;
          // KeyDir rejects an empty key, so the top of the store is used directly.
          const auto dir = top ? std::optional<fs::path>(*root) : KeyDir(*root, key);
          if (!dir) return E_INVALIDARG;
          for (std::string& n : SubKeys(*dir)) names.insert(std::move(n));
        }
        // S_FALSE marks the end of the enumeration and leaves *name null.
        if (index >= names.size()) return S_FALSE;
        *name = ToBstr(*std::next(names.begin(), static_cast<std::ptrdiff_t>(index)));
        return *name == nullptr ? E_OUTOFMEMORY : S_OK;
      },
      REGDB_E_READREGDB);
}

HRESULT QmxRegGetLocation(QMXREGSCOPE scope, BSTR* path) noexcept {
  if (path == nullptr || (scope != QMX_REG_USER && scope != QMX_REG_SYSTEM)) return E_INVALIDARG;
  *path = nullptr;
  return RuntimeGuarded([&] {
    const auto root = StoreRoot(scope);
    // This can only happen for the user scope, when neither XDG_CONFIG_HOME nor HOME is an
    // absolute path.
    if (!root) return REGDB_E_KEYMISSING;
    *path = ToBstr(root->string());
    return *path == nullptr ? E_OUTOFMEMORY : S_OK;
  });
}
