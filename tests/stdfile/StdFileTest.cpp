/*
 * Tests TStdFile through TestFile, which registers three variables from a caller-owned Vars and
 * may register more via Extra. Each test saves or hand-writes a file in a TempDir, then reads it
 * back or checks its raw bytes. The byte checks cover the header prefix layout: the description,
 * the 0x1A byte after it, the class, the header size, the note and the checksum. They also check
 * the closing 0x0FFF end marker. MessageRecorder captures every message box, so tests can check
 * the exact text shown and choose the answer to the version question.
 */
#include "stdfile/StdFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/ShortString.h"
#include "tests/stdfile/StdFileTestUtil.h"

namespace qmx {
namespace {

using test::ReadAll;
using test::Registration;
using test::TempDir;
using test::WriteAll;

// Compared verbatim with recorded messages, so it must match the library's end-of-file text byte
// for byte.
constexpr const char* kEof = "Fim de arquivo não esperado.";
// The question shown before saving over a file whose stored version is newer than the one given to
// SetHdPrefix; \r separates its lines.
constexpr const char* kQuestion =
    "A versão do formato do arquivo é mais recente\rque a suportada pelo programa.\r\r"
    "Se você continuar com a operação, alguns dados\rpoderão ser perdidos. Continua?";

// Held by reference in TestFile, so a test can change values between saves and read them back into
// a separate instance.
struct Vars {
  std::int16_t a = 0;
  ShortString<30> s;
  std::u16string w;
};

class TestFile final : public TStdFile {
 public:
  // The 5 passed to the base shows up as ErrorOfs after a read.
  TestFile(std::string AName, Vars& AVars, std::uint16_t AVersion = 1,
           std::string ADescript = "Arquivo de teste", std::string ANote = "nota")
      : TStdFile(kAutoFileMode, std::move(AName), 5, 0),
        V(AVars),
        Version(AVersion),
        Descript(std::move(ADescript)),
        Note(std::move(ANote)) {
    // Called here because virtual calls made from the base constructor would not reach these
    // overrides.
    InitPrefix();
    InitItems(false);
  }
  // When set, it runs with the same TBasFile after the three variables, so its items follow them
  // in the stream.
  Registration Extra;  // more registrations, after the variables
  // Cleared only to measure ItemsSize with nothing registered.
  bool RegisterVars = true;
  // Counts InitItems(true) calls; one read, even of a missing file, makes exactly one.
  int InitTrue = 0;

 protected:
  void InitItems(bool fInitExt) override {
    if (fInitExt) ++InitTrue;
  }
  // Class 0x1234 lands at offsets 80–81 and HdSize 7 at offset 88 of the saved file.
  void InitPrefix() override { SetHdPrefix(Descript, 0x1234, 0x0056, Version, 7, Note); }
  // On disk a holds 4 bytes (code and value), s holds 3 plus its characters, and w holds 4 plus
  // two per character.
  void RegisterItems() override {
    if (RegisterVars) {
      oBasFile->InsVar(0x2001, 0, &V.a);
      oBasFile->InsVar(0x8002, 31, &V.s);
      oBasFile->InsVar(0x9003, 100, &V.w);
    }
    if (Extra) Extra(*oBasFile);
  }

 private:
  Vars& V;
  std::uint16_t Version;
  std::string Descript;
  std::string Note;
};

// A negative number and non-ASCII wide text make the round trip check sign and UTF-16 handling.
Vars Sample() {
  Vars v;
  v.a = -1234;
  v.s.Assign("texto curto");
  v.w = u"ônibus";
  return v;
}

// Eleven nested lists: raises in the middle of writing the items.
Registration ElevenLevels(std::vector<std::uint8_t>& AData) {
  // Each level's element size is twice the one inside it: level 1 is 1 byte × 2, and level 11 is
  // 1024 × 2 = 2048 bytes, exactly this buffer.
  AData.assign(2048, 0);
  // Captures the vector by reference, so the caller must keep it alive for as long as the
  // registration is used.
  return [&AData](TBasFile& f) {
    for (int j = 11; j >= 1; --j) {
      const auto code = static_cast<std::uint16_t>(0x0400 + j);
      f.InsList(code, j == 11 ? 0xFFFF : static_cast<std::uint16_t>(code + 1), 1u << (j - 1), 2);
    }
    f.InsField(0x1801, 0x0401, 0, AData.data());
  };
}

TEST(StdFile, SaveAsNewThenReadIntoAFreshObject) {
  TempDir dir;
  const std::string path = dir.Path("new.std");
  Vars out = Sample();
  TestFile writer(path, out);
  EXPECT_FALSE(writer.IsFileExist());
  ASSERT_TRUE(writer.SaveStdFile(true));
  EXPECT_TRUE(writer.IsFileExist());
  EXPECT_EQ(writer.StdFileStatus, 0);
  // A successful save leaves the file closed.
  EXPECT_EQ(writer.FHandle, kInvalidFile);

  const std::vector<std::uint8_t> file = ReadAll(path);
  ASSERT_GE(file.size(), kHdPrefixSize + 2);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 16), "Arquivo de teste");
  EXPECT_EQ(file[16], 0x1A);
  EXPECT_EQ(file[80] | (file[81] << 8), 0x1234);
  EXPECT_EQ(file[88], 7);  // HdSize
  // The stream ends with code 0x0FFF stored low byte first.
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0x0F);

  Vars in;
  TestFile reader(path, in, 1);
  // The class stays at its "no class" value until a read takes it from the file.
  EXPECT_EQ(reader.FiClasse, TStdFile::kNoFileClasse);
  ASSERT_TRUE(reader.ReadStdFile());
  EXPECT_EQ(in.a, -1234);
  EXPECT_EQ(in.s, "texto curto");
  EXPECT_EQ(in.w, u"ônibus");
  EXPECT_EQ(reader.FiClasse, 0x1234);
  EXPECT_EQ(reader.FiType, 0x0056);
  EXPECT_EQ(reader.FiVersion, 1);
  EXPECT_EQ(reader.hdPrefix.FiDateT, writer.hdPrefix.FiDateT);
  EXPECT_EQ(reader.hdPrefix.sNote, "nota");
  EXPECT_EQ(reader.InitTrue, 1);
  EXPECT_EQ(reader.ErrorOfs, 5);
}

TEST(StdFile, DescriptionAndNoteAreCut) {
  struct Case {
    std::string Descript, Note;
    std::size_t DescriptKept, NoteKept;
  };
  // Texts that are too long are cut to 79 and 30 bytes, empty texts stay empty, and texts at
  // exactly those limits are kept whole.
  const Case cases[] = {
      {std::string(85, 'd'), std::string(40, 'n'), 79, 30},
      {"", "", 0, 0},
      {std::string(79, 'd'), std::string(30, 'n'), 79, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Descript.size());
    TempDir dir;
    const std::string path = dir.Path("cut.std");
    Vars v;
    TestFile f(path, v, 1, c.Descript, c.Note);
    ASSERT_TRUE(f.SaveStdFile(true));
    const std::vector<std::uint8_t> file = ReadAll(path);
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.DescriptKept)),
              c.Descript.substr(0, c.DescriptKept));
    EXPECT_EQ(file[c.DescriptKept], 0x1A);
    // Every description byte after the 0x1A up to offset 79 is zero.
    for (std::size_t i = c.DescriptKept + 1; i < 80; ++i) EXPECT_EQ(file[i], 0) << i;
    // The note is a length byte at 104 followed by its characters from 105.
    EXPECT_EQ(file[104], c.NoteKept);
    EXPECT_EQ(std::string(file.begin() + 105,
                          file.begin() + 105 + static_cast<std::ptrdiff_t>(c.NoteKept)),
              c.Note.substr(0, c.NoteKept));
  }
}

// The file is never opened; only the in-memory prefix is checked.
TEST(StdFile, NoteBytesBehindTheLengthKeepTheirContents) {
  Vars v;
  TestFile f("unused", v, 1, "d", "a long note of thirty chars!!");
  f.SetHdPrefix("d", 1, 2, 3, 0, "ab");
  EXPECT_EQ(f.hdPrefix.sNote.Len, 2);
  // A shorter note changes only Len, so byte 2 still holds 'l' from "a long note…".
  EXPECT_EQ(f.hdPrefix.sNote.Chr[2], 'l');  // from the previous note
}

TEST(StdFile, TheChecksumIsTheSumOfThePrefixAndIsNotCheckedOnReading) {
  TempDir dir;
  const std::string path = dir.Path("sum.std");
  Vars out = Sample();
  TestFile writer(path, out);
  ASSERT_TRUE(writer.SaveStdFile(true));
  std::vector<std::uint8_t> file = ReadAll(path);
  // Sums bytes 0–134; the low byte of that sum must equal byte 135.
  const unsigned sum = std::accumulate(file.begin(), file.begin() + 135, 0u);
  EXPECT_EQ(file[135], sum % 256);
  EXPECT_EQ(writer.hdPrefix.CheckSum, file[135]);

  // Even a wrong checksum still reads successfully.
  file[135] = static_cast<std::uint8_t>(file[135] + 1);
  WriteAll(path, file);
  Vars in;
  TestFile reader(path, in);
  EXPECT_TRUE(reader.ReadStdFile());
  EXPECT_EQ(in.a, -1234);
}

TEST(StdFile, ShortAndMissingFiles) {
  TempDir dir;
  MessageRecorder recorder;
  Vars v;
  TestFile missing(dir.Path("missing.std"), v);
  // A missing file fails quietly but still resets the items once.
  EXPECT_FALSE(missing.ReadStdFile());
  EXPECT_TRUE(recorder.Entries().empty());
  EXPECT_EQ(missing.InitTrue, 1);

  const std::string path = dir.Path("short.std");
  // 100 bytes is shorter than the prefix, so the read hits the end of file and FiClasse is never
  // set.
  WriteAll(path, std::vector<std::uint8_t>(100, 0x41));
  TestFile shortFile(path, v);
  EXPECT_FALSE(shortFile.ReadStdFile());
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{kEof});
  EXPECT_EQ(shortFile.FiClasse, TStdFile::kNoFileClasse);
}

TEST(StdFile, OpenFailuresShowTheSystemText) {
  TempDir dir;
  MessageRecorder recorder;
  Vars v;
  TestFile over(dir.Path("missing.std"), v);
  // Saving over a file requires it to exist; the open fails and shows the system's ENOENT text.
  EXPECT_FALSE(over.SaveStdFile(false));
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{SystemErrorText(ENOENT)});
  recorder.Clear();
  TestFile directory(dir.Root().string(), v);
  EXPECT_FALSE(directory.ReadStdFile());
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{SystemErrorText(EISDIR)});
  recorder.Clear();
  TestFile noDir(dir.Path("no/such/dir.std"), v);
  // Unlike the open failures above, a failed creation shows no message.
  EXPECT_FALSE(noDir.SaveStdFile(true));  // creating fails without a message
  EXPECT_TRUE(recorder.Entries().empty());
}

TEST(StdFile, ANewerFileVersionAsksBeforeSavingOverIt) {
  TempDir dir;
  const std::string path = dir.Path("newer.std");
  Vars out = Sample();
  TestFile writer(path, out, 2);
  ASSERT_TRUE(writer.SaveStdFile(true));
  const std::vector<std::uint8_t> original = ReadAll(path);

  MessageRecorder recorder(MsgAnswer::No);
  Vars in;
  TestFile reader(path, in, 1);
  ASSERT_TRUE(reader.ReadStdFile());
  in.a = 99;
  // Answering No leaves the file byte for byte as it was.
  EXPECT_FALSE(reader.SaveStdFile(false));
  const auto asked = recorder.Entries();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Text, kQuestion);
  EXPECT_EQ(asked[0].Kind, MsgKind::Question);
  EXPECT_EQ(asked[0].Buttons, MsgButtons::YesNo);
  EXPECT_EQ(ReadAll(path), original);

  recorder.Clear();
  recorder.SetQuestionAnswer(MsgAnswer::Yes);
  ASSERT_TRUE(reader.SaveStdFile(false));
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{kQuestion});
  // The file's own header goes back: its version and date, a fresh checksum.
  const std::vector<std::uint8_t> saved = ReadAll(path);
  // The first 135 header bytes, including version 2 and the date, match the original.
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 135, original.begin()));
  Vars again;
  TestFile check(path, again, 1);
  ASSERT_TRUE(check.ReadStdFile());
  EXPECT_EQ(again.a, 99);
  EXPECT_EQ(check.FiVersion, 2);

  recorder.Clear();
  // A version question is asked only when saving over a file this object has read.
  ASSERT_TRUE(reader.SaveStdFile(true));  // a new file never asks
  Vars fresh;
  TestFile neverRead(path, fresh, 1);
  ASSERT_TRUE(neverRead.SaveStdFile(false));  // nor does a save before any read
  EXPECT_TRUE(recorder.Entries().empty());
}

TEST(StdFile, SavingAShorterContentOverALongerFileKeepsTheOldTail) {
  TempDir dir;
  const std::string path = dir.Path("tail.std");
  Vars out = Sample();
  // A 500-character w makes the first file far longer than the second save.
  out.w = std::u16string(500, u'x');
  TestFile writer(path, out);
  ASSERT_TRUE(writer.SaveStdFile(true));
  const std::vector<std::uint8_t> longer = ReadAll(path);

  out.w = u"y";
  ASSERT_TRUE(writer.SaveStdFile(false));
  const std::vector<std::uint8_t> after = ReadAll(path);
  ASSERT_EQ(after.size(), longer.size());
  // Prefix + 4 for a + (3 + 11) for "texto curto" + (4 + 2) for u"y" + 2 for the end marker.
  const std::size_t newEnd = kHdPrefixSize + 4 + (3 + 11) + (4 + 2) + 2;
  EXPECT_EQ(after[newEnd - 2], 0xFF);
  EXPECT_EQ(after[newEnd - 1], 0x0F);
  EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(newEnd), after.end(),
                         longer.begin() + static_cast<std::ptrdiff_t>(newEnd)));

  Vars in;
  in.w = u"untouched";
  TestFile reader(path, in);
  ASSERT_TRUE(reader.ReadStdFile());
  // The read stops at the new end marker, so the old tail is never parsed.
  EXPECT_EQ(in.w, u"y");
  EXPECT_EQ(in.a, -1234);
}

TEST(StdFile, AReadOnlyFileIsReadButNotSavedOver) {
  TempDir dir;
  const std::string path = dir.Path("ro.std");
  Vars out = Sample();
  TestFile writer(path, out);
  ASSERT_TRUE(writer.SaveStdFile(true));
  const std::vector<std::uint8_t> original = ReadAll(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);

  MessageRecorder recorder;
  Vars in;
  TestFile reader(path, in);
  // With kAutoFileMode, a read-only file is opened for reading only.
  EXPECT_EQ(reader.LocFileMode, kFileOpenRead);
  ASSERT_TRUE(reader.ReadStdFile());
  EXPECT_EQ(in.a, -1234);
  in.a = 1;
  EXPECT_FALSE(reader.SaveStdFile(false));
  EXPECT_EQ(reader.StdFileStatus, -1);
  // Saving over the read-only file reports end of file and sets the status to -1.
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{kEof});
  recorder.Clear();
  EXPECT_FALSE(reader.SaveStdFile(true));  // nor replaced by a new one
  EXPECT_TRUE(recorder.Entries().empty());
  EXPECT_EQ(ReadAll(path), original);
}

TEST(StdFile, ItemsSizeOfNoItemsIs138) {
  Vars v;
  TestFile f("never-opened.std", v);
  f.RegisterVars = false;
  // The 138 bytes cover the header prefix and the end marker.
  EXPECT_EQ(f.ItemsSize(), 138);
  f.RegisterVars = true;
  // These are upper bounds (2 + 32 for up to 31 characters, 2 + 202 for 100 wide characters),
  // larger than the bytes actually stored.
  EXPECT_EQ(f.ItemsSize(), 138 + 4 + (2 + 32) + (2 + 202));
}

TEST(StdFile, AFailureHalfwayLeavesTheOldFileAsItWas) {
  TempDir dir;
  const std::string path = dir.Path("old.std");
  Vars out = Sample();
  TestFile writer(path, out);
  ASSERT_TRUE(writer.SaveStdFile(true));
  const std::vector<std::uint8_t> original = ReadAll(path);

  std::vector<std::uint8_t> data;
  writer.Extra = ElevenLevels(data);
  out.a = 5;
  // Both a new-file save and a save over the file throw without touching the old bytes.
  EXPECT_THROW(writer.SaveStdFile(true), EWStdFile);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_THROW(writer.SaveStdFile(false), EWStdFile);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_THROW(writer.SaveStdFileAs(dir.Path("other.std")), EWStdFile);
  // A failed save-as creates no other file in the directory.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"old.std"});  // no stand-in left behind
  EXPECT_EQ(writer.FHandle, kInvalidFile);
}

TEST(StdFile, ANewFileReplacesTheOldOneKeepingItsPermissionsAndLinks) {
  TempDir dir;
  const std::string real = dir.Path("real.std");
  const std::string link = dir.Path("link.std");
  Vars out = Sample();
  TestFile first(real, out);
  ASSERT_TRUE(first.SaveStdFile(true));
  namespace fs = std::filesystem;
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);

  out.a = 4321;
  TestFile viaLink(link, out);
  // Saving a new file through the link keeps the link in place and writes the target, which keeps
  // its permissions.
  ASSERT_TRUE(viaLink.SaveStdFile(true));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Vars in;
  TestFile reader(real, in);
  ASSERT_TRUE(reader.ReadStdFile());
  EXPECT_EQ(in.a, 4321);
  std::vector<std::string> names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.std", "real.std"}));
}

TEST(StdFile, SaveAsSwitchesTheName) {
  TempDir dir;
  Vars out = Sample();
  TestFile f(dir.Path("a.std"), out);
  ASSERT_TRUE(f.SaveStdFileAs(dir.Path("b.std")));
  EXPECT_EQ(f.sName, dir.Path("b.std"));
  // Save-as writes only the new name; the old name never existed on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("a.std")));
  Vars in;
  TestFile reader(dir.Path("b.std"), in);
  ASSERT_TRUE(reader.ReadStdFile());
  EXPECT_EQ(in.s, "texto curto");
}

TEST(StdFile, ADamagedStreamReportsItsStatus) {
  TempDir dir;
  const std::string path = dir.Path("damaged.std");
  Vars out = Sample();
  TestFile writer(path, out);
  ASSERT_TRUE(writer.SaveStdFile(true));
  std::vector<std::uint8_t> file = ReadAll(path);
  // Cut after the code and length byte of s, so a is read in full before the failure.
  file.resize(kHdPrefixSize + 4 + 3);  // cut inside the short string
  WriteAll(path, file);
  MessageRecorder recorder;
  Vars in;
  TestFile reader(path, in);
  EXPECT_FALSE(reader.ReadStdFile());
  EXPECT_EQ(reader.StdFileStatus, -1);
  EXPECT_EQ(in.a, -1234);
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{kEof});
}

}  // namespace
}  // namespace qmx
