/*
 * Implements reading, saving and counting for TStdFile. Each operation opens or creates a file
 * held by UniqueFile and names it in FHandle through HandleScope. It then builds a TBasFile layer
 * over that file, which LayerScope makes the target of oBasFile, registers the items twice and
 * lets the layer move them; the layer's Status ends in StdFileStatus. Saving first writes to a
 * temporary: SaveAsNew renames a temporary made beside the target over it, while SaveOver writes
 * to a scratch file and copies it over the start of the open file.
 */
#include "stdfile/StdFile.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/MessageBox.h"
#include "stdfile/LayerScope.h"

namespace qmx {
namespace {

// SaveOver asks this before writing over a file whose header version is above AppVersion; any
// answer other than Yes cancels the save.
constexpr const char* kNewerVersionQuestion =
    "A versão do formato do arquivo é mais recente\rque a suportada pelo programa.\r\r"
    "Se você continuar com a operação, alguns dados\rpoderão ser perdidos. Continua?";

// Local wall-clock time for the header date. Seconds are clamped to 59 because tm_sec can reach 60
// in a leap second.
TpDateTime LocalNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t{};
  // localtime_r fills the caller's tm instead of a shared static one; tm_year counts from 1900 and
  // tm_mon from 0, hence the offsets below.
  localtime_r(&now, &t);
  return TpDateTime{static_cast<std::uint16_t>(t.tm_year + 1900),
                    static_cast<std::uint16_t>(t.tm_mon + 1),
                    static_cast<std::uint16_t>(t.tm_mday),
                    static_cast<std::uint16_t>(t.tm_hour),
                    static_cast<std::uint16_t>(t.tm_min),
                    static_cast<std::uint16_t>(std::min(t.tm_sec, 59))};
}

// FHandle names the operation's open file while the operation runs.
class HandleScope {
 public:
  // The slot is reset to kInvalidFile on every exit, exceptions included; whatever it held before
  // is not restored.
  HandleScope(FileHandle& ASlot, FileHandle AHandle) : Slot(ASlot) { Slot = AHandle; }
  ~HandleScope() { Slot = kInvalidFile; }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

 private:
  FileHandle& Slot;
};

// Removes a stand-in file unless it has become the real one.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string AName) : Name(std::move(AName)) {}
  // Deletes on every exit path unless Keep has emptied the name; an empty name means there is
  // nothing to delete.
  ~TempFileGuard() {
    if (!Name.empty()) FileDelete(Name);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Keep() { Name.clear(); }

 private:
  std::string Name;
};

}  // namespace

// With kAutoFileMode, a missing file gets read-write mode so that it can be written; only an
// existing file with the read-only attribute drops to read only.
TStdFile::TStdFile(std::uint16_t AFileMode, std::string FileName, std::int16_t ErrorNumber,
                   int AWrCacheSize)
    : ErrorOfs(ErrorNumber), WrCacheSize(AWrCacheSize), sName(std::move(FileName)) {
  if (AFileMode == kAutoFileMode) {
    LocFileMode = FileExists(sName) && FileIsReadOnly(sName) ? kFileOpenRead : kFileOpenReadWrite;
  } else {
    LocFileMode = AFileMode;
  }
}

// Empty defaults, so a subclass overrides only what it uses.
void TStdFile::InitItems(bool /*fInitExt*/) {}
void TStdFile::InitPrefix() {}
void TStdFile::RegisterItems() {}

bool TStdFile::IsFileExist() const {
  return FileExists(sName);
}

// FreeTab and a first RegisterItems pass come before GetTab, which receives nTabVar; the second
// pass runs against that table.
void TStdFile::BuildItemTable() {
  oBasFile->FreeTab();
  RegisterItems();
  oBasFile->GetTab(oBasFile->nTabVar);
  RegisterItems();
}

// Opens with LocFileMode. On failure it shows the system error text once and returns kInvalidFile,
// which callers test through UniqueFile.
FileHandle TStdFile::OpenStdFile() {
  const FileHandle h = FileOpen(sName, LocFileMode);
  if (h == kInvalidFile) SystemFailure();
  return h;
}

void TStdFile::SystemFailure() {
  ShowMessageBox(MsgKind::Error, MsgButtons::Ok, SystemErrorText(FileLastError()));
}

// InitItems comes first, so the variables hold their initial values even when the file is missing.
// A missing file returns false before any open is tried, so no message appears.
bool TStdFile::ReadStdFile() {
  InitItems(true);
  if (!FileExists(sName)) return false;
  UniqueFile file(OpenStdFile());
  if (!file) return false;
  const HandleScope handle(FHandle, file.Get());
  TBasFile layer(file.Get(), 0);
  const LayerScope scope(oBasFile, layer);
  // A header that fails to read returns false and leaves StdFileStatus as it was.
  if (!layer.ReadHdPrefix(hdPrefix)) return false;
  // The file's own class, type and version are kept; SaveOver later compares FiVersion with
  // AppVersion.
  FiClasse = hdPrefix.Classe;
  FiType = hdPrefix.FType;
  FiVersion = hdPrefix.Version;
  BuildItemTable();
  const bool ok = layer.ReadItems();
  StdFileStatus = layer.Status;
  return ok;
}

bool TStdFile::SaveStdFile(bool fCreate) {
  return fCreate ? SaveAsNew() : SaveOver();
}

bool TStdFile::SaveStdFileAs(std::string FileName) {
  // The new name is kept even when the save then fails.
  sName = std::move(FileName);
  return SaveStdFile(true);
}

// Header, items and the final flush on a layer over AHandle.
bool TStdFile::WriteContent(FileHandle AHandle) {
  TBasFile layer(AHandle, WrCacheSize);
  const LayerScope scope(oBasFile, layer);
  // The header goes through the write cache first. If it fails, the function returns with the
  // layer's status before any item is registered.
  layer.InitWriteCache();
  if (!layer.WriteHdPrefix(hdPrefix)) {
    StdFileStatus = layer.Status;
    return false;
  }
  // The item table is built only after the header is written, while oBasFile already points at
  // this layer.
  BuildItemTable();
  bool ok = layer.WriteItems();
  if (ok) ok = layer.FlushWrite();
  StdFileStatus = layer.Status;
  return ok;
}

bool TStdFile::SaveAsNew() {
  // A resolved path, so that the existence test, the temporary made beside it and the rename all
  // refer to the same file.
  const std::string target = FileResolvePath(sName);
  if (FileExists(target)) {
    // Creating a file fails where the existing one may not be written.
    const UniqueFile probe(FileOpen(target, kFileOpenWrite));
    // A file that opens for writing but carries the read-only attribute is refused as well.
    if (!probe || FileIsReadOnly(target)) return false;
  }
  std::string tempName;
  // FileCreateBeside fills tempName with the temporary's path. When no temporary can be made, the
  // content is written straight into a file created under sName.
  UniqueFile temp(FileCreateBeside(target, tempName));
  if (!temp) {
    UniqueFile file(FileCreate(sName));
    if (!file) return false;
    const HandleScope handle(FHandle, file.Get());
    return WriteContent(file.Get());
  }
  // From here on, every return before Keep deletes the temporary, so the target keeps its old
  // content.
  TempFileGuard guard(tempName);
  {
    // The inner block ends HandleScope, so FHandle is already invalid during the sync and the
    // rename.
    const HandleScope handle(FHandle, temp.Get());
    if (!WriteContent(temp.Get())) return false;
  }
  // The data reaches the disk before the rename, so the file that takes the target's name is
  // complete.
  if (!FileSync(temp.Get())) {
    SystemFailure();
    StdFileStatus = -1;
    return false;
  }
  // The temporary is closed before it is renamed over the target.
  temp.Reset();
  if (!FileRename(tempName, target)) {
    SystemFailure();
    StdFileStatus = -1;
    return false;
  }
  // After the rename, the temporary's name no longer exists, and Keep stops the guard from
  // deleting anything.
  guard.Keep();
  return true;
}

bool TStdFile::SaveOver() {
  UniqueFile file(OpenStdFile());
  if (!file) return false;
  const HandleScope handle(FHandle, file.Get());
  // kNoFileClasse means no header has been read, so no comparison is made. Otherwise a newer file
  // asks first: AppVersion 3 with FiVersion 4 shows the question.
  if (FiClasse != kNoFileClasse && AppVersion < FiVersion &&
      ShowMessageBox(MsgKind::Question, MsgButtons::YesNo, kNewerVersionQuestion) !=
          MsgAnswer::Yes) {
    return false;
  }
  // A file opened without write access fails on its first write anyway, with
  // nothing written: no stand-in needed.
  UniqueFile stage(FileHandleWritable(file.Get()) ? FileCreateScratch() : kInvalidFile);
  // When no scratch file can be made, or the file lacks write access, the content goes straight to
  // the open file.
  if (!stage) return WriteContent(file.Get());
  if (!WriteContent(stage.Get())) return false;
  return CopyOver(stage.Get(), file.Get());
}

// Copies the complete content from the stand-in over the start of the file; the
// bytes of a longer file behind it stay.
bool TStdFile::CopyOver(FileHandle AFrom, FileHandle ATo) {
  // A negative size or a failed seek to offset 0 on either file stops the copy before anything is
  // written.
  std::int64_t left = FileSize(AFrom);
  if (left < 0 || FileSeek(AFrom, 0, SeekOrigin::Beginning) != 0 ||
      FileSeek(ATo, 0, SeekOrigin::Beginning) != 0) {
    SystemFailure();
    StdFileStatus = -1;
    return false;
  }
  TBasFile source(AFrom, 0);
  TBasFile target(ATo, WrCacheSize);
  // Chunks of at most 0xFFFF bytes, because the count passed to FRead and FWrite is 16 bits. For
  // example, 150000 bytes go as 65535, 65535 and 18930.
  std::vector<std::uint8_t> buf(0xFFFF);
  bool ok = true;
  while (ok && left > 0) {
    const auto n = static_cast<std::uint16_t>(std::min<std::int64_t>(left, 0xFFFF));
    ok = source.FRead(buf.data(), n) && target.FWrite(buf.data(), n);
    left -= n;
  }
  if (ok) ok = target.FlushWrite();
  if (ok && !FileSync(ATo)) {
    SystemFailure();
    ok = false;
  }
  // StdFileStatus here is 0 or -1, not the layer's status.
  StdFileStatus = ok ? std::int16_t{0} : std::int16_t{-1};
  return ok;
}

void TStdFile::SetHdPrefix(std::string_view ADescript, std::uint16_t AClasse, std::uint16_t AFType,
                           std::uint16_t AVersion, std::uint16_t AHdSize, std::string_view ANote) {
  // The App values set here are what SaveOver compares the file's version against.
  AppClasse = AClasse;
  AppFType = AFType;
  AppVersion = AVersion;
  // Descript is zeroed, receives up to kMaxDescriptLen characters and is closed by kDescriptEnd at
  // index n, so it needs kMaxDescriptLen+1 bytes.
  const std::size_t n = std::min(ADescript.size(), kMaxDescriptLen);
  std::fill(hdPrefix.Descript.begin(), hdPrefix.Descript.end(), std::uint8_t{0});
  std::copy_n(ADescript.begin(), n, hdPrefix.Descript.begin());
  hdPrefix.Descript[n] = kDescriptEnd;
  hdPrefix.Classe = AClasse;
  hdPrefix.FType = AFType;
  hdPrefix.Version = AVersion;
  hdPrefix.HdSize = AHdSize;
  hdPrefix.FiDateT = LocalNow();
  // Length byte and characters only: the bytes behind them keep what they held.
  const std::size_t m = std::min(ANote.size(), NoteStr::Capacity);
  hdPrefix.sNote.Len = static_cast<std::uint8_t>(m);
  std::copy_n(ANote.begin(), m, hdPrefix.sNote.Chr.begin());
  hdPrefix.CheckSum = 0;
}

int TStdFile::ItemsSize() {
  // The layer is made over FHandle as it stands, and CalcItemsSize only counts.
  TBasFile layer(FHandle, 0);
  const LayerScope scope(oBasFile, layer);
  BuildItemTable();
  return layer.CalcItemsSize();
}

}  // namespace qmx
