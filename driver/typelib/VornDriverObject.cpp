#include "driver/typelib/VornDriverObject.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <thread>
#include <tuple>
#include <utility>

#include "automation/ErrorInfo.h"
#include "automation/TypeInfo.h"
#include "driver/VornDriver.h"
#include "driver/typelib/DispatchArgs.h"
#include "driver/typelib/Dispatcher.h"
#include "driver/typelib/Guard.h"
#include "driver/typelib/InterfaceTable.h"
#include "driver/typelib/Module.h"
#include "driver/typelib/TypeLibrary.h"

namespace qmx::typelib {

namespace {

// An entry of a function table: every entry is a function pointer of its own
// type, stored as this one and called through its real type.
using AnyFn = void (*)();

// What an interface pointer points at: the function table pointer, first.
struct ComFace {
  const AnyFn* lpVtbl;
};

class TVornDriverObject;

// ISupportErrorInfo, beside IVornDriver in the same object.
class TSupportErrorInfo final : public ISupportErrorInfo {
 public:
  explicit TSupportErrorInfo(TVornDriverObject& owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IVornDriver ? S_OK : S_FALSE;
  }

 private:
  TVornDriverObject& owner_;
};

class TVornDriverObject final : public ComFace {
 public:
  TVornDriverObject();
  TVornDriverObject(const TVornDriverObject&) = delete;
  TVornDriverObject& operator=(const TVornDriverObject&) = delete;

  static TVornDriverObject* From(ComFace* face) { return static_cast<TVornDriverObject*>(face); }

  HRESULT QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IVornDriver) {
      *ppv = static_cast<ComFace*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
      *ppv = static_cast<ISupportErrorInfo*>(&supportErrorInfo_);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() {
    // acq_rel: the last release sees every use by the other holders before
    // the object (and its connection) goes.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }
  TVornDriver& Driver() { return driver_; }

 private:
  ~TVornDriverObject() { UnlockModule(); }

  std::atomic<ULONG> refs_{1};
  const std::thread::id owner_ = std::this_thread::get_id();
  TSupportErrorInfo supportErrorInfo_{*this};
  TVornDriver driver_;
};

HRESULT TSupportErrorInfo::QueryInterface(REFIID riid, void** ppv) {
  return owner_.QueryInterface(riid, ppv);
}
ULONG TSupportErrorInfo::AddRef() {
  return owner_.AddRef();
}
ULONG TSupportErrorInfo::Release() {
  return owner_.Release();
}

// ---- IUnknown and IDispatch entries -------------------------------------------

HRESULT QueryInterfaceEntry(ComFace* self, REFIID riid, void** ppv) {
  return TVornDriverObject::From(self)->QueryInterface(riid, ppv);
}

ULONG AddRefEntry(ComFace* self) {
  return TVornDriverObject::From(self)->AddRef();
}

ULONG ReleaseEntry(ComFace* self) {
  return TVornDriverObject::From(self)->Release();
}

HRESULT GetTypeInfoCountEntry(ComFace* /*self*/, UINT* pctinfo) {
  if (pctinfo == nullptr) return E_INVALIDARG;
  *pctinfo = 1;
  return S_OK;
}

HRESULT GetTypeInfoEntry(ComFace* /*self*/, UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_INVALIDARG;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  ITypeInfo* info = IVornDriverDispatchInfo();
  info->AddRef();
  *ppTInfo = info;
  return S_OK;
}

HRESULT GetIDsOfNamesEntry(ComFace* /*self*/, REFIID riid, OLECHAR** rgszNames, UINT cNames,
                           LCID /*lcid*/, DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return NamesToDispIds(rgszNames, cNames, rgDispId);
}

HRESULT InvokeEntry(ComFace* self, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                    DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                    UINT* puArgErr);

// ---- The 119 functions ----------------------------------------------------------

constexpr std::size_t kVtableSize = kInheritedFunctions + kFunctionCount;
extern const std::array<AnyFn, kVtableSize> kVtable;

template <std::size_t S, typename Seq = std::make_index_sequence<kFunctions[S].ParamCount>>
struct SlotOf;

template <std::size_t S, std::size_t... I>
struct SlotOf<S, std::index_sequence<I...>> {
  // The entry's type, and the TVornDriver operation it calls: both spelled
  // from the interface table, so an operation whose signature differs from
  // its row does not compile.
  using Entry = HRESULT (*)(ComFace*, ParamType<S, I>...);
  using Operation = HRESULT (TVornDriver::*)(ParamType<S, I>...);

  template <Operation Op>
  static HRESULT Call(ComFace* self, ParamType<S, I>... args) {
    TVornDriverObject* o = TVornDriverObject::From(self);
    if (!o->OnOwnerThread()) return RPC_E_WRONG_THREAD;
    return Guarded([&] { return (o->Driver().*Op)(args...); });
  }

  // Invoke's part for this slot: converts the arguments, calls the slot's own
  // entry and hands the outputs back. called tells a failing call (its
  // HRESULT) from an argument that did not convert (*argErr says which).
  static HRESULT Invoke(ComFace* self, DISPPARAMS& params, const ArgIndex& index, VARIANT* result,
                        UINT* argErr, bool& called) {
    constexpr const FunctionInfo& f = kFunctions[S];
    std::tuple<DispatchArg<f.Param[I].Type, f.Param[I].Dir>...> args;
    HRESULT hr = S_OK;
    const auto load = [&](auto& arg, std::size_t i) {
      if (FAILED(hr)) return;
      if (f.Param[i].Dir == ParamDir::RetVal) {
        if constexpr (requires { arg.Load(result); }) hr = arg.Load(result);
      } else {
        if constexpr (requires(VARIANT & v) { arg.Load(v); }) {
          hr = arg.Load(params.rgvarg[index[i]]);
          if (FAILED(hr) && argErr != nullptr) *argErr = index[i];
        }
      }
    };
    (load(std::get<I>(args), I), ...);
    (void)load;  // functions without parameters
    if (FAILED(hr)) return hr;
    called = true;
    const auto entry = reinterpret_cast<Entry>(kVtable[kInheritedFunctions + S]);
    hr = entry(self, std::get<I>(args).Pass()...);
    if (SUCCEEDED(hr)) (std::get<I>(args).Store(), ...);
    return hr;
  }
};

#define QMX_OPERATION_Method(name) name
#define QMX_OPERATION_Get(name) get_##name
#define QMX_OPERATION_Put(name) put_##name
#define QMX_ENTRY(slot, dispid, kind, name, params) \
  reinterpret_cast<AnyFn>(&SlotOf<slot>::template Call<&TVornDriver::QMX_OPERATION_##kind(name)>),

const std::array<AnyFn, kVtableSize> kVtable{
    {reinterpret_cast<AnyFn>(&QueryInterfaceEntry), reinterpret_cast<AnyFn>(&AddRefEntry),
     reinterpret_cast<AnyFn>(&ReleaseEntry), reinterpret_cast<AnyFn>(&GetTypeInfoCountEntry),
     reinterpret_cast<AnyFn>(&GetTypeInfoEntry), reinterpret_cast<AnyFn>(&GetIDsOfNamesEntry),
     reinterpret_cast<AnyFn>(&InvokeEntry), QMX_IVORNDRIVER_FUNCTIONS(QMX_ENTRY)}};

#undef QMX_ENTRY
#undef QMX_OPERATION_Put
#undef QMX_OPERATION_Get
#undef QMX_OPERATION_Method

using SlotInvoke = HRESULT (*)(ComFace*, DISPPARAMS&, const ArgIndex&, VARIANT*, UINT*, bool&);

template <std::size_t... S>
constexpr std::array<SlotInvoke, kFunctionCount> MakeSlotInvokes(std::index_sequence<S...>) {
  return {{&SlotOf<S>::Invoke...}};
}

constexpr std::array<SlotInvoke, kFunctionCount> kSlotInvokes =
    MakeSlotInvokes(std::make_index_sequence<kFunctionCount>{});

HRESULT InvokeEntry(ComFace* self, DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags,
                    DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                    UINT* puArgErr) {
  if (!TVornDriverObject::From(self)->OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (pDispParams == nullptr || (pDispParams->cArgs > 0 && pDispParams->rgvarg == nullptr) ||
      pDispParams->cNamedArgs > pDispParams->cArgs ||
      (pDispParams->cNamedArgs > 0 && pDispParams->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  const FunctionInfo* f = FindMember(dispIdMember, wFlags);
  if (f == nullptr) return DISP_E_MEMBERNOTFOUND;
  ArgIndex index{};
  HRESULT hr = MapArguments(*f, *pDispParams, index, puArgErr);
  if (FAILED(hr)) return hr;
  bool called = false;
  hr = kSlotInvokes[f->Slot](self, *pDispParams, index,
                             f->Kind == FuncKind::Put ? nullptr : pVarResult, puArgErr, called);
  if (SUCCEEDED(hr) || !called) return hr;
  // The operation failed: its error information becomes the exception.
  FillExcepInfo(pExcepInfo, hr);
  return DISP_E_EXCEPTION;
}

TVornDriverObject::TVornDriverObject() : ComFace{kVtable.data()} {
  LockModule();
}

}  // namespace

HRESULT CreateVornDriver(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  TVornDriverObject* object = nullptr;
  // Constructing the object runs Initialize, which can throw like any
  // operation (a parameter registration of its handler): that passes the
  // interface's one guard, so the creator gets E_UNEXPECTED with the message
  // as error information. Lack of memory alone keeps the result a class
  // factory documents for it.
  const HRESULT made = Guarded([&]() -> HRESULT {
    try {
      object = new TVornDriverObject();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  });
  if (FAILED(made)) return made;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace qmx::typelib
