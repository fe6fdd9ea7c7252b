// Fuzzes the driver setup file read from arbitrary bytes: a file holding the
// input is read into a TDriverSetupFile (header prefix and item stream), then
// saved as a new file and read again into a fresh one. The layer's exception is
// a valid outcome of a damaged stream; anything else that escapes, a crash, a
// hang or a sanitizer report is a finding.
//
// Invariants checked besides the sanitizers: every text of the record holds at
// most its 20 characters; what a read gave comes back unchanged from the file
// it is saved to (record and header, the checksum recomputed; texts up to their
// length), and the saved file carries a valid checksum.
//
// QMX_FUZZ_WRITE_SEEDS=<dir> writes the seed corpus into <dir> and exits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "params/DriverSetupFile.h"
#include "params/SetupDriver.h"
#include "stdfile/HdPrefix.h"

namespace {

using namespace qmx;

void CheckTexts(const TpSetupDriver& s) {
  for (const TpHostDataRec& h : s.HostData) {
    for (const TpTextStr* t : {&h.sHostIP, &h.sPcIP, &h.sDevModel, &h.sDevSN, &h.sDevTag}) {
      QMX_FUZZ_CHECK(t->Len <= TpTextStr::Capacity);
    }
  }
}

// The record with the bytes behind each text's length cleared: they are no part
// of the text (a shorter text stored later leaves a longer one's tail there).
TpSetupDriver Content(const TpSetupDriver& s) {
  TpSetupDriver c = s;
  for (TpHostDataRec& h : c.HostData) {
    for (TpTextStr* t : {&h.sHostIP, &h.sPcIP, &h.sDevModel, &h.sDevSN, &h.sDevTag}) {
      t->Assign(std::string(t->view()));
    }
  }
  return c;
}

bool SameHeader(const TpHdPrefix& a, const TpHdPrefix& b) {
  TpHdPrefix x = a;
  TpHdPrefix y = b;
  x.CheckSum = y.CheckSum = 0;
  return EncodeHdPrefix(x) == EncodeHdPrefix(y);
}

// Reads APath into a new setup file; false when the read threw.
bool Read(TDriverSetupFile& AFile) {
  try {
    (void)AFile.ReadStdFile();
    return true;
  } catch (const EWStdFile&) {
    return false;  // a level count outside 1..10
  }
}

void WriteSeeds() {
  const std::string path = fuzz::ScratchPath("seed.qmxsetup");
  {
    TDriverSetupFile f(TStdFile::kAutoFileMode, path, 0, false, 0);
    (void)f.SaveStdFile(true);
  }
  fuzz::WriteSeed("seed-defaults", fuzz::ReadWholeFile(path));
  {
    TDriverSetupFile f(TStdFile::kAutoFileMode, path, 0, false, 0);
    f.Header.nHost = 2;
    f.Header.HostData[1].sHostIP.Assign("127.0.0.5");
    f.Header.HostData[1].sDevModel.Assign("QMX4800");
    f.Header.HostData[1].sDevSN.Assign("291");
    f.Header.HostData[1].sDevTag.Assign("a tag of twenty chars");
    f.Header.HostData[1].nSampFreq = 3;
    f.Header.fSlave = 1;
    (void)f.SaveStdFile(true);
  }
  fuzz::WriteSeed("seed-two-hosts", fuzz::ReadWholeFile(path));
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  fuzz::WriteSeedsIfAsked(WriteSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const std::string in = fuzz::ScratchPath("in.qmxsetup");
  static const std::string out = fuzz::ScratchPath("out.qmxsetup");
  const fuzz::RemoveAtEnd cleanup{in, out};
  fuzz::WriteWholeFile(in, {AData, ASize});

  TDriverSetupFile first(TStdFile::kAutoFileMode, in, 0, false, 0);
  Read(first);
  CheckTexts(first.Header);
  if (first.FiClasse == TStdFile::kNoFileClasse) return 0;  // no header: nothing to keep

  std::remove(out.c_str());
  QMX_FUZZ_CHECK(first.SaveStdFileAs(out));
  const std::vector<std::uint8_t> saved = fuzz::ReadWholeFile(out);
  QMX_FUZZ_CHECK(saved.size() > kHdPrefixSize);
  QMX_FUZZ_CHECK(HdPrefixCheckSum(DecodeHdPrefix(std::span<const std::uint8_t, kHdPrefixSize>(
                     saved.data(), kHdPrefixSize))) == saved[hdprefix::kCheckSum]);

  TDriverSetupFile second(TStdFile::kAutoFileMode, out, 0, false, 0);
  QMX_FUZZ_CHECK(Read(second));
  QMX_FUZZ_CHECK(second.StdFileStatus == 0);
  const TpSetupDriver a = Content(first.Header);
  const TpSetupDriver b = Content(second.Header);
  QMX_FUZZ_CHECK(std::memcmp(&a, &b, sizeof(TpSetupDriver)) == 0);
  QMX_FUZZ_CHECK(SameHeader(first.hdPrefix, second.hdPrefix));
  return 0;
}
