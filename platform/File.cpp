#include "platform/File.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace qmx {
namespace {

thread_local int tLastError = 0;

// Records errno of the call that just failed and passes its result on.
template <typename T>
T Failed(T result) {
  tLastError = errno;
  return result;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileHandle FileOpen(const std::string& AName, std::uint16_t AMode) {
  int flags = 0;
  switch (AMode & 0x3) {
    case kFileOpenRead:
      flags = O_RDONLY;
      break;
    case kFileOpenWrite:
      flags = O_WRONLY;
      break;
    case kFileOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      errno = EINVAL;
      return Failed(kInvalidFile);
  }
  int fd;
  do {
    fd = ::open(AName.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? Failed(kInvalidFile) : fd;
}

FileHandle FileCreate(const std::string& AName) {
  int fd;
  do {
    fd = ::open(AName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? Failed(kInvalidFile) : fd;
}

void FileClose(FileHandle AHandle) {
  // The descriptor is gone after close() whatever it reports, so it is never retried.
  if (AHandle >= 0) ::close(AHandle);
}

std::int64_t FileRead(FileHandle AHandle, void* ABuf, std::size_t ACount) {
  auto* p = static_cast<unsigned char*>(ABuf);
  std::size_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::read(AHandle, p + done, ACount - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(std::int64_t{-1});
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t FileWrite(FileHandle AHandle, const void* ABuf, std::size_t ACount) {
  const auto* p = static_cast<const unsigned char*>(ABuf);
  std::size_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::write(AHandle, p + done, ACount - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return Failed(std::int64_t{-1});
      tLastError = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t FileSeek(FileHandle AHandle, std::int64_t AOffset, SeekOrigin AOrigin) {
  int whence = SEEK_SET;
  if (AOrigin == SeekOrigin::Current) whence = SEEK_CUR;
  if (AOrigin == SeekOrigin::End) whence = SEEK_END;
  const off_t pos = ::lseek(AHandle, static_cast<off_t>(AOffset), whence);
  return pos < 0 ? Failed(std::int64_t{-1}) : static_cast<std::int64_t>(pos);
}

std::int64_t FileSize(FileHandle AHandle) {
  struct stat st {};
  if (::fstat(AHandle, &st) != 0) return Failed(std::int64_t{-1});
  return static_cast<std::int64_t>(st.st_size);
}

bool FileSync(FileHandle AHandle) {
  if (::fsync(AHandle) == 0) return true;
  // Scratch files on a memory file system may not support it; nothing to push then.
  if (errno == EINVAL || errno == EROFS) return true;
  return Failed(false);
}

bool FileHandleWritable(FileHandle AHandle) {
  const int flags = ::fcntl(AHandle, F_GETFL);
  if (flags < 0) return Failed(false);
  return (flags & O_ACCMODE) != O_RDONLY;
}

bool FileExists(const std::string& AName) {
  struct stat st {};
  return ::stat(AName.c_str(), &st) == 0 ? true : Failed(false);
}

bool FileIsReadOnly(const std::string& AName) {
  struct stat st {};
  if (::stat(AName.c_str(), &st) != 0) return Failed(false);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(AName.c_str(), W_OK) != 0;
}

bool FileDelete(const std::string& AName) {
  return ::unlink(AName.c_str()) == 0 ? true : Failed(false);
}

FileHandle FileCreateScratch() {
  const int fd = ::memfd_create("qmx-scratch", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  const char* dir = std::getenv("TMPDIR");
  const int tmp =
      ::open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return tmp < 0 ? Failed(kInvalidFile) : tmp;
}

FileHandle FileCreateBeside(const std::string& ATarget, std::string& ATempName) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const std::string dir = DirectoryOf(ATarget);
  const std::size_t slash = ATarget.rfind('/');
  const std::string base = slash == std::string::npos ? ATarget : ATarget.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", rd(),
                  counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFFu);
    std::string name = dir + "/." + base + suffix;
    // 0666 lets the process's umask and the directory's default ACL decide, as for
    // any file the process creates.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return Failed(kInvalidFile);
    }
    struct stat st {};
    if (::stat(ATarget.c_str(), &st) == 0) {
      // A replaced file keeps who owns it and who may use it; changing the owner
      // needs privileges that a process usually lacks, and then the file is simply
      // the process's own, as a new file would be.
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // nothing to do: see above
      }
      ::fchmod(fd, st.st_mode & 07777);
    }
    ATempName = std::move(name);
    return fd;
  }
  errno = EEXIST;
  return Failed(kInvalidFile);
}

bool FileRename(const std::string& AFrom, const std::string& ATarget) {
  return ::rename(AFrom.c_str(), ATarget.c_str()) == 0 ? true : Failed(false);
}

std::string FileResolvePath(const std::string& AName) {
  char buf[PATH_MAX];
  if (::realpath(AName.c_str(), buf) == nullptr) return AName;
  return buf;
}

int FileLastError() {
  return tLastError;
}

std::string SystemErrorText(int ACode) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
  const char* text = ::strerror_r(ACode, buf, sizeof buf);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace qmx
