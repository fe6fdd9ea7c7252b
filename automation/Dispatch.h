#pragma once
// Late binding: IDispatch and the records its Invoke takes (DISPPARAMS,
// EXCEPINFO), as the runtime's C header lays them out for every client, named
// in namespace qmx.

#include "automation/QmxAutomation.h"
#include "automation/Unknown.h"
#include "automation/Variant.h"

namespace qmx {

using ::DISPID;
using ::MEMBERID;

using ::DISPID_PROPERTYPUT;
using ::DISPID_UNKNOWN;
using ::DISPID_VALUE;
using ::MEMBERID_NIL;

using ::DISPATCH_METHOD;
using ::DISPATCH_PROPERTYGET;
using ::DISPATCH_PROPERTYPUT;
using ::DISPATCH_PROPERTYPUTREF;

using ::DISPPARAMS;
using ::EXCEPINFO;

using ::IDispatch;
using ::IID_IDispatch;

}  // namespace qmx
