// Late binding: what Invoke does with arguments of every shape a client may
// pass, what it refuses, and a capture read by name into the client's arrays.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "BindingSupport.h"
#include "sim/QmxSimulator.h"
#include "sim/SampleModel.h"

namespace {

using namespace qmx;
using namespace qmx::bindingtest;

// The driver's DISPIDs as these tests expect them; Invoke is called with these numbers directly,
// and only the name tests go through GetIDsOfNames.
constexpr DISPID kErrorCodeToString = 208;
constexpr DISPID kConnect = 221;
constexpr DISPID kInsertICM = 303;
constexpr DISPID kAcqSetup = 304;
constexpr DISPID kStartCapture = 305;
constexpr DISPID kGetSamplesEx = 311;
constexpr DISPID kGetSnProp = 313;
constexpr DISPID kLastErrorCode = 501;
constexpr DISPID kSetupAiDlg = 203;
constexpr DISPID kInitDriver = 201;

// Arguments in the order of the parameters; Invoke wants them last first.
struct Call {
  // These are bitwise copies: a Call owns nothing, so the Vars and by-reference targets it was
  // built from must outlive the Invoke.
  std::vector<VARIANT> Args;  // borrowed from the caller's Vars
  std::vector<DISPID> Named;
  // Reversing once here puts the first parameter at rgvarg[n-1], so an argument error index counts
  // from the last parameter; code that fills Args directly must push in that reversed order.
  explicit Call(std::initializer_list<VARIANT> inOrder) : Args(inOrder) {
    std::reverse(Args.begin(), Args.end());
  }
  // Empty vectors pass null pointers with zero counts, which is the shape a client with no
  // arguments sends.
  DISPPARAMS Params() {
    return {Args.empty() ? nullptr : Args.data(), Named.empty() ? nullptr : Named.data(),
            static_cast<UINT>(Args.size()), static_cast<UINT>(Named.size())};
  }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = CreateDriver();
    ASSERT_TRUE(d_);
  }
  // Call is taken by value, so a temporary built in the argument list lives until Invoke returns;
  // result, argErr and info may each be null, as a client may pass them.
  HRESULT Invoke(DISPID id, WORD flags, Call call, VARIANT* result = nullptr,
                 UINT* argErr = nullptr, EXCEPINFO* info = nullptr) {
    DISPPARAMS p = call.Params();
    return d_->Invoke(id, IID_NULL, 0x409, flags, &p, result, info, argErr);
  }

  // Declared before d_, so the temporary registry and registered server exist when SetUp creates
  // the driver, and they outlive its release because members are destroyed in reverse order.
  RegisteredServer server_;
  ComPtr<IDispatch> d_;
};

TEST_F(Dispatch, MethodResultComesBackAsTheValue) {
  Var code = I2(151);
  Var result;
  // ErrorCodeToString takes one I2 and returns the text for that code as its result.
  ASSERT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{code.get()}, &result), S_OK);
  ASSERT_EQ(result.get().vt, VT_BSTR);
  EXPECT_EQ(BstrView(result.get().bstrVal), u"Invalid sample format");
  // Any integer or real that fits converts, by value or by reference.
  for (Var v : {I4(10), R8(5.0), Of(VT_UI2, 103), Of(VT_I8, -1)}) {
    Var r;
    ASSERT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{v.get()}, &r), S_OK);
  }
  // For an in parameter, a VT_I2 reference is read through to the short it points at.
  std::int16_t byRef = 5;
  Var r;
  ASSERT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{MakeVariantByRef(VT_I2, &byRef)}, &r),
            S_OK);
  EXPECT_EQ(BstrView(r.get().bstrVal), u"Not connected");
  // Without a result variant the value is dropped (and freed).
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{code.get()}), S_OK);
}

TEST_F(Dispatch, PropertiesAndDualFlags) {
  Var result;
  // A get with no arguments: LastErrorCode is an I2 and reads 0 on a fresh driver.
  ASSERT_EQ(Invoke(kLastErrorCode, DISPATCH_PROPERTYGET, Call{}, &result), S_OK);
  EXPECT_EQ(result.get().vt, VT_I2);
  EXPECT_EQ(result.get().iVal, 0);
  // Basic asks for a property as a method too.
  ASSERT_EQ(Invoke(kLastErrorCode, DISPATCH_METHOD | DISPATCH_PROPERTYGET, Call{}, &result), S_OK);
  // A plain method call on a property get is accepted as well.
  ASSERT_EQ(Invoke(kLastErrorCode, DISPATCH_METHOD, Call{}, &result), S_OK);
  // LastErrorCode has no put; ErrorCodeToString is no property.
  Var v = I2(1);
  Call put{v.get()};
  put.Named = {DISPID_PROPERTYPUT};
  // A put on a get-only property and a get on a method are both refused as missing members, not as
  // bad arguments.
  EXPECT_EQ(Invoke(kLastErrorCode, DISPATCH_PROPERTYPUT, put), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_PROPERTYGET, Call{v.get()}, &result),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(Dispatch, PutAndGetOfAPropertyShareTheirDispId) {
  constexpr DISPID kAiRangeIndex = 525;
  constexpr DISPID kAoRangeIndex = 530;
  constexpr DISPID kDiBitName = 621;
  // Builds rgvarg for a put: the value named DISPID_PROPERTYPUT goes at rgvarg[0], then the
  // indexes last first; for DiBitName(channel, bit0) = name, Args becomes {name, bit0, channel}.
  const auto put = [&](DISPID id, std::vector<VARIANT> indexes, VARIANT value) {
    Call call{};
    call.Args.push_back(value);  // the named value comes first
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) call.Args.push_back(*it);
    call.Named = {DISPID_PROPERTYPUT};
    return Invoke(id, DISPATCH_PROPERTYPUT, call);
  };
  Var one = Of(VT_UI2, 1);
  Var result;
  // One A/D range: the put of index 1 is ignored; the D/A has two.
  ASSERT_EQ(put(kAiRangeIndex, {}, one.get()), S_OK);
  // The put of 1 is accepted, yet the get still gives 0 because only one A/D range exists; the D/A
  // range index does take the 1.
  ASSERT_EQ(Invoke(kAiRangeIndex, DISPATCH_PROPERTYGET, Call{}, &result), S_OK);
  EXPECT_EQ(result.get().vt, VT_UI2);
  EXPECT_EQ(result.get().uiVal, 0);
  ASSERT_EQ(put(kAoRangeIndex, {}, one.get()), S_OK);
  ASSERT_EQ(Invoke(kAoRangeIndex, DISPATCH_PROPERTYGET, Call{}, &result), S_OK);
  EXPECT_EQ(result.get().uiVal, 1);

  // An indexed property: DiBitName(Channel, Bit); bit 2 is beyond the port's two bits.
  Var channel = I2(1);
  Var bit0 = I2(0);
  Var bit2 = I2(2);
  Var name = Text("Door open");
  // The get passes the same two indexes positionally, in parameter order.
  ASSERT_EQ(put(kDiBitName, {channel.get(), bit0.get()}, name.get()), S_OK);
  ASSERT_EQ(Invoke(kDiBitName, DISPATCH_PROPERTYGET, Call{channel.get(), bit0.get()}, &result),
            S_OK);
  EXPECT_EQ(BstrView(result.get().bstrVal), u"Door open");
  ASSERT_EQ(put(kDiBitName, {channel.get(), bit2.get()}, name.get()), S_OK);
  Var beyond;
  // Bit 2 lies beyond the port: the put still succeeds, and the get returns an empty string rather
  // than failing.
  ASSERT_EQ(Invoke(kDiBitName, DISPATCH_PROPERTYGET, Call{channel.get(), bit2.get()}, &beyond),
            S_OK);
  EXPECT_EQ(SysStringLen(beyond.get().bstrVal), 0u);
}

TEST_F(Dispatch, SetupDialoguesLeaveTheResultAsTheCallerSetIt) {
  Var edit = Bool(true);
  // A boolVal of 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so any write by Invoke into the
  // result would show.
  VARIANT result = MakeVariantBool(false);
  result.boolVal = 7;
  ASSERT_EQ(Invoke(kSetupAiDlg, DISPATCH_METHOD, Call{edit.get()}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, 7);
  // InitDriver writes neither its file name nor its result.
  BSTR file = BstrFromUtf8("missing.ini").release();
  VARIANT initResult = MakeVariantBool(true);
  // The BSTR is passed by reference, so the driver could replace it; the same pointer still
  // reading missing.ini shows it did not, and the test frees it itself.
  ASSERT_EQ(
      Invoke(kInitDriver, DISPATCH_METHOD, Call{MakeVariantByRef(VT_BSTR, &file)}, &initResult),
      S_OK);
  EXPECT_EQ(BstrView(file), u"missing.ini");
  EXPECT_EQ(initResult.boolVal, VARIANT_TRUE);
  SysFreeString(file);
}

TEST_F(Dispatch, OutputsByReferenceToTheirTypeOrToAVariant) {
  // GetSnProp(Signal, out sName, out sUnit) while not connected: two empty texts.
  BSTR name = nullptr;
  // &unit is Var's operator&, so the reference points at the Var's own VARIANT, and the Var frees
  // whatever string the call puts there.
  Var unit;  // a VT_BYREF | VT_VARIANT output gets its type from the call
  Var signal = I2(0);
  const HRESULT hr = Invoke(
      kGetSnProp, DISPATCH_METHOD,
      Call{signal.get(), MakeVariantByRef(VT_BSTR, &name), MakeVariantByRef(VT_VARIANT, &unit)});
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(SysStringLen(name), 0u);
  EXPECT_EQ(unit.get().vt, VT_BSTR);
  SysFreeString(name);
}

TEST_F(Dispatch, NamedArgumentsByTheirDispIds) {
  std::u16string member = u"InsertICM";
  std::u16string p1 = u"channel";
  std::u16string p2 = u"CHANTYPE";
  OLECHAR* names[] = {member.data(), p1.data(), p2.data()};
  DISPID ids[3] = {};
  // Names match regardless of case; each parameter's id follows the member's id in ids, with
  // ChanType as 0 and Channel as 1.
  ASSERT_EQ(d_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], kInsertICM);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  // InsertICM(Channel:=17, ChanType:=0): named, in any order; 17 is no A/D channel.
  Var channel = I2(17);
  Var type = Of(VT_UI2, 0);
  Call call{channel.get(), type.get()};
  // The assignment replaces the reversed order, because rgdispidNamedArgs[i] names rgvarg[i]: 17
  // pairs with id 1 (Channel) and 0 with id 0 (ChanType).
  call.Args = {channel.get(), type.get()};
  call.Named = {1, 0};
  Var result;
  ASSERT_EQ(Invoke(kInsertICM, DISPATCH_METHOD, call, &result), S_OK);
  // The call itself succeeds; the bad channel shows only as a false result and as the error code
  // read afterwards.
  EXPECT_EQ(result.get().boolVal, VARIANT_FALSE);
  ASSERT_EQ(Invoke(kLastErrorCode, DISPATCH_PROPERTYGET, Call{}, &result), S_OK);
  EXPECT_EQ(result.get().iVal, 101);  // ecInvChannel: the 17 went to Channel
}

TEST_F(Dispatch, BadCallsGetTheDocumentedResultsAndNeverCrash) {
  Var code = I2(5);
  Var text = Text("abc");
  Var tooBig = I4(70000);
  Var result;
  UINT argErr = 99;

  // An unknown DISPID, a riid other than IID_NULL and null DISPPARAMS each fail before any
  // argument is looked at.
  EXPECT_EQ(Invoke(12345, DISPATCH_METHOD, Call{}, &result), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(d_->Invoke(kErrorCodeToString, IID_IDispatch, 0, DISPATCH_METHOD, &none, &result,
                       nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(d_->Invoke(kErrorCodeToString, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr,
                       nullptr),
            E_INVALIDARG);
  // ErrorCodeToString takes exactly one argument, so both none and two are refused by count.
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{code.get(), code.get()}, &result),
            DISP_E_BADPARAMCOUNT);

  // Connect(sPclIP, sHostIP): the second parameter (rgvarg[0]) is no text.
  EXPECT_EQ(Invoke(kConnect, DISPATCH_METHOD, Call{text.get(), code.get()}, &result, &argErr),
            DISP_E_TYPEMISMATCH);
  // Call reverses its arguments, so code, the second parameter, sits at rgvarg[0] and argErr
  // reports 0.
  EXPECT_EQ(argErr, 0u);
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{text.get()}, &result, &argErr),
            DISP_E_TYPEMISMATCH);
  // 70000 does not fit the I2 parameter, so the conversion fails with an overflow rather than a
  // mismatch.
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{tooBig.get()}, &result, &argErr),
            DISP_E_OVERFLOW);
  // A reference without its target, for an in parameter as for the others.
  argErr = 99;
  // A null reference is refused as a type mismatch, whether it refers to a scalar or to an array.
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{MakeVariantByRef(VT_I2, nullptr)},
                   &result, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD,
                   Call{MakeVariantByRef(static_cast<VARTYPE>(VT_ARRAY | VT_I2), nullptr)}, &result,
                   &argErr),
            DISP_E_TYPEMISMATCH);
  // VT_DISPATCH is a tag the argument conversion does not accept at all, so it gives
  // DISP_E_BADVARTYPE rather than DISP_E_TYPEMISMATCH.
  VARIANT unknownType = MakeVariantI4(0);
  unknownType.vt = VT_DISPATCH;
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, Call{unknownType}, &result, &argErr),
            DISP_E_BADVARTYPE);

  // AcqSetup(Mode, in/out FsUser): a string for the real; a null reference.
  Var mode = Of(VT_UI2, 0);
  EXPECT_EQ(Invoke(kAcqSetup, DISPATCH_METHOD, Call{mode.get(), text.get()}, &result, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  EXPECT_EQ(Invoke(kAcqSetup, DISPATCH_METHOD, Call{mode.get(), MakeVariantByRef(VT_R8, nullptr)},
                   &result, &argErr),
            DISP_E_TYPEMISMATCH);
  // An in/out real must be a reference to a double; a reference to a 4-byte integer is refused,
  // not converted.
  std::int32_t wrongWidth = 0;
  EXPECT_EQ(Invoke(kAcqSetup, DISPATCH_METHOD,
                   Call{mode.get(), MakeVariantByRef(VT_I4, &wrongWidth)}, &result, &argErr),
            DISP_E_TYPEMISMATCH);

  // GetSamplesEx: an out passed by value; arrays of the wrong element type.
  std::uint16_t status = 0;
  std::int32_t n1 = 0, n2 = 0, n3 = 0;
  Var samples(MakeVariantArray(VT_R8, SafeArrayCreateVector(VT_R8, 0, 8)));
  Var words(MakeVariantArray(VT_UI4, SafeArrayCreateVector(VT_UI4, 0, 8)));
  Var wrongWords(MakeVariantArray(VT_I4, SafeArrayCreateVector(VT_I4, 0, 8)));
  Var format = I2(0);
  Var plain = Of(VT_UI2, 0);
  // Builds the seven GetSamplesEx arguments in parameter order: status, format, three I4 counts by
  // reference, then the client's double and word arrays by value.
  const auto outs = [&](VARIANT statusArg, VARIANT wordsArg) {
    return Call{statusArg,
                format.get(),
                MakeVariantByRef(VT_I4, &n1),
                MakeVariantByRef(VT_I4, &n2),
                MakeVariantByRef(VT_I4, &n3),
                samples.get(),
                wordsArg};
  };
  EXPECT_EQ(
      Invoke(kGetSamplesEx, DISPATCH_METHOD, outs(plain.get(), words.get()), &result, &argErr),
      DISP_E_TYPEMISMATCH);
  // Status passed by value is the first of seven parameters, so it sits at rgvarg[6].
  EXPECT_EQ(argErr, 6u);
  EXPECT_EQ(Invoke(kGetSamplesEx, DISPATCH_METHOD,
                   outs(MakeVariantByRef(VT_UI2, &status), wrongWords.get()), &result, &argErr),
            DISP_E_TYPEMISMATCH);
  // The word array is the last parameter, at rgvarg[0]; an I4 element type is not accepted in
  // place of UI4.
  EXPECT_EQ(argErr, 0u);
  ASSERT_EQ(Invoke(kGetSamplesEx, DISPATCH_METHOD,
                   outs(MakeVariantByRef(VT_UI2, &status), words.get()), &result, &argErr),
            S_OK);
  // With correct arguments the call succeeds and reports the unconnected state through the
  // caller's short.
  EXPECT_EQ(status, 5);  // ieNotConnected

  // Named arguments: unknown, repeated, or a put's value not named as such.
  Call unknownName{code.get()};
  // No parameter of ErrorCodeToString has DISPID 7.
  unknownName.Named = {7};
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, unknownName, &result, &argErr),
            DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 0u);
  // DISPID_PROPERTYPUT names an argument only on a put, so on a method call it is an unknown
  // parameter.
  Call putAsMethodArg{code.get()};
  putAsMethodArg.Named = {DISPID_PROPERTYPUT};
  EXPECT_EQ(Invoke(kErrorCodeToString, DISPATCH_METHOD, putAsMethodArg, &result, &argErr),
            DISP_E_PARAMNOTFOUND);
  // Takes the first put in the function table and passes all its arguments positionally; with the
  // value not named DISPID_PROPERTYPUT, the put is refused as missing a non-optional parameter.
  for (const FunctionInfo& f : kFunctions) {
    if (f.Kind != FuncKind::Put) continue;
    std::vector<Var> values;
    Call unnamedPut{};
    for (std::size_t i = 0; i < f.ArgCount(); ++i) {
      values.push_back(f.Param[i].Type == VT_BSTR ? Text("x") : Of(f.Param[i].Type, 1));
      // Inserting at the front reverses the order, so the last parameter ends up at rgvarg[0].
      unnamedPut.Args.insert(unnamedPut.Args.begin(), values.back().get());
    }
    EXPECT_EQ(Invoke(f.DispId, DISPATCH_PROPERTYPUT, unnamedPut), DISP_E_PARAMNOTOPTIONAL)
        << f.Name;
    break;
  }

  // Names: unknown members and parameters.
  std::u16string bad = u"NoSuchMember";
  std::u16string member = u"Connect";
  std::u16string badParam = u"sNoSuch";
  OLECHAR* n1names[] = {bad.data()};
  DISPID ids[2] = {};
  // An unknown member name fails, and its slot in ids is set to DISPID_UNKNOWN.
  EXPECT_EQ(d_->GetIDsOfNames(IID_NULL, n1names, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  OLECHAR* n2names[] = {member.data(), badParam.data()};
  // A known member with an unknown parameter name still fails, but ids keeps the member's DISPID
  // and marks only the parameter as unknown.
  EXPECT_EQ(d_->GetIDsOfNames(IID_NULL, n2names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kConnect);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  // As with Invoke, any riid other than IID_NULL is refused, and a null names array is an invalid
  // argument.
  EXPECT_EQ(d_->GetIDsOfNames(IID_IDispatch, n1names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(d_->GetIDsOfNames(IID_NULL, nullptr, 1, 0, ids), E_INVALIDARG);
}

// A capture read by name: the client's own arrays, filled in place with the
// values the device is known to send.
TEST_F(Dispatch, CaptureReadByNameMatchesTheKnownWaveform) {
  // A simulated device on a local address; if Start fails, it reports the reason through why.
  sim::QmxSimulator device;
  std::string why;
  ASSERT_TRUE(device.Start(&why)) << why;
  Var pc = Text("127.0.0.1");
  Var host = Text(device.AddressText().c_str());
  Var ok;
  ASSERT_EQ(Invoke(kConnect, DISPATCH_METHOD, Call{pc.get(), host.get()}, &ok), S_OK);
  ASSERT_EQ(ok.get().boolVal, VARIANT_TRUE);
  // A/D 3, counter 1, the DI port.
  const std::pair<std::uint16_t, std::int16_t> entries[] = {{0, 3}, {1, 1}, {2, 1}};
  for (const auto& [type, channel] : entries) {
    Var t = Of(VT_UI2, type);
    Var c = I2(channel);
    ASSERT_EQ(Invoke(kInsertICM, DISPATCH_METHOD, Call{t.get(), c.get()}, &ok), S_OK);
    ASSERT_EQ(ok.get().boolVal, VARIANT_TRUE);
  }
  // FsUser is in/out, so the rate of 1000 goes by reference to a double.
  Var mode = Of(VT_UI2, 3);
  double fs = 1000.0;
  ASSERT_EQ(Invoke(kAcqSetup, DISPATCH_METHOD, Call{mode.get(), MakeVariantByRef(VT_R8, &fs)}, &ok),
            S_OK);
  ASSERT_EQ(ok.get().boolVal, VARIANT_TRUE);
  constexpr std::int32_t kSamples = 300;
  Var count = I4(kSamples);
  ASSERT_EQ(Invoke(kStartCapture, DISPATCH_METHOD, Call{count.get()}, &ok), S_OK);
  ASSERT_EQ(ok.get().boolVal, VARIANT_TRUE);

  // Rows of two signals (A/D, counter); format 0: normalised values.
  Var samples(MakeVariantArray(VT_R8, SafeArrayCreateVector(VT_R8, 0, 2 * kSamples)));
  // The arrays are allocated once and passed by value on every poll; the driver fills them in
  // place, so values and di read the client's own storage after each call.
  Var words(MakeVariantArray(VT_UI4, SafeArrayCreateVector(VT_UI4, 0, kSamples)));
  const auto* values = static_cast<const double*>(samples.get().parray->pvData);
  const auto* di = static_cast<const std::uint32_t*>(words.get().parray->pvData);
  std::vector<double> ad;
  std::vector<double> ctr;
  std::vector<std::uint32_t> diWords;
  // Polling stops at 300 rows or after 20 seconds; the ASSERT after the loop is what fails the
  // test on a timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ad.size() < kSamples && std::chrono::steady_clock::now() < deadline) {
    std::uint16_t status = 99;
    std::int32_t received = 0, last = 0, got = 0;
    Var format = I2(0);
    ASSERT_EQ(Invoke(kGetSamplesEx, DISPATCH_METHOD,
                     Call{MakeVariantByRef(VT_UI2, &status), format.get(),
                          MakeVariantByRef(VT_I4, &received), MakeVariantByRef(VT_I4, &last),
                          MakeVariantByRef(VT_I4, &got), samples.get(), words.get()},
                     &ok),
              S_OK);
    ASSERT_EQ(ok.get().boolVal, VARIANT_TRUE);
    ASSERT_EQ(status, 0);
    // Each row holds two doubles, the A/D value at 2r and the counter at 2r+1; only the first got
    // rows are new, since the arrays are sized for the whole capture.
    for (std::int32_t r = 0; r < got; ++r) {
      ad.push_back(values[2 * r]);
      ctr.push_back(values[2 * r + 1]);
      diWords.push_back(di[r]);
    }
    // The loop sleeps only after an empty poll, so a backlog is read without pause.
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ad.size(), static_cast<std::size_t>(kSamples));
  // The first sample's absolute number, from counter 1 (it counts samples);
  // every value follows from it.
  const auto first = static_cast<std::uint32_t>(std::llround(ctr[0] * 2147483648.0));
  // Row k is sample first + k, so every signal is compared exactly with the simulator's value for
  // that sample, divided by the same scale; if ctr[0] times 2147483648 rounds to 120, row 5 is
  // sample 125.
  for (std::size_t k = 0; k < ad.size(); ++k) {
    const std::uint64_t s = first + k;
    EXPECT_EQ(ad[k], sim::AdValue(2, s) / 1966080000.0) << k;
    EXPECT_EQ(ctr[k], sim::CounterValue(0, s) / 2147483648.0) << k;
    EXPECT_EQ(diWords[k], sim::DiWord(s, 2)) << k;
  }
  // A final AcqSetup with mode 0 runs before the device and driver are destroyed; only its HRESULT
  // is checked.
  Var stop = Of(VT_UI2, 0);
  EXPECT_EQ(Invoke(kAcqSetup, DISPATCH_METHOD, Call{stop.get(), MakeVariantByRef(VT_R8, &fs)}, &ok),
            S_OK);
}

}  // namespace
