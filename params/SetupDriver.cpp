/*
 * Fills a driver setup with defaults: zero range and resolution indices and switches, one host
 * counted, and every host record given its address, model, tag, bit counts and the default
 * sample-frequency table.
 */
#include "params/SetupDriver.h"

#include <string>

namespace qmx {

void InitSetupDriver(TpSetupDriver& ASetup) {
  ASetup.iAiRange = 0;
  ASetup.iFResol = 0;
  ASetup.iTResol = 0;
  ASetup.fSlave = 0;
  ASetup.ShowPanel = 0;
  ASetup.nHost = 1;
  for (std::size_t h = 0; h < kMaxHosts; ++h) {
    TpHostDataRec& host = ASetup.HostData[h];
    const int n = static_cast<int>(h);
    host.sHostIP.Assign(std::string(kDefaultNetPrefix) + std::to_string(kDefaultHostSuffix + n));
    host.sPcIP.Assign("");
    host.sDevModel.Assign(kDefaultDevModel);
    host.sDevSN.Assign("");
    host.sDevTag.Assign(std::string(kDefaultDevTagPrefix) + static_cast<char>('A' + n));
    host.nBitsDi = kDefaultNBitsDi;
    host.nBitsDo = kDefaultNBitsDo;
    host.nSampFreq = kDefaultNSampFreq;
    host.TabFS.Store(kDefaultTabFS);
    // Counter modes start at 0 here, not at kCtrModeDefault.
    for (TpCtrDataRec& ctr : host.CtrData) ctr.CtrMode = 0;
  }
}

}  // namespace qmx
