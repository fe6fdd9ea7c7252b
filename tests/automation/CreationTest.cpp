/*
 * Tests the in-process creation layer: GUID text conversion, ProgID and CLSID lookups through the
 * registry, the failure paths of CoCreateInstance, and per-thread initialization counting. Tests
 * that touch the registry first create a test::TempRegistry, so values written with QmxRegSetValue
 * go to a scratch store that lasts as long as the test. RegisterPath writes the default value of
 * the class's InprocServer32 key, which is the library that CoCreateInstance tries to load.
 * ErrorDescription takes the calling thread's error object and returns its description as UTF-8,
 * or an empty string when none is set.
 */
#include "automation/Creation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "TempRegistry.h"
#include "automation/ErrorInfo.h"
#include "automation/Registry.h"

namespace {

using namespace qmx;

// kClsid and kClsidText are the same GUID, once as a struct and once as the braced text stored
// under CLSID keys, so the tests can compare one form against the other.
constexpr CLSID kClsid = GuidLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
constexpr const char16_t* kClsidText = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

void RegisterPath(const std::string& path) {
  const std::u16string key = std::u16string(u"CLSID\\") + kClsidText + u"\\InprocServer32";
  // A fatal assertion inside a void helper only returns from the helper, not from the calling
  // test; the null name addresses the key's default value.
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, key.c_str(), nullptr, BstrFromUtf8(path).get()), S_OK);
}

std::string ErrorDescription() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo hands the object over and empties the thread's slot, so a second call in a row
  // returns an empty string.
  if (GetErrorInfo(0, info.out()) != S_OK) return {};
  BstrPtr text;
  (void)info->GetDescription(text.out());
  return BstrToUtf8(text.get());
}

TEST(Creation, GuidTextBothWays) {
  OLECHAR buf[40];
  // The braced text is 38 characters plus the terminator, so a 40-unit buffer returns 39, and a
  // 38-unit buffer, one short of room for the terminator, returns 0.
  EXPECT_EQ(StringFromGUID2(kClsid, buf, 40), 39);
  EXPECT_EQ(std::u16string(buf), kClsidText);
  EXPECT_EQ(StringFromGUID2(kClsid, buf, 38), 0);

  CLSID parsed{};
  // Lower-case hex is accepted on input and yields the same CLSID that formats as upper case.
  EXPECT_EQ(CLSIDFromString(u"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", &parsed), S_OK);
  EXPECT_EQ(parsed, kClsid);
  IID iid{};
  EXPECT_EQ(IIDFromString(kClsidText, &iid), S_OK);
  EXPECT_EQ(iid, kClsid);
  // The last group has 11 digits instead of 12, so the text fails the form check.
  EXPECT_EQ(IIDFromString(u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}", &iid), E_INVALIDARG);
  EXPECT_EQ(IIDFromString(u"Not.AGuid", &iid), E_INVALIDARG);
}

TEST(Creation, ProgIdsResolveThroughTheRegistry) {
  test::TempRegistry reg;
  CLSID c{};
  // Text that is not a braced GUID is treated by CLSIDFromString as a ProgID, as the success
  // further down shows; with nothing registered, both calls give CO_E_CLASSSTRING.
  EXPECT_EQ(CLSIDFromProgID(u"Vendor.Thing", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"Vendor.Thing", &c), CO_E_CLASSSTRING);
  // Written to the system store only; the lookups read through to it.
  ASSERT_EQ(QmxRegSetValue(QMX_REG_SYSTEM, u"Vendor.Thing\\CLSID", nullptr, kClsidText), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Vendor.Thing", &c), S_OK);
  EXPECT_EQ(c, kClsid);
  c = CLSID{};
  EXPECT_EQ(CLSIDFromString(u"Vendor.Thing", &c), S_OK);
  EXPECT_EQ(c, kClsid);

  OLECHAR* prog = nullptr;
  // The reverse mapping lives under CLSID\{guid}\ProgID and is missing until it is written below;
  // on success the string is task memory and the caller frees it with CoTaskMemFree.
  EXPECT_EQ(ProgIDFromCLSID(kClsid, &prog), REGDB_E_CLASSNOTREG);
  const std::u16string key = std::u16string(u"CLSID\\") + kClsidText + u"\\ProgID";
  ASSERT_EQ(QmxRegSetValue(QMX_REG_SYSTEM, key.c_str(), nullptr, u"Vendor.Thing"), S_OK);
  ASSERT_EQ(ProgIDFromCLSID(kClsid, &prog), S_OK);
  EXPECT_EQ(std::u16string(prog), u"Vendor.Thing");
  CoTaskMemFree(prog);

  // A damaged registration is refused, not half read.
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, u"Vendor.Thing\\CLSID", nullptr, u"{garbage}"), S_OK);
  // The user store is read before the system store, so the unparseable user value hides the valid
  // system entry and the lookup fails instead of falling through.
  EXPECT_EQ(CLSIDFromProgID(u"Vendor.Thing", &c), CO_E_CLASSSTRING);
}

TEST(Creation, FailuresNameTheirCauseAndLeaveTheOutputNull) {
  test::TempRegistry reg;
  // p starts non-null so the test can see that a failure writes nullptr to the output.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);

  // The path points into the scratch directory, where no such file exists, so loading fails with
  // CO_E_DLLNOTFOUND and the error object names the path.
  RegisterPath((reg.Dir() / "no-such-library.so").string());
  (void)SetErrorInfo(0, nullptr);
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
  EXPECT_NE(ErrorDescription().find("no-such-library.so"), std::string::npos);

  // A library that loads but is no server: the runtime itself.
  Dl_info self{};
  // dladdr on a runtime function gives the path of the shared object that contains it; the test
  // expects that object to load but to offer no DllGetClassObject, which gives CO_E_ERRORINDLL.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&SysAllocString), &self), 0);
  RegisterPath(self.dli_fname);
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_ERRORINDLL);
  EXPECT_NE(ErrorDescription().find("DllGetClassObject"), std::string::npos);

  // Only an InprocServer32 entry is registered, so asking for a local server alone finds no
  // registration.
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  // A null output pointer is refused with E_POINTER.
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
}

TEST(Creation, InitializeCountsPerThread) {
  // The first initialization on a thread returns S_OK and a nested one returns S_FALSE; each needs
  // its own CoUninitialize, and after both the next CoInitialize counts as the first again.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  void* block = CoTaskMemAlloc(16);
  ASSERT_NE(block, nullptr);
  // Realloc may move the block, so its result replaces the old pointer before the free.
  block = CoTaskMemRealloc(block, 64);
  ASSERT_NE(block, nullptr);
  CoTaskMemFree(block);
}

}  // namespace
