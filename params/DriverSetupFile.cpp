/*
 * Implements the setup file's constructor and its hooks. The constructor writes the header prefix,
 * then fills Header with the default setup unless fInitExt is set. RegisterItems binds each field
 * of Header to an item code of the underlying basic file. The per-host fields are registered once,
 * at their addresses inside HostData[0], under a list whose element size is one TpHostDataRec and
 * whose length is kMaxHosts. The sample-frequency table and the counter records are lists whose
 * parent is the host list.
 */
#include "params/DriverSetupFile.h"

#include <utility>

namespace qmx {
namespace {

// Item codes of the setup file.
enum : std::uint16_t {
  kItemAiRange = 0x2001,
  kItemFResol = 0x2003,
  kItemTResol = 0x2004,
  kItemSlave = 0x2005,
  kItemShowPanel = 0x2006,
  kItemNHost = 0x2064,
  kListHostData = 0x0465,
  kItemHostIP = 0x8866,
  kItemPcIP = 0x8867,
  kItemDevModel = 0x8868,
  kItemDevSN = 0x8869,
  kItemDevTag = 0x886A,
  kItemNBitsDi = 0x286B,
  kItemNBitsDo = 0x286C,
  kItemNSampFreq = 0x2878,
  kListTabFS = 0x0479,
  kItemTabFS = 0x387A,
  kListCtrData = 0x0497,
  kItemCtrMode = 0x2898,
};

constexpr std::uint16_t kTextSlot = sizeof(TpTextStr);  // length byte and 20 characters

// Every text item below takes exactly this many bytes; a change to TpTextStr shows up here before
// it can misalign the stored records.
static_assert(kTextSlot == 21);

}  // namespace

TDriverSetupFile::TDriverSetupFile(std::uint16_t AFileMode, std::string FileName,
                                   std::int16_t ErrorNumber, bool fInitExt, int AWrCacheSize)
    : TStdFile(AFileMode, std::move(FileName), ErrorNumber, AWrCacheSize) {
  InitPrefix();
  InitItems(fInitExt);
}

void TDriverSetupFile::InitItems(bool fInitExt) {
  if (!fInitExt) InitSetupDriver(Header);
}

void TDriverSetupFile::InitPrefix() {
  SetHdPrefix(kDescript, kClasse, kFType, kVersion, 0, "");
}

void TDriverSetupFile::RegisterItems() {
  TBasFile& f = *oBasFile;
  // List fields are given by their address in the first host record; the list's element size steps
  // from it to the other hosts.
  TpHostDataRec& host0 = Header.HostData[0];
  f.InsVar(kItemAiRange, 0, &Header.iAiRange);
  f.InsVar(kItemFResol, 0, &Header.iFResol);
  f.InsVar(kItemTResol, 0, &Header.iTResol);
  f.InsVar(kItemSlave, 0, &Header.fSlave);
  f.InsVar(kItemShowPanel, 0, &Header.ShowPanel);
  f.InsVar(kItemNHost, 0, &Header.nHost);
  f.InsList(kListHostData, kNoParentList, sizeof(TpHostDataRec), kMaxHosts);
  f.InsField(kItemHostIP, kListHostData, kTextSlot, &host0.sHostIP);
  f.InsField(kItemPcIP, kListHostData, kTextSlot, &host0.sPcIP);
  f.InsField(kItemDevModel, kListHostData, kTextSlot, &host0.sDevModel);
  f.InsField(kItemDevSN, kListHostData, kTextSlot, &host0.sDevSN);
  f.InsField(kItemDevTag, kListHostData, kTextSlot, &host0.sDevTag);
  // Numeric fields pass 0 as their slot size, unlike the 21-byte text slots above.
  f.InsField(kItemNBitsDi, kListHostData, 0, &host0.nBitsDi);
  f.InsField(kItemNBitsDo, kListHostData, 0, &host0.nBitsDo);
  f.InsField(kItemNSampFreq, kListHostData, 0, &host0.nSampFreq);
  f.InsList(kListTabFS, kListHostData, sizeof(float), kTabSampFreqLen);
  f.InsField(kItemTabFS, kListTabFS, 0, &host0.TabFS);
  // Only CtrMode is registered for the counter list, addressed in CtrData[0], with one
  // TpCtrDataRec per element and kCtrChannels elements.
  f.InsList(kListCtrData, kListHostData, sizeof(TpCtrDataRec), kCtrChannels);
  f.InsField(kItemCtrMode, kListCtrData, 0, &host0.CtrData[0].CtrMode);
}

}  // namespace qmx
