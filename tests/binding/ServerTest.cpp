// The server library as a whole: its entry points, registration, the class
// object and unloading, apartment threading, and the type library.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "BindingSupport.h"
#include "automation/Registry.h"
#include "platform/Unicode.h"

namespace {

using namespace qmx;
using namespace qmx::bindingtest;

// Reads a registry value as UTF-16, or returns "<missing>" when the query fails, so that absence
// can be compared like any other value. The calls below leave name null to read the key's own
// value, and pass a name such as ThreadingModel to read a named one.
std::u16string Query(QMXREGSCOPE scope, const std::u16string& key, const char16_t* name = nullptr) {
  BstrPtr v;
  if (FAILED(QmxRegQueryValue(scope, key.c_str(), name, v.out()))) return u"<missing>";
  return std::u16string(v.view());
}

// ieStatus as the type library lists it: name, value, help text.
struct StatusMember {
  const char* Name;
  int Code;
  const char* Help;
};
// Entries are compared by index against GetVarDesc(i), so they follow the library's order, not
// numeric order. ecInvSFormat (151) comes after ecThreadTmout (207) and has an empty help text;
// both are checked again at the end of the enumeration loop.
constexpr StatusMember kStatus[] = {
    {"ieNoError", 0, "No error"},
    {"ieBufOverrun", 1, "Data acquisition buffer overrun"},
    {"ieAcqOff", 2, "Data acquisition is not active"},
    {"ieWinsock", 3, "Winsock error"},
    {"ieHostClosed", 4, "Conecttion was closed by server"},
    {"ieNotConnected", 5, "It is not connected to host"},
    {"ieInvSafearray", 6, "Invalid safearray"},
    {"ieStopNotif", 7, "Device notified a stop service"},
    {"ieAbortNotif", 8, "Device notified an abort connection by client inactivity"},
    {"ieAcqDone", 9, "Programmed samples was acquired"},
    {"ecInvChannel", 101, "Invalid channel"},
    {"ecInvChanType", 102, "Invalid channel type"},
    {"ecICMfull", 103, "Input channel memory is full"},
    {"ecInvCtrMode", 104, "Invalid counter mode"},
    {"ecInvAcqMode", 105, "Invalid acquisition mode"},
    {"ecNoSignal", 106, "No enabled signal"},
    {"ecInvAddrIP", 201, "Invalid IP address"},
    {"ecWSAbind", 202, "Winsock bind error"},
    {"ecWSAconnect", 203, "Winsock connect error"},
    {"ecWSArecv", 204, "Winsock revc error"},
    {"ecWSAsend", 205, "Winsock send error"},
    {"ecNoResponse", 206, "No response from host"},
    {"ecThreadTmout", 207, "Thread timeout"},
    {"ecInvSFormat", 151, ""},
};

// The class's key. The same CLSID text is expected under the ProgID's CLSID key after
// registration.
const std::u16string kClsidKey = u"CLSID\\{E2A0270F-B860-49C6-BB62-B092E1F746F9}";

TEST(Server, RegisterAndUnregisterRoundTrip) {
  // registry gives this test its own system and user stores, whose paths are System() and User().
  // Everything queried below is read from them.
  test::TempRegistry registry;
  ServerLibrary server;
  // The canonical form is used because InprocServer32 and the type library's win64 entry must hold
  // exactly this absolute path.
  const std::u16string path = Utf8ToUtf16(std::filesystem::canonical(ServerPath()).string());

  ASSERT_EQ(server.Register(), S_OK);  // the system's registry
  EXPECT_EQ(Query(QMX_REG_SYSTEM, kClsidKey), u"VornDriver Object");
  EXPECT_EQ(Query(QMX_REG_SYSTEM, kClsidKey + u"\\InprocServer32"), path);
  // The apartment threading model registered here matches the thread check in
  // CallsFromAnotherThreadAreRefused.
  EXPECT_EQ(Query(QMX_REG_SYSTEM, kClsidKey + u"\\InprocServer32", u"ThreadingModel"),
            u"Apartment");
  EXPECT_EQ(Query(QMX_REG_SYSTEM, kClsidKey + u"\\ProgID"), u"VornQMX4800.VornDriver");
  EXPECT_EQ(Query(QMX_REG_SYSTEM, kClsidKey + u"\\TypeLib"),
            u"{787DD884-33B3-4F6B-9145-BB1E99F94799}");
  EXPECT_EQ(Query(QMX_REG_SYSTEM, u"VornQMX4800.VornDriver\\CLSID"),
            u"{E2A0270F-B860-49C6-BB62-B092E1F746F9}");
  // The type library's key carries version 2.2, the same version its attributes report in
  // TypeLibraryDescribesLibraryEnumerationAndClass.
  EXPECT_EQ(Query(QMX_REG_SYSTEM, u"TypeLib\\{787DD884-33B3-4F6B-9145-BB1E99F94799}\\2.2"),
            u"VornDriver for QMX4800");
  EXPECT_EQ(
      Query(QMX_REG_SYSTEM, u"TypeLib\\{787DD884-33B3-4F6B-9145-BB1E99F94799}\\2.2\\409\\win64"),
      path);
  EXPECT_EQ(Query(QMX_REG_SYSTEM, u"Interface\\{2EE31418-C0B8-4CB3-A293-A74AD79EE011}"),
            u"IVornDriver");
  // Registering in the system store must not even create the user store.
  EXPECT_FALSE(std::filesystem::exists(registry.User()));

  // A client finds and creates the class.
  {
    // With the entries written, creation through the registry and the lookup of the ProgID from
    // the CLSID both succeed.
    ComPtr<IDispatch> d = CreateDriver();
    EXPECT_TRUE(d);
    OLECHAR* progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(typelib::CLSID_VornDriver, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"VornQMX4800.VornDriver");
    // ProgIDFromCLSID allocates the string with the task allocator, so it is freed with
    // CoTaskMemFree.
    CoTaskMemFree(progId);
  }

  ASSERT_EQ(server.Unregister(), S_OK);
  // Enumerating index 0 of an emptied root gives S_FALSE. If a subkey is left behind, the failure
  // message prints its name.
  for (const char16_t* key : {u"CLSID", u"TypeLib", u"Interface"}) {
    BstrPtr name;
    EXPECT_EQ(QmxRegEnumKey(QMX_REG_SYSTEM, key, 0, name.out()), S_FALSE) << BstrToUtf8(name.get());
  }
  EXPECT_EQ(Query(QMX_REG_SYSTEM, u"VornQMX4800.VornDriver\\CLSID"), u"<missing>");
  CLSID clsid{};
  // After unregistering, the ProgID lookup and creation fail with the runtime's usual codes: an
  // unknown class string, then a class that is not registered.
  EXPECT_EQ(CLSIDFromProgID(u"VornQMX4800.VornDriver", &clsid), CO_E_CLASSSTRING);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(typelib::CLSID_VornDriver, nullptr, CLSCTX_ALL,
                             typelib::IID_IVornDriver, &p),
            REGDB_E_CLASSNOTREG);

  // DllInstall: "user" registers for the user only; other command lines are refused.
  EXPECT_EQ(server.Install(true, u"USER"), S_OK);
  // "USER" in upper case was accepted, and "user" is accepted below, so the command line is
  // matched regardless of case. Its entries go to the user store only.
  EXPECT_EQ(Query(QMX_REG_USER, kClsidKey + u"\\InprocServer32"), path);
  EXPECT_EQ(Query(QMX_REG_SYSTEM, kClsidKey + u"\\InprocServer32"), u"<missing>");
  // Install with false removes what the user registration wrote.
  EXPECT_EQ(server.Install(false, u"user"), S_OK);
  EXPECT_EQ(Query(QMX_REG_USER, kClsidKey + u"\\InprocServer32"), u"<missing>");
  EXPECT_EQ(server.Install(true, u"everyone"), E_INVALIDARG);
  EXPECT_EQ(server.Install(true, nullptr), S_OK);  // as DllRegisterServer
  // A null command line wrote the system store again.
  EXPECT_EQ(Query(QMX_REG_SYSTEM, kClsidKey + u"\\InprocServer32"), path);
}

TEST(Server, RegistrationFailureIsReported) {
  test::TempRegistry registry;
  // The system's store cannot be created: a file stands where it would be.
  std::ofstream(registry.System()) << "not a directory";
  ServerLibrary server;
  // With the system store blocked, Register must return a failure code, printed in hex if it does
  // not.
  const HRESULT hr = server.Register();
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // The user store stays usable on its own, so installing for the user still succeeds.
  EXPECT_EQ(server.Install(true, u"user"), S_OK);
}

// Each object, each reference to the class object and each server lock keeps the library loaded.
// CanUnloadNow returns S_OK only when none of them remain.
TEST(Server, CanUnloadOnlyWithoutObjectsLocksOrReferences) {
  RegisteredServer registered;
  const ServerLibrary& server = registered.Server();
  EXPECT_EQ(server.CanUnloadNow(), S_OK);

  // p starts non-null so the next check can see the failing call set it to null.
  void* p = reinterpret_cast<void*>(1);
  // An interface ID passed as the class ID names no class the server provides.
  EXPECT_EQ(server.GetClassObject(typelib::IID_IVornDriver, IID_IClassFactory, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(server.GetClassObject(typelib::CLSID_VornDriver, IID_IClassFactory, factory.out_void()),
            S_OK);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);  // a reference to the class object

  ComPtr<IDispatch> a;
  ComPtr<IDispatch> b;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, a.out_void()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, typelib::IID_IVornDriver, b.out_void()), S_OK);
  EXPECT_NE(a.get(), b.get());  // multi-instance
  ComPtr<IUnknown> outer;
  ASSERT_EQ(a->QueryInterface(IID_IUnknown, outer.out_void()), S_OK);
  void* q = nullptr;
  // A non-null outer unknown asks for aggregation, which the factory refuses.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, &q), CLASS_E_NOAGGREGATION);
  // An interface the object does not implement gives E_NOINTERFACE, and q is left null.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITypeLib, &q), E_NOINTERFACE);
  EXPECT_EQ(q, nullptr);
  // outer held a reference on a, so once it and the factory are released, only the two objects
  // keep the library.
  outer.reset();
  factory.reset();
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);  // two objects
  a.reset();
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  b.reset();
  // With the last object gone, nothing is left.
  EXPECT_EQ(server.CanUnloadNow(), S_OK);

  ASSERT_EQ(server.GetClassObject(typelib::CLSID_VornDriver, IID_IClassFactory, factory.out_void()),
            S_OK);
  // The lock keeps the library loaded after this factory is released. The lock is then released
  // through a second factory, because the count belongs to the server, not to one factory object.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory.reset();
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);  // a lock
  ASSERT_EQ(server.GetClassObject(typelib::CLSID_VornDriver, IID_IClassFactory, factory.out_void()),
            S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory.reset();
  EXPECT_EQ(server.CanUnloadNow(), S_OK);

  // A type description held by a client keeps the library too.
  ComPtr<IDispatch> d;
  ASSERT_EQ(server.GetClassObject(typelib::CLSID_VornDriver, IID_IClassFactory, factory.out_void()),
            S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, d.out_void()), S_OK);
  factory.reset();
  ComPtr<ITypeInfo> info;
  // The type information outlives the object that handed it out, and the library must stay loaded
  // until it is released as well.
  ASSERT_EQ(d->GetTypeInfo(0, 0, info.out()), S_OK);
  d.reset();
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  info.reset();
  EXPECT_EQ(server.CanUnloadNow(), S_OK);

  // The runtime unloads what may go; a new creation loads it again.
  {
    ComPtr<IDispatch> created = CreateDriver();
    ASSERT_TRUE(created);
  }
  // The created object is released before the runtime is asked to unload, and a new creation must
  // still succeed afterwards.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(CreateDriver());
}

// Driver calls from a thread other than the creating one must fail with RPC_E_WRONG_THREAD, both
// through the function table and through Invoke.
TEST(Server, CallsFromAnotherThreadAreRefused) {
  RegisteredServer server;
  ComPtr<IDispatch> d = CreateDriver();
  ASSERT_TRUE(d);
  using ErrorCodeToStringFn = HRESULT (*)(IDispatch*, std::int16_t, BSTR*);
  // The first word of a COM object points to its function table, read here as an array of entries.
  const auto* table = *reinterpret_cast<void* const* const*>(d.get());
  // Seven inherited entries precede the interface's own, and ErrorCodeToString is slot 7, so its
  // entry is table[14].
  const auto errorCodeToString = reinterpret_cast<ErrorCodeToStringFn>(table[7 + 7]);

  HRESULT bySlot = S_OK;
  HRESULT byName = S_OK;
  BSTR untouched = nullptr;
  HRESULT typeInfo = E_FAIL;
  std::thread other([&] {
    BSTR text = reinterpret_cast<BSTR>(0x1);  // must stay as it is
    bySlot = errorCodeToString(d.get(), 5, &text);
    // The value the refused call left in its out parameter is copied out and checked after join.
    untouched = text;
    Var code = I2(5);
    // One positional argument and no named ones; a single argument is unaffected by the reversed
    // order of rgvarg.
    DISPPARAMS params{&code.get(), nullptr, 1, 0};
    Var result;
    // 208 is the DISPID of ErrorCodeToString.
    byName = d->Invoke(208, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // Counting references and reading type information are not calls on the
    // driver: they work from any thread.
    d->AddRef();
    d->Release();
    ComPtr<ITypeInfo> info;
    typeInfo = d->GetTypeInfo(0, 0, info.out());
  });
  // The thread writes the results, and they are read only after join.
  other.join();
  EXPECT_EQ(bySlot, RPC_E_WRONG_THREAD);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
  EXPECT_EQ(byName, RPC_E_WRONG_THREAD);
  EXPECT_EQ(typeInfo, S_OK);

  // The owner still calls it.
  BstrPtr text;
  // On the creating thread the same entry succeeds. Code 5 is ieNotConnected in kStatus.
  EXPECT_EQ(errorCodeToString(d.get(), 5, text.out()), S_OK);
  EXPECT_EQ(text.view(), u"Not connected");
}

TEST(Server, SupportsErrorInformationForItsInterface) {
  RegisteredServer server;
  ComPtr<IDispatch> d = CreateDriver();
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(d->QueryInterface(IID_ISupportErrorInfo, support.out_void()), S_OK);
  // Error information is supported for IVornDriver, and S_FALSE comes back for plain IDispatch.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(typelib::IID_IVornDriver), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  // Back to the same object.
  ComPtr<IUnknown> a;
  ComPtr<IUnknown> b;
  ASSERT_EQ(support->QueryInterface(IID_IUnknown, a.out_void()), S_OK);
  ASSERT_EQ(d->QueryInterface(IID_IUnknown, b.out_void()), S_OK);
  // COM identity: IUnknown obtained through any of the object's interfaces is the same pointer.
  EXPECT_EQ(a.get(), b.get());
}

TEST(Server, TypeLibraryDescribesLibraryEnumerationAndClass) {
  RegisteredServer server;
  ComPtr<IDispatch> d = CreateDriver();
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(d->GetTypeInfo(0, 0, info.out()), S_OK);
  // The object has only one type information, so index 1 is out of range.
  EXPECT_EQ(d->GetTypeInfo(1, 0, info.out()), DISP_E_BADINDEX);
  // info is fetched again so the rest of the test starts from a valid description, whatever the
  // failed call left in it.
  ASSERT_EQ(d->GetTypeInfo(0, 0, info.out()), S_OK);
  ComPtr<ITypeLib> lib;
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(lib.out(), &index), S_OK);
  // The interface is the library's second type, at index 1, matching the order checked below.
  EXPECT_EQ(index, 1u);

  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, typelib::LIBID_VornQMX4800);
  EXPECT_EQ(la->wMajorVerNum, 2);
  EXPECT_EQ(la->wMinorVerNum, 2);
  // The locale 0x409 and the 64-bit system kind match the "409\\win64" registry key checked in
  // RegisterAndUnregisterRoundTrip.
  EXPECT_EQ(la->lcid, 0x409u);
  EXPECT_EQ(la->syskind, SYS_WIN64);
  lib->ReleaseTLibAttr(la);
  BstrPtr name;
  BstrPtr doc;
  // Index -1 asks for the documentation of the library itself.
  ASSERT_EQ(lib->GetDocumentation(-1, name.out(), doc.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.view(), u"VornQMX4800");
  EXPECT_EQ(doc.view(), u"VornDriver for QMX4800");

  // The first three stay where clients of older builds look for them; the
  // enumerations of the table follow (TypeLibraryPublishesTheMeanings).
  ASSERT_EQ(lib->GetTypeInfoCount(), 7u);
  const TYPEKIND kinds[] = {TKIND_ENUM, TKIND_DISPATCH, TKIND_COCLASS};
  const char16_t* names[] = {u"ieStatus", u"IVornDriver", u"VornDriver"};
  for (UINT i = 0; i < 3; ++i) {
    TYPEKIND k{};
    ASSERT_EQ(lib->GetTypeInfoType(i, &k), S_OK);
    EXPECT_EQ(k, kinds[i]);
    ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), name.out(), nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(name.view(), names[i]);
  }

  // ieStatus: 24 members in the library's order, with their help texts.
  ComPtr<ITypeInfo> status;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(typelib::GUID_ieStatus, status.out()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(status->GetTypeAttr(&ta), S_OK);
  // One constant for each kStatus entry.
  ASSERT_EQ(ta->cVars, 24);
  status->ReleaseTypeAttr(ta);
  for (UINT i = 0; i < 24; ++i) {
    VARDESC* vd = nullptr;
    ASSERT_EQ(status->GetVarDesc(i, &vd), S_OK);
    EXPECT_EQ(vd->varkind, VAR_CONST);
    // The value is read as lVal, so each constant's variant is expected to hold a 32-bit integer.
    EXPECT_EQ(vd->lpvarValue->lVal, kStatus[i].Code);
    ASSERT_EQ(status->GetDocumentation(vd->memid, name.out(), doc.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(BstrToUtf8(name.get()), kStatus[i].Name);
    EXPECT_EQ(BstrToUtf8(doc.get()), kStatus[i].Help);
    status->ReleaseVarDesc(vd);
  }
  VARDESC* last = nullptr;
  // Index 23 is the last of the 24 members.
  ASSERT_EQ(status->GetVarDesc(23, &last), S_OK);
  EXPECT_EQ(last->lpvarValue->lVal, 151);  // ecInvSFormat comes last, without a help text
  ASSERT_EQ(status->GetDocumentation(last->memid, nullptr, doc.out(), nullptr, nullptr), S_OK);
  // The missing help text comes back as a null BSTR.
  EXPECT_EQ(doc.get(), nullptr);

  // The coclass: creatable, IVornDriver by default.
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(typelib::CLSID_VornDriver, coclass.out()), S_OK);
  ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
  EXPECT_NE(ta->wTypeFlags & TYPEFLAG_FCANCREATE, 0);
  coclass->ReleaseTypeAttr(ta);
  INT flags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  // The coclass's only implemented interface, at index 0, is flagged as the default.
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE href = 0;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &href), S_OK);
  ComPtr<ITypeInfo> def;
  ASSERT_EQ(coclass->GetRefTypeInfo(href, def.out()), S_OK);
  // The default interface resolves to the very type information the object returns, compared by
  // pointer.
  EXPECT_EQ(def.get(), info.get());
  ComPtr<IDispatch> made;
  // CreateInstance on the coclass's type information creates an object of the class.
  ASSERT_EQ(coclass->CreateInstance(nullptr, IID_IDispatch, made.out_void()), S_OK);

  // Names the library knows, in the library's spelling.
  std::u16string probe = u"geTSAMPLESex";
  BOOL found = 0;
  ASSERT_EQ(lib->IsName(probe.data(), 0, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(probe, u"GetSamplesEx");
  std::u16string nothing = u"NoSuchName";
  ASSERT_EQ(lib->IsName(nothing.data(), 0, &found), S_OK);
  EXPECT_FALSE(found);
}

// The enumerations after the first three, read as a client reads them: by
// index and by GUID, their members' names, values and help texts, and the
// names the library finds.
TEST(Server, TypeLibraryPublishesTheMeanings) {
  RegisteredServer server;
  ComPtr<IDispatch> d = CreateDriver();
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(d->GetTypeInfo(0, 0, info.out()), S_OK);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.out(), nullptr), S_OK);

  struct Member {
    const char* Name;
    LONG Value;
    const char* Help;
  };
  struct Enumeration {
    const char* Name;
    const char* Guid;
    const char* Help;
    std::vector<Member> Members;
  };
  // The four enumerations expected after the first three types, in library order: expected[e] must
  // sit at index 3 + e.
  const Enumeration expected[] = {
      {"ieChanType",
       "{C7E6FF3A-2C67-447B-A042-D09DA7076C6D}",
       "Channel types of InsertICM",
       {{"ctAi", 0, "A/D input, channels 1 to 16"},
        {"ctCtr", 1, "Counter input, channels 1 to 2"},
        {"ctDi", 2, "Digital input port, port 1"}}},
      {"ieAcqMode",
       "{94B50112-7045-429D-8E2B-4508ED46308C}",
       "Acquisition modes of AcqSetup",
       {{"amStop", 0, "Stop the scan"},
        {"amAllChannels", 1, "Scan every channel at 500 Hz"},
        {"amIcmOnePerFrame", 2, "Scan the input channel memory, one sample per frame"},
        {"amIcm", 3, "Scan the input channel memory"}}},
      {"ieSampleFormat",
       "{B00D1690-8D2A-4CE8-9515-8975B11FDDD5}",
       "Sample formats of the Ex reads and writes",
       {{"sfNormalised", 0, "Normalised values, -1 to +1 over the full scale"},
        {"sfVoltsOrCounts", 1, "Volts for A/D inputs, counts for counters"},
        {"sfEngineering", 2, "Engineering units, through each channel's limits"}}},
      {"ieThreadError",
       "{45E5FC37-2666-4ABB-B413-8D3AB774E2A3}",
       "Connection thread errors, returned as Status by GetSamples",
       {{"teRingOverrun", 0x2102, "The acquisition buffer overran: samples were lost"},
        {"teSocket", 0x7002, "Creating a socket failed"},
        {"teBind", 0x7003, "Binding a socket, or reading the acquisition link's address, failed"},
        {"teConnect", 0x7005, "Connecting the command link to the device failed"},
        {"teRecv", 0x7008, "Querying or reading the command link failed"},
        {"teRecvClosed", 0x700B, "Reading the command link returned no data"}}},
  };
  // 3 + 4 = 7 types, so nothing follows ieThreadError.
  ASSERT_EQ(lib->GetTypeInfoCount(), 3u + std::size(expected));
  for (UINT e = 0; e < std::size(expected); ++e) {
    const Enumeration& want = expected[e];
    const UINT index = 3 + e;
    SCOPED_TRACE(want.Name);
    TYPEKIND kind{};
    ASSERT_EQ(lib->GetTypeInfoType(index, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_ENUM);
    BstrPtr name;
    BstrPtr doc;
    ASSERT_EQ(
        lib->GetDocumentation(static_cast<INT>(index), name.out(), doc.out(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(BstrToUtf8(name.get()), want.Name);
    EXPECT_EQ(BstrToUtf8(doc.get()), want.Help);

    // By index and by GUID: the same type information, which knows its place.
    ComPtr<ITypeInfo> byIndex;
    ComPtr<ITypeInfo> byGuid;
    ASSERT_EQ(lib->GetTypeInfo(index, byIndex.out()), S_OK);
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*ParseGuid(want.Guid), byGuid.out()), S_OK);
    // Looking a type up by GUID must give the same pointer as looking it up by index.
    EXPECT_EQ(byIndex.get(), byGuid.get());
    ComPtr<ITypeLib> container;
    UINT at = 99;
    ASSERT_EQ(byGuid->GetContainingTypeLib(container.out(), &at), S_OK);
    // The type information reports its own index, which must be 3 + e.
    EXPECT_EQ(at, index);

    TYPEATTR* ta = nullptr;
    ASSERT_EQ(byGuid->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_ENUM);
    EXPECT_EQ(ta->guid, *ParseGuid(want.Guid));
    ASSERT_EQ(ta->cVars, want.Members.size());
    byGuid->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < want.Members.size(); ++i) {
      const Member& m = want.Members[i];
      VARDESC* vd = nullptr;
      ASSERT_EQ(byGuid->GetVarDesc(i, &vd), S_OK);
      EXPECT_EQ(vd->varkind, VAR_CONST);
      // Every member's value is a 32-bit integer variant.
      EXPECT_EQ(vd->lpvarValue->vt, VT_I4);
      EXPECT_EQ(vd->lpvarValue->lVal, m.Value) << m.Name;
      ASSERT_EQ(byGuid->GetDocumentation(vd->memid, name.out(), doc.out(), nullptr, nullptr), S_OK);
      EXPECT_EQ(BstrToUtf8(name.get()), m.Name);
      EXPECT_EQ(BstrToUtf8(doc.get()), m.Help);
      BSTR names[2] = {};
      UINT count = 0;
      // A constant has only its own name, so GetNames, given room for two, returns one.
      ASSERT_EQ(byGuid->GetNames(vd->memid, names, 2, &count), S_OK);
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(BstrToUtf8(names[0]), m.Name);
      SysFreeString(names[0]);

      // The library finds the member by name, in any case, in this type.
      std::u16string probe = Utf8ToUtf16(m.Name);
      // ASCII letters are raised to upper case, so "ctAi" becomes "CTAI", to show that the lookups
      // ignore case.
      for (char16_t& c : probe) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      ITypeInfo* found[2] = {};
      MEMBERID ids[2] = {};
      USHORT n = 2;
      // n is both the capacity (2) on entry and the number of matches on return. Exactly one match
      // means no other type in the library uses the member's name. found[0] comes with a
      // reference, released below.
      ASSERT_EQ(lib->FindName(probe.data(), 0, found, ids, &n), S_OK);
      ASSERT_EQ(n, 1u) << m.Name;
      EXPECT_EQ(found[0], byGuid.get());
      EXPECT_EQ(ids[0], vd->memid);
      found[0]->Release();
      BOOL isName = 0;
      // IsName rewrites probe in place to the library's spelling, which the next check compares.
      ASSERT_EQ(lib->IsName(probe.data(), 0, &isName), S_OK);
      EXPECT_TRUE(isName);
      EXPECT_EQ(Utf16ToUtf8(probe), m.Name);  // now in the library's spelling
      byGuid->ReleaseVarDesc(vd);
    }
    VARDESC* past = nullptr;
    // One past the last member.
    EXPECT_EQ(byGuid->GetVarDesc(static_cast<UINT>(want.Members.size()), &past),
              TYPE_E_ELEMENTNOTFOUND);
    // Like ieStatus, an enumeration is no dispatch interface.
    OLECHAR* memberName = const_cast<OLECHAR*>(u"ctAi");
    MEMBERID id = 0;
    // An enumeration offers no names for dispatch, so even "ctAi", a member of ieChanType, gives
    // DISP_E_UNKNOWNNAME.
    EXPECT_EQ(byGuid->GetIDsOfNames(&memberName, 1, &id), DISP_E_UNKNOWNNAME);
  }
  TYPEKIND kind{};
  // The library's types run from index 0 to 6.
  EXPECT_EQ(lib->GetTypeInfoType(7, &kind), TYPE_E_ELEMENTNOTFOUND);
}

// ITypeInfo2 on every type information: kinds, indexes by MEMBERID, and the
// custom datum that tells a value from a success flag.
TEST(Server, TypeInfo2TellsResultsThatAreValues) {
  RegisteredServer server;
  ComPtr<IDispatch> d = CreateDriver();
  ComPtr<ITypeInfo> dispatchView;
  ASSERT_EQ(d->GetTypeInfo(0, 0, dispatchView.out()), S_OK);
  ComPtr<ITypeInfo> tableView = FunctionTableView(dispatchView.get());
  ASSERT_TRUE(tableView);
  // The GUID of the custom datum that marks a function whose retval is a value rather than a
  // success flag.
  const GUID isValue = *ParseGuid("{1208BA88-8061-4D53-9C3F-84E7AEB787B7}");

  // The dispatch view and the function-table view must answer in the same way.
  for (ITypeInfo* view : {dispatchView.get(), tableView.get()}) {
    ComPtr<ITypeInfo2> info2;
    ASSERT_EQ(view->QueryInterface(IID_ITypeInfo2, info2.out_void()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(view->GetTypeAttr(&ta), S_OK);
    TYPEKIND kind{};
    ASSERT_EQ(info2->GetTypeKind(&kind), S_OK);
    EXPECT_EQ(kind, ta->typekind);
    ULONG flags = 0;
    ASSERT_EQ(info2->GetTypeFlags(&flags), S_OK);
    EXPECT_EQ(flags, ta->wTypeFlags);
    view->ReleaseTypeAttr(ta);

    struct Case {
      DISPID Id;
      INVOKEKIND Kind;
      UINT Slot;
      bool Value;
    };
    // Each case's expected index equals the function's slot in kPublished. A datum of 1 marks a
    // retval that is a value, such as a reading, a number, a text or a property. Its absence marks
    // a success flag or no retval at all.
    const Case cases[] = {
        {324, INVOKE_FUNC, 23, true},          // ReadBitDi: a reading
        {326, INVOKE_FUNC, 25, true},          // ReadBitDo
        {321, INVOKE_FUNC, 20, true},          // ReadAi: a number
        {208, INVOKE_FUNC, 7, true},           // ErrorCodeToString: a text
        {502, INVOKE_PROPERTYGET, 44, true},   // IsConnected: a property
        {221, INVOKE_FUNC, 8, false},          // Connect: success
        {303, INVOKE_FUNC, 13, false},         // InsertICM: success
        {302, INVOKE_FUNC, 12, false},         // ClearICM: no retval
        {525, INVOKE_PROPERTYPUT, 55, false},  // AiRangeIndex put: no retval
    };
    for (const Case& c : cases) {
      UINT index = 999;
      ASSERT_EQ(info2->GetFuncIndexOfMemId(c.Id, c.Kind, &index), S_OK) << c.Id;
      EXPECT_EQ(index, c.Slot);
      VARIANT v;
      VariantInit(&v);
      // A missing datum still gives S_OK, with an empty variant.
      ASSERT_EQ(info2->GetFuncCustData(index, isValue, &v), S_OK);
      if (c.Value) {
        EXPECT_EQ(v.vt, VT_I4) << c.Id;
        EXPECT_EQ(v.lVal, 1);
      } else {
        EXPECT_EQ(v.vt, VT_EMPTY) << c.Id;
      }
      CUSTDATA all{};
      ASSERT_EQ(info2->GetAllFuncCustData(index, &all), S_OK);
      ASSERT_EQ(all.cCustData, c.Value ? 1u : 0u);
      if (c.Value) {
        EXPECT_EQ(all.prgCustData[0].guid, isValue);
        EXPECT_EQ(all.prgCustData[0].varValue.lVal, 1);
        (void)VariantClear(&all.prgCustData[0].varValue);
      }
      // The caller owns the CUSTDATA contents: each variant is cleared and the array is freed with
      // the task allocator.
      CoTaskMemFree(all.prgCustData);
      // Another GUID names nothing.
      ASSERT_EQ(info2->GetFuncCustData(index, typelib::IID_IVornDriver, &v), S_OK);
      EXPECT_EQ(v.vt, VT_EMPTY);
    }
    UINT index = 0;
    // DISPID 525 exists only as a property get and put, so asking for it as a method finds
    // nothing.
    EXPECT_EQ(info2->GetFuncIndexOfMemId(525, INVOKE_FUNC, &index), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info2->GetFuncIndexOfMemId(999, INVOKE_FUNC, &index), TYPE_E_ELEMENTNOTFOUND);
    VARIANT v;
    VariantInit(&v);
    // 119 is one past the last function index, 118.
    EXPECT_EQ(info2->GetFuncCustData(119, isValue, &v), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info2->GetParamCustData(8, 1, isValue, &v), S_OK);  // Connect's sHostIP
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(info2->GetParamCustData(12, 0, isValue, &v), TYPE_E_ELEMENTNOTFOUND);  // ClearICM
    // The type itself carries no datum under this GUID.
    EXPECT_EQ(info2->GetCustData(isValue, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    // The interface declares no variables, so no MEMBERID maps to a variable index.
    EXPECT_EQ(info2->GetVarIndexOfMemId(0x40000000, &index), TYPE_E_ELEMENTNOTFOUND);
    CUSTDATA none{};
    ASSERT_EQ(info2->GetAllCustData(&none), S_OK);
    EXPECT_EQ(none.cCustData, 0u);
    BstrPtr help;
    ASSERT_EQ(info2->GetDocumentation2(221, 0x409, help.out(), nullptr, nullptr), S_OK);
    // GetDocumentation2 succeeds for Connect's DISPID, 221.
    EXPECT_EQ(help.get(), nullptr);  // the interface's functions carry no help strings
  }

  // The enumerations answer by member: index, help text.
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(dispatchView->GetContainingTypeLib(lib.out(), nullptr), S_OK);
  ComPtr<ITypeInfo> threadErrors;
  // Index 6 is ieThreadError, the fourth enumeration after the first three types.
  ASSERT_EQ(lib->GetTypeInfo(6, threadErrors.out()), S_OK);
  ComPtr<ITypeInfo2> info2;
  ASSERT_EQ(threadErrors->QueryInterface(IID_ITypeInfo2, info2.out_void()), S_OK);
  TYPEKIND kind{};
  ASSERT_EQ(info2->GetTypeKind(&kind), S_OK);
  EXPECT_EQ(kind, TKIND_ENUM);
  VARDESC* vd = nullptr;
  // Member 2 is teBind, whose help text is checked below.
  ASSERT_EQ(threadErrors->GetVarDesc(2, &vd), S_OK);
  UINT index = 99;
  ASSERT_EQ(info2->GetVarIndexOfMemId(vd->memid, &index), S_OK);
  EXPECT_EQ(index, 2u);
  BstrPtr help;
  ASSERT_EQ(info2->GetDocumentation2(vd->memid, 0x409, help.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrToUtf8(help.get()),
            "Binding a socket, or reading the acquisition link's address, failed");
  threadErrors->ReleaseVarDesc(vd);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(info2->GetVarCustData(2, isValue, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // Index 6 is past the enumeration's six members, 0 to 5.
  EXPECT_EQ(info2->GetVarCustData(6, isValue, &v), TYPE_E_ELEMENTNOTFOUND);
  UINT f = 0;
  // An enumeration has no functions, so even Connect's DISPID finds nothing.
  EXPECT_EQ(info2->GetFuncIndexOfMemId(221, INVOKE_FUNC, &f), TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace
