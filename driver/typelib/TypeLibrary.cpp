/*
 * Serves the driver's type library from memory: each type description is built from the interface
 * table the first time it is asked for and is then kept for the life of the module. Index 0 is the
 * ieStatus enumeration from the status-code table, index 1 the dual interface as its dispatch
 * view, index 2 the coclass, and the table's enumerations follow. The function-table view of the
 * interface is reached through GetRefTypeOfImplType(-1) and GetRefTypeInfo. The library and its
 * descriptions are static objects, so AddRef and Release only lock and unlock the module. The
 * attribute and descriptor pointers they hand out point into their own members, so the Release
 * calls free nothing.
 */
#include "driver/typelib/TypeLibrary.h"

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "automation/Bstr.h"
#include "driver/StatusCodes.h"
#include "driver/typelib/Dispatcher.h"
#include "driver/typelib/InterfaceTable.h"
#include "driver/typelib/Module.h"
#include "driver/typelib/Names.h"
#include "driver/typelib/VornDriverObject.h"

namespace qmx::typelib {

namespace {

// Enumeration members are numbered as type libraries number variables.
constexpr MEMBERID kFirstVarId = 0x40000000;

// References between the type descriptions (GetRefTypeInfo).
enum : HREFTYPE { kRefInterfaceView = 1, kRefDispatchView = 2 };

// Selects which description a TVornTypeInfo builds; Dispatch and Interface describe the same dual
// interface and differ in function kind, return type and whether the retval is a parameter.
enum class View { Enum, Dispatch, Interface, Coclass };

// The first three never move; the enumerations of the table follow them.
enum : UINT {
  kIndexEnum = 0,
  kIndexInterface = 1,
  kIndexCoclass = 2,
  kIndexFirstTableEnum = 3,
  // The three fixed entries plus one per table enumeration; GetTypeInfoCount and every index loop
  // below use this bound.
  kTypeCount = kIndexFirstTableEnum + kEnums.size()
};

// One member of an enumeration, whichever list it comes from.
struct EnumMember {
  std::string_view Name;
  std::int32_t Value = 0;
  std::string_view HelpText;
};

// The resulting BSTR goes out through an interface method, and the caller frees it, as the
// platform's rules for out strings require.
BSTR NewBstr(std::string_view ascii) {
  return BstrFromUtf8(ascii).release();
}

class TVornTypeInfo;

// Holds only the library attributes; the type descriptions live in function-local statics reached
// through Info and InfoAt.
class TVornTypeLib final : public ITypeLib {
 public:
  TVornTypeLib();

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_ITypeLib) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  // A static object: references keep the library loaded instead of the object.
  ULONG AddRef() override {
    LockModule();
    // The constant counts say nothing about how many references are held; only the module count
    // moves.
    return 2;
  }
  ULONG Release() override {
    UnlockModule();
    return 1;
  }

  UINT GetTypeInfoCount() override { return kTypeCount; }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
  HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (ppTLibAttr == nullptr) return E_INVALIDARG;
    *ppTLibAttr = &attr_;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** ppTComp) override {
    // There is no ITypeComp; the out pointer is cleared so the caller never reads an uninitialized
    // value.
    if (ppTComp != nullptr) *ppTComp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override;
  HRESULT IsName(OLECHAR* szNameBuf, ULONG lHashVal, BOOL* pfName) override;
  HRESULT FindName(OLECHAR* szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                   std::uint16_t* pcFound) override;
  void ReleaseTLibAttr(TLIBATTR* /*pTLibAttr*/) override {}

  TVornTypeInfo& Info(View view);

 private:
  TLIBATTR attr_{};
};

// A single type description, whose constructor chooses by View what it holds: enumeration
// constants in vars_, or function descriptions in funcs_ whose parameter arrays live in params_
// and whose type chains live in typeNodes_.
class TVornTypeInfo final : public ITypeInfo2 {
 public:
  // index: the position in the library (for an enumeration, which one).
  TVornTypeInfo(TVornTypeLib& lib, View view, UINT index);

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_ITypeInfo && riid != IID_ITypeInfo2) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ITypeInfo2*>(this);
    AddRef();
    return S_OK;
  }
  // As with the library, these objects are statics, so the counts are fixed and only the module
  // count changes.
  ULONG AddRef() override {
    LockModule();
    return 2;
  }
  ULONG Release() override {
    UnlockModule();
    return 1;
  }

  HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (ppTypeAttr == nullptr) return E_INVALIDARG;
    *ppTypeAttr = &attr_;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** ppTComp) override {
    if (ppTComp != nullptr) *ppTComp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
    if (ppFuncDesc == nullptr) return E_INVALIDARG;
    // index is a position in funcs_, which follows the table's slot order; it is not a DISPID.
    if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ppFuncDesc = &funcs_[index];
    return S_OK;
  }
  HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override {
    if (ppVarDesc == nullptr) return E_INVALIDARG;
    if (index >= vars_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ppVarDesc = &vars_[index];
    return S_OK;
  }
  HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
  HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
    if (pImplTypeFlags == nullptr) return E_INVALIDARG;
    // The coclass has one implemented type, the dual interface, marked as its default.
    if (view_ != View::Coclass || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = IMPLTYPEFLAG_FDEFAULT;
    return S_OK;
  }
  HRESULT GetIDsOfNames(OLECHAR** rgszNames, UINT cNames, MEMBERID* pMemId) override {
    // Enumerations and the coclass have no callable names.
    if (view_ != View::Dispatch && view_ != View::Interface) return DISP_E_UNKNOWNNAME;
    return NamesToDispIds(rgszNames, cNames, pMemId);
  }
  HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (view_ != View::Dispatch && view_ != View::Interface) return TYPE_E_WRONGTYPEKIND;
    if (pvInstance == nullptr) return E_INVALIDARG;
    // The instance is an IVornDriver: its own Invoke knows how to call it.
    return static_cast<IDispatch*>(pvInstance)
        ->Invoke(memid, IID_NULL, kLibraryLcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                 puArgErr);
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                           DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
  HRESULT GetDllEntry(MEMBERID /*memid*/, INVOKEKIND /*invKind*/, BSTR* /*pBstrDllName*/,
                      BSTR* /*pBstrName*/, WORD* /*pwOrdinal*/) override {
    return TYPE_E_WRONGTYPEKIND;  // no module in this library
  }
  HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
  HRESULT AddressOfMember(MEMBERID /*memid*/, INVOKEKIND /*invKind*/, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return TYPE_E_WRONGTYPEKIND;
  }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override {
    if (ppvObj == nullptr) return E_INVALIDARG;
    *ppvObj = nullptr;
    if (view_ != View::Coclass) return TYPE_E_WRONGTYPEKIND;
    // Only the coclass creates objects; the out pointer is cleared first so any failure leaves it
    // null.
    return CreateVornDriver(pUnkOuter, riid, ppvObj);
  }
  HRESULT GetMops(MEMBERID /*memid*/, BSTR* pBstrMops) override {
    if (pBstrMops == nullptr) return E_INVALIDARG;
    *pBstrMops = nullptr;
    // The answer is always a null string with S_OK.
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
    if (ppTLib != nullptr) {
      // The library is handed out with a reference, as for any out interface; the index is this
      // description's position in the library, which is 1 for both interface views.
      lib_.AddRef();
      *ppTLib = &lib_;
    }
    if (pIndex != nullptr) *pIndex = index_;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* /*pTypeAttr*/) override {}
  void ReleaseFuncDesc(FUNCDESC* /*pFuncDesc*/) override {}
  void ReleaseVarDesc(VARDESC* /*pVarDesc*/) override {}

  // ---- ITypeInfo2 ----
  HRESULT GetTypeKind(TYPEKIND* pTypeKind) override {
    if (pTypeKind == nullptr) return E_INVALIDARG;
    *pTypeKind = attr_.typekind;
    return S_OK;
  }
  HRESULT GetTypeFlags(ULONG* pTypeFlags) override {
    if (pTypeFlags == nullptr) return E_INVALIDARG;
    *pTypeFlags = attr_.wTypeFlags;
    return S_OK;
  }
  HRESULT GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex) override;
  HRESULT GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) override;
  // The only custom datum is a function's GUID_RetValIsValue; every other
  // lookup finds nothing, which reads as VT_EMPTY.
  HRESULT GetCustData(REFGUID /*guid*/, VARIANT* pVarVal) override { return NoCustData(pVarVal); }
  HRESULT GetFuncCustData(UINT index, REFGUID guid, VARIANT* pVarVal) override;
  HRESULT GetParamCustData(UINT indexFunc, UINT indexParam, REFGUID /*guid*/,
                           VARIANT* pVarVal) override {
    if (!HasParam(indexFunc, indexParam)) return TYPE_E_ELEMENTNOTFOUND;
    return NoCustData(pVarVal);
  }
  HRESULT GetVarCustData(UINT index, REFGUID /*guid*/, VARIANT* pVarVal) override {
    if (index >= vars_.size()) return TYPE_E_ELEMENTNOTFOUND;
    return NoCustData(pVarVal);
  }
  HRESULT GetImplTypeCustData(UINT index, REFGUID /*guid*/, VARIANT* pVarVal) override {
    if (index >= attr_.cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
    return NoCustData(pVarVal);
  }
  HRESULT GetDocumentation2(MEMBERID memid, LCID /*lcid*/, BSTR* pbstrHelpString,
                            DWORD* pdwHelpStringContext, BSTR* pbstrHelpStringDll) override {
    if (pdwHelpStringContext != nullptr) *pdwHelpStringContext = 0;
    if (pbstrHelpStringDll != nullptr) *pbstrHelpStringDll = nullptr;
    // The help string is the same text GetDocumentation returns; the locale is ignored and no
    // help-string library is named.
    return GetDocumentation(memid, nullptr, pbstrHelpString, nullptr, nullptr);
  }
  HRESULT GetAllCustData(CUSTDATA* pCustData) override { return NoCustData(pCustData); }
  HRESULT GetAllFuncCustData(UINT index, CUSTDATA* pCustData) override;
  HRESULT GetAllParamCustData(UINT indexFunc, UINT indexParam, CUSTDATA* pCustData) override {
    if (!HasParam(indexFunc, indexParam)) return TYPE_E_ELEMENTNOTFOUND;
    return NoCustData(pCustData);
  }
  HRESULT GetAllVarCustData(UINT index, CUSTDATA* pCustData) override {
    if (index >= vars_.size()) return TYPE_E_ELEMENTNOTFOUND;
    return NoCustData(pCustData);
  }
  HRESULT GetAllImplTypeCustData(UINT index, CUSTDATA* pCustData) override {
    if (index >= attr_.cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
    return NoCustData(pCustData);
  }

  std::string_view Name() const { return name_; }
  std::span<const EnumMember> Members() const { return members_; }
  bool HasMember(const OLECHAR* name, MEMBERID& id) const;

 private:
  // Leaves the variant VT_EMPTY, which the caller reads as no datum.
  static HRESULT NoCustData(VARIANT* pVarVal) {
    if (pVarVal == nullptr) return E_INVALIDARG;
    VariantInit(pVarVal);
    return S_OK;
  }
  static HRESULT NoCustData(CUSTDATA* pCustData) {
    if (pCustData == nullptr) return E_INVALIDARG;
    pCustData->cCustData = 0;
    pCustData->prgCustData = nullptr;
    return S_OK;
  }
  bool HasParam(UINT indexFunc, UINT indexParam) const {
    // cParams differs between the interface views: ReadAi counts only Channel in the dispatch view
    // (1), but Channel and RetVal in the function-table view (2).
    return indexFunc < funcs_.size() && indexParam < static_cast<UINT>(funcs_[indexFunc].cParams);
  }
  // Whether function-table entry index carries GUID_RetValIsValue.
  bool RetValIsValue(UINT index) const {
    // funcs_ is built in slot order, so a function index is also an index into kFunctions;
    // enumerations and the coclass have no functions and never carry the datum.
    return index < funcs_.size() && kFunctions[index].RetValIsValue();
  }
  const EnumMember* MemberAt(MEMBERID memid) const;
  TYPEDESC* Describe(VARTYPE type, bool byReference);
  void BuildFunctions();
  void BuildEnum();

  TVornTypeLib& lib_;
  const View view_;
  UINT index_ = 0;
  std::string_view name_;
  std::string_view doc_;  // the type's own help text
  TYPEATTR attr_{};
  std::vector<FUNCDESC> funcs_;
  // One parameter array per function; each FUNCDESC points at its array's data, which is filled
  // before that pointer is taken and never grows afterwards.
  std::vector<std::vector<ELEMDESC>> params_;
  std::deque<TYPEDESC> typeNodes_;  // a deque keeps the nodes where they are
  std::vector<VARDESC> vars_;
  // The constants of an enumeration; each VARDESC's lpvarValue points at one of them, so the
  // vector is reserved before it is filled and never reallocates.
  std::vector<VARIANT> values_;
  std::vector<EnumMember> members_;
};

TVornTypeInfo::TVornTypeInfo(TVornTypeLib& lib, View view, UINT index)
    : lib_(lib), view_(view), index_(index) {
  // Every kind gets locale 0 and no constructor or destructor member; the switch fills in the
  // rest.
  attr_.lcid = 0;
  attr_.memidConstructor = MEMBERID_NIL;
  attr_.memidDestructor = MEMBERID_NIL;
  switch (view) {
    case View::Enum:
      // ieStatus comes from the status-code table; the other enumerations come from the interface
      // table's list, offset past the three fixed entries, so index 3 is kEnums[0].
      if (index == kIndexEnum) {
        name_ = kEnumName;
        attr_.guid = GUID_ieStatus;
        for (const StatusCodeInfo& c : StatusCodeTable()) {
          members_.push_back({c.Name, c.Code, c.HelpText});
        }
      } else {
        const EnumInfo& e = kEnums[index - kIndexFirstTableEnum];
        name_ = e.Name;
        doc_ = e.HelpText;
        attr_.guid = e.Guid;
        for (const EnumMemberInfo& m : e.Members) members_.push_back({m.Name, m.Value, m.HelpText});
      }
      attr_.typekind = TKIND_ENUM;
      // Enumeration values are 4-byte integers, matching the VT_I4 constants that BuildEnum makes.
      attr_.cbSizeInstance = 4;
      attr_.cbAlignment = 4;
      BuildEnum();
      break;
    case View::Dispatch:
    case View::Interface:
      name_ = kInterfaceName;
      attr_.guid = IID_IVornDriver;
      attr_.typekind = view == View::Dispatch ? TKIND_DISPATCH : TKIND_INTERFACE;
      attr_.cbSizeInstance = sizeof(void*);
      attr_.cbAlignment = alignof(void*);
      attr_.cImplTypes = 1;
      attr_.wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
      // The dispatch view's table holds only the 7 inherited functions; the function-table view
      // adds the interface's 119, giving 126 pointers, or 1008 bytes with 8-byte pointers.
      attr_.cbSizeVft = static_cast<WORD>(
          sizeof(void*) *
          (view == View::Dispatch ? kInheritedFunctions : kInheritedFunctions + kFunctionCount));
      BuildFunctions();
      break;
    case View::Coclass:
      name_ = kCoclassName;
      attr_.guid = CLSID_VornDriver;
      attr_.typekind = TKIND_COCLASS;
      attr_.cbSizeInstance = sizeof(void*);
      attr_.cbAlignment = alignof(void*);
      attr_.cImplTypes = 1;
      // Creatable, with no functions of its own; its single implemented type is resolved through
      // GetRefTypeOfImplType and GetRefTypeInfo.
      attr_.wTypeFlags = TYPEFLAG_FCANCREATE;
      break;
  }
}

// VT_PTR to the type for a parameter passed by reference; SAFEARRAY(t) is
// VT_SAFEARRAY of t.
TYPEDESC* TVornTypeInfo::Describe(VARTYPE type, bool byReference) {
  TYPEDESC inner{};
  // SAFEARRAY(R8) passed by reference becomes VT_PTR to VT_SAFEARRAY of VT_R8, three nodes; an I2
  // in parameter is a single node.
  if ((type & VT_ARRAY) != 0) {
    TYPEDESC& element = typeNodes_.emplace_back();
    element.vt = static_cast<VARTYPE>(type & VT_TYPEMASK);
    inner.vt = VT_SAFEARRAY;
    inner.lptdesc = &element;
  } else {
    inner.vt = type;
  }
  // The caller copies the returned node, but the nodes it points to stay in the deque, whose
  // emplace_back never moves existing elements.
  TYPEDESC& base = typeNodes_.emplace_back(inner);
  if (!byReference) return &base;
  TYPEDESC& pointer = typeNodes_.emplace_back();
  pointer.vt = VT_PTR;
  pointer.lptdesc = &base;
  return &pointer;
}

void TVornTypeInfo::BuildFunctions() {
  const bool dispatch = view_ == View::Dispatch;
  // Both reserves match the table's size, so no emplace_back or push_back below reallocates and
  // the pointers taken into params_ stay put.
  params_.reserve(kFunctions.size());
  funcs_.reserve(kFunctions.size());
  for (const FunctionInfo& f : kFunctions) {
    std::vector<ELEMDESC>& list = params_.emplace_back();
    FUNCDESC d{};
    d.memid = f.DispId;
    // Dispatch functions are reached through Invoke; the function-table view describes virtual
    // functions.
    d.funckind = dispatch ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    d.invkind = f.Kind == FuncKind::Method ? INVOKE_FUNC
                : f.Kind == FuncKind::Get  ? INVOKE_PROPERTYGET
                                           : INVOKE_PROPERTYPUT;
    d.callconv = CC_STDCALL;
    // oVft is the function's byte offset in the table: slot 0 with 8-byte pointers is 8 × 7 = 56,
    // just past IUnknown and IDispatch.
    d.oVft = static_cast<std::int16_t>(sizeof(void*) * (kInheritedFunctions + f.Slot));
    d.elemdescFunc.tdesc.vt = VT_HRESULT;
    for (const ParamInfo& p : f.Params()) {
      ELEMDESC e{};
      // Everything except an in parameter is described as a pointer to its type, as in the
      // function-table signature.
      const bool byReference = p.Dir != ParamDir::In;
      WORD flags = PARAMFLAG_FIN;
      if (p.Dir == ParamDir::Out) flags = PARAMFLAG_FOUT;
      if (p.Dir == ParamDir::InOut) flags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
      if (p.Dir == ParamDir::RetVal) flags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
      if (dispatch && p.Dir == ParamDir::RetVal) {
        // Late-bound clients see the retval as the function's value.
        d.elemdescFunc.tdesc = *Describe(p.Type, false);
        continue;
      }
      e.tdesc = *Describe(p.Type, byReference);
      e.paramdesc.wParamFlags = flags;
      list.push_back(e);
    }
    // A dispatch function without a retval returns nothing; in the function-table view every
    // function returns HRESULT.
    if (dispatch && !f.HasRetVal()) d.elemdescFunc.tdesc.vt = VT_VOID;
    d.cParams = static_cast<std::int16_t>(list.size());
    // A function with no parameters, such as ClearICM, gets a null array.
    d.lprgelemdescParam = list.empty() ? nullptr : list.data();
    funcs_.push_back(d);
  }
  attr_.cFuncs = static_cast<WORD>(funcs_.size());
}

void TVornTypeInfo::BuildEnum() {
  values_.reserve(members_.size());
  vars_.reserve(members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i) {
    VARIANT& v = values_.emplace_back();
    // The whole VARIANT is zeroed before its type is set, so no stale bytes sit beside lVal.
    std::memset(&v, 0, sizeof v);
    v.vt = VT_I4;
    v.lVal = members_[i].Value;
    VARDESC d{};
    // Members are numbered from kFirstVarId in list order, so the third member is 0x40000002;
    // MemberAt reverses this numbering.
    d.memid = kFirstVarId + static_cast<MEMBERID>(i);
    d.lpvarValue = &v;
    d.elemdescVar.tdesc.vt = VT_I4;
    d.varkind = VAR_CONST;
    vars_.push_back(d);
  }
  attr_.cVars = static_cast<WORD>(vars_.size());
}

HRESULT TVornTypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
  if (rgBstrNames == nullptr || pcNames == nullptr) return E_INVALIDARG;
  *pcNames = 0;
  if (view_ == View::Enum) {
    const EnumMember* m = MemberAt(memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    // With no room for names the member still counts as found, but nothing is written.
    if (cMaxNames == 0) return S_OK;
    rgBstrNames[0] = NewBstr(m->Name);
    *pcNames = 1;
    return S_OK;
  }
  // The coclass has no members to name.
  if (view_ == View::Coclass) return TYPE_E_ELEMENTNOTFOUND;
  // A property's names are those of its get (the first row with the DISPID);
  // the value of a put is unnamed.
  for (const FunctionInfo& f : kFunctions) {
    if (f.DispId != memid) continue;
    UINT n = 0;
    // Names are written only while they fit, and pcNames reports how many were written, so a small
    // cMaxNames truncates the list without an error. For AiName the dispatch view yields AiName
    // and Channel; the function-table view adds RetVal.
    if (n < cMaxNames) rgBstrNames[n++] = NewBstr(f.Name);
    for (const ParamInfo& p : f.Params()) {
      if (p.Unnamed || (view_ == View::Dispatch && p.Dir == ParamDir::RetVal)) continue;
      if (n < cMaxNames) rgBstrNames[n++] = NewBstr(p.Name);
    }
    *pcNames = n;
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TVornTypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
  if (pRefType == nullptr) return E_INVALIDARG;
  // -1 on the dispatch view of a dual interface: its function-table view.
  if (view_ == View::Dispatch && index == static_cast<UINT>(-1)) {
    *pRefType = kRefInterfaceView;
    return S_OK;
  }
  if (view_ == View::Coclass && index == 0) {
    *pRefType = kRefDispatchView;
    return S_OK;
  }
  // IDispatch itself is described by the system's standard library, which
  // this one does not carry.
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TVornTypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_INVALIDARG;
  *ppTInfo = nullptr;
  TVornTypeInfo* info = nullptr;
  // These two references are the only ones the library hands out; both resolve to statics and are
  // returned with a reference.
  if (hRefType == kRefInterfaceView) info = &lib_.Info(View::Interface);
  if (hRefType == kRefDispatchView) info = &lib_.Info(View::Dispatch);
  if (info == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  info->AddRef();
  *ppTInfo = info;
  return S_OK;
}

HRESULT TVornTypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                        DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
  std::string_view name;
  std::string_view doc;
  // MEMBERID_NIL documents the type itself.
  if (memid == MEMBERID_NIL) {
    name = name_;
    doc = doc_;
  } else if (view_ == View::Enum) {
    const EnumMember* m = MemberAt(memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    name = m->Name;
    doc = m->HelpText;
  } else {
    const FunctionInfo* found = nullptr;
    for (const FunctionInfo& f : kFunctions) {
      if (f.DispId == memid) {
        found = &f;
        break;
      }
    }
    // The coclass has no members. For the interface views the first row with the DISPID supplies
    // the name, so a property's get and put share one.
    if (found == nullptr || view_ == View::Coclass) return TYPE_E_ELEMENTNOTFOUND;
    name = found->Name;  // the interface's functions carry no help strings
  }
  if (pBstrName != nullptr) *pBstrName = NewBstr(name);
  // An empty help text is returned as a null string rather than an empty one.
  if (pBstrDocString != nullptr) *pBstrDocString = doc.empty() ? nullptr : NewBstr(doc);
  if (pdwHelpContext != nullptr) *pdwHelpContext = 0;
  if (pBstrHelpFile != nullptr) *pBstrHelpFile = nullptr;
  return S_OK;
}

const EnumMember* TVornTypeInfo::MemberAt(MEMBERID memid) const {
  // An id below kFirstVarId gives a negative i and no member.
  const MEMBERID i = memid - kFirstVarId;
  if (i < 0 || static_cast<std::size_t>(i) >= members_.size()) return nullptr;
  return &members_[static_cast<std::size_t>(i)];
}

HRESULT TVornTypeInfo::GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex) {
  if (pFuncIndex == nullptr) return E_INVALIDARG;
  for (std::size_t i = 0; i < funcs_.size(); ++i) {
    // A property's get and put share a DISPID, so the invoke kind picks between them: 525 with
    // INVOKE_PROPERTYPUT finds AiRangeIndex's put at index 55.
    if (funcs_[i].memid == memid && funcs_[i].invkind == invKind) {
      *pFuncIndex = static_cast<UINT>(i);
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TVornTypeInfo::GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) {
  if (pVarIndex == nullptr) return E_INVALIDARG;
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    if (vars_[i].memid == memid) {
      *pVarIndex = static_cast<UINT>(i);
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TVornTypeInfo::GetFuncCustData(UINT index, REFGUID guid, VARIANT* pVarVal) {
  if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
  // The variant is cleared to VT_EMPTY first, so a function without the datum, or any other GUID,
  // reads as no datum.
  if (NoCustData(pVarVal) != S_OK) return E_INVALIDARG;
  // ReadAi's R8 retval is a value, as is every property's retval, while InitDriver's BOOL retval
  // reports success and gets nothing here.
  if (guid == GUID_RetValIsValue && RetValIsValue(index)) {
    pVarVal->vt = VT_I4;
    pVarVal->lVal = 1;
  }
  return S_OK;
}

HRESULT TVornTypeInfo::GetAllFuncCustData(UINT index, CUSTDATA* pCustData) {
  if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
  if (NoCustData(pCustData) != S_OK) return E_INVALIDARG;
  if (!RetValIsValue(index)) return S_OK;
  // The single item is allocated with CoTaskMemAlloc and belongs to the caller from here on.
  auto* item = static_cast<CUSTDATAITEM*>(CoTaskMemAlloc(sizeof(CUSTDATAITEM)));
  if (item == nullptr) return E_OUTOFMEMORY;
  item->guid = GUID_RetValIsValue;
  VariantInit(&item->varValue);
  item->varValue.vt = VT_I4;
  item->varValue.lVal = 1;
  pCustData->cCustData = 1;
  pCustData->prgCustData = item;
  return S_OK;
}

bool TVornTypeInfo::HasMember(const OLECHAR* name, MEMBERID& id) const {
  if (view_ == View::Enum) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (SameName(name, members_[i].Name)) {
        id = kFirstVarId + static_cast<MEMBERID>(i);
        return true;
      }
    }
    return false;
  }
  // The function-table view and the coclass match no member names here.
  if (view_ != View::Dispatch) return false;
  for (const FunctionInfo& f : kFunctions) {
    // The first row with the name wins; a property's get comes before its put, and both carry the
    // same DISPID.
    if (SameName(name, f.Name)) {
      id = f.DispId;
      return true;
    }
  }
  return false;
}

TVornTypeLib::TVornTypeLib() {
  attr_.guid = LIBID_VornQMX4800;
  attr_.lcid = kLibraryLcid;
  // The library describes itself as 64-bit, matching the win64 key that registration writes.
  attr_.syskind = SYS_WIN64;
  attr_.wMajorVerNum = kLibraryMajor;
  attr_.wMinorVerNum = kLibraryMinor;
  attr_.wLibFlags = 0;
}

TVornTypeInfo& TVornTypeLib::Info(View view) {
  // Built once, on first use, for the life of the library.
  static TVornTypeInfo enumInfo(*this, View::Enum, kIndexEnum);
  // These function-local statics are built once, with C++'s thread-safe initialization, on the
  // first call for any view. They keep fixed addresses, so the pointers handed out stay valid.
  static TVornTypeInfo dispatchInfo(*this, View::Dispatch, kIndexInterface);
  static TVornTypeInfo interfaceInfo(*this, View::Interface, kIndexInterface);
  static TVornTypeInfo coclassInfo(*this, View::Coclass, kIndexCoclass);
  switch (view) {
    case View::Enum:
      return enumInfo;
    case View::Dispatch:
      return dispatchInfo;
    case View::Interface:
      return interfaceInfo;
    case View::Coclass:
      break;
  }
  return coclassInfo;
}

// The enumerations of the table, after the first three.
TVornTypeInfo& TableEnumInfo(TVornTypeLib& lib, std::size_t i) {
  // A deque is used because TVornTypeInfo holds a reference and a const member, which rule out the
  // moves a vector needs when it grows; the lambda runs once, with the library of the first call.
  static std::deque<TVornTypeInfo> infos = [&] {
    std::deque<TVornTypeInfo> built;
    for (std::size_t k = 0; k < kEnums.size(); ++k) {
      built.emplace_back(lib, View::Enum, static_cast<UINT>(kIndexFirstTableEnum + k));
    }
    return built;
  }();
  return infos[i];
}

TVornTypeInfo* InfoAt(TVornTypeLib& lib, UINT index) {
  // Table enumerations are matched first, by range, so index 3 maps to TableEnumInfo 0; among the
  // fixed three, index 1 gives the dispatch view.
  if (index >= kIndexFirstTableEnum && index < kTypeCount) {
    return &TableEnumInfo(lib, index - kIndexFirstTableEnum);
  }
  switch (index) {
    case kIndexEnum:
      return &lib.Info(View::Enum);
    case kIndexInterface:
      return &lib.Info(View::Dispatch);
    case kIndexCoclass:
      return &lib.Info(View::Coclass);
    default:
      return nullptr;
  }
}

HRESULT TVornTypeLib::GetTypeInfo(UINT index, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_INVALIDARG;
  *ppTInfo = nullptr;
  TVornTypeInfo* info = InfoAt(*this, index);
  if (info == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  info->AddRef();
  *ppTInfo = info;
  return S_OK;
}

HRESULT TVornTypeLib::GetTypeInfoType(UINT index, TYPEKIND* pTKind) {
  if (pTKind == nullptr) return E_INVALIDARG;
  TVornTypeInfo* info = InfoAt(*this, index);
  if (info == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  // GetTypeAttr cannot fail when given a non-null out pointer, so attr is always set before it is
  // read.
  TYPEATTR* attr = nullptr;
  (void)info->GetTypeAttr(&attr);
  *pTKind = attr->typekind;
  return S_OK;
}

HRESULT TVornTypeLib::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) {
  if (ppTinfo == nullptr) return E_INVALIDARG;
  *ppTinfo = nullptr;
  // Every index below kTypeCount is valid, so InfoAt never returns null here. IID_IVornDriver
  // matches the dispatch view at index 1, so the function-table view is reached only through
  // GetRefTypeInfo.
  for (UINT i = 0; i < kTypeCount; ++i) {
    TVornTypeInfo* info = InfoAt(*this, i);
    TYPEATTR* attr = nullptr;
    (void)info->GetTypeAttr(&attr);
    if (attr->guid == guid) {
      info->AddRef();
      *ppTinfo = info;
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TVornTypeLib::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
  // -1 asks for the library itself; any other negative index is out of range.
  if (index == -1) {
    if (pBstrName != nullptr) *pBstrName = NewBstr(kLibraryName);
    if (pBstrDocString != nullptr) *pBstrDocString = NewBstr(kLibraryHelp);
    if (pdwHelpContext != nullptr) *pdwHelpContext = 0;
    if (pBstrHelpFile != nullptr) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  TVornTypeInfo* info = index < 0 ? nullptr : InfoAt(*this, static_cast<UINT>(index));
  if (info == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  return info->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString, pdwHelpContext,
                                pBstrHelpFile);
}

HRESULT TVornTypeLib::IsName(OLECHAR* szNameBuf, ULONG /*lHashVal*/, BOOL* pfName) {
  if (szNameBuf == nullptr || pfName == nullptr) return E_INVALIDARG;
  *pfName = 0;
  // Every name the library holds; on a match the caller's buffer takes the
  // library's spelling (same length, so it fits).
  const auto match = [&](std::string_view name) {
    if (!SameName(szNameBuf, name)) return false;
    // SameName matches only names of equal length, so overwriting name.size() characters stays
    // inside the caller's string.
    for (std::size_t i = 0; i < name.size(); ++i) szNameBuf[i] = static_cast<OLECHAR>(name[i]);
    *pfName = 1;
    return true;
  };
  // Type names and enumeration members are checked first, then functions and named parameters; a
  // miss still returns S_OK, with *pfName left 0.
  for (UINT i = 0; i < kTypeCount; ++i) {
    const TVornTypeInfo* info = InfoAt(*this, i);
    if (match(info->Name())) return S_OK;
    for (const EnumMember& m : info->Members()) {
      if (match(m.Name)) return S_OK;
    }
  }
  for (const FunctionInfo& f : kFunctions) {
    if (match(f.Name)) return S_OK;
    for (const ParamInfo& p : f.Params()) {
      if (!p.Unnamed && match(p.Name)) return S_OK;
    }
  }
  return S_OK;
}

HRESULT TVornTypeLib::FindName(OLECHAR* szNameBuf, ULONG /*lHashVal*/, ITypeInfo** ppTInfo,
                               MEMBERID* rgMemId, std::uint16_t* pcFound) {
  if (szNameBuf == nullptr || ppTInfo == nullptr || rgMemId == nullptr || pcFound == nullptr) {
    return E_INVALIDARG;
  }
  std::uint16_t found = 0;
  // *pcFound comes in as the capacity of both arrays and goes out as the count; each type
  // description is reported at most once.
  for (UINT i = 0; i < kTypeCount && found < *pcFound; ++i) {
    TVornTypeInfo* info = InfoAt(*this, i);
    MEMBERID id = MEMBERID_NIL;
    // A match on the type's own name reports MEMBERID_NIL; a member match reports its id, either
    // an enumeration constant's or a function's DISPID.
    if (SameName(szNameBuf, info->Name()) || info->HasMember(szNameBuf, id)) {
      // Each reported description carries a reference for the caller to release.
      info->AddRef();
      ppTInfo[found] = info;
      rgMemId[found] = id;
      ++found;
    }
  }
  *pcFound = found;
  return S_OK;
}

TVornTypeLib& Library() {
  static TVornTypeLib lib;
  return lib;
}

}  // namespace

ITypeLib* VornTypeLibrary() {
  // No reference is added here; the pointer stays valid while the module is loaded.
  return &Library();
}

ITypeInfo* IVornDriverDispatchInfo() {
  // The same static dispatch view of IVornDriver that GetTypeInfo(1) returns.
  return &Library().Info(View::Dispatch);
}

}  // namespace qmx::typelib
