#pragma once
// What registering the server writes into the class registry (Registry.h),
// in the layout of the platform's class registry:
//
//   CLSID\{CLSID}                    @ "VornDriver Object"
//   CLSID\{CLSID}\InprocServer32     @ <absolute path of the library>
//                                    ThreadingModel "Apartment"
//   CLSID\{CLSID}\ProgID             @ "VornQMX4800.VornDriver"
//   CLSID\{CLSID}\TypeLib            @ "{LIBID}"
//   CLSID\{CLSID}\Version            @ "2.2"
//   VornQMX4800.VornDriver           @ "VornDriver Object"
//   VornQMX4800.VornDriver\CLSID     @ "{CLSID}"
//   TypeLib\{LIBID}\2.2              @ "VornDriver for QMX4800"
//   TypeLib\{LIBID}\2.2\409\win64    @ <path of the library> (the type library
//                                    travels inside it)
//   TypeLib\{LIBID}\2.2\FLAGS        @ "0"
//   TypeLib\{LIBID}\2.2\HELPDIR      @ <directory of the library>
//   Interface\{IID}                  @ "IVornDriver"
//   Interface\{IID}\TypeLib          @ "{LIBID}", Version "2.2"
//
// Unregistering removes those keys (and only those).

#include <string>

#include "automation/Registry.h"

namespace qmx::typelib {

HRESULT RegisterServer(QMXREGSCOPE scope, const std::string& libraryPath);
HRESULT UnregisterServer(QMXREGSCOPE scope);

}  // namespace qmx::typelib
