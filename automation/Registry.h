#pragma once
// The class registry: where a client finds the library that serves a class.
// It is a small file store with the layout of the platform's class registry
// (keys such as CLSID\{...}\InprocServer32 holding named text values), kept in
// two places:
//
//   user    $XDG_CONFIG_HOME/qmx-automation/registry
//           (~/.config/qmx-automation/registry without XDG_CONFIG_HOME)
//   system  <sysconfdir>/qmx-automation/registry, fixed when the runtime is
//           built (/usr/local/etc/... for the default install prefix)
//
// Lookups read the user's store first and then the system's, so a user can
// register a build of their own over an installed server. With the
// environment variable QMX_REGISTRY set to a directory, the user's store is
// $QMX_REGISTRY/user and the system's $QMX_REGISTRY/system, which keeps tests
// away from a user's home and from the system.
//
// On disk a key is a directory (a key path's backslashes become directory
// levels) and its values are the lines "name=value" of the key's file
// ".values", the default value under the name "@". Key names must not be
// empty, start with '.', or hold '/'; value names must not hold '=' or a line
// break, values no line break. Writes replace the file whole (write and
// rename), so a reader never sees half a file. Names are compared exactly.

#include <cstdint>

#include "automation/Bstr.h"
#include "automation/Export.h"
#include "automation/Hresult.h"
#include "automation/Unknown.h"

namespace qmx {

enum QMXREGSCOPE : std::int32_t {
  QMX_REG_MERGED = 0,  // lookups: the user's store, then the system's
  QMX_REG_USER = 1,
  QMX_REG_SYSTEM = 2,
};

extern "C" {

// Creates the key (and its parents) as needed and sets one value; name null
// or empty is the default value. E_INVALIDARG for QMX_REG_MERGED or a bad
// name; REGDB_E_WRITEREGDB (or E_ACCESSDENIED) when the store cannot be written.
QMX_AUTOMATION_API HRESULT QmxRegSetValue(QMXREGSCOPE scope, const OLECHAR* key,
                                          const OLECHAR* name, const OLECHAR* value);
// S_OK with a new string, REGDB_E_KEYMISSING when the key or the value is not
// there (in any store looked at).
QMX_AUTOMATION_API HRESULT QmxRegQueryValue(QMXREGSCOPE scope, const OLECHAR* key,
                                            const OLECHAR* name, BSTR* value);
// Removes the key with everything under it: S_OK, S_FALSE when it was not
// there. E_INVALIDARG for QMX_REG_MERGED.
QMX_AUTOMATION_API HRESULT QmxRegDeleteTree(QMXREGSCOPE scope, const OLECHAR* key);
// The index-th subkey name of key in sorted order (both stores merged, without
// repeats, for QMX_REG_MERGED): S_OK, S_FALSE past the last.
QMX_AUTOMATION_API HRESULT QmxRegEnumKey(QMXREGSCOPE scope, const OLECHAR* key, DWORD index,
                                         BSTR* name);
// The directory of a store (E_INVALIDARG for QMX_REG_MERGED).
QMX_AUTOMATION_API HRESULT QmxRegGetLocation(QMXREGSCOPE scope, BSTR* path);

}  // extern "C"

}  // namespace qmx
