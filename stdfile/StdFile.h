#pragma once
// TStdFile: the base class of a data file that stores a set of program variables:
// the 136-byte header prefix (HdPrefix.h) followed by the item stream of TBasFile.
// A subclass supplies the header values (InitPrefix), the variables' initial
// values (InitItems) and their registration (RegisterItems); this class opens,
// creates and closes the file, reads it into the variables and saves them.
//
// A concrete subclass's constructor ends with InitPrefix() and InitItems(fInitExt):
// a base constructor cannot reach the subclass's overrides.
//
// Saving never leaves a half-written file behind a failure: the content is written
// to a stand-in first and only a complete one reaches the file. A new file replaces
// the old one atomically (same permissions, same owner where allowed); saving over
// a file copies the complete content over its start, so that the file keeps its
// identity and, as readers rely on the end marker, the old bytes behind the new
// end. Where no stand-in can be made the content is written straight to the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"
#include "stdfile/BasFile.h"
#include "stdfile/HdPrefix.h"

namespace qmx {

class TStdFile {
 public:
  // Picks read and write, or read only for an existing file with the read-only
  // attribute.
  static constexpr std::uint16_t kAutoFileMode = 0xFFFF;
  // FiClasse before any header has been read.
  static constexpr std::uint16_t kNoFileClasse = 0xFFFF;

  // AFileMode: kAutoFileMode, or a mode of FileOpen (platform/File.h).
  TStdFile(std::uint16_t AFileMode, std::string FileName, std::int16_t ErrorNumber,
           int AWrCacheSize);
  virtual ~TStdFile() = default;
  TStdFile(const TStdFile&) = delete;
  TStdFile& operator=(const TStdFile&) = delete;

  bool IsFileExist() const;
  // Reads the file sName into the registered variables. A missing file gives false
  // without a message; the header is neither checked nor compared.
  bool ReadStdFile();
  // fCreate: a new file (an existing one is replaced); otherwise the existing file
  // is written over from its start, after asking when it has a newer format
  // version than the program's.
  bool SaveStdFile(bool fCreate);
  bool SaveStdFileAs(std::string FileName);
  // ADescript is cut to 79 characters, ANote to 30; the date is now, local time.
  void SetHdPrefix(std::string_view ADescript, std::uint16_t AClasse, std::uint16_t AFType,
                   std::uint16_t AVersion, std::uint16_t AHdSize, std::string_view ANote);
  // The counting pass over the registered items; no file is touched.
  int ItemsSize();

  std::int16_t ErrorOfs;
  int WrCacheSize;
  FileHandle FHandle = kInvalidFile;  // the open file while an operation runs
  std::uint16_t LocFileMode;
  TpHdPrefix hdPrefix;
  std::string sName;
  std::int16_t StdFileStatus = 0;
  std::uint16_t AppClasse = 0;
  std::uint16_t AppFType = 0;
  std::uint16_t AppVersion = 0;
  std::uint16_t FiClasse = kNoFileClasse;
  std::uint16_t FiType = 0;
  std::uint16_t FiVersion = 0;

 protected:
  virtual void InitItems(bool fInitExt);
  virtual void InitPrefix();
  // Registers every item on oBasFile, making exactly the same calls every time: it
  // runs twice per operation.
  virtual void RegisterItems();

  TBasFile* oBasFile = nullptr;  // the layer of the running operation

 private:
  void BuildItemTable();
  FileHandle OpenStdFile();
  bool SaveAsNew();
  bool SaveOver();
  bool WriteContent(FileHandle AHandle);
  bool CopyOver(FileHandle AFrom, FileHandle ATo);
  void SystemFailure();
};

}  // namespace qmx
