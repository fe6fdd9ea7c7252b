#pragma once
// What the fuzz targets share: a reader that takes values off the input (zeros
// once it is used up, so every input is a valid program of steps), a message
// reporter that shows nothing, a scratch file path of the process's own, and the
// check that turns a broken invariant into a crash libFuzzer keeps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/MessageBox.h"

namespace qmx::fuzz {

// A broken invariant: libFuzzer keeps the input as a crash.
#define QMX_FUZZ_CHECK(cond)                                                            \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (false)

class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> AData) : Data(AData) {}

  bool Empty() const { return Pos >= Data.size(); }
  std::size_t Remaining() const { return Data.size() - Pos; }

  std::uint8_t U8() { return Pos < Data.size() ? Data[Pos++] : std::uint8_t{0}; }
  std::uint16_t U16() {
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
  }
  // Up to ACount bytes of the input, fewer when it ends first.
  std::span<const std::uint8_t> Bytes(std::size_t ACount) {
    const std::size_t n = ACount < Remaining() ? ACount : Remaining();
    const std::span<const std::uint8_t> out = Data.subspan(Pos, n);
    Pos += n;
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  std::span<const std::uint8_t> Data;
  std::size_t Pos = 0;
};

// Reports go nowhere: a damaged input reports on every run. Questions get the
// answer set last (No unless told otherwise).
class SilentReporter final : public IMessageReporter {
 public:
  MsgAnswer Report(MsgKind, MsgButtons AButtons, std::string_view) override {
    ++Reports;
    return AButtons == MsgButtons::YesNo ? Answer : MsgAnswer::Ok;
  }
  MsgAnswer Answer = MsgAnswer::No;
  int Reports = 0;
};

// Installs one silent reporter for the whole process and returns it.
inline SilentReporter& Silence() {
  static SilentReporter silent;
  static const bool installed = (SetMessageReporter(&silent), true);
  (void)installed;
  return silent;
}

// A path of this process's own in the temporary directory, for targets that
// read a file by name.
inline std::string ScratchPath(std::string_view AName) {
  // Memory-backed when there is such a directory: saving syncs the file to its
  // device, which on a disk costs more than the rest of an input.
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0')         ? dir
                     : ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm"
                                                              : "/tmp";
  path += "/qmx-fuzz-" + std::to_string(::getpid()) + "-";
  path += AName;
  return path;
}

// Removes the files named when the scope ends, so that an input leaves nothing
// behind (libFuzzer may end the process without running static destructors).
class RemoveAtEnd {
 public:
  RemoveAtEnd(std::initializer_list<std::string> APaths) : Paths(APaths) {}
  ~RemoveAtEnd() {
    for (const std::string& p : Paths) std::remove(p.c_str());
  }
  RemoveAtEnd(const RemoveAtEnd&) = delete;
  RemoveAtEnd& operator=(const RemoveAtEnd&) = delete;

 private:
  std::vector<std::string> Paths;
};

inline void WriteWholeFile(const std::string& APath, std::span<const std::uint8_t> ABytes) {
  std::FILE* f = std::fopen(APath.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!ABytes.empty() && std::fwrite(ABytes.data(), 1, ABytes.size(), f) != ABytes.size()) {
    std::abort();
  }
  if (std::fclose(f) != 0) std::abort();
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& APath) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(APath.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

// QMX_FUZZ_WRITE_SEEDS=<dir>: the directory a target writes its seed corpus into
// (and then exits), or nullptr.
inline const char* SeedDirectory() {
  return std::getenv("QMX_FUZZ_WRITE_SEEDS");
}

inline void WriteSeed(std::string_view AName, std::span<const std::uint8_t> ABytes) {
  WriteWholeFile(std::string(SeedDirectory()) + "/" + std::string(AName), ABytes);
}

// For LLVMFuzzerInitialize: when seeds are asked for, writes them and ends the
// process; otherwise returns, and the fuzzing starts.
template <class WriteFn>
void WriteSeedsIfAsked(WriteFn&& AWriteSeeds) {
  if (SeedDirectory() == nullptr) return;
  AWriteSeeds();
  std::exit(0);
}

}  // namespace qmx::fuzz
