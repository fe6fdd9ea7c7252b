/*
 * Runs each operation of an object stored inside another item stream on a TBasFile layer made over
 * FHandle, the containing file's handle. LayerScope points oBasFile at that layer for the length
 * of the call, the item table is built, and the layer then reads, writes or counts the items.
 * After a read or a write, the layer's Status is copied to ObjFileStatus.
 */
#include "stdfile/ObjFile.h"

#include "stdfile/LayerScope.h"

namespace qmx {
TObjFile::TObjFile(FileHandle AHandle, int AWrCacheSize)
    : FHandle(AHandle), WrCacheSize(AWrCacheSize) {}

void TObjFile::BuildItemTable() {
  oBasFile->FreeTab();
  RegisterItems();
  oBasFile->GetTab(oBasFile->nTabVar);
  RegisterItems();
}

bool TObjFile::ReadStdFile() {
  return Read(nullptr);
}

bool TObjFile::ReadStdFile(TpReadPass& APass) {
  return Read(&APass);
}

bool TObjFile::Read(TpReadPass* APass) {
  // InitItems runs before LayerScope, while oBasFile is still null, so the variables get their
  // initial values even when the read fails.
  InitItems(true);
  TBasFile layer(FHandle, 0);
  const LayerScope scope(oBasFile, layer);
  BuildItemTable();
  const bool ok = APass != nullptr ? layer.ReadItems(*APass) : layer.ReadItems();
  ObjFileStatus = layer.Status;
  return ok;
}

bool TObjFile::SaveStdFile() {
  TBasFile layer(FHandle, WrCacheSize);
  const LayerScope scope(oBasFile, layer);
  BuildItemTable();
  layer.InitWriteCache();
  bool ok = layer.WriteItems();
  if (ok) ok = layer.FlushWrite();
  ObjFileStatus = layer.Status;
  return ok && layer.Status == 0;
}

int TObjFile::ItemsSize() {
  TBasFile layer(FHandle, 0);
  const LayerScope scope(oBasFile, layer);
  BuildItemTable();
  return layer.CalcItemsSize();
}

}  // namespace qmx
