/*
 * Tests the per-thread error object: building one through CreateErrorInfo and its setters, reading
 * the same object through IErrorInfo, and the hand-over rules of GetErrorInfo and SetErrorInfo.
 * Each thread has one slot. GetErrorInfo moves the slot's content to the caller and leaves the
 * slot empty, SetErrorInfo or SetErrorDescription replaces the content, and a null pointer clears
 * it. Take empties the calling thread's slot so that a test starts from a known state.
 */
#include "automation/ErrorInfo.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace qmx;

// Returns the object, which may be null, and leaves the thread's slot empty.
ComPtr<IErrorInfo> Take() {
  ComPtr<IErrorInfo> info;
  (void)GetErrorInfo(0, info.out());
  return info;
}

TEST(ErrorInfo, CreatedObjectCarriesWhatWasSetAndAnswersBothInterfaces) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.out()), S_OK);
  std::u16string description = u"TParamHandler: parameter list full";
  std::u16string source = u"VornQMX4800.VornDriver";
  constexpr GUID kGuid = GuidLiteral("{2EE31418-C0B8-4CB3-A293-A74AD79EE011}");
  EXPECT_EQ(create->SetDescription(description.data()), S_OK);
  EXPECT_EQ(create->SetSource(source.data()), S_OK);
  EXPECT_EQ(create->SetGUID(kGuid), S_OK);
  EXPECT_EQ(create->SetHelpContext(7), S_OK);

  ComPtr<IErrorInfo> info;
  // The creating interface and IErrorInfo belong to one object, so values set through the first
  // are read back through the second.
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.out_void()), S_OK);
  BstrPtr text;
  ASSERT_EQ(info->GetDescription(text.out()), S_OK);
  EXPECT_EQ(text.view(), description);
  ASSERT_EQ(info->GetSource(text.out()), S_OK);
  EXPECT_EQ(text.view(), source);
  // No help file was set, so the getter succeeds with an empty string instead of failing.
  ASSERT_EQ(info->GetHelpFile(text.out()), S_OK);
  EXPECT_EQ(text.size(), 0u);
  GUID g{};
  EXPECT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_EQ(g, kGuid);
  DWORD context = 0;
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 7u);

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(info->QueryInterface(IID_IUnknown, unknown.out_void()), S_OK);
  // Seeded non-null to show that a refused QueryInterface writes nullptr to the output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(info->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(ErrorInfo, GetHandsOverOnceAndSetReplacesOrClears) {
  (void)Take();
  ComPtr<IErrorInfo> none;
  // An empty slot gives S_FALSE, a success code, with a null output.
  EXPECT_EQ(GetErrorInfo(0, none.out()), S_FALSE);
  EXPECT_EQ(none.get(), nullptr);

  ASSERT_TRUE(SetErrorDescription(u"first", u"src"));
  ASSERT_TRUE(SetErrorDescription(u"second", u"src"));  // replaces, releasing the first
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.out()), S_OK);
  BstrPtr text;
  ASSERT_EQ(info->GetDescription(text.out()), S_OK);
  EXPECT_EQ(text.view(), u"second");
  EXPECT_EQ(GetErrorInfo(0, none.out()), S_FALSE);  // cleared by the first Get

  ASSERT_TRUE(SetErrorDescription(u"third", u"src"));
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(GetErrorInfo(0, none.out()), S_FALSE);

  // Only 0 is accepted as the first argument, and a null output pointer is refused.
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  ASSERT_TRUE(SetErrorDescription(u"main thread", u"src"));
  bool otherSawNone = false;
  // The new thread starts with its own empty slot even though the main thread's slot is set.
  std::thread other([&] {
    ComPtr<IErrorInfo> info;
    otherSawNone = GetErrorInfo(0, info.out()) == S_FALSE;
    // Left set when the thread ends: released with the thread.
    (void)SetErrorDescription(u"other thread", u"src");
  });
  other.join();
  EXPECT_TRUE(otherSawNone);
  // The other thread's write did not reach the main thread's slot.
  const ComPtr<IErrorInfo> mine = Take();
  ASSERT_TRUE(mine);
  BstrPtr text;
  ASSERT_EQ(mine->GetDescription(text.out()), S_OK);
  EXPECT_EQ(text.view(), u"main thread");
}

}  // namespace
