// The guard at the interface boundary, with the exceptions the driver can
// raise, and what Invoke makes of the error information it leaves.

#include "driver/typelib/Guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "automation/ErrorInfo.h"
#include "driver/typelib/Dispatcher.h"
#include "params/ParamHandler.h"

namespace {

using namespace qmx;
using namespace qmx::typelib;

// A copy of what the thread's error object held, so the test can compare it after the object is
// gone; Present stays false when GetErrorInfo reports none.
struct Taken {
  std::u16string Description;
  std::u16string Source;
  GUID Guid{};
  bool Present = false;
};

// GetErrorInfo hands over the thread's error object and clears it, so a second call in a row finds
// nothing; the checks after FillExcepInfo depend on this.
Taken TakeErrorInfo() {
  Taken t;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.out()) != S_OK) return t;
  t.Present = true;
  BstrPtr s;
  (void)info->GetDescription(s.out());
  t.Description = s.view();
  (void)info->GetSource(s.out());
  t.Source = s.view();
  (void)info->GetGUID(&t.Guid);
  return t;
}

TEST(Guard, PassesResultsThroughAndLeavesNoErrorInformation) {
  (void)SetErrorInfo(0, nullptr);
  EXPECT_EQ(Guarded([] { return S_OK; }), S_OK);
  EXPECT_EQ(Guarded([] { return E_POINTER; }), E_POINTER);
  EXPECT_FALSE(TakeErrorInfo().Present);
}

TEST(Guard, EscapingExceptionsBecomeUnexpectedWithTheirMessage) {
  struct Case {
    HRESULT (*Throw)();
    std::u16string Description;
  };
  // A library exception, two standard ones and a thrown int: the description carries each standard
  // exception's what() text, and the int becomes the fixed "Unknown exception".
  const Case cases[] = {
      {[]() -> HRESULT { throw EParamHandler("TParamHandler: parameter list full"); },
       u"TParamHandler: parameter list full"},
      {[]() -> HRESULT { throw std::out_of_range("TParamHandler::Entry"); },
       u"TParamHandler::Entry"},
      {[]() -> HRESULT { throw std::bad_alloc(); }, u"std::bad_alloc"},
      {[]() -> HRESULT { throw 42; }, u"Unknown exception"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Guarded(c.Throw), E_UNEXPECTED);
    // Taking the error object also clears it, so each case starts without the previous case's
    // information.
    const Taken t = TakeErrorInfo();
    ASSERT_TRUE(t.Present);
    EXPECT_EQ(t.Description, c.Description);
    EXPECT_EQ(t.Source, u"VornQMX4800.VornDriver");
    EXPECT_EQ(t.Guid, IID_IVornDriver);
  }
}

TEST(Guard, InvokeHandsTheErrorInformationOverInTheExceptionRecord) {
  ASSERT_EQ(Guarded([]() -> HRESULT { throw EParamHandler("TParamHandler: invalid LocType"); }),
            E_UNEXPECTED);
  EXCEPINFO info{};
  // FillExcepInfo moves the pending error object into the record; the caller then owns and frees
  // the three strings.
  FillExcepInfo(&info, E_UNEXPECTED);
  EXPECT_EQ(info.scode, E_UNEXPECTED);
  EXPECT_EQ(BstrView(info.bstrDescription), u"TParamHandler: invalid LocType");
  EXPECT_EQ(BstrView(info.bstrSource), u"VornQMX4800.VornDriver");
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  EXPECT_FALSE(TakeErrorInfo().Present);  // taken by the record

  // A failure without error information still reports its result.
  EXCEPINFO bare{};
  FillExcepInfo(&bare, E_NOTIMPL);
  EXPECT_EQ(bare.scode, E_NOTIMPL);
  EXPECT_EQ(bare.bstrDescription, nullptr);
  // A null record is accepted without effect.
  FillExcepInfo(nullptr, E_NOTIMPL);
}

}  // namespace
