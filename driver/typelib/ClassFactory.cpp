#include "driver/typelib/ClassFactory.h"

#include "driver/typelib/Module.h"
#include "driver/typelib/VornDriverObject.h"

namespace qmx::typelib {

namespace {

class TVornDriverFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // A static object: a reference keeps the library loaded instead.
  ULONG AddRef() override {
    LockModule();
    return 2;
  }
  ULONG Release() override {
    UnlockModule();
    return 1;
  }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    return CreateVornDriver(pUnkOuter, riid, ppvObject);
  }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock != 0) {
      LockModule();
    } else {
      UnlockModule();
    }
    return S_OK;
  }
};

}  // namespace

IClassFactory* VornDriverFactory() {
  // Made when the library is loaded, before any client can ask for it.
  static TVornDriverFactory factory;
  return &factory;
}

}  // namespace qmx::typelib
