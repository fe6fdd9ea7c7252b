#pragma once
// TDriverSetupFile: a standard file whose content is one driver setup record
// (TpSetupDriver). It names its type in the header prefix and registers every
// field of the record as an item; reading replaces the registered fields with the
// stored values (fields the file lacks keep theirs), saving writes them all.
//
// The two one-byte switches are stored as 2-byte items, each together with the
// byte after it; items are written in registration order and read back in file
// order, so nHost, stored after them, restores the byte that ShowPanel's item
// also carried.

#include <cstdint>
#include <string>
#include <string_view>

#include "params/SetupDriver.h"
#include "stdfile/StdFile.h"

namespace qmx {

class TDriverSetupFile final : public TStdFile {
 public:
  static constexpr std::string_view kDescript = "QMX4800 - Setup file";
  static constexpr std::uint16_t kClasse = 0x2100;
  static constexpr std::uint16_t kFType = 0x0100;
  static constexpr std::uint16_t kVersion = 0x0100;

  // fInitExt false starts Header with the default setup; true leaves it as
  // constructed (zeros).
  TDriverSetupFile(std::uint16_t AFileMode, std::string FileName, std::int16_t ErrorNumber,
                   bool fInitExt, int AWrCacheSize);

  TpSetupDriver Header{};

 protected:
  void InitItems(bool fInitExt) override;
  void InitPrefix() override;
  void RegisterItems() override;
};

}  // namespace qmx
