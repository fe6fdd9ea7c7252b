#pragma once
// What the binding tests share: a class registry of the test's own with the
// built server registered in it, objects created the way a client creates
// them (ProgID, CoCreateInstance), owned variants, and calls through a
// function-table slot or by name through IDispatch.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "automation/Creation.h"
#include "automation/Dispatch.h"
#include "automation/ErrorInfo.h"
#include "automation/TypeInfo.h"
#include "automation/Variant.h"
#include "driver/typelib/InterfaceTable.h"
#include "platform/Unicode.h"
#include "tests/automation/TempRegistry.h"

namespace qmx::bindingtest {

using typelib::FuncKind;
using typelib::FunctionInfo;
using typelib::kFunctions;
using typelib::ParamDir;
using typelib::ParamInfo;

// The server library as built (a compile definition of the test).
inline const char* ServerPath() {
  return QMX_SERVER_PATH;
}

// The server's own entry points, reached as a registration tool reaches them.
class ServerLibrary {
 public:
  ServerLibrary() : handle_(::dlopen(ServerPath(), RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(handle_, nullptr) << ::dlerror();
  }
  ServerLibrary(const ServerLibrary&) = delete;
  ServerLibrary& operator=(const ServerLibrary&) = delete;
  ~ServerLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  template <typename Fn>
  Fn Entry(const char* name) const {
    return handle_ == nullptr ? nullptr : reinterpret_cast<Fn>(::dlsym(handle_, name));
  }
  HRESULT Install(bool install, const char16_t* cmd) const {
    const auto fn = Entry<HRESULT (*)(BOOL, const OLECHAR*)>("DllInstall");
    return fn == nullptr ? E_FAIL : fn(install ? 1 : 0, cmd);
  }
  HRESULT Register() const {
    const auto fn = Entry<HRESULT (*)()>("DllRegisterServer");
    return fn == nullptr ? E_FAIL : fn();
  }
  HRESULT Unregister() const {
    const auto fn = Entry<HRESULT (*)()>("DllUnregisterServer");
    return fn == nullptr ? E_FAIL : fn();
  }
  HRESULT CanUnloadNow() const {
    const auto fn = Entry<HRESULT (*)()>("DllCanUnloadNow");
    return fn == nullptr ? E_FAIL : fn();
  }
  HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** ppv) const {
    const auto fn = Entry<HRESULT (*)(const CLSID&, const IID&, void**)>("DllGetClassObject");
    return fn == nullptr ? E_FAIL : fn(clsid, iid, ppv);
  }

 private:
  void* handle_;
};

// A registry of the test's own with the server registered for its user.
class RegisteredServer {
 public:
  RegisteredServer() { EXPECT_EQ(server_.Install(true, u"user"), S_OK); }
  const test::TempRegistry& Registry() const { return registry_; }
  const ServerLibrary& Server() const { return server_; }

 private:
  test::TempRegistry registry_;
  ServerLibrary server_;
};

// A new VornDriver, created by ProgID through the runtime.
inline ComPtr<IDispatch> CreateDriver() {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"VornQMX4800.VornDriver", &clsid), S_OK);
  ComPtr<IDispatch> d;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, typelib::IID_IVornDriver,
                             d.out_void()),
            S_OK);
  return d;
}

// The function-table view of a dual interface behind its dispatch view
// (GetRefTypeOfImplType(-1)); empty when there is none.
inline ComPtr<ITypeInfo> FunctionTableView(ITypeInfo* dispatchView) {
  HREFTYPE href = 0;
  ComPtr<ITypeInfo> view;
  EXPECT_EQ(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), S_OK);
  EXPECT_EQ(dispatchView->GetRefTypeInfo(href, view.out()), S_OK);
  return view;
}

// A variant that clears itself.
class Var {
 public:
  Var() { VariantInit(&v_); }
  explicit Var(const VARIANT& take) : v_(take) {}
  Var(const Var& o) {
    VariantInit(&v_);
    EXPECT_EQ(VariantCopy(&v_, &o.v_), S_OK);
  }
  Var& operator=(const Var& o) {
    if (this != &o) {
      EXPECT_EQ(VariantCopy(&v_, &o.v_), S_OK);
    }
    return *this;
  }
  ~Var() { (void)VariantClear(&v_); }
  VARIANT& get() { return v_; }
  const VARIANT& get() const { return v_; }
  VARIANT* operator&() { return &v_; }

 private:
  VARIANT v_;
};

inline Var I2(std::int16_t v) {
  return Var(MakeVariantI2(v));
}
inline Var I4(std::int32_t v) {
  return Var(MakeVariantI4(v));
}
inline Var R8(double v) {
  return Var(MakeVariantR8(v));
}
inline Var Text(const char* utf8) {
  return Var(MakeVariantBstr(BstrFromUtf8(utf8).release()));
}
inline Var Bool(bool b) {
  return Var(MakeVariantBool(b));
}
inline Var Of(VARTYPE vt, std::int64_t value) {
  VARIANT v = MakeVariantI4(0);
  v.vt = vt;
  v.llVal = 0;
  switch (vt) {
    case VT_I2:
    case VT_BOOL:
      v.iVal = static_cast<std::int16_t>(value);
      break;
    case VT_UI2:
      v.uiVal = static_cast<std::uint16_t>(value);
      break;
    case VT_I4:
      v.lVal = static_cast<std::int32_t>(value);
      break;
    case VT_UI4:
      v.ulVal = static_cast<std::uint32_t>(value);
      break;
    case VT_I8:
      v.llVal = value;
      break;
    case VT_R8:
      v.dblVal = static_cast<double>(value);
      break;
    default:
      ADD_FAILURE() << "no scalar of type " << vt;
  }
  return Var(v);
}

// A client's array of vt with n elements, the element at index i set to
// fill(i).
template <typename T, typename Fill>
SAFEARRAY* MakeArray(VARTYPE vt, std::uint32_t n, Fill fill) {
  SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, n);
  auto* data = static_cast<T*>(psa->pvData);
  for (std::uint32_t i = 0; i < n; ++i) data[i] = static_cast<T>(fill(i));
  return psa;
}

inline std::string Describe(const VARIANT& v) {
  std::string s = "vt=" + std::to_string(v.vt) + " ";
  if ((v.vt & VT_ARRAY) != 0) {
    s += "array[" + std::to_string(SafeArrayExtent(v.parray, 1)) + "]";
  } else if (v.vt == VT_BSTR) {
    s += "\"" + BstrToUtf8(v.bstrVal) + "\"";
  } else if (v.vt == VT_R8) {
    s += std::to_string(v.dblVal);
  } else {
    s += std::to_string(v.llVal);
  }
  return s;
}

// Same type and value; arrays element by element (bytes).
inline bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if ((a.vt & VT_ARRAY) != 0) {
    if (a.parray == nullptr || b.parray == nullptr) return a.parray == b.parray;
    const std::uint32_t n = SafeArrayExtent(a.parray, 1);
    return n == SafeArrayExtent(b.parray, 1) && a.parray->cbElements == b.parray->cbElements &&
           std::memcmp(a.parray->pvData, b.parray->pvData, n * a.parray->cbElements) == 0;
  }
  switch (a.vt) {
    case VT_EMPTY:
      return true;
    case VT_BSTR:
      return BstrView(a.bstrVal) == BstrView(b.bstrVal);
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return a.uiVal == b.uiVal;
    case VT_I4:
    case VT_UI4:
      return a.ulVal == b.ulVal;
    default:
      return a.ullVal == b.ullVal;  // I8, R8: the same bits
  }
}

// The argument values of one call, one per parameter of the row (the
// retval's and the outs' values are what their storage holds before the call).
struct Plan {
  std::vector<Var> Args;
};

// What a call gave: its result and, per parameter, what the parameter holds
// afterwards (VT_EMPTY for ins).
struct Outcome {
  HRESULT Hr = S_OK;
  std::vector<Var> Outputs;
};

// ---- Calls through a function-table slot ----------------------------------------

template <typename T>
struct SlotArg;

template <typename T>
requires(std::is_arithmetic_v<T>) struct SlotArg<T> {
  T value;
  explicit SlotArg(Var& plan) {
    VARIANT& v = plan.get();
    std::memcpy(&value, &v.llVal, sizeof value);
  }
  T Pass() { return value; }
  Var Output(VARTYPE) { return Var(); }
};

template <>
struct SlotArg<BSTR> {
  BSTR value;
  explicit SlotArg(Var& plan) : value(plan.get().bstrVal) {}
  BSTR Pass() { return value; }
  Var Output(VARTYPE) { return Var(); }
};

template <typename T>
requires(std::is_arithmetic_v<T>) struct SlotArg<T*> {
  T value;
  explicit SlotArg(Var& plan) {
    VARIANT& v = plan.get();
    std::memcpy(&value, &v.llVal, sizeof value);
  }
  T* Pass() { return &value; }
  Var Output(VARTYPE vt) {
    VARIANT v = MakeVariantI4(0);
    v.llVal = 0;
    v.vt = vt;
    std::memcpy(&v.llVal, &value, sizeof value);
    return Var(v);
  }
};

template <>
struct SlotArg<BSTR*> {
  BSTR value = nullptr;
  explicit SlotArg(Var& plan) {
    const BSTR b = plan.get().bstrVal;
    if (b != nullptr) value = BstrFromUtf16(BstrView(b)).release();
  }
  ~SlotArg() { SysFreeString(value); }
  SlotArg(const SlotArg&) = delete;
  SlotArg& operator=(const SlotArg&) = delete;
  BSTR* Pass() { return &value; }
  Var Output(VARTYPE) {
    const BSTR out = value;
    value = nullptr;
    return Var(MakeVariantBstr(out));
  }
};

template <>
struct SlotArg<SAFEARRAY**> {
  SAFEARRAY* value = nullptr;
  explicit SlotArg(Var& plan) { EXPECT_EQ(SafeArrayCopy(plan.get().parray, &value), S_OK); }
  ~SlotArg() { (void)SafeArrayDestroy(value); }
  SlotArg(const SlotArg&) = delete;
  SlotArg& operator=(const SlotArg&) = delete;
  SAFEARRAY** Pass() { return &value; }
  Var Output(VARTYPE vt) {
    VARTYPE element = VT_EMPTY;
    (void)SafeArrayGetVartype(value, &element);
    SAFEARRAY* out = value;
    value = nullptr;
    (void)vt;
    return Var(MakeVariantArray(element, out));
  }
};

template <std::size_t S, std::size_t... I>
Outcome CallSlotImpl(IDispatch* object, Plan& plan, std::index_sequence<I...>) {
  using Fn = HRESULT (*)(IDispatch*, typelib::ParamType<S, I>...);
  const auto* table = *reinterpret_cast<void* const* const*>(object);
  const auto fn = reinterpret_cast<Fn>(table[typelib::kInheritedFunctions + S]);
  [[maybe_unused]] std::tuple<SlotArg<typelib::ParamType<S, I>>...> args(plan.Args[I]...);
  Outcome o;
  o.Hr = fn(object, std::get<I>(args).Pass()...);
  (o.Outputs.push_back(std::get<I>(args).Output(kFunctions[S].Param[I].Type)), ...);
  return o;
}

template <std::size_t S>
Outcome CallSlot(IDispatch* object, Plan& plan) {
  return CallSlotImpl<S>(object, plan, std::make_index_sequence<kFunctions[S].ParamCount>{});
}

using SlotCaller = Outcome (*)(IDispatch*, Plan&);

template <std::size_t... S>
constexpr std::array<SlotCaller, typelib::kFunctionCount> MakeSlotCallers(
    std::index_sequence<S...>) {
  return {{&CallSlot<S>...}};
}

inline constexpr std::array<SlotCaller, typelib::kFunctionCount> kSlotCallers =
    MakeSlotCallers(std::make_index_sequence<typelib::kFunctionCount>{});

// ---- Calls by name through IDispatch --------------------------------------------

inline DISPID IdOfName(IDispatch* object, std::string_view name) {
  std::u16string n = Utf8ToUtf16(name);
  OLECHAR* names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK) << name;
  return id;
}

inline WORD FlagsOf(const FunctionInfo& f) {
  switch (f.Kind) {
    case FuncKind::Get:
      return DISPATCH_PROPERTYGET;
    case FuncKind::Put:
      return DISPATCH_PROPERTYPUT;
    case FuncKind::Method:
      break;
  }
  return DISPATCH_METHOD;
}

// Looks the function up by name, then invokes it: ins by value, outs and
// in/outs by reference to storage of their own type, arrays by value (the
// client's array, filled in place), a put's value as the named argument
// DISPID_PROPERTYPUT. A failed call's HRESULT is the exception's scode.
inline Outcome CallByName(IDispatch* object, const FunctionInfo& f, Plan& plan) {
  const std::size_t n = f.ArgCount();
  std::vector<Var> storage(plan.Args.begin(), plan.Args.end());
  std::vector<VARIANT> args(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ParamInfo& p = f.Param[i];
    VARIANT& a = args[n - 1 - i];
    VARIANT& s = storage[i].get();
    if (p.Dir == ParamDir::In || (p.Type & VT_ARRAY) != 0) {
      a = s;  // borrowed: the storage keeps ownership
    } else {
      a = MakeVariantByRef(p.Type, p.Type == VT_BSTR ? static_cast<void*>(&s.bstrVal)
                                                     : static_cast<void*>(&s.llVal));
    }
  }
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(n), 0};
  if (f.Kind == FuncKind::Put) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  Var result;
  if (f.HasRetVal() && f.Param[n].Type != VT_BSTR) result = plan.Args[n];
  EXCEPINFO info{};
  UINT argErr = 0;
  Outcome o;
  o.Hr = object->Invoke(IdOfName(object, f.Name), IID_NULL, 0x409, FlagsOf(f), &params, &result,
                        &info, &argErr);
  if (o.Hr == DISP_E_EXCEPTION) o.Hr = info.scode;
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  for (std::size_t i = 0; i < f.ParamCount; ++i) {
    const ParamInfo& p = f.Param[i];
    if (p.Dir == ParamDir::In) {
      o.Outputs.emplace_back();
    } else if (p.Dir == ParamDir::RetVal) {
      // A string retval the call did not set reads as a null string, as
      // through the slot.
      if (result.get().vt == VT_EMPTY) result.get().vt = p.Type;
      o.Outputs.push_back(result);
    } else {
      o.Outputs.push_back(storage[i]);
    }
  }
  return o;
}

}  // namespace qmx::bindingtest
