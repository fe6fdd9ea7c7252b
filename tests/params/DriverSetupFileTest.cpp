/*
 * Checks that a TDriverSetupFile writes its TpSetupDriver header in the expected item layout and
 * reads it back. Each test works in its own temporary directory and saves through SaveStdFile. It
 * then inspects the raw bytes with little-endian helpers, or reads them into a second object with
 * ReadStdFile. The constructor's fourth argument decides whether Header starts as InitSetupDriver
 * defaults (false) or zeroed (true). The read tests rely on this to tell values loaded from the
 * file apart from values kept.
 */
#include "params/DriverSetupFile.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace qmx {
namespace {

// A directory of its own under the test temporary directory, removed afterwards.
class SetupDir {
 public:
  SetupDir() {
    // The counter separates directories made within one process, and the random part separates
    // test processes running side by side.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    Dir = std::filesystem::path(::testing::TempDir()) /
          ("qmx_setupfile_" + std::to_string(rd()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(Dir);
  }
  ~SetupDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  SetupDir(const SetupDir&) = delete;
  SetupDir& operator=(const SetupDir&) = delete;
  std::string Path(const char* AName) const { return (Dir / AName).string(); }

 private:
  std::filesystem::path Dir;
};

std::vector<std::uint8_t> ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned U16At(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<unsigned>(b[off] | (b[off + 1] << 8));
}

float F32At(const std::vector<std::uint8_t>& b, std::size_t off) {
  const std::uint32_t u =
      static_cast<std::uint32_t>(b[off] | (b[off + 1] << 8) | (b[off + 2] << 16)) |
      (static_cast<std::uint32_t>(b[off + 3]) << 24);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

std::size_t FindCode(const std::vector<std::uint8_t>& AFile, unsigned ACode) {
  // Every byte offset after the prefix is tried, aligned or not, and the first match wins;
  // AFile.size() means not found, which then makes the callers' bound assertions fail.
  for (std::size_t i = kHdPrefixSize; i + 1 < AFile.size(); ++i) {
    if (U16At(AFile, i) == ACode) return i;
  }
  return AFile.size();
}

TpSetupDriver Defaults() {
  TpSetupDriver s{};
  InitSetupDriver(s);
  return s;
}

TEST(DriverSetupFile, ASavedDefaultSetupNamesItsTypeInTheHeader) {
  SetupDir dir;
  const std::string path = dir.Path("setup.qmx");
  TDriverSetupFile f(TStdFile::kAutoFileMode, path, 0, false, 0);
  EXPECT_EQ(f.Header.nHost, 1);
  ASSERT_TRUE(f.SaveStdFile(true));
  const std::vector<std::uint8_t> file = ReadAll(path);
  ASSERT_GT(file.size(), kHdPrefixSize);
  // The text signature fills the first 20 bytes and is followed by 0x1A; classe, type and version
  // sit at 80, 82 and 84.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 20), "QMX4800 - Setup file");
  EXPECT_EQ(file[20], 0x1A);
  EXPECT_EQ(U16At(file, 80), 0x2100u);
  EXPECT_EQ(U16At(file, 82), 0x0100u);
  EXPECT_EQ(U16At(file, 84), 0x0100u);
  EXPECT_EQ(U16At(file, 88), 0u);  // HdSize
  EXPECT_EQ(file[104], 0);         // empty note
  EXPECT_EQ(U16At(file, file.size() - 2), 0x0FFFu);
}

TEST(DriverSetupFile, TheVariablesComeFirstInRegistrationOrder) {
  SetupDir dir;
  const std::string path = dir.Path("order.qmx");
  TDriverSetupFile f(TStdFile::kAutoFileMode, path, 0, false, 0);
  // Each variable gets a distinct value so that a swapped order shows; nHost 0x0102 appears as 2,
  // 1, which confirms little-endian storage.
  f.Header.iAiRange = 3;
  f.Header.iFResol = 4;
  f.Header.iTResol = 5;
  f.Header.fSlave = 1;
  f.Header.ShowPanel = 0;
  f.Header.nHost = 0x0102;
  ASSERT_TRUE(f.SaveStdFile(true));
  const std::vector<std::uint8_t> file = ReadAll(path);
  const std::vector<std::uint8_t> expected = {
      0x01, 0x20, 3, 0, 0x03, 0x20, 4, 0, 0x04, 0x20, 5, 0,    0x05, 0x20, 1, 0,
      0x06, 0x20, 0, 2, 0x64, 0x20, 2, 1, 0x66, 0x88, 1, 0x65, 0x04, 4,    0};
  ASSERT_GE(file.size(), kHdPrefixSize + expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(
                file.begin() + kHdPrefixSize,
                file.begin() + kHdPrefixSize + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
}

TEST(DriverSetupFile, TheTabFSItemCarriesEightyValuesHostZeroFirst) {
  SetupDir dir;
  const std::string path = dir.Path("tabfs.qmx");
  TDriverSetupFile f(TStdFile::kAutoFileMode, path, 0, false, 0);
  for (std::size_t h = 0; h < kMaxHosts; ++h) {
    for (std::size_t i = 0; i < kTabSampFreqLen; ++i) {
      f.Header.HostData[h].TabFS.Set(i, static_cast<float>(1000 * h + i));
    }
  }
  ASSERT_TRUE(f.SaveStdFile(true));
  const std::vector<std::uint8_t> file = ReadAll(path);
  // After the item's code come a level count and two code/count pairs (4 hosts, then 20 rates),
  // with the values starting at at+11.
  const std::size_t at = FindCode(file, 0x387A);
  ASSERT_LT(at + 11 + 80 * 4, file.size());
  EXPECT_EQ(file[at + 2], 2);  // two levels
  EXPECT_EQ(U16At(file, at + 3), 0x0465u);
  EXPECT_EQ(U16At(file, at + 5), 4u);
  EXPECT_EQ(U16At(file, at + 7), 0x0479u);
  EXPECT_EQ(U16At(file, at + 9), 20u);
  for (std::size_t k = 0; k < 80; ++k) {
    // Values run host-major: k = 21 is host 1, index 1, so 1001.0f.
    EXPECT_EQ(F32At(file, at + 11 + 4 * k), static_cast<float>(1000 * (k / 20) + k % 20)) << k;
  }
  EXPECT_EQ(U16At(file, at + 11 + 320), 0x2898u);  // the CtrData field follows
}

TEST(DriverSetupFile, SwitchesAndHostCountSurviveASaveAndARead) {
  SetupDir dir;
  const std::string path = dir.Path("switches.qmx");
  {
    TDriverSetupFile out(TStdFile::kAutoFileMode, path, 0, false, 0);
    out.Header.fSlave = 1;
    out.Header.ShowPanel = 0;
    // 258 = 0x0102 uses both bytes, so a one-byte store would show here.
    out.Header.nHost = 258;
    ASSERT_TRUE(out.SaveStdFile(true));
  }
  TDriverSetupFile in(TStdFile::kAutoFileMode, path, 0, false, 0);
  ASSERT_TRUE(in.ReadStdFile());
  EXPECT_EQ(in.Header.fSlave, 1);
  EXPECT_EQ(in.Header.ShowPanel, 0);
  EXPECT_EQ(in.Header.nHost, 258);
  EXPECT_EQ(in.FiClasse, 0x2100);
  EXPECT_EQ(in.FiType, 0x0100);
  EXPECT_EQ(in.FiVersion, 0x0100);
}

TEST(DriverSetupFile, EveryFieldOfEveryHostSurvives) {
  SetupDir dir;
  const std::string path = dir.Path("full.qmx");
  TDriverSetupFile out(TStdFile::kAutoFileMode, path, 0, false, 2048);
  TpSetupDriver& s = out.Header;
  s.iAiRange = -1;
  s.iFResol = 7;
  s.iTResol = 300;
  s.fSlave = 1;
  s.ShowPanel = 1;
  s.nHost = 4;
  for (std::size_t h = 0; h < kMaxHosts; ++h) {
    const std::string n = std::to_string(h);
    TpHostDataRec& r = s.HostData[h];
    r.sHostIP.Assign("127.0.0." + n);
    r.sPcIP.Assign("127.0.1." + n);
    r.sDevModel.Assign("M" + n);
    r.sDevSN.Assign("SN-01234567890123456" + n);  // 20 characters kept
    r.sDevTag.Assign("");
    r.nBitsDi = static_cast<std::int16_t>(8 - h);
    r.nBitsDo = static_cast<std::int16_t>(h);
    r.nSampFreq = static_cast<std::int16_t>(20 - h);
    for (std::size_t i = 0; i < kTabSampFreqLen; ++i)
      r.TabFS.Set(i, 0.25f * static_cast<float>(h * 100 + i));
    r.CtrData[0].CtrMode = static_cast<std::int16_t>(-static_cast<int>(h));
    r.CtrData[1].CtrMode = static_cast<std::int16_t>(h + 10);
  }
  ASSERT_TRUE(out.SaveStdFile(true));
  // The file written must not exceed the size ItemsSize reports.
  EXPECT_LE(ReadAll(path).size(), static_cast<std::size_t>(out.ItemsSize()));

  TDriverSetupFile in(TStdFile::kAutoFileMode, path, 0, false, 0);
  ASSERT_TRUE(in.ReadStdFile());
  const TpSetupDriver& t = in.Header;
  EXPECT_EQ(t.iAiRange, -1);
  EXPECT_EQ(t.iFResol, 7);
  EXPECT_EQ(t.iTResol, 300);
  EXPECT_EQ(t.fSlave, 1);
  EXPECT_EQ(t.ShowPanel, 1);
  EXPECT_EQ(t.nHost, 4);
  for (std::size_t h = 0; h < kMaxHosts; ++h) {
    SCOPED_TRACE(h);
    const TpHostDataRec& a = t.HostData[h];
    const TpHostDataRec& b = s.HostData[h];
    EXPECT_EQ(a.sHostIP, b.sHostIP);
    EXPECT_EQ(a.sPcIP, b.sPcIP);
    EXPECT_EQ(a.sDevModel, b.sDevModel);
    EXPECT_EQ(a.sDevSN, b.sDevSN);
    // The serial number given has 21 characters; both records hold only the first 20, so the
    // equality check and the size check agree.
    EXPECT_EQ(a.sDevSN.size(), 20u);
    EXPECT_EQ(a.sDevTag, "");
    EXPECT_EQ(a.nBitsDi, b.nBitsDi);
    EXPECT_EQ(a.nBitsDo, b.nBitsDo);
    EXPECT_EQ(a.nSampFreq, b.nSampFreq);
    EXPECT_EQ(a.TabFS.Load(), b.TabFS.Load());
    EXPECT_EQ(a.CtrData[0].CtrMode, b.CtrData[0].CtrMode);
    EXPECT_EQ(a.CtrData[1].CtrMode, b.CtrData[1].CtrMode);
  }
}

TEST(DriverSetupFile, ReadingKeepsTheCurrentValuesOfFieldsTheFileLacks) {
  SetupDir dir;
  const std::string path = dir.Path("lacks.qmx");
  {
    TDriverSetupFile out(TStdFile::kAutoFileMode, path, 0, false, 0);
    out.Header.nHost = 3;
    ASSERT_TRUE(out.SaveStdFile(true));
  }
  // Cut the file right after the six variables: no host data at all.
  std::vector<std::uint8_t> file = ReadAll(path);
  // 24 bytes are the six variables' share after the prefix, as the ordering test shows.
  file.resize(kHdPrefixSize + 24);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  TDriverSetupFile in(TStdFile::kAutoFileMode, path, 0, true, 0);  // Header left as built: zeros
  // The cut file carries no host data, so this value must survive the read.
  in.Header.HostData[2].nBitsDi = 6;
  ASSERT_TRUE(in.ReadStdFile());
  EXPECT_EQ(in.Header.nHost, 3);
  EXPECT_EQ(in.Header.HostData[2].nBitsDi, 6);
  // Zeros rather than defaults, because Header was built without InitSetupDriver.
  EXPECT_EQ(in.Header.HostData[0].sHostIP, "");
}

TEST(DriverSetupFile, DefaultsOnlyWhenAskedFor) {
  TDriverSetupFile fresh(TStdFile::kAutoFileMode, "unused.qmx", 0, false, 0);
  const TpSetupDriver d = Defaults();
  // memcmp compares the whole object byte for byte, padding included.
  EXPECT_EQ(std::memcmp(&fresh.Header, &d, sizeof d), 0);
  TDriverSetupFile bare(TStdFile::kAutoFileMode, "unused.qmx", 0, true, 0);
  EXPECT_EQ(bare.Header.nHost, 0);
  // The prefix class is set even when Header is left zeroed.
  EXPECT_EQ(bare.hdPrefix.Classe, 0x2100);
}

}  // namespace
}  // namespace qmx
