#pragma once
// The automation runtime is a shared library with a C ABI: its functions carry
// the documented names, unmangled, so C programs, ctypes and the server all
// reach the same code and share one allocator for strings and arrays. Our C++
// code declares them inside namespace qmx with C linkage, so they stay
// callable as qmx::SysAllocString while the library exports "SysAllocString".
//
// Everything else in the library stays hidden (the project builds with hidden
// visibility); QMX_AUTOMATION_API marks what the library exports.

#define QMX_AUTOMATION_API __attribute__((visibility("default")))
