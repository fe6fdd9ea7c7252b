#pragma once
// How late-bound clients spell the table's names: case-insensitively, ASCII
// only (every name in the table is ASCII). Used by GetIDsOfNames and by the
// type library's name lookups alike.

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
