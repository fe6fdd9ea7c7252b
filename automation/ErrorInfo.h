#pragma once
// Error information: the description and source of the last failure, kept per
// thread (the interfaces and functions are the runtime's C header's, named in
// namespace qmx here), and our shorthand for setting it.

#include "automation/Bstr.h"
#include "automation/QmxAutomation.h"
#include "automation/Unknown.h"

namespace qmx {

using ::IID_ICreateErrorInfo;
using ::IID_IErrorInfo;
using ::IID_ISupportErrorInfo;

using ::ICreateErrorInfo;
using ::IErrorInfo;
using ::ISupportErrorInfo;

using ::CreateErrorInfo;
using ::GetErrorInfo;
using ::SetErrorInfo;

// Our shorthand: a new error object with this description and source (UTF-16)
// becomes this thread's error information. False when memory runs out.
bool SetErrorDescription(std::u16string_view description, std::u16string_view source,
                         const GUID& guid = GUID_NULL);

}  // namespace qmx
