/*
 * Unit tests for TBasFile, the layer that keeps a table of registered items (plain variables,
 * lists, fields inside lists and nested objects) and writes or reads them as a stream of coded
 * items closed by an end marker. Each test builds a table through a Registration callback, either
 * bare (GetTab, Ins*) or through the StdFileTestUtil helpers that write, read or build a table on
 * a file. The tests then check the return values, the exact exception text, Status, the bytes on
 * disk and the messages the user is shown. In the codes used here, the top four bits follow the
 * stored type: RegisterAll pairs 0x1... with one byte, 0x2... with two, 0x8... with a short
 * string, 0x9... with a wide string, 0xA... with a zero-terminated string and 0xB... with an
 * object, while 0x0400 marks a list and 0x0800 a field.
 */
#include "stdfile/BasFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/MessageBox.h"
#include "platform/ShortString.h"
#include "stdfile/ObjFile.h"
#include "tests/stdfile/StdFileTestUtil.h"

namespace qmx {
namespace {

using test::BuildTable;
using test::ReadAll;
using test::ReadStream;
using test::Registration;
using test::StreamBytes;
using test::TempDir;
using test::WriteAll;
using test::WriteStream;

// The one message text that the damaged-stream and failure tests accept from MessageRecorder; the
// write-failure test expects it even though the error comes from a write.
constexpr const char* kEof = "Fim de arquivo não esperado.";

// An object item with one 2-byte variable, for registrations that need one.
class TinyObj final : public TObjFile {
 public:
  // The constructor calls InitItems itself, so Value starts at 0 whichever way fInitExt is set for
  // a fresh object.
  explicit TinyObj(bool fInitExt = false) : TObjFile(kInvalidFile, 0) { InitItems(fInitExt); }
  // The object's only stored item, two bytes under code 0x2001 in its own table.
  std::int16_t Value = 0;

 protected:
  // Value is reset only when fInitExt is false.
  void InitItems(bool fInitExt) override {
    if (!fInitExt) Value = 0;
  }
  // Registers Value in the object's own oBasFile table, not in the table of the file that holds
  // the object.
  void RegisterItems() override { oBasFile->InsVar(0x2001, 0, &Value); }
};

// Runs AStep and returns the what() text of an EWStdFile, or "(nothing raised)" when the step
// returns normally. Any other exception passes through to the test.
std::string RaisedBy(const std::function<void()>& AStep) {
  try {
    AStep();
  } catch (const EWStdFile& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// --- Registration --------------------------------------------------------------------

TEST(BasFileRegistration, WithoutTableOnlyCountsAndNeverRaises) {
  // No GetTab call, so this TBasFile has no table: every Ins* call returns false without raising,
  // even for invalid codes, but nTabVar still goes up by one per call (4 here). SetList and
  // SetItemList return false.
  TBasFile f(kInvalidFile, 0);
  TinyObj obj;
  std::int16_t v = 0;
  EXPECT_FALSE(f.InsVar(0xB001, 0, &v));            // an object code as a variable
  EXPECT_FALSE(f.InsList(0x0001, 0x0777, 2, 1));    // no list bit, unknown parent
  EXPECT_FALSE(f.InsField(0x2001, 0x0999, 0, &v));  // no field bit
  EXPECT_FALSE(f.InsObj(0x2001, obj));              // not an object code
  EXPECT_EQ(f.nTabVar, 4);
  EXPECT_FALSE(f.SetList(0x0401, 3));
  EXPECT_FALSE(f.SetItemList(0x0401, 1));
}

// One invalid registration: a label for SCOPED_TRACE, the step that should raise, and the exact
// text expected.
struct RegistrationCase {
  const char* Name;
  std::function<void(TBasFile&, TObjFile&, void*)> Step;
  const char* Message;
};

// Each case starts from the same table of 10 slots that holds the variable 0x2001, the top-level
// list 0x0465, its field 0x2866 and the object 0xB001. The step then breaks exactly one rule: a
// wrong kind bit, an unknown parent or list, a duplicate code or duplicate field/list pair, or an
// unknown list for SetItemList. The messages must match character for character, including the
// code formats, which differ between checks ("0x2801" beside "2001").
TEST(BasFileRegistration, EveryCheckRaisesItsExactMessage) {
  const RegistrationCase cases[] = {
      {"InsVar list or field", [](TBasFile& f, TObjFile&, void* v) { f.InsVar(0x2801, 0, v); },
       "WStdFile2.InsVar: Código 0x2801 (1) é uma Lista ou Campo"},
      {"InsVar list bit", [](TBasFile& f, TObjFile&, void* v) { f.InsVar(0x2401, 0, v); },
       "WStdFile2.InsVar: Código 0x2401 (1) é uma Lista ou Campo"},
      {"InsVar object", [](TBasFile& f, TObjFile&, void* v) { f.InsVar(0xB005, 0, v); },
       "WStdFile2.InsVar: Código 0xB005 (5) é uma Variável"},
      {"InsVar twice", [](TBasFile& f, TObjFile&, void* v) { f.InsVar(0x2001, 0, v); },
       "WStdFile2.InsVar: Código 2001 (1) já foi utilizado"},
      {"InsList no list bit",
       [](TBasFile& f, TObjFile&, void*) { f.InsList(0x0065, 0xFFFF, 2, 1); },
       "WStdFile2.InsList: Código 0x0065 (101) não é uma Lista"},
      {"InsList object", [](TBasFile& f, TObjFile&, void*) { f.InsList(0xB465, 0xFFFF, 2, 1); },
       "WStdFile2.InsList: Código 0xB465 (101) é um Objeto"},
      {"InsList parent", [](TBasFile& f, TObjFile&, void*) { f.InsList(0x0466, 0x0470, 2, 1); },
       "WStdFile2.InsField: Lista Pai 0470 (112) não foi declarada"},
      {"InsList twice", [](TBasFile& f, TObjFile&, void*) { f.InsList(0x0465, 0xFFFF, 2, 1); },
       "WStdFile2.InsList: Código 0x0465 (101) já foi utilizado"},
      {"InsField no field bit",
       [](TBasFile& f, TObjFile&, void* v) { f.InsField(0x2066, 0x0465, 0, v); },
       "WStdFile2.InsField: Código 0x2066 (102) é uma Campo"},
      {"InsField object", [](TBasFile& f, TObjFile&, void* v) { f.InsField(0xB866, 0x0465, 0, v); },
       "WStdFile2.InsField: Código 0xB866 (102) é um Objeto"},
      {"InsField list", [](TBasFile& f, TObjFile&, void* v) { f.InsField(0x2866, 0x0470, 0, v); },
       "WStdFile2.InsField: Lista 0470 (112) não foi declarada"},
      {"InsField pair twice",
       [](TBasFile& f, TObjFile&, void* v) { f.InsField(0x2866, 0x0465, 0, v); },
       "WStdFile2.InsField: Código 2866 (102) / Lista 0465 (101) já foi utilizado"},
      {"InsObj list or field", [](TBasFile& f, TObjFile& o, void*) { f.InsObj(0xB801, o); },
       "WStdFile2.InsObj: Código 0xB801 (1) é uma Lista ou Campo"},
      {"InsObj not object", [](TBasFile& f, TObjFile& o, void*) { f.InsObj(0x2002, o); },
       "WStdFile2.InsObj: Código 0x2002 (2) não é um Objeto"},
      {"InsObj twice", [](TBasFile& f, TObjFile& o, void*) { f.InsObj(0xB001, o); },
       "WStdFile2.InsObj: Código B001 (1) já foi utilizado"},
      {"SetItemList no list", [](TBasFile& f, TObjFile&, void*) { f.SetItemList(0x2001, 1); },
       "WStdFile2.SetItemList: Código 0x2001 (1) não é uma Lista"},
      {"SetItemList object", [](TBasFile& f, TObjFile&, void*) { f.SetItemList(0xB401, 1); },
       "WStdFile2.SetItemList: Código 0xB401 (1) é um Objeto"},
      {"SetItemList unknown", [](TBasFile& f, TObjFile&, void*) { f.SetItemList(0x0499, 1); },
       "WStdFile2.SetItemList: Código 0x0499 (153) não encontrado"},
  };
  // A fresh file and table per case, so no case sees an earlier case's entries.
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBasFile f(kInvalidFile, 0);
    TinyObj obj;
    std::array<std::int16_t, 4> vars{};
    f.GetTab(10);
    ASSERT_TRUE(f.InsVar(0x2001, 0, &vars[0]));
    ASSERT_TRUE(f.InsList(0x0465, 0xFFFF, 2, 2));
    ASSERT_TRUE(f.InsField(0x2866, 0x0465, 0, &vars[1]));
    ASSERT_TRUE(f.InsObj(0xB001, obj));
    // vars[3] is a free variable, so only the code rule under test can fail.
    EXPECT_EQ(RaisedBy([&] { c.Step(f, obj, &vars[3]); }), c.Message);
    // A rejected registration leaves nTabVar at the four entries added above.
    EXPECT_EQ(f.nTabVar, 4);
  }
}

// A table of one slot is filled by the list; each of the four Ins* kinds must then raise the same
// table-full message.
TEST(BasFileRegistration, FullTableRaisesForEveryKind) {
  TinyObj obj;
  std::int16_t v = 0;
  const std::function<void(TBasFile&)> steps[] = {
      [&](TBasFile& f) { f.InsVar(0x2002, 0, &v); },
      [&](TBasFile& f) { f.InsList(0x0402, 0xFFFF, 2, 1); },
      [&](TBasFile& f) { f.InsField(0x2802, 0x0401, 0, &v); },
      [&](TBasFile& f) { f.InsObj(0xB002, obj); },
  };
  for (const auto& step : steps) {
    TBasFile f(kInvalidFile, 0);
    // Room for exactly one entry.
    f.GetTab(1);
    ASSERT_TRUE(f.InsList(0x0401, 0xFFFF, 2, 1));
    EXPECT_EQ(RaisedBy([&] { step(f); }), "WStdFile2: excedeu número máximo de variáveis");
  }
}

// Field codes are unique only per list: 0x2801 goes into both 0x0401 and 0x0402. The table holds
// list, list, field, field, so the second field sits at index 3.
TEST(BasFileRegistration, SameFieldInTwoListsAndListCountsBySetList) {
  TBasFile f(kInvalidFile, 0);
  std::array<std::int16_t, 4> a{}, b{};
  f.GetTab(5);
  EXPECT_TRUE(f.InsList(0x0401, 0xFFFF, 2, 4));
  EXPECT_TRUE(f.InsList(0x0402, 0xFFFF, 2, 4));
  EXPECT_TRUE(f.InsField(0x2801, 0x0401, 0, a.data()));
  EXPECT_TRUE(f.InsField(0x2801, 0x0402, 0, b.data()));
  // FindField looks up the (code, list) pair; the same code under 0x0401 would give index 2.
  EXPECT_EQ(f.FindField(0x2801, 0x0402), 3);
  EXPECT_TRUE(f.SetList(0x0402, 2));
  // SetList replaced the registered count of 4 in the second entry with 2.
  EXPECT_EQ(f.Entries()[1].rList.rItems, 2);
  EXPECT_FALSE(f.SetList(0x2801, 2));  // a field
  EXPECT_FALSE(f.SetList(0x0403, 2));  // not registered
  // SetItemList stores 3 in the first list's rItem field; it is checked by reading Entries()
  // directly.
  EXPECT_TRUE(f.SetItemList(0x0401, 3));
  EXPECT_EQ(f.Entries()[0].rList.rItem, 3);
  // FindCode finds no field code on its own.
  EXPECT_EQ(f.FindCode(0x2801), -1);  // field codes are found with their list only
}

// --- Round trips ---------------------------------------------------------------------

struct AllVars {
  // Raw block registered with an explicit size of 5; the other fixed-size members are sized by
  // their code's type, so they pass 0.
  std::array<std::uint8_t, 5> raw{};
  std::uint8_t v1 = 0;
  std::uint16_t v2 = 0;
  std::uint32_t v4 = 0;
  std::array<std::uint8_t, 6> v6{};
  std::uint64_t v8 = 0;
  std::array<std::uint8_t, 10> v10{};
  ShortString<10> s;
  std::u16string w;
  std::array<char, 16> z{};
};

// Returns a callback that captures v by reference, so the same AllVars must outlive each write or
// read that runs it.
Registration RegisterAll(AllVars& v) {
  return [&v](TBasFile& f) {
    f.InsVar(0x0001, 5, v.raw.data());
    f.InsVar(0x1002, 0, &v.v1);
    f.InsVar(0x2003, 0, &v.v2);
    f.InsVar(0x3004, 0, &v.v4);
    f.InsVar(0x4005, 0, v.v6.data());
    f.InsVar(0x5006, 0, &v.v8);
    f.InsVar(0x6007, 0, v.v10.data());
    // Slot size 11 covers the length byte plus ShortString<10>'s 10 characters.
    f.InsVar(0x8008, 11, &v.s);
    // The wide string is registered with 300 as its size.
    f.InsVar(0x9009, 300, &v.w);
    f.InsVar(0xA00A, 16, v.z.data());
  };
}

// Values with distinct bytes in every position, so a swapped or shifted byte shows up in the
// comparison.
AllVars SampleVars() {
  AllVars v;
  v.raw = {1, 2, 3, 4, 5};
  v.v1 = 0xA5;
  v.v2 = 0xBEEF;
  v.v4 = 0xDEADBEEF;
  v.v6 = {6, 5, 4, 3, 2, 1};
  v.v8 = 0x0123456789ABCDEFull;
  v.v10 = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  v.s.Assign("curto");
  // 305 code units that are not ASCII, more than a byte can count.
  v.w = u"ação " + std::u16string(300, u'\u00E9');
  std::strcpy(v.z.data(), "zero term");
  return v;
}

// Writes every variable type and reads it back into a zeroed AllVars registered with the same
// codes.
TEST(BasFileRoundTrip, EveryVariableType) {
  TempDir dir;
  const std::string path = dir.Path("vars.bin");
  AllVars out = SampleVars();
  ASSERT_EQ(WriteStream(path, RegisterAll(out)), 0);
  AllVars in;
  ASSERT_EQ(ReadStream(path, RegisterAll(in)), 0);
  EXPECT_EQ(in.raw, out.raw);
  EXPECT_EQ(in.v1, out.v1);
  EXPECT_EQ(in.v2, out.v2);
  EXPECT_EQ(in.v4, out.v4);
  EXPECT_EQ(in.v6, out.v6);
  EXPECT_EQ(in.v8, out.v8);
  EXPECT_EQ(in.v10, out.v10);
  EXPECT_EQ(in.s, "curto");
  EXPECT_EQ(in.w, out.w);
  EXPECT_STREQ(in.z.data(), "zero term");
}

// Pins the exact byte layout. A fixed variable is its code followed by its value. A short string
// is its code, a length byte and the characters. A zero-terminated string is its code, a 16-bit
// length and the characters without the NUL. A field is its code, a level count byte, each level's
// list code and count, for a raw field the element size, and then the elements. The stream ends
// with 0x0FFF.
TEST(BasFileRoundTrip, GoldenBytesOfVariablesAndARawField) {
  TempDir dir;
  const std::string path = dir.Path("golden.bin");
  std::uint16_t v2 = 0x1234;
  ShortString<20> s("abc");
  std::array<char, 8> z{'h', 'i', 0};
  std::array<std::array<std::uint8_t, 4>, 2> recs{{{1, 2, 3, 9}, {4, 5, 6, 9}}};
  ASSERT_EQ(WriteStream(path,
                        [&](TBasFile& f) {
                          f.InsVar(0x2003, 0, &v2);
                          f.InsVar(0x8008, 21, &s);
                          f.InsVar(0xA00A, 8, z.data());
                          // Elements are 4 bytes apart, but the raw field below is only 3 bytes
                          // long, so each record's fourth byte (9) must never reach the file.
                          f.InsList(0x0401, 0xFFFF, 4, 2);
                          // The list itself is not written as an item of its own: the expected
                          // bytes show it only inside the field's header.
                          f.InsField(0x0801, 0x0401, 3, recs[0].data());
                        }),
            0);
  // Trace of the field: 0x0801, one level, list 0x0401 with 2 elements, element size 3, then bytes
  // 1 2 3 from recs[0] and 4 5 6 from recs[1].
  const std::vector<std::uint8_t> expected = StreamBytes{}
                                                 .U16(0x2003)
                                                 .U16(0x1234)
                                                 .U16(0x8008)
                                                 .U8(3)
                                                 .Raw("abc")
                                                 .U16(0xA00A)
                                                 .U16(2)
                                                 .Raw("hi")
                                                 .U16(0x0801)
                                                 .U8(1)
                                                 .U16(0x0401)
                                                 .U16(2)
                                                 .U16(3)
                                                 .U8(1)
                                                 .U8(2)
                                                 .U8(3)
                                                 .U8(4)
                                                 .U8(5)
                                                 .U8(6)
                                                 .U16(0x0FFF)
                                                 .b;
  const std::vector<std::uint8_t> got = ReadAll(path);
  EXPECT_EQ(got, expected) << test::FirstDifference(got, expected);
}

// Inner element with one field of each kind; its sizeof sets the stride of list 0x0411.
struct Inner {
  std::int16_t a = 0;
  ShortString<6> s;
  std::array<char, 6> z{};
  std::u16string w;
  std::array<std::uint8_t, 3> raw{};
  std::array<std::uint8_t, 10> ten{};
};
// Outer element: an id and three Inner elements, which are reached through the nested list.
struct Outer {
  std::uint32_t id = 0;
  std::array<Inner, 3> in;
};

// Registers a two-level chain in which 0x0411 is a child of 0x0410. The counts can be lowered to
// read fewer elements than were written.
Registration RegisterNested(std::array<Outer, 2>& o, std::uint16_t nOuter = 2,
                            std::uint16_t nInner = 3) {
  return [&o, nOuter, nInner](TBasFile& f) {
    // Top level: its stride is sizeof(Outer), so element i of every field lives i Outers after the
    // address given for o[0].
    f.InsList(0x0410, 0xFFFF, sizeof(Outer), nOuter);
    f.InsField(0x3810, 0x0410, 0, &o[0].id);
    // Inner level with stride sizeof(Inner). A field's address for (i, j) is its o[0].in[0]
    // address plus i * sizeof(Outer) plus j * sizeof(Inner).
    f.InsList(0x0411, 0x0410, sizeof(Inner), nInner);
    f.InsField(0x2811, 0x0411, 0, &o[0].in[0].a);
    f.InsField(0x8812, 0x0411, 7, &o[0].in[0].s);
    f.InsField(0xA813, 0x0411, 6, o[0].in[0].z.data());
    f.InsField(0x9814, 0x0411, 8, &o[0].in[0].w);
    f.InsField(0x0815, 0x0411, 3, o[0].in[0].raw.data());
    f.InsField(0x6816, 0x0411, 0, o[0].in[0].ten.data());
  };
}

// Element k = i*3 + j gets values that depend on k, so any misplaced element differs. Its wide
// string holds k euro signs, so lengths run from 0 to 5.
std::array<Outer, 2> SampleNested() {
  std::array<Outer, 2> o;
  for (std::size_t i = 0; i < 2; ++i) {
    o[i].id = 1000u + static_cast<unsigned>(i);
    for (std::size_t j = 0; j < 3; ++j) {
      Inner& n = o[i].in[j];
      const int k = static_cast<int>(i * 3 + j);
      n.a = static_cast<std::int16_t>(-k - 1);
      n.s.Assign(std::string("s") + std::to_string(k));
      std::snprintf(n.z.data(), n.z.size(), "z%d", k);
      // Element 0 gets a wide string of just "w", which also covers a short string.
      n.w = u"w" + std::u16string(static_cast<std::size_t>(k), u'\u20AC');
      n.raw = {static_cast<std::uint8_t>(k), 0x55, 0xAA};
      n.ten.fill(static_cast<std::uint8_t>(0xF0 + k));
    }
  }
  return o;
}

// Compares the id and the first nInner inner elements only, for reads that registered fewer.
void ExpectNestedEqual(const Outer& a, const Outer& b, std::size_t nInner = 3) {
  EXPECT_EQ(a.id, b.id);
  for (std::size_t j = 0; j < nInner; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(a.in[j].a, b.in[j].a);
    EXPECT_EQ(a.in[j].s, b.in[j].s);
    EXPECT_STREQ(a.in[j].z.data(), b.in[j].z.data());
    EXPECT_EQ(a.in[j].w, b.in[j].w);
    EXPECT_EQ(a.in[j].raw, b.in[j].raw);
    EXPECT_EQ(a.in[j].ten, b.in[j].ten);
  }
}

// Round trip of both levels with every field type.
TEST(BasFileRoundTrip, FieldsOfEveryTypeInNestedLists) {
  TempDir dir;
  const std::string path = dir.Path("nested.bin");
  std::array<Outer, 2> out = SampleNested();
  ASSERT_EQ(WriteStream(path, RegisterNested(out)), 0);
  std::array<Outer, 2> in;
  ASSERT_EQ(ReadStream(path, RegisterNested(in)), 0);
  ExpectNestedEqual(in[0], out[0]);
  ExpectNestedEqual(in[1], out[1]);
}

// A chain of ANLevels lists of 2 elements over one byte array: element (i_n .. i_1)
// lives at sum(i_j * 2^(j-1)), so the stream's row-major order is the array's.
Registration RegisterChain(int ANLevels, std::uint8_t* AData, std::uint16_t AField = 0x1801) {
  // Captures AData by value; the caller's buffer must hold 2^ANLevels bytes.
  return [=](TBasFile& f) {
    for (int j = ANLevels; j >= 1; --j) {
      const auto code = static_cast<std::uint16_t>(0x0400 + j);
      // Lists are declared outermost first, because a child names a parent that must already be
      // registered.
      const std::uint16_t parent = j == ANLevels ? 0xFFFF : static_cast<std::uint16_t>(code + 1);
      // Level j has stride 2^(j-1) and 2 elements. With 3 levels, element (1,0,1) sits at 4 + 0 +
      // 1 = 5.
      f.InsList(code, parent, 1u << (j - 1), 2);
    }
    f.InsField(AField, 0x0401, 0, AData);
  };
}

// Ten levels of 2 cover 1024 bytes in the order of the array.
TEST(BasFileRoundTrip, TenNestedListsAreWrittenAndRead) {
  TempDir dir;
  const std::string path = dir.Path("ten.bin");
  std::vector<std::uint8_t> out(1024);
  // The values start at 7 and wrap past 255, so every position differs from its neighbours within
  // 256.
  std::iota(out.begin(), out.end(), std::uint8_t{7});
  ASSERT_EQ(WriteStream(path, RegisterChain(10, out.data())), 0);
  const std::vector<std::uint8_t> file = ReadAll(path);
  // The size is 2 (field code) + 1 (level count) + 10 * 4 (list code and count per level) + 1024
  // data bytes + 2 (end marker). A 1-byte fixed field carries no element size.
  ASSERT_EQ(file.size(), 2u + 1 + 40 + 1024 + 2);
  EXPECT_EQ(file[2], 10);                       // k
  // The list codes start at offset 3, just after the level byte.
  EXPECT_EQ(file[3] | (file[4] << 8), 0x040A);  // the outermost list first
  // The innermost list is the tenth pair: 3 + 9 * 4 = 39.
  EXPECT_EQ(file[39] | (file[40] << 8), 0x0401);
  std::vector<std::uint8_t> in(1024, 0);
  ASSERT_EQ(ReadStream(path, RegisterChain(10, in.data())), 0);
  EXPECT_EQ(in, out);
}

// Eleven levels is one too many for both writing and counting. The message prints the field code
// sign-extended from 16 bits, so a code with its top bit set, such as 0x9803, reads 0xFFFF9803.
TEST(BasFileRoundTrip, ElevenNestedListsRaiseWithTheSignedFieldCode) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x1801, "WStdFile2.WriteItems: Código 0x1801 (1)\rexcedeu limite de listas encadeadas"},
      {0x9803, "WStdFile2.WriteItems: Código 0xFFFF9803 (3)\rexcedeu limite de listas encadeadas"},
  };
  for (const auto& [code, message] : cases) {
    TempDir dir;
    UniqueFile f(FileCreate(dir.Path("eleven.bin")));
    std::vector<std::uint8_t> data(2048);
    // The file is created but nothing in it is checked: the raise is what the test looks at.
    TBasFile layer(f.Get(), 0);
    BuildTable(layer, RegisterChain(11, data.data(), code));
    EXPECT_EQ(RaisedBy([&] { layer.WriteItems(); }), message);
    // WriteItems leaves Status at -1 after raising.
    EXPECT_EQ(layer.Status, -1);
    // A second table is built on the same file, because CalcItemsSize is checked from a clean
    // state.
    TBasFile counting(f.Get(), 0);
    BuildTable(counting, RegisterChain(11, data.data(), code));
    EXPECT_EQ(RaisedBy([&] { counting.CalcItemsSize(); }), message);
    // CalcItemsSize raises with fW still true.
    EXPECT_TRUE(counting.fW);
  }
}

// SetList changes the count written and the count read separately. Extra stored elements are
// skipped, a short stored list leaves the rest of the array untouched, and the variable after the
// list is always read correctly.
TEST(BasFileRoundTrip, StoredAndRegisteredCountsMayDiffer) {
  struct Case {
    const char* Name;
    std::uint16_t Written, Registered;
    std::array<std::int16_t, 5> Expected;
  };
  const Case cases[] = {
      {"stored longer: extras dropped", 5, 3, {1, 2, 3, -1, -1}},
      {"stored shorter: rest untouched", 2, 4, {1, 2, -1, -1, -1}},
      {"stored empty", 0, 5, {-1, -1, -1, -1, -1}},
      {"registered empty", 5, 0, {-1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string path = dir.Path("counts.bin");
    std::array<std::int16_t, 5> out{1, 2, 3, 4, 5};
    std::int16_t after = 77;
    ASSERT_EQ(WriteStream(path,
                          [&](TBasFile& f) {
                            f.InsList(0x0401, 0xFFFF, 2, 5);
                            // SetList comes after InsList: the count registered here is what gets
                            // written.
                            f.SetList(0x0401, c.Written);
                            f.InsField(0x2801, 0x0401, 0, out.data());
                            f.InsVar(0x2002, 0, &after);
                          }),
              0);
    // -1 marks every slot that the read must not touch.
    std::array<std::int16_t, 5> in;
    in.fill(-1);
    std::int16_t afterIn = 0;
    ASSERT_EQ(ReadStream(path,
                         [&](TBasFile& f) {
                           f.InsList(0x0401, 0xFFFF, 2, 5);
                           // This registered count caps how many stored elements are taken in.
                           f.SetList(0x0401, c.Registered);
                           f.InsField(0x2801, 0x0401, 0, in.data());
                           f.InsVar(0x2002, 0, &afterIn);
                         }),
              0);
    // In the first case, 5 are stored and 3 registered, so 4 and 5 are skipped and slots 3 and 4
    // keep -1.
    EXPECT_EQ(in, c.Expected);
    EXPECT_EQ(afterIn, 77);
  }
}

// Written with 2 outer by 3 inner, read with 1 by 2. The skipped elements must be passed over on
// both levels, and the variable after them must still line up.
TEST(BasFileRoundTrip, NestedCountsDifferOnBothLevels) {
  TempDir dir;
  const std::string path = dir.Path("nested_counts.bin");
  std::array<Outer, 2> out = SampleNested();
  std::uint32_t after = 0xCAFE;
  const Registration writer = [&](TBasFile& f) {
    // The nested registration is reused and the trailing variable is added after it.
    RegisterNested(out, 2, 3)(f);
    f.InsVar(0x3020, 0, &after);
  };
  ASSERT_EQ(WriteStream(path, writer), 0);
  std::array<Outer, 2> in;
  std::uint32_t afterIn = 0;
  // One outer element registered (the second is dropped), inner lists of 2 (the
  // third element of each is dropped).
  ASSERT_EQ(ReadStream(path,
                       [&](TBasFile& f) {
                         RegisterNested(in, 1, 2)(f);
                         f.InsVar(0x3020, 0, &afterIn);
                       }),
            0);
  // Only the first outer element's first two inner elements hold data.
  ExpectNestedEqual(in[0], out[0], 2);
  EXPECT_EQ(in[0].in[2].a, 0);
  EXPECT_EQ(in[1].id, 0u);
  EXPECT_EQ(in[1].in[0].a, 0);
  EXPECT_EQ(afterIn, 0xCAFEu);
}

// A stored field whose list chain differs from the registered chain is skipped whole, not placed
// by a mismatched stride.
TEST(BasFileRoundTrip, FieldWhoseChainIsNotTheRegisteredOneStoresNothing) {
  TempDir dir;
  const std::string path = dir.Path("chain.bin");
  std::array<std::array<std::int16_t, 3>, 2> out{{{1, 2, 3}, {4, 5, 6}}};
  std::int16_t after = 99;
  ASSERT_EQ(WriteStream(path,
                        [&](TBasFile& f) {
                          f.InsList(0x0410, 0xFFFF, 6, 2);
                          f.InsList(0x0411, 0x0410, 2, 3);
                          f.InsField(0x2811, 0x0411, 0, out[0].data());
                          f.InsVar(0x2002, 0, &after);
                        }),
            0);
  struct Case {
    const char* Name;
    std::function<void(TBasFile&, std::int16_t*)> Register;
  };
  const Case cases[] = {
      {"outer list not registered",
       [](TBasFile& f, std::int16_t* a) {
         // The stored chain is 0x0410 > 0x0411, but 0x0411 is registered here as a top-level list.
         f.InsList(0x0411, 0xFFFF, 2, 3);
         f.InsField(0x2811, 0x0411, 0, a);
       }},
      // The file's outer list is registered, but elsewhere: its stride would put
      // elements far outside the array.
      {"outer list registered at another place",
       [](TBasFile& f, std::int16_t* a) {
         // Stride 100000 with 50 elements; if 0x0410's registration were used for the stored outer
         // level, element 1 would land 100000 bytes past the 6-slot array.
         f.InsList(0x0410, 0xFFFF, 100000, 50);
         f.InsList(0x0420, 0xFFFF, 6, 2);
         f.InsList(0x0411, 0x0420, 2, 3);
         f.InsField(0x2811, 0x0411, 0, a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::array<std::int16_t, 6> in;
    in.fill(-1);
    std::int16_t afterIn = 0;
    ASSERT_EQ(ReadStream(path,
                         [&](TBasFile& f) {
                           c.Register(f, in.data());
                           f.InsVar(0x2002, 0, &afterIn);
                         }),
              0);
    // All six slots untouched, and the variable after the field is read at its right position.
    EXPECT_EQ(in, (std::array<std::int16_t, 6>{-1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(afterIn, 99);
  }
}

// Strings that are longer than the reader's slot are cut, and nothing is written past the slot.
TEST(BasFileRoundTrip, StringsAreCutToTheirSlots) {
  TempDir dir;
  const std::string path = dir.Path("cut.bin");
  ShortString<40> s("abcdefghij");
  std::array<char, 32> z{};
  std::strcpy(z.data(), "klmnopqrst");
  std::array<char, 8> empty{};
  ASSERT_EQ(WriteStream(path,
                        [&](TBasFile& f) {
                          f.InsVar(0x8001, 41, &s);
                          f.InsVar(0xA002, 32, z.data());
                          f.InsVar(0xA003, 8, empty.data());
                        }),
            0);
  std::array<std::uint8_t, 6> sIn;
  sIn.fill(0xEE);
  std::array<char, 6> zIn;
  zIn.fill('x');
  std::array<char, 4> emptyIn{'x', 'x', 'x', 'x'};
  ASSERT_EQ(ReadStream(path,
                       [&](TBasFile& f) {
                         // sIn's sixth byte is the slot's neighbour and must stay 0xEE.
                         f.InsVar(0x8001, 5, sIn.data());  // slot of 5: 4 characters
                         f.InsVar(0xA002, 5, zIn.data());  // buffer of 5: 4 characters
                         f.InsVar(0xA003, 4, emptyIn.data());
                       }),
            0);
  // Length byte 4, then the first four of "abcdefghij".
  EXPECT_EQ(sIn[0], 4);
  EXPECT_EQ(std::string(sIn.begin() + 1, sIn.begin() + 5), "abcd");
  EXPECT_EQ(sIn[5], 0xEE);  // the slot's neighbour
  // Four characters and a NUL fill the 5-byte buffer; zIn[5] stays 'x'.
  EXPECT_EQ(std::string(zIn.data(), 5), std::string("klmn\0", 5));
  EXPECT_EQ(zIn[5], 'x');
  // An empty zero-terminated string sets only the first byte to NUL.
  EXPECT_EQ(emptyIn, (std::array<char, 4>{'\0', 'x', 'x', 'x'}));
}

// A wide string of 40000 units is stored as 32767 units whatever size it was registered with (10
// here); the unit at index 32766 is the last one kept.
TEST(BasFileRoundTrip, WideStringsAreCutTo32767CodeUnits) {
  TempDir dir;
  const std::string path = dir.Path("wide.bin");
  std::u16string w(40000, u'x');
  w[32766] = u'y';
  ASSERT_EQ(WriteStream(path, [&](TBasFile& f) { f.InsVar(0x9001, 10, &w); }), 0);
  // 2 code + 2 length + 32767 two-byte units + 2 end marker.
  EXPECT_EQ(ReadAll(path).size(), 2u + 2 + 2 * 32767 + 2);
  std::u16string in;
  ASSERT_EQ(ReadStream(path, [&](TBasFile& f) { f.InsVar(0x9001, 10, &in); }), 0);
  ASSERT_EQ(in.size(), 32767u);
  EXPECT_EQ(in.back(), u'y');
}

// The stored length is 3 units (a, NUL, b), but the read stops at the NUL and replaces the old
// content with "a".
TEST(BasFileRoundTrip, StoredWideStringEndsAtItsFirstNul) {
  TempDir dir;
  const std::string path = dir.Path("nul.bin");
  // The stream is built by hand, so the NUL inside the string comes from the file and not from a
  // writer.
  WriteAll(path, StreamBytes{}.U16(0x9001).U16(3).U16('a').U16(0).U16('b').U16(0x0FFF).b);
  std::u16string in = u"old";
  ASSERT_EQ(ReadStream(path, [&](TBasFile& f) { f.InsVar(0x9001, 10, &in); }), 0);
  // "old" is gone and 'b' is dropped.
  EXPECT_EQ(in, u"a");
}

// --- Skipping ------------------------------------------------------------------------

TEST(BasFileSkipping, UnregisteredItemsOfEveryTypeAreSkipped) {
  // A reader that registers only the last variable must step over every other kind of stored item
  // to reach it.
  TempDir dir;
  const std::string path = dir.Path("skip.bin");
  AllVars vars = SampleVars();
  std::array<Outer, 2> nested = SampleNested();
  for (Outer& o : nested) {
    // 300 units each, so the lengths do not fit in a byte.
    for (Inner& n : o.in) n.w = std::u16string(300, u'\u4E2D');  // 256+ characters each
  }
  TinyObj obj;
  obj.Value = 5;
  std::array<std::int16_t, 4> none{};
  ShortString<10> emptyS;
  std::u16string emptyW;
  std::array<char, 4> emptyZ{};
  std::uint32_t last = 4242;
  ASSERT_EQ(WriteStream(path,
                        [&](TBasFile& f) {
                          RegisterAll(vars)(f);
                          RegisterNested(nested)(f);
                          f.InsObj(0xB030, obj);
                          // A count of 0: every field below is stored with zero elements.
                          f.InsList(0x0440, 0xFFFF, 2, 0);  // an empty list of every type
                          f.InsField(0x0841, 0x0440, 2, none.data());
                          f.InsField(0x2842, 0x0440, 0, none.data());
                          f.InsField(0x8843, 0x0440, 11, &emptyS);
                          f.InsField(0x9844, 0x0440, 4, &emptyW);
                          f.InsField(0xA845, 0x0440, 4, emptyZ.data());
                          f.InsVar(0x33FE, 0, &last);
                        }),
            0);
  std::uint32_t in = 0;
  // Only 0x33FE is registered, so everything before it is skipped.
  ASSERT_EQ(ReadStream(path, [&](TBasFile& f) { f.InsVar(0x33FE, 0, &in); }), 0);
  EXPECT_EQ(in, 4242u);

  // SeekItem walks past the same items.
  UniqueFile file(FileOpen(path, kFileOpenRead));
  // A table with the same single registration; SeekItem is then used instead of ReadItems.
  TBasFile layer(file.Get(), 0);
  BuildTable(layer, [&](TBasFile& f) { f.InsVar(0x33FE, 0, &in); });
  in = 0;
  // SeekItem walks the same items from the start of the file and stops at 0x33FE; ReadItem then
  // reads it in place.
  ASSERT_TRUE(layer.SeekItem(0x33FE));
  ASSERT_TRUE(layer.ReadItem(0x33FE, &in));
  EXPECT_EQ(in, 4242u);
}

// A stored item that carries a registered list's code is not read as a list. Its top four bits are
// zero, so it is skipped as a raw block of a 16-bit length (3) and bytes, and the variable after
// it is read.
TEST(BasFileSkipping, ARegisteredListCodeInTheStreamIsSkippedAsAValue) {
  TempDir dir;
  const std::string path = dir.Path("listcode.bin");
  std::int16_t v = 0;
  // 0x0401, length 3, "abc", then 0x2002 = 31, then the end marker.
  WriteAll(path, StreamBytes{}.U16(0x0401).U16(3).Raw("abc").U16(0x2002).U16(31).U16(0x0FFF).b);
  ASSERT_EQ(ReadStream(path,
                       [&](TBasFile& f) {
                         f.InsList(0x0401, 0xFFFF, 2, 1);
                         f.InsVar(0x2002, 0, &v);
                       }),
            0);
  EXPECT_EQ(v, 31);
}

// Reaching the end of the file where the next code would be counts as a normal end.
TEST(BasFileSkipping, AFileEndingWithoutEndMarkerReadsWithSuccess) {
  TempDir dir;
  const std::string path = dir.Path("noend.bin");
  std::uint16_t a = 11, b = 22;
  ASSERT_EQ(WriteStream(path,
                        [&](TBasFile& f) {
                          f.InsVar(0x2001, 0, &a);
                          f.InsVar(0x2002, 0, &b);
                        }),
            0);
  std::vector<std::uint8_t> bytes = ReadAll(path);
  // Removes only the two bytes of the 0x0FFF end marker.
  bytes.resize(bytes.size() - 2);
  WriteAll(path, bytes);
  std::uint16_t ra = 0, rb = 0;
  EXPECT_EQ(ReadStream(path,
                       [&](TBasFile& f) {
                         f.InsVar(0x2001, 0, &ra);
                         f.InsVar(0x2002, 0, &rb);
                       }),
            0);
  EXPECT_EQ(ra, 11);
  EXPECT_EQ(rb, 22);
}

// Reading stops at 0x0FFF, so the item of type 0x7001 after it, which the damaged-stream test
// shows is rejected when read, is never reached.
TEST(BasFileSkipping, BytesAfterTheEndMarkerAreNeverLookedAt) {
  TempDir dir;
  const std::string path = dir.Path("tail.bin");
  // An invalid item code and ten 0xFF bytes follow the end marker.
  WriteAll(path, StreamBytes{}.U16(0x2001).U16(5).U16(0x0FFF).U16(0x7001).Fill(10, 0xFF).b);
  std::uint16_t v = 0;
  EXPECT_EQ(ReadStream(path, [&](TBasFile& f) { f.InsVar(0x2001, 0, &v); }), 0);
  EXPECT_EQ(v, 5);
}

// A stored field's level byte must be between 1 and 10. The values 0, 11 and 255 all raise the
// nested-lists limit message, and Status is set to -1.
TEST(BasFileSkipping, LevelCountOutsideOneToTenRaises) {
  for (const unsigned k : {0u, 11u, 255u}) {
    SCOPED_TRACE(k);
    TempDir dir;
    const std::string path = dir.Path("levels.bin");
    // A one-level field whose level byte is replaced by k; the rest is a valid one-element field.
    WriteAll(path, StreamBytes{}.U16(0x1801).U8(k).U16(0x0401).U16(1).U8(1).U16(0x0FFF).b);
    UniqueFile file(FileOpen(path, kFileOpenRead));
    TBasFile layer(file.Get(), 0);
    std::uint8_t v = 0;
    BuildTable(layer, [&](TBasFile& f) {
      f.InsList(0x0401, 0xFFFF, 1, 1);
      f.InsField(0x1801, 0x0401, 0, &v);
    });
    EXPECT_EQ(RaisedBy([&] { layer.ReadItems(); }),
              "WStdFile2.ReadItems: Código 0x1801 (1)\rexcedeu limite de listas encadeadas");
    EXPECT_EQ(layer.Status, -1);
  }
}

// --- Damaged and hostile files -----------------------------------------------------

struct DamagedCase {
  // Name shown in SCOPED_TRACE.
  const char* Name;
  std::vector<std::uint8_t> Bytes;
  // The status ReadStream should return: 0 for a read that went to its end, -1 for a failure.
  std::int16_t Status;  // expected
  // Whether the read got past the damage to the trailing 0x23FF variable.
  bool LastReadBack;    // the 2-byte variable 0x23FF after the damage holds 0x1234
  // Whether exactly one end-of-file message was shown.
  bool Message;         // the user was told
};

// A trailing variable and the end marker; reading it back shows that the reader stayed in step
// after the damage.
StreamBytes Last() {
  return StreamBytes{}.U16(0x23FF).U16(0x1234).U16(0x0FFF);
}

// Each damaged stream must end with the expected status and message, never with a store outside
// the registered buffers.
TEST(BasFileDamaged, EveryDamagedStreamEndsCleanly) {
  // Builds a field header of 10 levels with list codes 0x040A down to 0x0401. Every level gets
  // count, except the innermost, which gets innermost. A raw field's element size is not added
  // here; the caller appends it.
  const auto tenLevels = [](std::uint16_t code, std::uint16_t count, std::uint16_t innermost) {
    StreamBytes s;
    s.U16(code).U8(10);
    for (int j = 10; j >= 1; --j)
      s.U16(static_cast<unsigned>(0x0400 + j)).U16(j == 1 ? innermost : count);
    return s;
  };
  // The registration below sizes the field at 4 one-byte elements, so counts of 0xFFFF on every
  // level must be clipped or skipped. One zero level makes the field empty, and 0-byte raw
  // elements consume nothing, so both of those cases reach Last().
  const DamagedCase cases[] = {
      {"registered field, huge counts, file ends", tenLevels(0x1801, 0xFFFF, 0xFFFF).Fill(100, 1).b,
       -1, false, true},
      {"registered field, huge counts with an empty level",
       tenLevels(0x1801, 0xFFFF, 0).Append(Last().b).b, 0, true, false},
      {"registered raw field of 0-byte elements, huge counts",
       tenLevels(0x0802, 0xFFFF, 0xFFFF).U16(0).Append(Last().b).b, 0, true, false},
      {"unregistered fixed field, huge counts: skipped to the end of the file",
       tenLevels(0x1803, 0xFFFF, 0xFFFF).Append(Last().b).b, 0, false, false},
      {"unregistered wide-string field, huge counts",
       tenLevels(0x9804, 0xFFFF, 0xFFFF).U16(3).Raw("ab").b, -1, false, true},
      {"wide string longer than the file",
       StreamBytes{}.U16(0x9001).U16(0xFFFF).Raw("abcdefghij").b, -1, false, true},
      {"short string longer than the file", StreamBytes{}.U16(0x8002).U8(200).Raw("abc").b, -1,
       false, true},
      {"unregistered object of 4 GiB", StreamBytes{}.U16(0xB005).U32(0xFFFFFFFF).Append(Last().b).b,
       0, false, false},
      {"registered raw variable longer than its variable",
       StreamBytes{}.U16(0x0003).U16(6000).Fill(6000, 0xAB).Append(Last().b).b, 0, true, false},
      {"registered raw variable of 0 bytes", StreamBytes{}.U16(0x0003).U16(0).Append(Last().b).b, 0,
       true, false},
      {"field header cut short", StreamBytes{}.U16(0x1801).U8(2).U16(0x0402).b, -1, false, true},
      {"level list that is a variable",
       StreamBytes{}
           .U16(0x1801)
           .U8(2)
           .U16(0x23FF)
           .U16(3)
           .U16(0x0401)
           .U16(2)
           .Fill(6, 9)
           .Append(Last().b)
           .b,
       0, true, false},
      {"invalid type", StreamBytes{}.U16(0x7001).Fill(4, 0).Append(Last().b).b, -1, false, false},
      {"invalid type in an unregistered field",
       StreamBytes{}.U16(0xC801).U8(1).U16(0x0401).U16(1).Append(Last().b).b, -1, false, false},
      {"code cut short", StreamBytes{}.U8(0x01).b, -1, false, true},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string path = dir.Path("damaged.bin");
    WriteAll(path, c.Bytes);
    MessageRecorder recorder;
    // Each registered array is exactly as large as its registration says, so that
    // the sanitizer catches any store outside it.
    auto field = std::make_unique<std::array<std::uint8_t, 4>>();
    auto raw = std::make_unique<std::array<std::uint8_t, 4>>();
    auto rawVar = std::make_unique<std::array<std::uint8_t, 4>>();
    std::u16string wide;
    ShortString<4> shortStr;
    std::uint16_t last = 0;
    // The same registration for every case: ten lists of stride 1, then fields and variables whose
    // buffers are exactly as large as registered.
    const std::int16_t status = ReadStream(path, [&](TBasFile& f) {
      for (int j = 10; j >= 1; --j) {
        const auto code = static_cast<std::uint16_t>(0x0400 + j);
        // Each list names the next outer one as its parent; 0x040A is the top.
        f.InsList(code, j == 10 ? 0xFFFF : static_cast<std::uint16_t>(code + 1), 1, 2);
      }
      // Innermost count 4 and all other counts 1, so the field's registered shape is 1 x ... x 1 x
      // 4, matching the 4-byte arrays.
      f.SetList(0x0401, 4);
      f.SetList(0x0402, 1);
      for (int j = 3; j <= 10; ++j) f.SetList(static_cast<std::uint16_t>(0x0400 + j), 1);
      f.InsField(0x1801, 0x0401, 0, field->data());
      f.InsField(0x0802, 0x0401, 1, raw->data());
      f.InsVar(0x9001, 10, &wide);
      f.InsVar(0x8002, 5, &shortStr);
      f.InsVar(0x0003, 4, rawVar->data());
      f.InsVar(0x23FF, 0, &last);
    });
    EXPECT_EQ(status, c.Status);
    // For example, an unregistered fixed field with huge counts is skipped to the end of the file,
    // so Status is 0 but 0x23FF is never reached.
    EXPECT_EQ(last == 0x1234, c.LastReadBack);
    EXPECT_EQ(!recorder.Entries().empty(), c.Message);
    // At most one message per read, however many steps fail afterwards.
    EXPECT_LE(recorder.Entries().size(), 1u);
    for (const auto& e : recorder.Entries()) EXPECT_EQ(e.Text, kEof);
  }
}

// --- Write cache and counting ------------------------------------------------------

TEST(BasFileCache, SizeIsClamped) {
  // A requested cache size below 2048, including zero and negative values, becomes 2048; a size
  // above 512000 becomes 512000.
  const std::pair<int, int> cases[] = {{0, 2048},    {-5, 2048},       {100, 2048},
                                       {4096, 4096}, {512000, 512000}, {1000000, 512000}};
  for (const auto& [asked, got] : cases) {
    // kInvalidFile is enough here: only the constructor's fields are checked.
    TBasFile f(kInvalidFile, asked);
    EXPECT_EQ(f.WrCacheSize, got) << asked;
    EXPECT_EQ(f.iWrCache, 0);
  }
}

// With a 2048-byte cache, the 4000-byte block does not fit. The bytes before it, the block and the
// bytes after it must still reach the file in stream order.
TEST(BasFileCache, ABlockLargerThanTheCacheArrivesIntactAndInOrder) {
  TempDir dir;
  const std::string path = dir.Path("cache.bin");
  std::uint16_t before = 0x1111, after = 0x2222;
  std::vector<std::uint8_t> block(4000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The third argument is the write cache size passed to the TBasFile.
  ASSERT_EQ(WriteStream(
                path,
                [&](TBasFile& f) {
                  f.InsVar(0x2001, 0, &before);
                  f.InsVar(0x0002, 4000, block.data());
                  f.InsVar(0x2003, 0, &after);
                },
                2048),
            0);
  // Expected stream: 0x2001 = 0x1111, raw 0x0002 with length 4000 and the block, 0x2003 = 0x2222,
  // then the end marker.
  StreamBytes expected;
  expected.U16(0x2001).U16(0x1111).U16(0x0002).U16(4000);
  expected.b.insert(expected.b.end(), block.begin(), block.end());
  expected.U16(0x2003).U16(0x2222).U16(0x0FFF);
  const std::vector<std::uint8_t> got = ReadAll(path);
  EXPECT_EQ(got, expected.b) << test::FirstDifference(got, expected.b);
}

// FileWriteCache only copies into the cache; FlushWrite writes the cache to the file and empties
// it.
TEST(BasFileCache, BytesWaitInTheCacheUntilFlushed) {
  TempDir dir;
  const std::string path = dir.Path("flush.bin");
  UniqueFile file(FileCreate(path));
  TBasFile f(file.Get(), 2048);
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  // Returns the 3 bytes taken, and iWrCache counts them.
  EXPECT_EQ(f.FileWriteCache(abc.data(), 3), 3);
  EXPECT_EQ(f.iWrCache, 3);
  // Nothing has reached the file yet.
  EXPECT_TRUE(ReadAll(path).empty());
  EXPECT_TRUE(f.FlushWrite());
  EXPECT_EQ(f.iWrCache, 0);
  EXPECT_EQ(ReadAll(path).size(), 3u);
  // Three more bytes go into the cache.
  f.FileWriteCache(abc.data(), 3);
  f.InitWriteCache();  // dropped, not written
  EXPECT_TRUE(f.FlushWrite());
  EXPECT_EQ(ReadAll(path).size(), 3u);
}

// CalcItemsSize counts by registration, not by content: an empty table gives 138.
TEST(BasFileCount, CalcItemsSizeIsTheUpperBoundOfHeaderAndStream) {
  TBasFile empty(kInvalidFile, 0);
  BuildTable(empty, [](TBasFile&) {});
  // 138 is the base of 136 that the formula below starts from, plus the 2-byte end marker.
  EXPECT_EQ(empty.CalcItemsSize(), 138);

  std::int16_t v2 = 0;
  ShortString<20> s;
  std::array<char, 10> z{};
  std::u16string w = u"far longer than the registered five";
  std::array<std::uint8_t, 7> raw{};
  std::array<std::int32_t, 3> list{};
  std::array<std::uint8_t, 15> rawList{};
  TinyObj obj;
  TBasFile f(kInvalidFile, 0);
  BuildTable(f, [&](TBasFile& t) {
    t.InsVar(0x2001, 0, &v2);
    t.InsVar(0x8002, 21, &s);
    t.InsVar(0xA003, 10, z.data());
    t.InsVar(0x9004, 5, &w);
    t.InsVar(0x0005, 7, raw.data());
    t.InsList(0x0401, 0xFFFF, 4, 3);
    t.InsField(0x3801, 0x0401, 0, list.data());
    t.InsList(0x0402, 0xFFFF, 5, 3);
    t.InsField(0x0802, 0x0402, 5, rawList.data());
    t.InsObj(0xB006, obj);
  });
  // Per item, as traced here: a 2-byte variable is code + 2, a short string with slot 21 is code +
  // 22, a zero-terminated string of 10 is code + 12, and a wide string of 5 is code + 12 even
  // though w is longer. A raw block of 7 is code + 9. The field of 3 four-byte elements is 3 + 4 +
  // 12, and the raw field adds a 2-byte element size. The object is code + 4 plus its own table's
  // total.
  const int expected = 136 + (2 + 2) + (2 + 22) + (2 + 12) + (2 + 12) + (2 + 9) + (3 + 4 + 3 * 4) +
                       (3 + 4 + 2 + 3 * 5) + (2 + 4 + (136 + 4 + 2)) /* object: its own count */ +
                       2;
  EXPECT_EQ(f.CalcItemsSize(), expected);
}

// --- Positioned access ---------------------------------------------------------------

TEST(BasFilePositioned, SeekReadAndWriteAnItemInPlace) {
  // SeekItem finds a stored item by code from the current file position, and ReadItem or WriteItem
  // then work on it in place.
  TempDir dir;
  const std::string path = dir.Path("seek.bin");
  std::uint32_t a = 0x01020304;
  std::array<std::uint8_t, 4> raw{9, 8, 7, 6};
  ShortString<5> s("str");
  std::array<std::int16_t, 2> list{1, 2};
  const Registration reg = [&](TBasFile& f) {
    f.InsVar(0x8001, 6, &s);
    f.InsList(0x0401, 0xFFFF, 2, 2);
    f.InsField(0x2801, 0x0401, 0, list.data());
    f.InsVar(0x3002, 0, &a);
    f.InsVar(0x0003, 4, raw.data());
  };
  ASSERT_EQ(WriteStream(path, reg), 0);

  // Opened for reading and writing, so the raw block can be overwritten in place.
  UniqueFile file(FileOpen(path, kFileOpenReadWrite));
  {
    TBasFile f(file.Get(), 0);
    BuildTable(f, reg);
    // The walk passes the short string and the field before 0x3002.
    ASSERT_TRUE(f.SeekItem(0x3002));
    std::uint32_t got = 0;
    ASSERT_TRUE(f.ReadItem(0x3002, &got));
    EXPECT_EQ(got, 0x01020304u);
    ASSERT_TRUE(f.SeekItem(0x0003));
    const std::array<std::uint8_t, 4> replacement{1, 1, 2, 3};
    // The replacement is as long as the stored block, so the stream keeps its length.
    ASSERT_TRUE(f.WriteItem(0x0003, replacement.data()));
    ASSERT_TRUE(f.FlushWrite());
    // A code that is not stored makes SeekItem stop at the end marker and return false, without
    // setting Status to -1.
    EXPECT_FALSE(f.SeekItem(0x3009));  // not stored: ends at the end marker
    EXPECT_EQ(f.Status, 0);
  }
  raw = {};
  ASSERT_EQ(ReadStream(path, reg), 0);
  EXPECT_EQ(raw, (std::array<std::uint8_t, 4>{1, 1, 2, 3}));

  // SeekItem searches from the current position, so the file is rewound before each search.
  ASSERT_EQ(FileSeek(file.Get(), 0, SeekOrigin::Beginning), 0);
  TBasFile f(file.Get(), 0);
  BuildTable(f, reg);
  // The field is found in the stream, but ReadItem rejects field codes with the "não encontrado"
  // text.
  ASSERT_TRUE(f.SeekItem(0x2801));
  // The raise names PrepAcessoItem, which both ReadItem and WriteItem go through here.
  EXPECT_EQ(RaisedBy([&] { f.ReadItem(0x2801, list.data()); }),
            "WStdFile2.PrepAcessoItem: Código 0x2801 (1) não encontrado");
  ASSERT_EQ(FileSeek(file.Get(), 0, SeekOrigin::Beginning), 0);
  ASSERT_TRUE(f.SeekItem(0x8001));
  // Short strings are rejected as a type for positioned access.
  EXPECT_EQ(RaisedBy([&] { f.ReadItem(0x8001, &s); }),
            "WStdFile2.PrepAcessoItem: Código 0x8001 (1) tipo inválido");
}

// The stored block holds 8 bytes and the registered variable 4: ReadItem copies only the first 4,
// and WriteItem fails with Status -1.
TEST(BasFilePositioned, AStoredBlockLongerThanTheVariableIsNeverCopiedPastIt) {
  TempDir dir;
  const std::string path = dir.Path("long.bin");
  WriteAll(path, StreamBytes{}.U16(0x0003).U16(8).Raw("ABCDEFGH").U16(0x0FFF).b);
  UniqueFile file(FileOpen(path, kFileOpenReadWrite));
  auto var = std::make_unique<std::array<std::uint8_t, 4>>();
  TBasFile f(file.Get(), 0);
  BuildTable(f, [&](TBasFile& t) { t.InsVar(0x0003, 4, var->data()); });
  ASSERT_TRUE(f.SeekItem(0x0003));
  // The array is allocated exactly 4 bytes long, so a copy past it would be caught by the
  // sanitizer.
  EXPECT_TRUE(f.ReadItem(0x0003, var->data()));
  EXPECT_EQ(std::string(var->begin(), var->end()), "ABCD");
  ASSERT_EQ(FileSeek(file.Get(), 0, SeekOrigin::Beginning), 0);
  ASSERT_TRUE(f.SeekItem(0x0003));
  // The file is rewound and the item found again before the write is tried.
  EXPECT_FALSE(f.WriteItem(0x0003, var->data()));
  EXPECT_EQ(f.Status, -1);
}

// ReadItem without SeekItem: the item at the current position is 0x2001, not the 0x2002 asked for.
// The call returns false and sets Status to -1, but shows no message.
TEST(BasFilePositioned, AnotherCodeAtThePositionFailsWithoutMessage) {
  TempDir dir;
  const std::string path = dir.Path("other.bin");
  WriteAll(path, StreamBytes{}.U16(0x2001).U16(5).U16(0x0FFF).b);
  MessageRecorder recorder;
  UniqueFile file(FileOpen(path, kFileOpenRead));
  std::int16_t v = 0;
  TBasFile f(file.Get(), 0);
  BuildTable(f, [&](TBasFile& t) {
    t.InsVar(0x2001, 0, &v);
    t.InsVar(0x2002, 0, &v);
  });
  // The file is at its start, where 0x2001 is stored.
  EXPECT_FALSE(f.ReadItem(0x2002, &v));
  EXPECT_EQ(f.Status, -1);
  EXPECT_TRUE(recorder.Entries().empty());
}

// --- Input and output failures ------------------------------------------------------

TEST(BasFileFailure, AWriteErrorShowsEndOfFileOnce) {
  // A file opened for reading only makes every write fail.
  TempDir dir;
  const std::string path = dir.Path("ro.bin");
  WriteAll(path, {});
  UniqueFile file(FileOpen(path, kFileOpenRead));
  MessageRecorder recorder;
  std::vector<std::uint8_t> big(5000, 1);
  std::int16_t v = 3;
  // The 5000-byte block is larger than the 2048-byte cache, so two writes are tried: the flush of
  // the cache and the direct write. The user still sees one message.
  TBasFile f(file.Get(), 2048);
  BuildTable(f, [&](TBasFile& t) {
    t.InsVar(0x2001, 0, &v);
    t.InsVar(0x0002, 5000, big.data());  // larger than the cache: a flush and a direct write
    t.InsVar(0x2003, 0, &v);
  });
  // WriteItems returns false and leaves Status at -1.
  EXPECT_FALSE(f.WriteItems());
  EXPECT_EQ(f.Status, -1);
  const auto entries = recorder.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text, kEof);
  EXPECT_EQ(entries[0].Kind, MsgKind::Error);
  EXPECT_EQ(entries[0].Buttons, MsgButtons::Ok);
  EXPECT_TRUE(ReadAll(path).empty());
}

// A file opened for writing only makes the read fail. The message is the system's text for EBADF,
// not the end-of-file text.
TEST(BasFileFailure, ARejectedReadShowsTheSystemText) {
  TempDir dir;
  const std::string path = dir.Path("wo.bin");
  WriteAll(path, StreamBytes{}.U16(0x2001).U16(5).b);
  // The stored item is valid, so the only error is the file mode.
  UniqueFile file(FileOpen(path, kFileOpenWrite));
  MessageRecorder recorder;
  std::int16_t v = 0;
  TBasFile f(file.Get(), 0);
  BuildTable(f, [&](TBasFile& t) { t.InsVar(0x2001, 0, &v); });
  EXPECT_FALSE(f.ReadItems());
  // Exactly one message, with the text SystemErrorText gives for EBADF.
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{SystemErrorText(EBADF)});
}

// Once a short read has set Status to -1, later reads fail at once without touching the file
// again, even after a rewind and a read that would fit.
TEST(BasFileFailure, AStatusOfMinusOneStopsEveryLaterStep) {
  TempDir dir;
  const std::string path = dir.Path("sticky.bin");
  WriteAll(path, StreamBytes{}.U16(0x2001).b);
  UniqueFile file(FileOpen(path, kFileOpenRead));
  MessageRecorder recorder;
  TBasFile f(file.Get(), 0);
  std::array<std::uint8_t, 4> buf{};
  // The file holds only 2 bytes, so a read of 4 fails and shows the end-of-file message.
  EXPECT_FALSE(f.FRead(buf.data(), 4));
  EXPECT_EQ(f.Status, -1);
  ASSERT_EQ(FileSeek(file.Get(), 0, SeekOrigin::Beginning), 0);
  // After the rewind, 2 bytes are available, but the read still returns false because of Status.
  EXPECT_FALSE(f.FRead(buf.data(), 2));
  EXPECT_FALSE(f.ReadItems());
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{kEof});
}

}  // namespace
}  // namespace qmx
