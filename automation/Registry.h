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
#include "automation/Hresult.h"
#include "automation/QmxAutomation.h"
#include "automation/Unknown.h"

namespace qmx {

using enum ::QMXREGSCOPE;
using ::QMXREGSCOPE;

using ::QmxRegDeleteTree;
using ::QmxRegEnumKey;
using ::QmxRegGetLocation;
using ::QmxRegQueryValue;
using ::QmxRegSetValue;

}  // namespace qmx
