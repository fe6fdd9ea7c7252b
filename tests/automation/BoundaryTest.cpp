// No exception crosses the runtime's C boundary. The trigger is a real one:
// this binary replaces the global operator new (as any program may), and the
// runtime's own allocations (its strings, paths and the error object) go
// through it. While a test holds FailAllocations, every allocation of this
// thread throws std::bad_alloc inside the runtime; each exported function
// must answer E_OUTOFMEMORY, leave its outputs empty, and return normally.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "TempRegistry.h"
#include "automation/Bstr.h"
#include "automation/Creation.h"
#include "automation/ErrorInfo.h"
#include "automation/Registry.h"

namespace {

thread_local bool tFailAllocations = false;

}  // namespace

// Every form a library may call is replaced, so that what one form allocates
// another frees (a sanitizer's own forms would not pair with these).
void* operator new(std::size_t size) {
  if (tFailAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}

void operator delete[](void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}

namespace {

using namespace qmx;

constexpr const char16_t* kGuidText = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
constexpr CLSID kClsid = GuidLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

// Every allocation of this thread fails while one of these lives.
class FailAllocations {
 public:
  FailAllocations() { tFailAllocations = true; }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
  ~FailAllocations() { tFailAllocations = false; }
};

TEST(RuntimeBoundary, AllocationFailuresInsideBecomeOutOfMemory) {
  test::TempRegistry registry;
  const std::u16string key = std::u16string(u"CLSID\\") + kGuidText;
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, key.c_str(), u"x", u"1"), S_OK);

  // What a call answered, and whether it left its output empty.
  struct Outcome {
    HRESULT Result = S_OK;
    bool OutputEmpty = true;
  };
  struct Case {
    const char* Call;
    Outcome (*Run)();
  };
  // Each call allocates before it can answer: a text longer than a short
  // string holds, a path, a key name, the error object.
  const Case cases[] = {
      {"IIDFromString",
       [] {
         IID iid{};
         return Outcome{IIDFromString(kGuidText, &iid)};
       }},
      {"CLSIDFromString",
       [] {
         CLSID clsid{};
         return Outcome{CLSIDFromString(kGuidText, &clsid)};
       }},
      {"CLSIDFromProgID",
       [] {
         CLSID clsid{};
         return Outcome{CLSIDFromProgID(u"VornQMX4800.VornDriver", &clsid)};
       }},
      {"ProgIDFromCLSID",
       [] {
         OLECHAR* progId = nullptr;
         const HRESULT hr = ProgIDFromCLSID(kClsid, &progId);
         return Outcome{hr, progId == nullptr};
       }},
      {"CoGetClassObject",
       [] {
         void* object = nullptr;
         const HRESULT hr =
             CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object);
         return Outcome{hr, object == nullptr};
       }},
      {"CoCreateInstance",
       [] {
         void* object = nullptr;
         const HRESULT hr =
             CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
         return Outcome{hr, object == nullptr};
       }},
      {"QmxRegSetValue",
       [] {
         return Outcome{QmxRegSetValue(QMX_REG_USER, u"CLSID\\{0F1E2D3C}", u"name", u"value")};
       }},
      {"QmxRegQueryValue",
       [] {
         BSTR value = nullptr;
         const HRESULT hr = QmxRegQueryValue(
             QMX_REG_MERGED, u"CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"x", &value);
         return Outcome{hr, value == nullptr};
       }},
      {"QmxRegEnumKey",
       [] {
         BSTR name = nullptr;
         const HRESULT hr = QmxRegEnumKey(QMX_REG_MERGED, u"CLSID", 0, &name);
         return Outcome{hr, name == nullptr};
       }},
      {"QmxRegDeleteTree", [] { return Outcome{QmxRegDeleteTree(QMX_REG_USER, u"CLSID")}; }},
      {"QmxRegGetLocation",
       [] {
         BSTR path = nullptr;
         const HRESULT hr = QmxRegGetLocation(QMX_REG_USER, &path);
         return Outcome{hr, path == nullptr};
       }},
      {"CreateErrorInfo",
       [] {
         ICreateErrorInfo* info = nullptr;
         const HRESULT hr = CreateErrorInfo(&info);
         return Outcome{hr, info == nullptr};
       }},
  };
  for (const Case& c : cases) {
    Outcome o;
    {
      FailAllocations failing;
      o = c.Run();
    }
    EXPECT_EQ(o.Result, E_OUTOFMEMORY) << c.Call;
    EXPECT_TRUE(o.OutputEmpty) << c.Call;
  }

  // Nothing was half done: the key and its value are still there.
  BstrPtr value;
  EXPECT_EQ(QmxRegQueryValue(QMX_REG_USER, key.c_str(), u"x", value.out()), S_OK);
  EXPECT_EQ(value.view(), u"1");
}

TEST(RuntimeBoundary, AnErrorObjectThatCannotTakeItsTextSaysSo) {
  ComPtr<ICreateErrorInfo> info;
  ASSERT_EQ(CreateErrorInfo(info.out()), S_OK);
  const std::u16string longText(100, u'x');  // longer than a short string holds
  HRESULT hr = S_OK;
  {
    FailAllocations failing;
    hr = info->SetDescription(const_cast<OLECHAR*>(longText.c_str()));
  }
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(info->SetDescription(const_cast<OLECHAR*>(longText.c_str())), S_OK);
}

}  // namespace
