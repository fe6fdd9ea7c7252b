#include "automation/ErrorInfo.h"

#include <atomic>
#include <new>
#include <string>

#include "automation/RuntimeGuard.h"

namespace qmx {

namespace {

BSTR Copy(const std::u16string& s) {
  return SysAllocStringLen(s.data(), static_cast<std::uint32_t>(s.size()));
}

std::u16string FromZ(const OLECHAR* z) {
  return z == nullptr ? std::u16string() : std::u16string(z);
}

// One error object answers as IErrorInfo and ICreateErrorInfo.
class TErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Query(riid, ppv); }
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }

  HRESULT GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* p) override { return Out(p, source_); }
  HRESULT GetDescription(BSTR* p) override { return Out(p, description_); }
  HRESULT GetHelpFile(BSTR* p) override { return Out(p, helpFile_); }
  HRESULT GetHelpContext(DWORD* p) override {
    if (p == nullptr) return E_INVALIDARG;
    *p = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID rguid) override {
    guid_ = rguid;
    return S_OK;
  }
  HRESULT SetSource(OLECHAR* sz) override { return In(source_, sz); }
  HRESULT SetDescription(OLECHAR* sz) override { return In(description_, sz); }
  HRESULT SetHelpFile(OLECHAR* sz) override { return In(helpFile_, sz); }
  HRESULT SetHelpContext(DWORD dw) override {
    helpContext_ = dw;
    return S_OK;
  }

 private:
  ~TErrorObject() = default;

  HRESULT Query(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    Ref();
    return S_OK;
  }
  ULONG Ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Unref() {
    // acq_rel: the last release sees every write of the other holders before
    // the object goes.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  static HRESULT Out(BSTR* p, const std::u16string& s) {
    if (p == nullptr) return E_INVALIDARG;
    *p = Copy(s);
    return *p == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  static HRESULT In(std::u16string& field, const OLECHAR* sz) {
    return RuntimeGuarded([&] {
      field = FromZ(sz);
      return S_OK;
    });
  }

  std::atomic<ULONG> refs_{1};
  GUID guid_{};
  std::u16string source_;
  std::u16string description_;
  std::u16string helpFile_;
  DWORD helpContext_ = 0;
};

// This thread's error object; released when the thread ends.
struct ThreadErrorSlot {
  IErrorInfo* info = nullptr;
  ThreadErrorSlot() = default;
  ThreadErrorSlot(const ThreadErrorSlot&) = delete;
  ThreadErrorSlot& operator=(const ThreadErrorSlot&) = delete;
  ~ThreadErrorSlot() {
    if (info != nullptr) info->Release();
  }
};

thread_local ThreadErrorSlot tErrorSlot;

}  // namespace

}  // namespace qmx

// The runtime's C functions, declared by its C header: defined at global scope,
// so that each definition is that declaration's, exported with C linkage and
// the signature clients compile (one that strayed from it would be a new C++
// function, leaving the C name unexported).
using namespace qmx;

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) noexcept {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  auto* object = new (std::nothrow) TErrorObject();
  *pperrinfo = object;
  return object == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) noexcept {
  if (dwReserved != 0) return E_INVALIDARG;
  if (perrinfo != nullptr) perrinfo->AddRef();
  IErrorInfo* old = tErrorSlot.info;
  tErrorSlot.info = perrinfo;
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) noexcept {
  if (dwReserved != 0 || pperrinfo == nullptr) return E_INVALIDARG;
  *pperrinfo = tErrorSlot.info;
  tErrorSlot.info = nullptr;
  return *pperrinfo == nullptr ? S_FALSE : S_OK;
}
