#include "stdfile/ObjFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/ShortString.h"
#include "stdfile/StdFile.h"
#include "tests/stdfile/StdFileTestUtil.h"

namespace qmx {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

class Point final : public TObjFile {
 public:
  explicit Point(std::uint16_t ALabelSlot = 21) : TObjFile(kInvalidFile, 0), LabelSlot(ALabelSlot) {
    InitItems(false);
  }
  std::int32_t X = 0;
  std::int32_t Y = 0;
  ShortString<40> Label;
  int InitCalls = 0;

 protected:
  void InitItems(bool fInitExt) override {
    ++InitCalls;
    if (fInitExt) return;
    X = Y = 0;
    Label.Assign("");
  }
  void RegisterItems() override {
    oBasFile->InsVar(0x3001, 0, &X);
    oBasFile->InsVar(0x3002, 0, &Y);
    oBasFile->InsVar(0x8003, LabelSlot, &Label);
  }

 private:
  std::uint16_t LabelSlot;
};

class Samples final : public TObjFile {
 public:
  explicit Samples(int AWrCacheSize = 0) : TObjFile(kInvalidFile, AWrCacheSize) {
    InitItems(false);
  }
  std::vector<float> Values;
  std::u16string Name;

 protected:
  void InitItems(bool fInitExt) override {
    if (fInitExt) return;
    Values.assign(4, 0.0f);
    Name.clear();
  }
  void RegisterItems() override {
    oBasFile->InsVar(0x9001, 50, &Name);
    oBasFile->InsList(0x0401, 0xFFFF, sizeof(float), static_cast<std::uint16_t>(Values.size()));
    oBasFile->InsField(0x3801, 0x0401, 0, Values.data());
  }
};

// A standard file holding two objects between two variables; which items it
// registers is chosen per test.
class Doc final : public TStdFile {
 public:
  struct Parts {
    bool First = true, PointObj = true, SamplesObj = true, Last = true;
  };
  Doc(std::string AName, Parts AParts, int AWrCacheSize = 0, int ASamplesCache = 0,
      std::uint16_t ALabelSlot = 21)
      : TStdFile(kAutoFileMode, std::move(AName), 0, AWrCacheSize),
        Use(AParts),
        P(ALabelSlot),
        S(ASamplesCache) {
    InitPrefix();
    InitItems(false);
  }
  Parts Use;
  std::int16_t First = 0;
  Point P;
  Samples S;
  std::int16_t Last = 0;

 protected:
  void InitPrefix() override { SetHdPrefix("Doc", 1, 2, 3, 0, ""); }
  void RegisterItems() override {
    if (Use.First) oBasFile->InsVar(0x2001, 0, &First);
    if (Use.PointObj) oBasFile->InsObj(0xB010, P);
    if (Use.SamplesObj) oBasFile->InsObj(0xB011, S);
    if (Use.Last) oBasFile->InsVar(0x2002, 0, &Last);
  }
};

void FillSample(Doc& d, std::size_t nValues = 4) {
  d.First = 11;
  d.P.X = -5;
  d.P.Y = 700000;
  d.P.Label.Assign("ab");
  d.S.Values.resize(nValues);
  for (std::size_t i = 0; i < nValues; ++i) d.S.Values[i] = 0.5f * static_cast<float>(i);
  d.S.Name = u"séries";
  d.Last = 22;
}

// Offset of the first occurrence of a code, searching from AFrom.
std::size_t FindCode(const std::vector<std::uint8_t>& AFile, std::uint16_t ACode,
                     std::size_t AFrom) {
  for (std::size_t i = AFrom; i + 1 < AFile.size(); ++i) {
    if (AFile[i] == (ACode & 0xFF) && AFile[i + 1] == (ACode >> 8)) return i;
  }
  return AFile.size();
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::uint32_t>(b[off] | (b[off + 1] << 8) | (b[off + 2] << 16)) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

TEST(ObjFile, TwoObjectsOfDifferentSubclassesReadBack) {
  TempDir dir;
  const std::string path = dir.Path("doc.bin");
  Doc out(path, {});
  FillSample(out);
  ASSERT_TRUE(out.SaveStdFile(true));

  Doc in(path, {});
  ASSERT_TRUE(in.ReadStdFile());
  EXPECT_EQ(in.First, 11);
  EXPECT_EQ(in.P.X, -5);
  EXPECT_EQ(in.P.Y, 700000);
  EXPECT_EQ(in.P.Label, "ab");
  EXPECT_EQ(in.S.Values, out.S.Values);
  EXPECT_EQ(in.S.Name, u"séries");
  EXPECT_EQ(in.Last, 22);
  EXPECT_EQ(in.StdFileStatus, 0);
  EXPECT_EQ(in.P.ObjFileStatus, 0);
}

TEST(ObjFile, TheStoredLengthIsExactAndTheStreamFollowsIt) {
  TempDir dir;
  const std::string path = dir.Path("len.bin");
  Doc out(path, {}, 0, 0, 40);  // label registered at 40 bytes, holding 2 characters
  FillSample(out);
  ASSERT_TRUE(out.SaveStdFile(true));
  const std::vector<std::uint8_t> file = ReadAll(path);
  const std::size_t p = FindCode(file, 0xB010, kHdPrefixSize);
  const std::size_t s = FindCode(file, 0xB011, p);
  ASSERT_LT(s, file.size());
  // Point's stream: X (2+4), Y (2+4), label (2+1+2), end marker (2).
  EXPECT_EQ(U32At(file, p + 2), 19u);
  EXPECT_EQ(p + 6 + 19, s);
  EXPECT_EQ(file[p + 6 + 17], 0xFF);
  EXPECT_EQ(file[p + 6 + 18], 0x0F);
  EXPECT_GT(out.P.ItemsSize(), 19);  // the count is an upper bound that starts at 136
}

TEST(ObjFile, AnUnregisteredObjectIsSkippedByItsLength) {
  TempDir dir;
  const std::string path = dir.Path("skip.bin");
  Doc out(path, {}, 0, 0, 40);
  FillSample(out);
  ASSERT_TRUE(out.SaveStdFile(true));

  Doc in(path, {.First = true, .PointObj = false, .SamplesObj = true, .Last = true});
  ASSERT_TRUE(in.ReadStdFile());
  EXPECT_EQ(in.First, 11);
  EXPECT_EQ(in.P.X, 0);
  EXPECT_EQ(in.S.Values, out.S.Values);
  EXPECT_EQ(in.Last, 22);
}

TEST(ObjFile, ADamagedObjectFailsAndTheContainingReadGoesOn) {
  TempDir dir;
  const std::string path = dir.Path("damaged.bin");
  Doc out(path, {});
  FillSample(out);
  ASSERT_TRUE(out.SaveStdFile(true));
  std::vector<std::uint8_t> file = ReadAll(path);
  const std::size_t p = FindCode(file, 0xB010, kHdPrefixSize);
  const std::size_t label = FindCode(file, 0x8003, p);
  ASSERT_LT(label, file.size());
  file[label + 1] = 0x70;  // the label's code becomes one of an invalid type
  WriteAll(path, file);

  MessageRecorder recorder;
  Doc in(path, {});
  EXPECT_TRUE(in.ReadStdFile());
  EXPECT_EQ(in.P.ObjFileStatus, -1);
  EXPECT_EQ(in.P.X, -5);  // read before the damage
  EXPECT_EQ(in.P.Label, "");
  EXPECT_EQ(in.S.Values, out.S.Values);
  EXPECT_EQ(in.S.Name, u"séries");
  EXPECT_EQ(in.Last, 22);
  EXPECT_TRUE(recorder.Entries().empty());
}

TEST(ObjFile, ObjectLengthsThatLieEndCleanly) {
  struct Case {
    const char* Name;
    std::uint32_t Length;
    bool SamplesRead;
  };
  const Case cases[] = {
      {"too long: the rest of the file is the object's", 0xFFFFFFF0u, false},
      {"too short: the object stops at its length", 3, false},
      {"zero", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string path = dir.Path("lie.bin");
    Doc out(path, {});
    FillSample(out);
    ASSERT_TRUE(out.SaveStdFile(true));
    std::vector<std::uint8_t> file = ReadAll(path);
    const std::size_t p = FindCode(file, 0xB010, kHdPrefixSize);
    for (int i = 0; i < 4; ++i)
      file[p + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.Length >> (8 * i));
    WriteAll(path, file);

    MessageRecorder recorder;
    Doc in(path, {});
    try {
      in.ReadStdFile();
    } catch (const EWStdFile&) {
      // a damaged stream may end in the layer's exception as well
    }
    EXPECT_EQ(in.First, 11);
    EXPECT_EQ(in.S.Values == out.S.Values, c.SamplesRead);
    EXPECT_LE(recorder.Entries().size(), 2u);  // at most one per layer
  }
}

TEST(ObjFile, AnAbsentObjectKeepsItsValues) {
  TempDir dir;
  const std::string path = dir.Path("absent.bin");
  Doc out(path, {.First = true, .PointObj = false, .SamplesObj = true, .Last = true});
  FillSample(out);
  ASSERT_TRUE(out.SaveStdFile(true));

  Doc in(path, {});
  in.P.X = 123;
  in.P.Label.Assign("keep");
  const int initCalls = in.P.InitCalls;
  ASSERT_TRUE(in.ReadStdFile());
  EXPECT_EQ(in.P.X, 123);
  EXPECT_EQ(in.P.Label, "keep");
  EXPECT_EQ(in.P.InitCalls, initCalls);
  EXPECT_EQ(in.Last, 22);
}

TEST(ObjFile, ALargeObjectThroughSmallCachesReadsBackIntact) {
  TempDir dir;
  const std::string path = dir.Path("large.bin");
  Doc out(path, {}, 2048, 2048);
  FillSample(out, 3000);  // 12 000 bytes of values
  ASSERT_TRUE(out.SaveStdFile(true));

  Doc in(path, {});
  in.S.Values.assign(3000, -1.0f);
  ASSERT_TRUE(in.ReadStdFile());
  EXPECT_EQ(in.S.Values, out.S.Values);
  EXPECT_EQ(in.Last, 22);
}

TEST(ObjFile, AnObjectReadsAndSavesOnItsOwnAtThePosition) {
  TempDir dir;
  const std::string path = dir.Path("own.bin");
  {
    UniqueFile f(FileCreate(path));
    Point p;
    p.FHandle = f.Get();
    p.X = 9;
    p.Label.Assign("solo");
    ASSERT_TRUE(p.SaveStdFile());
    EXPECT_EQ(p.ObjFileStatus, 0);
  }
  UniqueFile f(FileOpen(path, kFileOpenRead));
  Point p;
  p.FHandle = f.Get();
  ASSERT_TRUE(p.ReadStdFile());
  EXPECT_EQ(p.X, 9);
  EXPECT_EQ(p.Label, "solo");
  EXPECT_EQ(p.oBasFile, nullptr);
}

}  // namespace
}  // namespace qmx
