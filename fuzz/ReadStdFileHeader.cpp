// Fuzzes the standard file's header prefix read from arbitrary bytes, and the
// save over a file just read that the header's version number guards. The
// input's first byte chooses the answer to the version question; the rest is
// the file. A small standard file with one item of each kind of length reads it.
//
// Invariants checked besides the sanitizers:
// - a file shorter than the prefix fails with "Fim de arquivo não esperado." and
//   leaves the object as it was; any other file gives the numbers of its prefix,
//   and the prefix decoded and encoded again is the file's 136 bytes;
// - the checksum test agrees with the sum of the first 135 bytes;
// - a save over the file asks exactly when the file's version is newer than the
//   program's (and its class word is not the 0xFFFF that stands for no header); a No leaves the
//   file as it was, a save writes the header read with a fresh checksum, and the file then reads
//   back alike.
//
// QMX_FUZZ_WRITE_SEEDS=<dir> writes the seed corpus into <dir> and exits.

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/ShortString.h"
#include "stdfile/BasFile.h"
#include "stdfile/HdPrefix.h"
#include "stdfile/StdFile.h"

namespace {

using namespace qmx;

constexpr std::uint16_t kAppVersion = 0x0102;

class Sample final : public TStdFile {
 public:
  explicit Sample(std::string AName) : TStdFile(kAutoFileMode, std::move(AName), 0, 0) {
    InitPrefix();
    InitItems(false);
  }
  std::int32_t Value = 0;
  ShortString<20> Text;

 protected:
  void InitItems(bool fInitExt) override {
    if (fInitExt) return;
    Value = 7;
    Text.Assign("sample");
  }
  void InitPrefix() override { SetHdPrefix("Sample file", 0x3300, 1, kAppVersion, 0, "note"); }
  void RegisterItems() override {
    oBasFile->InsVar(0x3001, 0, &Value);
    oBasFile->InsVar(0x8002, 21, &Text);
  }
};

// A counter of the reports and questions shown, and the answer to give.
class Recorder final : public IMessageReporter {
 public:
  MsgAnswer Report(MsgKind, MsgButtons AButtons, std::string_view AText) override {
    if (AButtons == MsgButtons::YesNo) {
      ++Questions;
      return Answer;
    }
    ++Errors;
    LastError = std::string(AText);
    return MsgAnswer::Ok;
  }
  MsgAnswer Answer = MsgAnswer::No;
  int Questions = 0;
  int Errors = 0;
  std::string LastError;
};

Recorder& TheRecorder() {
  static Recorder r;
  return r;
}

std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

void WriteSeeds() {
  const std::string path = fuzz::ScratchPath("seed.std");
  {
    Sample s(path);
    s.Value = 123456;
    (void)s.SaveStdFile(true);
  }
  std::vector<std::uint8_t> file = fuzz::ReadWholeFile(path);
  std::vector<std::uint8_t> seed = {0};
  seed.insert(seed.end(), file.begin(), file.end());
  fuzz::WriteSeed("seed-sample", seed);
  // A newer version, the question answered Yes.
  file[hdprefix::kVersion] = 0x03;
  seed = {1};
  seed.insert(seed.end(), file.begin(), file.end());
  fuzz::WriteSeed("seed-newer-version", seed);
  // The prefix alone, cut short.
  seed = {0};
  seed.insert(seed.end(), file.begin(), file.begin() + 100);
  fuzz::WriteSeed("seed-short", seed);
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetMessageReporter(&TheRecorder());
  fuzz::WriteSeedsIfAsked(WriteSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const std::string path = fuzz::ScratchPath("in.std");
  const fuzz::RemoveAtEnd cleanup{path};
  fuzz::InputReader in({AData, ASize});
  Recorder& r = TheRecorder();
  r.Questions = r.Errors = 0;
  r.LastError.clear();
  r.Answer = (in.U8() & 1) != 0 ? MsgAnswer::Yes : MsgAnswer::No;
  const auto bytes = in.Rest();
  const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  fuzz::WriteWholeFile(path, file);

  Sample s(path);
  const HdPrefixBytes initial = EncodeHdPrefix(s.hdPrefix);
  bool ok = false;
  try {
    ok = s.ReadStdFile();
  } catch (const EWStdFile&) {
    return 0;  // a level count outside 1..10: the object is left as the stream had it
  }
  if (file.size() < kHdPrefixSize) {
    QMX_FUZZ_CHECK(!ok);
    QMX_FUZZ_CHECK(r.Errors == 1 && r.LastError == "Fim de arquivo não esperado.");
    QMX_FUZZ_CHECK(s.FiClasse == TStdFile::kNoFileClasse);
    QMX_FUZZ_CHECK(EncodeHdPrefix(s.hdPrefix) == initial);
    return 0;
  }
  QMX_FUZZ_CHECK(s.FiClasse == U16At(file, hdprefix::kClasse));
  QMX_FUZZ_CHECK(s.FiType == U16At(file, hdprefix::kFType));
  QMX_FUZZ_CHECK(s.FiVersion == U16At(file, hdprefix::kVersion));
  const HdPrefixBytes read = EncodeHdPrefix(s.hdPrefix);
  QMX_FUZZ_CHECK(std::equal(read.begin(), read.end(), file.begin()));
  const unsigned sum = std::accumulate(file.begin(), file.begin() + hdprefix::kCheckSum, 0u);
  TBasFile layer(kInvalidFile, 0);
  QMX_FUZZ_CHECK(layer.CheckSumOk(s.hdPrefix) == ((sum & 0xFF) == file[hdprefix::kCheckSum]));

  // Save over the file just read.
  // A file whose class word is 0xFFFF reads as no header at all: it is saved
  // over without the question.
  const bool newer = s.FiClasse != TStdFile::kNoFileClasse && s.FiVersion > kAppVersion;
  const int questionsBefore = r.Questions;
  const bool saved = s.SaveStdFile(false);
  QMX_FUZZ_CHECK(r.Questions - questionsBefore == (newer ? 1 : 0));
  const std::vector<std::uint8_t> after = fuzz::ReadWholeFile(path);
  if (newer && r.Answer == MsgAnswer::No) {
    QMX_FUZZ_CHECK(!saved);
    QMX_FUZZ_CHECK(after == file);
    return 0;
  }
  QMX_FUZZ_CHECK(saved);
  QMX_FUZZ_CHECK(after.size() >= kHdPrefixSize);
  std::vector<std::uint8_t> expected(file.begin(), file.begin() + kHdPrefixSize);
  expected[hdprefix::kCheckSum] = static_cast<std::uint8_t>(sum);
  QMX_FUZZ_CHECK(std::equal(expected.begin(), expected.end(), after.begin()));
  Sample again(path);
  QMX_FUZZ_CHECK(again.ReadStdFile());
  QMX_FUZZ_CHECK(again.Value == s.Value && again.Text == s.Text.view());
  return 0;
}
