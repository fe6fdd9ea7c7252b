// The interface as published to clients, row by row, against the interface
// table and against what a client discovers from the live object's type
// information: every name, slot, DISPID, kind and parameter list.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "BindingSupport.h"

namespace {

using namespace qmx;
using namespace qmx::bindingtest;

// slot | DISPID | kind | name | parameters
constexpr const char* kPublished = R"(
0 | 201 | method | `InitDriver` | sSetupFIle in/out BSTR, RetVal out retval BOOL
1 | 202 | method | `SetupHwDlg` | fEdit in BOOL, RetVal out retval BOOL
2 | 203 | method | `SetupAiDlg` | fEdit in BOOL, RetVal out retval BOOL
3 | 204 | method | `SetupCtrDlg` | fEdit in BOOL, RetVal out retval BOOL
4 | 205 | method | `SetupDiDlg` | fEdit in BOOL, RetVal out retval BOOL
5 | 206 | method | `SetupAoDlg` | fEdit in BOOL, RetVal out retval BOOL
6 | 207 | method | `SetupDoDlg` | fEdit in BOOL, RetVal out retval BOOL
7 | 208 | method | `ErrorCodeToString` | ErrorCode in I2, Value out retval BSTR
8 | 221 | method | `Connect` | sPclIP in BSTR, sHostIP in BSTR, RetVal out retval BOOL
9 | 222 | method | `Disconnect` | RetVal out retval BOOL
10 | 223 | method | `QueryDeviceID` | RetVal out retval BOOL
11 | 301 | method | `ProgCtr` | Channel in I2, Mode in UI2, PreScaler in UI2, RetVal out retval BOOL
12 | 302 | method | `ClearICM` | none
13 | 303 | method | `InsertICM` | ChanType in UI2, Channel in I2, RetVal out retval BOOL
14 | 304 | method | `AcqSetup` | Mode in UI2, FsUser in/out R8, RetVal out retval BOOL
15 | 305 | method | `StartCapture` | nSampProg in I4, RetVal out retval BOOL
16 | 306 | method | `StopCapture` | none
17 | 307 | method | `GetSignalMap` | Map in/out SAFEARRAY(UI2), DiMap in/out SAFEARRAY(UI2), RetVal out retval BOOL
18 | 308 | method | `GetSamples` | Status out UI2, nSamples out I4, iLast out I4, nSampGot out I4, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL
19 | 309 | method | `GetLast` | Status out UI2, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL
20 | 321 | method | `ReadAi` | Channel in I2, RetVal out retval R8
21 | 322 | method | `ReadCtr` | Channel in I2, RetVal out retval R8
22 | 323 | method | `ReadDi` | Channel in I2, RetVal out retval UI4
23 | 324 | method | `ReadBitDi` | Channel in I2, Bit in I2, RetVal out retval BOOL
24 | 325 | method | `ReadDo` | Channel in I2, RetVal out retval UI4
25 | 326 | method | `ReadBitDo` | Channel in I2, Bit in I2, RetVal out retval BOOL
26 | 327 | method | `WriteDo` | Channel in I2, Value in UI4
27 | 328 | method | `WriteBitDo` | Channel in I2, Bit in I2, Value in BOOL
28 | 329 | method | `WriteAo` | Channel in I2, Value in R8
29 | 311 | method | `GetSamplesEx` | Status out UI2, SampleFormat in I2, nSamples out I4, iLast out I4, nSampGot out I4, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL
30 | 312 | method | `GetLastEx` | Status out UI2, SampleFormat in I2, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL
31 | 331 | method | `ReadAiEx` | Channel in I2, SampleFormat in I2, RetVal out retval R8
32 | 332 | method | `ReadCtrEx` | Channel in I2, SampleFormat in I2, RetVal out retval R8
33 | 333 | method | `ReadBitDiEx` | Channel in I2, Bit in I2, RetVal out retval BSTR
34 | 334 | method | `ReadBitDoEx` | Channel in I2, Bit in I2, RetVal out retval BSTR
35 | 335 | method | `WriteAoEx` | Channel in I2, SampleFormat in I2, Value in R8
36 | 313 | method | `GetSnProp` | Signal in I2, sName out BSTR, sUnit out BSTR
37 | 341 | method | `SetAiSetup` | Channel in I2, sName in BSTR, sUnit in BSTR, HiLim in R8, LoLim in R8
38 | 342 | method | `GetAiSetup` | Channel in I2, sName out BSTR, sUnit out BSTR, HiLim out R8, LoLim out R8
39 | 343 | method | `SetAoSetup` | Channel in I2, sName in BSTR, sUnit in BSTR, HiLim in R8, LoLim in R8
40 | 344 | method | `GetAoSetup` | Channel in I2, sName out BSTR, sUnit out BSTR, HiLim out R8, LoLim out R8
41 | 345 | method | `SetCtrSetup` | Channel in I2, sName in BSTR, sUnit in BSTR, Factor in R8
42 | 346 | method | `GetCtrSetup` | Channel in I2, sName out BSTR, sUnit out BSTR, Factor out R8
43 | 501 | get | `LastErrorCode` | Value out retval I2
44 | 502 | get | `IsConnected` | Value out retval BOOL
45 | 503 | get | `sPcIP` | Value out retval BSTR
46 | 504 | get | `sHostIP` | Value out retval BSTR
47 | 505 | get | `DeviceModel` | Value out retval BSTR
48 | 506 | get | `DeviceSN` | Value out retval BSTR
49 | 507 | get | `DeviceTag` | Value out retval BSTR
50 | 521 | get | `nAiChannels` | Value out retval I2
51 | 522 | get | `nAiRange` | Value out retval I2
52 | 523 | get | `AiRange` | Index in UI2, Value out retval R8
53 | 524 | get | `AiRangeUnit` | Index in UI2, Value out retval BSTR
54 | 525 | get | `AiRangeIndex` | Value out retval UI2
55 | 525 | put | `AiRangeIndex` | (unnamed) in UI2
56 | 526 | get | `nAoChannels` | Value out retval I2
57 | 527 | get | `nAoRange` | Value out retval I2
58 | 528 | get | `AoRange` | Index in UI2, Value out retval R8
59 | 529 | get | `AoRangeUnit` | Index in UI2, Value out retval BSTR
60 | 530 | get | `AoRangeIndex` | Value out retval UI2
61 | 530 | put | `AoRangeIndex` | (unnamed) in UI2
62 | 531 | get | `nCtrChannels` | Value out retval I2
63 | 532 | get | `nCtrBits` | Value out retval I2
64 | 533 | get | `nFResol` | Value out retval I2
65 | 534 | get | `FResol` | Index in UI2, Value out retval R8
66 | 535 | get | `FResolIndex` | Value out retval UI2
67 | 535 | put | `FResolIndex` | (unnamed) in UI2
68 | 536 | get | `nTResol` | Value out retval I2
69 | 537 | get | `TResol` | Index in UI2, Value out retval R8
70 | 538 | get | `TResolIndex` | Value out retval UI2
71 | 538 | put | `TResolIndex` | (unnamed) in UI2
72 | 539 | get | `nDiPorts` | Value out retval I2
73 | 540 | get | `nDiBits` | Value out retval I2
74 | 541 | get | `nDoPorts` | Value out retval I2
75 | 542 | get | `nDoBits` | Value out retval I2
76 | 551 | get | `IsAcqOn` | Value out retval BOOL
77 | 552 | get | `SampleFreq` | Value out retval R8
78 | 553 | get | `nAiSignals` | Value out retval I2
79 | 554 | get | `nCtrSignals` | Value out retval I2
80 | 555 | get | `nDiSignals` | Value out retval I2
81 | 556 | get | `tSample` | Value out retval I8
82 | 557 | get | `nSampProg` | Value out retval I4
83 | 558 | get | `nSamples` | Value out retval I4
84 | 511 | get | `EnumStart1` | Value out retval BOOL
85 | 601 | get | `AiName` | Channel in I2, Value out retval BSTR
86 | 601 | put | `AiName` | Channel in I2, (unnamed) in BSTR
87 | 602 | get | `AiUnit` | Channel in I2, Value out retval BSTR
88 | 602 | put | `AiUnit` | Channel in I2, (unnamed) in BSTR
89 | 603 | get | `AiHiLim` | Channel in I2, Value out retval R8
90 | 603 | put | `AiHiLim` | Channel in I2, (unnamed) in R8
91 | 604 | get | `AiLoLim` | Channel in I2, Value out retval R8
92 | 604 | put | `AiLoLim` | Channel in I2, (unnamed) in R8
93 | 611 | get | `CtrName` | Channel in I2, Value out retval BSTR
94 | 611 | put | `CtrName` | Channel in I2, (unnamed) in BSTR
95 | 612 | get | `CtrUnit` | Channel in I2, Value out retval BSTR
96 | 612 | put | `CtrUnit` | Channel in I2, (unnamed) in BSTR
97 | 613 | get | `CtrFactor` | Channel in I2, Value out retval R8
98 | 613 | put | `CtrFactor` | Channel in I2, (unnamed) in R8
99 | 621 | get | `DiBitName` | Channel in I2, Bit in I2, Value out retval BSTR
100 | 621 | put | `DiBitName` | Channel in I2, Bit in I2, (unnamed) in BSTR
101 | 622 | get | `DiBitLow` | Channel in I2, Bit in I2, Value out retval BSTR
102 | 622 | put | `DiBitLow` | Channel in I2, Bit in I2, (unnamed) in BSTR
103 | 623 | get | `DiBitHigh` | Channel in I2, Bit in I2, Value out retval BSTR
104 | 623 | put | `DiBitHigh` | Channel in I2, Bit in I2, (unnamed) in BSTR
105 | 631 | get | `AoName` | Channel in I2, Value out retval BSTR
106 | 631 | put | `AoName` | Channel in I2, (unnamed) in BSTR
107 | 632 | get | `AoUnit` | Channel in I2, Value out retval BSTR
108 | 632 | put | `AoUnit` | Channel in I2, (unnamed) in BSTR
109 | 633 | get | `AoHiLim` | Channel in I2, Value out retval R8
110 | 633 | put | `AoHiLim` | Channel in I2, (unnamed) in R8
111 | 634 | get | `AoLoLim` | Channel in I2, Value out retval R8
112 | 634 | put | `AoLoLim` | Channel in I2, (unnamed) in R8
113 | 641 | get | `DoBitName` | Channel in I2, Bit in I2, Value out retval BSTR
114 | 641 | put | `DoBitName` | Channel in I2, Bit in I2, (unnamed) in BSTR
115 | 642 | get | `DoBitLow` | Channel in I2, Bit in I2, Value out retval BSTR
116 | 642 | put | `DoBitLow` | Channel in I2, Bit in I2, (unnamed) in BSTR
117 | 643 | get | `DoBitHigh` | Channel in I2, Bit in I2, Value out retval BSTR
118 | 643 | put | `DoBitHigh` | Channel in I2, Bit in I2, (unnamed) in BSTR)";

// One row of the published table. Slot and DispId come from the first two cells, Kind holds
// "method", "get" or "put", and Params keeps the parameter text exactly as written, so it can be
// compared with spellings rebuilt from the table and from type information.
struct PublishedRow {
  int Slot = 0;
  int DispId = 0;
  std::string Kind;
  std::string Name;
  std::string Params;
};

// Only spaces are removed, from both ends, so " method " becomes "method". Tabs and other
// whitespace stay, and a cell of spaces alone becomes empty.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The rows come back in the order kPublished lists them, and both tests below treat that order as
// slot order.
std::vector<PublishedRow> Published() {
  std::vector<PublishedRow> rows;
  std::istringstream in(kPublished);
  std::string line;
  while (std::getline(in, line)) {
    // The raw string starts with a line break, so the first line read is empty and skipped here,
    // as any blank line would be.
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = line.find('|', start);
      // On the last cell, bar is npos and npos - start is huge, so substr takes the rest of the
      // line and the loop stops after pushing it. For example, "8 | 221 | method | `Connect` |
      // sPclIP in BSTR, ..." gives "8", "221", "method", "`Connect`" and the whole parameter list.
      cells.push_back(Trimmed(line.substr(start, bar - start)));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    PublishedRow r;
    // cells.at throws std::out_of_range on a line with fewer than five cells, and std::stoi throws
    // on a slot or DISPID that is not a number. A malformed row therefore fails the test with an
    // exception instead of being skipped.
    r.Slot = std::stoi(cells.at(0));
    r.DispId = std::stoi(cells.at(1));
    r.Kind = cells.at(2);
    r.Name = cells.at(3);
    // Names are written between backticks, and both end characters are cut, so "`Connect`" becomes
    // "Connect". A name of two characters or fewer is kept as written.
    if (r.Name.size() > 2 && r.Name.front() == '`') r.Name = r.Name.substr(1, r.Name.size() - 2);
    r.Params = cells.at(4);
    rows.push_back(r);
  }
  return rows;
}

// Spells a VARTYPE in the published notation. VT_TYPEMASK drops the VT_ARRAY flag to find the
// element type, and the flag then wraps it: VT_ARRAY | VT_UI4 gives "SAFEARRAY(UI4)", VT_I8 gives
// "I8". Any type outside these eight becomes "?", which appears nowhere in kPublished and so shows
// up as a mismatch.
std::string TypeName(VARTYPE t) {
  std::string base;
  switch (t & VT_TYPEMASK) {
    case VT_I2:
      base = "I2";
      break;
    case VT_UI2:
      base = "UI2";
      break;
    case VT_I4:
      base = "I4";
      break;
    case VT_UI4:
      base = "UI4";
      break;
    case VT_I8:
      base = "I8";
      break;
    case VT_R8:
      base = "R8";
      break;
    case VT_BOOL:
      base = "BOOL";
      break;
    case VT_BSTR:
      base = "BSTR";
      break;
    default:
      base = "?";
      break;
  }
  return (t & VT_ARRAY) != 0 ? "SAFEARRAY(" + base + ")" : base;
}

std::string DirName(ParamDir d) {
  switch (d) {
    case ParamDir::In:
      return "in";
    case ParamDir::Out:
      return "out";
    case ParamDir::InOut:
      return "in/out";
    case ParamDir::RetVal:
      return "out retval";
  }
  // Reached only by a value that matches none of the four enumerators, since each case returns.
  return "?";
}

// The table's parameters written back in the published notation.
std::string Spelled(const FunctionInfo& f) {
  // A function without parameters is spelled "none", the way ClearICM and StopCapture are
  // published.
  if (f.ParamCount == 0) return "none";
  std::string s;
  for (const ParamInfo& p : f.Params()) {
    if (!s.empty()) s += ", ";
    // Each parameter becomes "name direction type", joined by ", ". AcqSetup, for example, gives
    // "Mode in UI2, FsUser in/out R8, RetVal out retval BOOL". The value parameter of a put is
    // marked Unnamed and printed as "(unnamed)".
    s += (p.Unnamed ? std::string("(unnamed)") : std::string(p.Name)) + " " + DirName(p.Dir) + " " +
         TypeName(p.Type);
  }
  return s;
}

const char* KindName(FuncKind k) {
  // Any kind that is neither Method nor Get is spelled "put".
  return k == FuncKind::Method ? "method" : k == FuncKind::Get ? "get" : "put";
}

TEST(InterfaceTable, EveryRowMatchesThePublishedInterface) {
  const std::vector<PublishedRow> rows = Published();
  // Both counts are checked before the loop, so rows[i] and kFunctions[i] can be indexed together.
  // A row added to only one of them stops the test here.
  ASSERT_EQ(rows.size(), 119u);
  ASSERT_EQ(kFunctions.size(), 119u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PublishedRow& r = rows[i];
    const FunctionInfo& f = kFunctions[i];
    SCOPED_TRACE(r.Name);
    // Row i must list slot i, which keeps the published text in slot order. The DISPIDs are not in
    // that order: slot 28 has 329, while slot 29, GetSamplesEx, has 311.
    EXPECT_EQ(r.Slot, static_cast<int>(i));
    EXPECT_EQ(f.Slot, r.Slot);
    EXPECT_EQ(f.DispId, r.DispId);
    EXPECT_EQ(KindName(f.Kind), r.Kind);
    EXPECT_EQ(f.Name, r.Name);
    // The parameter lists are compared as whole strings, so every parameter's name, direction,
    // type and position must agree.
    EXPECT_EQ(Spelled(f), r.Params);
  }
}

// What a client reads from the object: the dispatch view (retval as the
// function's value) and, behind it, the function-table view.
TEST(InterfaceTable, TypeInformationOfTheObjectMatchesThePublishedInterface) {
  RegisteredServer server;
  ComPtr<IDispatch> d = CreateDriver();
  ASSERT_TRUE(d);
  UINT count = 0;
  ASSERT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> dispatchView;
  // The object offers a single type information (count 1 above), at index 0. 0x409 is passed as
  // the locale, the same LCID the library reports in ServerTest.
  ASSERT_EQ(d->GetTypeInfo(0, 0x409, dispatchView.out()), S_OK);
  // The first block of checks runs on the function-table description that FunctionTableView
  // reaches from the dispatch description.
  ComPtr<ITypeInfo> tableView = FunctionTableView(dispatchView.get());
  ASSERT_TRUE(tableView);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(tableView->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_EQ(attr->cFuncs, 119);
  // The function table holds 7 entries before the interface's own: three from IUnknown and four
  // from IDispatch. Each entry is 8 bytes wide, so the size is (7 + 119) * 8 = 1008 bytes.
  EXPECT_EQ(attr->cbSizeVft, (7 + 119) * 8);
  EXPECT_EQ(attr->guid, typelib::IID_IVornDriver);
  // The dual flag marks an interface that can be called both through its table and through
  // IDispatch, the two paths EveryFunctionTest compares.
  EXPECT_NE(attr->wTypeFlags & TYPEFLAG_FDUAL, 0);
  tableView->ReleaseTypeAttr(attr);
  ASSERT_EQ(dispatchView->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->cFuncs, 119);
  dispatchView->ReleaseTypeAttr(attr);

  const std::vector<PublishedRow> rows = Published();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PublishedRow& r = rows[i];
    SCOPED_TRACE(r.Name);
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(tableView->GetFuncDesc(static_cast<UINT>(i), &fd), S_OK);
    EXPECT_EQ(fd->memid, r.DispId);
    // Function i's entry follows the seven inherited ones: slot 0 sits at byte 56, and slot 118 at
    // (7 + 118) * 8 = 1000.
    EXPECT_EQ(fd->oVft, static_cast<int>((7 + i) * 8));
    EXPECT_EQ(fd->funckind, FUNC_PUREVIRTUAL);
    // In the table view every function returns an HRESULT; the declared result travels in the
    // retval parameter instead.
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    const INVOKEKIND kind = r.Kind == "method" ? INVOKE_FUNC
                            : r.Kind == "get"  ? INVOKE_PROPERTYGET
                                               : INVOKE_PROPERTYPUT;
    EXPECT_EQ(fd->invkind, kind);
    // Rebuild the published parameter text from the descriptions and names.
    BSTR names[16] = {};
    UINT nNames = 0;
    // GetNames returns the function's name followed by its parameter names. Room for 16 is enough,
    // since the longest list, GetSamplesEx, has eight parameters. The lookup is by memid, which a
    // get and its put share.
    ASSERT_EQ(tableView->GetNames(fd->memid, names, 16, &nNames), S_OK);
    ASSERT_GE(nNames, 1u);
    EXPECT_EQ(BstrToUtf8(names[0]), r.Name);
    std::string spelled;
    UINT nextName = 1;
    for (int p = 0; p < fd->cParams; ++p) {
      const ELEMDESC& e = fd->lprgelemdescParam[p];
      const WORD flags = e.paramdesc.wParamFlags;
      std::string dir =
          (flags & PARAMFLAG_FRETVAL) != 0 ? "out retval"
          : (flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)) == (PARAMFLAG_FIN | PARAMFLAG_FOUT)
              ? "in/out"
          : (flags & PARAMFLAG_FOUT) != 0 ? "out"
                                          : "in";
      const TYPEDESC* t = &e.tdesc;
      // Every parameter that is not plain input is passed by pointer, whether out, in/out or
      // retval, so the pointer level is stripped before the type is read.
      EXPECT_EQ(t->vt == VT_PTR, dir != "in");
      if (t->vt == VT_PTR) t = t->lptdesc;
      VARTYPE vt = t->vt;
      // A SAFEARRAY type description names its element type one level down. Folding it into
      // VT_ARRAY | element lets TypeName print SAFEARRAY(R8) and the like.
      if (vt == VT_SAFEARRAY) vt = static_cast<VARTYPE>(VT_ARRAY | t->lptdesc->vt);
      // A get's names include its value (retval); a put's value is unnamed.
      const bool unnamed = kind == INVOKE_PROPERTYPUT && p == fd->cParams - 1;
      std::string name = "(unnamed)";
      if (!unnamed) {
        // Stops before reading past the names GetNames returned, if a function has more named
        // parameters than names.
        ASSERT_LT(nextName, nNames);
        name = BstrToUtf8(names[nextName++]);
      }
      if (!spelled.empty()) spelled += ", ";
      spelled += name + " " + dir + " " + TypeName(vt);
    }
    // GetNames allocates each BSTR for the caller, so all nNames of them are freed.
    for (UINT k = 0; k < nNames; ++k) SysFreeString(names[k]);
    // ClearICM rebuilds to an empty string and is compared as "none", as Spelled spells it.
    EXPECT_EQ(spelled.empty() ? "none" : spelled, r.Params);
    tableView->ReleaseFuncDesc(fd);

    // The dispatch view: the same DISPID, the retval as the function's type.
    ASSERT_EQ(dispatchView->GetFuncDesc(static_cast<UINT>(i), &fd), S_OK);
    EXPECT_EQ(fd->memid, r.DispId);
    EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
    // A row with a retval must have a non-void function type in the dispatch view. A row without
    // one, such as ClearICM, WriteDo or any put, must be VT_VOID.
    const bool hasRetVal = r.Params.find("retval") != std::string::npos;
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt == VT_VOID, !hasRetVal);
    dispatchView->ReleaseFuncDesc(fd);

    // GetIDsOfNames knows the name in any case.
    std::u16string lower = Utf8ToUtf16(r.Name);
    // Only ASCII A to Z are lowered, by adding 32, so "GetSamplesEx" becomes "getsamplesex". The
    // published names are all ASCII.
    for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    OLECHAR* n[] = {lower.data()};
    DISPID id = 0;
    // One name, no parameter names, locale 0. The DISPID must equal the row's, so a get and its
    // put resolve to the same id.
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, n, 1, 0, &id), S_OK);
    EXPECT_EQ(id, r.DispId);
  }
}

}  // namespace
