#pragma once
// The root of every automation interface and the class object that makes
// instances, laid out as the documented 64-bit binary contract: an interface
// pointer points at a pointer to a table of functions, each taking the
// interface pointer first. A C++ class whose only virtual functions are pure
// and declared in the documented order, with no virtual destructor, has
// exactly that layout in the ABI of this platform, so our objects can be
// called from C and ctypes, and we can call theirs.
//
// Destructors are protected and non-virtual: an interface is released, never
// deleted through.

#include <cstdint>

#include "automation/Guid.h"
#include "automation/Hresult.h"

namespace qmx {

using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;  // the 32-bit boolean of the platform's C functions
using LCID = std::uint32_t;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown = GuidLiteral("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = GuidLiteral("{00000001-0000-0000-C000-000000000046}");

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Holds one reference for our own code and releases it on destruction.
template <typename I>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(I* owned) noexcept : p_(owned) {}
  ComPtr(const ComPtr& o) noexcept : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) noexcept {
    if (o.p_ != nullptr) o.p_->AddRef();
    reset(o.p_);
    return *this;
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~ComPtr() { reset(); }

  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  I* release() noexcept {
    I* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(I* owned = nullptr) noexcept {
    I* old = p_;
    p_ = owned;
    if (old != nullptr) old->Release();
  }
  // For a function that hands out a new reference through an I** or void**.
  I** out() noexcept {
    reset();
    return &p_;
  }
  void** out_void() noexcept {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

 private:
  I* p_ = nullptr;
};

}  // namespace qmx
