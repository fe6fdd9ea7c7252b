#pragma once
// Files over POSIX: the only place of the project that includes the system's file
// headers. Handles are plain descriptors so that the item-file layer can hand the
// one open file from a containing stream to an object nested in it.
//
// Every call that fails records the system's error code for the calling thread;
// FileLastError() returns it and SystemErrorText() gives the system's wording.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmx {

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// Open modes: the low two bits choose the access. Sharing bits above them
// (0x10 ... 0x40) have no POSIX meaning and are ignored; access value 3 is
// rejected as invalid.
inline constexpr std::uint16_t kFileOpenRead = 0;
inline constexpr std::uint16_t kFileOpenWrite = 1;
inline constexpr std::uint16_t kFileOpenReadWrite = 2;

enum class SeekOrigin : std::uint8_t { Beginning, Current, End };

// Opens an existing file.
FileHandle FileOpen(const std::string& AName, std::uint16_t AMode);
// Creates a file for reading and writing, or empties an existing one.
FileHandle FileCreate(const std::string& AName);
void FileClose(FileHandle AHandle);

// Bytes read (fewer than asked only at the end of the file), or -1.
std::int64_t FileRead(FileHandle AHandle, void* ABuf, std::size_t ACount);
// Bytes written, or -1.
std::int64_t FileWrite(FileHandle AHandle, const void* ABuf, std::size_t ACount);
// The new position, or -1.
std::int64_t FileSeek(FileHandle AHandle, std::int64_t AOffset, SeekOrigin AOrigin);
// The file's size, or -1.
std::int64_t FileSize(FileHandle AHandle);
// Pushes written data to the storage device.
bool FileSync(FileHandle AHandle);
// Whether the handle was opened with write access.
bool FileHandleWritable(FileHandle AHandle);

// Links are followed.
bool FileExists(const std::string& AName);
// The read-only attribute: the file has no write permission bit at all, or the
// calling process may not write it. The first half keeps the attribute's meaning
// for a privileged process, which may write any file.
bool FileIsReadOnly(const std::string& AName);
bool FileDelete(const std::string& AName);

// Saving through a stand-in file, so that a failure halfway leaves the real one
// as it was:
// - an anonymous scratch file that disappears when closed;
FileHandle FileCreateScratch();
// - a new file beside ATarget (same directory, so a rename is atomic), with the
//   permission bits and, where allowed, the owner of ATarget when it exists; its
//   name is returned in ATempName;
FileHandle FileCreateBeside(const std::string& ATarget, std::string& ATempName);
// - the atomic replacement of ATarget by AFrom.
bool FileRename(const std::string& AFrom, const std::string& ATarget);
// The path a name leads to after following symbolic links; the name itself when
// it leads to no existing file.
std::string FileResolvePath(const std::string& AName);

int FileLastError();
std::string SystemErrorText(int ACode);

// Owns one handle and closes it at the end of its scope.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(FileHandle AHandle) : Handle(AHandle) {}
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  UniqueFile(UniqueFile&& AOther) noexcept : Handle(AOther.Release()) {}
  UniqueFile& operator=(UniqueFile&& AOther) noexcept {
    if (this != &AOther) Reset(AOther.Release());
    return *this;
  }
  ~UniqueFile() { Reset(); }

  FileHandle Get() const { return Handle; }
  explicit operator bool() const { return Handle != kInvalidFile; }
  FileHandle Release() {
    const FileHandle h = Handle;
    Handle = kInvalidFile;
    return h;
  }
  void Reset(FileHandle AHandle = kInvalidFile) {
    if (Handle != kInvalidFile) FileClose(Handle);
    Handle = AHandle;
  }

 private:
  FileHandle Handle = kInvalidFile;
};

}  // namespace qmx
