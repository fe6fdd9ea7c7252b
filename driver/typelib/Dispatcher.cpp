/*
 * Answers late-bound calls from kFunctions alone: a name becomes a DISPID, a DISPID plus Invoke
 * flags picks a table row, and Invoke's argument array is mapped onto that row's parameters.
 * MapArguments works on a row that FindMember returns. None of these functions keeps state; each
 * call scans the table from the start.
 */
#include "driver/typelib/Dispatcher.h"

#include <cstring>
#include <string_view>

#include "automation/ErrorInfo.h"
#include "driver/typelib/Names.h"

namespace qmx::typelib {

HRESULT NamesToDispIds(OLECHAR** names, UINT count, DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  // Every slot starts unknown, so a name matched nowhere keeps DISPID_UNKNOWN.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const FunctionInfo* member = nullptr;
  for (const FunctionInfo& f : kFunctions) {
    if (SameName(names[0], f.Name)) {
      member = &f;  // the first row of a property is its get
      break;
    }
  }
  if (member == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = member->DispId;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    // A parameter's DISPID is its index in the row; unnamed parameters can only be passed by
    // position.
    for (std::size_t p = 0; p < member->ArgCount(); ++p) {
      const ParamInfo& param = member->Param[p];
      if (!param.Unnamed && SameName(names[i], param.Name)) {
        ids[i] = static_cast<DISPID>(p);
        break;
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

const FunctionInfo* FindMember(DISPID id, WORD flags) {
  const FunctionInfo* get = nullptr;
  const FunctionInfo* put = nullptr;
  const FunctionInfo* method = nullptr;
  // The whole table is scanned; if two rows of one kind share an id, the later row wins.
  for (const FunctionInfo& f : kFunctions) {
    if (f.DispId != id) continue;
    switch (f.Kind) {
      case FuncKind::Get:
        get = &f;
        break;
      case FuncKind::Put:
        put = &f;
        break;
      case FuncKind::Method:
        method = &f;
        break;
    }
  }
  // A put request with no put row yields null rather than falling back to the get.
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) return put;
  if ((flags & DISPATCH_PROPERTYGET) != 0 && get != nullptr) return get;
  // DISPATCH_METHOD | DISPATCH_PROPERTYGET on a property stops at the get above.
  if ((flags & DISPATCH_METHOD) != 0) return method != nullptr ? method : get;
  return nullptr;
}

HRESULT MapArguments(const FunctionInfo& f, const DISPPARAMS& params, ArgIndex& index,
                     UINT* argErr) {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  index.fill(kNone);
  const std::size_t n = f.ArgCount();
  if (params.cArgs != n) return DISP_E_BADPARAMCOUNT;
  const std::uint32_t positional = params.cArgs - params.cNamedArgs;
  // rgvarg runs last first. With cArgs 3 and cNamedArgs 1, positional is 2: parameter 0 maps to
  // rgvarg[2], parameter 1 to rgvarg[1], and the named argument sits at rgvarg[0].
  for (std::uint32_t i = 0; i < positional; ++i) index[i] = params.cArgs - 1 - i;
  bool valueNamed = false;
  for (std::uint32_t k = 0; k < params.cNamedArgs; ++k) {
    const DISPID id = params.rgdispidNamedArgs[k];
    std::size_t p = n;
    if (id == DISPID_PROPERTYPUT && f.Kind == FuncKind::Put) {
      // The put's value is the row's last parameter.
      p = n - 1;
      valueNamed = true;
    } else if (id >= 0 && static_cast<std::size_t>(id) < n &&
               !f.Param[static_cast<std::size_t>(id)].Unnamed) {
      p = static_cast<std::size_t>(id);
    }
    // A name may not target a positional slot or a slot already named.
    if (p >= n || p < positional || index[p] != kNone) {
      if (argErr != nullptr) *argErr = k;
      return DISP_E_PARAMNOTFOUND;
    }
    index[p] = k;
  }
  if (f.Kind == FuncKind::Put && !valueNamed) return DISP_E_PARAMNOTOPTIONAL;
  return S_OK;
}

void FillExcepInfo(EXCEPINFO* info, HRESULT hr) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  info->scode = hr;
  ComPtr<IErrorInfo> error;
  // Without error information the caller sees only scode.
  if (GetErrorInfo(0, error.out()) != S_OK) return;
  (void)error->GetSource(&info->bstrSource);
  (void)error->GetDescription(&info->bstrDescription);
  (void)error->GetHelpFile(&info->bstrHelpFile);
  (void)error->GetHelpContext(&info->dwHelpContext);
}

}  // namespace qmx::typelib
