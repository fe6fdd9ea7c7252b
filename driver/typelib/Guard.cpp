#include "driver/typelib/Guard.h"

#include "automation/ErrorInfo.h"
#include "driver/typelib/InterfaceTable.h"
#include "platform/Unicode.h"

namespace qmx::typelib {

HRESULT RaiseUnexpected(std::string_view message) noexcept {
  try {
    (void)SetErrorDescription(Utf8ToUtf16(message), kProgId16, IID_IVornDriver);
  } catch (...) {
    // No memory even for the text: the result alone has to do.
  }
  return E_UNEXPECTED;
}

}  // namespace qmx::typelib
