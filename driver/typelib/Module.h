#pragma once
// What keeps the server library loaded: live objects, class-object and
// type-information references, and LockServer locks. DllCanUnloadNow answers
// S_OK only when the count is zero; the runtime unloads the library only then.

namespace qmx::typelib {

void LockModule() noexcept;
void UnlockModule() noexcept;
bool ModuleInUse() noexcept;

}  // namespace qmx::typelib
