#pragma once
// TObjFile: a group of variables stored as one object item inside another item
// stream. It has no header and never opens or closes a file: it reads and writes
// at the current position of the file that the containing operation has open. The
// containing layer hands it that file's handle before every pass it joins.
//
// A subclass supplies InitItems and RegisterItems, and its constructor ends with
// InitItems(fInitExt): a base constructor cannot reach the subclass's override.

#include <cstdint>

#include "platform/File.h"
#include "stdfile/BasFile.h"

namespace qmx {

class TObjFile {
 public:
  TObjFile(FileHandle AHandle, int AWrCacheSize);
  virtual ~TObjFile() = default;
  TObjFile(const TObjFile&) = delete;
  TObjFile& operator=(const TObjFile&) = delete;

  // Reads the object's stream from the current position of the file up to its end
  // marker (or the end of the file) and leaves the position right after it.
  bool ReadStdFile();
  // The same as a part of the containing stream's read.
  bool ReadStdFile(TpReadPass& APass);
  // Writes the object's stream at the current position of the file.
  bool SaveStdFile();
  // The counting pass: an upper bound, starting at 136 like every count.
  int ItemsSize();

  FileHandle FHandle;
  TBasFile* oBasFile = nullptr;  // the layer of the running operation
  std::int16_t ObjFileStatus = 0;
  int WrCacheSize;

 protected:
  virtual void InitItems(bool fInitExt) = 0;
  virtual void RegisterItems() = 0;

 private:
  void BuildItemTable();
  bool Read(TpReadPass* APass);
};

}  // namespace qmx
