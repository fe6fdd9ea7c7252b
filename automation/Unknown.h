#pragma once
// The root of every automation interface and the class object that makes
// instances, as the runtime's C header lays them out for every client (an
// interface is an abstract class in C++, a function table in C), named in
// namespace qmx, and our owner of one reference.

#include "automation/Guid.h"
#include "automation/Hresult.h"
#include "automation/QmxAutomation.h"

namespace qmx {

using ::BOOL;
using ::DWORD;
using ::INT;
using ::LCID;
using ::UINT;
using ::ULONG;
using ::WORD;

using ::GUID_NULL;
using ::IID_IClassFactory;
using ::IID_IUnknown;
using ::IID_NULL;

using ::IClassFactory;
using ::IUnknown;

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
