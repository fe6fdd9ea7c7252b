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

// --- Stored lengths that lie ------------------------------------------------------
//
// Hand-made files: an object reads up to its own end marker whatever its stored
// length says, and only a failed object read sends the containing stream to where
// that length ends the item.

using test::StreamBytes;

// An object with a value, a list and a string.
class Probe final : public TObjFile {
 public:
  Probe() : TObjFile(kInvalidFile, 0) { InitItems(false); }
  std::int32_t X = 0;
  std::array<std::int16_t, 3> Ticks{};
  ShortString<20> Label;

 protected:
  void InitItems(bool fInitExt) override {
    if (fInitExt) return;
    X = 0;
    Ticks = {};
    Label.Assign("");
  }
  void RegisterItems() override {
    oBasFile->InsVar(0x3001, 0, &X);
    oBasFile->InsList(0x0401, 0xFFFF, sizeof(std::int16_t), 3);
    oBasFile->InsField(0x2801, 0x0401, 0, Ticks.data());
    oBasFile->InsVar(0x8003, 21, &Label);
  }
};

// An object holding a probe, with a value of its own after it.
class Holder final : public TObjFile {
 public:
  Holder() : TObjFile(kInvalidFile, 0) { InitItems(false); }
  Probe Inner;
  std::int32_t After = 0;

 protected:
  void InitItems(bool fInitExt) override {
    if (!fInitExt) After = 0;
  }
  void RegisterItems() override {
    oBasFile->InsObj(0xB020, Inner);
    oBasFile->InsVar(0x3021, 0, &After);
  }
};

// A value, a probe at the top level, a holder of a probe, a value.
class Box final : public TStdFile {
 public:
  explicit Box(std::string AName) : TStdFile(kAutoFileMode, std::move(AName), 0, 0) {
    InitPrefix();
    InitItems(false);
  }
  std::int16_t First = 0;
  Probe P;
  Holder H;
  std::int16_t Last = 0;

 protected:
  void InitPrefix() override { SetHdPrefix("Box", 1, 2, 3, 0, ""); }
  void RegisterItems() override {
    oBasFile->InsVar(0x2001, 0, &First);
    oBasFile->InsObj(0xB010, P);
    oBasFile->InsObj(0xB012, H);
    oBasFile->InsVar(0x2002, 0, &Last);
  }
};

// The probe's stored stream; the label comes last, so that a cut label runs into
// whatever follows the object.
struct ProbeStream {
  unsigned TickCount = 3;
  unsigned LabelLength = 2;  // two characters are stored, whatever this says
  bool EndMarker = true;
};

std::vector<std::uint8_t> ProbeBytes(const ProbeStream& AStream) {
  StreamBytes b;
  b.U16(0x3001).U32(70000);
  b.U16(0x2801).U8(1).U16(0x0401).U16(AStream.TickCount).U16(5).U16(6).U16(7);
  b.U16(0x8003).U8(AStream.LabelLength).Raw("ab");
  if (AStream.EndMarker) b.U16(0x0FFF);
  return b.b;
}

StreamBytes& ObjectItem(StreamBytes& ATo, std::uint16_t ACode, std::uint32_t ALength,
                        const std::vector<std::uint8_t>& AStream) {
  return ATo.U16(ACode).U32(ALength).Append(AStream);
}

std::vector<std::uint8_t> HeaderBytes() {
  const HdPrefixBytes h = EncodeHdPrefix(TpHdPrefix{});
  return {h.begin(), h.end()};
}

TEST(ObjFile, AnObjectIsReadUpToItsEndMarkerAndALyingLengthIsOnlyTheFallback) {
  struct Case {
    const char* Name;
    ProbeStream Stream;
    std::uint32_t (*Length)(std::uint32_t AExact);
    bool ProbeOk;  // the probe's own read succeeds
  };
  const Case cases[] = {
      {"intact, exact length", {}, [](std::uint32_t n) { return n; }, true},
      {"intact, length too long, inside the file", {}, [](std::uint32_t n) { return n + 4; }, true},
      {"intact, length too long, past the end",
       {},
       [](std::uint32_t) { return 0xFFFFFFFFu; },
       true},
      {"intact, length 0", {}, [](std::uint32_t) { return 0u; }, true},
      {"intact, length too short, inside an item", {}, [](std::uint32_t) { return 3u; }, true},
      // The object's read runs on into the containing items and fails at the end
      // of the file; the containing stream goes on where the length ends the item.
      {"damaged: its label cut short and no end marker before the next containing item",
       {.LabelLength = 200, .EndMarker = false},
       [](std::uint32_t n) { return n; },
       false},
      {"damaged: a list count that lies",
       {.TickCount = 0x7FFF},
       [](std::uint32_t n) { return n; },
       false},
  };
  for (const Case& c : cases) {
    for (const bool nested : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (nested ? ", nested in another object" : ", top level"));
      const std::vector<std::uint8_t> probe = ProbeBytes(c.Stream);
      const std::uint32_t length = c.Length(static_cast<std::uint32_t>(probe.size()));
      StreamBytes file;
      file.Append(HeaderBytes()).U16(0x2001).U16(11);
      if (nested) {
        StreamBytes holder;
        ObjectItem(holder, 0xB020, length, probe).U16(0x3021).U32(33).U16(0x0FFF);
        ObjectItem(file, 0xB012, static_cast<std::uint32_t>(holder.b.size()), holder.b);
      } else {
        ObjectItem(file, 0xB010, length, probe);
      }
      file.U16(0x2002).U16(22).U16(0x0FFF);
      TempDir dir;
      const std::string path = dir.Path("box.bin");
      WriteAll(path, file.b);

      MessageRecorder recorder;
      Box in(path);
      ASSERT_TRUE(in.ReadStdFile());
      EXPECT_EQ(in.StdFileStatus, 0);
      const Probe& p = nested ? in.H.Inner : in.P;
      EXPECT_EQ(p.ObjFileStatus, c.ProbeOk ? 0 : -1);
      EXPECT_EQ(p.X, 70000);
      if (c.ProbeOk) {
        EXPECT_EQ(p.Ticks, (std::array<std::int16_t, 3>{5, 6, 7}));
        EXPECT_EQ(p.Label, "ab");
        EXPECT_TRUE(recorder.Entries().empty());
      } else {
        ASSERT_EQ(recorder.Entries().size(), 1u);
        EXPECT_EQ(recorder.Entries()[0].Text, "Fim de arquivo não esperado.");
      }
      if (nested) {
        EXPECT_EQ(in.H.ObjFileStatus, 0);
        EXPECT_EQ(in.H.After, 33);
      }
      EXPECT_EQ(in.First, 11);
      EXPECT_EQ(in.Last, 22);
    }
  }
}

// Thousands of objects of length 0, each of which reads on to the end of the file
// and fails there, would have the reader go over the file once per object; the
// read gives up after a few rounds instead, with one message.
TEST(ObjFile, AFileThatSendsTheReadBackAgainAndAgainGivesUp) {
  StreamBytes file;
  file.Append(HeaderBytes());
  for (int i = 0; i < 3000; ++i) file.U16(0xB010).U32(0);
  file.U16(0x2801).U8(1).U16(0x0401).U16(0x7FFF);  // a list whose elements never come
  TempDir dir;
  const std::string path = dir.Path("loop.bin");
  WriteAll(path, file.b);

  MessageRecorder recorder;
  Box in(path);
  EXPECT_FALSE(in.ReadStdFile());
  EXPECT_EQ(in.StdFileStatus, -1);
  EXPECT_EQ(in.P.ObjFileStatus, -1);
  EXPECT_EQ(recorder.Entries().size(), 1u);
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
