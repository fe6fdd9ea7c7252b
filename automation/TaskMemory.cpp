// The allocator of memory that one side of an interface hands to the other
// (a ProgID's text, custom data): the runtime's, so whichever module frees it
// frees it with the allocator that made it.

#include <cstdlib>

#include "automation/Creation.h"

void* CoTaskMemAlloc(std::size_t cb) noexcept {
  return std::malloc(cb == 0 ? 1 : cb);
}

void* CoTaskMemRealloc(void* pv, std::size_t cb) noexcept {
  return std::realloc(pv, cb == 0 ? 1 : cb);
}

void CoTaskMemFree(void* pv) noexcept {
  std::free(pv);
}
