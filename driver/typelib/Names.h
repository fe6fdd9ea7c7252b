#pragma once
// How clients spell our names: case-insensitively, ASCII only (every name in
// the table is ASCII). One rule for GetIDsOfNames, the type library's name
// lookups and DllInstall's command line.

#include <cstddef>
#include <string_view>

#include "automation/Dispatch.h"

namespace qmx::typelib {

constexpr char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Whether a client's name (NUL-terminated; null matches nothing) is the
// table's name.
constexpr bool SameName(const OLECHAR* name, std::string_view tableName) {
  if (name == nullptr) return false;
  std::size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i >= tableName.size() || Lower(name[i]) != Lower(static_cast<char16_t>(tableName[i]))) {
      return false;
    }
  }
  return i == tableName.size();
}

}  // namespace qmx::typelib
