/*
 * Makes a new error object through CreateErrorInfo, sets its GUID, description and source, and
 * installs its IErrorInfo view with SetErrorInfo, answering false at the first step that fails.
 */
#include "automation/ErrorInfo.h"

#include <string>

namespace qmx {

bool SetErrorDescription(std::u16string_view description, std::u16string_view source,
                         const GUID& guid) {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.out()))) return false;
  // The setters take NUL-terminated texts.
  std::u16string d(description);
  std::u16string s(source);
  (void)create->SetGUID(guid);
  if (FAILED(create->SetDescription(d.data())) || FAILED(create->SetSource(s.data()))) {
    return false;
  }
  ComPtr<IErrorInfo> info;
  if (FAILED(create->QueryInterface(IID_IErrorInfo, info.out_void()))) return false;
  // SetErrorInfo takes its own reference; info drops this one on return.
  return SUCCEEDED(SetErrorInfo(0, info.get()));
}

}  // namespace qmx
